// The updater plug-in's binding on the host object.
(() => {
  'use strict';
  const host = window.__VELORIN_HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  class Update {
    constructor(metadata) {
      Object.assign(this, metadata);
    }
    download(options) { return invoke('plugin:updater|download', { rid: this.rid, options: options || {} }); }
    install() { return invoke('plugin:updater|install', { rid: this.rid }); }
    downloadAndInstall(options) {
      return invoke('plugin:updater|download_and_install', { rid: this.rid, options: options || {} });
    }
  }
  async function check(options) {
    const metadata = await invoke('plugin:updater|check', options || {});
    return metadata ? new Update(metadata) : null;
  }
  Object.defineProperty(host, 'updater', { enumerable: true, value: Object.freeze({ check: check, Update: Update }) });
})();
