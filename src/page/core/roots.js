// The roots as every pane asks for them: the active root (the `root` field)
// first, then the other tracked folders, each path in one form.
import { byId } from './dom.js';
import { setRootPaths, state } from './state.js';

export function primaryRootField() {
  const field = byId('root');
  let root = field && typeof field.value === 'string' ? field.value : '';
  if (root.endsWith('/')) root = root.slice(0, -1);
  return root;
}
// A path relative to the active root as an absolute one (as it stands
// without a root).
export function localAbsPath(relPath) {
  const root = primaryRootField();
  return root ? root + '/' + relPath : String(relPath);
}

export function normalizeRootPath(path) {
  let out = String(path === null || path === undefined ? '' : path).trim();
  while (out.length > 1 && (out.endsWith('/') || out.endsWith('\\'))) out = out.slice(0, -1);
  return out;
}

// The active root first (when given), then the list's entries in order;
// no empty text, no repeat (exact comparison: case and separators count).
export function normalizeRootPaths(list, activeRoot) {
  const out = [];
  const active = normalizeRootPath(activeRoot);
  if (active) out.push(active);
  for (const entry of Array.isArray(list) ? list : []) {
    const normal = normalizeRootPath(entry);
    if (normal && !out.includes(normal)) out.push(normal);
  }
  return out;
}

export function rootDisplayName(path) {
  const normal = normalizeRootPath(path);
  const parts = normal.split(/[\\/]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : normal;
}

export function activeRootText() {
  const field = byId('root');
  return field ? String(field.value === null || field.value === undefined ? '' : field.value) : '';
}

// Every other part of the page asks for the roots here.
export function getRootPaths() {
  setRootPaths(normalizeRootPaths(state.ROOT_PATHS, activeRootText()));
  return state.ROOT_PATHS;
}
