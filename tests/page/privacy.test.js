'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

const SIGNED_IN = { auth_token: 'tok', analytics_opt_in: true, diagnostics_opt_in: true };

async function openPage(t, stored, commands = {}, options = {}) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    record_client_metric: true,
    upload_pending_metrics: { uploaded: 0, pending: 0, reason: 'empty' },
    ...commands,
  });
  const p = await loadPage({ host, ...options });
  t.after(() => p.close());
  await p.flush();
  return p;
}

const status = (p) => p.byId('diagnosticsStatus').textContent;
const click = async (p, id) => {
  p.byId(id).click();
  await p.flush();
};

test('the section reads as the page asks', async (t) => {
  const p = await openPage(t, {});
  const buttons = [['uploadDiagnosticsNow', 'Upload now', 'btn-primary'], ['copyDiagnostics', 'Copy diagnostics summary', 'btn-outline'],
    ['clearDiagnostics', 'Clear local diagnostics', 'btn-ghost']];
  for (const [id, label, kind] of buttons) {
    assert.equal(p.byId(id).textContent, label);
    assert.ok(p.byId(id).classList.contains(kind), id);
  }
  assert.equal(p.byId('testNotify').textContent, 'Send test notification');
  assert.equal(status(p), 'Analytics off • Diagnostics on');
});

test('uploads: the start, the manual texts, the guard and failures', async (t) => {
  let answer = { uploaded: 1, pending: 0 };
  let release;
  const p = await openPage(t, SIGNED_IN, {
    upload_pending_metrics: () => (typeof answer === 'function' ? answer() : answer),
  });
  const uploads = () => p.host.called('upload_pending_metrics');
  assert.ok(uploads().length >= 1, 'the settings load starts the timer');
  for (const c of uploads()) assert.deepEqual(c.args, { limit: 200 });
  assert.equal(status(p), 'Uploaded 1 event (0 pending).');

  const manual = [
    [{ uploaded: 3, pending: 7 }, 'Uploaded 3 events (7 pending).'],
    [{ uploaded: 0, pending: 0, reason: 'unsupported', status: 404 }, 'Server does not support desktop metrics upload.'],
    [{ reason: 'disabled' }, 'Enable analytics and/or diagnostics upload first.'],
    [{ reason: 'not_signed_in' }, 'Sign in to upload diagnostics.'],
    [{ reason: 'empty' }, 'No pending metrics to upload.'],
    [null, 'No pending metrics to upload.'],
  ];
  for (const [a, text] of manual) {
    answer = a;
    await click(p, 'uploadDiagnosticsNow');
    assert.equal(status(p), text, JSON.stringify(a));
  }
  // An automatic upload that sends nothing leaves the line alone.
  p.page('setDiagnosticsStatus("resting")');
  answer = { reason: 'empty' };
  await p.clock.advance(600000);
  assert.equal(status(p), 'resting');

  // One call at a time: a second click while the first waits does nothing.
  answer = () => new Promise((resolve) => { release = resolve; });
  const before = uploads().length;
  p.byId('uploadDiagnosticsNow').click();
  p.byId('uploadDiagnosticsNow').click();
  await p.flush();
  assert.equal(uploads().length, before + 1);
  release({ uploaded: 2, pending: 0 });
  await p.flush();
  assert.equal(p.page('METRICS_UPLOAD_IN_FLIGHT'), false);

  answer = () => Promise.reject('Metric upload failed: 500 Internal Server Error x');
  await click(p, 'uploadDiagnosticsNow');
  assert.match(p.byId('log').textContent, /\[metrics-upload\] Metric upload failed: 500 Internal Server Error x/);
  const issue = p.host.called('record_client_metric').pop().args;
  assert.deepEqual(issue, { kind: 'issue', event: 'metrics_upload_failed', payload: { reason: 'manual', error: 'Metric upload failed: 500 Internal Server Error x' } });
  assert.equal(p.page('METRICS_UPLOAD_IN_FLIGHT'), false);
});

test('signed out or both switches off: Upload now does nothing', async (t) => {
  for (const stored of [{ analytics_opt_in: true }, { auth_token: 'tok', analytics_opt_in: false, diagnostics_opt_in: false }]) {
    const p = await openPage(t, stored);
    const before = status(p);
    await click(p, 'uploadDiagnosticsNow');
    assert.equal(p.host.called('upload_pending_metrics').length, 0);
    assert.equal(status(p), before);
  }
});

test('a settings save starts the timer and asks for a settings_change upload', async (t) => {
  const p = await openPage(t, SIGNED_IN, { save_settings: null, update_user_flags: null });
  await p.clock.advance(1000);
  p.host.calls.length = 0;
  p.page('afterSettingsSaved({...CFG})');
  await p.flush();
  assert.equal(p.host.called('upload_pending_metrics').length, 1, 'the start uploads; the settings_change call finds it in flight');
});

test('the diagnostics copy holds the report and the last 120 log lines, redacted', async (t) => {
  const report = { app_version: '0.2.10', metrics: { total: 3 } };
  const p = await openPage(t, {}, { get_diagnostics_report: report });
  p.page('clearLogText()');
  for (let i = 1; i <= 200; i++) p.page(`log(${JSON.stringify(i === 200 ? 'token=abc123 last' : 'line ' + i)})`);
  p.page('log("")');
  p.page('CFG.analytics_opt_in = true');
  await click(p, 'copyDiagnostics');
  const copied = p.window.navigator.clipboard.text;
  assert.ok(copied.startsWith('{\n  "generated_at": "'));
  const parsed = JSON.parse(copied);
  assert.deepEqual(Object.keys(parsed), ['generated_at', 'report', 'recent_log_excerpt']);
  assert.match(parsed.generated_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(parsed.report, report);
  const lines = parsed.recent_log_excerpt.split('\n');
  assert.equal(lines.length, 120);
  assert.equal(lines[0], 'line 81');
  assert.equal(lines[119], 'token=[REDACTED] last');
  assert.match(status(p), /^Copied /);
  assert.deepEqual(p.host.called('record_client_metric').pop().args, {
    kind: 'usage', event: 'diagnostics_copied', payload: { bytes: copied.length },
  });
});

test('copy and clear failures', async (t) => {
  const p = await openPage(t, {}, { get_diagnostics_report: {}, clear_diagnostics_metrics: () => Promise.reject('Permission denied (os error 13)') }, { clipboard: null });
  await click(p, 'copyDiagnostics');
  assert.equal(status(p), 'Copy failed: Clipboard API unavailable');
  await click(p, 'clearDiagnostics');
  assert.equal(status(p), 'Clear failed: Permission denied (os error 13)');
  const issues = p.host.called('record_client_metric').map((c) => c.args.event);
  assert.deepEqual(issues, ['diagnostics_copy_failed', 'diagnostics_clear_failed']);
  assert.ok(p.page('METRIC_ISSUE_LAST').has('diagnostics-clear:Permission denied (os error 13)'));

  p.host.commands.clear_diagnostics_metrics = null;
  await click(p, 'clearDiagnostics');
  assert.equal(status(p), 'Local diagnostics cleared.');
});

test('the test button: off, sent, failed', async (t) => {
  let fails = false;
  const p = await openPage(t, { notify: false }, {
    send_test_notification: () => (fails ? Promise.reject('Notification test failed: x') : null),
  });
  const toasts = () => [...p.document.querySelectorAll('.toast')].map((n) => n.textContent);
  await click(p, 'testNotify');
  assert.equal(p.host.called('send_test_notification').length, 0);
  assert.ok(toasts().includes('Enable desktop notifications to test.'));
  p.byId('notify').checked = true;
  await click(p, 'testNotify');
  assert.deepEqual(p.host.called('send_test_notification')[0].args, { force_fallback: true, forceFallback: true });
  assert.ok(toasts().includes('Test notification sent. Check your OS notifications.'));
  fails = true;
  await click(p, 'testNotify');
  assert.ok(toasts().includes('Test notification failed: Notification test failed: x'));
  assert.match(p.byId('log').textContent, /\[notify-test\] Notification test failed: x/);
});
