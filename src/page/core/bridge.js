// The bridge to the back end, resolved once from the host's injected object
// (host/injected/bridge.js: core.invoke, core.invokeEarly, core.invokeBytes, event.listen, dialog.open and
// autostart's enable, disable and isEnabled); later changes of that object
// are deliberately not seen.
export const VELORIN_HOST = window.__VELORIN_HOST__ || null;

export function resolveHostFunction(path) {
  let owner = null;
  let value = VELORIN_HOST;
  for (const part of path.split('.')) {
    if (value === null || value === undefined) return null;
    owner = value;
    try {
      value = value[part];
    } catch (_) {
      return null;
    }
  }
  return typeof value === 'function' ? value.bind(owner) : null;
}

export const invoke =
  resolveHostFunction('core.invoke') ||
  (async (cmd) => {
    throw new Error('Velorin host interface unavailable (cannot call ' + cmd + ')');
  });
// The same call with `early` handed the first entries of a large listing
// as soon as they are parsed, ahead of the whole answer (it may never be
// called: a small answer, or a host without it, comes whole).
const invokeEarlyHost = resolveHostFunction('core.invokeEarly');
export const invokeEarly = invokeEarlyHost || invoke;
// The same call with the answer's bulk at a one-time address (`url`), where
// the host offers that; null without it.
export const invokeBytes = resolveHostFunction('core.invokeBytes');

// The web process's hand-over of such an address's bytes in shared memory,
// in one piece instead of the engine's many small ones; taken at once, so
// that no later script of the page finds it.
function takeBytesHook() {
  const hook = window.__VELORIN_ANSWER_BYTES__;
  try {
    delete window.__VELORIN_ANSWER_BYTES__;
  } catch (_) {
    /* not ours to remove */
  }
  return typeof hook === 'function' ? hook : null;
}
const BYTES_HOOK = takeBytesHook();
// The bytes at a one-time address as a Blob of `type`, or null when they
// could not be handed over (a used or unknown address, or no memory); null
// itself where the host offers no such hand-over (then fetch the address).
// Each piece becomes a Blob as it comes, so no turn copies them all.
export const answerBlob = BYTES_HOOK
  ? (url, type = '') =>
    new Promise((resolve) => {
      const parts = [];
      let over = false;
      BYTES_HOOK(url, (piece, last) => {
        if (over) return;
        if (!(piece instanceof Uint8Array)) {
          over = true;
          resolve(null);
          return;
        }
        parts.push(new Blob([piece]));
        if (last) {
          over = true;
          resolve(new Blob(parts, { type }));
        }
      });
    })
  : null;
export const listen =
  resolveHostFunction('event.listen') ||
  (async () => ({ cancel() {} }));
export const dialogOpen =
  resolveHostFunction('dialog.open') ||
  (async () => {
    throw new Error('Dialog plugin unavailable');
  });
export const enableAutostart = resolveHostFunction('autostart.enable') || (async () => {});
export const disableAutostart = resolveHostFunction('autostart.disable') || (async () => {});
export const isAutostartEnabled = resolveHostFunction('autostart.isEnabled') || (async () => false);
