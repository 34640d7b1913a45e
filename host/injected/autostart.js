// The autostart plug-in's binding on the host object.
(() => {
  'use strict';
  const host = window.__VELORIN_HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  Object.defineProperty(host, 'autostart', {
    enumerable: true,
    value: Object.freeze({
      enable: async () => { await invoke('plugin:autostart|enable', {}); },
      disable: async () => { await invoke('plugin:autostart|disable', {}); },
      isEnabled: async () => invoke('plugin:autostart|is_enabled', {}),
    }),
  });
})();
