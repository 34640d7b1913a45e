// Sync control on the page: the agent's status chip and banner, the Sync and
// Pause buttons, the restart back-off of a wanted watch-mode agent, the
// reading of exit lines and the progress list of the Activity pane.
import { localTimeOfDay } from '../core/time-format.js';
import { connectionState } from '../account/connection.js';
import { invoke } from '../core/bridge.js';
import { DEFAULT_API_BASE, SYNC_STOP_GRACE_MS } from '../core/config.js';
import { byId, errorText, keepOrReplaceChildren, setText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { log, logNode } from '../core/log.js';
import { activeRootText, getRootPaths } from '../core/roots.js';
import { refreshStateCopy, stateFiles } from '../core/state-copy.js';
import { filesIndexNow, filesIndexed } from '../core/state-index.js';
import {
  pageState,
  setState,
  setSyncDesired,
  setSyncRestartAt,
  setSyncRestartBackoff,
  setSyncRestartTimer,
  setSyncRunning,
  state,
} from '../core/state.js';
import { selectTab, toast } from '../frame/navigation.js';
import { clearSyncRestart, noteSyncPaused, updatePauseButton } from '../frame/pane-basics.js';
import { recordClientMetric, recordIssueOnce } from '../core/metrics.js';
import { confirmSyncBudget } from './sync-estimate.js';

export const syncState = pageState({
  // The last successful sync (seconds since the epoch; 0: none yet).
  LAST_SYNC_TS: 0,
  // The banner that says a wanted sync stopped waits out a grace period.
  SYNC_STOP_TIMER: null,
  SYNC_STOP_REASON: '',
  // Whether the Activity tab's sync-progress section is shown.
  syncSectionExpanded: false,
  // The records whose index the progress list waits for, or null.
  progressWaitsFor: null,
});

export function setSyncSectionExpanded(value) {
  syncState.syncSectionExpanded = value;
}

// The connection's state is part of what the banner says.
on('connection-changed', () =>
  renderStatusBanner({ status: state.LAST_AGENT_STATUS, mode: state.LAST_AGENT_MODE, lastError: state.LAST_AGENT_ERROR }),
);
on('data-reset', () => {
  syncState.LAST_SYNC_TS = 0;
  renderStatusBanner({ status: '', mode: '', lastError: '' });
});

export const SYNC_RESTART_FIRST_SEC = 3;
export const SYNC_RESTART_MAX_SEC = 60;
export const SYNC_PROGRESS_MAX_ROWS = 6;

export function lowerText(value) {
  return value === null || value === undefined ? '' : String(value).toLowerCase();
}

export function timeOfDay(seconds) {
  return localTimeOfDay(new Date(seconds * 1000));
}

// The status chip lives in the document pane's header; a page without it
// gets an empty one just before the log box.
export function ensureStatusChip() {
  if (byId('status')) return;
  const chip = document.createElement('span');
  chip.id = 'status';
  if (logNode && logNode.parentNode) logNode.parentNode.insertBefore(chip, logNode);
  else document.body.appendChild(chip);
}

export function statusVariant(status) {
  if (status.includes('offline')) return 'error';
  if (['error', 'fail', 'stop'].some((word) => status.includes(word))) return 'error';
  if (['run', 'ok', 'active', 'sync'].some((word) => status.includes(word))) return 'ok';
  return 'idle';
}

export function finiteNumber(value) {
  if (typeof value !== 'number' && typeof value !== 'string') return 0;
  if (typeof value === 'string' && value.trim() === '') return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

export async function refreshStatus() {
  let answer;
  try {
    answer = await invoke('get_status', {});
  } catch (_) {
    return; // the chip and banner keep their last state
  }
  const record = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
  const statusText = record.status === null || record.status === undefined ? '' : String(record.status);
  const status = statusText.toLowerCase();
  const mode = lowerText(record.mode);
  syncState.LAST_SYNC_TS = finiteNumber(record.last_sync_ts);

  const chip = byId('status');
  if (chip) {
    if (chip.getAttribute('data-variant') !== statusVariant(status)) chip.setAttribute('data-variant', statusVariant(status));
    const dot = document.createElement('span');
    dot.className = 'dot';
    let text = (statusText || 'unknown') + ' ';
    if (syncState.LAST_SYNC_TS !== 0) text += '(last: ' + timeOfDay(syncState.LAST_SYNC_TS) + ')';
    if (chip.textContent !== text || !chip.querySelector('.dot')) chip.replaceChildren(dot, document.createTextNode(text));
  }

  const lastError = record.last_error === null || record.last_error === undefined ? '' : String(record.last_error);
  state.LAST_AGENT_STATUS = status;
  state.LAST_AGENT_MODE = mode;
  state.LAST_AGENT_ERROR = lastError;
  const watching = mode === 'watch' || mode === 'poll';
  setSyncRunning(watching && !status.includes('paused'));
  if (status.includes('paused') || mode === 'paused') {
    setSyncDesired(false);
    noteSyncPaused();
  }
  else if (watching) setSyncDesired(true);

  renderStatusBanner({ status, mode, lastError });
  updatePauseButton();

  // A sync on record marks the first sync done and may bring the first
  // value; the onboarding redraws either way.
  emit('sync-changed', { lastSyncTs: syncState.LAST_SYNC_TS });
}

// The banner and its button are written only where they differ from what
// they show: the status poll redraws them every few seconds.
export function showBanner(banner, text, variant, message) {
  if (banner.getAttribute('data-variant') !== variant) banner.setAttribute('data-variant', variant);
  setText(text, message);
  if (banner.hidden) banner.hidden = false;
}

export function showBannerAction(action, label, handler) {
  setText(action, label);
  if (action.hidden) action.hidden = false;
  action.onclick = handler;
}

export function restartSecondsLeft() {
  if (!state.SYNC_RESTART_TIMER || !state.SYNC_RESTART_AT) return 0;
  return Math.max(0, Math.ceil((state.SYNC_RESTART_AT - Date.now()) / 1000));
}

export function reviewPendingDeletes() {
  if (byId('tab-settings')) selectTab('tab-settings');
  const block = byId('pendingDeletesBlock');
  if (block && typeof block.scrollIntoView === 'function') block.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

// What the banner shows for `info`: { variant, message, action? } with the
// action as [label, handler], or null when it is hidden.
export function statusBannerContent(info) {
  const status = lowerText(info && info.status);
  const mode = lowerText(info && info.mode);
  const lastError = info && info.lastError ? String(info.lastError) : '';
  if (connectionState.CONNECTION_STATUS === 'off') {
    if (!(state.CFG && state.CFG.auth_token)) return null;
    return { variant: 'error', message: lastError ? 'Offline: ' + lastError : 'Offline: unable to reach server.' };
  }
  if (status.includes('paused') || mode === 'paused') {
    return { variant: 'warn', message: 'Sync paused.', action: ['Resume', () => startSyncFromUI({ interactive: true })] };
  }
  if (['crash', 'stopped', 'error', 'exit'].some((word) => status.includes(word))) {
    let message = lastError ? 'Sync stopped: ' + lastError : 'Sync stopped unexpectedly.';
    const retryIn = restartSecondsLeft();
    if (state.SYNC_DESIRED && retryIn > 0) message += ' Retrying in ' + retryIn + 's.';
    return { variant: 'error', message, action: ['Restart', () => startSyncFromUI({ interactive: true })] };
  }
  const confirmDeletes = byId('confirmRemoteDeletes');
  if (confirmDeletes && confirmDeletes.checked && state.PENDING_REMOTE_DELETES > 0) {
    return { variant: 'warn', message: state.PENDING_REMOTE_DELETES + ' remote deletions need review.', action: ['Review', reviewPendingDeletes] };
  }
  return null;
}

export function renderStatusBanner(info) {
  const banner = byId('statusBanner');
  const text = byId('statusBannerText');
  const action = byId('statusBannerAction');
  if (!banner || !text || !action) return;
  const shown = statusBannerContent(info);
  if (shown) showBanner(banner, text, shown.variant, shown.message);
  else {
    if (!banner.hidden) banner.hidden = true;
    if (banner.hasAttribute('data-variant')) banner.removeAttribute('data-variant');
  }
  if (shown && shown.action) showBannerAction(action, ...shown.action);
  else {
    if (!action.hidden) action.hidden = true;
    action.onclick = null;
  }
}

// The connection state a restart waits for. The badge shows "Reconnecting"
// (state warn) over an "ok" probe result while a wanted sync is down, which
// is exactly when a restart is due, so the probes' own result counts here.
export function connectionAllowsRestart() {
  return connectionState.CONNECTION_STATUS_PROBED === 'ok';
}

export function scheduleSyncRestart(reason) {
  if (!state.SYNC_DESIRED || state.SYNC_RESTART_TIMER || !connectionAllowsRestart() || !(state.CFG && state.CFG.auth_token)) return;
  const delay =
    state.SYNC_RESTART_BACKOFF === 0 ? SYNC_RESTART_FIRST_SEC : Math.min(SYNC_RESTART_MAX_SEC, state.SYNC_RESTART_BACKOFF * 2);
  const why = reason === undefined || reason === null ? '' : String(reason);
  setSyncRestartBackoff(delay);
  setSyncRestartAt(Date.now() + delay * 1000);
  setSyncRestartTimer(setTimeout(() => runSyncRestart(why), delay * 1000));
  scheduleSyncStopBanner(why);
}

export async function runSyncRestart(reason) {
  setSyncRestartTimer(null);
  setSyncRestartAt(0);
  await startSyncFromUI({ interactive: false });
  if (state.SYNC_RUNNING) {
    setSyncRestartBackoff(0);
    state.LAST_AGENT_STATUS = '';
    state.LAST_AGENT_MODE = '';
    state.LAST_AGENT_ERROR = '';
    clearSyncStopBanner();
    renderStatusBanner({ status: '', mode: '', lastError: '' });
  } else if (state.SYNC_DESIRED) {
    scheduleSyncRestart(reason);
  }
}

export function scheduleSyncStopBanner(reason) {
  syncState.SYNC_STOP_REASON = reason === undefined || reason === null ? '' : String(reason);
  if (syncState.SYNC_STOP_TIMER) return;
  syncState.SYNC_STOP_TIMER = setTimeout(() => {
    syncState.SYNC_STOP_TIMER = null;
    if (state.SYNC_RUNNING || !state.SYNC_DESIRED) return;
    renderStatusBanner({ status: 'stopped', mode: 'stopped', lastError: syncState.SYNC_STOP_REASON });
  }, SYNC_STOP_GRACE_MS);
}

export function clearSyncStopBanner() {
  if (syncState.SYNC_STOP_TIMER) clearTimeout(syncState.SYNC_STOP_TIMER);
  syncState.SYNC_STOP_TIMER = null;
  syncState.SYNC_STOP_REASON = '';
}

// The login screen's base when its field is on the page; without the field
// the stored base, so a custom service keeps receiving its own token.
export function syncApiBase() {
  const field = byId('api');
  if (field) return String(field.value || '').trim() || DEFAULT_API_BASE;
  return (state.CFG && state.CFG.base_url) || DEFAULT_API_BASE;
}

export function gatherSyncRequest() {
  const notifySwitch = byId('notify');
  return {
    apiBase: syncApiBase(),
    rootPath: activeRootText(),
    rootPaths: getRootPaths(),
    notify: notifySwitch ? !!notifySwitch.checked : true,
  };
}

export function recordUsage(event, payload) {
  recordClientMetric('usage', event, payload);
}

export function recordIssue(event, payload, key) {
  recordIssueOnce(event, payload, key);
}

export async function budgetFor(interactive) {
  return confirmSyncBudget({ interactive });
}

export async function startSyncFromUI(options) {
  const interactive = !!(options && options.interactive);
  const request = gatherSyncRequest();
  const budget = await budgetFor(interactive);
  if (!budget.ok) {
    log('[sync] start cancelled at the first-sync preview');
    return;
  }
  const generateFeedback = budget.generate_feedback;
  try {
    await invoke('start_sync', {
      apiBase: request.apiBase,
      rootPath: request.rootPath,
      rootPaths: request.rootPaths,
      notify: request.notify,
      generateFeedback,
    });
    setSyncRunning(true);
    setSyncDesired(true);
    clearSyncRestart();
    clearSyncStopBanner();
    updatePauseButton();
    recordUsage('sync_started', {
      interactive,
      roots: request.rootPaths.length,
      generate_feedback: generateFeedback,
    });
  } catch (err) {
    const message = errorText(err) || 'unknown error';
    log('[sync] ' + message);
    toast('Failed to start sync: ' + message, 'error');
    recordIssue('sync_start_failed', { error: message });
  }
}

export async function syncOnceFromUI() {
  const request = gatherSyncRequest();
  const budget = await budgetFor(true);
  if (!budget.ok) {
    log('[sync] sync cancelled at the first-sync preview');
    return;
  }
  log('[sync] invoking sync_once api=' + request.apiBase + ' root=' + request.rootPath);
  try {
    await invoke('sync_once', {
      apiBase: request.apiBase,
      rootPath: request.rootPath,
      rootPaths: request.rootPaths,
      generateFeedback: budget.generate_feedback,
    });
    log('[app] sync once started');
    toast('Sync started', 'ok');
  } catch (err) {
    // The toast says why, as the failed start's toast does.
    const message = errorText(err);
    log('[error] ' + message);
    toast(message ? 'Failed to sync: ' + message : 'Failed to sync', 'error');
  }
}

export async function pauseSyncFromUI() {
  if (!state.SYNC_RUNNING) {
    await startSyncFromUI({ interactive: true });
    return;
  }
  setSyncDesired(false);
  clearSyncRestart();
  try {
    await invoke('stop_sync', {});
    setSyncRunning(false);
    noteSyncPaused();
    updatePauseButton();
    toast('Sync paused', 'ok');
  } catch (err) {
    log('[pause] ' + errorText(err));
    toast('Failed to pause', 'error');
  }
}

// The code after the first "code=" that is directly followed by digits;
// null when there is none (a one-shot exit line carries none).
export function parseSyncExitCode(line) {
  const match = /code=(\d+)/.exec(String(line === null || line === undefined ? '' : line));
  return match ? parseInt(match[1], 10) : null;
}

export function handleSyncExit(line) {
  const code = parseSyncExitCode(line);
  setSyncRunning(false);
  updatePauseButton();
  let reason = 'Sync exited.';
  if (code === 0) reason = 'Sync stopped.';
  else if (code !== null) reason = 'Sync exited with code ' + code + '.';
  state.LAST_AGENT_STATUS = 'stopped';
  state.LAST_AGENT_MODE = 'stopped';
  state.LAST_AGENT_ERROR = reason;
  if (state.SYNC_DESIRED) scheduleSyncRestart(reason);
  else renderStatusBanner({ status: 'stopped', mode: 'stopped', lastError: reason });
  if (code !== null && code !== 0) recordIssue('sync_exit_nonzero', { code, reason }, 'sync-exit:' + code);
  else recordUsage('sync_stopped', { code: code === null ? 0 : code });
}

// ---- progress list ------------------------------------------------------

export function taskDisplayName(docId, task, files) {
  let path = typeof task.path === 'string' && task.path ? task.path : '';
  if (!path) {
    // The first record holding the id: one index per value of the records,
    // not a walk of them per task.
    const found = filesIndexNow('firstPaths', files, true).firstPathOfId.get(docId);
    if (found !== undefined) path = found;
  }
  if (!path) return 'Doc ' + docId.slice(0, 8);
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

export function wholeNumber(value) {
  const n = parseInt(value, 10);
  return Number.isFinite(n) ? n : 0;
}

export function givenOr(value, fallback) {
  return value === null || value === undefined ? fallback : Number(value) || 0;
}

export function taskUpdated(task) {
  return typeof task.last_update === 'number' && Number.isFinite(task.last_update) ? task.last_update : null;
}

export function taskRow(docId, task, files) {
  const status = task.status === null || task.status === undefined ? 'queued' : lowerText(task.status);
  const completed = status === 'completed';
  const chunkIds = Array.isArray(task.chunk_task_ids) ? task.chunk_task_ids.length : 0;
  // A count the agent sent is taken as it is, 0 included; only a missing one falls back.
  const total = givenOr(task.total_chunks, chunkIds) || 1;
  const done = givenOr(task.completed_chunks, completed ? total : 0);
  const progressRaw = givenOr(task.progress, completed ? 100 : 0);
  const progress = Math.min(100, Math.max(0, wholeNumber(progressRaw)));
  return { docId, name: taskDisplayName(docId, task, files), status, total, done, progress, updated: taskUpdated(task) };
}

export function progressRail(percent) {
  const rail = document.createElement('div');
  rail.className = 'progress-rail';
  const fill = document.createElement('div');
  fill.className = 'progress-fill';
  fill.style.width = percent + '%';
  rail.appendChild(fill);
  return rail;
}

export function statusPill(status) {
  const pill = document.createElement('span');
  let text = 'Queued';
  let kind = 'pill-queued';
  if (status === 'completed') {
    text = 'Completed';
    kind = 'pill-completed';
  } else if (status === 'processing') {
    text = 'Processing';
    kind = 'pill-processing';
  } else if (status === 'failed' || status === 'error') {
    text = 'Failed';
    kind = 'pill-failed';
  } else if (status === 'submitted') {
    text = 'Sent';
  }
  pill.className = 'pill pill-status ' + kind;
  pill.textContent = text;
  return pill;
}

export function renderSyncProgress() {
  const list = byId('syncProgress');
  if (!list) return;
  const wrap = byId('syncProgressWrap');
  const tasks = state.STATE && state.STATE.tasks && typeof state.STATE.tasks === 'object' ? state.STATE.tasks : {};
  const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? state.STATE.files : {};
  const listed = Object.entries(tasks).filter(([, task]) => task && typeof task === 'object');
  // Array sort is stable: equal times keep the order of the map. Only the
  // rows drawn are named.
  listed.sort(([, a], [, b]) => (taskUpdated(b) || 0) - (taskUpdated(a) || 0));
  listed.length = Math.min(listed.length, SYNC_PROGRESS_MAX_ROWS);
  // A task without a path is named from the records' index; a large one is
  // made in slices and the list drawn once it is (the list drawn before
  // stays meanwhile).
  if (listed.some(([, task]) => !(typeof task.path === 'string' && task.path)) && !filesIndexNow('firstPaths', files)) {
    if (syncState.progressWaitsFor !== files) {
      syncState.progressWaitsFor = files;
      filesIndexed('firstPaths', files).then(() => {
        if (syncState.progressWaitsFor !== files) return;
        syncState.progressWaitsFor = null;
        if (stateFiles() === files) renderSyncProgress();
      });
    }
    return;
  }
  const kept = listed.map(([docId, task]) => taskRow(docId, task, files));

  // Built apart and merged, so a tick with nothing new changes no element.
  const out = document.createElement('div');
  if (kept.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'muted small';
    empty.textContent = 'No active document processing.';
    out.appendChild(empty);
    keepOrReplaceChildren(list, [...out.children]);
    if (wrap && !syncState.syncSectionExpanded) wrap.hidden = true;
    return;
  }
  if (wrap) wrap.hidden = false;
  if (!syncState.syncSectionExpanded) {
    setSyncSectionExpanded(true);
    const toggle = byId('toggleSyncSection');
    if (toggle) toggle.textContent = 'Hide Status';
  }

  let doneSum = 0;
  let totalSum = 0;
  for (const row of kept) {
    doneSum += row.done;
    totalSum += row.total;
  }
  if (totalSum === 0) totalSum = 1;
  const percent = Math.min(100, Math.round((doneSum / totalSum) * 100));
  const overall = document.createElement('div');
  overall.className = 'sync-overall';
  const overallHead = document.createElement('div');
  overallHead.className = 'sync-overall-head';
  const overallText = document.createElement('span');
  overallText.textContent = 'Processing ' + doneSum + '/' + totalSum + ' chunks';
  const overallPercent = document.createElement('span');
  overallPercent.textContent = percent + '%';
  overallHead.append(overallText, overallPercent);
  overall.append(overallHead, progressRail(percent));
  out.appendChild(overall);

  for (const row of kept) {
    const item = document.createElement('div');
    item.className = 'sync-task';
    const head = document.createElement('div');
    head.className = 'sync-task-head';
    const name = document.createElement('span');
    name.className = 'sync-task-name';
    name.textContent = row.name;
    head.append(name, statusPill(row.status));
    const meta = document.createElement('div');
    meta.className = 'muted small';
    let metaText = row.done + '/' + row.total + ' chunks ';
    if (row.updated !== null) metaText += '• Updated ' + timeOfDay(row.updated);
    meta.textContent = metaText;
    item.append(head, meta, progressRail(row.progress));
    out.appendChild(item);
  }
  keepOrReplaceChildren(list, [...out.children]);
}

export function bindSyncControls() {
  ensureStatusChip();
  const once = byId('syncOnce');
  if (once) once.addEventListener('click', () => syncOnceFromUI());
  const pause = byId('pauseSync');
  if (pause) pause.addEventListener('click', () => pauseSyncFromUI());
}

export async function refreshSyncProgress() {
  await refreshStateCopy();
  renderSyncProgress();
}

// The Activity tab's sync-progress section, shown at start, and its Clear
// Tasks button.
export function bindSyncCollapsers() {
  const syncToggle = byId('toggleSyncSection');
  const syncWrap = byId('syncProgressWrap');
  if (syncToggle && syncWrap) {
    setSyncSectionExpanded(true);
    syncWrap.hidden = false;
    syncToggle.textContent = 'Hide Status';
    syncToggle.addEventListener('click', () => {
      setSyncSectionExpanded(!syncState.syncSectionExpanded);
      syncWrap.hidden = !syncState.syncSectionExpanded;
      syncToggle.textContent = syncState.syncSectionExpanded ? 'Hide Status' : 'Show Status';
    });
  }

  const clearTasks = byId('clearTasks');
  if (clearTasks) {
    clearTasks.addEventListener('click', async () => {
      try {
        await invoke('clear_tasks', {});
        // The copy from get_state is shared and frozen: a new one replaces it.
        if (state.STATE && 'tasks' in state.STATE) setState(Object.assign({}, state.STATE, { tasks: {} }));
        renderSyncProgress();
        toast('Cleared tasks', 'ok');
      } catch (err) {
        toast('Failed to clear', 'error');
        log('[clear] ' + errorText(err));
      }
    });
  }
}
