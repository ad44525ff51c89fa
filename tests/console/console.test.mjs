// The office console as office staff meet it, in headless Chromium, while real desktop clients
// report to the same service: sign-in, Today after an office-in, a leave approved and seen on
// the client's all-leaves page, another declined and gone from it, a day's screenshots, the
// month CSV, releasing a device, and what the console refuses.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { DesktopClient, Service, artifactsDir, axeFindings, launchBrowser, run, saveShot, tempRoot } from './harness.mjs';

// openpyxl from Debian, a reader this project did not write, through the system's Python.
const python = process.env.PRESENTIA_PYTHON || '/usr/bin/python3';
const readXlsx = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../server/read_xlsx.py');

const WRONG_SIGN_IN = 'The email or password is wrong.';

// RFC 4180: quoted fields may hold commas, quotes (doubled) and line breaks.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        ++i;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      ++i;
    } else {
      field += c;
    }
  }
  if (field !== '' || row.length)
    rows.push([...row, field]);
  return rows;
}

async function signIn(page, consoleUrl, { email, password }) {
  await page.goto(`${consoleUrl}/signin`);
  await page.fill('#signin-form [name=email]', email);
  await page.fill('#signin-form [name=password]', password);
  await Promise.all([page.waitForNavigation(), page.click('#signin-form [type=submit]')]);
}

// A form posted from the page the way a browser posts one (same origin, the session cookie),
// with fields chosen by the test: the answer's status and where it ended.
async function postForm(page, action, fields) {
  const navigation = page.waitForNavigation();
  await page.evaluate(({ action, fields }) => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = action;
    for (const [name, value] of Object.entries(fields)) {
      const input = document.createElement('input');
      input.type = 'hidden';
      input.name = name;
      input.value = value;
      form.appendChild(input);
    }
    document.body.appendChild(form);
    form.submit();
  }, { action, fields });
  const response = await navigation;
  return { status: response.status(), url: page.url() };
}

// The accessible names of the buttons in the page's main part that more than one button carries.
async function repeatedButtonNames(page) {
  const snapshot = await page.locator('main').ariaSnapshot();
  const names = [...snapshot.matchAll(/- button "((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  return [...new Set(names.filter((n, i) => names.indexOf(n) !== i))];
}

const csrfOf = (page) => page.locator('input[name=csrf]').first().inputValue();

describe('office console', () => {
  const root = tempRoot();
  const service = new Service(root);
  // The company's day as the service counts it (its time zone, not this machine's): known
  // once the client's first screenshot is filed under it.
  let today;
  let client;
  let otherClient;
  let browser;
  let admin;
  let viewer;
  let employee;
  let other;
  let adminContext;
  let page;

  const leaveState = async (leaveId) => {
    const rows = (await service.admin(['list', 'leaves'])).split('\n').slice(1);
    const row = rows.map((r) => r.split('\t')).find((cells) => cells[0] === String(leaveId));
    assert.ok(row, `leave ${leaveId} in ${rows.join('\n')}`);
    return row[7];
  };

  before(async () => {
    await service.start();
    [admin, viewer] = await Promise.all([
      service.addConsoleUser('admin@office.example', 'admin'),
      service.addConsoleUser('viewer@office.example', 'viewer'),
    ]);
    // A second employee whose stored name is markup, signed in on a computer of its own.
    const added = (await service.admin(['employee-add', '--email', 'other@office.example', '--name',
      '<script>window.__injected = 1</script>Other & Co'])).split('\n');
    other = { id: added[0].split('=')[1], uniqueId: added[1].split('=')[1] };
    client = new DesktopClient(path.join(root, 'one'), service);
    otherClient = new DesktopClient(path.join(root, 'two'), service);
    assert.match(await client.signIn(service.uniqueId), /signed in/);
    assert.match(await otherClient.signIn(other.uniqueId), /signed in/);
    browser = await launchBrowser(service);
    adminContext = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    page = await adminContext.newPage();
  });

  after(async () => {
    await browser?.close();
    await service.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('signs in with one message for any wrong sign-in, then sets a strict session cookie and strict headers', async () => {
    const first = await page.goto(`${service.consoleUrl}/today`);
    assert.match(page.url(), /\/signin$/);
    assert.equal(first.status(), 200);
    await saveShot(page, 'signin');

    await signIn(page, service.consoleUrl, { email: admin.email, password: `${admin.password}x` });
    const wrongPassword = (await page.textContent('#signin-error')).trim();
    await signIn(page, service.consoleUrl, { email: 'nobody@office.example', password: admin.password });
    const wrongEmail = (await page.textContent('#signin-error')).trim();
    assert.equal(wrongPassword, WRONG_SIGN_IN);
    assert.equal(wrongEmail, WRONG_SIGN_IN);
    await saveShot(page, 'signin-wrong-password');

    await signIn(page, service.consoleUrl, admin);
    assert.match(page.url(), /\/today$/);
    const session = (await adminContext.cookies()).find((c) => c.name === 'presentia_console');
    assert.ok(session, 'the session cookie');
    assert.equal(session.httpOnly, true);
    assert.equal(session.secure, true);
    assert.equal(session.sameSite, 'Strict');

    const response = await page.reload();
    const headers = response.headers();
    assert.equal(headers['x-content-type-options'], 'nosniff');
    const csp = headers['content-security-policy'] ?? '';
    assert.match(csp, /frame-ancestors 'none'/);
    // Scripts come from the console's own files only: no inline script is allowed to run.
    const scripts = csp.match(/script-src [^;]*/)?.[0] ?? csp.match(/default-src [^;]*/)?.[0];
    assert.ok(scripts, csp);
    assert.doesNotMatch(scripts, /unsafe-inline|unsafe-eval|\*/);
  });

  it('shows the employee in Today once the desktop client has come in, markup in names as text', async () => {
    employee = (await client.step('report-version', '9.8.7')).user;
    // Due from the company's midnight on every weekday, so "Absent" holds whenever this runs.
    await service.admin(['employee-set', '--user', employee, '--from', '00:00', '--to', '23:59']);
    await page.goto(`${service.consoleUrl}/holidays`);
    assert.equal((await postForm(page, '/holidays/week', { csrf: await csrfOf(page), grace: '0' })).status, 200);
    await page.goto(`${service.consoleUrl}/today`);
    assert.equal((await page.textContent(`[data-testid=today-state-${employee}]`)).trim(), 'Absent');

    const officeIn = await client.step('office-in');
    assert.equal(officeIn.ok, true, JSON.stringify(officeIn));
    await page.reload();
    assert.equal((await page.textContent(`[data-testid=today-state-${employee}]`)).trim(), 'In');
    assert.match(await page.textContent(`[data-testid=today-in-${employee}]`), /\d{1,2}:\d\d/);

    // The other employee's name is markup: it reads as text and runs nothing.
    const otherRow = page.locator(`[data-testid=today-row-${other.id}]`);
    assert.match(await otherRow.textContent(), /<script>window\.__injected = 1<\/script>Other & Co/);
    assert.equal(await otherRow.locator('script').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await saveShot(page, 'today');
    // The minute refresh is the console's own file; no page carries inline script.
    assert.equal(await page.locator('script[src="/static/today.js"]').count(), 1);
    assert.equal(await page.locator('script:not([src])').count(), 0);

    // On a phone the page fits the screen's width; a wide table scrolls inside its own box.
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true,
      storageState: await adminContext.storageState() });
    const phonePage = await phone.newPage();
    await phonePage.goto(`${service.consoleUrl}/today`);
    assert.ok(await phonePage.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1),
      'Today is wider than a phone');
    await saveShot(phonePage, 'today-phone');
    await phone.close();
  });

  it('approves the leave the client asked for, and the client\'s all-leaves page shows it Approved', async () => {
    const reason = '<script>window.__injected = 2</script> Dentist, "checkup"';
    assert.equal((await client.step('request-leave', reason)).ok, true);
    assert.equal((await otherClient.step('request-leave', 'Family visit')).ok, true);
    const before = await client.step('all-leaves');
    assert.deepEqual(before.rows.map((r) => `${r[3]}/${r[4]}`), ['Specific Time/Pending']);

    await page.goto(`${service.consoleUrl}/leaves`);
    const row = page.locator('#leaves-pending [data-testid^=pending-row-]', { hasText: 'Dentist' });
    assert.equal(await row.count(), 1);
    const leaveId = (await row.getAttribute('data-testid')).replace('pending-row-', '');
    assert.equal((await page.textContent(`[data-testid=pending-reason-${leaveId}]`)).trim(), reason);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    // Waiting in the queue, and not repeated under the history.
    assert.equal(await page.locator(`[data-testid=leave-state-${leaveId}]`).count(), 0);
    await saveShot(page, 'leaves-pending');

    await Promise.all([page.waitForNavigation(), page.click(`[data-testid=approve-button-${leaveId}]`)]);
    assert.match(page.url(), /\/leaves/);
    assert.equal((await page.textContent(`[data-testid=leave-state-${leaveId}]`)).trim(), 'Approved');
    assert.equal(await page.locator(`#leaves-pending [data-testid=pending-row-${leaveId}]`).count(), 0);
    assert.equal(await leaveState(leaveId), 'yes');
    await saveShot(page, 'leaves-approved');

    const shot = path.join(artifactsDir, 'client-all-leaves.png');
    const afterwards = await client.step('all-leaves', shot);
    assert.equal(afterwards.ok, true, JSON.stringify(afterwards));
    assert.deepEqual(afterwards.rows.map((r) => `${r[3]}/${r[4]}`), ['Specific Time/Approved']);
    assert.ok(fs.statSync(shot).size > 0);
  });

  it('refuses a viewer\'s approval (403), a form without its CSRF token and unknown ids, changing nothing', async () => {
    await page.goto(`${service.consoleUrl}/leaves`);
    const pending = page.locator('#leaves-pending [data-testid^=pending-row-]', { hasText: 'Family visit' });
    const leaveId = (await pending.getAttribute('data-testid')).replace('pending-row-', '');
    const csrf = await csrfOf(page);

    assert.equal((await postForm(page, '/leaves/approve', { leave: leaveId })).status, 403);
    await page.goto(`${service.consoleUrl}/leaves`);
    assert.equal((await postForm(page, '/leaves/approve', { csrf: `${csrf}x`, leave: leaveId })).status, 403);
    await page.goto(`${service.consoleUrl}/leaves`);
    const unknown = await postForm(page, '/leaves/approve', { csrf: await csrfOf(page), leave: '987654' });
    assert.equal(unknown.status, 404);
    await page.goto(`${service.consoleUrl}/leaves`);
    const malformed = await postForm(page, '/leaves/approve', { csrf: await csrfOf(page), leave: `${leaveId} OR 1=1` });
    assert.ok([400, 404, 422].includes(malformed.status), String(malformed.status));
    await page.goto(`${service.consoleUrl}/leaves`);
    const oversized = await postForm(page, '/leaves/approve', { csrf: await csrfOf(page), leave: leaveId,
      padding: 'x'.repeat(2 << 20) });
    assert.equal(oversized.status, 413);
    await page.goto(`${service.consoleUrl}/employees`);
    const noSuchEmployee = await postForm(page, '/employees/release', { csrf: await csrfOf(page), user: '987654' });
    assert.equal(noSuchEmployee.status, 404);
    assert.equal(await leaveState(leaveId), 'no');

    const viewerContext = await browser.newContext();
    const viewerPage = await viewerContext.newPage();
    await signIn(viewerPage, service.consoleUrl, viewer);
    await viewerPage.goto(`${service.consoleUrl}/leaves`);
    assert.equal(await viewerPage.locator(`[data-testid=approve-button-${leaveId}]`).count(), 0);
    await saveShot(viewerPage, 'leaves-viewer');
    const refused = await postForm(viewerPage, '/leaves/approve', { csrf: await csrfOf(viewerPage), leave: leaveId });
    assert.equal(refused.status, 403);
    assert.equal(await leaveState(leaveId), 'no');
    assert.equal((await viewerPage.goto(`${service.consoleUrl}/screenshots?user=${employee}`)).status(), 403);
    await viewerContext.close();
  });

  it('declines a leave with a note, and the client\'s all-leaves page no longer lists it', async () => {
    assert.equal((await client.step('request-leave', 'Bank errand')).ok, true);
    const asked = await client.step('all-leaves');
    assert.deepEqual(asked.rows.map((r) => `${r[3]}/${r[4]}`).sort(), ['Specific Time/Approved', 'Specific Time/Pending']);

    await page.goto(`${service.consoleUrl}/leaves`);
    const row = page.locator('#leaves-pending [data-testid^=pending-row-]', { hasText: 'Bank errand' });
    const leaveId = (await row.getAttribute('data-testid')).replace('pending-row-', '');
    await page.fill(`[data-testid=decline-note-${leaveId}]`, 'Not during the audit week');
    await Promise.all([page.waitForNavigation(), page.click(`[data-testid=decline-button-${leaveId}]`)]);
    assert.equal(await page.locator(`#leaves-pending [data-testid=pending-row-${leaveId}]`).count(), 0);
    assert.equal((await page.textContent(`[data-testid=leave-state-${leaveId}]`)).trim(), 'Declined');
    assert.equal((await page.textContent(`[data-testid=leave-note-${leaveId}]`)).trim(), 'Not during the audit week');
    assert.equal(await leaveState(leaveId), 'declined');
    await saveShot(page, 'leaves-declined');

    const afterwards = await client.step('all-leaves');
    assert.equal(afterwards.ok, true, JSON.stringify(afterwards));
    assert.deepEqual(afterwards.rows.map((r) => `${r[3]}/${r[4]}`), ['Specific Time/Approved']);
  });

  it('sends a browser without the session, with a forged one or with a signed-out one to sign-in', async () => {
    const fresh = await browser.newContext();
    const freshPage = await fresh.newPage();
    for (const where of ['/today', '/leaves', `/screenshots?user=${employee}`, '/employees']) {
      await freshPage.goto(`${service.consoleUrl}${where}`);
      assert.match(freshPage.url(), /\/signin$/, where);
    }

    const host = new URL(service.consoleUrl).hostname;
    await fresh.addCookies([{ name: 'presentia_console', value: 'forged-session-value', domain: host, path: '/',
      secure: true, httpOnly: true, sameSite: 'Strict' }]);
    await freshPage.goto(`${service.consoleUrl}/today`);
    assert.match(freshPage.url(), /\/signin$/);

    // Signed out: the old cookie value no longer opens anything.
    const leaving = await browser.newContext();
    const leavingPage = await leaving.newPage();
    await signIn(leavingPage, service.consoleUrl, viewer);
    const old = (await leaving.cookies()).find((c) => c.name === 'presentia_console');
    await Promise.all([leavingPage.waitForNavigation(), leavingPage.click('#signout')]);
    assert.match(leavingPage.url(), /\/signin$/);
    await fresh.clearCookies();
    await fresh.addCookies([old]);
    await freshPage.goto(`${service.consoleUrl}/today`);
    assert.match(freshPage.url(), /\/signin$/);
    await fresh.close();
    await leaving.close();
  });

  it('lets an admin add a console user, change the role and disable the account, which ends its session', async () => {
    const approver = { email: 'approver@office.example', password: 'approver-password-1' };
    await page.goto(`${service.consoleUrl}/users`);
    await page.fill('#user-add-form [name=email]', approver.email);
    await page.selectOption('#user-add-form [name=role]', 'approver');
    await page.fill('#user-add-form [name=password]', approver.password);
    await Promise.all([page.waitForNavigation(), page.click('#user-add-submit')]);
    const row = page.locator('[data-testid^=user-row-]', { hasText: approver.email });
    assert.equal(await row.count(), 1);
    const userId = (await row.getAttribute('data-testid')).replace('user-row-', '');
    await saveShot(page, 'users');
    // An approver approves their team only: the one with the pending request moves into it.
    await page.goto(`${service.consoleUrl}/employees/edit?user=${other.id}`);
    await page.fill('#employee-edit-form [name=department]', 'Sales');
    await page.selectOption('#employee-edit-form [name=manager]', userId);
    await Promise.all([page.waitForNavigation(), page.click('#employee-edit-submit')]);
    assert.equal((await page.textContent(`[data-testid=manager-${other.id}]`)).trim(), approver.email);
    await saveShot(page, 'employees-team');
    await page.goto(`${service.consoleUrl}/users`);

    const approverContext = await browser.newContext();
    const approverPage = await approverContext.newPage();
    await signIn(approverPage, service.consoleUrl, approver);
    await approverPage.goto(`${service.consoleUrl}/leaves`);
    assert.equal(await approverPage.locator('#leaves-pending [data-testid^=approve-button-]').count(), 1);

    // Now a viewer: the same session loses the Approve buttons.
    await row.locator('select[name=role]').selectOption('viewer');
    await Promise.all([page.waitForNavigation(), row.locator('form[action="/users/role"] button').click()]);
    await approverPage.reload();
    assert.equal(await approverPage.locator('#leaves-pending [data-testid^=approve-button-]').count(), 0);

    // Disabled: the open session goes to sign-in and the password no longer signs in.
    await Promise.all([page.waitForNavigation(), page.click(`[data-testid=user-toggle-${userId}]`)]);
    await approverPage.goto(`${service.consoleUrl}/today`);
    assert.match(approverPage.url(), /\/signin$/);
    await signIn(approverPage, service.consoleUrl, approver);
    assert.equal((await approverPage.textContent('#signin-error')).trim(), WRONG_SIGN_IN);
    await approverContext.close();
  });

  it('opens a day\'s screenshots as thumbnails, the full picture on click, and audits the view', async () => {
    const upload = await client.step('upload-screenshot');
    assert.equal(upload.ok, true, JSON.stringify(upload));
    const filed = (await service.admin(['list', 'screenshots'])).split('\n')[1].split('\t')[5];
    today = filed.split('/')[2];
    assert.match(today, /^\d{4}-\d\d-\d\d$/, filed);
    await page.goto(`${service.consoleUrl}/screenshots?user=${employee}&day=${today}`);
    const thumb = page.locator('img[data-testid^=shot-]').first();
    await thumb.waitFor();
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    // The slot carries the small copy made beside the original, not the full-HD screen.
    assert.equal(await thumb.evaluate((img) => img.naturalWidth), 320);
    assert.equal(await thumb.evaluate((img) => img.naturalHeight), 180);
    // In its hour's row, in the ten-minute column of the time it was taken.
    const placed = await thumb.evaluate((img) => ({ column: img.closest('td').cellIndex,
      row: img.closest('tr').dataset.testid, time: img.closest('td').querySelector('.time')?.textContent }));
    const [, hour, minute] = placed.time.match(/^(\d\d):(\d\d)$/);
    assert.equal(placed.row, `shots-hour-${hour}`);
    assert.equal(placed.column, Math.floor(Number(minute) / 10) + 1);
    const thumbs = [];
    const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((e) =>
      e.isDirectory() ? walk(path.join(dir, e.name)) : e.name.endsWith('.thumb.jpg') && thumbs.push(e.name));
    walk(path.join(service.data, 'screenshots'));
    assert.equal(thumbs.length, 1);
    await saveShot(page, 'screenshots');

    const [full] = await Promise.all([page.waitForNavigation(), thumb.click()]);
    assert.equal(full.status(), 200);
    assert.equal(full.headers()['content-type'], 'image/jpeg');
    assert.equal(await page.evaluate(() => document.images[0]?.naturalWidth), 1920);
    await saveShot(page, 'screenshot-full');

    await page.goto(`${service.consoleUrl}/audit`);
    const audit = await page.textContent('#audit-table');
    assert.match(audit, /admin@office\.example/);
    assert.match(audit, /Demo Employee|demo\.employee@presentia\.example/);
    await saveShot(page, 'audit');

    // The client's status report of the upload is Today's last status.
    await page.goto(`${service.consoleUrl}/today`);
    assert.match(await page.textContent(`[data-testid=today-status-${employee}]`), /active/i);
  });

  it('lays out the month with today\'s cell, its names staying at 1366 px, and exports it as CSV and XLSX that read back', async () => {
    const month = today.slice(0, 7);
    await page.setViewportSize({ width: 1366, height: 768 });
    try {
      await page.goto(`${service.consoleUrl}/month?month=${month}`);
      const cell = page.locator(`[data-testid=month-cell-${employee}-${today}]`);
      assert.equal(await cell.count(), 1);
      // Every day of the month is reached by scrolling the table; the names stay in view.
      const region = page.locator('[role=region][aria-label="Hours per employee and day"]');
      const days = new Date(Number(month.slice(0, 4)), Number(month.slice(5, 7)), 0).getDate();
      await region.evaluate((r) => { r.scrollLeft = r.scrollWidth; });
      const placed = await region.evaluate((r) => {
        const box = r.getBoundingClientRect();
        const name = r.querySelector('tbody th.name').getBoundingClientRect();
        const dayHeads = [...r.querySelectorAll('thead th')].filter((h) => /^[A-Z][a-z]{2} \d{1,2}$/.test(h.textContent.trim()));
        const last = dayHeads[dayHeads.length - 1].getBoundingClientRect();
        return { days: dayHeads.length, scrolled: r.scrollLeft > 0, nameAtLeft: Math.abs(name.left - box.left) <= 2,
          lastDayShown: last.left >= name.right - 1 && last.right <= box.right + 1 };
      });
      assert.deepEqual(placed, { days, scrolled: true, nameAtLeft: true, lastDayShown: true });
      await saveShot(page, 'month-scrolled-1366');
      await region.evaluate((r) => { r.scrollLeft = 0; });
      await saveShot(page, 'month');

      // A day opens its records, its leaves and the way to its screenshots.
      await Promise.all([page.waitForNavigation(), cell.click()]);
      assert.match(page.url(), new RegExp(`/day\\?user=${employee}&day=${today}$`));
      assert.equal(await page.locator('#day-records tbody tr').count(), 1);
      assert.match(await page.textContent('#day-leaves'), /Dentist, "checkup"/);
      assert.equal(await page.getAttribute('#day-screenshots', 'href'), `/screenshots?user=${employee}&day=${today}`);
      await saveShot(page, 'day');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
    await page.goto(`${service.consoleUrl}/month?month=${month}`);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#month-csv')]);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const rows = parseCsv(text.replace(/^\uFEFF/, ''));
    const head = ['Employee', 'Email', 'Date', 'Weekday', 'In', 'Out', 'Hours', 'Expected hours', 'Late minutes',
      'Leave category', 'Leave pending', 'Closed automatically', 'Corrected'];
    assert.deepEqual(rows[0], head);
    const days = new Date(Number(month.slice(0, 4)), Number(month.slice(5, 7)), 0).getDate();
    // One row per person and day, both employees.
    assert.equal(rows.length, 1 + 2 * days);
    for (const row of rows.slice(1)) {
      assert.equal(row.length, head.length, JSON.stringify(row));
      for (const column of ['Hours', 'Expected hours', 'Late minutes'])
        assert.match(row[head.indexOf(column)], /^\d+(\.\d\d)?$/, JSON.stringify(row));
    }
    const demoToday = rows.find((r) => r[1] === 'demo.employee@presentia.example' && r[2] === today);
    assert.ok(demoToday, text);
    assert.equal(demoToday[0], 'Demo Employee');
    // The office-in made today a day with attendance: its time, and the record still open.
    assert.match(demoToday[4], /^\d\d:\d\d$/);
    assert.equal(demoToday[5], '');
    const otherRow = rows.find((r) => r[1] === 'other@office.example');
    assert.ok(otherRow, text);
    // Stored markup comes back as the same text.
    assert.equal(otherRow[0], '<script>window.__injected = 1</script>Other & Co');
    // A cell a spreadsheet would run as a formula is made inert.
    for (const row of rows)
      for (const value of row)
        assert.doesNotMatch(value, /^[=+\-@\t\r]/, JSON.stringify(row));

    // The workbook, read by openpyxl: the same rows, numbers as numbers and dates as dates.
    const [xlsx] = await Promise.all([page.waitForEvent('download'), page.click('#month-xlsx')]);
    assert.equal(xlsx.suggestedFilename(), `attendance-${month}.xlsx`);
    const saved = path.join(root, xlsx.suggestedFilename());
    await xlsx.saveAs(saved);
    const book = JSON.parse(await run(python, [readXlsx, saved]));
    assert.deepEqual(book.sheets, ['Days', 'Totals']);
    assert.equal(book.Days.freeze, 'B2');
    assert.deepEqual(book.Days.rows[0].map((c) => c.v), head);
    assert.equal(book.Days.rows.length, rows.length);
    const demoCells = book.Days.rows.find((r) => r[1].v === 'demo.employee@presentia.example' && r[2].v === today);
    assert.ok(demoCells, JSON.stringify(book.Days.rows.slice(0, 3)));
    assert.deepEqual(demoCells.slice(2, 5).map((c) => c.t), ['date', 'text', 'time']);
    assert.equal(demoCells[4].v, demoToday[4]);
    for (const row of book.Days.rows.slice(1))
      for (const column of [6, 7, 8])
        assert.equal(row[column].t, 'number', JSON.stringify(row));
    assert.equal(book.Totals.rows.length, 3);
  });

  it('corrects a day from its page: the month changes and the audit log says who, what and why', async () => {
    // Yesterday, company time: always in the past, whatever the hour of this run.
    const yesterday = new Date(Date.parse(`${today}T12:00:00Z`) - 86400000).toISOString().slice(0, 10);
    const month = yesterday.slice(0, 7);
    await page.goto(`${service.consoleUrl}/day?user=${employee}&day=${yesterday}`);
    assert.equal(await page.locator('#day-records tbody tr[data-testid^=record-]').count(), 0);
    await page.fill('#record-add-form [name=in]', '09:00');
    await page.fill('#record-add-form [name=out]', '17:15');
    await page.fill('#record-add-form [name=reason]', 'Client was not installed yet');
    await Promise.all([page.waitForNavigation(), page.click('#record-add')]);
    assert.equal(await page.textContent('#notice'), 'The correction was saved and written to the audit log.');
    const record = page.locator('#day-records tbody tr[data-testid^=record-]');
    assert.equal(await record.count(), 1);
    const id = (await record.getAttribute('data-testid')).replace('record-', '');
    assert.equal(await page.textContent(`[data-testid=record-hours-${id}]`), '8.25');
    await page.goto(`${service.consoleUrl}/month?month=${month}`);
    assert.equal(await page.textContent(`[data-testid=month-cell-${employee}-${yesterday}]`), '8.25');
    // Due from midnight on every day (set above): an office-in at 09:00 is late as well as corrected.
    assert.equal(await page.textContent(`[data-testid=month-flags-${employee}-${yesterday}]`), 'LC');

    // The record's own form: an earlier office-in.
    await page.goto(`${service.consoleUrl}/day?user=${employee}&day=${yesterday}`);
    const form = page.locator(`[data-testid=correct-form-${id}]`);
    await form.locator('[name=in]').fill('08:45');
    await form.locator('[name=reason]').fill('Badge reader says 08:45');
    await Promise.all([page.waitForNavigation(), form.locator('button').click()]);
    assert.equal(await page.textContent(`[data-testid=record-in-${id}]`), '08:45');
    assert.match(await page.textContent('#day-corrections'), /09:00 to 08:45.*Badge reader says 08:45/s);
    await saveShot(page, 'day-corrected');
    await page.goto(`${service.consoleUrl}/month?month=${month}`);
    assert.equal(await page.textContent(`[data-testid=month-cell-${employee}-${yesterday}]`), '8.50');

    await page.goto(`${service.consoleUrl}/audit?what=correction`);
    const lines = await page.locator('#audit-table tbody tr').allTextContents();
    assert.equal(lines.length, 2, lines.join('\n'));
    assert.match(lines[0], /admin@office\.example.*Demo Employee.*Attendance corrected: office in 09:00 to 08:45, office out 17:15 to 17:15; reason: Badge reader says 08:45/);
    assert.match(lines[1], /Attendance corrected: record added, office in 09:00, office out 17:15; reason: Client was not installed yet/);
    await saveShot(page, 'audit-corrections');
  });

  it('shows the reported app version and releases the device behind a confirmation, ending the client\'s session', async () => {
    await page.goto(`${service.consoleUrl}/employees`);
    assert.equal((await page.textContent(`[data-testid=version-${employee}]`)).trim(), '9.8.7');
    assert.equal((await page.textContent(`[data-testid=device-${employee}]`)).trim(), 'Bound');
    await saveShot(page, 'employees');

    await Promise.all([page.waitForNavigation(), page.click(`[data-testid=release-${employee}]`)]);
    // Nothing is released before the confirmation.
    const computerOf = async (id) => (await service.admin(['list', 'employees'])).split('\n')
      .map((r) => r.split('\t')).find((cells) => cells[0] === String(id))[5];
    assert.notEqual(await computerOf(employee), '-');
    await saveShot(page, 'release-confirm');
    await Promise.all([page.waitForNavigation(), page.click('#release-confirm')]);
    await page.goto(`${service.consoleUrl}/employees`);
    assert.equal((await page.textContent(`[data-testid=device-${employee}]`)).trim(), 'Not bound');
    assert.equal((await page.textContent(`[data-testid=device-${other.id}]`)).trim(), 'Bound');
    assert.equal(await computerOf(employee), '-');

    const refused = await client.step('office-in');
    assert.equal(refused.ok, false, JSON.stringify(refused));
  });
  it('passes axe on every page at laptop and phone sizes, marks the current page and names each button by its row', async () => {
    const sizes = { laptop: { width: 1366, height: 768 }, phone: { width: 390, height: 844 } };
    // Each page with the navigation link that is marked as the current page, if any.
    const pages = [
      ['today', '/today', '/today'],
      ['month', `/month?month=${today.slice(0, 7)}`, '/month'],
      ['day', `/day?user=${employee}&day=${today}`, null],
      ['leaves', '/leaves', '/leaves'],
      ['leave-categories', '/leaves/categories', '/leaves'],
      ['screenshots', `/screenshots?user=${employee}&day=${today}`, '/screenshots'],
      ['audit', '/audit', '/audit'],
      ['employees', '/employees', '/employees'],
      ['release', `/employees/release?user=${other.id}`, null],
      ['employee-edit', `/employees/edit?user=${other.id}`, null],
      ['account', '/account', '/account'],
      ['users', '/users', '/users'],
      ['not-found', `/day?user=987654&day=${today}`, null],
    ];
    const problems = {};
    const note = (where, what) => (problems[where] ??= []).push(what);
    const check = async (name, size, current) => {
      const marked = await page.$$eval('nav a[aria-current=page]', (links) => links.map((a) => a.getAttribute('href')));
      if (JSON.stringify(marked) !== JSON.stringify(current === undefined ? marked : current ? [current] : []))
        note(`${name} (${size})`, { currentPage: marked });
      // Reflow: on a phone only a table's own region scrolls sideways, never the page.
      const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      if (size === 'phone' && pageWidth > 1)
        note(`${name} (${size})`, { widerThanTheScreenBy: pageWidth });
      const repeated = await repeatedButtonNames(page);
      if (repeated.length)
        note(`${name} (${size})`, { repeatedButtonNames: repeated });
      for (const finding of await axeFindings(page))
        note(`${name} (${size})`, finding);
      await saveShot(page, `${name}-${size}`);
    };
    // The leave still pending: its Approve button says whose and which.
    await page.goto(`${service.consoleUrl}/leaves`);
    const approve = page.locator('#leaves-pending [data-testid^=approve-button-]');
    assert.equal(await approve.count(), 1);
    assert.match(await approve.evaluate((b) => b.getAttribute('aria-label') ?? b.textContent),
      /^Approve <script>window\.__injected = 1<\/script>Other & Co's leave of \d{1,2} [A-Z][a-z]+$/);

    for (const [size, viewport] of Object.entries(sizes)) {
      await page.setViewportSize(viewport);
      for (const [name, where, current] of pages) {
        await page.goto(`${service.consoleUrl}${where}`);
        await check(name, size, current);
      }
      await page.goto(`${service.consoleUrl}/employees`);
      await Promise.all([page.waitForNavigation(), page.click(`[data-testid=unique-id-${other.id}]`)]);
      await check('unique-id', size, null);
    }
    const signedOut = await browser.newContext();
    const signInPage = await signedOut.newPage();
    for (const [size, viewport] of Object.entries(sizes)) {
      await signInPage.setViewportSize(viewport);
      await signInPage.goto(`${service.consoleUrl}/signin`);
      for (const finding of await axeFindings(signInPage))
        note(`signin (${size})`, finding);
      await saveShot(signInPage, `signin-${size}`);
    }
    await signedOut.close();
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(problems, {}, JSON.stringify(problems, null, 2));
  });
  it('skips to the content from the first key press and scrolls a wide table by keyboard on a phone', async () => {
    await page.goto(`${service.consoleUrl}/today`);
    await page.keyboard.press('Tab');
    const skip = await page.evaluate(() => {
      const a = document.activeElement;
      const box = a.getBoundingClientRect();
      return { text: a.textContent, href: a.getAttribute('href'), shown: box.top >= 0 && box.bottom <= innerHeight && box.width > 20 };
    });
    assert.deepEqual(skip, { text: 'Skip to the content', href: '#main', shown: true });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'main');

    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await page.goto(`${service.consoleUrl}/month?month=${today.slice(0, 7)}`);
      await page.focus('#month-xlsx');
      await page.keyboard.press('Tab');
      const region = await page.evaluate(() => {
        const r = document.activeElement;
        return { role: r.getAttribute('role'), label: r.getAttribute('aria-label'), table: r.querySelector('table')?.id,
          scrolls: r.scrollWidth > r.clientWidth, left: r.scrollLeft };
      });
      assert.deepEqual(region, { role: 'region', label: 'Hours per employee and day', table: 'month-table', scrolls: true,
        left: 0 });
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.activeElement.scrollLeft > 0, null, { timeout: 5000 });
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('refreshes Today every minute until paused here, and keeps the pause across visits until resumed', async () => {
    const context = await browser.newContext({ storageState: await adminContext.storageState() });
    try {
      await context.clock.install();
      const board = await context.newPage();
      await board.goto(`${service.consoleUrl}/today`);
      const toggle = board.locator('#refresh-toggle');
      const state = board.locator('#refresh-state');
      assert.equal(await toggle.textContent(), 'Pause the refresh');
      // A minute on, the page comes again.
      const minuteOn = async () => {
        const loaded = board.waitForEvent('load');
        await board.clock.runFor(61000).catch((e) => assert.match(e.message, /context was destroyed|navigat/i));
        await loaded;
      };
      await minuteOn();
      assert.equal(await toggle.textContent(), 'Pause the refresh');

      // Paused: minutes pass with no reload, counted as the reload starts, before any answer.
      const reloadsAfterMinutes = async (minutes) => {
        await board.evaluate(() => {
          window.reloads = 0;
          window.navigation.addEventListener('navigate', () => { window.reloads += 1; });
        });
        await board.clock.runFor(minutes * 60000 + 1000);
        return board.evaluate(() => window.reloads);
      };
      await toggle.click();
      assert.equal(await toggle.textContent(), 'Resume the refresh');
      assert.equal(await state.textContent(), 'The refresh is paused.');
      assert.equal(await reloadsAfterMinutes(3), 0);
      await board.reload();
      assert.equal(await toggle.textContent(), 'Resume the refresh');
      assert.equal(await reloadsAfterMinutes(2), 0);
      await saveShot(board, 'today-paused');

      await toggle.click();
      assert.equal(await state.textContent(), 'The page refreshes every minute.');
      await minuteOn();
      assert.equal(await toggle.textContent(), 'Pause the refresh');
    } finally {
      await context.close();
    }
  });
});
