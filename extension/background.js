// One native host per page connection: the content script of each page opens a port here, and
// this port starts its own zemrik-bridge, so two tabs never share a selection or a result.
'use strict';

if (typeof importScripts === 'function') importScripts('origins.js');

const api = globalThis.browser ?? globalThis.chrome;
const HOST = 'com.zemrik.bridge';
const SIGNING = new Set(['Zmr_P7_Sign', 'Zmr_Sign', 'Zmr_Sign_Ex']);
const SELECTING = new Set(['Zmr_SelectCertByDn', 'Zmr_SelectCertBySn']);

async function readPolicy() {
  try {
    const managed = await api.storage.managed.get(['AllowedOrigins', 'NoConfirmOrigins']);
    return {
      allowed: Array.isArray(managed.AllowedOrigins) ? managed.AllowedOrigins : [],
      noConfirm: Array.isArray(managed.NoConfirmOrigins) ? managed.NoConfirmOrigins : [],
    };
  } catch (e) {
    // No managed storage in this browser or for this extension: nothing is added.
    return { allowed: [], noConfirm: [] };
  }
}

// Windows of our own: each gets a token, asks for its data and gives one answer; closing it
// without one is a cancel.
const windows = new Map(); // token -> {data, resolve, windowId}

function openWindow(page, data, width, height) {
  return new Promise((resolve) => {
    const token = crypto.randomUUID();
    const entry = { data, resolve, windowId: null };
    windows.set(token, entry);
    api.windows
      .create({ url: api.runtime.getURL(`${page}?token=${token}`), type: 'popup', width, height })
      .then((w) => {
        entry.windowId = w.id;
      })
      .catch(() => finish(token, null));
  });
}

function finish(token, answer) {
  const entry = windows.get(token);
  if (!entry) return;
  windows.delete(token);
  entry.resolve(answer);
  if (entry.windowId !== null) api.windows.remove(entry.windowId).catch(() => {});
}

api.windows.onRemoved.addListener((windowId) => {
  for (const [token, entry] of windows) {
    if (entry.windowId === windowId) finish(token, null);
  }
});

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!message || sender.id !== api.runtime.id || !windows.has(message.token)) return false;
  if (message.type === 'window-data') {
    sendResponse(windows.get(message.token).data);
  } else if (message.type === 'window-answer') {
    finish(message.token, message.answer);
    sendResponse(true);
  }
  return false;
});

class PageConnection {
  constructor(port) {
    this.port = port;
    const sender = port.sender || {};
    this.url = sender.url || (sender.tab && sender.tab.url) || '';
    let origin = sender.origin;
    if (!origin || origin === 'null') {
      try {
        origin = new URL(this.url).origin;
      } catch (e) {
        origin = 'null';
      }
    }
    // File pages have no origin of their own: the host checks their URL.
    this.origin = origin === 'null' ? this.url : origin;
    this.native = null;
    this.nextId = 1;
    this.waiting = new Map(); // host request id -> resolve
    this.queue = Promise.resolve();
    this.subject = null;
    this.policy = null;
    port.onMessage.addListener((m) => this.onPage(m));
    port.onDisconnect.addListener(() => this.close());
  }

  post(message) {
    try {
      this.port.postMessage(message);
    } catch (e) {
      // The page went away.
    }
  }

  close() {
    if (this.native) this.native.disconnect();
    this.native = null;
    for (const resolve of this.waiting.values()) resolve({ error: 'closed', message: 'the bridge closed' });
    this.waiting.clear();
  }

  async onPage(m) {
    if (!m || typeof m.id !== 'number') return;
    if (m.type === 'connect') {
      this.post(Object.assign({ id: m.id }, await this.connect()));
    } else if (m.type === 'call' && typeof m.method === 'string' && Array.isArray(m.args)) {
      // The control's calls never overlap: one at a time per page.
      this.queue = this.queue.then(() => this.call(m)).then((answer) =>
        this.post(Object.assign({}, answer, { id: m.id, type: 'answer' })));
    }
  }

  async connect() {
    if (this.native) return { type: 'ready' };
    this.policy = await readPolicy();
    if (!zemrikOriginAllowed(this.url, this.policy.allowed)) {
      return { type: 'refused', reason: `the signing control does not serve ${this.origin}` };
    }
    let native;
    try {
      native = api.runtime.connectNative(HOST);
    } catch (e) {
      return { type: 'closed', reason: String(e && e.message) };
    }
    this.native = native;
    const closed = new Promise((resolve) => {
      native.onDisconnect.addListener((p) => {
        const error = (p && p.error) || api.runtime.lastError;
        this.native = null;
        const reason = (error && error.message) || 'the bridge ended';
        for (const r of this.waiting.values()) r({ error: 'closed', message: reason });
        this.waiting.clear();
        resolve({ type: 'closed', reason });
      });
    });
    native.onMessage.addListener((reply) => this.onHost(reply));
    const hello = this.send({ hello: true });
    const answer = await Promise.race([hello, closed]);
    if (answer.type === 'closed') return answer;
    if (answer.error === 'refused') return { type: 'refused', reason: answer.message };
    if (answer.hello !== 'zemrik-bridge') return { type: 'closed', reason: answer.message || 'not our bridge' };
    return { type: 'ready' };
  }

  send(request) {
    if (!this.native) return Promise.resolve({ error: 'closed', message: 'not connected' });
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.native.postMessage(Object.assign({ id, origin: this.origin }, request));
    });
  }

  async onHost(reply) {
    if (!reply || !this.waiting.has(reply.id)) return;
    if (reply.dialog === 'shown') {
      const line = await openWindow('chooser.html', { origin: this.origin, lines: reply.lines }, 560, 420);
      if (this.native) this.native.postMessage({ id: reply.id, dialog: Number.isInteger(line) ? line : 0 });
      return;
    }
    const resolve = this.waiting.get(reply.id);
    this.waiting.delete(reply.id);
    resolve(reply);
  }

  // The confirmation window is on unless the policy turns it off for this page's origin.
  confirms() {
    return !zemrikOriginMatches(this.url, this.policy.noConfirm);
  }

  async call(m) {
    if (!this.native) return { error: 'closed', message: 'not connected' };
    const request = { method: m.method, args: m.args };
    if (SIGNING.has(m.method) && this.confirms()) {
      const ok = await openWindow(
        'confirm.html',
        { origin: this.origin, method: m.method, subject: this.subject, text: typeof m.args[0] === 'string' ? m.args[0] : '' },
        640, 600);
      if (ok !== true) request.declined = true;
    }
    const answer = await this.send(request);
    if (SELECTING.has(m.method) && answer.hr === '0x00000000') {
      this.subject = null;
      if (typeof answer.value === 'string' && answer.value) {
        const described = await this.send({ method: 'Zmr_GetCertSubject', args: [answer.value] });
        if (typeof described.value === 'string') this.subject = described.value;
      }
    } else if (SIGNING.has(m.method) && answer.value === 0) {
      // A signing forgets the selection.
      this.subject = null;
    }
    return answer;
  }
}

api.runtime.onConnect.addListener((port) => {
  if (port.name === 'zemrik-page' && port.sender && port.sender.id === api.runtime.id) {
    new PageConnection(port);
  }
});
