'use strict';
// Metrics, diagnostics and OS notifications through the real program: the
// journal written through the bridge, the upload of pending events against
// the fake service, the notifier test against a notification server of our
// own on a private bus with a fake message box, and the diagnostics copy.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome, buildDir } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, waitFor, holdClipboard, programPid } = require('./support');

const serverPath = path.join(buildDir(), 'tests', 'telemetry', 'velorin-test-notification-server');
const skip = driverMissing || bindMountUnavailable() || (!fs.existsSync(serverPath) && 'notification server not built') || false;

// The first line a child prints, within 10 s.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no output from ${what}`)), 10000);
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const nl = text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, nl));
      }
    });
  });
}

// A notification server on `address`; `calls` fills as Notify calls arrive.
async function startServer(address, flags = []) {
  const child = spawn(serverPath, flags, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'inherit'] });
  const server = { child, calls: [] };
  let buffered = '';
  const ready = firstLine(child, 'the notification server');
  child.stdout.on('data', (chunk) => {
    buffered += chunk.toString();
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (line.startsWith('{')) server.calls.push(JSON.parse(line));
    }
  });
  assert.equal(await ready, 'ready');
  server.stop = () => new Promise((resolve) => {
    child.once('exit', resolve);
    child.stdin.end();
  });
  return server;
}

function record(i) {
  return JSON.stringify({
    app_version: '0.2.10', client_event_id: `pre-${i}`, event: 'sync_started', kind: 'usage', payload: { roots: 1 }, ts: 1000 + i,
  });
}

describe('metrics, diagnostics and OS notifications', { skip, timeout: 180000 }, () => {
  let trust;
  let fake;
  let home;
  let app;
  let session;
  let bus;
  let server;
  let address;
  const data = (name) => path.join(home, '.velorin-desktop', name);
  const text = (id) => session.execute('return document.getElementById(arguments[0]).textContent;', [id]);
  const click = (id) => session.execute('document.getElementById(arguments[0]).click();', [id]);
  const toastIs = (want) => waitFor(async () => {
    const t = await text('toast');
    return (typeof want === 'string' ? t === want : want.test(t)) && t;
  }, 20000, `the toast ${want}`);

  before(async () => {
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    address = await firstLine(bus, 'dbus-daemon');
    server = await startServer(address);

    fake = await FakeService.start();
    await fake.model({ tokens: ['tok-1'] });
    trust = trustBundle(fake.caFile);
    home = makeHome({
      base_url: fake.base, auth_token: 'tok-1', user_id: 'u1', use_keychain: false, skip_intro: true,
      analytics_opt_in: true, diagnostics_opt_in: false, notify: true,
    });
    fs.mkdirSync(path.join(home, 'bin'));
    fs.writeFileSync(path.join(home, 'bin', 'zenity'),
      '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$HOME/box.log"\nexit "$(cat "$HOME/box.code")"\n', { mode: 0o755 });
    fs.writeFileSync(path.join(home, 'box.code'), '0');
    app = await launch({
      home,
      caBundle: trust.bundleFile,
      env: { DBUS_SESSION_BUS_ADDRESS: address, PATH: `${path.join(home, 'bin')}:${process.env.PATH}` },
    });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (server) await server.stop();
    if (bus) bus.kill('SIGTERM');
    if (fake) await fake.stop();
    if (home) await removeHome(home);
    if (trust) trust.cleanup();
  });

  it('uploads the oldest 200 on Upload now, then the rest, and remembers them', async () => {
    const batches = async () => (await fake.requests('/desktop-metrics/batch')).map((r) => JSON.parse(r.body));
    // The start-up upload has run before the journal below exists.
    // Loaded settings show "Analytics on…", or the start-up upload's outcome
    // when another pane recorded a metric on the way.
    await waitFor(async () => /^(Analytics on|Uploaded \d+ events?)/.test(await text('diagnosticsStatus')), 20000, 'the settings load');
    // An upload under way (the start-up one, or one of the page's own
    // metrics) swallows a click on Upload now: each click below waits for
    // none to be in flight, checked and clicked in one turn of the page.
    const uploadNow = () => waitFor(() => session.execute(`
      if (METRICS_UPLOAD_IN_FLIGHT) return false;
      document.getElementById('uploadDiagnosticsNow').click();
      return true;`), 20000, 'no upload in flight');
    // Nor may one be reading the journal while it is written.
    await waitFor(async () => !(await session.execute('return METRICS_UPLOAD_IN_FLIGHT;')), 20000, 'the start-up upload');
    await fake.clearLog();
    fs.writeFileSync(data('metrics.ndjson'), Array.from({ length: 250 }, (_, i) => record(i) + '\n').join(''));
    await uploadNow();
    await waitFor(async () => /^Uploaded 200 events \(\d+ pending\)\.$/.test(await text('diagnosticsStatus')), 20000, 'the first batch');
    // An upload of the page's own metrics may have gone out beside it.
    const first = (await batches()).find((b) => b.events.some((e) => e.client_event_id === 'pre-0'));
    assert.ok(first, 'a batch with the oldest record');
    assert.equal(first.events.length, 200);
    assert.deepEqual(first.events[0], {
      app_version: '0.2.10', client_event_id: 'pre-0', event: 'sync_started', kind: 'usage', payload: { roots: 1 }, source: 'desktop', ts: 1000,
    });
    await uploadNow();
    await waitFor(async () => /^Uploaded \d+ events? \(0 pending\)\.$/.test(await text('diagnosticsStatus')), 20000, 'the rest');
    const state = fs.readFileSync(data('metrics-upload-state.json'), 'utf8');
    assert.ok(state.startsWith('{\n  "uploaded_ids": ['));
    assert.ok(!state.endsWith('\n'));
    const ids = JSON.parse(state).uploaded_ids;
    for (const id of ['pre-0', 'pre-199', 'pre-200', 'pre-249']) assert.ok(ids.includes(id), id);
    await uploadNow();
    await waitFor(async () => (await text('diagnosticsStatus')) === 'No pending metrics to upload.', 20000, 'nothing left');

    await fake.answer('/desktop-metrics/batch', 404, {});
    fs.appendFileSync(data('metrics.ndjson'), record(999) + '\n');
    const got = await session.invoke('upload_pending_metrics', { limit: 200 });
    assert.equal(got.ok, true);
    assert.equal(got.value.reason, 'unsupported');
    assert.equal(got.value.status, 404);
    assert.equal(got.value.uploaded, 0);
    assert.ok(got.value.pending >= 1);
    await fake.clearSwitches();
  });

  it('records whole six-key lines by the switches and moves the journal aside once under parallel calls', async () => {
    fs.writeFileSync(data('metrics.ndjson'), 'x'.repeat(2000000) + '\n');
    const answers = await session.executeAsync(`
      const done = arguments[0];
      const calls = Array.from({ length: 20 }, (_, i) =>
        window.__VELORIN_HOST__.core.invoke('record_client_metric', { kind: 'usage', event: ' parallel_' + i + ' ', payload: { i, z: 1, a: 2 } }));
      calls.push(window.__VELORIN_HOST__.core.invoke('record_client_metric', { kind: 'Error', event: 'x_failed' }));
      Promise.all(calls).then(done, (e) => done(String(e)));`);
    assert.deepEqual(answers, [...Array(20).fill(true), false], 'diagnostics are off');
    assert.equal(fs.statSync(data('metrics.prev.ndjson')).size, 2000001);
    const lines = fs.readFileSync(data('metrics.ndjson'), 'utf8').split('\n').filter(Boolean);
    const ours = lines.filter((line) => line.includes('"event":"parallel_'));
    assert.equal(ours.length, 20);
    for (const line of lines) {
      const value = JSON.parse(line);
      assert.deepEqual(Object.keys(value), ['app_version', 'client_event_id', 'event', 'kind', 'payload', 'ts']);
    }
    for (const line of ours) assert.ok(line.includes('"payload":{"a":2,"i":'), line);
  });

  it('sends the test notification through the whole forced chain, then reports each failure', async () => {
    await click('testNotify');
    await toastIs('Test notification sent. Check your OS notifications.');
    await waitFor(() => server.calls.length === 2, 10000, 'two notifications');
    assert.equal(server.calls[0].desktop_entry, 'app.velorin.desktop');
    assert.equal(server.calls[1].desktop_entry, '');
    assert.equal(server.calls[1].app_name, '');
    for (const call of server.calls) assert.equal(call.summary, 'Velorin Desktop');
    // The box is the main window's dialog: modal, attached to that window.
    const box = fs.readFileSync(path.join(home, 'box.log'), 'utf8').split('\n');
    assert.deepEqual(box.slice(0, 5), ['--info', '--no-markup', '--title=Velorin Desktop', '--text=Notifications are enabled.', '--modal']);
    const attached = /^--attach=(\d+)$/.exec(box[5]);
    assert.ok(attached, box.join(' '));
    const owner = spawnSync('xdotool', ['getwindowpid', attached[1]], { encoding: 'utf8', timeout: 10000 });
    assert.equal(Number(owner.stdout.trim()), programPid(home), 'the window attached to is the program\'s');

    await server.stop();
    server = await startServer(address, ['--refuse-attributed', '--refuse-bare']);
    fs.writeFileSync(path.join(home, 'box.code'), '7');
    await click('testNotify');
    const toast = await toastIs(/^Test notification failed: /);
    assert.match(toast, /^Test notification failed: Notification test failed: \[notify-test\] host notification failed .*refused by test server \| \[notify-test\] fallback notifier failed: .*refused by test server \| \[notify-test\] zenity failed with status Some\(7\)$/);
    assert.match(await text('log'), /\[notify-test\] Notification test failed: /);
  });

  it('the summary goes out through the host facility, its body as plain text', async () => {
    await server.stop();
    server = await startServer(address, ['--markup']);
    const got = await session.invoke('send_summary_notification', { title: 'Velorin: 2 updates ready', body: 'Bundle ready (2). A & <b> 2. Open Velorin to review.' });
    assert.deepEqual(got, { ok: true, value: null });
    await waitFor(() => server.calls.length === 1, 10000, 'the summary');
    assert.equal(server.calls[0].desktop_entry, 'app.velorin.desktop');
    assert.equal(server.calls[0].body, 'Bundle ready (2). A &amp; &lt;b&gt; 2. Open Velorin to review.');
  });

  it('copies the diagnostics summary with the report and the log excerpt', async (t) => {
    t.after(await holdClipboard());
    await session.execute("log('[test] token=secret123 in the log');");
    await click('copyDiagnostics');
    await waitFor(async () => /^Copied /.test(await text('diagnosticsStatus')), 10000, 'the copy');
    const copied = await session.executeAsync(`
      const done = arguments[0];
      navigator.clipboard.readText().then(done, (e) => done('error: ' + e));`);
    const value = JSON.parse(copied);
    assert.deepEqual(Object.keys(value), ['generated_at', 'report', 'recent_log_excerpt']);
    assert.equal(value.report.app_version, '0.2.10');
    assert.equal(value.report.settings.analytics_opt_in, true);
    assert.ok(value.report.metrics.total >= 20);
    assert.ok(value.recent_log_excerpt.includes('token=[REDACTED] in the log'));
    assert.ok(!copied.includes('tok-1') && !copied.includes('secret123'));
  });
});
