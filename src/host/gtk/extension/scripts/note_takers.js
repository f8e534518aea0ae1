((note) => {
  const apply = Reflect.apply;
  const getDescriptor = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const wrap = (object, name, kind) => {
    if (!object) return;
    const descriptor = getDescriptor(object, name);
    if (!descriptor || typeof descriptor.value !== 'function') return;
    const original = descriptor.value;
    descriptor.value = {[name](...args) { note(kind); return apply(original, this, args); }}[name];
    define(object, name, descriptor);
  };
  const prototypeOf = (name) => globalThis[name] && globalThis[name].prototype;
  for (const name of ['alert', 'confirm', 'prompt']) wrap(globalThis, name, 'dialog');
  wrap(globalThis, 'print', 'print');
  wrap(prototypeOf('Geolocation'), 'getCurrentPosition', 'permission');
  wrap(prototypeOf('Geolocation'), 'watchPosition', 'permission');
  wrap(prototypeOf('MediaDevices'), 'getUserMedia', 'permission');
  wrap(prototypeOf('MediaDevices'), 'getDisplayMedia', 'permission');
  wrap(globalThis.Notification, 'requestPermission', 'permission');
  wrap(prototypeOf('Clipboard'), 'read', 'permission');
  wrap(prototypeOf('Clipboard'), 'readText', 'permission');
})
