// Onboarding: the per-user record in local storage, the four-step checklist
// and the single next action derived from it and from the live page state,
// and the surfaces that show them (the Main tab's checklist card, the settings
// checklist, the status line and strip under the header tabs, and the demo
// cards of the notifications pane). The "What changed since yesterday?"
// view is the notifications pane's (notifications.js).
import { formatWhen } from '../core/time-format.js';
import {
  ONBOARDING_DEFAULT,
  ONBOARDING_STATE_PREFIX,
  ONBOARDING_STRIP_DISMISS_PREFIX,
  SETUP_DISMISS_PREFIX,
} from '../core/config.js';
import { byId, keepOrReplaceChildren, setText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { getRootPaths } from '../core/roots.js';
import { isSignedIn, userStorageKey } from '../core/session.js';
import { pageState, state } from '../core/state.js';
import { setStorageFlag, storageFlag, storageGet, storageSet } from '../core/storage.js';
import { navigationState } from '../frame/navigation.js';
import { NOTIF_STATE, appendNotifTimePills, isUnreadNotificationEvent, notifIntentLabel } from '../notifications/notif-model.js';
import { openNotificationsForReview, openYesterdayChangesView, renderNotifications } from '../notifications/notifications.js';
import { syncState } from '../sync/sync.js';
import { recordClientMetric } from '../core/metrics.js';

// The user's record (kept per user in local storage) and the checklist's
// progress as last recorded as a metric.
export const onboardingState = pageState({ ONBOARDING: { ...ONBOARDING_DEFAULT }, ONBOARDING_PROGRESS_LAST: '' });

export function setOnboarding(value) {
  onboardingState.ONBOARDING = value;
}
export function setOnboardingProgressLast(value) {
  onboardingState.ONBOARDING_PROGRESS_LAST = value;
}

// The record follows the settings' user; the status line and strip the tab.
on('settings-read', () => {
  loadOnboardingState();
  setOnboardingProgressLast('');
});
on('tab-shown', () => {
  renderUtilityStatusLine();
  renderOnboardingStrip();
  updateOnboardingAttentionLayout();
});
// The checklist's marks: the first sync on record, the first triage or share.
on('sync-changed', ({ lastSyncTs }) => {
  if (lastSyncTs !== 0) markOnboardingTimestamp('first_sync_completed_at', 'onboarding_first_sync_completed', { last_sync_ts: lastSyncTs });
});
on('notification-triaged', ({ action, event_id }) => {
  markOnboardingTimestamp('first_triage_completed_at', 'onboarding_first_triage_completed', { action, event_id });
});
on('notification-shared', ({ event_id }) => {
  markOnboardingTimestamp('first_triage_completed_at', 'onboarding_first_triage_completed', { action: 'share', event_id });
});
// Signed out or reset, the defaults stand in memory (the stored record comes
// back at the next sign-in).
on('signed-out', () => {
  resetOnboardingState();
  setOnboardingProgressLast('');
}, { last: true });
on('data-reset', () => {
  resetOnboardingState();
  setOnboardingProgressLast('');
});
// The onboarding draws from what every other pane made of these, so it
// redraws after them.
for (const name of [
  'signed-in',
  'signed-out',
  'settings-applied',
  'settings-saved',
  'notifications-shown',
  'notifications-refreshed',
  'notification-triaged',
  'sync-changed',
  'files-shown',
]) {
  on(name, () => renderOnboardingUI(), { last: true });
}

export const ONBOARDING_ITEM_LINK_LABELS = { setup: 'Open Setup', sync: 'Run Sync', triage: 'Review' };
export const ONBOARDING_STATUS_ACTION_LABELS = { setup: 'Finish Setup', sync: 'Run Sync', triage: 'Review' };
export const ONBOARDING_STRIP_ACTION_LABELS = { setup: 'Finish Setup', sync: 'Run Sync', triage: 'Review Updates' };
export const ONBOARDING_DEMO_BODY = 'No live updates yet. Demo mode is active so you can preview how triage works.';
// Sample cards of demo mode: intent, age in minutes at render time, rationale.
export const ONBOARDING_DEMO_SAMPLES = [
  ['potential_conflict', 18, 'A teammate changed the same section you modified yesterday.'],
  ['relevant_update', 120, 'A related document introduced new requirements that affect this file.'],
  ['quiet_validation', 420, 'Your latest edits align with teammate comments and no conflicts were found.'],
];

// A failure of a usage metric never reaches the caller.
export function recordOnboardingMetric(event, payload) {
  try {
    const pending = recordClientMetric('usage', event, payload || {});
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* the metrics pane logs its own failures */
  }
}

export function onboardingPlural(n) {
  return n === 1 ? '' : 's';
}

export function onboardingSignedIn() {
  return isSignedIn();
}

export function onboardingFieldSet(value) {
  return value !== null && value !== undefined && value !== '' && value !== false;
}

export function onboardingIsObject(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

// ---- The record ----

export function loadOnboardingState() {
  setOnboarding({ ...ONBOARDING_DEFAULT });
  const raw = storageGet(userStorageKey(ONBOARDING_STATE_PREFIX), null);
  if (!raw) return onboardingState.ONBOARDING;
  let stored;
  try {
    stored = JSON.parse(raw);
  } catch (_) {
    return onboardingState.ONBOARDING;
  }
  if (!onboardingIsObject(stored)) return onboardingState.ONBOARDING;
  // Stored fields win; fields this page does not know stay and are written back.
  setOnboarding({ ...ONBOARDING_DEFAULT, ...stored });
  return onboardingState.ONBOARDING;
}

export function storeOnboardingState() {
  let text;
  try {
    text = JSON.stringify(onboardingState.ONBOARDING);
  } catch (_) {
    return;
  }
  storageSet(userStorageKey(ONBOARDING_STATE_PREFIX), text);
}

export function updateOnboardingState(patch) {
  if (!onboardingIsObject(patch)) return onboardingState.ONBOARDING;
  setOnboarding({ ...onboardingState.ONBOARDING, ...patch });
  storeOnboardingState();
  return onboardingState.ONBOARDING;
}

// Sets a time field once; true only when it changed.
export function markOnboardingTimestamp(field, event, payload) {
  const name = field === null || field === undefined ? '' : String(field).trim();
  if (!name) return false;
  if (onboardingFieldSet(onboardingState.ONBOARDING[name])) return false;
  setOnboarding({ ...onboardingState.ONBOARDING, [name]: new Date().toISOString() });
  storeOnboardingState();
  if (event) recordOnboardingMetric(String(event), onboardingIsObject(payload) ? payload : {});
  return true;
}

// Defaults in memory only: the stored record comes back at the next sign-in.
export function resetOnboardingState() {
  setOnboarding({ ...ONBOARDING_DEFAULT });
  return onboardingState.ONBOARDING;
}

// ---- Pure reads ----

export function onboardingEvents() {
  if (!Array.isArray(NOTIF_STATE.events)) return [];
  return NOTIF_STATE.events.filter((event) => onboardingIsObject(event));
}

export function onboardingRootPaths() {
  return getRootPaths();
}

export function onboardingStateCount(key) {
  const map = state.STATE && onboardingIsObject(state.STATE[key]) ? state.STATE[key] : null;
  return map ? Object.keys(map).length : 0;
}

export function hasFirstSyncComplete() {
  return onboardingFieldSet(onboardingState.ONBOARDING.first_sync_completed_at) || Number(syncState.LAST_SYNC_TS) > 0;
}

export function onboardingDelivery(event) {
  const value = event && event.delivery_action;
  return value === null || value === undefined ? '' : String(value).toLowerCase();
}

export function isOnboardingUnread(event) {
  return isUnreadNotificationEvent(event);
}

export function unreadNotificationCounts() {
  let priority = 0;
  let digest = 0;
  for (const event of onboardingEvents()) {
    if (!isOnboardingUnread(event)) continue;
    if (onboardingDelivery(event) === 'push') priority += 1;
    else digest += 1;
  }
  return { priority, digest, total: priority + digest };
}

export function onboardingChecklistItems() {
  const events = onboardingEvents();
  const syncDone = hasFirstSyncComplete();
  const triageDone =
    onboardingFieldSet(onboardingState.ONBOARDING.first_triage_completed_at) ||
    (events.length === 0 && syncDone) ||
    events.some((event) => !!(event.acknowledged_at || event.dismissed_at));
  return [
    { key: 'roots', label: 'Add folders', done: onboardingRootPaths().length > 0, action: 'setup' },
    { key: 'groups', label: 'Map folders to groups', done: onboardingStateCount('groups') > 0, action: 'setup' },
    { key: 'sync', label: 'Complete first sync', done: syncDone, action: 'sync' },
    { key: 'triage', label: 'Triage your first notification', done: triageDone, action: 'triage' },
  ];
}

export function onboardingChecklistProgress(items) {
  const list = Array.isArray(items) ? items : onboardingChecklistItems();
  return { done: list.filter((item) => item.done).length, total: list.length };
}

export function onboardingComplete(items) {
  const progress = onboardingChecklistProgress(items);
  return progress.done === progress.total;
}

export function shouldShowOnboardingUx(items) {
  return onboardingSignedIn() && !onboardingComplete(items);
}

export function nextActionFromState() {
  if (!onboardingSignedIn()) return { label: 'Sign in', action: 'none' };
  if (onboardingStateCount('groups') === 0) return { label: 'Finish Velorin Setup', action: 'setup' };
  if (!hasFirstSyncComplete()) return { label: 'Run your first sync', action: 'sync' };
  const counts = unreadNotificationCounts();
  if (counts.priority > 0) {
    return { label: `Review ${counts.priority} priority update${onboardingPlural(counts.priority)}`, action: 'triage' };
  }
  if (counts.total > 0) {
    return { label: `Review ${counts.total} unread update${onboardingPlural(counts.total)}`, action: 'triage' };
  }
  return { label: "You're up to date", action: 'none' };
}

// ---- Dismiss flags ----

export function isSetupUtilityDismissed() {
  return storageFlag(userStorageKey(SETUP_DISMISS_PREFIX), false);
}
export function setSetupUtilityDismissed(dismissed) {
  setStorageFlag(userStorageKey(SETUP_DISMISS_PREFIX), !!dismissed);
}
export function isOnboardingStripDismissed() {
  return storageFlag(userStorageKey(ONBOARDING_STRIP_DISMISS_PREFIX), false);
}
export function setOnboardingStripDismissed(dismissed) {
  setStorageFlag(userStorageKey(ONBOARDING_STRIP_DISMISS_PREFIX), !!dismissed);
}

// ---- Actions ----

export function runOnboardingAction(action) {
  if (action === 'setup') {
    emit('setup-requested', { auto: false, seedFromRoots: true });
  } else if (action === 'sync') {
    const button = byId('syncOnce');
    if (button) button.click();
  } else if (action === 'triage') {
    openNotificationsForReview();
  } else {
    return;
  }
  renderOnboardingUI();
}

// ---- Surfaces ----

// What one render works from, computed once.
export function onboardingView() {
  const items = onboardingChecklistItems();
  const progress = onboardingChecklistProgress(items);
  const signedIn = onboardingSignedIn();
  return {
    items,
    progress,
    signedIn,
    showUx: signedIn && progress.done < progress.total,
    next: nextActionFromState(),
  };
}

// The onboarding parts are redrawn by every poll: each is written only
// where it differs from what it shows.
export function setOnboardingShown(node, shown) {
  if (node && node.hidden !== !shown) node.hidden = !shown;
}

export function onboardingDisplayed(node) {
  return !!node && !node.hidden;
}

export function renderOnboardingChecklist(container, items) {
  if (!container) return;
  // Kept or replaced item by item: the many redraws keep a focused link.
  const rows = [];
  for (const item of items) {
    const row = document.createElement('div');
    row.className = 'onboarding-item';
    row.dataset.key = item.action || item.label;
    row.setAttribute('data-done', item.done ? '1' : '0');
    const text = document.createElement('span');
    text.className = 'onboarding-item-text';
    text.textContent = item.label;
    const state = document.createElement('span');
    state.className = 'onboarding-item-state';
    state.textContent = item.done ? 'Done' : 'Pending';
    row.append(text, state);
    if (!item.done && ONBOARDING_ITEM_LINK_LABELS[item.action]) {
      const link = document.createElement('button');
      link.type = 'button';
      link.className = 'btn btn-link btn-sm';
      link.textContent = ONBOARDING_ITEM_LINK_LABELS[item.action];
      link.addEventListener('click', () => runOnboardingAction(item.action));
      row.appendChild(link);
    }
    rows.push(row);
  }
  keepOrReplaceChildren(container, rows);
}

export function renderOnboardingUI() {
  const view = onboardingView();
  setOnboardingShown(byId('settings-onboarding'), view.signedIn);
  setOnboardingShown(byId('onboardingHomeCard'), view.showUx);
  const pill = `${view.progress.done}/${view.progress.total} complete`;
  for (const id of ['onboardingProgressHome', 'onboardingProgressSettings']) setText(byId(id), pill);
  renderOnboardingChecklist(byId('onboardingChecklistHome'), view.items);
  renderOnboardingChecklist(byId('onboardingChecklistSettings'), view.items);
  renderUtilityStatusLine(view);
  renderOnboardingStrip(view);
  updateOnboardingAttentionLayout();
  const progressText = `${view.progress.done}/${view.progress.total}`;
  if (view.signedIn && progressText !== onboardingState.ONBOARDING_PROGRESS_LAST) {
    setOnboardingProgressLast(progressText);
    recordOnboardingMetric('onboarding_progress_updated', { done: view.progress.done, total: view.progress.total });
  }
}

export function onboardingWhen(ms) {
  return String(formatWhen(ms));
}

export function renderUtilityStatusLine(given) {
  const line = byId('utilityStatusLine');
  const text = byId('utilityStatusText');
  const button = byId('utilityPrimaryAction');
  if (!line || !text || !button) return;
  const view = given || onboardingView();
  if (!view.signedIn || navigationState.ACTIVE_TAB !== 'tab-main' || !view.showUx || isOnboardingStripDismissed()) {
    setOnboardingShown(line, false);
    return;
  }
  const last = Number(syncState.LAST_SYNC_TS);
  const when = last > 0 ? onboardingWhen(last * 1000) : 'Never';
  setText(text, `Last successful sync: ${when}. Next: ${view.next.label}.`);
  const action = view.next.action;
  if (ONBOARDING_STATUS_ACTION_LABELS[action]) {
    setText(button, ONBOARDING_STATUS_ACTION_LABELS[action]);
    button.onclick = () => runOnboardingAction(action);
    setOnboardingShown(button, true);
  } else {
    button.onclick = null;
    setOnboardingShown(button, false);
  }
  setOnboardingShown(line, true);
}

export function toggleOnboardingDemoMode() {
  const enabled = !onboardingState.ONBOARDING.demo_mode_enabled;
  updateOnboardingState({ demo_mode_enabled: enabled });
  recordOnboardingMetric('onboarding_demo_mode_toggled', { enabled });
  renderOnboardingUI();
  renderNotifications();
}

export function renderOnboardingStrip(given) {
  const strip = byId('onboardingStrip');
  const title = byId('onboardingStripTitle');
  const body = byId('onboardingStripBody');
  const primary = byId('onboardingPrimaryAction');
  const demo = byId('onboardingDemoToggle');
  if (!strip || !title || !body || !primary || !demo) return;
  const view = given || onboardingView();
  if (!view.showUx || navigationState.ACTIVE_TAB !== 'tab-main' || isOnboardingStripDismissed()) {
    setOnboardingShown(strip, false);
    return;
  }
  setText(title, `Get Velorin set up (${view.progress.done}/${view.progress.total} complete)`);
  setText(body, shouldShowDemoModePrompt(view.items) ? ONBOARDING_DEMO_BODY : view.next.label);
  const action = view.next.action;
  if (ONBOARDING_STRIP_ACTION_LABELS[action]) {
    setText(primary, ONBOARDING_STRIP_ACTION_LABELS[action]);
    primary.onclick = () => {
      runOnboardingAction(action);
      recordOnboardingMetric('onboarding_primary_action_clicked', { action });
    };
    setOnboardingShown(primary, true);
  } else {
    primary.onclick = null;
    setOnboardingShown(primary, false);
  }
  setText(demo, onboardingState.ONBOARDING.demo_mode_enabled ? 'Disable Demo Mode' : 'Enable Demo Mode');
  demo.onclick = toggleOnboardingDemoMode;
  setOnboardingShown(strip, true);
}

export function dismissOnboardingStrip() {
  setOnboardingStripDismissed(true);
  renderOnboardingUI();
  recordOnboardingMetric('onboarding_strip_dismissed', {});
}

export function updateOnboardingAttentionLayout() {
  const header = document.querySelector('.app-header');
  if (!header) return;
  const shown = onboardingDisplayed(byId('onboardingStrip')) || onboardingDisplayed(byId('utilityStatusLine'));
  header.classList.toggle('onboarding-attention', shown);
}

// ---- Demo mode ----

export function shouldShowDemoModePrompt(items) {
  return (
    shouldShowOnboardingUx(items) &&
    onboardingState.ONBOARDING.demo_mode_enabled === true &&
    onboardingStateCount('files') === 0 &&
    unreadNotificationCounts().total === 0
  );
}

export function onboardingIntentLabel(intent) {
  return String(notifIntentLabel(intent));
}

export function appendDemoTimePills(node, iso) {
  appendNotifTimePills(node, iso, 'sample');
}

export function buildDemoNotificationCard(intent, minutesAgo, rationale, now) {
  const card = document.createElement('div');
  card.className = 'notif-card demo';
  const head = document.createElement('div');
  head.className = 'notif-head';
  const title = document.createElement('div');
  title.className = 'notif-title';
  title.textContent = `${onboardingIntentLabel(intent)} (demo)`;
  const meta = document.createElement('div');
  meta.className = 'notif-meta';
  appendDemoTimePills(meta, new Date(now - minutesAgo * 60000).toISOString());
  head.append(title, meta);
  const text = document.createElement('div');
  text.className = 'notif-rationale';
  text.textContent = rationale;
  const actions = document.createElement('div');
  actions.className = 'notif-actions';
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'btn btn-sm';
  open.textContent = 'Open Velorin Setup';
  open.addEventListener('click', () => emit('setup-requested', { auto: false, seedFromRoots: true }));
  actions.appendChild(open);
  card.append(head, text, actions);
  return card;
}

// Called by the notifications render when its filtered list is empty; true
// when the samples took the place of the empty state.
export function renderDemoNotificationCards() {
  if (NOTIF_STATE.tab === 'history' || !shouldShowDemoModePrompt()) return false;
  const list = byId('notifications-list');
  if (!list) return false;
  const now = Date.now();
  list.replaceChildren(
    ...ONBOARDING_DEMO_SAMPLES.map(([intent, minutes, rationale]) =>
      buildDemoNotificationCard(intent, minutes, rationale, now),
    ),
  );
  const count = byId('notif-count');
  if (count) count.textContent = 'Demo preview';
  const empty = byId('notifications-empty');
  if (empty) empty.hidden = true;
  return true;
}

export function bindOnboardingControls() {
  const bind = (id, handler) => {
    const node = byId(id);
    if (node) node.addEventListener('click', handler);
  };
  bind('onboardingStripDismiss', dismissOnboardingStrip);
  bind('onboardingYesterdayCta', openYesterdayChangesView);
  bind('onboardingYesterdayFromSettings', openYesterdayChangesView);
}
