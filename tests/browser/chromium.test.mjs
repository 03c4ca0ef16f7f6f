// The extension and the bridge in headless Chromium.
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';

import puppeteer from 'puppeteer-core';

import { chromiumId, extensionDir, hostManifest, hostName, makeHome, onPath, serve, windowPage } from './harness.mjs';
import { defineScenarios, writeFile } from './scenarios.mjs';

const ctx = { name: 'chromium', screenshots: true };

before(async () => {
  ctx.home = makeHome();
  ctx.server = await serve();
  ctx.origin = `http://127.0.0.1:${ctx.server.port}`;
  ctx.pageUrl = `${ctx.origin}/sign.html`;
  ctx.refusedUrl = `http://refused.test:${ctx.server.port}/sign.html`;
  const profile = path.join(ctx.home.work, 'chromium-profile');
  writeFile(path.join(profile, 'NativeMessagingHosts', `${hostName}.json`), hostManifest(ctx.home.script, false));
  const args = [
    `--load-extension=${extensionDir}`, `--disable-extensions-except=${extensionDir}`,
    `--host-resolver-rules=MAP refused.test 127.0.0.1`, '--disable-gpu', '--disable-quic',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  // Chromium will not start as root without it; our users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  ctx.browser = await puppeteer.launch({
    executablePath: process.env.ZMR_CHROMIUM || onPath('chromium'),
    headless: true,
    pipe: true,
    userDataDir: profile,
    args,
    ignoreDefaultArgs: ['--disable-extensions'],
    protocolTimeout: 60000,
    env: ctx.home.env,
  });
  await ctx.browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${chromiumId}/`),
    { timeout: 30000 });
  ctx.windowPage = (file) => windowPage(ctx.browser, file, `chrome-extension://${chromiumId}`);
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
  ctx.home?.cleanup();
});

defineScenarios(ctx);
