// The Windows bridge with the real DLL under Wine, driven by the Linux Chromium: a page selects
// a certificate of the prefix's "MY" store and signs a text that openssl verifies. Run by the
// Wine stage, which prepares the prefix and names the program that starts the bridge:
//   ZMR_WINE_BRIDGE   a script that runs zemrik-bridge.exe under Wine with the browser's arguments
//   ZMR_WINE_SIGNER   the signer's certificate (PEM); its subject is /CN=Test User/...
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import puppeteer from 'puppeteer-core';

import { chromiumId, extensionDir, hostManifest, hostName, onPath, opensslVerify, serve, windowPage } from './harness.mjs';
import { writeFile } from './scenarios.mjs';

const ctx = {};

before(async () => {
  ctx.work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemrik-wine-browser-'));
  ctx.server = await serve();
  const profile = path.join(ctx.work, 'profile');
  writeFile(path.join(profile, 'NativeMessagingHosts', `${hostName}.json`),
    hostManifest(process.env.ZMR_WINE_BRIDGE, false));
  const args = [
    `--load-extension=${extensionDir}`, `--disable-extensions-except=${extensionDir}`, '--disable-gpu',
    '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  ctx.browser = await puppeteer.launch({
    executablePath: process.env.ZMR_CHROMIUM || onPath('chromium'),
    headless: true, pipe: true, userDataDir: profile, args,
    ignoreDefaultArgs: ['--disable-extensions'], protocolTimeout: 120000,
  });
  await ctx.browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${chromiumId}/`),
    { timeout: 30000 });
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
  if (ctx.work) fs.rmSync(ctx.work, { recursive: true, force: true });
});

test('wine: Chromium signs through zemrik-bridge.exe and the real DLL; openssl verifies', async () => {
  const signer = execFileSync('openssl', ['x509', '-in', process.env.ZMR_WINE_SIGNER, '-outform', 'DER'])
    .toString('base64');
  const page = await ctx.browser.newPage();
  await page.goto(`http://127.0.0.1:${ctx.server.port}/sign.html`);
  await page.waitForSelector('html[data-zemrik-extension]', { timeout: 15000 });
  await page.evaluate(async () => {
    window.zmr = await window.Zemrik.connect({ timeout: 60000 });
  });
  assert.equal(await page.evaluate(() => window.zmr.Zmr_SelectCertByDn('CN', 'Test User')), signer);
  const text = '签名 under Wine: Grüße ✓';
  const signing = page.evaluate((t) => window.zmr.Zmr_P7_Sign(t, 1), text);
  const confirm = await windowPage(ctx.browser, 'confirm.html', `chrome-extension://${chromiumId}`);
  assert.equal(await confirm.$eval('#text', (e) => e.textContent), text);
  await confirm.click('#ok').catch(() => {});
  assert.equal(await signing, 0);
  const signed = await page.evaluate(() => window.zmr.Zmr_GetSignData());
  opensslVerify(ctx.work, signed, text, true);
  assert.equal(await page.evaluate(() => window.zmr.Zmr_GetSignCert()), signer);
});
