// The confirmation window: the page's origin, the certificate and the whole text, character for
// character, before anything is signed. Sign answers true; Cancel, Escape or closing the window
// answers a cancel.
'use strict';

(async () => {
  const api = globalThis.browser ?? globalThis.chrome;
  const token = new URLSearchParams(location.search).get('token');
  const data = await api.runtime.sendMessage({ type: 'window-data', token });
  if (!data) return window.close();
  document.getElementById('origin').textContent = data.origin;
  document.getElementById('subject').textContent = data.subject || 'chosen when you sign';
  document.getElementById('text').textContent = data.text;
  document.getElementById('count').textContent = `${Array.from(data.text).length} characters`;
  const answer = (value) => api.runtime.sendMessage({ type: 'window-answer', token, answer: value });
  const ok = document.getElementById('ok');
  ok.disabled = false;
  ok.addEventListener('click', () => answer(true));
  document.getElementById('cancel').addEventListener('click', () => answer(false));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') answer(false);
  });
  document.getElementById('cancel').focus();
})();
