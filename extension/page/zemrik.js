// zemrik.js: the control's sixteen methods for pages in browsers without ActiveX, through the
// zemrik extension and its native bridge.
//
//   const zmr = await Zemrik.connect();          // rejects with the reason when it cannot
//   const code = await zmr.Zmr_P7_Sign(text, 1);  // what the control answers: number, string, null
//   const signed = await zmr.Zmr_GetSignData();
//
// A call whose dispatch fails (a wrong argument count, say) rejects with an Error whose hr is
// the HRESULT text ("0x8002000E").
(function (global) {
  'use strict';

  const CHANNEL = 'zemrik-bridge-v1';
  const METHODS = [
    'Zmr_SelectCertByDn', 'Zmr_SelectCertBySn', 'Zmr_P7_Sign', 'Zmr_Sign', 'Zmr_GetCertSubject',
    'Zmr_GetSignData', 'Zmr_P7_GetCert', 'Zmr_CreatHash', 'Zmr_GetSignCert', 'Zmr_GetLastError',
    'Zmr_Sign_Ex', 'Zmr_GetSerialNumber', 'Zmr_GetVersion', 'Zmr_P7_GetOriData',
    'Zmr_GetCertSubjectInfo', 'Zmr_GetVersion_ex',
  ];
  let nextId = 1;
  const pending = new Map();

  global.addEventListener('message', (event) => {
    if (event.source !== global) return;
    const m = event.data;
    if (!m || typeof m !== 'object' || m.channel !== CHANNEL || m.direction !== 'to-page') return;
    const resolve = pending.get(m.id);
    if (!resolve) return;
    pending.delete(m.id);
    resolve(m);
  });

  function request(message, timeoutMs) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      let timer = null;
      pending.set(id, (reply) => {
        if (timer) clearTimeout(timer);
        resolve(reply);
      });
      if (timeoutMs) {
        timer = setTimeout(() => {
          pending.delete(id);
          reject(new Error('the zemrik extension is not installed or not enabled in this browser'));
        }, timeoutMs);
      }
      global.postMessage(Object.assign({ channel: CHANNEL, direction: 'to-extension', id }, message),
        global.location.origin === 'null' ? '*' : global.location.origin);
    });
  }

  function failure(reply) {
    if (reply.type === 'refused') return new Error(`refused: ${reply.reason}`);
    if (reply.type === 'closed') return new Error(`the zemrik bridge is not available: ${reply.reason}`);
    const error = new Error(reply.hr ? `the call failed with ${reply.hr}` : `${reply.error}: ${reply.message}`);
    if (reply.hr) error.hr = reply.hr;
    if (reply.error) error.code = reply.error;
    return error;
  }

  async function connect(options) {
    const timeout = (options && options.timeout) || 5000;
    const reply = await request({ type: 'connect' }, timeout);
    if (reply.type !== 'ready') throw failure(reply);
    const control = {};
    for (const name of METHODS) {
      control[name] = async (...args) => {
        const answer = await request({ type: 'call', method: name, args });
        if (answer.type !== 'answer' || answer.error || answer.hr !== '0x00000000') throw failure(answer);
        return answer.value;
      };
    }
    return Object.freeze(control);
  }

  global.Zemrik = Object.freeze({ connect });
})(window);
