// Long work over a large list split into slices, the page's thread given
// back between them so it draws and answers meanwhile.

// A slice of work runs about this long before the page's turn.
export const TURN_SLICE_MS = 10;

const WAITING = [];
let TURN_CHANNEL = null;

// Resolves in a task of its own once the page's waiting work has had its
// turn; a message, not a timer, so no clamping of nested timers delays it.
// Without messages (no web engine) it resolves at once.
export function nextTurn() {
  return new Promise((resolve) => {
    if (typeof MessageChannel !== 'function') {
      resolve();
      return;
    }
    if (!TURN_CHANNEL) {
      TURN_CHANNEL = new MessageChannel();
      TURN_CHANNEL.port1.onmessage = () => {
        const next = WAITING.shift();
        if (next) next();
      };
    }
    WAITING.push(resolve);
    TURN_CHANNEL.port2.postMessage(0);
  });
}

// A pacer for a loop: `await pace()` now and then gives the page its turn
// once the current slice has run TURN_SLICE_MS.
export function slicePacer(sliceMs = TURN_SLICE_MS) {
  const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
  let started = now();
  return {
    due: () => now() - started >= sliceMs,
    async pace() {
      if (now() - started < sliceMs) return;
      await nextTurn();
      started = now();
    },
  };
}
