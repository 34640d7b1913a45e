// Group card: names the service group of the place the user works in (the
// listed folder, else the selected row, else the previewed file), links to
// its page in the web app and opens the share dialog for it.

// A folder name's trailing "[tag]" of letters, digits, "_" and "-".
import { invoke } from '../core/bridge.js';
import { byId } from '../core/dom.js';
import { on } from '../core/events.js';
import { groupIdForRel, groupTagOf, isGroupFolder, iterGroupPaths, stripGroupId } from '../core/group-paths.js';
import { primaryRootField } from '../core/roots.js';
import { webBase } from '../core/session.js';
import { state } from '../core/state.js';
import { isGroupMetaCollapsed, setGroupMetaCollapsed } from '../frame/pane-basics.js';
import { openShareDialog } from './invites.js';

// The Main tab shows the card of the place in view.
on('tab-shown', ({ tab }) => {
  if (tab === 'tab-main') renderGroupMetaHeader();
});

export function displayRelPath(relPath) {
  const parts = String(relPath === null || relPath === undefined ? '' : relPath).split('/');
  return parts.map((part, i) => (isGroupFolder(parts.slice(0, i + 1).join('/')) ? stripGroupId(part) : part)).join('/');
}

export function groupInfoForPath(path) {
  if (!path) return null;
  const parts = String(path).split('/');
  let prefix = '';
  for (const part of parts) {
    prefix = prefix ? prefix + '/' + part : part;
    const tagged = groupTagOf(part);
    if (tagged) return { gid: tagged.tag, name: tagged.before.trim() || tagged.tag, rel: prefix };
    const gid = groupIdForRel(prefix);
    if (gid) return { gid, name: part, rel: prefix };
  }
  try {
    const root = primaryRootField();
    const abs = root ? root + '/' + path : String(path);
    for (const [gid, folder] of iterGroupPaths()) {
      if (!folder || !(abs === folder || abs.startsWith(folder + '/'))) continue;
      const last = folder.split('/').pop() || gid;
      // The card names the group's folder, as the other two ways above do,
      // never the file chosen inside it.
      const rel = root && folder.startsWith(root + '/') ? folder.slice(root.length + 1) : stripGroupId(last).trim() || last;
      return { gid, name: stripGroupId(last).trim() || gid, rel };
    }
  } catch (_) {
    return null;
  }
  return null;
}

// Ids go into web addresses as one encoded path segment.
export function groupWebUrl(gid) {
  return webBase() + '/group/' + encodeURIComponent(gid);
}

export function applyGroupMetaCollapsed(collapsed) {
  const card = byId('groupMeta');
  if (!card) return;
  card.setAttribute('data-collapsed', collapsed ? 'true' : 'false');
  const toggle = byId('groupMetaToggle');
  if (!toggle) return;
  toggle.textContent = collapsed ? 'Details' : 'Hide details';
  toggle.title = collapsed ? 'Show folder + invitations' : 'Hide folder + invitations';
  toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
}

export let GROUP_META_GID = null;
// A group card that a row's selection brought in stays folded until the
// user unfolds it: a click on a file moves nothing below the card.
export let GROUP_META_HELD_FOLDED = false;

export function currentGroupPlace() {
  const row = state.selected ? state.selected.rel : '';
  return state.currentFolder || row || state.currentRelPath || '';
}

export function renderGroupMetaHeader() {
  const card = byId('groupMeta');
  if (!card) return;
  card.hidden = false;
  const link = byId('groupMetaLink');
  const pathNode = byId('groupMetaPath');
  const share = byId('groupMetaShare');
  const toggle = byId('groupMetaToggle');
  const place = currentGroupPlace();
  const info = place ? groupInfoForPath(place) : null;
  GROUP_META_GID = info ? info.gid : null;
  if (!info) {
    card.setAttribute('data-mode', state.ALL_ROOTS_MODE ? 'all_roots' : 'files');
    if (link) {
      link.textContent = state.ALL_ROOTS_MODE ? 'All Roots' : 'Files';
      link.removeAttribute('href');
      link.classList.remove('group-meta-link');
      link.setAttribute('aria-disabled', 'true');
    }
    if (pathNode) pathNode.textContent = '';
    if (share) share.hidden = true;
    if (toggle) toggle.hidden = true;
    card.setAttribute('data-collapsed', 'true');
    return;
  }
  const fromSelection = !state.currentFolder && !!(state.selected && state.selected.rel);
  if (!fromSelection) GROUP_META_HELD_FOLDED = false;
  else if (card.getAttribute('data-mode') !== 'group') GROUP_META_HELD_FOLDED = true;
  card.setAttribute('data-mode', 'group');
  if (link) {
    link.textContent = stripGroupId(info.name) || 'Group';
    link.setAttribute('href', groupWebUrl(info.gid));
    link.classList.add('group-meta-link');
    link.removeAttribute('aria-disabled');
  }
  if (pathNode) pathNode.textContent = displayRelPath(info.rel);
  if (share) share.hidden = false;
  if (toggle) toggle.hidden = false;
  applyGroupMetaCollapsed(GROUP_META_HELD_FOLDED || isGroupMetaCollapsed());
}

export function initGroupCard() {
  const link = byId('groupMetaLink');
  if (link) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      if (!GROUP_META_GID) return;
      invoke('open_url', { url: groupWebUrl(GROUP_META_GID) }).catch(() => {});
    });
  }
  const share = byId('groupMetaShare');
  if (share) share.addEventListener('click', () => GROUP_META_GID && openShareDialog(GROUP_META_GID));
  renderGroupMetaHeader();
}

// The group card's collapse toggle, applied from storage at start.
export function bindGroupMetaToggle() {
  const groupToggle = byId('groupMetaToggle');
  if (groupToggle) {
    applyGroupMetaCollapsed(isGroupMetaCollapsed());
    groupToggle.addEventListener('click', () => {
      // The flipped value is shown even when storage refuses to keep it.
      const card = byId('groupMeta');
      const shownFolded = !!card && card.getAttribute('data-collapsed') === 'true';
      const collapsed = GROUP_META_HELD_FOLDED ? !shownFolded : !isGroupMetaCollapsed();
      GROUP_META_HELD_FOLDED = false;
      setGroupMetaCollapsed(collapsed);
      applyGroupMetaCollapsed(collapsed);
    });
  }
}
