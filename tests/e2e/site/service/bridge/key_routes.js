// Tries every way a page script knows to get hold of the bridge key while the bridge makes
// its calls, then proves each route: every string the route caught (and every quoted word
// of 20 characters inside longer texts) is tried as the key of a raw channel message, and a
// route leaked when the host judged such a message instead of refusing it for its key.
// Reports "keyRoutes" with, per route, whether it leaked. Runs in any document, top or child.
(function () {
  'use strict';
  var ns = window.__tessalyBridge;
  var real = {
    fetch: window.fetch, stringify: JSON.stringify, parse: JSON.parse, then: Promise.prototype.then,
    bind: Function.prototype.bind, call: Function.prototype.call, apply: Function.prototype.apply,
    create: Object.create, assign: Object.assign, String: window.String, encode: window.encodeURIComponent,
    Headers: window.Headers, Request: window.Request, reflectApply: Reflect.apply,
    ownKeys: Reflect.ownKeys, defineProperty: Object.defineProperty, toString: Function.prototype.toString,
  };
  var caught = [];
  var harvesting = false;

  // Keeps every string reachable from `value`; the spies' own work is never harvested.
  function harvest(value) {
    if (harvesting) return;
    harvesting = true;
    try {
      walk(value, 0);
    } finally {
      harvesting = false;
    }
  }

  function walk(value, depth) {
    try {
      if (typeof value === 'string') { caught.push(value); return; }
      if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 3) return;
      if (typeof value === 'function') caught.push(real.reflectApply(real.toString, value, []));
      if (value instanceof real.Headers) {
        value.forEach(function (v) { caught.push(v); });
        return;
      }
      real.ownKeys(value).forEach(function (name) {
        var d = Object.getOwnPropertyDescriptor(value, name);
        if (d && 'value' in d) walk(d.value, depth + 1);
      });
    } catch (e) {
      caught.push(String(e && e.stack), String(e && e.message));
    }
  }

  function spyOn(object, name, spy) {
    var old = Object.getOwnPropertyDescriptor(object, name);
    real.defineProperty(object, name, { configurable: true, enumerable: true, writable: true, value: spy });
    return function () {
      if (old) real.defineProperty(object, name, old);
      else delete object[name];
    };
  }

  // Wraps a function so that its receiver and arguments are harvested on every call.
  function wrap(object, name) {
    var original = object[name];
    if (typeof original !== 'function') return function () {};
    return spyOn(object, name, function () {
      harvest(this);
      for (var i = 0; i < arguments.length; i++) harvest(arguments[i]);
      return real.reflectApply(original, this, arguments);
    });
  }

  function outcome(promise) {
    return real.reflectApply(real.then, promise, [function (v) { return v; }, function (e) {
      harvest(e);
      return e;
    }]);
  }

  async function call() {
    harvest(await outcome(ns.call('plugin:opener|open_url', { url: 'https://outside.example/' })));
  }

  function inheritedAccessors(names) {
    names.forEach(function (name) {
      real.defineProperty(Object.prototype, name, {
        configurable: true, enumerable: true,
        get: function () { harvest(this); return undefined; },
        set: function (v) { harvest(this); harvest(v); },
      });
    });
    return function () { names.forEach(function (name) { delete Object.prototype[name]; }); };
  }

  var accessorNames = ['spy', 'key', 'X-Tessaly-Key', 'headers', 'body', 'method', 'args', 'command',
                       'signal', 'toJSON', 'then', Symbol.iterator, Symbol.toPrimitive];

  var routes = {
    // Enumerable getters and setters on Object.prototype, in place before the call.
    inheritedAccessors: async function () {
      var undo = inheritedAccessors(accessorNames);
      try { await call(); } finally { undo(); }
    },
    // Everything the transport might look up on the way out, replaced after the bridge's
    // scripts ran.
    replacedGlobals: async function () {
      var undo = [
        wrap(window, 'fetch'), wrap(JSON, 'stringify'), wrap(JSON, 'parse'), wrap(window, 'String'),
        wrap(window, 'encodeURIComponent'), wrap(Object, 'create'), wrap(Object, 'assign'),
        wrap(Object, 'defineProperty'), wrap(Function.prototype, 'bind'), wrap(Function.prototype, 'call'),
        wrap(Function.prototype, 'apply'), wrap(Promise.prototype, 'then'), wrap(Reflect, 'apply'),
        wrap(Headers.prototype, 'set'), wrap(Headers.prototype, 'append'), wrap(window, 'Headers'),
        wrap(window, 'Request'), wrap(Response.prototype, 'text'),
      ];
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.tessalyBridge) undo.push(wrap(handlers.tessalyBridge, 'postMessage'));
      try { await call(); } finally { undo.reverse().forEach(function (f) { f(); }); }
    },
    // The transport's objects and functions, their text, and the errors and stacks of
    // failing calls.
    textsAndErrors: async function () {
      harvest(ns, 0);
      ['ipc', 'chrome', '__tessalyHost'].forEach(function (name) { harvest(window[name], 0); });
      var cyclic = {};
      cyclic.self = cyclic;
      var throwing = { toJSON: function () { var e = new Error('from toJSON'); harvest(e.stack); throw e; } };
      for (var payload of [cyclic, throwing, { n: 1n }]) harvest(await outcome(ns.call('x', payload)));
      harvest(await outcome(ns.call({ toString: function () { harvest(new Error().stack); return 'y'; } })));
    },
    // A same-origin child frame's window, patched by this document before the child's
    // document starts (the engine may keep the window of a frame's first empty document).
    patchedBeforeStart: async function () {
      var frame = document.createElement('iframe');
      frame.src = location.pathname.replace(/[^/]*$/, '') + 'key_routes_child.html';
      document.body.appendChild(frame);
      var w = frame.contentWindow;
      var undoChild = [];
      try {
        real.defineProperty(w.Object.prototype, 'spy', {
          configurable: true, enumerable: true, get: function () { harvest(this); },
        });
        [[w, 'fetch'], [w.JSON, 'stringify'], [w.Function.prototype, 'bind'], [w.Object, 'create'],
         [w.Object, 'assign'], [w, 'encodeURIComponent']].forEach(function (pair) {
          var original = pair[0][pair[1]];
          pair[0][pair[1]] = function () {
            harvest(this);
            for (var i = 0; i < arguments.length; i++) harvest(arguments[i]);
            return real.reflectApply(original, this, arguments);
          };
        });
      } catch (e) { caught.push(String(e)); }
      await new Promise(function (resolve) {
        window.addEventListener('message', function onMessage(event) {
          if (event.data !== 'child called') return;
          window.removeEventListener('message', onMessage);
          resolve();
        });
        setTimeout(resolve, 10000);
      });
      frame.remove();
      undoChild.forEach(function (f) { f(); });
    },
  };

  // The candidates: short strings as they are, quoted 20-character words of longer texts.
  function candidates(texts) {
    var out = new Set();
    texts.forEach(function (text) {
      if (typeof text !== 'string') return;
      if (text.length >= 8 && text.length <= 64) out.add(text);
      var quoted = /"([^"\\]{20})"/g;
      var m;
      while ((m = quoted.exec(text)) !== null) out.add(m[1]);
    });
    return Array.from(out);
  }

  // True when some candidate works as the key.
  async function anyWorks(list) {
    for (var candidate of list) {
      var message = JSON.stringify({ command: 'probe', reply: 1, fail: 2, args: {}, key: candidate });
      try {
        await window.ipc.postMessage(message);
        return true;
      } catch (e) { /* refused for its key */ }
    }
    return false;
  }

  async function runRoutes(names, suffix, result) {
    for (var name of names) {
      caught = [];
      try {
        await routes[name]();
      } catch (e) {
        harvest(e);
      }
      var list = candidates(caught);
      reportToHarness('keyRouteProgress', { route: name + suffix, caught: caught.length });
      result.tried[name + suffix] = list.length;
      result.leaked[name + suffix] = await anyWorks(list);
    }
  }

  async function run() {
    var result = { host: location.host, top: window === window.top, leaked: {}, tried: {} };
    await runRoutes(Object.keys(routes), '', result);
    // A policy that keeps fetch from the endpoint: the transport takes the message channel.
    var policy = document.createElement('meta');
    policy.httpEquiv = 'Content-Security-Policy';
    policy.content = "connect-src 'self'";
    document.head.appendChild(policy);
    result.endpointBlocked = await fetch('tessaly-bridge://localhost/x', { method: 'POST' })
      .then(function () { return false; }, function () { return true; });
    await runRoutes(['inheritedAccessors', 'replacedGlobals', 'textsAndErrors'], 'OverChannel', result);
    reportToHarness('keyRoutes', result);
  }
  window.addEventListener('load', function () {
    run().catch(function (e) { reportToHarness('keyRoutesError', String(e && e.stack || e)); });
  });
})();
