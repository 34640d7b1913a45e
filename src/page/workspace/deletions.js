// The Deletions section's pending blocks: files whose documents were deleted
// on the service, and groups whose deletion still waits, each with its apply
// button. The lists are polled; their texts come from the agent and go in
// as text.
import { invoke } from '../core/bridge.js';
import { byId, errorText, keepOrReplaceChildren, setText } from '../core/dom.js';
import { on } from '../core/events.js';
import { log } from '../core/log.js';
import { getRootPaths } from '../core/roots.js';
import { state } from '../core/state.js';
import { makeEl, refreshBrowser } from './files.js';
import { toast } from '../frame/navigation.js';
import { renderStatusBanner } from '../sync/sync.js';

// After the data reset and its settings load, both lists are read again,
// one after the other (the reset waits for them).
on('reset-reloaded', async () => {
  await refreshPendingDeletes();
  await refreshPendingGroupDeletes();
});

export const PENDING_FILES_SHOWN = 8;
export const PENDING_GROUPS_SHOWN = 6;

export function pendingAnswerParts(answer) {
  const count = answer && Number.isFinite(Number(answer.count)) ? Number(answer.count) : 0;
  const pending = answer && Array.isArray(answer.pending) ? answer.pending : [];
  return { count, pending };
}

// The root a pending path lies in (plain, case-sensitive prefix) and the
// path relative to it.
export function splitPendingDeletePath(path) {
  const text = String(path === null || path === undefined ? '' : path);
  for (const root of getRootPaths()) {
    if (!root || !text.startsWith(root)) continue;
    const rest = text.slice(root.length).replace(/^[/\\]+/, '');
    return { root, rel: rest || text };
  }
  return { root: null, rel: text };
}

export function pendingItem(title, metaLines) {
  const item = makeEl('div', 'pending-item');
  item.appendChild(makeEl('div', 'pending-item-path', title));
  for (const line of metaLines) if (line) item.appendChild(makeEl('div', 'pending-item-meta', line));
  return item;
}

export function moreLine(total, shown) {
  return total > shown ? makeEl('div', 'pending-item-meta', '+' + (total - shown) + ' more') : null;
}

export function setShown(ids, shown) {
  for (const id of ids) {
    const node = byId(id);
    if (node && node.hidden !== !shown) node.hidden = !shown;
  }
}

export async function refreshPendingDeletes() {
  try {
    const { count, pending } = pendingAnswerParts(await invoke('list_pending_remote_deletes', {}));
    state.PENDING_REMOTE_DELETES = count;
    const confirmBox = byId('confirmRemoteDeletes');
    const gated = !!(confirmBox && confirmBox.checked);
    const line = byId('pendingDeletes');
    setText(line, count > 0 ? count + ' remote deletions pending' : '');
    const shown = count > 0 && gated;
    setShown(['pendingDeletesActions', 'pendingDeletesList'], shown);
    const list = byId('pendingDeletesList');
    if (shown && list) {
      const rows = [];
      for (const entry of pending.slice(0, PENDING_FILES_SHOWN)) {
        const path = entry && typeof entry.path === 'string' ? entry.path : '';
        if (!path) continue;
        const { root, rel } = splitPendingDeletePath(path);
        rows.push(pendingItem(rel, [root ? 'Root: ' + root : '']));
      }
      const more = moreLine(pending.length, PENDING_FILES_SHOWN);
      if (more) rows.push(more);
      keepOrReplaceChildren(list, rows);
    }
    renderStatusBanner({ status: state.LAST_AGENT_STATUS, mode: state.LAST_AGENT_MODE, lastError: state.LAST_AGENT_ERROR });
  } catch (_) {
    /* the block keeps what it shows */
  }
}

export function pendingGroupReasonText(reason) {
  if (!reason) return '';
  return reason === 'multiple_members'
    ? 'Multiple members; delete requires admin action.'
    : 'Delete failed; retry when ready.';
}

export async function refreshPendingGroupDeletes() {
  try {
    const { count, pending } = pendingAnswerParts(await invoke('list_pending_group_deletes', {}));
    const line = byId('pendingGroupDeletes');
    setText(line, count > 0 ? count + ' group deletions pending' : '');
    const shown = count > 0;
    setShown(['pendingGroupDeletesActions', 'pendingGroupDeletesList'], shown);
    const list = byId('pendingGroupDeletesList');
    if (!shown || !list) return;
    const rows = [];
    for (const entry of pending.slice(0, PENDING_GROUPS_SHOWN)) {
      const group = entry && typeof entry === 'object' ? entry : {};
      const gid = group.group_id === null || group.group_id === undefined ? '' : String(group.group_id);
      const name = group.name === null || group.name === undefined ? '' : String(group.name);
      const members = typeof group.user_count === 'number' && Number.isFinite(group.user_count)
        ? group.user_count + ' members'
        : '';
      let meta = '';
      if (gid) meta = 'ID: ' + gid + (members ? ' • ' + members : '');
      else meta = members;
      const reason = group.reason === null || group.reason === undefined ? '' : String(group.reason);
      rows.push(pendingItem(name || gid || 'Group', [meta, pendingGroupReasonText(reason)]));
    }
    const more = moreLine(pending.length, PENDING_GROUPS_SHOWN);
    if (more) rows.push(more);
    keepOrReplaceChildren(list, rows);
  } catch (_) {
    /* the block keeps what it shows */
  }
}

export async function applyPendingRemoteDeletes() {
  try {
    const n = await invoke('apply_pending_remote_deletes', {});
    toast('Applied ' + n + ' deletions', 'ok');
    await refreshBrowser(state.currentFolder);
    await refreshPendingDeletes();
  } catch (err) {
    // The back end's text tells what stayed pending and why ("Could not
    // move 2 files to the trash: ..."); what was applied meanwhile shows too.
    const text = errorText(err);
    log('[apply-pending] ' + text);
    toast(text ? 'Failed to apply deletions: ' + text : 'Failed to apply deletions', 'error');
    try {
      await refreshBrowser(state.currentFolder);
      await refreshPendingDeletes();
    } catch (_) {
      /* the pane keeps what it shows */
    }
  }
}

export async function applyPendingGroupDeletesFromPage() {
  try {
    const n = await invoke('apply_pending_group_deletes', {});
    toast('Applied ' + n + ' group deletions', 'ok');
    await refreshBrowser(state.currentFolder);
    await refreshPendingGroupDeletes();
  } catch (err) {
    log('[apply-group-pending] ' + errorText(err));
    toast('Failed to apply group deletions', 'error');
  }
}

export function initPendingDeletes() {
  const files = byId('applyPendingDeletes');
  if (files) files.addEventListener('click', () => applyPendingRemoteDeletes());
  const groups = byId('applyPendingGroupDeletes');
  if (groups) groups.addEventListener('click', () => applyPendingGroupDeletesFromPage());
}
