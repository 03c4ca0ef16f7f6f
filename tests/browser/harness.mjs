// What the browser tests share: a throw-away host root with certificates made by openssl, the
// control registered there, a host manifest whose script counts host starts, the test pages
// served from 127.0.0.1, and helpers to drive our extension's windows.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const build = path.resolve(root, process.env.ZMR_BUILD_DIR || 'build/host');
export const extensionDir = path.join(root, 'extension');
export const chromiumId = 'gcidlpigjbppnlbpdkmfacnglchbklje';
export const firefoxId = 'bridge@zemrik.org';
export const hostName = 'com.zemrik.bridge';

// Subjects of the store, in store order: one signer found by its name, two that share an O.
export const signers = [
  { subject: '/CN=Signer One/O=Zemrik Test/C=CN', cn: 'Signer One' },
  { subject: '/CN=Chen Two/O=Pair Org/C=CN', cn: 'Chen Two' },
  { subject: '/CN=Wang Three/O=Pair Org/C=CN', cn: 'Wang Three' },
];

function run(file, args, options = {}) {
  return execFileSync(file, args, { encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'], ...options });
}

// The host root, certificates and the registered control; `bridge` is the program the host
// manifest starts (a script that logs each start first).
export function makeHome(bridge = path.join(build, 'zemrik-bridge')) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemrik-browser-'));
  const home = path.join(work, 'home');
  const env = { ...process.env, ZEMRIK_HOME: home };
  delete env.ZEMRIK_DIALOG;
  const certs = signers.map((s, i) => {
    const key = path.join(work, `key${i}.pem`);
    const cert = path.join(work, `cert${i}.pem`);
    run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '7', '-keyout', key,
      '-out', cert, '-subj', s.subject, '-addext', 'keyUsage=critical,digitalSignature']);
    run(path.join(build, 'tools/zemrik-store/zemrik-store'), ['import', cert, key], { env });
    const der = run('openssl', ['x509', '-in', cert, '-outform', 'DER'], { encoding: 'buffer' });
    return { ...s, pem: cert, base64: der.toString('base64') };
  });
  run(path.join(build, 'zmr'), ['register', path.join(build, 'zemrik_tam_acx.so')], { env });
  const starts = path.join(work, 'host-starts.log');
  const script = path.join(work, 'zemrik-bridge-logged');
  fs.writeFileSync(script, `#!/bin/sh\necho "$$ $*" >> '${starts}'\nexec '${bridge}' "$@"\n`,
    { mode: 0o755 });
  return {
    work, home, env, certs, script,
    hostStarts: () => (fs.existsSync(starts) ? fs.readFileSync(starts, 'utf8').trim().split('\n').length : 0),
    cleanup: () => fs.rmSync(work, { recursive: true, force: true }),
  };
}

export function hostManifest(hostPath, firefox) {
  const manifest = { name: hostName, description: 'zemrik test bridge', path: hostPath, type: 'stdio' };
  if (firefox) manifest.allowed_extensions = [firefoxId];
  else manifest.allowed_origins = [`chrome-extension://${chromiumId}/`];
  return JSON.stringify(manifest, null, 2);
}

// Serves the page library and a test page that loads it, on 127.0.0.1.
export async function serve() {
  const library = fs.readFileSync(path.join(extensionDir, 'page/zemrik.js'));
  const page = '<!doctype html><meta charset="utf-8"><title>zemrik test</title>' +
    '<script src="/zemrik.js"></script><p>test page</p>';
  const server = http.createServer((req, res) => {
    if (req.url === '/zemrik.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(library);
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(page);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

// Verifies a Base64 PKCS#7 message with openssl: detached over text, or attached; returns the
// content that openssl recovered.
export function opensslVerify(work, base64, text, detached) {
  const message = path.join(work, 'message.p7');
  fs.writeFileSync(message, Buffer.from(base64, 'base64'));
  const args = ['cms', '-verify', '-inform', 'DER', '-in', message, '-binary', '-noverify'];
  if (detached) {
    const content = path.join(work, 'content.txt');
    fs.writeFileSync(content, text);
    args.push('-content', content);
  }
  return run('openssl', args, { encoding: 'buffer' }).toString('utf8');
}

// The page of our extension's window whose file is `file` (confirm.html, chooser.html), once it
// shows its data. Targets of Firefox keep the address they opened with, so each page is asked.
export async function windowPage(browser, file, base) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    for (const target of browser.targets().filter((t) => t.type() === 'page')) {
      const page = await target.page();
      const href = await Promise.race([
        page.evaluate(() => location.href).catch(() => ''),
        new Promise((resolve) => setTimeout(() => resolve(''), 1000)),
      ]);
      if (!href.startsWith(base) || new URL(href).pathname !== `/${file}`) continue;
      await page.waitForFunction(() => document.getElementById('ok') && !document.getElementById('ok').disabled
        || document.getElementById('lines')?.options.length > 0, { timeout: 15000 });
      return page;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no ${file} window`);
}

// The full path of a program on PATH (a setting may name another).
export function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
      // not here
    }
  }
  return name;
}
