// Carries calls to the host. This side, in the page's own script world, holds no key: it
// hands each call as text to the key holder, a script in a world of its own, through a call
// event on the document, and takes the answer back from an answer event. A page sees these
// events and may send such calls itself, as it may call the bridge; it never sees the key.
//
// What this side uses is taken now, before any page script of this document runs.
(function () {
  'use strict';
  var ns = window.__tessalyBridge;
  var doc = document;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var CallEvent = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var text = String;
  var waiting = new Map();
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var nextId = 1;

  apply(listen, doc, ['tessaly-bridge-answer', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var answer;
    try {
      answer = parse(detail);
    } catch (e) {
      return;
    }
    var call = apply(mapGet, waiting, [answer.id]);
    if (!call) return;
    apply(mapDelete, waiting, [answer.id]);
    if (answer.ok) call.resolve(answer.text);
    else call.reject(new Error(answer.text));
  }]);

  // Resolves with the host's reply text: {"callback": n, "value": ...}.
  function send(command, callback, error, payload) {
    if (payload === undefined) payload = {};
    var id = nextId++;
    var detail = stringify({ id: id, command: text(command), reply: callback, fail: error, args: payload });
    return new Promise(function (resolve, reject) {
      apply(mapSet, waiting, [id, { resolve: resolve, reject: reject }]);
      var taken = !apply(dispatch, doc, [new CallEvent('tessaly-bridge-call', { detail: detail, cancelable: true })]);
      if (!taken) {
        apply(mapDelete, waiting, [id]);
        reject(new Error('the bridge does not reach the host from this document'));
      }
    });
  }

  Object.defineProperty(ns, 'transport', {
    value: Object.freeze({ send: send, parseReply: parse }),
  });
  ns.loaded.push('transport');
})();
