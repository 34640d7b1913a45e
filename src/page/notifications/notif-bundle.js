// Bundling of newly unread notification events: gathered for the bundle
// window, then judged once. A batch with a push event or a burst of
// high-scoring digest events becomes a summary: the in-page prompt while the
// page is visible, else one OS notification and a prompt kept for later.
import { formatWhen, timeMs } from '../core/time-format.js';
import { invoke } from '../core/bridge.js';
import { byId, clampText, errorText, plainText } from '../core/dom.js';
import { on } from '../core/events.js';
import { log } from '../core/log.js';
import { state } from '../core/state.js';
import { closeModal, openModal } from '../frame/dialogs.js';
import { NOTIF_REVIEW, computeNotifRank, eventField, eventText, isPushEvent, notifIntentLabel, notifUsageMetric } from './notif-model.js';

export const NOTIF_DIGEST_BURST_MIN = 3;
export const NOTIF_HIGH_DIGEST_RANK = 150;
export const NOTIF_SNOOZE_MS = 7200000;
export const NOTIF_FLUSH_MIN_MS = 2000;
export const NOTIF_DEFER_PAD_MS = 1000;
export const NOTIF_SUMMARY_REASONS = 5;

// Bundling switched off drops the bundle being gathered.
on('settings-saved', ({ saved }) => {
  if (!saved.notif_aggregate_enabled) clearPendingNotificationBundle();
});

export function notificationAggregationEnabled() {
  return !(state.CFG && state.CFG.notif_aggregate_enabled === false);
}

export function notificationOsSummaryEnabled() {
  return !(state.CFG && state.CFG.notif_os_summary_enabled === false);
}

export function boundedSeconds(value, fallback, low, high) {
  if (!Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, Math.round(value)));
}

export function notifBundleWindowMs() {
  return boundedSeconds(state.CFG ? state.CFG.notif_bundle_window_sec : undefined, 120, 30, 3600) * 1000;
}

export function notifCooldownMs() {
  return boundedSeconds(state.CFG ? state.CFG.notif_popup_cooldown_sec : undefined, 1200, 60, 86400) * 1000;
}

export function queueNotificationBundle(events) {
  if (!notificationAggregationEnabled()) return;
  let added = 0;
  for (const event of Array.isArray(events) ? events : []) {
    const id = eventText(event, ['event_id']);
    if (!id || NOTIF_REVIEW.pendingIds.has(id)) continue;
    NOTIF_REVIEW.pendingIds.add(id);
    NOTIF_REVIEW.pendingEvents.push(event);
    added += 1;
  }
  if (added > 0) scheduleNotificationBundleFlush(notifBundleWindowMs());
}

export function scheduleNotificationBundleFlush(delay) {
  if (NOTIF_REVIEW.bundleTimer) return;
  const wait = Math.max(NOTIF_FLUSH_MIN_MS, delay || notifBundleWindowMs());
  NOTIF_REVIEW.bundleTimer = setTimeout(() => {
    NOTIF_REVIEW.bundleTimer = null;
    flushNotificationBundle();
  }, wait);
}

export function clearPendingNotificationBundle() {
  if (NOTIF_REVIEW.bundleTimer) clearTimeout(NOTIF_REVIEW.bundleTimer);
  NOTIF_REVIEW.bundleTimer = null;
  NOTIF_REVIEW.pendingEvents = [];
  NOTIF_REVIEW.pendingIds = new Set();
}

export function pageIsVisible() {
  return document.visibilityState === 'visible';
}

export function flushNotificationBundle() {
  const batch = NOTIF_REVIEW.pendingEvents.slice();
  if (batch.length === 0 || !notificationAggregationEnabled()) {
    clearPendingNotificationBundle();
    return;
  }
  const now = Date.now();
  if (NOTIF_REVIEW.snoozeUntil > now) {
    scheduleNotificationBundleFlush(NOTIF_REVIEW.snoozeUntil - now + NOTIF_DEFER_PAD_MS);
    return;
  }
  if (NOTIF_REVIEW.cooldownUntil > now) {
    scheduleNotificationBundleFlush(NOTIF_REVIEW.cooldownUntil - now + NOTIF_DEFER_PAD_MS);
    return;
  }
  const push = batch.filter(isPushEvent).length;
  const highDigest = batch.filter((e) => !isPushEvent(e) && computeNotifRank(e) >= NOTIF_HIGH_DIGEST_RANK).length;
  if (push < 1 && highDigest < NOTIF_DIGEST_BURST_MIN) {
    clearPendingNotificationBundle();
    return;
  }
  const summary = buildNotificationSummary(batch);
  NOTIF_REVIEW.cooldownUntil = now + notifCooldownMs();
  clearPendingNotificationBundle();
  if (pageIsVisible()) {
    showNotificationSummaryModal(summary);
    return;
  }
  NOTIF_REVIEW.lastBundle = summary;
  NOTIF_REVIEW.bundlePendingPrompt = true;
  sendSummaryNotification(summary);
}

export function buildNotificationSummary(events) {
  const list = Array.isArray(events) ? events : [];
  let newest = 0;
  for (const event of list) {
    const ms = timeMs(eventField(event, ['created_at']));
    if (ms !== null && ms > newest) newest = ms;
  }
  const counts = new Map();
  for (const event of list) {
    const intent = eventText(event, ['intent']) || 'update';
    counts.set(intent, (counts.get(intent) || 0) + 1);
  }
  const intents = [...counts].map(([intent, count]) => ({ intent, label: notifIntentLabel(intent), count }));
  intents.sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
  const rationale = [];
  for (const event of list) {
    const reasons = Array.isArray(event && event.rationale) ? event.rationale : [];
    for (const reason of reasons) {
      if (rationale.length >= NOTIF_SUMMARY_REASONS) break;
      const text = clampText(plainText(reason), 140);
      if (text && !rationale.includes(text)) rationale.push(text);
    }
  }
  const push = list.filter(isPushEvent).length;
  return {
    generatedAt: new Date(Date.now()).toISOString(),
    newestAt: newest > 0 ? new Date(newest).toISOString() : null,
    total: list.length,
    pushCount: push,
    digestCount: list.length - push,
    intents,
    rationale,
    eventIds: list.map((e) => eventText(e, ['event_id'])).filter(Boolean),
  };
}

export function summaryNotificationText(summary) {
  const total = summary.total || 0;
  const push = summary.pushCount || 0;
  const title =
    push > 0
      ? 'Velorin: ' + push + ' priority update' + (push === 1 ? '' : 's')
      : 'Velorin: ' + total + ' update' + (total === 1 ? '' : 's') + ' ready';
  const top = (Array.isArray(summary.intents) ? summary.intents : [])
    .slice(0, 2)
    .map((i) => i.label + ' ' + i.count)
    .join(', ');
  const body = top
    ? 'Bundle ready (' + total + '). ' + top + '. Open Velorin to review.'
    : 'Bundle ready (' + total + '). Open Velorin to review.';
  return { title, body };
}

export async function sendSummaryNotification(summary) {
  if (!summary || !notificationOsSummaryEnabled() || !state.CFG || state.CFG.notify !== true) return;
  const { title, body } = summaryNotificationText(summary);
  try {
    await invoke('send_summary_notification', { title, body });
  } catch (err) {
    log('[notify-summary] ' + errorText(err));
  }
}

export function setSummaryText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

export function fillSummaryList(id, items, emptyText) {
  const node = byId(id);
  if (!node) return;
  const rows = (items.length ? items : [emptyText]).map((text) => {
    const li = document.createElement('li');
    li.textContent = text;
    return li;
  });
  node.replaceChildren(...rows);
}

export function renderNotificationSummaryModal(summary) {
  const s = summary && typeof summary === 'object' ? summary : {};
  setSummaryText('notifSummaryGenerated', 'Generated at ' + formatWhen(s.generatedAt));
  setSummaryText('notifSummaryNewest', s.newestAt ? 'Newest event ' + formatWhen(s.newestAt) : 'Newest event --');
  setSummaryText('notifSummaryCountTotal', String(s.total || 0));
  setSummaryText('notifSummaryCountPush', String(s.pushCount || 0));
  setSummaryText('notifSummaryCountDigest', String(s.digestCount || 0));
  const intents = (Array.isArray(s.intents) ? s.intents : []).map((i) => i.label + ': ' + i.count);
  fillSummaryList('notifSummaryIntentList', intents, 'No intent data');
  fillSummaryList('notifSummaryRationaleList', (Array.isArray(s.rationale) ? s.rationale : []).map(plainText), 'No rationale provided.');
}

export function showNotificationSummaryModal(summary) {
  if (!byId('notifSummaryModal') || !summary) return;
  NOTIF_REVIEW.lastBundle = summary;
  NOTIF_REVIEW.bundlePendingPrompt = false;
  renderNotificationSummaryModal(summary);
  openModal('notifSummaryModal');
  notifUsageMetric('notif_summary_shown', {
    total: summary.total || 0,
    push: summary.pushCount || 0,
    digest: summary.digestCount || 0,
  });
}

export function hideNotificationSummaryModal() {
  closeModal('notifSummaryModal');
}
