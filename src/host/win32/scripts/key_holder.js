// The bridge key's holder, run in every document before any of the page's scripts. This
// engine runs document-start scripts in the page's own script world, so the key is kept the
// strongest way that world allows: in this function's scope only; never a property of an
// object that has a prototype (a page's getter or setter on Object.prototype would see it);
// never handed to a function the page could replace, since everything called here is taken
// now, before the page runs; never serialized with JSON.stringify, whose toJSON lookups the
// page controls: calls are written as text around the key's own quoted literal.
//
// It takes calls as text from the page-side transport (call events on the document) and
// sends each as a POST to the call endpoint with the key in a header; once such a request
// fails, the rest of the document's calls go through the engine's message channel, as
// {"id": n, "message": call text}, answered by the host with {"id": n, "ok": bool, "text"}.
// The page's own messages (window.chrome.webview.postMessage, which this script puts in the
// engine's place) go the same way, without the key.
// Answers go back as text in answer events. Nothing longer than a call is sent, and only a
// few messages are waiting for the host at a time: the rest wait here.
(function () {
  'use strict';
  var quotedKey = __TESSALY_QUOTED_KEY__;
  var endpoint = 'http://tessaly-bridge.localhost/';
  var limit = __TESSALY_CALL_LIMIT__;
  var tooLarge = 'call refused: request too large';
  var apply = Reflect.apply;
  var create = Object.create;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var text = String;
  var encode = encodeURIComponent;
  var test = RegExp.prototype.test;
  var callbackPattern = /^[0-9]+$/;
  var doc = document;
  var listen = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var cancel = Event.prototype.preventDefault;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var dataOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data').get;
  var AnswerEvent = CustomEvent;
  var PagePromise = Promise;
  var then = Promise.prototype.then;
  var pageFetch = window.fetch;
  var responseText = Response.prototype.text;
  var engine = window.chrome && window.chrome.webview;
  var enginePost = engine && engine.postMessage;
  var engineListen = engine && engine.addEventListener;
  var useChannel = false;
  var waiting = create(null);
  var nextId = 1;
  var posted = 0;
  // Messages not posted yet: they hold the key, so no array (whose prototype the page owns).
  var queue = create(null);
  var queueHead = 0;
  var queueTail = 0;
  var maxPosted = 16;

  function answer(id, ok, reply) {
    var detail = stringify({ id: id, ok: ok, text: text(reply) });
    apply(dispatch, doc, [new AnswerEvent('tessaly-bridge-answer', { detail: detail })]);
  }

  function refusalReply(fail, reason) {
    var callback = apply(test, callbackPattern, [fail]) && +fail <= 4294967295 ? +fail : 0;
    return '{"callback":' + callback + ',"value":' + stringify(reason) + '}';
  }

  function sendWaiting() {
    while (queueHead < queueTail && posted < maxPosted) {
      var next = queue[queueHead];
      delete queue[queueHead];
      queueHead += 1;
      posted += 1;
      try {
        apply(enginePost, engine, [next]);
      } catch (e) {
        posted -= 1;
      }
    }
  }

  // Posts `message` inside the envelope; resolves with the host's reply text, or rejects
  // with its refusal.
  function postWrapped(message) {
    return new PagePromise(function (resolve, reject) {
      if (!enginePost) {
        reject(new Error('no message channel'));
        return;
      }
      if (message.length > limit) {
        reject(new Error(tooLarge));
        return;
      }
      var id = nextId++;
      waiting[id] = { resolve: resolve, reject: reject };
      queue[queueTail++] = '{"id":' + id + ',"message":' + stringify(message) + '}';
      sendWaiting();
    });
  }

  // The call as the channel carries it, the key first.
  function overChannel(call, args) {
    return postWrapped('{"key":' + quotedKey + ',"command":' + stringify(call.command) +
        ',"reply":' + stringify(call.reply) + ',"fail":' + stringify(call.fail) +
        ',"args":' + args + '}');
  }

  function overEndpoint(call, args) {
    var command = text(call.command);
    var reply = text(call.reply);
    var fail = text(call.fail);
    if (command.length + reply.length + fail.length + args.length > limit) {
      return PagePromise.resolve(refusalReply(fail, tooLarge));
    }
    var headers = create(null);
    headers['Content-Type'] = 'application/json';
    headers['X-Tessaly-Callback'] = reply;
    headers['X-Tessaly-Error-Callback'] = fail;
    headers['X-Tessaly-Key'] = parse(quotedKey);
    var init = create(null);
    init.method = 'POST';
    init.headers = headers;
    init.body = args;
    init.credentials = 'omit';
    init.cache = 'no-store';
    var sent = apply(pageFetch, window, [endpoint + encode(command), init]);
    return apply(then, sent, [function (response) { return apply(responseText, response, []); }]);
  }

  if (engineListen) {
    apply(engineListen, engine, ['message', function (event) {
      var data = apply(dataOf, event, []);
      if (typeof data !== 'string') return;
      var reply;
      try {
        reply = parse(data);
      } catch (e) {
        return;
      }
      if (!reply || typeof reply.id !== 'number') return;
      var entry = waiting[reply.id];
      if (!entry) return;
      delete waiting[reply.id];
      posted -= 1;
      sendWaiting();
      if (reply.ok === true) entry.resolve(text(reply.text));
      else entry.reject(new Error(text(reply.text)));
    }]);
  }

  // The page's own end of the channel (the message-channel script's postMessage): its
  // messages go out wrapped like the calls, and its promise gets the host's answer. The
  // engine's object is replaced where the engine lets it be.
  var pageEnd = Object.freeze({
    postMessage: function (s) {
      return postWrapped(text(s));
    },
  });
  try {
    Object.defineProperty(window, 'chrome', { value: Object.freeze({ webview: pageEnd }) });
  } catch (e) {
    // The engine's own stays: the page's messages reach the host unwrapped and are refused.
  }

  apply(listen, doc, ['tessaly-bridge-call', function (event) {
    var detail = apply(detailOf, event, []);
    // Text only: the page's objects are never read here.
    if (typeof detail !== 'string') return;
    var call;
    try {
      call = parse(detail);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== 'object' || typeof call.id !== 'number') return;
    apply(cancel, event, []);
    var args = stringify(call.args === undefined ? {} : call.args);
    if (typeof args !== 'string') args = '{}';
    var sent = useChannel ? overChannel(call, args) : apply(then, overEndpoint(call, args), [
      undefined, function () {
        useChannel = true;
        return overChannel(call, args);
      }]);
    apply(then, sent, [function (reply) {
      answer(call.id, true, reply);
    }, function (e) {
      answer(call.id, false, e && e.message !== undefined ? e.message : e);
    }]);
  }]);
})();
