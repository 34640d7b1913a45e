// The Privacy & Diagnostics section: the upload of pending metrics, the
// diagnostics copy for a support request and the clearing of the local
// journal; and the test of the desktop notifier chain.
import { localTimeOfDay } from '../core/time-format.js';
import { invoke } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { on } from '../core/events.js';
import { log, logText, redactLogForShare } from '../core/log.js';
import { analyticsEnabled, diagnosticsEnabled, recordClientMetric, recordIssueOnce } from '../core/metrics.js';
import { pageState, state } from '../core/state.js';
import { toast } from '../frame/navigation.js';

export const DIAGNOSTICS_LOG_LINES = 120;

// The upload timer, and whether an upload is under way.
export const privacyState = pageState({ METRICS_UPLOAD_TIMER: null, METRICS_UPLOAD_IN_FLIGHT: false });

export function setDiagnosticsStatus(message) {
  const node = byId('diagnosticsStatus');
  if (node) node.textContent = message === undefined || message === null ? '' : String(message);
}

export function diagnosticsFailureText(err) {
  return errorText(err) || 'unknown error';
}

export function recentLogExcerpt() {
  const lines = logText().split(/\r?\n/).filter((line) => line !== '');
  return redactLogForShare(lines.slice(-DIAGNOSTICS_LOG_LINES).join('\n'));
}

export async function copyDiagnosticsSummary() {
  try {
    const report = await invoke('get_diagnostics_report');
    const copy = { generated_at: new Date().toISOString(), report, recent_log_excerpt: recentLogExcerpt() };
    const text = JSON.stringify(copy, null, 2);
    const clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('Clipboard API unavailable');
    await clipboard.writeText(text);
    setDiagnosticsStatus('Copied ' + localTimeOfDay());
    toast('Diagnostics copied', 'ok');
    recordClientMetric('usage', 'diagnostics_copied', { bytes: text.length });
  } catch (err) {
    const message = diagnosticsFailureText(err);
    setDiagnosticsStatus('Copy failed: ' + message);
    toast('Diagnostics copy failed', 'error');
    recordIssueOnce('diagnostics_copy_failed', { error: message }, 'diagnostics-copy:' + message);
  }
}

export async function clearDiagnosticsSummary() {
  try {
    await invoke('clear_diagnostics_metrics');
    setDiagnosticsStatus('Local diagnostics cleared.');
    toast('Diagnostics cleared', 'ok');
  } catch (err) {
    const message = diagnosticsFailureText(err);
    setDiagnosticsStatus('Clear failed: ' + message);
    toast('Diagnostics clear failed', 'error');
    recordIssueOnce('diagnostics_clear_failed', { error: message }, 'diagnostics-clear:' + message);
  }
}

export const METRICS_UPLOAD_REASON_TEXT = {
  unsupported: 'Server does not support desktop metrics upload.',
  disabled: 'Enable analytics and/or diagnostics upload first.',
  not_signed_in: 'Sign in to upload diagnostics.',
};

export async function uploadPendingMetrics(reason) {
  if (privacyState.METRICS_UPLOAD_IN_FLIGHT) return;
  if (!state.CFG || !state.CFG.auth_token) return;
  if (!analyticsEnabled() && !diagnosticsEnabled()) return;
  privacyState.METRICS_UPLOAD_IN_FLIGHT = true;
  try {
    const answer = (await invoke('upload_pending_metrics', { limit: 200 })) || {};
    const uploaded = Number(answer.uploaded) || 0;
    const pending = Number(answer.pending) || 0;
    if (uploaded > 0) {
      setDiagnosticsStatus('Uploaded ' + uploaded + ' event' + (uploaded === 1 ? '' : 's') + ' (' + pending + ' pending).');
    } else if (reason === 'manual') {
      setDiagnosticsStatus(METRICS_UPLOAD_REASON_TEXT[answer.reason] || 'No pending metrics to upload.');
    }
  } catch (err) {
    const message = diagnosticsFailureText(err);
    log('[metrics-upload] ' + message);
    recordIssueOnce('metrics_upload_failed', { reason, error: message }, 'metrics-upload:' + reason + ':' + message);
  } finally {
    privacyState.METRICS_UPLOAD_IN_FLIGHT = false;
  }
}

export async function testDesktopNotification() {
  const toggle = byId('notify');
  if (!toggle || !toggle.checked) {
    toast('Enable desktop notifications to test.', 'idle');
    return;
  }
  log('[notify-test] requesting the notifier chain with the forced fallback');
  try {
    await invoke('send_test_notification', { force_fallback: true, forceFallback: true });
    toast('Test notification sent. Check your OS notifications.', 'ok');
  } catch (err) {
    const message = errorText(err) || 'unknown error';
    toast('Test notification failed: ' + message, 'error');
    log('[notify-test] ' + message);
  }
}

export function bindPrivacySection() {
  const bind = (id, fn) => {
    const node = byId(id);
    if (node) node.addEventListener('click', fn);
  };
  bind('uploadDiagnosticsNow', () => uploadPendingMetrics('manual'));
  bind('copyDiagnostics', () => copyDiagnosticsSummary());
  bind('clearDiagnostics', () => clearDiagnosticsSummary());
  bind('testNotify', () => testDesktopNotification());
}
export const METRICS_UPLOAD_MS = 10 * 60 * 1000;

export function metricsUploadTick(reason) {
  uploadPendingMetrics(reason);
}

export function startMetricsUploadTimer() {
  stopMetricsUploadTimer();
  metricsUploadTick('startup');
  privacyState.METRICS_UPLOAD_TIMER = setInterval(() => metricsUploadTick('interval'), METRICS_UPLOAD_MS);
}

export function stopMetricsUploadTimer() {
  if (privacyState.METRICS_UPLOAD_TIMER) clearInterval(privacyState.METRICS_UPLOAD_TIMER);
  privacyState.METRICS_UPLOAD_TIMER = null;
}

// Uploads run while signed in with an opt-in on, and never for no one.
on('signed-in', () => {
  if (state.CFG.analytics_opt_in || state.CFG.diagnostics_opt_in) startMetricsUploadTimer();
});
on('signed-out', stopMetricsUploadTimer);
on('data-reset', stopMetricsUploadTimer);
