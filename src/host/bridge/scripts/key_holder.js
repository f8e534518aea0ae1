// The bridge key's holder, run in a script world of its own in every document. The page's
// scripts share the document with it but none of its objects: whatever a page defines or
// replaces, before or after this runs (globals, prototypes, a frame's window reused from
// its first empty document), is not what this script calls, so nothing of the page is ever
// handed the key. It takes calls as text from the page-side transport (call events on the
// document) and sends each as a POST to the call endpoint with the key in a header; once
// such a request fails, the rest of the document's calls go through this world's message
// channel with the key inside the message, first, where the host looks for it. Answers go
// back as text in answer events.
(function () {
  'use strict';
  var key = __TESSALY_BRIDGE_KEY__;
  var endpoint = 'tessaly-bridge://localhost/';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__TESSALY_CHANNEL_NAME__;
  var useChannel = false;

  function answer(id, ok, text) {
    var detail = JSON.stringify({ id: id, ok: ok, text: String(text) });
    document.dispatchEvent(new CustomEvent('tessaly-bridge-answer', { detail: detail }));
  }

  function overChannel(call) {
    if (!channel) return Promise.reject(new Error('no message channel'));
    return channel.postMessage(JSON.stringify({
      key: key, command: call.command, reply: call.reply, fail: call.fail, args: call.args,
    }));
  }

  function overEndpoint(call) {
    return fetch(endpoint + encodeURIComponent(call.command), {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Tessaly-Callback': String(call.reply),
        'X-Tessaly-Error-Callback': String(call.fail),
        'X-Tessaly-Key': key,
      },
      body: JSON.stringify(call.args),
    }).then(function (response) {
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
})();
