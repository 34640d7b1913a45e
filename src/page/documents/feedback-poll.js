// The feedback poll: each tick asks for a bounded batch of the known
// documents, one call after another, never two passes at once, the ones
// the user sees first; each answer drawn only when no newer one has been.
import { answerOrder } from '../core/answers.js';
import { invoke } from '../core/bridge.js';
import { errorText } from '../core/dom.js';
import { on } from '../core/events.js';
import { getDocIdForRel } from '../core/file-names.js';
import { log } from '../core/log.js';
import { localAbsPath } from '../core/roots.js';
import { fileDocumentId, refreshStateCopy } from '../core/state-copy.js';
import { filesIndexed } from '../core/state-index.js';
import { pageState, state } from '../core/state.js';
import { feedbackListOf, feedbackState, renderFeedbackList } from './feedback.js';

export const FEEDBACK_POLL_MS = 30000;

// Up to this many documents are all asked each tick (the 30 s freshness):
// at most 600 calls a minute.
export const FEEDBACK_BATCH = 300;
// More are asked this many a tick: the open document, then those of the
// rows the Files pane has drawn, then the rest in turn. However many are
// tracked, the service then sees at most 200 calls a minute.
export const FEEDBACK_SHARE = 100;
// A tick finding the same call still out this many times in a row gives up
// on its pass (the request layer ends a silent call within 120 s, so this
// is only for a call that never ends).
export const FEEDBACK_STUCK_TICKS = 10;

// The poll's timer; the pass running (one at a time), the documents still
// to ask in this round and the ticks skipped on one call.
export const feedbackPollState = pageState({
  feedbackPoll: null,
  pass: null,
  round: [],
  cursor: 0,
  skipped: 0,
  generation: 0,
});

// After a sign-out no answer still out draws (the poll goes on: signed out
// it fetches nothing); after the data reset's settings load it starts over.
on('user-left', () => {
  for (const order of FEEDBACK_ANSWERS.values()) order.forget();
});
on('reset-reloaded', () => startFeedbackPoll());

// The order of the answers, per document id.
export const FEEDBACK_ANSWERS = new Map();

export function feedbackAnswerOrder(docId) {
  if (!FEEDBACK_ANSWERS.has(docId)) FEEDBACK_ANSWERS.set(docId, answerOrder());
  return FEEDBACK_ANSWERS.get(docId);
}

// The open local file's document id, or ''.
function openDocumentId(files) {
  if (!state.currentRelPath) return '';
  const abs = localAbsPath(state.currentRelPath);
  return Object.prototype.hasOwnProperty.call(files, abs) ? fileDocumentId(files[abs]) || '' : '';
}

// One tick of the poll: a batch of the known documents, one call after
// another. A tick while a pass still runs starts nothing (passes never
// overlap) and gets the running pass.
export function feedbackSweep() {
  const poll = feedbackPollState;
  if (poll.pass) {
    poll.skipped += 1;
    if (poll.skipped < FEEDBACK_STUCK_TICKS) return poll.pass;
    log('[feedback-poll] a call is still out after ' + poll.skipped + ' ticks; the pass is left');
    poll.generation += 1;
  }
  poll.skipped = 0;
  const generation = poll.generation;
  const pass = feedbackPass(generation).finally(() => {
    if (poll.pass === pass) poll.pass = null;
  });
  poll.pass = pass;
  return pass;
}

async function feedbackPass(generation) {
  const poll = feedbackPollState;
  await refreshStateCopy();
  if (generation !== poll.generation) return;
  const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? state.STATE.files : {};
  if (poll.cursor >= poll.round.length) {
    // The ids of this value of the records, made once in slices and shared
    // (read, never changed): a round with none is made again cheaply.
    const { ids } = await filesIndexed('ids', files);
    if (generation !== poll.generation) return;
    poll.round = ids;
    poll.cursor = 0;
  }
  const open = openDocumentId(files);
  const batch = open ? [open] : [];
  const asked = new Set(batch);
  let size = FEEDBACK_BATCH;
  if (poll.round.length > FEEDBACK_BATCH) {
    size = FEEDBACK_SHARE;
    for (const docId of shownDocumentIds()) {
      if (batch.length >= size) break;
      if (!asked.has(docId)) {
        asked.add(docId);
        batch.push(docId);
      }
    }
  }
  while (batch.length < size && poll.cursor < poll.round.length) {
    const docId = poll.round[poll.cursor++];
    if (!asked.has(docId)) batch.push(docId);
  }
  for (const docId of batch) {
    if (generation !== poll.generation) return;
    poll.skipped = 0;
    await fetchFeedback(docId);
  }
}

// The document ids of the file rows the Files pane has drawn (those on
// screen and a margin), in their order.
function shownDocumentIds() {
  const ids = [];
  const pane = document.getElementById('browser');
  if (!pane) return ids;
  for (const row of pane.querySelectorAll('.entry[data-dir="0"][data-rel]')) {
    const docId = getDocIdForRel(row.getAttribute('data-rel'));
    if (docId) ids.push(String(docId));
  }
  return ids;
}

async function fetchFeedback(docId) {
  const order = feedbackAnswerOrder(docId);
  const ticket = order.start();
  try {
    const answer = await invoke('get_document_feedback', { docId, doc_id: docId });
    if (!order.mayDraw(ticket)) return;
    // An answer without a list keeps the last good one.
    const list = feedbackListOf(answer);
    if (!list) throw new Error('the answer holds no list of feedback');
    feedbackState.FEEDBACK_CACHE.set(docId, list);
    // Only the open local file whose entry still carries this id shows it;
    // a document opened by id is left alone.
    if (openFileCarriesDoc(state.STATE && state.STATE.files, docId)) {
      renderFeedbackList(list, null);
    }
  } catch (err) {
    log('[feedback-poll] failed for ' + docId + ': ' + errorText(err));
  }
}

// The feedback poll renders a list only while the open local file's entry in
// the reloaded state carries that same document id.
export function openFileCarriesDoc(files, docId) {
  if (!state.currentRelPath || !docId) return false;
  const abs = localAbsPath(state.currentRelPath);
  const map = files && typeof files === 'object' ? files : {};
  return Object.prototype.hasOwnProperty.call(map, abs) && fileDocumentId(map[abs]) === String(docId);
}

export function startFeedbackPoll() {
  stopFeedbackPoll();
  // A pass of the earlier poll still out ends at its next call.
  feedbackPollState.generation += 1;
  feedbackPollState.pass = null;
  feedbackPollState.round = [];
  feedbackPollState.cursor = 0;
  feedbackSweep();
  feedbackPollState.feedbackPoll = setInterval(feedbackSweep, FEEDBACK_POLL_MS);
}

export function stopFeedbackPoll() {
  if (feedbackPollState.feedbackPoll) clearInterval(feedbackPollState.feedbackPoll);
  feedbackPollState.feedbackPoll = null;
}
