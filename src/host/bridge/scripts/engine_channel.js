// The message channel's sending end, in the shape the message-channel script calls:
// window.chrome.webview.postMessage(string). It forwards to the engine's script message
// handler "tessalyBridge" and returns the host's reply as a promise. Nothing else is
// defined, every object is frozen and the property cannot be replaced, so a page cannot
// reroute the channel (and with it the bridge key) through code of its own.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessalyBridge;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var text = String;
  var webview = Object.freeze({ postMessage: function (s) { return post(text(s)); } });
  Object.defineProperty(window, 'chrome', { value: Object.freeze({ webview: webview }) });
})();
