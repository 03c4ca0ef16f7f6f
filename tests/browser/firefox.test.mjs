// The extension and the bridge in headless Firefox.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import puppeteer from 'puppeteer-core';

import { extensionDir, firefoxId, hostManifest, hostName, makeHome, onPath, opensslVerify, serve, windowPage } from './harness.mjs';
import { defineScenarios, writeFile } from './scenarios.mjs';

const ctx = { name: 'firefox', screenshots: false };

before(async () => {
  ctx.home = makeHome();
  ctx.server = await serve();
  ctx.origin = `http://127.0.0.1:${ctx.server.port}`;
  ctx.pageUrl = `${ctx.origin}/sign.html`;
  ctx.refusedUrl = `http://refused.test:${ctx.server.port}/sign.html`;
  // Firefox reads host manifests from the user's home.
  const userHome = path.join(ctx.home.work, 'firefox-home');
  writeFile(path.join(userHome, '.mozilla', 'native-messaging-hosts', `${hostName}.json`),
    hostManifest(ctx.home.script, true));
  // Firefox's managed storage for our extension: an administrator turns the confirmation off
  // for one origin.
  ctx.unconfirmedOrigin = `http://localhost:${ctx.server.port}`;
  writeFile(path.join(userHome, '.mozilla', 'managed-storage', `${firefoxId}.json`), JSON.stringify({
    name: firefoxId, description: 'zemrik test policy', type: 'storage',
    data: { NoConfirmOrigins: [ctx.unconfirmedOrigin] },
  }));
  ctx.browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.ZMR_FIREFOX || onPath('firefox-esr'),
    headless: true,
    protocolTimeout: 60000,
    env: { ...ctx.home.env, HOME: userHome },
    extraPrefsFirefox: {
      'network.dns.localDomains': 'refused.test',
      'extensions.webextensions.restrictedDomains': '',
    },
  });
  const id = await ctx.browser.installExtension(extensionDir);
  ctx.extensionId = id;
  ctx.windowPage = (file) => windowPage(ctx.browser, file, 'moz-extension://');
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
  ctx.home?.cleanup();
});

defineScenarios(ctx);

test('firefox: a managed policy turns the confirmation off for its origin only', async () => {
  const page = await ctx.browser.newPage();
  await page.goto(`${ctx.unconfirmedOrigin}/sign.html`);
  await page.waitForSelector('html[data-zemrik-extension]', { timeout: 15000 });
  const text = 'no window for this origin ✓';
  const signed = await page.evaluate(async (t) => {
    const zmr = await window.Zemrik.connect();
    await zmr.Zmr_SelectCertByDn('CN', 'Signer One');
    const code = await zmr.Zmr_P7_Sign(t, 1);
    return [code, await zmr.Zmr_GetSignData()];
  }, text);
  assert.equal(signed[0], 0);
  opensslVerify(ctx.home.work, signed[1], text, true);
  await page.close();
});
