// Every frame but our top document: messages to the bridge name the frame's
// scheme, for the host's log of refusals, and carry the frame's own message
// one level down, where the host never looks for the key. Both the handler's
// member and its prototype's are replaced, so a frame that reaches for the
// engine's function behind the handler is marked too.
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velorin;
  if (!channel || (window.top === window && location.protocol === 'velorin:')) return;
  const proto = Object.getPrototypeOf(channel);
  const original = proto && proto.postMessage;
  if (typeof original !== 'function') return;
  const send = Function.prototype.call.bind(original);
  const create = Object.create;
  const frame = String(location.protocol);
  const marked = function postMessage(message) {
    const wrapped = create(null);
    wrapped.frame = frame;
    wrapped.message = message;
    return send(this, wrapped);
  };
  for (const target of [channel, proto]) {
    try {
      Object.defineProperty(target, 'postMessage', { value: marked, writable: false, configurable: false });
    } catch (_) {
      /* left unmarked */
    }
  }
})();
