// The paths of the Files pane: the active root as its field holds it, a
// name joined to a folder relative to it, and whether the listed folder is a
// group folder (by a "[tag]" in its path or a binding of the state copy).
import { byId } from '../core/dom.js';
import { isPathInGroup } from '../core/group-paths.js';
import { state } from '../core/state.js';

// The settings field `root` (the active, primary root), one trailing "/" removed.
export function browserRootField() {
  const field = byId('root');
  let root = field ? String(field.value || '') : state.CFG && state.CFG.root_path ? String(state.CFG.root_path) : '';
  if (root.endsWith('/')) root = root.slice(0, -1);
  return root;
}

export function joinRel(folder, name) {
  return folder ? folder + '/' + name : String(name);
}

export const GROUP_NAME_TAG_RE = /\[[A-Za-z0-9_-]+\]$/;

export function isGroupFolderName(name) {
  return GROUP_NAME_TAG_RE.test(String(name === null || name === undefined ? '' : name));
}

export function isInGroupFolder() {
  if (!state.currentFolder) return false;
  if (String(state.currentFolder).split('/').some((segment) => isGroupFolderName(segment))) return true;
  return isPathInGroup(browserRootField() + '/' + state.currentFolder);
}
