// Usage and issue metrics of the page, recorded into the local journal by
// record_client_metric. The page tests its own copy of the opt-ins first;
// the back end tests the stored settings again.
//
// Events the page records (kind, payload members):
//   usage: auth_login_success, auth_google_login_success, auth_signup_success,
//     auth_reset_email_requested, auth_password_reset_success,
//     account_profile_saved {has_name, has_role},
//     reset_user_data {delete_remote_data, delete_own_documents, delete_account, warnings, errors},
//     close_behavior_decided {action, remember}, sync_started {interactive, roots, generate_feedback},
//     sync_stopped {code}, notif_acknowledge / notif_dismiss {event_id, intent, delivery_action},
//     notif_share {event_id, has_note}, notif_summary_shown {total, push, digest},
//     notif_summary_dismissed, notif_summary_snoozed {minutes}, notif_summary_review_now {count},
//     setup_utility_opened {auto, mode}, onboarding_* (see the onboarding panes), diagnostics_copied {bytes}
//   issue (through recordIssueOnce): ui_error {message, file, line, col},
//     ui_unhandled_rejection {message}, diagnostics_copy_failed {error},
//     diagnostics_clear_failed {error}, metrics_upload_failed {reason, error},
//     account_profile_save_failed {error}, auth_google_login_failed {error},
//     auth_google_login_start_failed {error}, reset_user_data_failed {error},
//     sync_exit_nonzero {code, reason}, sync_start_failed {error},
//     notif_acknowledge_failed / notif_dismiss_failed / notif_share_failed {error, event_id},
//     auth_login_failed, auth_signup_failed, auth_reset_email_failed, auth_password_reset_failed {error}
import { invoke } from './bridge.js';
import { errorText } from './dom.js';
import { log } from './log.js';
import { seams } from './seams.js';
import { state } from './state.js';

export const METRIC_ISSUE_DEDUPE_MS = 60000;
export const METRIC_ISSUE_LAST = new Map();
export const METRIC_PAYLOAD_LIST_MAX = 20;

export function analyticsEnabled() {
  return !!state.CFG && state.CFG.analytics_opt_in === true;
}

export function diagnosticsEnabled() {
  return !state.CFG || state.CFG.diagnostics_opt_in !== false;
}

export function isMetricScalar(value) {
  return value === null || typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean';
}

// One level of scalars: nested values arrive as their text form.
export function normalizeMetricPayload(payload) {
  if (payload === null || payload === undefined || typeof payload !== 'object') return {};
  const out = {};
  for (const key of Object.keys(payload)) {
    const value = payload[key];
    if (isMetricScalar(value)) out[key] = value;
    else if (Array.isArray(value)) {
      out[key] = value.slice(0, METRIC_PAYLOAD_LIST_MAX).map((item) => (isMetricScalar(item) ? item : String(item)));
    } else out[key] = String(value);
  }
  return out;
}

// Never rejects: true when the journal took the event, false otherwise. A
// test's stand-in, when one is set, takes the arguments as given.
export function recordClientMetric(...args) {
  if (seams.recordClientMetric) return seams.recordClientMetric(...args);
  return journalClientMetric(...args);
}

export async function journalClientMetric(kind, event, payload = {}) {
  const mapped = String(kind === undefined || kind === null ? '' : kind).toLowerCase() === 'issue' ? 'issue' : 'usage';
  if (mapped === 'usage' && !analyticsEnabled()) return false;
  if (mapped === 'issue' && !diagnosticsEnabled()) return false;
  const name = event === undefined || event === null ? '' : String(event).trim();
  try {
    const written = await invoke('record_client_metric', {
      kind: mapped,
      event: name,
      payload: normalizeMetricPayload(payload),
    });
    return written === true;
  } catch (err) {
    log('[metrics] ' + errorText(err));
    return false;
  }
}

export function metricIssueKey(event, payload, key) {
  if (key) return String(key);
  let json;
  try {
    json = JSON.stringify(payload === undefined ? {} : payload);
  } catch (_) {
    json = String(payload);
  }
  return String(event) + ':' + json;
}

// The window starts at the attempt, so a dropped or failed recording also
// holds the same issue back for a minute.
export async function recordIssueOnce(event, payload = {}, key = '') {
  const dedupeKey = metricIssueKey(event, payload, key);
  const now = Date.now();
  const last = METRIC_ISSUE_LAST.get(dedupeKey);
  if (last !== undefined && now - last < METRIC_ISSUE_DEDUPE_MS) return false;
  METRIC_ISSUE_LAST.set(dedupeKey, now);
  return recordClientMetric('issue', event, payload);
}

export function recordUiError(event) {
  const error = event && event.error;
  const message = (error && error.message) || (event && event.message) || 'unknown';
  const file = (event && event.filename) || '';
  const line = (event && Number(event.lineno)) || 0;
  const col = (event && Number(event.colno)) || 0;
  recordIssueOnce(
    'ui_error',
    { message, file, line, col },
    'ui-error:' + message + ':' + file + ':' + line + ':' + col,
  );
}

export function rejectionMessage(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string' && reason.message) return reason.message;
  if (reason !== undefined && reason !== null) return String(reason);
  return 'unhandled rejection';
}

export function recordUnhandledRejection(event) {
  const message = rejectionMessage(event ? event.reason : undefined);
  recordIssueOnce('ui_unhandled_rejection', { message }, 'ui-rejection:' + message);
}

// Uncaught errors and rejections of the page become issue metrics.
export function bindErrorMetrics() {
  window.addEventListener('error', recordUiError);
  window.addEventListener('unhandledrejection', recordUnhandledRejection);
}
