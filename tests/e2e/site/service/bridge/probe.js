// Reads what the document-start scripts left in this document, makes a few bridge calls
// and reports it all as "probe". Runs as the document's first script.
(function () {
  'use strict';
  var ns = window.__tessalyBridge;
  var descriptor = Object.getOwnPropertyDescriptor(window, 'ipc');
  var found = {
    host: location.host,
    loaded: ns && ns.loaded ? Array.from(ns.loaded) : null,
    ipcFrozen: Object.isFrozen(window.ipc),
    ipcMembers: Object.getOwnPropertyNames(window.ipc),
    ipcPostMessage: typeof window.ipc.postMessage,
    ipcWritable: descriptor.writable,
    ipcConfigurable: descriptor.configurable,
    prototypeFrozen: Object.isFrozen(Object.prototype),
    globals: Object.getOwnPropertyNames(window).filter(function (n) { return /tessaly/i.test(n); }).sort(),
    pageScriptRan: !/\[native code\]/.test(String(window.open)),
  };

  function outcome(promise) {
    return promise.then(function (value) { return { value: value }; },
                        function (error) { return { error: String(error) }; });
  }

  function raw(headers, address) {
    return fetch(address || 'tessaly-bridge://localhost/plugin%3Aopener%7Copen_url',
                 { method: 'POST', headers: headers, body: '{}' })
      .then(function (response) {
        return response.text().then(function (body) { return { status: response.status, body: body }; });
      }, function (error) { return { error: String(error) }; });
  }

  async function calls() {
    found.openUrl = await outcome(ns.call('plugin:opener|open_url', { url: 'https://outside.example/' }));
    found.withoutPrefix = await outcome(ns.call('greet', { name: 'x' }));
    found.listen = await outcome(ns.addListener('drop', function () {}));

    // The drag-region script calls through the namespace; watch it do so.
    var seen = [];
    var call = ns.call;
    ns.call = function (command, args) {
      var promise = call(command, args);
      seen.push(outcome(promise).then(function (o) { return [command, o]; }));
      return promise;
    };
    var region = document.getElementById('drag');
    region.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    region.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    region.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 }));
    ns.call = call;
    found.dragRegion = await Promise.all(seen);

    var numbers = { 'X-Tessaly-Callback': '1', 'X-Tessaly-Error-Callback': '2' };
    found.noKey = await raw(numbers);
    found.wrongKey = await raw(Object.assign({ 'X-Tessaly-Key': '0123456789abcdefghij' }, numbers));
    found.workerNoKey = await new Promise(function (resolve) {
      var source = "fetch('tessaly-bridge://localhost/plugin%3Aopener%7Copen_url', { method: 'POST', body: '{}' })" +
        ".then(function (r) { postMessage({ status: r.status }); }, function (e) { postMessage({ error: String(e) }); });";
      var worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      worker.onmessage = function (event) { resolve(event.data); worker.terminate(); };
      worker.onerror = function (event) { resolve({ error: 'worker: ' + event.message }); };
    });
    found.madeUpMark = await raw(numbers,
      'tessaly-bridge://localhost/plugin%3Aopener%7Copen_url?mark=' + '0123456789abcdef'.repeat(2));
    found.channelWrongKey = await window.ipc.postMessage(JSON.stringify(
      { command: 'plugin:opener|open_url', reply: 1, fail: 2, args: {}, key: 'x' })).then(
      function (value) { return { value: value }; },
      // The error as the page gets it: its kind and what it carries.
      function (error) {
        return { error: String(error), kind: Object.getPrototypeOf(error).constructor.name,
                 own: Object.getOwnPropertyNames(error) };
      });
    found.channelGarbage = await outcome(window.ipc.postMessage('\u0000{'));

    if (window === window.top) {
      // The round trip of a refused call, one after the other.
      var rounds = 200;
      var start = performance.now();
      for (var i = 0; i < rounds; i++) await outcome(ns.call('plugin:opener|open_url', { url: 'https://x.example/' }));
      found.roundTripMs = (performance.now() - start) / rounds;
    }
    reportToHarness('probe', found);
  }
  window.addEventListener('load', function () { calls(); });
})();
