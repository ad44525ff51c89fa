// Today as a board under the working calendar, in headless Chromium against the real service
// and a real desktop client: counts that filter, search, pages, a person not due yet, a pending
// request approved from its row, cards on a phone, and a public holiday with nobody absent.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { DesktopClient, Service, artifactsDir, axeFindings, launchBrowser, saveShot, tempRoot } from './harness.mjs';

// The service's company time is UTC+5, whatever this machine's zone.
const companyMinute = () => {
  const d = new Date(Date.now() + 5 * 3600e3);
  return d.getUTCHours() * 60 + d.getUTCMinutes();
};
const clock = (m) => `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;

async function signIn(page, consoleUrl, { email, password }) {
  await page.goto(`${consoleUrl}/signin`);
  await page.fill('#signin-form [name=email]', email);
  await page.fill('#signin-form [name=password]', password);
  await Promise.all([page.waitForNavigation(), page.click('#signin-form [type=submit]')]);
}

const textOf = async (page, testId) => (await page.textContent(`[data-testid=${testId}]`)).trim();
const count = async (page, key) => Number(await textOf(page, `count-${key}-number`));
const rowsShown = (page) => page.locator('[data-testid^=today-row-]').count();

describe('Today as a board', () => {
  const root = tempRoot();
  const service = new Service(root);
  const absentCount = 26;
  let browser;
  let admin;
  let context;
  let page;
  let client;
  let demo;
  let later;
  let absentIds;
  let laterStart;

  before(async () => {
    await service.start();
    admin = await service.addConsoleUser('admin@office.example', 'admin');
    // Shifts are placed two hours either side of now (within the company's day), so the board's
    // states hold whenever this runs; in the last and first minute of the day it waits for the
    // next one.
    const deadline = Date.now() + 150e3;
    while (companyMinute() >= 1438 || companyMinute() < 1) {
      assert.ok(Date.now() < deadline, 'the company day did not turn');
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    const now = companyMinute();
    const started = Math.max(now - 120, 0);
    laterStart = Math.min(now + 120, 1439);
    const employees = (await service.admin(['list', 'employees'])).split('\n').slice(1);
    demo = employees[0].split('\t')[0];
    await service.admin(['employee-set', '--user', demo, '--from', clock(started), '--to', clock((started + 480) % 1440),
      '--department', 'Accounts']);
    const added = await service.admin(['employee-add', '--email', 'nadia@office.example', '--name', 'Nadia Later',
      '--from', clock(laterStart), '--to', clock((laterStart + 480) % 1440), '--department', 'Accounts']);
    later = added.split('\n')[0].split('=')[1];
    absentIds = [];
    for (let i = 0; i < absentCount; ++i) {
      const out = await service.admin(['employee-add', '--email', `absent${i}@office.example`, '--name',
        `Absent Person ${String(i).padStart(2, '0')}`, '--from', clock(started), '--to', clock((started + 480) % 1440)]);
      absentIds.push(out.split('\n')[0].split('=')[1]);
    }
    client = new DesktopClient(path.join(root, 'one'), service);
    assert.match(await client.signIn(service.uniqueId), /signed in/);
    assert.equal((await client.step('office-in')).ok, true);
    assert.equal((await client.step('request-leave', 'Dentist at noon')).ok, true);

    browser = await launchBrowser(service);
    context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    page = await context.newPage();
    await signIn(page, service.consoleUrl, admin);
    // Every weekday is a working day here, so a weekend run sees the same board.
    await page.goto(`${service.consoleUrl}/holidays`);
    for (const box of await page.locator('#company-week input[type=checkbox]').all())
      await box.uncheck();
    await page.fill('#grace', '0');
    await Promise.all([page.waitForNavigation(), page.click('#company-week-save')]);
    assert.equal((await page.textContent('#notice')).trim(), 'The calendar was saved.');
  });

  after(async () => {
    await browser?.close();
    await service.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('counts each state, filters the list by a count, searches by name and pages the list', async () => {
    await page.goto(`${service.consoleUrl}/today`);
    assert.deepEqual(
      { in: await count(page, 'in'), late: await count(page, 'late'), leave: await count(page, 'leave'),
        due: await count(page, 'due'), absent: await count(page, 'absent'), off: await count(page, 'off') },
      { in: 1, late: 1, leave: 0, due: 1, absent: absentCount, off: 0 });
    assert.equal(await textOf(page, `today-state-${demo}`), 'In');
    assert.equal(await textOf(page, `today-late-${demo}`), 'Late');
    assert.equal(await textOf(page, 'today-page'), `Page 1 of 2 (${absentCount + 2} people)`);
    assert.equal(await rowsShown(page), 25);
    // Grouped by team: Accounts first, then the people without a department.
    assert.deepEqual((await page.locator('#today-table tr.team th').allTextContents()).map((t) => t.trim()),
      ['Accounts (2)', `No department (${absentCount})`]);
    for (const finding of await axeFindings(page))
      assert.fail(`Today: ${JSON.stringify(finding)}`);
    await saveShot(page, 'today-board');

    // Not due yet: Nadia starts two hours from now.
    await Promise.all([page.waitForNavigation(), page.click('[data-testid=count-due]')]);
    assert.match(page.url(), /show=due/);
    assert.equal(await page.getAttribute('[data-testid=count-due]', 'aria-current'), 'true');
    assert.equal(await rowsShown(page), 1);
    assert.equal(await textOf(page, `today-state-${later}`), 'Not due yet');
    assert.equal(await textOf(page, `today-note-${later}`), `Due by ${clock(laterStart)}`);
    await saveShot(page, 'today-not-due-yet');

    await Promise.all([page.waitForNavigation(), page.click('[data-testid=count-absent]')]);
    assert.equal(await rowsShown(page), 25);
    const states = await page.locator('[data-testid^=today-state-]').allTextContents();
    assert.deepEqual([...new Set(states.map((s) => s.trim()))], ['Absent']);
    await Promise.all([page.waitForNavigation(), page.click('#today-next')]);
    assert.equal(await rowsShown(page), absentCount - 25);
    assert.equal(await textOf(page, 'today-page'), `Page 2 of 2 (${absentCount} people)`);
    await saveShot(page, 'today-absent-page-2');

    // Search keeps the chosen count; a second click on the count shows everyone again.
    await page.goto(`${service.consoleUrl}/today?show=absent`);
    await page.fill('#today-q', 'person 1');
    await Promise.all([page.waitForNavigation(), page.press('#today-q', 'Enter')]);
    assert.match(page.url(), /show=absent&q=person\+1/);
    assert.deepEqual((await page.locator('[data-testid^=today-row-] .name').allTextContents()).map((s) => s.trim()),
      Array.from({ length: 10 }, (_, i) => `Absent Person 1${i}`));
    await page.fill('#today-q', 'NADIA');
    await Promise.all([page.waitForNavigation(), page.press('#today-q', 'Enter')]);
    assert.equal(await rowsShown(page), 0);
    await Promise.all([page.waitForNavigation(), page.click('[data-testid=count-absent]')]);
    assert.match(page.url(), /show=all&q=NADIA/);
    assert.equal(await rowsShown(page), 1);
    await saveShot(page, 'today-search');
  });

  it('shows the request sent this morning on the person\'s row and approves it from there', async () => {
    await page.goto(`${service.consoleUrl}/today`);
    const request = page.locator(`[data-testid=today-row-${demo}] [data-testid^=today-pending-]`);
    assert.equal(await request.count(), 1);
    assert.match(await request.textContent(), /Pending: Specific time.*"Dentist at noon"/);
    const leaveId = (await request.getAttribute('data-testid')).replace('today-pending-', '');
    const approve = page.locator(`[data-testid=today-approve-${leaveId}]`);
    assert.equal(await approve.getAttribute('aria-label'), `Approve ${await page.textContent(
      `[data-testid=today-row-${demo}] .name`)}'s leave of ${(await request.textContent()).match(/\d{4}-\d\d-\d\d/)[0]}`);
    await saveShot(page, 'today-pending-request');
    await Promise.all([page.waitForNavigation(), approve.click()]);
    assert.match(page.url(), /\/today\?done=approved$/);
    assert.equal((await page.textContent('#notice')).trim(), 'The request was approved.');
    const leaves = (await service.admin(['list', 'leaves'])).split('\n').slice(1).map((r) => r.split('\t'));
    assert.equal(leaves.find((cells) => cells[0] === leaveId)?.[7], 'yes');
    await page.goto(`${service.consoleUrl}/today`);
    assert.equal(await page.locator(`[data-testid=today-pending-${leaveId}]`).count(), 0);
    assert.equal(await textOf(page, `today-leave-${demo}`), 'Specific time');
  });

  it('keeps a night shift typed on the employees page, and a slip comes back with what was typed', async () => {
    const who = absentIds[0];
    await page.goto(`${service.consoleUrl}/employees`);
    const row = page.locator(`[data-testid=employee-row-${who}]`);
    await row.locator('input[name=from]').fill('22:00');
    await row.locator('input[name=to]').fill('06:00');
    await Promise.all([page.waitForNavigation(), row.locator('button', { hasText: 'Save' }).first().click()]);
    assert.equal((await page.textContent('#notice')).trim(), 'The schedule was saved.');
    assert.equal(await page.locator(`[data-testid=employee-row-${who}] input[name=to]`).inputValue(), '06:00');

    await Promise.all([page.waitForNavigation(), page.click(`[data-testid=week-${who}]`)]);
    await page.fill('#usual-from', '07:30');
    await page.fill('#usual-to', '07:30');
    await Promise.all([page.waitForNavigation(), page.click('#usual-save')]);
    assert.equal((await page.textContent('#usual-error')).trim(), 'The schedule must not start and end at the same time.');
    assert.equal(await page.inputValue('#usual-from'), '07:30');
    assert.equal(await page.inputValue('#usual-to'), '07:30');
    await page.selectOption(`[data-testid=week-mode-6]`, 'rest');
    await Promise.all([page.waitForNavigation(), page.click('#week-save')]);
    assert.equal((await page.textContent('#notice')).trim(), 'The schedule was saved.');
    assert.equal(await page.inputValue('[data-testid=week-mode-6]'), 'rest');
    for (const finding of await axeFindings(page))
      assert.fail(`employee's week: ${JSON.stringify(finding)}`);
    await saveShot(page, 'employee-week');
  });

  it('shows people as cards on a phone, within the screen\'s width', async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true,
      storageState: await context.storageState() });
    try {
      const board = await phone.newPage();
      for (const [where, name] of [['/today', 'today-phone-cards'], ['/holidays', 'holidays-phone'],
        [`/employees/week?user=${demo}`, 'employee-week-phone']]) {
        await board.goto(`${service.consoleUrl}${where}`);
        assert.ok(await board.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1),
          `${where} is wider than a phone`);
        for (const finding of await axeFindings(board))
          assert.fail(`${where} on a phone: ${JSON.stringify(finding)}`);
        await saveShot(board, name);
      }
      await board.goto(`${service.consoleUrl}/today`);
      await board.screenshot({ path: path.join(artifactsDir, 'today-phone-cards-top.png') });
      const card = board.locator(`[data-testid=today-row-${demo}]`);
      const layout = await card.evaluate((tr) => {
        const box = tr.getBoundingClientRect();
        const head = tr.closest('table').querySelector('thead').getBoundingClientRect();
        const cells = [...tr.querySelectorAll('td')].map((td) => td.getBoundingClientRect()).filter((c) => c.height > 0);
        return { display: getComputedStyle(tr).display, width: box.width, headHeight: head.height,
          stacked: cells.every((c, i) => i === 0 || c.top >= cells[i - 1].top) };
      });
      assert.equal(layout.display, 'block');
      assert.ok(layout.width > 300 && layout.width <= 390, JSON.stringify(layout));
      assert.ok(layout.headHeight <= 1, JSON.stringify(layout));
      assert.ok(layout.stacked, JSON.stringify(layout));
      // Each value says what it is, as the table's header did.
      assert.equal(await card.locator('td[data-label=State]').evaluate((td) =>
        getComputedStyle(td, '::before').content), '"State: "');
    } finally {
      await phone.close();
    }
  });

  it('says when today is a public holiday, and nobody is Absent on it', async () => {
    await page.goto(`${service.consoleUrl}/today`);
    const day = (await page.textContent('.refresh')).match(/\d{4}-\d\d-\d\d/)[0];
    await page.goto(`${service.consoleUrl}/holidays`);
    await page.fill('#holiday-day', day);
    await page.fill('#holiday-name', 'Founders\' Day');
    await Promise.all([page.waitForNavigation(), page.click('#holiday-add-submit')]);
    assert.equal(await textOf(page, `holiday-name-${day}`), 'Founders\' Day');
    for (const finding of await axeFindings(page))
      assert.fail(`holidays: ${JSON.stringify(finding)}`);
    await saveShot(page, 'holidays');

    await page.goto(`${service.consoleUrl}/today`);
    assert.equal((await page.textContent('#today-holiday')).trim(),
      'Today is a public holiday: Founders\' Day. Nobody is due, and hours worked today count as overtime.');
    assert.equal(await count(page, 'absent'), 0);
    assert.equal(await count(page, 'due'), 0);
    assert.equal(await count(page, 'off'), absentCount + 1);
    assert.equal(await page.locator('[data-testid^=today-state-]', { hasText: 'Absent' }).count(), 0);
    assert.equal(await textOf(page, `today-state-${absentIds[1]}`), 'Holiday');
    assert.equal(await textOf(page, `today-state-${demo}`), 'In');
    assert.equal(await textOf(page, `today-note-${demo}`), 'Overtime: a day off');
    assert.equal(await textOf(page, `today-late-${demo}`), '');
    await saveShot(page, 'today-holiday');
  });
});
