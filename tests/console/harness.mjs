// The real parts the console's browser tests talk to: the reference service in its own process
// (its console on a listener of its own), a desktop client signed in with presentia-signin and
// driven step by step through the client's own code, and the system's headless Chromium.
import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { X509Certificate, createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const env = process.env;
export const serverBin = env.PRESENTIA_SERVER_BIN;
export const signinBin = env.PRESENTIA_SIGNIN_BIN;
export const clientBin = env.PRESENTIA_CONSOLE_CLIENT;
export const chromiumPath = env.PRESENTIA_CHROMIUM || '/usr/bin/chromium';
export const artifactsDir = env.PRESENTIA_CONSOLE_ARTIFACTS || path.resolve('artifacts/console');

// playwright-core as installed by the test's set-up step (npm ci into the build folder).
const require = createRequire(path.join(env.PRESENTIA_NODE_MODULES || path.resolve('node_modules'), 'x.js'));
export const { chromium } = require('playwright-core');

// A program's run: resolves with its standard output, rejects with its standard error.
export function run(program, args, { input, env: extraEnv, timeout = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const childEnv = { ...process.env, ...extraEnv };
    for (const key of Object.keys(childEnv))
      if (childEnv[key] === null)
        delete childEnv[key];
    const child = execFile(program, args, { env: childEnv, timeout, maxBuffer: 16 << 20 },
      (error, stdout, stderr) => {
        if (error) {
          error.message += `\n${path.basename(program)} ${args.join(' ')}\n${stderr}${stdout}`;
          error.stdout = stdout;
          reject(error);
        } else {
          resolve(stdout.trim());
        }
      });
    // A program that exits without reading its input closes the pipe first: its exit status and
    // output are the answer, not the write that found the pipe gone.
    child.stdin.on('error', (error) => {
      if (error.code !== 'EPIPE')
        reject(error);
    });
    child.stdin.end(input ?? '');
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export function newPassword() {
  return randomBytes(18).toString('base64url');
}

export class Service {
  constructor(root) {
    this.data = path.join(root, 'service');
    fs.mkdirSync(this.data, { recursive: true });
  }

  admin(args, input) {
    return run(serverBin, [args[0], '--data', this.data, ...args.slice(1)], { input });
  }

  async start() {
    this.caFile = await this.admin(['init-tls']);
    this.uniqueId = await this.admin(['seed-demo']);
    this.port = await freePort();
    this.consolePort = await freePort();
    this.log = [];
    this.process = spawn(serverBin, ['serve', '--data', this.data, '--port', String(this.port),
      '--console-port', String(this.consolePort)], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.on('data', (d) => this.log.push(String(d)));
    this.process.stderr.on('data', (d) => this.log.push(String(d)));
    this.exited = new Promise((resolve) => this.process.once('exit', resolve));
    await run(serverBin, ['wait-ready', '--data', this.data, '--port', String(this.port), '--timeout', '15']);
    this.baseUrl = `https://127.0.0.1:${this.port}`;
    this.consoleUrl = `https://127.0.0.1:${this.consolePort}`;
  }

  spkiPin() {
    return spkiPin(this.caFile);
  }

  async addConsoleUser(email, role) {
    const password = newPassword();
    await this.admin(['console-user-add', '--email', email, '--role', role], `${password}\n`);
    return { email, password, role };
  }

  async stop() {
    if (this.process && this.process.exitCode === null) {
      this.process.kill('SIGTERM');
      await this.exited;
    }
  }
}

// One computer with the desktop client installed: its own home, settings file and store.
export class DesktopClient {
  constructor(root, service) {
    this.root = path.join(root, 'client');
    fs.mkdirSync(this.root, { recursive: true });
    this.service = service;
    this.ini = path.join(this.root, 'presentia.ini');
    fs.writeFileSync(this.ini, [
      '[General]',
      `attendanceServiceBaseUrl=${service.baseUrl}`,
      `trackingServiceBaseUrl=${service.baseUrl}`,
      `updateFeedUrl=${service.baseUrl}/appcast.xml`,
      'officeLatitude=31.4697',
      'officeLongitude=74.2728',
      `caFile=${service.caFile}`,
      `dataDir=${path.join(this.root, 'data')}`,
      `pairingKey=${randomBytes(32).toString('base64')}`,
      '',
    ].join('\n'));
    this.env = {
      PRESENTIA_CONFIG_FILE: this.ini,
      HOME: path.join(this.root, 'home'),
      XDG_CONFIG_HOME: path.join(this.root, 'config'),
      XDG_DATA_HOME: path.join(this.root, 'share'),
      QT_QPA_PLATFORM: 'offscreen',
      DBUS_SESSION_BUS_ADDRESS: null,
    };
  }

  signIn(uniqueId) {
    return run(signinBin, [], { input: `${uniqueId}\n`, env: this.env });
  }

  // One step of the client's own code; its JSON answer. A step the client refused ends with 1
  // and says why; a crash or a sanitizer's report (any other end) fails the test.
  async step(...args) {
    let out;
    try {
      out = await run(clientBin, args, { env: this.env });
    } catch (e) {
      out = e.stdout?.trim();
      if (e.code !== 1 || !out)
        throw e;
    }
    return JSON.parse(out.split('\n').pop());
  }
}

// The service's certificate key (beside its CA file), the only one the browser accepts
// without a trusted CA: any other certificate still fails.
export function spkiPin(caFile) {
  const pem = fs.readFileSync(path.join(path.dirname(caFile), 'server.pem'), 'utf8');
  const der = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(der).digest('base64');
}

export async function launchBrowser(service) {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [`--ignore-certificate-errors-spki-list=${service.spkiPin()}`],
  });
}

export async function saveShot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

export function tempRoot() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'presentia-console-'));
}

// axe-core as installed beside playwright-core, run inside the page through the debugging
// protocol (which the console's script policy does not govern).
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The page's serious and critical accessibility findings under WCAG 2.1 A and AA and axe's
// best practices, each as its rule, impact and the elements it names.
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object')))
    await page.evaluate(axeSource);
  const results = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
    resultTypes: ['violations'],
  }));
  return results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({ rule: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5),
      summary: v.nodes[0]?.failureSummary }));
}
