// The message channel's sending end, in the shape the message-channel script calls:
// window.chrome.webview.postMessage(string), which returns the host's reply as a promise.
// The page's world has no way of its own to the engine's message handler: this end hands
// each message as text to the key holder, in its own world, through a post event on the
// document, and the key holder posts it unchanged (without the key) and sends the answer
// back in a posted event. So a page cannot put a message into the program that the key
// holder has not measured first. Nothing else is defined, every object is frozen and the
// property cannot be replaced, so a page cannot reroute the channel through code of its own.
// What this end uses is taken now, before any page script of this document runs.
(function () {
  'use strict';
  var doc = document;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var PostEvent = CustomEvent;
  var PageError = Error;
  var PagePromise = Promise;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var text = String;
  var fail = Promise.reject.bind(Promise);
  var deleteProperty = Reflect.deleteProperty;
  var waiting = new Map();
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var nextId = 1;
  var limit = __TESSALY_CALL_LIMIT__;

  // The engine refuses with an error that carries its message and nothing else.
  function engineError(message) {
    var error = new PageError(message);
    deleteProperty(error, 'line');
    deleteProperty(error, 'column');
    deleteProperty(error, 'sourceURL');
    deleteProperty(error, 'stack');
    return error;
  }

  apply(listen, doc, ['tessaly-channel-answer', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var answer;
    try {
      answer = parse(detail);
    } catch (e) {
      return;
    }
    var post = apply(mapGet, waiting, [answer.id]);
    if (!post) return;
    apply(mapDelete, waiting, [answer.id]);
    if (answer.ok) post.resolve(answer.text);
    else post.reject(answer.engine ? engineError(answer.text) : new PageError(answer.text));
  }]);

  var webview = Object.freeze({
    postMessage: function (s) {
      var message = text(s);
      if (message.length > limit) return fail(new PageError('call refused: request too large'));
      var id = nextId++;
      return new PagePromise(function (resolve, reject) {
        apply(mapSet, waiting, [id, { resolve: resolve, reject: reject }]);
        var detail = stringify({ id: id, message: message });
        var taken = !apply(dispatch, doc, [new PostEvent('tessaly-channel-post', { detail: detail, cancelable: true })]);
        if (!taken) {
          apply(mapDelete, waiting, [id]);
          reject(new PageError('the message channel does not reach the host from this document'));
        }
      });
    },
  });
  Object.defineProperty(window, 'chrome', { value: Object.freeze({ webview: webview }) });
})();
