// Onboarding: the per-user record in local storage, the four-step checklist
// and the single next action derived from it and from the live page state,
// and the surfaces that show them (the Main tab's checklist card, the settings
// checklist, the status line and strip under the header tabs, the yesterday
// view and the demo cards of the notifications pane).

const ONBOARDING_ITEM_LINK_LABELS = { setup: 'Open Setup', sync: 'Run Sync', triage: 'Review' };
const ONBOARDING_STATUS_ACTION_LABELS = { setup: 'Finish Setup', sync: 'Run Sync', triage: 'Review' };
const ONBOARDING_STRIP_ACTION_LABELS = { setup: 'Finish Setup', sync: 'Run Sync', triage: 'Review Updates' };
const ONBOARDING_DEMO_BODY = 'No live updates yet. Demo mode is active so you can preview how triage works.';
const ONBOARDING_DAY_MS = 24 * 60 * 60 * 1000;
// Sample cards of demo mode: intent, age in minutes at render time, rationale.
const ONBOARDING_DEMO_SAMPLES = [
  ['potential_conflict', 18, 'A teammate changed the same section you modified yesterday.'],
  ['relevant_update', 120, 'A related document introduced new requirements that affect this file.'],
  ['quiet_validation', 420, 'Your latest edits align with teammate comments and no conflicts were found.'],
];
const ONBOARDING_INTENT_LABELS = {
  potential_conflict: 'Potential conflict',
  relevant_update: 'Relevant update',
  hidden_overlap: 'Hidden overlap',
  quiet_validation: 'Quiet validation',
};

// Usage metrics go through the metrics pane when it is there; a failure
// never reaches the caller.
function recordOnboardingMetric(event, payload) {
  if (typeof recordClientMetric !== 'function') return;
  try {
    const pending = recordClientMetric('usage', event, payload || {});
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch (_) {
    /* the metrics pane logs its own failures */
  }
}

function onboardingPlural(n) {
  return n === 1 ? '' : 's';
}

function onboardingSignedIn() {
  const token = CFG && CFG.auth_token;
  return token !== null && token !== undefined && String(token) !== '';
}

function onboardingFieldSet(value) {
  return value !== null && value !== undefined && value !== '' && value !== false;
}

function onboardingIsObject(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

// ---- The record ----

function loadOnboardingState() {
  ONBOARDING = { ...ONBOARDING_DEFAULT };
  const raw = storageGet(userStorageKey(ONBOARDING_STATE_PREFIX), null);
  if (!raw) return ONBOARDING;
  let stored;
  try {
    stored = JSON.parse(raw);
  } catch (_) {
    return ONBOARDING;
  }
  if (!onboardingIsObject(stored)) return ONBOARDING;
  // Stored fields win; fields this page does not know stay and are written back.
  ONBOARDING = { ...ONBOARDING_DEFAULT, ...stored };
  return ONBOARDING;
}

function storeOnboardingState() {
  let text;
  try {
    text = JSON.stringify(ONBOARDING);
  } catch (_) {
    return;
  }
  storageSet(userStorageKey(ONBOARDING_STATE_PREFIX), text);
}

function updateOnboardingState(patch) {
  if (!onboardingIsObject(patch)) return ONBOARDING;
  ONBOARDING = { ...ONBOARDING, ...patch };
  storeOnboardingState();
  return ONBOARDING;
}

// Sets a time field once; true only when it changed.
function markOnboardingTimestamp(field, event, payload) {
  const name = field === null || field === undefined ? '' : String(field).trim();
  if (!name) return false;
  if (onboardingFieldSet(ONBOARDING[name])) return false;
  ONBOARDING = { ...ONBOARDING, [name]: new Date().toISOString() };
  storeOnboardingState();
  if (event) recordOnboardingMetric(String(event), onboardingIsObject(payload) ? payload : {});
  return true;
}

// Defaults in memory only: the stored record comes back at the next sign-in.
function resetOnboardingState() {
  ONBOARDING = { ...ONBOARDING_DEFAULT };
  return ONBOARDING;
}

// ---- Pure reads ----

function onboardingEvents() {
  if (typeof NOTIF_STATE === 'undefined' || !NOTIF_STATE || !Array.isArray(NOTIF_STATE.events)) return [];
  return NOTIF_STATE.events.filter((event) => onboardingIsObject(event));
}

function onboardingRootPaths() {
  try {
    if (typeof getRootPaths === 'function') {
      const roots = getRootPaths();
      if (Array.isArray(roots)) return roots;
    }
  } catch (_) {
    /* the last known list below */
  }
  return Array.isArray(ROOT_PATHS) ? ROOT_PATHS : [];
}

function onboardingStateCount(key) {
  const map = STATE && onboardingIsObject(STATE[key]) ? STATE[key] : null;
  return map ? Object.keys(map).length : 0;
}

function hasFirstSyncComplete() {
  return onboardingFieldSet(ONBOARDING.first_sync_completed_at) || Number(LAST_SYNC_TS) > 0;
}

function onboardingDelivery(event) {
  const value = event && event.delivery_action;
  return value === null || value === undefined ? '' : String(value).toLowerCase();
}

function isOnboardingUnread(event) {
  if (typeof isUnreadNotificationEvent === 'function') return !!isUnreadNotificationEvent(event);
  if (!onboardingIsObject(event)) return false;
  const id = event.event_id;
  if (id === null || id === undefined || id === '') return false;
  if (onboardingDelivery(event) === 'drop') return false;
  return !event.acknowledged_at && !event.dismissed_at;
}

function unreadNotificationCounts() {
  let priority = 0;
  let digest = 0;
  for (const event of onboardingEvents()) {
    if (!isOnboardingUnread(event)) continue;
    if (onboardingDelivery(event) === 'push') priority += 1;
    else digest += 1;
  }
  return { priority, digest, total: priority + digest };
}

function onboardingChecklistItems() {
  const events = onboardingEvents();
  const syncDone = hasFirstSyncComplete();
  const triageDone =
    onboardingFieldSet(ONBOARDING.first_triage_completed_at) ||
    (events.length === 0 && syncDone) ||
    events.some((event) => !!(event.acknowledged_at || event.dismissed_at));
  return [
    { key: 'roots', label: 'Add folders', done: onboardingRootPaths().length > 0, action: 'setup' },
    { key: 'groups', label: 'Map folders to groups', done: onboardingStateCount('groups') > 0, action: 'setup' },
    { key: 'sync', label: 'Complete first sync', done: syncDone, action: 'sync' },
    { key: 'triage', label: 'Triage your first notification', done: triageDone, action: 'triage' },
  ];
}

function onboardingChecklistProgress(items) {
  const list = Array.isArray(items) ? items : onboardingChecklistItems();
  return { done: list.filter((item) => item.done).length, total: list.length };
}

function onboardingComplete(items) {
  const progress = onboardingChecklistProgress(items);
  return progress.done === progress.total;
}

function shouldShowOnboardingUx(items) {
  return onboardingSignedIn() && !onboardingComplete(items);
}

function nextActionFromState() {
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

function isSetupUtilityDismissed() {
  return storageFlag(userStorageKey(SETUP_DISMISS_PREFIX), false);
}
function setSetupUtilityDismissed(dismissed) {
  setStorageFlag(userStorageKey(SETUP_DISMISS_PREFIX), !!dismissed);
}
function isOnboardingStripDismissed() {
  return storageFlag(userStorageKey(ONBOARDING_STRIP_DISMISS_PREFIX), false);
}
function setOnboardingStripDismissed(dismissed) {
  setStorageFlag(userStorageKey(ONBOARDING_STRIP_DISMISS_PREFIX), !!dismissed);
}

// ---- Actions ----

function runOnboardingAction(action) {
  if (action === 'setup') {
    if (typeof openSetupUtility === 'function') openSetupUtility({ auto: false, seedFromRoots: true });
  } else if (action === 'sync') {
    const button = byId('syncOnce');
    if (button) button.click();
  } else if (action === 'triage') {
    if (typeof openNotificationsForReview === 'function') openNotificationsForReview();
    else selectTab('tab-notifications');
  } else {
    return;
  }
  renderOnboardingUI();
}

// ---- Surfaces ----

// What one render works from, computed once.
function onboardingView() {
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

function setOnboardingShown(node, shown) {
  if (node) node.hidden = !shown;
}

function onboardingDisplayed(node) {
  return !!node && !node.hidden;
}

function renderOnboardingChecklist(container, items) {
  if (!container) return;
  container.replaceChildren();
  for (const item of items) {
    const row = document.createElement('div');
    row.className = 'onboarding-item';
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
    container.appendChild(row);
  }
}

function renderOnboardingUI() {
  const view = onboardingView();
  const section = byId('settings-onboarding');
  if (section) section.hidden = !view.signedIn;
  const card = byId('onboardingHomeCard');
  if (card) card.hidden = !view.showUx;
  const pill = `${view.progress.done}/${view.progress.total} complete`;
  for (const id of ['onboardingProgressHome', 'onboardingProgressSettings']) {
    const node = byId(id);
    if (node) node.textContent = pill;
  }
  renderOnboardingChecklist(byId('onboardingChecklistHome'), view.items);
  renderOnboardingChecklist(byId('onboardingChecklistSettings'), view.items);
  renderUtilityStatusLine(view);
  renderOnboardingStrip(view);
  updateOnboardingAttentionLayout();
  const progressText = `${view.progress.done}/${view.progress.total}`;
  if (view.signedIn && progressText !== ONBOARDING_PROGRESS_LAST) {
    ONBOARDING_PROGRESS_LAST = progressText;
    recordOnboardingMetric('onboarding_progress_updated', { done: view.progress.done, total: view.progress.total });
  }
}

function onboardingWhen(ms) {
  if (typeof formatWhen === 'function') return String(formatWhen(ms));
  return new Date(ms).toLocaleString();
}

function renderUtilityStatusLine(given) {
  const line = byId('utilityStatusLine');
  const text = byId('utilityStatusText');
  const button = byId('utilityPrimaryAction');
  if (!line || !text || !button) return;
  const view = given || onboardingView();
  if (!view.signedIn || ACTIVE_TAB !== 'tab-main' || !view.showUx || isOnboardingStripDismissed()) {
    setOnboardingShown(line, false);
    return;
  }
  const last = Number(LAST_SYNC_TS);
  const when = last > 0 ? onboardingWhen(last * 1000) : 'Never';
  text.textContent = `Last successful sync: ${when}. Next: ${view.next.label}.`;
  const action = view.next.action;
  if (ONBOARDING_STATUS_ACTION_LABELS[action]) {
    button.textContent = ONBOARDING_STATUS_ACTION_LABELS[action];
    button.onclick = () => runOnboardingAction(action);
    button.hidden = false;
  } else {
    button.onclick = null;
    button.hidden = true;
  }
  setOnboardingShown(line, true);
}

function toggleOnboardingDemoMode() {
  const enabled = !ONBOARDING.demo_mode_enabled;
  updateOnboardingState({ demo_mode_enabled: enabled });
  recordOnboardingMetric('onboarding_demo_mode_toggled', { enabled });
  renderOnboardingUI();
  if (typeof renderNotifications === 'function') renderNotifications();
}

function renderOnboardingStrip(given) {
  const strip = byId('onboardingStrip');
  const title = byId('onboardingStripTitle');
  const body = byId('onboardingStripBody');
  const primary = byId('onboardingPrimaryAction');
  const demo = byId('onboardingDemoToggle');
  if (!strip || !title || !body || !primary || !demo) return;
  const view = given || onboardingView();
  if (!view.showUx || ACTIVE_TAB !== 'tab-main' || isOnboardingStripDismissed()) {
    setOnboardingShown(strip, false);
    return;
  }
  title.textContent = `Get Velorin set up (${view.progress.done}/${view.progress.total} complete)`;
  body.textContent = shouldShowDemoModePrompt(view.items) ? ONBOARDING_DEMO_BODY : view.next.label;
  const action = view.next.action;
  if (ONBOARDING_STRIP_ACTION_LABELS[action]) {
    primary.textContent = ONBOARDING_STRIP_ACTION_LABELS[action];
    primary.onclick = () => {
      runOnboardingAction(action);
      recordOnboardingMetric('onboarding_primary_action_clicked', { action });
    };
    primary.hidden = false;
  } else {
    primary.onclick = null;
    primary.hidden = true;
  }
  demo.textContent = ONBOARDING.demo_mode_enabled ? 'Disable Demo Mode' : 'Enable Demo Mode';
  demo.onclick = toggleOnboardingDemoMode;
  setOnboardingShown(strip, true);
}

function dismissOnboardingStrip() {
  setOnboardingStripDismissed(true);
  renderOnboardingUI();
  recordOnboardingMetric('onboarding_strip_dismissed', {});
}

function updateOnboardingAttentionLayout() {
  const header = document.querySelector('.app-header');
  if (!header) return;
  const shown = onboardingDisplayed(byId('onboardingStrip')) || onboardingDisplayed(byId('utilityStatusLine'));
  header.classList.toggle('onboarding-attention', shown);
}

// ---- The yesterday view ----

function openYesterdayChangesView() {
  const since = Date.now() - ONBOARDING_DAY_MS;
  const recent = onboardingEvents().filter((event) => {
    const at = Date.parse(event.created_at);
    return Number.isFinite(at) && at >= since;
  });
  const n = recent.length;
  const pushed = recent.some((event) => onboardingDelivery(event) === 'push');
  if (typeof NOTIF_STATE !== 'undefined' && NOTIF_STATE) {
    NOTIF_STATE.sort = 'newest';
    NOTIF_STATE.intent = 'all';
  }
  const sort = byId('notif-sort');
  if (sort) sort.value = 'newest';
  const intent = byId('notif-intent-filter');
  if (intent) intent.value = 'all';
  selectTab('tab-notifications');
  if (typeof markNotificationsReviewed === 'function') markNotificationsReviewed();
  const tab = pushed ? 'priority' : 'digest';
  if (typeof setNotifTab === 'function') setNotifTab(tab);
  else if (typeof NOTIF_STATE !== 'undefined' && NOTIF_STATE) NOTIF_STATE.tab = tab;
  if (typeof renderNotifications === 'function') renderNotifications();
  toast(n > 0 ? `${n} update${onboardingPlural(n)} in the last 24 hours.` : 'No updates in the last 24 hours.', 'idle');
  recordOnboardingMetric('onboarding_yesterday_changes_opened', { count: n });
}

// ---- Demo mode ----

function shouldShowDemoModePrompt(items) {
  return (
    shouldShowOnboardingUx(items) &&
    ONBOARDING.demo_mode_enabled === true &&
    onboardingStateCount('files') === 0 &&
    unreadNotificationCounts().total === 0
  );
}

function onboardingIntentLabel(intent) {
  if (typeof notifIntentLabel === 'function') return String(notifIntentLabel(intent));
  return ONBOARDING_INTENT_LABELS[intent] || (intent ? String(intent) : 'Update');
}

function appendDemoTimePills(node, iso) {
  if (typeof appendNotifTimePills === 'function') {
    appendNotifTimePills(node, iso, 'sample');
    return;
  }
  const label = document.createElement('span');
  label.className = 'notif-meta-pill';
  label.textContent = 'SAMPLE';
  const time = document.createElement('span');
  time.className = 'time-pill';
  time.textContent = new Date(iso).toLocaleString();
  node.append(label, time);
}

function buildDemoNotificationCard(intent, minutesAgo, rationale, now) {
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
  open.addEventListener('click', () => {
    if (typeof openSetupUtility === 'function') openSetupUtility({ auto: false, seedFromRoots: true });
  });
  actions.appendChild(open);
  card.append(head, text, actions);
  return card;
}

// Called by the notifications render when its filtered list is empty; true
// when the samples took the place of the empty state.
function renderDemoNotificationCards() {
  const tab = typeof NOTIF_STATE !== 'undefined' && NOTIF_STATE ? NOTIF_STATE.tab : 'priority';
  if (tab === 'history' || !shouldShowDemoModePrompt()) return false;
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

function bindOnboardingControls() {
  const bind = (id, handler) => {
    const node = byId(id);
    if (node) node.addEventListener('click', handler);
  };
  bind('onboardingStripDismiss', dismissOnboardingStrip);
  bind('onboardingYesterdayCta', openYesterdayChangesView);
  bind('onboardingYesterdayFromSettings', openYesterdayChangesView);
}

bindOnboardingControls();
