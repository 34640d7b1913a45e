// The onboarding dialogs: get-started (the two ways to set up folders), the
// first-sync preview (what the first sync will process, answered once per
// showing) and the first-value dialog (the first actionable events after the
// first sync). While any onboarding stage is open the page steps back.
import { formatWhen } from '../core/time-format.js';
import { byId, clampText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { pageState } from '../core/state.js';
import { bindModalBackdrop, closeModal, isModalOpen, openModal } from '../frame/dialogs.js';
import {
  hasFirstSyncComplete,
  isOnboardingUnread,
  isSetupUtilityDismissed,
  markOnboardingTimestamp,
  onboardingEvents,
  onboardingFieldSet,
  onboardingIntentLabel,
  onboardingPlural,
  onboardingRootPaths,
  onboardingSignedIn,
  onboardingState,
  onboardingStateCount,
  recordOnboardingMetric,
  renderOnboardingUI,
  shouldShowOnboardingUx,
} from './onboarding-state.js';
import { computeNotifRank } from '../notifications/notif-model.js';
import { openNotificationsForReview } from '../notifications/notifications.js';

// Whether the first-value dialog shows its events.
export const onboardingDialogsState = pageState({ FIRST_VALUE_VISIBLE: false });

// The first value may come with a refresh of the notifications or a sync on
// record (after the onboarding marked the first sync).
on('notifications-refreshed', () => maybeShowFirstValueModal());
on('sync-changed', ({ lastSyncTs }) => {
  if (lastSyncTs !== 0) maybeShowFirstValueModal();
});
on('user-left', () => {
  onboardingDialogsState.FIRST_VALUE_VISIBLE = false;
});
// After the data reset, once every pane closed what it holds.
on('data-reset', () => {
  onboardingDialogsState.FIRST_VALUE_VISIBLE = false;
  updateOnboardingFocusState();
}, { last: true });

export const ONBOARDING_STAGE_IDS = ['setupModal', 'getStartedModal', 'firstSyncPreviewModal', 'firstValueModal'];
export const FIRST_VALUE_LIMIT = 3;
export const FIRST_VALUE_RATIONALE_MAX = 160;
export const FIRST_VALUE_DEFAULT_RATIONALE = 'Review this update to understand what changed.';

export function updateOnboardingFocusState() {
  const open = ONBOARDING_STAGE_IDS.some((id) => isModalOpen(id));
  document.body.classList.toggle('onboarding-focus', open);
}

// ---- Get started ----

export function shouldShowGetStartedLauncher() {
  return (
    onboardingSignedIn() &&
    !onboardingFieldSet(onboardingState.ONBOARDING.get_started_seen_at) &&
    !isSetupUtilityDismissed() &&
    onboardingStateCount('groups') === 0 &&
    onboardingStateCount('files') === 0
  );
}

export function showGetStartedModal(options) {
  const auto = !!(options && options.auto);
  if (!byId('getStartedModal')) return;
  openModal('getStartedModal');
  updateOnboardingFocusState();
  recordOnboardingMetric('onboarding_get_started_opened', { auto });
  markOnboardingTimestamp('get_started_seen_at', 'onboarding_get_started_shown', { auto });
}

export function hideGetStartedModal() {
  closeModal('getStartedModal');
  updateOnboardingFocusState();
}

export function chooseGetStarted(mode) {
  hideGetStartedModal();
  recordOnboardingMetric('onboarding_get_started_selected', { mode });
  // Both choices count as an automatic opening of the set-up flow.
  if (mode === 'fresh_velorin') {
    emit('setup-requested', { auto: true, seedFromRoots: false, mode, resetSelection: true });
  } else {
    emit('setup-requested', { auto: true, seedFromRoots: true, mode });
  }
}

// ---- First-sync preview ----

// Before a sync the page starts: while the onboarding shows and the first
// sync is still to come, the preview asks; true goes ahead.
export function confirmFirstSync(figures) {
  if (!shouldShowOnboardingUx() || hasFirstSyncComplete()) return true;
  return showFirstSyncPreviewDialog(figures);
}

export function previewFigure(value) {
  const n = Number(value);
  return value === null || value === undefined || value === '' || !Number.isFinite(n) ? 0 : n;
}

// Resolves true (run) or false (do not run). Each showing resolves exactly
// once; a call while a showing waits answers false at once, so one click
// never starts two syncs.
export function showFirstSyncPreviewDialog(figures) {
  const modal = byId('firstSyncPreviewModal');
  if (!modal) return Promise.resolve(true);
  if (typeof modal._previewAnswer === 'function') {
    if (modal.classList.contains('show')) return Promise.resolve(false);
    // Hidden from outside while waiting: that showing ends unanswered.
    modal._previewAnswer(false, null);
  }
  const given = figures && typeof figures === 'object' ? figures : {};
  const values = {
    firstSyncPreviewFiles: previewFigure(given.total),
    firstSyncPreviewNew: previewFigure(given.newCount),
    firstSyncPreviewChanged: previewFigure(given.changed),
    firstSyncPreviewFeedback: previewFigure(given.feedback),
  };
  for (const [id, value] of Object.entries(values)) {
    const node = byId(id);
    if (node) node.textContent = String(value);
  }
  const folders = onboardingRootPaths().length;
  const status = byId('firstSyncPreviewStatus');
  if (status) status.textContent = `You are about to sync ${folders} folder${onboardingPlural(folders)}.`;

  return new Promise((resolve) => {
    const run = byId('firstSyncPreviewRun');
    const cancel = byId('firstSyncPreviewCancel');
    const close = byId('closeFirstSyncPreview');
    const onRun = () => answer(true, 'onboarding_first_sync_preview_confirmed');
    const onCancel = () => answer(false, 'onboarding_first_sync_preview_cancelled');
    const onBackdrop = (event) => {
      if (event.target === modal) onCancel();
    };
    function answer(value, metric) {
      if (run) run.removeEventListener('click', onRun);
      if (cancel) cancel.removeEventListener('click', onCancel);
      if (close) close.removeEventListener('click', onCancel);
      modal.removeEventListener('click', onBackdrop);
      modal._previewAnswer = null;
      closeModal('firstSyncPreviewModal');
      updateOnboardingFocusState();
      if (metric) recordOnboardingMetric(metric, {});
      resolve(value);
    }
    if (run) run.addEventListener('click', onRun);
    if (cancel) cancel.addEventListener('click', onCancel);
    if (close) close.addEventListener('click', onCancel);
    modal.addEventListener('click', onBackdrop);
    modal._previewAnswer = answer;
    openModal('firstSyncPreviewModal');
    updateOnboardingFocusState();
    recordOnboardingMetric('onboarding_first_sync_preview_shown', {
      total: values.firstSyncPreviewFiles,
      feedback: values.firstSyncPreviewFeedback,
    });
  });
}

// ---- First value ----

export function firstValueRank(event) {
  const rank = Number(computeNotifRank(event));
  return Number.isFinite(rank) ? rank : 0;
}

export function firstValueTime(event) {
  const at = Date.parse(event && event.created_at);
  return Number.isFinite(at) ? at : -Infinity;
}

export function buildFirstValueItems(limit) {
  const wanted = Number(limit);
  const keep = Number.isFinite(wanted) ? Math.max(1, Math.floor(wanted)) : FIRST_VALUE_LIMIT;
  const items = onboardingEvents()
    .filter((event) => isOnboardingUnread(event))
    .map((event) => ({ event, rank: firstValueRank(event), at: firstValueTime(event) }));
  items.sort((a, b) => b.rank - a.rank || (b.at > a.at ? 1 : b.at < a.at ? -1 : 0));
  return items.slice(0, keep).map(({ event, rank }) => ({ event, rank }));
}

export function firstValueRationale(event) {
  const list = event.rationale;
  const first = Array.isArray(list) ? list[0] : typeof list === 'string' ? list : null;
  const text = first === null || first === undefined || typeof first === 'object' ? '' : String(first).trim();
  const chosen = text || FIRST_VALUE_DEFAULT_RATIONALE;
  return String(clampText(chosen, FIRST_VALUE_RATIONALE_MAX));
}

export function firstValueWhen(event) {
  return String(formatWhen(event.created_at));
}

export function firstValueRow(item) {
  const row = document.createElement('div');
  row.className = 'first-value-item';
  const title = document.createElement('div');
  title.className = 'first-value-title';
  title.textContent = onboardingIntentLabel(item.event.intent);
  const meta = document.createElement('div');
  meta.className = 'first-value-meta';
  meta.textContent = `${firstValueWhen(item.event)} • score ${item.rank}`;
  const why = document.createElement('div');
  why.className = 'first-value-rationale';
  why.textContent = firstValueRationale(item.event);
  row.append(title, meta, why);
  return row;
}

export function showFirstValueModal(items) {
  const modal = byId('firstValueModal');
  const list = byId('firstValueList');
  if (!modal || !list) return false;
  list.replaceChildren();
  const rows = Array.isArray(items) ? items : [];
  if (rows.length === 0) return false;
  for (const item of rows) list.appendChild(firstValueRow(item));
  onboardingDialogsState.FIRST_VALUE_VISIBLE = true;
  openModal('firstValueModal');
  updateOnboardingFocusState();
  recordOnboardingMetric('onboarding_first_value_shown', { count: rows.length });
  return true;
}

export function hideFirstValueModal() {
  closeModal('firstValueModal');
  onboardingDialogsState.FIRST_VALUE_VISIBLE = false;
  updateOnboardingFocusState();
}

export function maybeShowFirstValueModal() {
  if (!byId('firstValueModal')) return false;
  if (!onboardingSignedIn() || !shouldShowOnboardingUx() || !hasFirstSyncComplete()) return false;
  if (onboardingFieldSet(onboardingState.ONBOARDING.first_value_seen_at)) return false;
  if (onboardingDialogsState.FIRST_VALUE_VISIBLE || isModalOpen('firstValueModal')) return false;
  const items = buildFirstValueItems(FIRST_VALUE_LIMIT);
  if (items.length === 0) return false;
  return showFirstValueModal(items);
}

export function dismissFirstValue() {
  hideFirstValueModal();
  markOnboardingTimestamp('first_value_seen_at', 'onboarding_first_value_dismissed', {});
  renderOnboardingUI();
}

export function reviewFirstValueNow() {
  const ids = buildFirstValueItems(FIRST_VALUE_LIMIT)
    .map((item) => item.event.event_id)
    .filter((id) => id !== null && id !== undefined && id !== '');
  hideFirstValueModal();
  markOnboardingTimestamp('first_value_seen_at', 'onboarding_first_value_review_now', { count: ids.length });
  openNotificationsForReview(ids);
  renderOnboardingUI();
}

// Only the buttons and the outside click answer these dialogs; Escape does not.
export function bindOnboardingDialogs() {
  const bind = (id, handler) => {
    const node = byId(id);
    if (node) node.addEventListener('click', handler);
  };
  bind('closeGetStarted', hideGetStartedModal);
  bindModalBackdrop('getStartedModal', hideGetStartedModal);
  bind('getStartedLater', () => {
    hideGetStartedModal();
    recordOnboardingMetric('onboarding_get_started_later', {});
  });
  bind('getStartedGuided', () => chooseGetStarted('track_roots'));
  bind('getStartedFresh', () => chooseGetStarted('fresh_velorin'));
  bind('openGetStarted', () => showGetStartedModal({ auto: false }));
  bind('closeFirstValue', dismissFirstValue);
  bind('firstValueLater', dismissFirstValue);
  bindModalBackdrop('firstValueModal', dismissFirstValue);
  bind('firstValueReviewNow', reviewFirstValueNow);
}
