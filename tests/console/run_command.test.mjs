// The run command's service: it starts the office console beside the service, makes a demo
// administrator with a generated password on first use, and prints where and how to sign in.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium, chromiumPath, freePort, run, saveShot, serverBin, spkiPin, tempRoot } from './harness.mjs';

const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/reference-service.sh');

const valueOf = (output, key) => output.split('\n').find((l) => l.startsWith(`${key}=`))?.slice(key.length + 1);

describe('run command', () => {
  const root = tempRoot();
  const data = path.join(root, 'service');
  const env = { PRESENTIA_SERVER_BIN: serverBin };
  let port;
  let consolePort;

  before(async () => {
    port = await freePort();
    consolePort = await freePort();
  });

  after(async () => {
    await run(script, ['stop', data], { env }).catch(() => {});
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('prints the console and a demo administrator whose generated password signs in', async () => {
    const first = await run(script, ['start', data, String(port), String(consolePort)], { env });
    assert.equal(valueOf(first, 'CONSOLE_URL'), `https://127.0.0.1:${consolePort}/`);
    const email = valueOf(first, 'CONSOLE_EMAIL');
    const password = valueOf(first, 'CONSOLE_PASSWORD');
    assert.ok(email && password && password.length >= 20, first);
    // Kept for this user only, so a later start can print it again.
    assert.equal(fs.statSync(path.join(data, 'console-admin-password')).mode & 0o077, 0);

    // Started again it keeps the administrator and prints the same password.
    const second = await run(script, ['start', data, String(port), String(consolePort)], { env });
    assert.equal(valueOf(second, 'CONSOLE_PASSWORD'), password);

    const browser = await chromium.launch({ executablePath: chromiumPath, headless: true,
      args: [`--ignore-certificate-errors-spki-list=${spkiPin(valueOf(first, 'CA_FILE'))}`] });
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
      await page.goto(valueOf(first, 'CONSOLE_URL'));
      assert.match(page.url(), /\/signin$/);
      await page.fill('#signin-form [name=email]', email);
      await page.fill('#signin-form [name=password]', password);
      await Promise.all([page.waitForNavigation(), page.click('#signin-form [type=submit]')]);
      assert.match(page.url(), /\/today$/);
      assert.match(await page.textContent('[data-testid^=today-row-]'), /Demo Employee/);
      await saveShot(page, 'run-command-today');
    } finally {
      await browser.close();
    }
  });
});
