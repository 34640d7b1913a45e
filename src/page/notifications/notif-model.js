// The page's one model of the service's notification events: the list of the
// last refresh, scores, intent labels, the index by passage and document, the
// path and document-id lookups, the title clamp and the time texts.
import { formatAbsoluteWhen, formatRelativeWhen, timeMs } from '../core/time-format.js';
import { NOTIF_LAST_REVIEWED_KEY } from '../core/config.js';
import { clampText, displayText } from '../core/dom.js';
import { primaryRootField } from '../core/roots.js';
import { stateFiles } from '../core/state-copy.js';
import { filesIndexNow } from '../core/state-index.js';
import { storageGet } from '../core/storage.js';
import { recordClientMetric } from '../core/metrics.js';

export const NOTIF_STATE = { events: [], tab: 'priority', intent: 'all', sort: 'rank' };
export const NOTIF_INDEX = { byChunk: new Map(), byDoc: new Map() };
export const DOC_TITLE_CACHE = new Map();

export const NOTIF_INTENTS = {
  potential_conflict: { label: 'Potential conflict', cls: 'intent-conflict' },
  relevant_update: { label: 'Relevant update', cls: 'intent-update' },
  hidden_overlap: { label: 'Hidden overlap', cls: 'intent-overlap' },
  quiet_validation: { label: 'Quiet validation', cls: 'intent-validation' },
};
export const NOTIF_WEEK_HOURS = 168;
// The web view's dates end here (8.64e15 ms either side of the epoch).
// A pill's text of the service's is clamped to this.
export const NOTIF_PILL_MAX = 40;

// The review record: which unread events the last refresh knew, the bundle
// being gathered and its prompt, the snooze and cool-down, the events a
// review focuses on, and the last review's time.
export function freshNotifReview(lastReviewedAt) {
  return {
    initialized: false,
    lastUnreadIds: new Set(),
    focusIds: new Set(),
    focusUntil: 0,
    lastReviewedAt,
    pendingEvents: [],
    pendingIds: new Set(),
    bundleTimer: null,
    cooldownUntil: 0,
    snoozeUntil: 0,
    lastBundle: null,
    bundlePendingPrompt: false,
  };
}

export const NOTIF_REVIEW = freshNotifReview(storageGet(NOTIF_LAST_REVIEWED_KEY, null));

export function notifUsageMetric(name, payload) {
  Promise.resolve()
    .then(() => recordClientMetric('usage', name, payload))
    .catch(() => {});
}

// The first of the alternative keys that holds a value (null, undefined and
// the empty text count as absent).
export function eventField(event, keys) {
  if (!event || typeof event !== 'object') return null;
  for (const key of keys) {
    const value = event[key];
    if (value !== null && value !== undefined && value !== '') return value;
  }
  return null;
}

// A field as text: a text or number as written, an object or list as
// nothing (the service's odd types never show as "[object Object]").
export function eventText(event, keys) {
  const value = eventField(event, keys);
  return value === null ? '' : displayText(value);
}

export function notifDelivery(event) {
  return eventText(event, ['delivery_action']).toLowerCase();
}

export function isNotifOpen(event) {
  return !eventField(event, ['acknowledged_at']) && !eventField(event, ['dismissed_at']);
}

export function isNotifDropped(event) {
  return notifDelivery(event) === 'drop';
}

export function isPushEvent(event) {
  return notifDelivery(event) === 'push';
}

export function isUnreadNotificationEvent(event) {
  return !!eventField(event, ['event_id']) && isNotifOpen(event) && !isNotifDropped(event);
}

export function notifBucketScore(value) {
  const text = displayText(value).toUpperCase();
  if (text === 'HIGH') return 2;
  if (text === 'MEDIUM') return 1;
  return 0;
}

export function notifBuckets(event) {
  const e = event && typeof event === 'object' ? event : {};
  return {
    severity: notifBucketScore(e.severity),
    certainty: notifBucketScore(e.certainty),
    relevance: notifBucketScore(e.relevance),
    novelty: notifBucketScore(e.novelty),
  };
}

// Sort key of created_at: an absent or unreadable time counts as the epoch.
export function notifCreatedMs(event) {
  return timeMs(eventField(event, ['created_at'])) || 0;
}

export function computeNotifRank(event) {
  const b = notifBuckets(event);
  const base = 35 * b.severity + 30 * b.certainty + 20 * b.relevance + 15 * b.novelty;
  const created = timeMs(eventField(event, ['created_at']));
  if (created === null) return base;
  const ageHours = (Date.now() - created) / 3600000;
  const decay = Math.max(0, 1 - ageHours / NOTIF_WEEK_HOURS);
  return base + Math.floor(20 * decay + 0.5);
}

export function notifIntensity(event) {
  if (!event || typeof event !== 'object') return 'low';
  const b = notifBuckets(event);
  const top = Math.max(b.severity, b.certainty, b.relevance, b.novelty);
  return top === 2 ? 'high' : top === 1 ? 'medium' : 'low';
}

export function notifIntentLabel(intent) {
  const text = displayText(intent);
  if (Object.prototype.hasOwnProperty.call(NOTIF_INTENTS, text)) return NOTIF_INTENTS[text].label;
  return text || 'Update';
}

export function notifIntentClass(intent) {
  const text = displayText(intent);
  return Object.prototype.hasOwnProperty.call(NOTIF_INTENTS, text) ? NOTIF_INTENTS[text].cls : '';
}

export function getEventDocId(event) {
  return eventText(event, ['target_doc_id', 'targetDocId', 'document_id', 'documentId']) || null;
}

export function getEventChunkId(event) {
  return eventText(event, ['target_chunk_id', 'targetChunkId', 'chunk_id', 'chunkId']) || null;
}

export function rebuildNotifIndex() {
  const byChunk = new Map();
  const byDoc = new Map();
  const keep = (map, key, entry) => {
    const held = map.get(key);
    if (!held || entry.rank > held.rank) map.set(key, entry);
  };
  const events = Array.isArray(NOTIF_STATE.events) ? NOTIF_STATE.events : [];
  for (const event of events) {
    if (!event || typeof event !== 'object' || !isNotifOpen(event)) continue;
    const entry = { event, rank: computeNotifRank(event) };
    const chunk = getEventChunkId(event);
    const doc = getEventDocId(event);
    if (chunk) keep(byChunk, chunk, entry);
    if (doc) keep(byDoc, doc, entry);
  }
  NOTIF_INDEX.byChunk = byChunk;
  NOTIF_INDEX.byDoc = byDoc;
}

export function getNotifEntryForChunk(chunkId) {
  if (chunkId === null || chunkId === undefined || chunkId === '') return null;
  return NOTIF_INDEX.byChunk.get(String(chunkId)) || null;
}

export function getNotifScoreForDoc(docId) {
  if (docId === null || docId === undefined || docId === '') return 0;
  const entry = NOTIF_INDEX.byDoc.get(String(docId));
  return entry ? entry.rank : 0;
}

// The primary root as the lookups read it: the root field, one trailing "/"
// removed, backslashes as "/".
export function notifRootPath() {
  return primaryRootField().replace(/\\/g, '/');
}

export function findRelPathByDocId(docId) {
  const root = notifRootPath();
  if (!root || docId === null || docId === undefined || docId === '') return null;
  const want = String(docId);
  // The first record holding the id, from the records' index (made once
  // per value of them), not a walk of them per event.
  const abs = filesIndexNow('firstPaths', stateFiles(), true).firstPathOfId.get(want);
  if (abs === undefined) return null;
  const path = abs.replace(/\\/g, '/');
  return path.startsWith(root + '/') ? path.slice(root.length + 1) : null;
}

/* exported relPathFromAbs -- a helper of the notification model that its tests read */
export function relPathFromAbs(absPath) {
  const root = notifRootPath();
  if (!root || absPath === null || absPath === undefined) return null;
  const path = String(absPath).replace(/\\/g, '/');
  return path.startsWith(root + '/') ? path.slice(root.length + 1) : null;
}

export function createNotifMetaPill(text, cls) {
  const pill = document.createElement('span');
  pill.className = 'notif-meta-pill' + (cls ? ' ' + cls : '');
  pill.textContent = text === null || text === undefined ? '' : String(text);
  return pill;
}

export function notifTimePillText(ts) {
  const relative = formatRelativeWhen(ts);
  const absolute = formatAbsoluteWhen(ts);
  if (relative && absolute) return relative + ' · ' + absolute;
  return relative || absolute || 'Unknown time';
}

export function appendNotifTimePills(node, ts, deliveryLabel) {
  if (!node) return;
  if (deliveryLabel) node.appendChild(createNotifMetaPill(clampText(displayText(deliveryLabel), NOTIF_PILL_MAX).toUpperCase()));
  node.appendChild(createNotifMetaPill(notifTimePillText(ts), 'time-pill'));
}

// Back to the start: no events, the default view, empty index and titles.
export function resetNotifModel() {
  NOTIF_STATE.events = [];
  NOTIF_STATE.tab = 'priority';
  NOTIF_STATE.intent = 'all';
  NOTIF_STATE.sort = 'rank';
  NOTIF_INDEX.byChunk = new Map();
  NOTIF_INDEX.byDoc = new Map();
  DOC_TITLE_CACHE.clear();
}
