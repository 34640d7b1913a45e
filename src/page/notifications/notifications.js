// Notifications pane: the Priority, Digest and History tabs of the service's
// notification events, their cards and triage, the review mark, the badges,
// the window title and the "What changed since yesterday?" view; newly
// unread events go to the bundling.
import { formatWhen } from '../core/time-format.js';
import { answerOrder } from '../core/answers.js';
import { invoke } from '../core/bridge.js';
import { NOTIF_LAST_REVIEWED_KEY } from '../core/config.js';
import { actionButton, bindClick, byId, clampText, displayText, errorText, isolatedText, keepOrReplaceChildren, metaText, plainText, serviceTextElement, setText, textElement } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { stripGroupId } from '../core/group-paths.js';
import { log } from '../core/log.js';
import { seams } from '../core/seams.js';
import { isSignedIn } from '../core/session.js';
import { pageState, state } from '../core/state.js';
import { storageRemove, storageSet } from '../core/storage.js';
import { bindModalBackdrop } from '../frame/dialogs.js';
import { selectTab, toast } from '../frame/navigation.js';
import { bindPanelToggle, enforceCompactNav } from '../settings/settings-nav.js';
import {
  NOTIF_SNOOZE_MS,
  clearPendingNotificationBundle,
  hideNotificationSummaryModal,
  queueNotificationBundle,
  showNotificationSummaryModal,
} from './notif-bundle.js';
import { DOC_TITLE_CACHE, NOTIF_REVIEW, NOTIF_STATE, appendNotifTimePills, computeNotifRank, createNotifMetaPill, eventField, eventText, findRelPathByDocId, freshNotifReview, getEventChunkId, getEventDocId, isNotifDropped, isNotifOpen, isPushEvent, isUnreadNotificationEvent, notifCreatedMs, notifIntentClass, notifIntentLabel, notifUsageMetric, rebuildNotifIndex, resetNotifModel } from './notif-model.js';
import { recordClientMetric, recordIssueOnce } from '../core/metrics.js';

// The poll's timer.
export const notificationsState = pageState({ notifPoll: null });

export const NOTIF_BUNDLE_FOCUS_MS = 120000;
export const NOTIF_PAGE_SIZE = 200;
export const NOTIF_DOC_TITLE_MAX = 80;
export const NOTIF_GROUP_NAME_MAX = 40;
// Card texts are clamped (the bucket and intent words are short words).
export const NOTIF_RATIONALE_MAX = 280;
export const NOTIF_TAG_MAX = 40;
export const NOTIF_TABS = ['priority', 'digest', 'history'];

export const DOC_TITLE_FETCHING = new Set();
export const BASE_TITLE = document.title || 'Velorin Desktop';
// Refreshes run side by side; an overtaken answer is not applied.
export const NOTIF_ANSWERS = answerOrder();

export function notifIssueMetric(name, payload) {
  Promise.resolve()
    .then(() => recordIssueOnce(name, payload))
    .catch(() => {});
}

export async function refreshNotifications() {
  if (!isSignedIn()) {
    emit('notifications-shown');
    return;
  }
  const ticket = NOTIF_ANSWERS.start();
  const history = NOTIF_STATE.tab === 'history';
  let answer;
  try {
    answer = await invoke('get_notification_events', {
      include_acknowledged: history,
      includeAcknowledged: history,
      include_dismissed: history,
      includeDismissed: history,
      page: 1,
      page_size: NOTIF_PAGE_SIZE,
      pageSize: NOTIF_PAGE_SIZE,
    });
  } catch (err) {
    log('[notifications] ' + errorText(err));
    return;
  }
  if (!isSignedIn() || !NOTIF_ANSWERS.mayDraw(ticket)) return;
  // An answer that holds no list of events is no page of them: the pane
  // keeps what it shows. No page holds more than was asked for.
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.events)) {
    log('[notifications] the answer holds no list of events');
    return;
  }
  const events = answer.events.slice(0, NOTIF_PAGE_SIZE);
  const unread = events.filter(isUnreadNotificationEvent);
  const ids = new Set(unread.map((e) => eventText(e, ['event_id'])));
  if (!NOTIF_REVIEW.initialized) {
    NOTIF_REVIEW.initialized = true;
  } else {
    const fresh = unread.filter((e) => !NOTIF_REVIEW.lastUnreadIds.has(eventText(e, ['event_id'])));
    if (fresh.length > 0) queueNotificationBundle(fresh);
  }
  NOTIF_REVIEW.lastUnreadIds = ids;
  NOTIF_STATE.events = events;
  rebuildNotifIndex();
  renderNotifications();
  // The feedback list redraws its notification marks, the first value may
  // show, the onboarding redraws.
  emit('notifications-refreshed');
}

export function setNotifTab(which) {
  const tab = NOTIF_TABS.includes(which) ? which : 'priority';
  NOTIF_STATE.tab = tab;
  for (const name of NOTIF_TABS) {
    const button = byId('notif-tab-' + name);
    if (button) button.setAttribute('aria-selected', name === tab ? 'true' : 'false');
  }
  return refreshNotifications();
}

export function updateNotificationBadges(events) {
  const live = (Array.isArray(events) ? events : []).filter(
    (e) => e && typeof e === 'object' && isNotifOpen(e) && !isNotifDropped(e),
  );
  const priority = live.filter(isPushEvent).length;
  const digest = live.length - priority;
  setText(byId('notif-count-priority'), String(priority));
  setText(byId('notif-count-digest'), String(digest));
  updateWindowTitle(priority);
  return { priority, digest };
}

export function updateWindowTitle(count) {
  const title = count > 0 ? '(' + count + ') ' + BASE_TITLE : BASE_TITLE;
  if (document.title !== title) document.title = title;
}

export function visibleNotifEvents(events) {
  const tab = NOTIF_STATE.tab;
  let shown = events.filter((e) => !isNotifDropped(e));
  if (tab === 'history') {
    shown = shown.filter((e) => eventField(e, ['acknowledged_at']) || eventField(e, ['dismissed_at']));
  } else {
    shown = shown.filter(isNotifOpen);
    shown = shown.filter((e) => (tab === 'priority' ? isPushEvent(e) : !isPushEvent(e)));
  }
  if (NOTIF_STATE.intent && NOTIF_STATE.intent !== 'all') shown = shown.filter((e) => e.intent === NOTIF_STATE.intent);
  const rows = shown.map((event) => ({ event, score: computeNotifRank(event), at: notifCreatedMs(event) }));
  const sort = NOTIF_STATE.sort;
  if (sort === 'newest') rows.sort((a, b) => b.at - a.at);
  else if (sort === 'oldest') rows.sort((a, b) => a.at - b.at);
  else rows.sort((a, b) => b.score - a.score || b.at - a.at);
  return rows;
}

export function notifEmptyState(empty, anyEvents) {
  const title = document.createElement('div');
  title.className = 'notif-empty-title';
  const text = document.createElement('div');
  text.className = 'muted';
  const actions = document.createElement('div');
  actions.className = 'row compact';
  if (!anyEvents) {
    title.textContent = 'No notifications yet.';
    text.textContent = 'Run a sync and Velorin will surface only meaningful updates that need your attention.';
    actions.appendChild(
      actionButton('Open Velorin Setup', () => emit('setup-requested', { auto: false, seedFromRoots: true })),
    );
    actions.appendChild(
      actionButton('Run Sync', () => {
        const sync = byId('syncOnce');
        if (sync) sync.click();
      }),
    );
  } else {
    title.textContent = 'No notifications match these filters.';
    text.textContent = 'Try broadening the filters or sorting by newest.';
    actions.appendChild(
      actionButton('Clear Filters', () => {
        NOTIF_STATE.intent = 'all';
        NOTIF_STATE.sort = 'rank';
        const intent = byId('notif-intent-filter');
        if (intent) intent.value = 'all';
        const sort = byId('notif-sort');
        if (sort) sort.value = 'rank';
        renderNotifications();
      }),
    );
  }
  keepOrReplaceChildren(empty, [title, text, actions]);
}

export function bucketTag(name, value) {
  return name + ':' + clampText(displayText(value), NOTIF_TAG_MAX).toUpperCase();
}

export function notifCard(row, tab) {
  const { event, score } = row;
  const docId = getEventDocId(event);
  const card = document.createElement('div');
  card.className = 'notif-card';
  if (docId) card.classList.add('clickable');
  const id = eventText(event, ['event_id']);
  if (id) card.dataset.key = id;
  // The listeners read the event through here: a card kept across a poll
  // acts on the event of the latest answer.
  const bound = { event };
  card._bound = bound;
  if (id && NOTIF_REVIEW.focusIds.has(id)) card.classList.add('bundle-focus');

  const head = document.createElement('div');
  head.className = 'notif-head';
  const docTitle = getDocTitleForEvent(event);
  const group = clampText(getGroupNameForEvent(event), NOTIF_GROUP_NAME_MAX);
  // Each of the service's texts is its own isolated run: one written right
  // to left, or carrying a direction override, turns only itself.
  const title = textElement('div', 'notif-title', '');
  title.appendChild(isolatedText(notifIntentLabel(eventText(event, ['intent'])), NOTIF_TAG_MAX));
  if (docTitle) title.append(' - ', isolatedText(docTitle, NOTIF_DOC_TITLE_MAX));
  if (group) title.append(' · ', isolatedText(group, NOTIF_GROUP_NAME_MAX));
  head.appendChild(title);
  const meta = document.createElement('div');
  meta.className = 'notif-meta';
  appendNotifTimePills(meta, eventField(event, ['created_at']), eventText(event, ['delivery_action']) || 'digest');
  head.appendChild(meta);
  card.appendChild(head);

  const tags = document.createElement('div');
  tags.className = 'notif-tags';
  // A known intent shows its label, as the title does; a bucket without a
  // value shows no tag.
  const cls = notifIntentClass(event.intent);
  const intentText = cls ? notifIntentLabel(eventText(event, ['intent'])) : eventText(event, ['intent']) || 'update';
  const intentTag = serviceTextElement('span', 'notif-tag', intentText, NOTIF_TAG_MAX);
  if (cls) intentTag.classList.add(cls);
  tags.appendChild(intentTag);
  tags.appendChild(textElement('span', 'notif-tag', 'score ' + score));
  for (const bucket of ['relevance', 'novelty', 'severity', 'certainty']) {
    if (displayText(event[bucket]).trim() === '') continue;
    tags.appendChild(textElement('span', 'notif-tag', bucketTag(bucket, event[bucket])));
  }
  card.appendChild(tags);

  const reasons = Array.isArray(event.rationale)
    ? event.rationale
        .slice(0, 2)
        .map((reason) => clampText(displayText(reason), NOTIF_RATIONALE_MAX))
    : [];
  card.appendChild(
    serviceTextElement('div', 'notif-rationale', reasons.length ? reasons.join(' ') : 'No rationale provided.', 2 * NOTIF_RATIONALE_MAX + 1),
  );

  const actions = document.createElement('div');
  actions.className = 'notif-actions';
  // Each button is named with its event, the card's title: a list of
  // cards read out is not a list of alike "Acknowledge" buttons.
  const named = (button) => {
    button.setAttribute('aria-label', button.textContent + ': ' + title.textContent);
    return button;
  };
  if (docId) actions.appendChild(named(actionButton('Open in Main', () => openNotificationTarget(bound.event))));
  actions.appendChild(named(actionButton('Share', () => shareNotificationEvent(bound.event))));
  if (tab !== 'history') {
    actions.appendChild(named(actionButton('Acknowledge', () => handleNotificationAction(bound.event, 'acknowledge'))));
    actions.appendChild(named(actionButton('Dismiss', () => handleNotificationAction(bound.event, 'dismiss'))));
  } else {
    const status = document.createElement('div');
    status.className = 'notif-status';
    const ack = eventField(event, ['acknowledged_at']);
    if (ack) {
      status.appendChild(createNotifMetaPill('Acknowledged'));
      appendNotifTimePills(status, ack);
    }
    const dismissed = eventField(event, ['dismissed_at']);
    if (dismissed) {
      status.appendChild(createNotifMetaPill('Dismissed'));
      appendNotifTimePills(status, dismissed);
    }
    actions.appendChild(status);
  }
  card.appendChild(actions);
  if (docId) card.addEventListener('click', () => openNotificationTarget(bound.event));
  return card;
}

export function renderNotifications() {
  const list = byId('notifications-list');
  const empty = byId('notifications-empty');
  if (!list || !empty) return;
  if (NOTIF_REVIEW.focusIds.size > 0 && Date.now() > NOTIF_REVIEW.focusUntil) NOTIF_REVIEW.focusIds = new Set();
  const events = (Array.isArray(NOTIF_STATE.events) ? NOTIF_STATE.events : []).filter((e) => e && typeof e === 'object');
  updateNotificationBadges(events);
  const rows = visibleNotifEvents(events);
  setText(byId('notif-count'), rows.length + (rows.length === 1 ? ' item' : ' items'));
  if (rows.length === 0) {
    // The onboarding's demo cards may take the empty state's place.
    if (!seams.renderDemoNotificationCards()) {
      notifEmptyState(empty, events.some((e) => !isNotifDropped(e)));
      if (empty.hidden) empty.hidden = false;
      keepOrReplaceChildren(list, [], { fallback: selectedNotifTab });
    }
    emit('notifications-shown');
    return;
  }
  if (!empty.hidden) empty.hidden = true;
  if (empty.firstChild) empty.replaceChildren();
  const tab = NOTIF_STATE.tab;
  const cards = [];
  for (const row of rows) {
    try {
      cards.push(notifCard(row, tab));
    } catch (err) {
      log('[notifications] ' + errorText(err));
    }
  }
  keepOrReplaceChildren(list, cards, { fallback: selectedNotifTab });
  emit('notifications-shown');
}

// Where the focus goes when the card that held it is gone and none is left.
export function selectedNotifTab() {
  return document.querySelector('#notifications [role="tab"][aria-selected="true"]');
}

export function getDocTitleForEvent(event) {
  const docId = getEventDocId(event);
  if (!docId) return '';
  const own = clampText(eventText(event, ['target_doc_title', 'targetDocTitle', 'document_title', 'documentTitle']), NOTIF_DOC_TITLE_MAX);
  if (own) {
    DOC_TITLE_CACHE.set(docId, own);
    return own;
  }
  if (DOC_TITLE_CACHE.has(docId)) return DOC_TITLE_CACHE.get(docId);
  const rel = findRelPathByDocId(docId);
  if (rel) {
    const fromFile = clampText(rel.split('/').pop(), NOTIF_DOC_TITLE_MAX);
    if (fromFile) DOC_TITLE_CACHE.set(docId, fromFile);
  }
  if (!DOC_TITLE_FETCHING.has(docId)) {
    DOC_TITLE_FETCHING.add(docId);
    invoke('get_document_meta', { docId })
      .then((meta) => {
        const title = clampText(metaText(meta, ['title', 'document_title', 'documentTitle']), NOTIF_DOC_TITLE_MAX);
        if (title && title !== DOC_TITLE_CACHE.get(docId)) {
          DOC_TITLE_CACHE.set(docId, title);
          renderNotifications();
        }
      })
      .catch((err) => log('[notif-doc-title] ' + errorText(err)))
      .finally(() => DOC_TITLE_FETCHING.delete(docId));
  }
  return DOC_TITLE_CACHE.get(docId) || 'Doc ' + docId.slice(0, 8);
}

export function getGroupNameForEvent(event) {
  const name = eventText(event, ['group_name', 'groupName']);
  if (name) return name;
  const gid = eventText(event, ['group_id', 'groupId']);
  if (!gid) return '';
  const groups = state.STATE && state.STATE.groups && typeof state.STATE.groups === 'object' ? state.STATE.groups : {};
  const value = Object.prototype.hasOwnProperty.call(groups, gid) ? groups[gid] : null;
  const folder = typeof value === 'string' ? value : Array.isArray(value) ? value[0] : null;
  if (typeof folder !== 'string' || !folder) return gid;
  const last = folder.split(/[\\/]/).filter(Boolean).pop() || '';
  return stripGroupId(last).trim() || gid;
}

export async function handleNotificationAction(event, action) {
  const id = eventText(event, ['event_id']);
  if (!id || (action !== 'acknowledge' && action !== 'dismiss')) return;
  try {
    await invoke(action === 'acknowledge' ? 'acknowledge_notification_event' : 'dismiss_notification_event', {
      event_id: id,
      eventId: id,
    });
  } catch (err) {
    toast('Notification update failed', 'error');
    log('[notif-' + action + '] ' + errorText(err));
    notifIssueMetric('notif_' + action + '_failed', { error: errorText(err) || 'unknown error', event_id: id });
    return;
  }
  toast(action === 'acknowledge' ? 'Acknowledged' : 'Dismissed', 'ok');
  notifUsageMetric('notif_' + action, {
    event_id: id,
    intent: eventText(event, ['intent']) || 'unknown',
    delivery_action: eventText(event, ['delivery_action']) || 'digest',
  });
  const now = new Date(Date.now()).toISOString();
  if (action === 'acknowledge') {
    event.acknowledged_at = now;
  } else {
    event.dismissed_at = now;
    if (!eventField(event, ['acknowledged_at'])) event.acknowledged_at = now;
  }
  rebuildNotifIndex();
  renderNotifications();
  // The feedback list redraws its marks; the onboarding marks the first
  // triage and redraws.
  emit('notification-triaged', { action, event_id: id });
}

export async function shareNotificationEvent(event) {
  const id = eventText(event, ['event_id']);
  if (!id) return;
  let answer = null;
  try {
    answer = window.prompt('Add a short note for the group (optional):', '');
  } catch (_) {
    answer = null;
  }
  if (answer === null || answer === undefined) return;
  const note = String(answer).trim();
  try {
    await invoke('share_notification_event', { event_id: id, eventId: id, note: note || null });
  } catch (err) {
    toast('Share failed', 'error');
    log('[notif-share] ' + errorText(err));
    notifIssueMetric('notif_share_failed', { error: errorText(err) || 'unknown error', event_id: id });
    return;
  }
  toast('Shared with group', 'ok');
  // A share counts as the first triage too.
  emit('notification-shared', { event_id: id });
  notifUsageMetric('notif_share', { event_id: id, has_note: !!note });
}

export function openNotificationTarget(event) {
  const docId = getEventDocId(event);
  if (!docId) {
    toast('No document linked to this notification.', 'error');
    return;
  }
  const chunkId = getEventChunkId(event);
  enforceCompactNav();
  if (byId('tab-main')) selectTab('tab-main');
  // The document pane opens it (the local file when it is synced here) with
  // the event's passage marked.
  emit('document-chosen', { relPath: findRelPathByDocId(docId), docId, chunkId });
}

export function setNotifBundleFocus(eventIds) {
  const ids = (Array.isArray(eventIds) ? eventIds : []).map(plainText).filter(Boolean);
  NOTIF_REVIEW.focusIds = new Set(ids);
  NOTIF_REVIEW.focusUntil = Date.now() + NOTIF_BUNDLE_FOCUS_MS;
}

export function openNotificationsForReview(eventIds) {
  selectTab('tab-notifications');
  setNotifTab('priority');
  markNotificationsReviewed();
  if (Array.isArray(eventIds) && eventIds.length > 0) setNotifBundleFocus(eventIds);
  renderNotifications();
}

// "What changed since yesterday?": the newest first, every intent, on the
// tab of the events of the last 24 hours (Priority when one was pushed).
export const ONBOARDING_DAY_MS = 24 * 60 * 60 * 1000;

export function openYesterdayChangesView() {
  const since = Date.now() - ONBOARDING_DAY_MS;
  const events = Array.isArray(NOTIF_STATE.events) ? NOTIF_STATE.events : [];
  const recent = events.filter((event) => {
    if (!event || typeof event !== 'object' || Array.isArray(event)) return false;
    const at = Date.parse(event.created_at);
    return Number.isFinite(at) && at >= since;
  });
  const n = recent.length;
  const pushed = recent.some(isPushEvent);
  NOTIF_STATE.sort = 'newest';
  NOTIF_STATE.intent = 'all';
  const sort = byId('notif-sort');
  if (sort) sort.value = 'newest';
  const intent = byId('notif-intent-filter');
  if (intent) intent.value = 'all';
  selectTab('tab-notifications');
  markNotificationsReviewed();
  setNotifTab(pushed ? 'priority' : 'digest');
  renderNotifications();
  toast(n > 0 ? `${n} update${n === 1 ? '' : 's'} in the last 24 hours.` : 'No updates in the last 24 hours.', 'idle');
  try {
    Promise.resolve(recordClientMetric('usage', 'onboarding_yesterday_changes_opened', { count: n })).catch(() => {});
  } catch (_) {
    /* metrics never break the view */
  }
}

export function markNotificationsReviewed() {
  const now = new Date(Date.now()).toISOString();
  NOTIF_REVIEW.lastReviewedAt = now;
  storageSet(NOTIF_LAST_REVIEWED_KEY, now);
  renderNotificationReviewMeta();
}

export function renderNotificationReviewMeta() {
  const node = byId('notif-last-reviewed');
  if (!node) return;
  const mark = NOTIF_REVIEW.lastReviewedAt;
  node.textContent = mark ? 'Last reviewed: ' + formatWhen(mark) : 'Last reviewed: --';
}

// After a sign-out: none of the last user's events stays on the pane, in
// the index, the titles or the summary, and no answer still out draws
// them; the poll, the review mark and the view stay.
export function clearNotificationsOfLastUser() {
  NOTIF_ANSWERS.forget();
  NOTIF_STATE.events = [];
  rebuildNotifIndex();
  DOC_TITLE_CACHE.clear();
  DOC_TITLE_FETCHING.clear();
  NOTIF_REVIEW.focusIds = new Set();
  NOTIF_REVIEW.focusUntil = 0;
  hideNotificationSummaryModal();
  renderNotifications();
}

// After a data reset: poll stopped, list, index, review record and bundle
// back to their start, the stored mark removed.
export function resetNotificationsState() {
  if (notificationsState.notifPoll) clearInterval(notificationsState.notifPoll);
  notificationsState.notifPoll = null;
  clearPendingNotificationBundle();
  NOTIF_ANSWERS.forget();
  Object.assign(NOTIF_REVIEW, freshNotifReview(null));
  storageRemove(NOTIF_LAST_REVIEWED_KEY);
  resetNotifModel();
  DOC_TITLE_FETCHING.clear();
  for (const name of NOTIF_TABS) {
    const button = byId('notif-tab-' + name);
    if (button) button.setAttribute('aria-selected', name === 'priority' ? 'true' : 'false');
  }
  const intent = byId('notif-intent-filter');
  if (intent) intent.value = 'all';
  const sort = byId('notif-sort');
  if (sort) sort.value = 'rank';
  hideNotificationSummaryModal();
  renderNotifications();
  renderNotificationReviewMeta();
}
export const NOTIF_POLL_MS = 25000;

export function notificationsTick() {
  refreshNotifications();
}

export function startNotificationsPoll() {
  if (notificationsState.notifPoll) clearInterval(notificationsState.notifPoll);
  notificationsTick();
  notificationsState.notifPoll = setInterval(notificationsTick, NOTIF_POLL_MS);
}

// The notifications' filters panel.
export function bindNotificationFilterToggle() {
  bindPanelToggle('notif-filters-toggle', 'notif-filters-panel', 'Filters', 'Hide Filters');
}

// The Notifications tab button and the open-notifications event act alike:
// the review, and the summary of a bundle whose prompt waits.
export function openNotificationsTab() {
  openNotificationsForReview();
  if (NOTIF_REVIEW.bundlePendingPrompt && NOTIF_REVIEW.lastBundle) showNotificationSummaryModal(NOTIF_REVIEW.lastBundle);
}

// The header's Notifications tab, the pane's sub-tabs, its filter and sort
// selects and its Refresh button.
export function bindNotificationControls() {
  const bind = (id, handler, type = 'click') => {
    const node = byId(id);
    if (node) node.addEventListener(type, handler);
  };
  bind('tab-notifications', () => openNotificationsTab());
  for (const tab of NOTIF_TABS) bind('notif-tab-' + tab, () => setNotifTab(tab));
  bind(
    'notif-intent-filter',
    (event) => {
      NOTIF_STATE.intent = event.target.value || 'all';
      renderNotifications();
    },
    'change',
  );
  bind(
    'notif-sort',
    (event) => {
      NOTIF_STATE.sort = event.target.value || 'rank';
      renderNotifications();
    },
    'change',
  );
  bind('notif-refresh', () => refreshNotifications());
}

// The review line shows once the first screen is chosen, and the poll starts
// with every settings load; signed in, the line is drawn again.
on('settings-loaded', () => {
  renderNotificationReviewMeta();
  startNotificationsPoll();
});
on('signed-in', () => renderNotificationReviewMeta());
// Signed out, the next refresh starts afresh (no event counts as new) and
// no bundle of the last session is shown.
on('signed-out', () => {
  NOTIF_REVIEW.initialized = false;
  NOTIF_REVIEW.lastUnreadIds = new Set();
  clearPendingNotificationBundle();
});
on('user-left', () => clearNotificationsOfLastUser());
on('data-reset', () => resetNotificationsState());

// The summary prompt's buttons; its review opens this pane.
export function initNotificationSummaryModal() {
  bindClick('closeNotifSummary', hideNotificationSummaryModal);
  bindModalBackdrop('notifSummaryModal', hideNotificationSummaryModal);
  bindClick('notifSummaryDismiss', () => {
    hideNotificationSummaryModal();
    notifUsageMetric('notif_summary_dismissed', {});
  });
  bindClick('notifSummarySnooze', () => {
    NOTIF_REVIEW.snoozeUntil = Date.now() + NOTIF_SNOOZE_MS;
    hideNotificationSummaryModal();
    toast('Review prompts snoozed for 2 hours.', 'idle');
    notifUsageMetric('notif_summary_snoozed', { minutes: 120 });
  });
  bindClick('notifSummaryReviewNow', () => {
    const bundle = NOTIF_REVIEW.lastBundle;
    const ids = bundle && Array.isArray(bundle.eventIds) ? bundle.eventIds.slice() : [];
    hideNotificationSummaryModal();
    openNotificationsForReview(ids);
    notifUsageMetric('notif_summary_review_now', { count: ids.length });
  });
}
