// The scenarios that every browser runs: a page connects, selects, signs and reads; the
// confirmation and chooser windows are answered as a person would; tabs keep separate state; a
// refused origin starts no host. `ctx` is filled by the browser's own test file before they run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { opensslVerify, root } from './harness.mjs';

// 100,000 characters: lines of ASCII, markup that must stay text, tabs and CR LF, accented
// letters, CJK and a character outside the BMP; within the control's 102,399 UTF-8 bytes.
export function longText() {
  const pieces = ['签名 Grüße é <b>&amp;</b>\t', 'line of plain text 0123456789\r\n', '😀 ✓\n'];
  let chars = [];
  for (let i = 0; chars.length < 100000; i++) {
    const piece = i % 40 === 0 ? pieces[0] : i % 97 === 0 ? pieces[2] : pieces[1];
    chars = chars.concat(Array.from(piece));
  }
  return chars.slice(0, 100000).join('');
}

export function defineScenarios(ctx) {
  const call = (page, method, ...args) =>
    page.evaluate((m, a) => window.zmr[m](...a), method, args);

  async function connected(url) {
    const page = await ctx.browser.newPage();
    await page.goto(url || ctx.pageUrl);
    await page.waitForSelector('html[data-zemrik-extension]', { timeout: 15000 });
    await page.evaluate(async () => {
      window.zmr = await window.Zemrik.connect();
    });
    return page;
  }

  // Starts a call that opens one of our windows and returns [answer promise, window page].
  async function withWindow(page, file, method, ...args) {
    const answer = call(page, method, ...args);
    answer.catch(() => {});
    return [answer, await ctx.windowPage(file)];
  }

  // Presses a button of one of our windows; the window closes itself as the press lands.
  async function press(windowPage, selector) {
    try {
      await windowPage.click(selector);
    } catch (e) {
      if (!/Target closed|Session closed|detached/i.test(e.message)) throw e;
    }
  }

  // ZMR_SCREENSHOTS=docs keeps pictures of the windows (as the README shows them).
  const shot = async (windowPage, name) => {
    if (!ctx.screenshots || !process.env.ZMR_SCREENSHOTS) return;
    await windowPage.screenshot({ path: path.resolve(root, process.env.ZMR_SCREENSHOTS, name) });
  };

  test(`${ctx.name}: connect, select by attribute, sign detached and attached, openssl verifies`, async () => {
    const page = await connected();
    const [signer] = ctx.home.certs;
    assert.equal(await call(page, 'Zmr_SelectCertByDn', 'CN', 'Signer One'), signer.base64);
    const text = '签名 text: Grüße, 1 + 1 = 2 ✓';
    const [signing, confirm] = await withWindow(page, 'confirm.html', 'Zmr_P7_Sign', text, 1);
    assert.equal(await confirm.$eval('#origin', (e) => e.textContent), ctx.origin);
    assert.match(await confirm.$eval('#subject', (e) => e.textContent), /Signer One/);
    assert.equal(await confirm.$eval('#text', (e) => e.textContent), text);
    await shot(confirm, 'bridge-confirm.png');
    await press(confirm, '#ok');
    assert.equal(await signing, 0);
    const detached = await call(page, 'Zmr_GetSignData');
    assert.equal(await call(page, 'Zmr_GetSignCert'), signer.base64);
    opensslVerify(ctx.home.work, detached, text, true);

    assert.equal(await call(page, 'Zmr_SelectCertByDn', 'CN', 'Signer One'), signer.base64);
    const [attaching, again] = await withWindow(page, 'confirm.html', 'Zmr_P7_Sign', text, 0);
    await press(again, '#ok');
    assert.equal(await attaching, 0);
    const attached = await call(page, 'Zmr_GetSignData');
    assert.equal(opensslVerify(ctx.home.work, attached, text, false), text);
    assert.equal(await call(page, 'Zmr_P7_GetOriData', attached), text);
    assert.equal(await call(page, 'Zmr_GetVersion'), 2101);
    assert.equal(await call(page, 'Zmr_GetSignData'), null);
    const failed = await page.evaluate(() => window.zmr.Zmr_GetCertSubject().then(() => 'answered', (e) => e.hr));
    assert.equal(failed, '0x8002000E');
    await page.close();
  });

  test(`${ctx.name}: the confirmation shows a 100,000-character text exactly; Cancel and closing answer 1005`, async () => {
    const page = await connected();
    const text = longText();
    await call(page, 'Zmr_SelectCertByDn', 'CN', 'Signer One');
    const [cancelled, first] = await withWindow(page, 'confirm.html', 'Zmr_P7_Sign', text, 1);
    assert.equal(await first.$eval('#text', (e) => e.textContent), text);
    assert.equal(await first.$eval('#count', (e) => e.textContent), '100000 characters');
    await press(first, '#cancel');
    assert.equal(await cancelled, 1005);
    assert.equal(await call(page, 'Zmr_GetLastError'), 1005);
    assert.equal(await call(page, 'Zmr_GetSignData'), null);

    const [closed, second] = await withWindow(page, 'confirm.html', 'Zmr_Sign_Ex', text);
    await second.close();
    assert.equal(await closed, 1005);

    const [signed, third] = await withWindow(page, 'confirm.html', 'Zmr_P7_Sign', text, 1);
    await press(third, '#ok');
    assert.equal(await signed, 0);
    opensslVerify(ctx.home.work, await call(page, 'Zmr_GetSignData'), text, true);
    await page.close();
  });

  test(`${ctx.name}: two candidates are chosen in the chooser window; closing it cancels`, async () => {
    const page = await connected();
    const [, second, third] = ctx.home.certs;
    const [choosing, chooser] = await withWindow(page, 'chooser.html', 'Zmr_SelectCertByDn', 'O', 'Pair Org');
    const lines = await chooser.$$eval('#lines option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(lines, [second.cn, third.cn]);
    await chooser.select('#lines', '2');
    await shot(chooser, 'bridge-chooser.png');
    await press(chooser, '#ok');
    assert.equal(await choosing, third.base64);

    const [closing, again] = await withWindow(page, 'chooser.html', 'Zmr_SelectCertByDn', 'O', 'Pair Org');
    await again.close();
    assert.equal(await closing, null);
    assert.equal(await call(page, 'Zmr_GetLastError'), 1005);
    await page.close();
  });

  test(`${ctx.name}: two tabs have a host each and separate state`, async () => {
    const before = ctx.home.hostStarts();
    const a = await connected();
    const b = await connected();
    assert.equal(ctx.home.hostStarts(), before + 2);
    await call(a, 'Zmr_SelectCertByDn', 'CN', 'Signer One');
    const [signing, confirm] = await withWindow(a, 'confirm.html', 'Zmr_Sign', 'tab A');
    await press(confirm, '#ok');
    assert.equal(await signing, 0);
    assert.equal(await call(b, 'Zmr_GetSignData'), null);
    assert.equal(await call(b, 'Zmr_GetSignCert'), '');
    assert.match(await call(a, 'Zmr_GetSignData'), /^[A-Za-z0-9+/]{342}==$/);
    await a.close();
    await b.close();
  });

  test(`${ctx.name}: another frame can neither start a host nor answer the page's calls`, async () => {
    const forge = (page, message) => page.evaluate((m) => {
      const frame = document.createElement('iframe');
      frame.srcdoc = `<script>for (let id = 1; id < 50; id++) parent.postMessage(Object.assign({ id }, ${JSON.stringify(m)}), '*');</script>`;
      document.body.appendChild(frame);
    }, message);
    const before = ctx.home.hostStarts();
    const idle = await ctx.browser.newPage();
    await idle.goto(ctx.pageUrl);
    await idle.waitForSelector('html[data-zemrik-extension]', { timeout: 15000 });
    await forge(idle, { channel: 'zemrik-bridge-v1', direction: 'to-extension', type: 'connect' });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(ctx.home.hostStarts(), before);
    await idle.close();

    const page = await connected();
    await call(page, 'Zmr_SelectCertByDn', 'CN', 'Signer One');
    await page.evaluate(() => {
      window.signing = window.zmr.Zmr_P7_Sign('forged?', 1);
    });
    const confirm = await ctx.windowPage('confirm.html');
    await forge(page, { channel: 'zemrik-bridge-v1', direction: 'to-page', type: 'answer', hr: '0x00000000', value: 0 });
    const early = await page.evaluate(() =>
      Promise.race([window.signing, new Promise((resolve) => setTimeout(() => resolve('pending'), 1000))]));
    assert.equal(early, 'pending');
    await press(confirm, '#cancel');
    assert.equal(await page.evaluate(() => window.signing), 1005);
    await page.close();
  });

  test(`${ctx.name}: a refused origin gets a refusal and starts no host`, async () => {
    const before = ctx.home.hostStarts();
    const page = await ctx.browser.newPage();
    await page.goto(ctx.refusedUrl);
    const reason = await page.evaluate(() => window.Zemrik.connect().then(() => 'connected', (e) => e.message));
    assert.match(reason, /^refused: .*refused\.test/);
    assert.equal(ctx.home.hostStarts(), before);
    await page.close();
  });
}

export function writeFile(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}
