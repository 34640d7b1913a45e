// The feedback poll: one sweep over the known documents per tick, each
// answer drawn only when no newer one has been.
import { answerOrder } from '../core/answers.js';
import { invoke } from '../core/bridge.js';
import { errorText } from '../core/dom.js';
import { on } from '../core/events.js';
import { log } from '../core/log.js';
import { localAbsPath } from '../core/roots.js';
import { fileDocumentId, refreshStateCopy } from '../core/state-copy.js';
import { pageState, state } from '../core/state.js';
import { feedbackListOf, feedbackState, renderFeedbackList } from './feedback.js';

export const FEEDBACK_POLL_MS = 30000;

// The poll's timer.
export const feedbackPollState = pageState({ feedbackPoll: null });

// After a sign-out no answer still out draws (the poll goes on: signed out
// it fetches nothing); after the data reset's settings load it starts over.
on('user-left', () => {
  for (const order of FEEDBACK_ANSWERS.values()) order.forget();
});
on('reset-reloaded', () => startFeedbackPoll());

// The order of the sweeps' answers, per document id.
export const FEEDBACK_ANSWERS = new Map();

export function feedbackAnswerOrder(docId) {
  if (!FEEDBACK_ANSWERS.has(docId)) FEEDBACK_ANSWERS.set(docId, answerOrder());
  return FEEDBACK_ANSWERS.get(docId);
}

// One sweep over the known documents, one call after another. Every tick
// starts a sweep of its own, even while an earlier one still waits.
export async function feedbackSweep() {
  await refreshStateCopy();
  const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? state.STATE.files : {};
  for (const entry of Object.values(files)) {
    const docId = fileDocumentId(entry);
    if (!docId) continue;
    const order = feedbackAnswerOrder(docId);
    const ticket = order.start();
    try {
      const answer = await invoke('get_document_feedback', { docId, doc_id: docId });
      if (!order.mayDraw(ticket)) continue;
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
  feedbackSweep();
  feedbackPollState.feedbackPoll = setInterval(feedbackSweep, FEEDBACK_POLL_MS);
}

export function stopFeedbackPoll() {
  if (feedbackPollState.feedbackPoll) clearInterval(feedbackPollState.feedbackPoll);
  feedbackPollState.feedbackPoll = null;
}
