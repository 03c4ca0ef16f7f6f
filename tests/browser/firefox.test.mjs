// The extension and the bridge in headless Firefox.
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';

import puppeteer from 'puppeteer-core';

import { extensionDir, hostManifest, hostName, makeHome, onPath, serve, windowPage } from './harness.mjs';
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
