// Carries the page's requests to our background and the answers back. Only messages that the
// page's own window posts on our channel are taken, and an answer goes back only for an id that
// the page asked about, so another frame can neither inject requests nor read answers.
'use strict';

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const CHANNEL = 'zemrik-bridge-v1';
  let port = null;
  const asked = new Set();

  function toPage(message) {
    const target = window.location.origin === 'null' ? '*' : window.location.origin;
    window.postMessage(Object.assign({ channel: CHANNEL, direction: 'to-page' }, message), target);
  }

  function openPort() {
    port = api.runtime.connect({ name: 'zemrik-page' });
    port.onMessage.addListener((m) => {
      if (!m || !asked.has(m.id)) return;
      asked.delete(m.id);
      toPage(m);
    });
    port.onDisconnect.addListener(() => {
      port = null;
      for (const id of asked) toPage({ id, type: 'closed', reason: 'the extension closed the connection' });
      asked.clear();
    });
  }

  window.addEventListener('message', (event) => {
    if (event.source !== window) return;
    const m = event.data;
    if (!m || typeof m !== 'object' || m.channel !== CHANNEL || m.direction !== 'to-extension') return;
    if (typeof m.id !== 'number' || asked.has(m.id)) return;
    if (m.type === 'connect') {
      if (!port) openPort();
      asked.add(m.id);
      port.postMessage({ type: 'connect', id: m.id });
    } else if (m.type === 'call' && typeof m.method === 'string' && Array.isArray(m.args)) {
      if (!port) {
        toPage({ id: m.id, type: 'closed', reason: 'not connected: call Zemrik.connect() first' });
        return;
      }
      asked.add(m.id);
      port.postMessage({ type: 'call', id: m.id, method: m.method, args: JSON.parse(JSON.stringify(m.args)) });
    }
  });
  // Tells the page that the extension is here, once the document has its root element.
  const mark = () => document.documentElement?.setAttribute('data-zemrik-extension', '2.1.0.1');
  if (document.documentElement) mark();
  document.addEventListener('DOMContentLoaded', mark, { once: true });
})();
