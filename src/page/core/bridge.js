// The bridge to the back end, resolved once from the host's injected object;
// later changes of that object are deliberately not seen.
export const VELORIN_HOST = (typeof window !== 'undefined' && window.__VELORIN_HOST__) || null;

export function resolveHostFunction(paths) {
  if (!VELORIN_HOST) return null;
  for (const path of paths) {
    let owner = null;
    let value = VELORIN_HOST;
    for (const part of path.split('.')) {
      if (value === null || value === undefined) break;
      owner = value;
      try {
        value = value[part];
      } catch (_) {
        value = undefined;
      }
    }
    if (typeof value === 'function') return value.bind(owner);
  }
  return null;
}

export const invoke =
  resolveHostFunction(['core.invoke', 'invoke']) ||
  (async (cmd) => {
    throw new Error('Velorin host interface unavailable (cannot call ' + cmd + ')');
  });
export const listen =
  resolveHostFunction(['event.listen']) ||
  (async () => ({ cancel() {} }));
export const dialogOpen =
  resolveHostFunction(['dialog.open', 'plugin.dialog.open']) ||
  (async () => {
    throw new Error('Dialog plugin unavailable');
  });
export const enableAutostart =
  resolveHostFunction(['autostart.enable', 'plugin.autostart.enable']) || (async () => {});
export const disableAutostart =
  resolveHostFunction(['autostart.disable', 'plugin.autostart.disable']) || (async () => {});
export const isAutostartEnabled =
  resolveHostFunction(['autostart.isEnabled', 'plugin.autostart.isEnabled']) || (async () => false);
