'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

async function openPage(t, stored, commands = {}) {
  const host = new FakeHost({ load_settings: () => stored, repair_state_cmd: null, record_client_metric: true, ...commands });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.flush();
  host.calls.length = 0;
  return p;
}

const recorded = (p) => p.host.called('record_client_metric').map((c) => c.args);

test('the page opt-ins decide before the back end is asked', async (t) => {
  const p = await openPage(t, {});
  // analytics absent counts as off, diagnostics absent as on
  p.page('CFG = {}');
  assert.equal(await p.page('recordClientMetric("usage", "sync_started", {roots: 1})'), false);
  assert.equal(await p.page('recordClientMetric("ISSUE", " sync_start_failed ", {error: "x"})'), true);
  p.page('CFG = {analytics_opt_in: true, diagnostics_opt_in: false}');
  assert.equal(await p.page('recordClientMetric("issue", "x_failed")'), false);
  assert.equal(await p.page('recordClientMetric("diagnostic", "counted_as_usage")'), true);
  assert.equal(await p.page('recordClientMetric(undefined, undefined)'), true);
  assert.deepEqual(recorded(p), [
    { kind: 'issue', event: 'sync_start_failed', payload: { error: 'x' } },
    { kind: 'usage', event: 'counted_as_usage', payload: {} },
    { kind: 'usage', event: '', payload: {} },
  ]);
});

test('payloads are flattened to one level of scalars', async (t) => {
  const p = await openPage(t, {});
  const cases = [
    ['null', {}],
    ['"text"', {}],
    ['{a: {b: 1}, n: null, s: "x", t: true, u: undefined}', { a: '[object Object]', n: null, s: 'x', t: true, u: 'undefined' }],
    ['{list: [3, {x: 1}, null, [1]]}', { list: [3, '[object Object]', null, '1'] }],
    ['{list: Array.from({length: 25}, (_, i) => i)}', { list: Array.from({ length: 20 }, (_, i) => i) }],
    ['["a", 2]', { 0: 'a', 1: 2 }],
  ];
  for (const [expr, want] of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(p.page(`normalizeMetricPayload(${expr})`))), want, expr);
  }
});

test('a failed recording is logged, never raised, and answers false', async (t) => {
  const p = await openPage(t, { analytics_opt_in: true }, {
    record_client_metric: () => Promise.reject('Metric event is required'),
  });
  const before = p.errors.length;
  assert.equal(await p.page('recordClientMetric("usage", "")'), false);
  await p.flush();
  assert.match(p.byId('log').textContent, /\[metrics\] Metric event is required/);
  assert.equal(p.errors.length, before);
});

test('issues are recorded once a minute per key, counted from each attempt', async (t) => {
  const p = await openPage(t, {});
  let now = 1_000_000;
  p.window.Date.now = () => now;
  p.page('CFG = {diagnostics_opt_in: false}');
  await p.page('recordIssueOnce("sync_start_failed", {error: "e"})');  // dropped, but starts the window
  p.page('CFG = {}');
  now += 30_000;
  await p.page('recordIssueOnce("sync_start_failed", {error: "e"})');
  assert.equal(recorded(p).length, 0);
  await p.page('recordIssueOnce("sync_start_failed", {error: "other"})');  // its own key
  now += 30_001;
  await p.page('recordIssueOnce("sync_start_failed", {error: "e"})');
  await p.page('recordIssueOnce("metrics_upload_failed", {reason: "manual", error: "x"}, "metrics-upload:manual:x")');
  assert.deepEqual(recorded(p).map((a) => [a.kind, a.event, a.payload.error]), [
    ['issue', 'sync_start_failed', 'other'],
    ['issue', 'sync_start_failed', 'e'],
    ['issue', 'metrics_upload_failed', 'x'],
  ]);
  assert.ok(p.page('METRIC_ISSUE_LAST').has('sync_start_failed:{"error":"e"}'));
});

test('uncaught errors and unhandled rejections are captured from load on', async (t) => {
  const p = await openPage(t, {});
  let now = 5_000_000;
  p.window.Date.now = () => now;
  const raise = () => {
    const ev = new p.window.ErrorEvent('error', {
      message: 'Uncaught boom', filename: 'velorin://localhost/main.js', lineno: 12, colno: 4, error: new p.window.Error('boom'),
    });
    p.window.dispatchEvent(ev);
  };
  raise();
  raise();
  now += 61_000;
  raise();
  const rejection = (reason) => {
    const ev = new p.window.Event('unhandledrejection');
    ev.reason = reason;
    p.window.dispatchEvent(ev);
  };
  rejection('plain text');
  rejection(new p.window.Error('with message'));
  rejection(42);
  rejection(undefined);
  await p.flush();
  const got = recorded(p);
  assert.deepEqual(got[0], {
    kind: 'issue', event: 'ui_error', payload: { message: 'boom', file: 'velorin://localhost/main.js', line: 12, col: 4 },
  });
  assert.equal(got.filter((a) => a.event === 'ui_error').length, 2);
  assert.deepEqual(got.filter((a) => a.event === 'ui_unhandled_rejection').map((a) => a.payload.message),
    ['plain text', 'with message', '42', 'unhandled rejection']);
});
