// The certificate chooser: the lines of the control's selection dialog. OK (or a double click)
// answers the line chosen, from 1; Cancel, Escape or closing the window answers a cancel.
'use strict';

(async () => {
  const api = globalThis.browser ?? globalThis.chrome;
  const token = new URLSearchParams(location.search).get('token');
  const data = await api.runtime.sendMessage({ type: 'window-data', token });
  if (!data) return window.close();
  document.getElementById('origin').textContent = data.origin;
  const list = document.getElementById('lines');
  data.lines.forEach((line, i) => {
    const option = document.createElement('option');
    option.value = String(i + 1);
    option.textContent = line;
    list.appendChild(option);
  });
  const ok = document.getElementById('ok');
  const answer = (value) => api.runtime.sendMessage({ type: 'window-answer', token, answer: value });
  list.addEventListener('change', () => {
    ok.disabled = list.selectedIndex < 0;
  });
  list.addEventListener('dblclick', () => {
    if (list.selectedIndex >= 0) answer(list.selectedIndex + 1);
  });
  ok.addEventListener('click', () => answer(list.selectedIndex + 1));
  document.getElementById('cancel').addEventListener('click', () => answer(0));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') answer(0);
  });
  list.focus();
})();
