// Every recurring timer of the page is started here. The work of each poll
// belongs to its pane; a tick whose pane function is not present does nothing.
const CONN_POLL_MS = 15000;
const NOTIF_POLL_MS = 25000;
const FEEDBACK_POLL_MS = 30000;
const ACTIVITY_POLL_MS = 30000;
const STATUS_POLL_MS = 5000;
const SYNC_PROGRESS_POLL_MS = 5000;
const INVITES_POLL_MS = 20000;
const REMOTE_DELETES_POLL_MS = 8000;
const GROUP_DELETES_POLL_MS = 10000;
const METRICS_UPLOAD_MS = 10 * 60 * 1000;

// Poll calls are not serialised: each tick starts its own, so one call the
// service never answers holds back no later tick. An answer draws only when
// no call started after it has drawn already, so an overtaken answer never
// draws over a newer one.
function answerOrder() {
  let started = 0;
  let drawn = 0;
  return {
    start() {
      started += 1;
      return started;
    },
    mayDraw(ticket) {
      if (ticket < drawn) return false;
      drawn = ticket;
      return true;
    },
    // Every call still out becomes stale (a data reset).
    forget() {
      started += 1;
      drawn = started;
    },
  };
}

function connTick() {
  if (typeof updateConnectionIndicator === 'function') updateConnectionIndicator();
}

function startConnPoll() {
  if (connPoll) clearInterval(connPoll);
  connTick();
  connPoll = setInterval(connTick, CONN_POLL_MS);
}

function notificationsTick() {
  if (typeof refreshNotifications === 'function') refreshNotifications();
  else if (typeof renderOnboardingUI === 'function') renderOnboardingUI();
}

function startNotificationsPoll() {
  if (notifPoll) clearInterval(notifPoll);
  notificationsTick();
  notifPoll = setInterval(notificationsTick, NOTIF_POLL_MS);
}

function fileDocumentId(entry) {
  if (!entry || typeof entry !== 'object') return '';
  const id = entry.document_id !== undefined && entry.document_id !== null ? entry.document_id : entry.documentId;
  return id === undefined || id === null ? '' : String(id);
}

// The order of the sweeps' answers, per document id.
const FEEDBACK_ANSWERS = new Map();

function feedbackAnswerOrder(docId) {
  if (!FEEDBACK_ANSWERS.has(docId)) FEEDBACK_ANSWERS.set(docId, answerOrder());
  return FEEDBACK_ANSWERS.get(docId);
}

// One sweep over the known documents, one call after another. Every tick
// starts a sweep of its own, even while an earlier one still waits.
async function feedbackSweep() {
  await refreshStateCopy();
  const files = STATE && STATE.files && typeof STATE.files === 'object' ? STATE.files : {};
  for (const entry of Object.values(files)) {
    const docId = fileDocumentId(entry);
    if (!docId) continue;
    const order = feedbackAnswerOrder(docId);
    const ticket = order.start();
    try {
      const answer = await invoke('get_document_feedback', { docId, doc_id: docId });
      if (!order.mayDraw(ticket)) continue;
      const list = answer && Array.isArray(answer.feedback) ? answer.feedback : [];
      FEEDBACK_CACHE.set(docId, list);
      // Only the open local file whose entry still carries this id shows it;
      // a document opened by id is left alone.
      if (typeof openFileCarriesDoc === 'function' && openFileCarriesDoc(STATE && STATE.files, docId)) {
        renderFeedbackList(list, null);
      }
    } catch (err) {
      log('[feedback-poll] failed for ' + docId + ': ' + errorText(err));
    }
  }
}

function startFeedbackPoll() {
  if (feedbackPoll) clearInterval(feedbackPoll);
  feedbackSweep();
  feedbackPoll = setInterval(feedbackSweep, FEEDBACK_POLL_MS);
}

function metricsUploadTick(reason) {
  if (typeof uploadPendingMetrics === 'function') uploadPendingMetrics(reason);
}

function startMetricsUploadTimer() {
  stopMetricsUploadTimer();
  metricsUploadTick('startup');
  METRICS_UPLOAD_TIMER = setInterval(() => metricsUploadTick('interval'), METRICS_UPLOAD_MS);
}

function stopMetricsUploadTimer() {
  if (METRICS_UPLOAD_TIMER) clearInterval(METRICS_UPLOAD_TIMER);
  METRICS_UPLOAD_TIMER = null;
}

async function refreshSyncProgress() {
  await refreshStateCopy();
  if (typeof renderSyncProgress === 'function') renderSyncProgress();
}

// The polls that run from script load until the page goes away.
function startPagePolls() {
  const polls = [
    [
      () => {
        if (typeof refreshActivity === 'function') refreshActivity();
      },
      ACTIVITY_POLL_MS,
    ],
    [
      () => {
        if (typeof refreshStatus === 'function') refreshStatus();
      },
      STATUS_POLL_MS,
    ],
    [() => refreshSyncProgress(), SYNC_PROGRESS_POLL_MS],
    [
      () => {
        if (typeof refreshInvites === 'function') refreshInvites();
      },
      INVITES_POLL_MS,
    ],
    [
      () => {
        if (typeof refreshPendingDeletes === 'function') refreshPendingDeletes();
      },
      REMOTE_DELETES_POLL_MS,
    ],
    [
      () => {
        if (typeof refreshPendingGroupDeletes === 'function') refreshPendingGroupDeletes();
      },
      GROUP_DELETES_POLL_MS,
    ],
  ];
  for (const [tick, period] of polls) {
    tick();
    PAGE_POLL_TIMERS.push(setInterval(tick, period));
  }
}
