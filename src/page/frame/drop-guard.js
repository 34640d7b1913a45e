// Drops land only where the page takes them. Anywhere else the engine's
// default for a drop is to load what was dropped in the window, a dropped
// link or javascript: address included, so outside the drop targets every
// dragover answers "no drop here" and every drop is cancelled. The targets
// register their own node and handle their drops themselves.
const dropTargets = [];

export function acceptDropsOn(node) {
  if (node && !dropTargets.includes(node)) dropTargets.push(node);
}

function takesDrop(target) {
  if (!target || typeof target !== 'object' || typeof Node === 'undefined' || !(target instanceof Node)) return false;
  return dropTargets.some((node) => node.isConnected && node.contains(target));
}

function refuseOutsideTargets(event) {
  if (takesDrop(event.target)) return;
  event.preventDefault();
  if (event.type !== 'drop' && event.dataTransfer) event.dataTransfer.dropEffect = 'none';
}

// Before any element's own listener: nothing on the way can keep a drop
// from being refused.
export function installDropGuard(win = window) {
  for (const type of ['dragenter', 'dragover', 'drop']) win.addEventListener(type, refuseOutsideTargets, true);
}
