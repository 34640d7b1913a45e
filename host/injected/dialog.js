// The dialog plug-in's binding on the host object.
(() => {
  'use strict';
  const host = window.__VELORIN_HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  const messageOptions = (options) => (typeof options === 'string' ? { title: options } : (options || {}));
  const send = (cmd, message, options, extra) => invoke('plugin:dialog|' + cmd,
    Object.assign({ message: String(message) }, messageOptions(options), extra || {}));
  Object.defineProperty(host, 'dialog', {
    enumerable: true,
    value: Object.freeze({
      ask: (message, options) => send('ask', message, options),
      confirm: (message, options) => send('confirm', message, options),
      message: (message, options) => send('message', message, options),
      open: (options = {}) => {
        if (typeof options === 'object' && options !== null) Object.freeze(options);
        return invoke('plugin:dialog|open', { options: options });
      },
      save: (options = {}) => {
        if (typeof options === 'object' && options !== null) Object.freeze(options);
        return invoke('plugin:dialog|save', { options: options });
      },
    }),
  });
})();
