// The first sync the set-up started: its progress per chosen folder (tasks
// done, under way and failed), polled until the agent has been idle twice
// or 20 minutes went by.
import { invoke } from '../../core/bridge.js';
import { byId, errorText, textElement } from '../../core/dom.js';
import { normalizeRootPath, rootDisplayName } from '../../core/roots.js';
import { requestStateCopy } from '../../core/state-copy.js';
import { filesIndexNow, filesIndexed } from '../../core/state-index.js';
import { normalizeSetupSources, setupState } from './state.js';

export function setupSlashPath(path) {
  return normalizeRootPath(path).replace(/\\/g, '/');
}

// A function from a path to the root that holds it (the longest; the first
// listed among equal ones), or null. Roots are prepared once.
export function setupRootMatcher(roots) {
  const prepared = [];
  for (const root of Array.isArray(roots) ? roots : []) {
    const r = setupSlashPath(root);
    if (r) prepared.push([r, root]);
  }
  return (path) => {
    const p = setupSlashPath(path);
    if (!p) return null;
    let best = null;
    let bestLength = -1;
    for (const [r, root] of prepared) {
      if (r.length > bestLength && (p === r || (p.length > r.length && p[r.length] === '/' && p.startsWith(r)))) {
        best = root;
        bestLength = r.length;
      }
    }
    return best;
  };
}

/* exported setupTaskRootMatch -- one path's root; the rows use the prepared matcher above */
export function setupTaskRootMatch(path, roots) {
  return setupRootMatcher(roots)(path);
}

const setupFilesOf = (state) => (state && state.files && typeof state.files === 'object' ? state.files : {});
const taskHasPath = (t) => t.path !== undefined && t.path !== null && t.path !== '';

// Whether a state's tasks name a task without a path (named then from the
// records).
function someTaskWithoutPath(state) {
  const tasks = state && state.tasks && typeof state.tasks === 'object' ? state.tasks : {};
  return Object.values(tasks).some((task) => !taskHasPath(task && typeof task === 'object' ? task : {}));
}

export function summarizeSetupSyncRoots(state, roots) {
  const list = Array.isArray(roots) ? roots : [];
  const rows = list.map((root) => ({ root, total: 0, active: 0, completed: 0, failed: 0 }));
  const rowOf = new Map();
  rows.forEach((row) => {
    if (!rowOf.has(row.root)) rowOf.set(row.root, row);
  });
  const matchRoot = setupRootMatcher(list);
  const files = setupFilesOf(state);
  // The last record holding each id, from the records' index, looked at
  // only for a task without a path.
  let pathOfDoc = null;
  const tasks = state && state.tasks && typeof state.tasks === 'object' ? state.tasks : {};
  for (const [docId, task] of Object.entries(tasks)) {
    const t = task && typeof task === 'object' ? task : {};
    const status = t.status === undefined || t.status === null ? 'queued' : String(t.status).toLowerCase();
    let rawPath = t.path;
    if (!taskHasPath(t)) {
      if (pathOfDoc === null) pathOfDoc = filesIndexNow('lastPaths', files, true).lastPathOfTrimmedId;
      rawPath = pathOfDoc.get(docId);
    }
    const path = rawPath === undefined || rawPath === null ? '' : String(rawPath).trim();
    const root = matchRoot(path);
    if (root === null) continue;
    const row = rowOf.get(root);
    row.total += 1;
    if (status === 'completed') row.completed += 1;
    else if (status === 'failed' || status === 'error') row.failed += 1;
    else row.active += 1;
  }
  return rows;
}

export function setupProgressText(row, syncing) {
  if (row.active > 0) return row.completed + '/' + row.total + ' complete • ' + row.active + ' in progress';
  if (row.failed > 0) return row.completed + '/' + row.total + ' complete • ' + row.failed + ' failed';
  if (row.total > 0) return 'Completed (' + row.total + ' docs)';
  return syncing ? 'Waiting for changes...' : 'No changed docs';
}

export function renderSetupSyncProgress(rows, options) {
  const syncing = !!(options && options.syncing);
  const card = byId('setupSyncProgressCard');
  const list = byId('setupSyncProgressList');
  if (card) card.hidden = false;
  if (!list) return;
  list.replaceChildren();
  for (const row of Array.isArray(rows) ? rows : []) {
    const line = textElement('div', 'setup-sync-row');
    const name = textElement('span', 'setup-sync-name', rootDisplayName(row.root) || row.root);
    name.title = row.root;
    line.append(name, textElement('span', 'setup-sync-state', setupProgressText(row, syncing)));
    list.appendChild(line);
  }
}

export function stopSetupSyncMonitor(options) {
  if (setupState.SETUP_SYNC_MONITOR_TIMER) clearInterval(setupState.SETUP_SYNC_MONITOR_TIMER);
  setupState.SETUP_SYNC_MONITOR_TIMER = null;
  setupState.SETUP_SYNC_MONITOR_ROOTS = [];
  setupState.SETUP_SYNC_MONITOR_STARTED_AT = 0;
  setupState.SETUP_SYNC_MONITOR_IDLE_TICKS = 0;
  if (options && options.keepCard) return;
  const card = byId('setupSyncProgressCard');
  if (card) card.hidden = true;
  const list = byId('setupSyncProgressList');
  if (list) list.replaceChildren();
}

export function startSetupSyncMonitor(roots) {
  stopSetupSyncMonitor();
  setupState.SETUP_SYNC_MONITOR_ROOTS = normalizeSetupSources(roots);
  setupState.SETUP_SYNC_MONITOR_STARTED_AT = Date.now();
  setupState.SETUP_SYNC_MONITOR_IDLE_TICKS = 0;
  if (!setupState.SETUP_SYNC_MONITOR_ROOTS.length) return;
  renderSetupSyncProgress(summarizeSetupSyncRoots({}, setupState.SETUP_SYNC_MONITOR_ROOTS), { syncing: true });
  tickSetupSyncMonitor();
  setupState.SETUP_SYNC_MONITOR_TIMER = setInterval(tickSetupSyncMonitor, 2500);
}

export async function tickSetupSyncMonitor() {
  if (!setupState.SETUP_SYNC_MONITOR_ROOTS.length) return;
  // The run this poll belongs to: an answer for a stopped or restarted
  // monitor is dropped.
  const startedAt = setupState.SETUP_SYNC_MONITOR_STARTED_AT;
  const roots = setupState.SETUP_SYNC_MONITOR_ROOTS;
  const current = () => setupState.SETUP_SYNC_MONITOR_ROOTS === roots && setupState.SETUP_SYNC_MONITOR_STARTED_AT === startedAt;
  let copy;
  let status;
  try {
    [copy, status] = await Promise.all([requestStateCopy(), invoke('get_status', {})]);
  } catch (err) {
    if (!current()) return;
    const list = byId('setupSyncProgressList');
    if (list) list.replaceChildren(textElement('div', 'muted', 'Progress unavailable: ' + (errorText(err) || 'unknown error')));
    return;
  }
  if (!current()) return;
  // A large state's records are indexed in slices before the count.
  if (someTaskWithoutPath(copy)) {
    await filesIndexed('lastPaths', setupFilesOf(copy));
    if (!current()) return;
  }
  const rows = summarizeSetupSyncRoots(copy || {}, roots);
  const agent = status && status.status !== undefined && status.status !== null ? String(status.status).toLowerCase() : '';
  const syncing = agent === 'syncing' || agent === 'processing';
  const active = rows.reduce((sum, row) => sum + row.active, 0);
  setupState.SETUP_SYNC_MONITOR_IDLE_TICKS = !syncing && active === 0 ? setupState.SETUP_SYNC_MONITOR_IDLE_TICKS + 1 : 0;
  renderSetupSyncProgress(rows, { syncing });
  if (setupState.SETUP_SYNC_MONITOR_IDLE_TICKS >= 2 || Date.now() - startedAt > 1200000) stopSetupSyncMonitor({ keepCard: true });
}
