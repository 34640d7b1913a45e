// While the window is hidden or minimised the page reads
// document.visibilityState "hidden", whatever the engine itself reports; the
// host tells it through a fixed function and the page hears visibilitychange.
(() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'velorin:') return;
  const proto = Document.prototype;
  const state = Object.getOwnPropertyDescriptor(proto, 'visibilityState');
  const hidden = Object.getOwnPropertyDescriptor(proto, 'hidden');
  if (!state || !state.get || !hidden || !hidden.get) return;
  let windowHidden = false;
  Object.defineProperty(proto, 'visibilityState', {
    configurable: true,
    enumerable: state.enumerable,
    get() { return windowHidden ? 'hidden' : state.get.call(this); },
  });
  Object.defineProperty(proto, 'hidden', {
    configurable: true,
    enumerable: hidden.enumerable,
    get() { return windowHidden ? true : hidden.get.call(this); },
  });
  Object.defineProperty(window, '__VELORIN_WINDOW_HIDDEN__', {
    value: (flag) => {
      const before = document.visibilityState;
      windowHidden = flag === true;
      if (document.visibilityState !== before) document.dispatchEvent(new Event('visibilitychange'));
    },
  });
})();
