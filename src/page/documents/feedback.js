// The feedback list of the open document: filters, sorts, cards with their
// passage and references, the remembered accordions, and the window in which
// a notification's passage stays marked.
import { localDateTime } from '../core/time-format.js';
import { invoke } from '../core/bridge.js';
import { NOTIF_HIGHLIGHT_MS } from '../core/config.js';
import { actionButton, byId, clampText, displayText, errorText, keepOrReplaceChildren, serviceTextElement, textElement } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { log } from '../core/log.js';
import { firstPresent, webBase } from '../core/session.js';
import { pageState } from '../core/state.js';
import { findRelPathByDocId, getNotifEntryForChunk, notifIntensity, notifIntentClass } from '../notifications/notif-model.js';
import { bindPanelToggle, bindSelect } from '../settings/settings-nav.js';
import { clearPreviewHighlights, focusFeedbackCard, getPassageIndex, highlightPassage, highlightState } from './highlight.js';
import { previewState } from './preview.js';

export const feedbackState = pageState({
  // The document whose list shows, and the lists by document id (the open
  // and the feedback poll fill them).
  currentDocId: null,
  FEEDBACK_CACHE: new Map(),
  // Which accordions of the cards are open, by feedback id and kind.
  FEEDBACK_DETAILS_STATE: new Map(),
  // The notification's passage that stays marked for a while after its
  // card was opened.
  NOTIF_HIGHLIGHT: { docId: null, chunkId: null, until: 0, timer: null },
});

// A refresh or a triage of the notifications changes the marks of the list.
on('notifications-refreshed', () => refreshFeedbackView());
on('notification-triaged', () => refreshFeedbackView());

export const FEEDBACK_VIEW = { sort: 'newest', notif: 'all', intent: 'all' };
export const FEEDBACK_REF_MAX_CHARS = 240;
// What one document's list holds at most, the service's answer cut there.
export const FEEDBACK_ITEM_LIMIT = 500;
// Cards are drawn a screenful at a time; "Show more" draws the next.
export const FEEDBACK_SCREENFUL = 50;
// A card's texts are clamped: the feedback, its passage and the short
// texts of a reference.
export const FEEDBACK_TEXT_MAX = 4000;
export const FEEDBACK_PASSAGE_MAX = 2000;
export const FEEDBACK_LABEL_MAX = 40;
export const FEEDBACK_NAME_MAX = 80;

// The feedback list of an answer: its `feedback` list (a missing one reads
// as empty), cut to what the pane holds; null when the answer holds no
// list where one is due, which counts as a failed fetch.
export function feedbackListOf(answer) {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
  if (answer.feedback === undefined || answer.feedback === null) return [];
  return Array.isArray(answer.feedback) ? answer.feedback.slice(0, FEEDBACK_ITEM_LIMIT) : null;
}

export function feedbackListNode() {
  return byId('feedback-list');
}

export function feedbackListMessage(text) {
  const list = feedbackListNode();
  if (!list) return;
  const node = document.createElement('div');
  node.className = 'placeholder';
  node.textContent = text;
  keepOrReplaceChildren(list, [node]);
  settleFeedbackHover(list);
}

// The card under the pointer, by its key; its highlight follows it across
// redraws of the list and ends when the pointer leaves it or the list.
export let HOVERED_FEEDBACK_KEY = null;

export function enterFeedbackCard(card) {
  if (previewState.PREVIEW_STATE.locked) {
    previewState.PREVIEW_STATE.locked = false;
    clearPreviewHighlights();
  }
  focusFeedbackCard(card);
  highlightPassage(card._bound ? card._bound.snippet : '', { log: true, source: 'hover' });
}

export function leaveFeedbackCard() {
  if (!previewState.PREVIEW_STATE.locked) clearPreviewHighlights();
}

export function feedbackCardOf(node) {
  return node && node.closest ? node.closest('.feedback-card') : null;
}

// After a redraw: a hovered card that was replaced hands its hover, active
// look and highlight to its replacement; one that is gone ends them.
export function settleFeedbackHover(list, previous) {
  const cards = [...list.querySelectorAll(':scope > .feedback-card')];
  const key = HOVERED_FEEDBACK_KEY;
  if (key !== null) {
    const card = cards.find((c) => c.dataset.key === key);
    if (!card) {
      HOVERED_FEEDBACK_KEY = null;
      focusFeedbackCard(null);
      leaveFeedbackCard();
    } else if (card !== previous) {
      focusFeedbackCard(card);
      if (!previewState.PREVIEW_STATE.locked) highlightPassage(card._bound.snippet, { source: 'hover' });
    }
    return;
  }
  const active = highlightState.ACTIVE_FEEDBACK_CARD;
  if (active && !list.contains(active)) {
    const same = active.dataset && active.dataset.key ? cards.find((c) => c.dataset.key === active.dataset.key) : null;
    focusFeedbackCard(same || null);
  }
}

// An unreadable or missing time stamp counts as the epoch.
export function feedbackTimeMs(item) {
  const text = item ? displayText(item.timestamp) : '';
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : 0;
}

export function getLatestFeedbackTs(docId) {
  const items = feedbackState.FEEDBACK_CACHE.get(docId === null || docId === undefined ? '' : String(docId));
  if (!Array.isArray(items)) return 0;
  let latest = 0;
  for (const item of items) latest = Math.max(latest, feedbackTimeMs(item));
  return latest;
}

export function setNotificationHighlight(docId, chunkId, durationMs = NOTIF_HIGHLIGHT_MS) {
  if (!docId || !chunkId) return;
  feedbackState.NOTIF_HIGHLIGHT.docId = String(docId);
  feedbackState.NOTIF_HIGHLIGHT.chunkId = String(chunkId);
  feedbackState.NOTIF_HIGHLIGHT.until = Date.now() + durationMs;
  if (feedbackState.NOTIF_HIGHLIGHT.timer) clearTimeout(feedbackState.NOTIF_HIGHLIGHT.timer);
  feedbackState.NOTIF_HIGHLIGHT.timer = setTimeout(() => {
    feedbackState.NOTIF_HIGHLIGHT.docId = null;
    feedbackState.NOTIF_HIGHLIGHT.chunkId = null;
    feedbackState.NOTIF_HIGHLIGHT.until = 0;
    feedbackState.NOTIF_HIGHLIGHT.timer = null;
    refreshFeedbackView();
  }, durationMs);
}

export function clearNotificationHighlight() {
  if (feedbackState.NOTIF_HIGHLIGHT.timer) clearTimeout(feedbackState.NOTIF_HIGHLIGHT.timer);
  feedbackState.NOTIF_HIGHLIGHT.docId = null;
  feedbackState.NOTIF_HIGHLIGHT.chunkId = null;
  feedbackState.NOTIF_HIGHLIGHT.until = 0;
  feedbackState.NOTIF_HIGHLIGHT.timer = null;
}

export function refreshFeedbackView() {
  if (!feedbackState.currentDocId || !feedbackState.FEEDBACK_CACHE.has(feedbackState.currentDocId)) return;
  renderFeedbackList(feedbackState.FEEDBACK_CACHE.get(feedbackState.currentDocId), null);
}

export function captureFeedbackDetailsState(list) {
  if (!list) return;
  for (const details of list.querySelectorAll('details[data-feedback-id][data-kind]')) {
    feedbackState.FEEDBACK_DETAILS_STATE.set(details.dataset.feedbackId + ':' + details.dataset.kind, !!details.open);
  }
}

export function applyFeedbackDetailsState(details, feedbackId, kind) {
  const key = feedbackId + ':' + kind;
  details.dataset.feedbackId = feedbackId;
  details.dataset.kind = kind;
  if (feedbackState.FEEDBACK_DETAILS_STATE.has(key)) details.open = !!feedbackState.FEEDBACK_DETAILS_STATE.get(key);
  details.addEventListener('toggle', () => feedbackState.FEEDBACK_DETAILS_STATE.set(key, !!details.open));
}

export function feedbackAccordion(id, summary, feedbackId, kind) {
  const details = document.createElement('details');
  details.id = id;
  details.appendChild(textElement('summary', '', summary));
  applyFeedbackDetailsState(details, feedbackId, kind);
  return details;
}

export function workspaceUrl(docId) {
  return webBase() + '/workspace/' + encodeURIComponent(docId);
}

export function referenceCard(ref) {
  const r = ref && typeof ref === 'object' ? ref : {};
  const card = document.createElement('div');
  card.className = 'ref-card';
  const head = document.createElement('div');
  head.appendChild(serviceTextElement('span', 'pill', displayText(r.type) || 'ref', FEEDBACK_LABEL_MAX));
  head.appendChild(serviceTextElement('strong', '', displayText(r.title) || 'Untitled', FEEDBACK_NAME_MAX));
  card.appendChild(head);
  if (displayText(r.author)) card.appendChild(serviceTextElement('div', 'muted', r.author, FEEDBACK_NAME_MAX));
  // Only the head of a long passage is split into characters.
  const raw = displayText(r.content).trim();
  const content = Array.from(raw.slice(0, 2 * FEEDBACK_REF_MAX_CHARS + 2));
  const shown = content.length > FEEDBACK_REF_MAX_CHARS ? content.slice(0, FEEDBACK_REF_MAX_CHARS).join('') + '…' : content.join('');
  if (shown) {
    const node = textElement('div', 'ref-content', shown);
    node.dir = 'auto';
    card.appendChild(node);
  }
  const docId = firstPresent(r.document_id, r.documentId, r.reference_document_id, r.referenceDocumentId);
  if (docId) {
    const actions = document.createElement('div');
    actions.className = 'row compact';
    // The document pane opens the reference (documents.js).
    const rel = findRelPathByDocId(docId);
    const open = () => emit('document-chosen', { relPath: rel, docId, chunkId: null });
    actions.appendChild(actionButton(rel ? 'Open locally' : 'Open in Main', open));
    actions.appendChild(
      actionButton('View in Web', () => {
        invoke('open_url', { url: workspaceUrl(docId) }).catch(() => {});
      }),
    );
    card.appendChild(actions);
  }
  return card;
}

// An unreadable time stamp shows nothing (never the raw text, nor
// "Invalid Date").
export function feedbackTimeText(item) {
  const text = item ? displayText(item.timestamp) : '';
  if (!text) return '';
  return localDateTime(Date.parse(text));
}

export function feedbackCard(row, marked) {
  const { item, event, rank, intensity } = row;
  const card = document.createElement('div');
  card.className = 'feedback-card';
  const key = displayText(item.feedback_id);
  if (key) card.dataset.key = key;
  // Focusable, so that a keyboard user highlights its passage too.
  card.tabIndex = 0;
  card.setAttribute('role', 'article');
  if (marked) card.classList.add('highlight');
  if (event) card.classList.add('intensity-' + intensity);
  const time = textElement('div', 'muted', feedbackTimeText(item));
  time.style.fontSize = '12px';
  card.appendChild(time);
  if (marked || event) {
    const tags = document.createElement('div');
    tags.className = 'fb-tags';
    if (marked) tags.appendChild(textElement('span', 'feedback-flag', 'Matches notification'));
    if (event) {
      const intent = displayText(event.intent) || 'update';
      const intentTag = serviceTextElement('span', 'pill', intent, FEEDBACK_LABEL_MAX);
      const cls = notifIntentClass(event.intent);
      if (cls) intentTag.classList.add(cls);
      tags.appendChild(intentTag);
      tags.appendChild(textElement('span', 'pill', 'intensity:' + intensity.toUpperCase()));
      const bucket = (value) => clampText(displayText(value), FEEDBACK_LABEL_MAX).toUpperCase();
      if (bucket(event.severity)) tags.appendChild(textElement('span', 'pill', 'sev:' + bucket(event.severity)));
      if (bucket(event.certainty)) tags.appendChild(textElement('span', 'pill', 'cert:' + bucket(event.certainty)));
      tags.appendChild(textElement('span', 'pill', 'score:' + rank));
    }
    card.appendChild(tags);
  }
  card.appendChild(serviceTextElement('div', 'fb-body', item.feedback, FEEDBACK_TEXT_MAX));
  const feedbackId = displayText(item.feedback_id);
  const passage = displayText(item.chunk_content).trim();
  if (passage) {
    const details = feedbackAccordion('chunk-' + feedbackId, 'Passage', feedbackId, 'passage');
    details.appendChild(serviceTextElement('div', 'fb-passage', passage, FEEDBACK_PASSAGE_MAX));
    card.appendChild(details);
  }
  const refs = Array.isArray(item.references) ? item.references : [];
  if (refs.length > 0) {
    const details = feedbackAccordion('refs-' + feedbackId, 'References (' + refs.length + ')', feedbackId, 'refs');
    for (const ref of refs) details.appendChild(referenceCard(ref));
    card.appendChild(details);
  }
  card._bound = { snippet: displayText(item.chunk_content) };
  const active = highlightState.ACTIVE_FEEDBACK_CARD;
  if (key && active && active.dataset && active.dataset.key === key) card.classList.add('focused');
  card.addEventListener('mouseenter', () => {
    HOVERED_FEEDBACK_KEY = card.dataset.key || null;
    enterFeedbackCard(card);
  });
  card.addEventListener('mouseleave', () => {
    HOVERED_FEEDBACK_KEY = null;
    leaveFeedbackCard();
  });
  card.addEventListener('focus', () => enterFeedbackCard(card));
  card.addEventListener('focusout', (ev) => {
    if (card.contains(ev.relatedTarget) || HOVERED_FEEDBACK_KEY !== null) return;
    leaveFeedbackCard();
  });
  return card;
}

// How many cards of which document the list shows.
export const FEEDBACK_SHOWN = { docId: null, count: 0 };

export function moreLabel(left) {
  return 'Show more feedback (' + left + ' more)';
}

export function feedbackSortRows(rows, sort) {
  const newest = (a, b) => b.ts - a.ts;
  const order = {
    oldest: (a, b) => a.ts - b.ts,
    passage: (a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : newest(a, b)),
    notif_score: (a, b) => b.rank - a.rank || newest(a, b),
  };
  return rows.slice().sort(order[sort] || newest);
}

export function renderFeedbackList(items, targetChunkId) {
  const list = feedbackListNode();
  if (!list) return;
  const notifOpen = feedbackState.NOTIF_HIGHLIGHT.until > Date.now() && feedbackState.NOTIF_HIGHLIGHT.docId && feedbackState.NOTIF_HIGHLIGHT.docId === feedbackState.currentDocId;
  const markChunk = targetChunkId ? String(targetChunkId) : notifOpen ? feedbackState.NOTIF_HIGHLIGHT.chunkId : null;
  if (targetChunkId && feedbackState.currentDocId) setNotificationHighlight(feedbackState.currentDocId, String(targetChunkId));

  captureFeedbackDetailsState(list);
  const hovered = HOVERED_FEEDBACK_KEY === null ? null : [...list.children].find((c) => c.dataset.key === HOVERED_FEEDBACK_KEY);
  if (!Array.isArray(items) || items.length === 0) {
    feedbackListMessage('No feedback yet.');
    return;
  }
  const sort = FEEDBACK_VIEW.sort;
  let rows = items
    .filter((item) => item && typeof item === 'object')
    .map((item) => {
      const entry = getNotifEntryForChunk(item.chunk_id);
      const event = entry ? entry.event : null;
      return {
        item,
        event,
        rank: entry ? entry.rank : 0,
        intensity: event ? notifIntensity(event) : 'low',
        ts: feedbackTimeMs(item),
        at: sort === 'passage' ? getPassageIndex(displayText(item.chunk_content)) : 0,
      };
    });
  const notif = FEEDBACK_VIEW.notif;
  if (notif === 'priority') rows = rows.filter((r) => r.event && r.intensity === 'high');
  else if (notif === 'with_notif') rows = rows.filter((r) => r.event);
  else if (notif === 'no_notif') rows = rows.filter((r) => !r.event);
  if (FEEDBACK_VIEW.intent && FEEDBACK_VIEW.intent !== 'all') {
    rows = rows.filter((r) => r.event && r.event.intent === FEEDBACK_VIEW.intent);
  }
  rows = feedbackSortRows(rows, sort);
  if (rows.length === 0) {
    feedbackListMessage('No feedback matches the current filters.');
    return;
  }
  // A screenful at a time (as many as were shown of this document before,
  // and always down to the marked card), then a button for the next.
  const isMarked = (row) => !!markChunk && displayText(row.item.chunk_id) === markChunk;
  const markedIndex = rows.findIndex(isMarked);
  const before = FEEDBACK_SHOWN.docId === feedbackState.currentDocId ? FEEDBACK_SHOWN.count : FEEDBACK_SCREENFUL;
  let shown = Math.max(before, FEEDBACK_SCREENFUL, markedIndex + 1);
  FEEDBACK_SHOWN.docId = feedbackState.currentDocId;
  let markedCard = null;
  let markedRow = null;
  const draw = (from, to) => {
    const cards = [];
    for (const row of rows.slice(from, to)) {
      const marked = isMarked(row);
      let card;
      try {
        card = feedbackCard(row, marked);
      } catch (err) {
        log('[feedback] ' + errorText(err));
        continue;
      }
      cards.push(card);
      if (marked && !markedCard) {
        markedCard = card;
        markedRow = row;
      }
    }
    return cards;
  };
  const cards = draw(0, shown);
  FEEDBACK_SHOWN.count = Math.min(shown, rows.length);
  if (shown < rows.length) {
    // The button reads this drawing's rows through its bound data, so a
    // button kept across a redraw shows the latest rows.
    const more = actionButton('', () => more._bound.grow(more));
    more._bound = {
      grow(button) {
        const next = Math.min(rows.length, shown + FEEDBACK_SCREENFUL);
        button.before(...draw(shown, next));
        shown = next;
        FEEDBACK_SHOWN.count = shown;
        if (shown >= rows.length) button.remove();
        else button.textContent = moreLabel(rows.length - shown);
      },
    };
    more.dataset.key = 'more';
    more.classList.add('feedback-more');
    more.textContent = moreLabel(rows.length - shown);
    cards.push(more);
  }
  const kept = keepOrReplaceChildren(list, cards);
  settleFeedbackHover(list, hovered);
  // A redraw that kept the marked card leaves its scroll and highlight alone.
  if (!markedCard || (!targetChunkId && kept.has(markedCard))) return;
  try {
    markedCard.scrollIntoView({ behavior: 'smooth', block: 'start' });
  } catch (_) {
    /* no scrolling here */
  }
  if (!previewState.PREVIEW_STATE.locked) {
    focusFeedbackCard(markedCard);
    highlightPassage(displayText(markedRow.item.chunk_content), { lock: true, source: 'notification' });
  }
}

// The feedback card's show/hide toggle (shown at start), its filters panel
// and its sort and filter selects.
export function bindFeedbackControls() {
  const feedbackToggle = byId('toggleFeedback');
  const feedbackBody = byId('feedbackBody');
  if (feedbackToggle && feedbackBody) {
    // Named by what it hides, since "Hide" alone does not say it.
    const label = (shown) => {
      feedbackToggle.textContent = shown ? 'Hide' : 'Show';
      feedbackToggle.setAttribute('aria-label', shown ? 'Hide feedback' : 'Show feedback');
      feedbackToggle.setAttribute('aria-expanded', shown ? 'true' : 'false');
    };
    feedbackBody.hidden = false;
    feedbackToggle.setAttribute('aria-controls', 'feedbackBody');
    label(true);
    feedbackToggle.addEventListener('click', () => {
      const hidden = feedbackBody.hidden;
      feedbackBody.hidden = !hidden;
      label(hidden);
    });
  }
  bindPanelToggle('feedbackFiltersToggle', 'feedbackFilters', 'Filters', 'Hide Filters');
  // The pointer that leaves the cards for the list's own background, or
  // leaves the list, ends the hover even when its card was redrawn meanwhile.
  const list = feedbackListNode();
  if (list) {
    list.addEventListener('mouseover', (event) => {
      if (HOVERED_FEEDBACK_KEY === null || feedbackCardOf(event.target)) return;
      HOVERED_FEEDBACK_KEY = null;
      leaveFeedbackCard();
    });
    list.addEventListener('mouseleave', () => {
      if (HOVERED_FEEDBACK_KEY === null) return;
      HOVERED_FEEDBACK_KEY = null;
      leaveFeedbackCard();
    });
  }
  const showCurrent = (id, key) => {
    const select = byId(id);
    if (select && FEEDBACK_VIEW[key]) select.value = FEEDBACK_VIEW[key];
  };
  showCurrent('feedbackSort', 'sort');
  showCurrent('feedbackFilter', 'notif');
  showCurrent('feedbackIntentFilter', 'intent');
  bindSelect('feedbackSort', (value) => {
    FEEDBACK_VIEW.sort = value || 'newest';
    refreshFeedbackView();
  });
  bindSelect('feedbackFilter', (value) => {
    FEEDBACK_VIEW.notif = value || 'all';
    refreshFeedbackView();
  });
  bindSelect('feedbackIntentFilter', (value) => {
    FEEDBACK_VIEW.intent = value || 'all';
    refreshFeedbackView();
  });
}
