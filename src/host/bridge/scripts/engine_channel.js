// The message channel's sending end, in the shape the message-channel script calls:
// window.chrome.webview.postMessage(string). It forwards to the engine's script message
// handler "tessalyBridge" and returns the host's reply as a promise. Nothing else is
// defined, every object is frozen and the property cannot be replaced, so a page cannot
// reroute the channel through code of its own. A message too large for any call is refused
// here, before the engine copies it into the program; the host refuses it again, unread, when
// it comes the engine's own way (window.webkit), which pages keep.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessalyBridge;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var text = String;
  var fail = Promise.reject.bind(Promise);
  var limit = __TESSALY_CALL_LIMIT__;
  var webview = Object.freeze({
    postMessage: function (s) {
      var message = text(s);
      if (message.length > limit) return fail(new Error('call refused: request too large'));
      return post(message);
    },
  });
  Object.defineProperty(window, 'chrome', { value: Object.freeze({ webview: webview }) });
})();
