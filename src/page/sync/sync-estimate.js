// The sync estimate: the header chip, and the fresh estimate taken before
// every sync the page starts (with the first-sync preview).
import { invoke } from '../core/bridge.js';
import { byId, errorText, setText } from '../core/dom.js';
import { log } from '../core/log.js';
import { ports } from '../core/ports.js';
import { state } from '../core/state.js';

export const SYNC_ESTIMATE_MAX_AGE_MS = 30000;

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

export async function updateSyncEstimate(force = false) {
  if (!force && state.SYNC_ESTIMATE && Date.now() - state.SYNC_ESTIMATE_TS < SYNC_ESTIMATE_MAX_AGE_MS) {
    renderSyncEstimate(state.SYNC_ESTIMATE);
    return state.SYNC_ESTIMATE;
  }
  const requestedAt = Date.now();
  try {
    const estimate = await invoke('estimate_sync', {});
    state.SYNC_ESTIMATE = estimate;
    state.SYNC_ESTIMATE_TS = requestedAt;
    renderSyncEstimate(estimate);
    return estimate;
  } catch (_) {
    renderSyncEstimateUnavailable();
    return null;
  }
}

// Answers {ok, generate_feedback}; a failed estimate never blocks a sync.
export async function confirmSyncBudget(options = {}) {
  const opts = options && typeof options === 'object' ? options : {};
  const interactive = opts.interactive !== false;
  const wantPreview = opts.preview === true || (opts.preview !== false && interactive);
  let estimate;
  try {
    estimate = await invoke('estimate_sync', {});
    state.SYNC_ESTIMATE = estimate;
    state.SYNC_ESTIMATE_TS = Date.now();
    renderSyncEstimate(estimate);
  } catch (err) {
    log('[limit] estimate failed: ' + errorText(err));
    return { ok: true, generate_feedback: true };
  }
  const n = estimateNumbers(estimate);
  const onboarding = typeof ports.shouldShowOnboardingUx === 'function' && ports.shouldShowOnboardingUx();
  const firstDone = typeof ports.hasFirstSyncComplete === 'function' ? ports.hasFirstSyncComplete() : state.LAST_SYNC_TS > 0;
  if (wantPreview && onboarding && !firstDone && n.total > 0 && typeof ports.showFirstSyncPreviewDialog === 'function') {
    const go = await ports.showFirstSyncPreviewDialog({
      total: n.total,
      newCount: n.newCount,
      changed: n.changed,
      feedback: n.feedback,
    });
    if (!go) return { ok: false, generate_feedback: true };
  }
  return { ok: true, generate_feedback: true };
}
