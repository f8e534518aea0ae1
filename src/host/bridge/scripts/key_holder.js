// The bridge key's holder, run in a script world of its own in every document. The page's
// scripts share the document with it but none of its objects: whatever a page defines or
// replaces, before or after this runs (globals, prototypes, a frame's window reused from
// its first empty document), is not what this script calls, so nothing of the page is ever
// handed the key. It takes calls as text from the page-side transport (call events on the
// document) and sends each as a POST to the call endpoint with the key in a header; once
// such a request fails, the rest of the document's calls go through the message channel
// with the key inside the message, first, where the host looks for it. Answers go back as
// text in answer events. Each request to the endpoint carries a one-time mark from the guard
// in this process, which stops every endpoint request without one before the engine hands
// its body to the program; when the guard has no mark to give, the call takes the channel.
//
// Only this world has the engine's message handler: the page's channel end hands it the
// page's messages (post events), which it posts as they are, without the key. The engine
// copies every message whole into the program before the host can look at it, so nothing
// longer than a call goes out, and only a few messages at a time: the rest wait here, in
// the page's own process, until the host has answered those before them.
(function () {
  'use strict';
  var key = __TESSALY_BRIDGE_KEY__;
  var endpoint = 'tessaly-bridge://localhost/';
  // Given to this world alone by the guard; absent where no guard runs.
  var markCall = typeof window.__tessalyCallMark === 'function' ? window.__tessalyCallMark : null;
  delete window.__tessalyCallMark;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__TESSALY_CHANNEL_NAME__;
  var useChannel = false;
  var limit = __TESSALY_CALL_LIMIT__;
  var tooLarge = 'call refused: request too large';
  // Messages posted and not yet answered, and their length together (UTF-16 units).
  var maxPosted = 16;
  var maxPostedUnits = 8 * limit;
  var posted = 0;
  var postedUnits = 0;
  var queue = [];
  var queueHead = 0;

  function answer(id, ok, text) {
    var detail = JSON.stringify({ id: id, ok: ok, text: String(text) });
    document.dispatchEvent(new CustomEvent('tessaly-bridge-answer', { detail: detail }));
  }

  function channelAnswer(detail) {
    document.dispatchEvent(new CustomEvent('tessaly-channel-answer', { detail: JSON.stringify(detail) }));
  }

  // What this script refuses itself, as against the refusals the engine passes on.
  var refusedHere = new WeakSet();
  function refusal(text) {
    var error = new Error(text);
    refusedHere.add(error);
    return Promise.reject(error);
  }

  function sendWaiting() {
    while (queueHead < queue.length && posted < maxPosted &&
           (posted === 0 || postedUnits + queue[queueHead].message.length <= maxPostedUnits)) {
      var next = queue[queueHead];
      queue[queueHead++] = undefined;
      if (queueHead === queue.length) {
        queue = [];
        queueHead = 0;
      }
      posted += 1;
      postedUnits += next.message.length;
      var sent;
      try {
        sent = channel.postMessage(next.message);
      } catch (e) {
        sent = Promise.reject(e);
      }
      next.resolve(sent.finally(function (length) {
        posted -= 1;
        postedUnits -= length;
        sendWaiting();
      }.bind(null, next.message.length)));
    }
  }

  // The host's reply text, or the engine's refusal (an error with the host's reason).
  function post(message) {
    if (!channel) return refusal('no message channel');
    if (message.length > limit) return refusal(tooLarge);
    return new Promise(function (resolve) {
      queue.push({ message: message, resolve: resolve });
      sendWaiting();
    });
  }

  function overChannel(call) {
    return post(JSON.stringify({
      key: key, command: call.command, reply: call.reply, fail: call.fail, args: call.args,
    }));
  }

  // What the host answers a call whose error callback header is `header` when it refuses it
  // (the header's value as sent: without white space at either end). A number has at most
  // ten digits: a longer header names no callback, and is not scanned.
  function refusalReply(header, text) {
    header = header.length <= 64 ? header.replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '') : '';
    var callback = /^[0-9]+$/.test(header) && Number(header) <= 4294967295 ? Number(header) : 0;
    return JSON.stringify({ callback: callback, value: text });
  }

  function overEndpoint(call) {
    var command = String(call.command);
    var reply = String(call.reply);
    var fail = String(call.fail);
    var body = JSON.stringify(call.args);
    var bodyLength = body === undefined ? 0 : body.length;
    // The engine copies a request's address, headers and whole body into the program
    // before the host reads any of it: a call longer than any call, counted whole (its
    // command as it goes into the address, its callback numbers, its arguments), is
    // answered here, as the host would answer it, and never built into a request.
    if (command.length + reply.length + fail.length + bodyLength > limit) {
      return Promise.resolve(refusalReply(fail, tooLarge));
    }
    var path;
    try {
      path = encodeURIComponent(command);
    } catch (e) {
      return Promise.reject(e);
    }
    if (1 + path.length + reply.length + fail.length + bodyLength > limit) {
      return Promise.resolve(refusalReply(fail, tooLarge));
    }
    var address = endpoint + path;
    var headers;
    try {
      headers = new Headers({
        'Content-Type': 'application/json',
        'X-Tessaly-Callback': reply,
        'X-Tessaly-Error-Callback': fail,
        'X-Tessaly-Key': key,
      });
    } catch (e) {
      return Promise.reject(e);
    }
    if (markCall) {
      var mark = markCall();
      if (typeof mark !== 'string') return overChannel(call);
      address += '?mark=' + mark;
    }
    return fetch(address, { method: 'POST', headers: headers, body: body }).then(function (response) {
      return response.text();
    });
  }

  document.addEventListener('tessaly-bridge-call', function (event) {
    // Text only: an object made in the page's world never reaches this one.
    if (typeof event.detail !== 'string') return;
    var call;
    try {
      call = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== 'object' || typeof call.id !== 'number') return;
    event.preventDefault();
    var sent = useChannel ? overChannel(call) : overEndpoint(call).catch(function () {
      useChannel = true;
      return overChannel(call);
    });
    sent.then(function (reply) {
      answer(call.id, true, reply);
    }, function (e) {
      answer(call.id, false, e && e.message !== undefined ? e.message : e);
    });
  });

  document.addEventListener('tessaly-channel-post', function (event) {
    if (typeof event.detail !== 'string') return;
    var message;
    try {
      message = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!message || typeof message !== 'object' || typeof message.id !== 'number' ||
        typeof message.message !== 'string') {
      return;
    }
    event.preventDefault();
    var id = message.id;
    post(message.message).then(function (reply) {
      channelAnswer({ id: id, ok: true, text: String(reply) });
    }, function (e) {
      var text = String(e && e.message !== undefined ? e.message : e);
      channelAnswer({ id: id, ok: false, text: text, engine: !refusedHere.has(e) });
    });
  });
})();
