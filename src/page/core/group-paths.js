// The group folders of the state copy: a folder name's group tag, the
// bound folders in map order, and whether a path lies in one.
import { primaryRootField } from './roots.js';
import { state } from './state.js';

export const GROUP_TAG_RE = /^(.*)\[([A-Za-z0-9_-]+)\]$/s;

export function groupTagOf(name) {
  const m = GROUP_TAG_RE.exec(name === null || name === undefined ? '' : String(name));
  return m ? { before: m[1], tag: m[2] } : null;
}

export function stripGroupId(name) {
  const text = name === null || name === undefined ? '' : String(name);
  const found = groupTagOf(text);
  if (!found) return text;
  return found.before.trim() || found.tag;
}

// [group id, absolute folder] pairs of the `groups` map, in map order.
export function iterGroupPaths() {
  const out = [];
  const groups = state.STATE && typeof state.STATE.groups === 'object' && state.STATE.groups ? state.STATE.groups : {};
  for (const [gid, value] of Object.entries(groups)) {
    const folders = typeof value === 'string' ? [value] : Array.isArray(value) ? value : [];
    for (const folder of folders) if (typeof folder === 'string') out.push([gid, folder]);
  }
  return out;
}

// The id of the group a folder (relative to the primary root) belongs to:
// its name's tag, else the first group listing exactly that folder.
export function groupIdForRel(rel) {
  const last = String(rel).split('/').pop();
  const found = groupTagOf(last);
  const abs = primaryRootField() + '/' + rel;
  for (const [gid, folder] of iterGroupPaths()) if (folder === abs) return gid;
  return found ? found.tag : null;
}

export function isGroupFolder(rel) {
  return !!groupIdForRel(rel);
}

// isPathInGroup (the documents part) compares paths in this form.
export function normalizePathForCompare(path) {
  let out = String(path === null || path === undefined ? '' : path).replace(/\\/g, '/');
  while (out.length > 1 && out.endsWith('/')) out = out.slice(0, -1);
  return out;
}

// True when the path is a folder bound to a group or lies below one.
export function isPathInGroup(fullPath) {
  const path = normalizePathForCompare(fullPath);
  if (!path) return false;
  for (const [, folder] of iterGroupPaths()) {
    const group = normalizePathForCompare(folder);
    if (!group) continue;
    if (path === group || path.startsWith(group + '/')) return true;
  }
  return false;
}
