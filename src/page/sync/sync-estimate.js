// The sync estimate: the header chip, and the fresh estimate taken before
// every sync the page starts (with the first-sync preview).
import { invoke } from '../core/bridge.js';
import { byId, errorText, setText } from '../core/dom.js';
import { on } from '../core/events.js';
import { log } from '../core/log.js';
import { seams } from '../core/seams.js';
import { pageState } from '../core/state.js';

export const SYNC_ESTIMATE_MAX_AGE_MS = 30000;

// The last estimate and when it was asked for.
export const estimateState = pageState({ SYNC_ESTIMATE: null, SYNC_ESTIMATE_TS: 0 });

// Every settings load and save takes a fresh estimate (nobody waits for it).
on('settings-loaded', () => {
  updateSyncEstimate(true);
});
on('settings-saved', () => {
  updateSyncEstimate(true);
});

export function estimateCount(estimate, key) {
  const n = Number(estimate && estimate[key]);
  return Number.isFinite(n) ? n : 0;
}

export function estimateNumbers(estimate) {
  const total = estimateCount(estimate, 'candidate_count');
  const newCount = estimateCount(estimate, 'new_count');
  const changed = estimateCount(estimate, 'changed_count');
  const unchanged = estimateCount(estimate, 'unchanged_count');
  const given = estimate && estimate.feedback_count;
  const feedback = given === undefined || given === null ? newCount + changed : estimateCount(estimate, 'feedback_count');
  return { total, newCount, changed, unchanged, feedback };
}

export function renderSyncEstimate(estimate) {
  const chip = byId('syncStats');
  const line = byId('syncStatsLine');
  const detail = byId('syncStatsDetail');
  const sub = byId('syncStatsSub');
  if (!chip || !line || !detail || !sub) return;
  const n = estimateNumbers(estimate);
  setText(line, 'Sync: ' + n.feedback);
  setText(detail, 'Files: ' + n.total + ' (new ' + n.newCount + ', updated ' + n.changed + ', unchanged ' + n.unchanged + ')');
  setText(sub, 'Feedback est: ' + n.feedback);
  if (chip.title !== 'Feedback est: ' + n.feedback) chip.title = 'Feedback est: ' + n.feedback;
}

export function renderSyncEstimateUnavailable() {
  const line = byId('syncStatsLine');
  const detail = byId('syncStatsDetail');
  const sub = byId('syncStatsSub');
  setText(line, 'Sync: --');
  setText(detail, 'Sync estimate unavailable');
  setText(sub, '');
}

// An estimate is a full scan of the roots: one runs at a time, and the
// asks that come meanwhile share one more run after it (a row of saves
// starts two scans, not one each). An ask that takes a cached one may join
// the run under way.
export const estimateRuns = pageState({ ESTIMATE_RUNNING: null, ESTIMATE_NEXT: null });

async function takeEstimate() {
  const requestedAt = Date.now();
  try {
    const estimate = await invoke('estimate_sync', {});
    estimateState.SYNC_ESTIMATE = estimate;
    estimateState.SYNC_ESTIMATE_TS = requestedAt;
    renderSyncEstimate(estimate);
    return estimate;
  } catch (_) {
    renderSyncEstimateUnavailable();
    return null;
  }
}

function startEstimateRun() {
  const run = takeEstimate().finally(() => {
    if (estimateRuns.ESTIMATE_RUNNING === run) estimateRuns.ESTIMATE_RUNNING = null;
  });
  estimateRuns.ESTIMATE_RUNNING = run;
  return run;
}

export async function updateSyncEstimate(force = false) {
  if (!force && estimateState.SYNC_ESTIMATE && Date.now() - estimateState.SYNC_ESTIMATE_TS < SYNC_ESTIMATE_MAX_AGE_MS) {
    renderSyncEstimate(estimateState.SYNC_ESTIMATE);
    return estimateState.SYNC_ESTIMATE;
  }
  const running = estimateRuns.ESTIMATE_RUNNING;
  if (!running) return startEstimateRun();
  if (!force) return running;
  if (!estimateRuns.ESTIMATE_NEXT) {
    estimateRuns.ESTIMATE_NEXT = running.then(() => {
      estimateRuns.ESTIMATE_NEXT = null;
      return startEstimateRun();
    });
  }
  return estimateRuns.ESTIMATE_NEXT;
}

// Answers {ok, generate_feedback}; a failed estimate never blocks a sync.
export async function confirmSyncBudget(options = {}) {
  const opts = options && typeof options === 'object' ? options : {};
  const interactive = opts.interactive !== false;
  const wantPreview = opts.preview === true || (opts.preview !== false && interactive);
  let estimate;
  try {
    estimate = await invoke('estimate_sync', {});
    estimateState.SYNC_ESTIMATE = estimate;
    estimateState.SYNC_ESTIMATE_TS = Date.now();
    renderSyncEstimate(estimate);
  } catch (err) {
    log('[limit] estimate failed: ' + errorText(err));
    return { ok: true, generate_feedback: true };
  }
  const n = estimateNumbers(estimate);
  if (wantPreview && n.total > 0) {
    const go = await seams.confirmFirstSync({
      total: n.total,
      newCount: n.newCount,
      changed: n.changed,
      feedback: n.feedback,
    });
    if (!go) return { ok: false, generate_feedback: true };
  }
  return { ok: true, generate_feedback: true };
}
