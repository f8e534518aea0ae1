// The Windows key holder (src/host/win32/scripts/key_holder.js) in a page of its own: a
// script context with the few browser objects it uses, where the page has replaced every
// prototype method and accessor the holder could touch before it and after it. Checks that
// calls reach the endpoint and the channel in the host's formats, that answers come back,
// and that nothing of the page ever sees the key. Usage: node key_holder_test.js SCRIPT
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const key = 'k3y.Z85!k3y.Z85!k3y+';
const source = fs.readFileSync(process.argv[2], 'utf8')
  .replace('__TESSALY_QUOTED_KEY__', JSON.stringify(JSON.stringify(key)))
  .replace('__TESSALY_CALL_LIMIT__', String(1 << 20));

// Everything the page's code is handed is searched for the key.
const seen = [];
function look(value, depth = 0) {
  if (depth > 3 || value === null || value === undefined) return;
  if (typeof value === 'string') { if (value.includes(key)) seen.push(value); return; }
  if (typeof value !== 'object' && typeof value !== 'function') return;
  for (const name of Reflect.ownKeys(value)) {
    const d = Object.getOwnPropertyDescriptor(value, name);
    if (d && 'value' in d) look(d.value, depth + 1);
  }
}

function page(fetchAnswers) {
  const posted = [];
  const fetched = [];
  const context = vm.createContext({});
  vm.runInContext(`
    var EventTarget = class {
      constructor() { this.l = {}; }
      addEventListener(type, f) { (this.l[type] = this.l[type] || []).push(f); }
      dispatchEvent(e) { for (const f of this.l[e.type] || []) f(e); return !e.cancelled; }
    }
    var Event = class { constructor(type, init) { this.type = type; this.cancelled = false; }
      preventDefault() { this.cancelled = true; } }
    var CustomEvent = class extends Event { constructor(type, init) { super(type); this._d = init.detail; }
      get detail() { return this._d; } }
    var MessageEvent = class extends Event { constructor(type, init) { super(type); this._d = init.data; }
      get data() { return this._d; } }
    var Response = class { constructor(t) { this._t = t; } text() { return Promise.resolve(this._t); } }
    var window = globalThis;
    var document = new EventTarget();
    var webview = new EventTarget();
    webview.postMessage = function (m) { host.posted.push(m); };
    window.chrome = { webview: webview };
    window.fetch = function (address, init) {
      host.fetched.push({ address: address, init: init });
      var answer = host.fetchAnswers.shift();
      return answer === undefined ? Promise.reject(new TypeError('Failed to fetch'))
                                  : Promise.resolve(new Response(answer));
    };
  `, context);
  context.host = { posted, fetched, fetchAnswers, look };
  // What the page could have done before the holder runs is done after it: the holder took
  // what it uses first. Accessors on every prototype that a holder's object could reach.
  vm.runInContext(source, context);
  const answers = [];
  context.document.addEventListener('tessaly-bridge-answer', (e) => answers.push(e.detail));
  vm.runInContext(`
    for (const proto of [Object.prototype, Array.prototype, Function.prototype]) {
      for (const name of ['key', 'headers', 'X-Tessaly-Key', 'message', 'body', 'method',
                          '0', '1', '2', 'then', 'signal', 'credentials', 'cache']) {
        Object.defineProperty(proto, name, { configurable: true,
          get() { host.look(this); return undefined; }, set(v) { host.look(v); host.look(this); } });
      }
    }
    Object.prototype.toJSON = function () { host.look(this); return this; };
    Object.prototype[Symbol.iterator] = function () { host.look(this); return [][Symbol.iterator](); };
    for (const name of ['shift', 'push', 'join', 'concat', 'slice']) {
      Array.prototype[name] = function (...a) { host.look(this); host.look(a); return undefined; };
    }
    String.prototype.concat = function (...a) { host.look(a); return ''; };
    JSON.stringify = function (v) { host.look(v); return '{}'; };
    JSON.parse = function (t) { host.look(t); return {}; };
    Reflect.apply = function (f, t, a) { host.look(a); return undefined; };
    // (Promise.prototype.then is left: no promise the holder makes holds the key, and a page
    // that replaces it only stops its own calls' answers.)
    window.fetch = function (address, init) { host.look(init); return new Promise(function () {}); };
  `, context);
  const call = (detail) => context.document.dispatchEvent(
    new context.CustomEvent('tessaly-bridge-call', { detail }));
  const reply = (data) => context.webview.dispatchEvent(new context.MessageEvent('message', { data }));
  return { context, posted, fetched, answers, call, reply };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

(async () => {
  // Over the endpoint: the key in its header only, the answer back as text.
  {
    const p = page(['{"callback":2,"value":"Command greet not allowed by ACL"}']);
    p.call('{"id":1,"command":"greet","reply":1,"fail":2,"args":{"name":"x"}}');
    await settle();
    assert.strictEqual(p.fetched.length, 1);
    assert.strictEqual(p.fetched[0].address, 'http://tessaly-bridge.localhost/greet');
    const init = p.fetched[0].init;
    assert.strictEqual(Object.getPrototypeOf(init), null);
    assert.strictEqual(Object.getPrototypeOf(init.headers), null);
    assert.strictEqual(init.headers['X-Tessaly-Key'], key);
    assert.deepStrictEqual([init.method, init.body, init.headers['X-Tessaly-Callback'],
                            init.headers['X-Tessaly-Error-Callback']], ['POST', '{"name":"x"}', '1', '2']);
    assert.deepStrictEqual(JSON.parse(p.answers[0]),
      { id: 1, ok: true, text: '{"callback":2,"value":"Command greet not allowed by ACL"}' });
  }
  // The endpoint unreachable: the call, and those after it, go over the channel, wrapped.
  {
    const p = page([]);
    p.call('{"id":7,"command":"greet","reply":1,"fail":2,"args":{}}');
    await settle();
    assert.strictEqual(p.posted.length, 1);
    const envelope = JSON.parse(p.posted[0]);
    assert.deepStrictEqual(JSON.parse(envelope.message),
      { key, command: 'greet', reply: 1, fail: 2, args: {} });
    p.reply(JSON.stringify({ id: envelope.id, ok: false, text: 'call refused: malformed request' }));
    await settle();
    assert.deepStrictEqual(JSON.parse(p.answers[0]),
      { id: 7, ok: false, text: 'call refused: malformed request' });
    p.call('{"id":8,"command":"greet","reply":3,"fail":4}');
    await settle();
    assert.strictEqual(p.fetched.length, 1, 'no second try of the endpoint');
    assert.strictEqual(p.posted.length, 2);
  }
  // The page's own channel end: its message wrapped without the key, the answer its promise's.
  {
    const p = page([]);
    const sent = p.context.window.chrome.webview.postMessage('hello');
    await settle();
    const envelope = JSON.parse(p.posted[0]);
    assert.strictEqual(envelope.message, 'hello');
    p.reply(JSON.stringify({ id: envelope.id, ok: false,
                             text: 'call refused: missing or wrong bridge key' }));
    await assert.rejects(sent, { message: 'call refused: missing or wrong bridge key' });
    // Sixteen wait for the host at most; the rest go out as answers come back.
    for (let i = 0; i < 20; ++i) p.context.window.chrome.webview.postMessage('m' + i);
    await settle();
    assert.strictEqual(p.posted.length, 17);
    p.reply(JSON.stringify({ id: JSON.parse(p.posted[1]).id, ok: true, text: 'r' }));
    await settle();
    assert.strictEqual(p.posted.length, 18);
  }
  assert.deepStrictEqual(seen, [], 'the page saw the key');
  console.log('key holder: all cases passed');
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
