// The Leaves queue in headless Chromium, with real desktop clients sending the requests: several
// approved at once and seen by the service as approved, the approval undone from the notice and
// the requests pending again on the employees' computers, and the queue on a phone with every
// Approve button on the screen.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { DesktopClient, Service, axeFindings, launchBrowser, saveShot, tempRoot } from './harness.mjs';

async function signIn(page, consoleUrl, { email, password }) {
  await page.goto(`${consoleUrl}/signin`);
  await page.fill('#signin-form [name=email]', email);
  await page.fill('#signin-form [name=password]', password);
  await Promise.all([page.waitForNavigation(), page.click('#signin-form [type=submit]')]);
}

describe('the Leaves queue', () => {
  const root = tempRoot();
  const service = new Service(root);
  let browser;
  let approver;
  let page;
  const clients = {};
  const ids = {};

  const approvedInService = async (leaveId) => {
    const rows = (await service.admin(['list', 'leaves'])).split('\n').slice(1);
    return rows.map((r) => r.split('\t')).find((cells) => cells[0] === String(leaveId))[7];
  };
  const pendingId = async (reason) => {
    const row = page.locator('#leaves-pending [data-testid^=pending-row-]', { hasText: reason });
    assert.equal(await row.count(), 1, reason);
    return (await row.getAttribute('data-testid')).replace('pending-row-', '');
  };

  before(async () => {
    await service.start();
    approver = await service.addConsoleUser('approver@office.example', 'approver');
    for (const name of ['Sana Iqbal', 'Omar Khan']) {
      // In the approver's team: an approver decides for their own team only.
      const added = (await service.admin(['employee-add', '--email', `${name.split(' ')[0].toLowerCase()}@office.example`,
        '--name', name, '--department', 'Sales', '--manager', approver.email])).split('\n');
      clients[name] = new DesktopClient(path.join(root, name.split(' ')[0]), service);
      assert.match(await clients[name].signIn(added[1].split('=')[1]), /signed in/);
    }
    for (const [name, reason] of [['Sana Iqbal', 'Dentist'], ['Omar Khan', 'Bank'], ['Sana Iqbal', 'Pharmacy']])
      assert.equal((await clients[name].step('request-leave', reason)).ok, true);
    browser = await launchBrowser(service);
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    page = await context.newPage();
    await signIn(page, service.consoleUrl, approver);
    await page.goto(`${service.consoleUrl}/leaves`);
    for (const reason of ['Dentist', 'Bank', 'Pharmacy'])
      ids[reason] = await pendingId(reason);
  });

  after(async () => {
    await browser?.close();
    await service.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('approves two chosen requests with one button, then undoes both from the notice', async () => {
    await page.goto(`${service.consoleUrl}/leaves?status=all`);
    // Said as the person would.
    assert.equal((await page.textContent(`[data-testid=pending-when-${ids.Dentist}]`)).trim(), 'away 01:00 to 02:00');
    // An hour outside the working day (09:00 to 18:00) takes nothing from a balance.
    assert.equal((await page.textContent(`[data-testid=pending-cost-${ids.Dentist}]`)).trim(), 'no working time');
    await page.check(`[data-testid=pick-${ids.Dentist}]`);
    await page.check(`[data-testid=pick-${ids.Bank}]`);
    await saveShot(page, 'leaves-bulk-chosen');
    await Promise.all([page.waitForNavigation(), page.click('#bulk-approve-button')]);
    assert.match(page.url(), /\/leaves\?status=all&done=approved-many&undo=/);
    assert.match(await page.textContent('#notice'), /2 requests were approved\./);
    for (const reason of ['Dentist', 'Bank']) {
      assert.equal(await page.locator(`#leaves-pending [data-testid=pending-row-${ids[reason]}]`).count(), 0);
      assert.equal((await page.textContent(`[data-testid=leave-state-${ids[reason]}]`)).trim(), 'Approved');
    }
    assert.equal(await page.locator(`#leaves-pending [data-testid=pending-row-${ids.Pharmacy}]`).count(), 1);
    assert.equal(await approvedInService(ids.Dentist), 'yes');
    assert.equal(await approvedInService(ids.Bank), 'yes');
    await saveShot(page, 'leaves-bulk-approved');

    // Undone at once: both back in the queue, the filters kept.
    await Promise.all([page.waitForNavigation(), page.click('#undo-button')]);
    assert.match(page.url(), /\/leaves\?status=all&done=undone$/);
    assert.match(await page.textContent('#notice'), /undone/);
    assert.equal(await page.locator('#undo-button').count(), 0);
    for (const reason of ['Dentist', 'Bank', 'Pharmacy'])
      assert.equal(await page.locator(`#leaves-pending [data-testid=pending-row-${ids[reason]}]`).count(), 1);
    assert.equal(await approvedInService(ids.Dentist), 'no');
    await saveShot(page, 'leaves-undone');
    // The employees' computers list them as pending again.
    const omar = await clients['Omar Khan'].step('all-leaves');
    assert.deepEqual(omar.rows.map((r) => `${r[3]}/${r[4]}`), ['Specific Time/Pending']);
    const sana = await clients['Sana Iqbal'].step('all-leaves');
    assert.deepEqual(sana.rows.map((r) => r[4]), ['Pending', 'Pending']);
  });

  it('keeps every Approve button on a phone screen, each naming its row', async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true });
    try {
      const small = await phone.newPage();
      await signIn(small, service.consoleUrl, approver);
      await small.goto(`${service.consoleUrl}/leaves`);
      const buttons = small.locator('#leaves-pending [data-testid^=approve-button-]');
      assert.equal(await buttons.count(), 3);
      const names = [];
      for (let i = 0; i < 3; ++i) {
        const button = buttons.nth(i);
        await button.scrollIntoViewIfNeeded();
        const box = await button.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 390, JSON.stringify(box));
        names.push(await button.getAttribute('aria-label'));
      }
      for (const name of names)
        assert.match(name, /^Approve (Sana Iqbal|Omar Khan)'s leave of \d{1,2} [A-Z][a-z]+$/);
      assert.equal(await small.evaluate(() => document.documentElement.scrollWidth - window.innerWidth), 0);
      assert.deepEqual(await axeFindings(small), []);
      await small.evaluate(() => window.scrollTo(0, 0));
      await saveShot(small, 'leaves-queue-phone');
      // Approving on the phone works as on a laptop.
      await Promise.all([small.waitForNavigation(), small.click(`[data-testid=approve-button-${ids.Pharmacy}]`)]);
      assert.match(await small.textContent('#notice'), /approved/);
      assert.equal(await approvedInService(ids.Pharmacy), 'yes');
      await saveShot(small, 'leaves-approved-phone');
    } finally {
      await phone.close();
    }
  });

  it('shows categories and balances, the approved leave counted in hours', async () => {
    await page.goto(`${service.consoleUrl}/leaves/categories`);
    const names = await page.$$eval('#leave-categories-table tbody td:first-child', (cells) => cells.map((c) => c.textContent));
    assert.deepEqual(names, ['Annual', 'Sick', 'Casual', 'Unpaid']);
    // Sana's approved hour lay outside her working day (09:00 to 18:00), so it takes nothing.
    assert.match(await page.textContent('#leave-balances'), /14 days left of 14/);
    assert.deepEqual(await axeFindings(page), []);
    await saveShot(page, 'leave-categories');
  });
});
