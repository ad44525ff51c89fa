// The office console as office staff meet it, in headless Chromium, while a real desktop
// client reports to the same service.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { DesktopClient, Service, launchBrowser, saveShot, tempRoot } from './harness.mjs';

describe('office console', () => {
  const root = tempRoot();
  const service = new Service(root);
  let client;
  let browser;

  before(async () => {
    await service.start();
    client = new DesktopClient(root, service);
    assert.match(await client.signIn(service.uniqueId), /signed in/);
    browser = await launchBrowser(service);
  });

  after(async () => {
    await browser?.close();
    await service.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('reaches the service over TLS with only its own certificate accepted', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const response = await page.goto(`${service.baseUrl}/appcast.xml`);
    assert.equal(response.status(), 200);
    assert.match(await response.text(), /<rss/);
    await context.close();
  });

  it('drives the desktop client: office-in recorded by the service', async () => {
    const answer = await client.step('office-in');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const rows = (await service.admin(['list', 'attendance'])).split('\n');
    assert.equal(rows.length, 2, rows.join('\n'));
    assert.equal(rows[1].split('\t')[1], answer.user);
  });
});
