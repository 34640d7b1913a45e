'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

const SIGNED_IN = { auth_token: 'tok', user_id: 'u1', base_url: 'https://app.velorin.example/api', analytics_opt_in: true };
const sorted = (list) => [...list].sort((a, b) => a - b);

test('timers after boot: the page polls with their periods, one of each', async (t) => {
  const host = new FakeHost({ load_settings: () => SIGNED_IN, repair_state_cmd: null });
  const p = await loadPage({ host });
  t.after(() => p.close());
  // activity 30, status 5, progress 5, invites 20, remote deletes 8, group
  // deletes 10, connection 15, notifications 25, feedback 30, metrics 600 s.
  const expected = [5000, 5000, 8000, 10000, 15000, 20000, 25000, 30000, 30000, 600000];
  assert.deepEqual(sorted(p.clock.intervals()), expected);
  // A second settings load replaces its timers instead of adding to them.
  await p.window.loadSettings();
  assert.deepEqual(sorted(p.clock.intervals()), expected);
  assert.deepEqual(p.errors, []);
  assert.equal(p.byId('tab-notifications').getAttribute('aria-selected'), 'true');
  assert.ok(p.byId('log').textContent.startsWith('[bind] sync-log listener bound\n'));
  assert.match(p.byId('log').textContent, /\[repair\] startup repair invoked/);
  assert.deepEqual(host.called('repair_state_cmd')[0].args.processMissing, false);
});

test('boot applies the default look before any setting, then the stored one', async (t) => {
  let answer;
  const host = new FakeHost({ load_settings: () => new Promise((resolve) => (answer = resolve)) });
  const p = await loadPage({ host });
  t.after(() => p.close());
  const root = p.document.documentElement;
  assert.equal(root.getAttribute('data-theme'), null);
  assert.equal(root.getAttribute('data-accent'), 'blue');
  assert.equal(p.document.body.getAttribute('data-density'), 'compact');
  assert.equal(p.document.body.getAttribute('data-motion'), 'normal');
  answer({ theme: 'DARK', accent: 'amber', density: 'comfortable', motion: 'reduced' });
  await p.flush();
  assert.equal(root.getAttribute('data-theme'), 'dark');
  assert.equal(root.getAttribute('data-accent'), 'amber');
  assert.equal(p.document.body.getAttribute('data-density'), 'comfortable');
  assert.equal(p.document.body.getAttribute('data-motion'), 'reduced');
  assert.equal(p.byId('theme').value, 'dark');
});

test('the frame is drawn once the settings load has chosen the first screen, also when it fails', async (t) => {
  const frame = (p) => ['.app-header', '#appMain'].map((sel) => isDisplayed(p.document.querySelector(sel)));
  let answer;
  // A user with a bound folder and a file, so no onboarding dialog comes first.
  const state = { files: { '/r/Team [g1]/a.md': { document_id: 'd1' } }, groups: { g1: '/r/Team [g1]' }, tasks: {} };
  const host = new FakeHost({ load_settings: () => new Promise((resolve) => (answer = resolve)), get_state: state });
  const p = await loadPage({ host });
  t.after(() => p.close());
  assert.deepEqual(frame(p), [false, false], 'nothing of the frame before the settings arrive');
  answer(SIGNED_IN);
  await p.flush();
  assert.deepEqual(frame(p), [true, true], 'the main view of a signed-in user');

  const failed = await loadPage({ host: new FakeHost({ load_settings: () => { throw 'config unreadable'; } }) });
  t.after(() => failed.close());
  assert.deepEqual(frame(failed), [true, true], 'a failed read still shows the frame');
});

test('a failed settings load only logs, and still runs the intro', async (t) => {
  const host = new FakeHost({ load_settings: () => { throw 'config unreadable'; } });
  const p = await loadPage({ host });
  t.after(() => p.close());
  assert.match(p.byId('log').textContent, /\[warn\] cannot load settings: config unreadable\n/);
  assert.equal(p.byId('toast').classList.contains('show'), false, 'no toast');
  assert.deepEqual(p.document.querySelectorAll('.tab[aria-selected="true"]').length, 0);
  await p.clock.advance(2000);
  assert.ok(p.byId('introSplash').classList.contains('hide'));
  await p.clock.advance(700);
  assert.equal(p.byId('introSplash'), null);
});

test('intro timing after the settings are read', async (t) => {
  for (const [skip, hiddenAt, goneAt] of [[true, 0, 600], [false, 2000, 2700]]) {
    const p = await loadPage({ host: new FakeHost({ load_settings: { skip_intro: skip } }) });
    if (hiddenAt > 0) {
      await p.clock.advance(hiddenAt - 1);
      assert.ok(!p.byId('introSplash').classList.contains('hide'));
      await p.clock.advance(1);
    }
    assert.ok(p.byId('introSplash').classList.contains('hide'), `skip ${skip}`);
    await p.clock.advance(goneAt - hiddenAt - 1);
    assert.ok(p.byId('introSplash'));
    await p.clock.advance(1);
    assert.equal(p.byId('introSplash'), null, `skip ${skip}`);
    p.close();
  }
});

test('back-end events reach their handlers', async (t) => {
  const host = new FakeHost({ stop_sync: null, start_sync: (args) => {
    if (!args.apiBase) throw 'invalid args `apiBase` for command `start_sync`: missing';
    return null;
  } });
  const p = await loadPage({ host });
  t.after(() => p.close());
  const logText = () => p.byId('log').textContent;

  host.emit('sync-log', '[agent] uploaded a.md Auth-Token=zzz');
  host.emit('sync-log', '');
  assert.match(logText(), /\[agent\] uploaded a\.md Auth-Token: \[REDACTED\]\n$/);

  const statesBefore = host.called('get_state').length;
  host.emit('sync-log', '[sync-exit] code=0');
  await p.flush();
  assert.equal(host.called('get_state').length, statesBefore + 1, 'exit line re-reads the state');

  host.emit('open-settings', { source: 'tray' });
  assert.equal(p.byId('tab-settings').getAttribute('aria-selected'), 'true');

  p.page('SYNC_RUNNING = true; SYNC_DESIRED = true;');
  host.emit('tray', 'stop');
  await p.flush();
  assert.equal(host.called('stop_sync').length, 1);
  assert.equal(p.page('SYNC_RUNNING'), false);
  assert.equal(p.page('SYNC_DESIRED'), false);
  assert.equal(p.byId('pauseSync').textContent, 'Resume');
  host.emit('tray', 'sideways');
  await p.flush();
  assert.equal(host.called('stop_sync').length, 1);

  host.emit('tray-autostart', 'toggle');
  await p.flush();
  assert.equal(host.autostart, true);
  host.emit('tray-autostart', 'toggle');
  await p.flush();
  assert.equal(host.autostart, false, 'two toggles leave it as it was');

  host.emit('autorun', { notify: true, root_path: '/r', root_paths: ['/r', '/s'] });
  await p.flush();
  assert.match(logText(), /\[autorun\] invalid args `apiBase`/);
  assert.equal(p.page('SYNC_RUNNING'), false);
  host.emit('autorun', { base_url: 'https://x.example/api', notify: false, root_path: '/r', root_paths: ['/r'] });
  await p.flush();
  const args = host.called('start_sync')[1].args;
  assert.deepEqual(
    [args.apiBase, args.api_base, args.rootPath, args.rootPaths, args.notify, args.generateFeedback],
    ['https://x.example/api', 'https://x.example/api', '/r', ['/r'], false, true],
  );
  assert.equal(p.page('SYNC_RUNNING'), true);
  assert.equal(p.byId('pauseSync').textContent, 'Pause');
});

test('start-at-login switch, update check and log buttons', async (t) => {
  const host = new FakeHost({ 'plugin:updater|check': () => { throw 'updater not allowed'; } });
  const p = await loadPage({ host });
  t.after(() => p.close());
  const toggle = p.byId('startAtLogin');
  toggle.checked = true;
  toggle.dispatchEvent(new p.window.Event('change'));
  await p.flush();
  assert.equal(host.autostart, true);

  p.byId('checkUpdate').click();
  await p.flush();
  assert.match(p.byId('log').textContent, /\[update\] updater not allowed\n/);
  assert.equal(p.byId('toast').textContent, 'Updates are manual right now. Download the latest build from velorin.example.');

  p.window.log('GET /load_session?auth_token=abc');
  p.byId('copyLog').click();
  await p.flush();
  const copied = p.window.navigator.clipboard.text;
  assert.match(copied, /auth_token: \[REDACTED\]/);
  assert.equal(p.byId('toast').textContent, 'Logs copied (redacted)');

  p.byId('clearLog').click();
  assert.equal(p.byId('log').textContent, '');
  assert.equal(p.byId('toast').textContent, 'Logs cleared');
  p.byId('copyLog').click();
  await p.flush();
  assert.equal(p.window.navigator.clipboard.text, '', 'empty log copies an empty text');
  assert.equal(p.byId('toast').textContent, 'Logs copied (redacted)');
});

test('the start-at-login switch shows what is on disk after each change, the last change winning', async (t) => {
  const host = new FakeHost();
  let enableFails = false;
  const enable = host.object.autostart.enable;
  host.object.autostart.enable = async () => {
    if (enableFails) throw 'read-only folder';
    return enable();
  };
  const p = await loadPage({ host });
  t.after(() => p.close());
  const toggle = p.byId('startAtLogin');
  const flip = (on) => {
    toggle.checked = on;
    toggle.dispatchEvent(new p.window.Event('change'));
  };
  // Quickly on then off: the entry and the switch both end off.
  flip(true);
  flip(false);
  await p.flush();
  assert.deepEqual([host.autostart, toggle.checked], [false, false]);
  // A change that fails: the switch goes back to what is on disk.
  enableFails = true;
  flip(true);
  await p.flush();
  assert.deepEqual([host.autostart, toggle.checked], [false, false]);
  enableFails = false;
  // The tray's toggle shows on the switch too.
  host.emit('tray-autostart', 'toggle');
  await p.flush();
  assert.deepEqual([host.autostart, toggle.checked], [true, true]);
});

test('copy without a clipboard reports failure', async (t) => {
  const p = await loadPage({ clipboard: null });
  t.after(() => p.close());
  p.byId('copyLog').click();
  await p.flush();
  assert.equal(p.byId('toast').textContent, 'Copy failed');
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'error');
});

test('feedback passes ask documents one by one and never overlap; a tick while one runs starts nothing', async (t) => {
  const pending = [];
  const host = new FakeHost({
    get_state: { files: { '/r/a.md': { document_id: 'd1' }, '/r/b.md': { documentId: 'd2' }, '/r/c.md': {} } },
    get_document_feedback: (args) => new Promise((resolve) => pending.push((list) => resolve({ feedback: list }))),
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  const docs = () => host.called('get_document_feedback').map((c) => c.args.docId);
  assert.deepEqual(docs(), ['d1'], 'one call at a time');
  // The first call has not ended: the ticks meanwhile start no pass.
  await p.clock.advance(30000 * 3);
  assert.deepEqual(docs(), ['d1']);
  pending.shift()(['first']);
  await p.flush();
  assert.deepEqual(docs(), ['d1', 'd2'], 'the same pass goes on');
  pending.shift()(['second']);
  await p.flush();
  assert.equal(p.page('[...FEEDBACK_CACHE.keys()].join()'), 'd1,d2');
  // The next tick starts the next pass.
  await p.clock.advance(30000);
  assert.deepEqual(docs(), ['d1', 'd2', 'd1']);
  // A call that never ends holds the poll only so many ticks; the call left
  // behind does not draw over the newer answer.
  await p.clock.advance(30000 * 10);
  assert.deepEqual(docs(), ['d1', 'd2', 'd1', 'd1']);
  const [stuck, fresh] = pending.splice(0);
  fresh(['new']);
  await p.flush();
  stuck(['old']);
  await p.flush();
  assert.deepEqual(p.page('FEEDBACK_CACHE.get("d1")'), ['new'], 'the overtaken answer is dropped');
});

// Up to FEEDBACK_BATCH documents are all asked each tick; more are asked
// FEEDBACK_SHARE a tick, the open one and those of the drawn file rows
// first, the rest in turn, none twice in a tick.
test('the feedback poll asks a bounded batch each tick, the documents on screen first, every document in turn', async (t) => {
  const poll = async (count) => {
    const files = {};
    for (let i = 0; i < count; i++) files['/r/n' + i + '.md'] = { document_id: 'd' + i };
    const host = new FakeHost({ get_state: { files }, get_document_feedback: () => ({ feedback: [] }) });
    const p = await loadPage({ host });
    t.after(() => p.close());
    await p.flush();
    return { p, docs: () => host.called('get_document_feedback').map((c) => c.args.docId) };
  };
  const expectTick = (from, to) => Array.from({ length: to - from }, (_, i) => 'd' + (from + i));

  const few = await poll(300);
  const batch = few.p.page('FEEDBACK_BATCH');
  assert.ok(batch >= 300, 'a few hundred documents are all asked each tick');
  assert.deepEqual(few.docs(), expectTick(0, 300));
  await few.p.clock.advance(30000);
  assert.deepEqual(few.docs().slice(300), expectTick(0, 300), 'and again at the next tick');

  const many = await poll(700);
  const share = many.p.page('FEEDBACK_SHARE');
  assert.ok(share < batch);
  assert.deepEqual(many.docs(), expectTick(0, share));
  many.p.byId('root').value = '/r';
  many.p.page('state.currentRelPath = "n650.md"');
  // Two file rows drawn in the pane, one of them the open file; a folder row is no document.
  many.p.byId('browser').innerHTML = ['n650.md', 'n500.md', 'n120.md'].map((rel) => `<div class="entry" data-dir="0" data-rel="${rel}"></div>`).join('') +
    '<div class="entry" data-dir="1" data-rel="n501.md"></div>';
  await many.p.clock.advance(30000);
  const second = many.docs().slice(share);
  assert.deepEqual(second.slice(0, 3), ['d650', 'd500', 'd120']);
  assert.deepEqual(second.slice(3), expectTick(share, 2 * share).filter((d) => d !== 'd120').slice(0, share - 3));
  assert.equal(new Set(second).size, second.length, 'no document twice in a tick');
});

// The bundle keeps its names to itself: a normal run adds nothing to the
// global scope, yet boots as under automation, where the test surface puts
// the state, the functions and the seams on window.
test('the test surface: absent in a normal run, a live view of the page under automation', async (t) => {
  const host = new FakeHost({ load_settings: () => SIGNED_IN });
  const plain = await loadPage({ host, automation: false });
  t.after(() => plain.close());
  const bare = await loadPage({ noHost: true, automation: false });
  t.after(() => bare.close());
  assert.deepEqual(plain.errors, []);
  assert.equal(host.called('load_settings').length, 1, 'the normal run boots');
  assert.equal(plain.document.body.classList.contains('page-booting'), false, 'the first screen is drawn');
  const own = (win) => new Set(Object.getOwnPropertyNames(win));
  const before = own(plain.window);
  const leaked = [...before].filter((name) => !own(bare.window).has(name) && name !== '__VELORIN_HOST__');
  assert.deepEqual(leaked, [], 'no page name in the global scope');
  for (const name of ['CFG', 'STATE', 'bootPage', 'renderNotifications', 'invoke', 'state', 'seams']) {
    assert.equal(plain.page(`typeof ${name}`), 'undefined', name);
  }

  const p = await loadPage({ host: new FakeHost({ load_settings: () => SIGNED_IN }) });
  t.after(() => p.close());
  // State accessors read and write the one state object.
  assert.equal(p.page('CFG.auth_token'), 'tok');
  p.page('SYNC_DESIRED = true');
  assert.equal(p.page('SYNC_DESIRED'), true);
  // A stand-in set in a seam's name is what the page's own later calls reach.
  p.page('window.__toasts = []; toast = (text, kind) => window.__toasts.push([text, kind]);');
  p.byId('clearLog').click();
  assert.deepEqual(p.page('JSON.stringify(window.__toasts)'), JSON.stringify([['Logs cleared', 'idle']]));
  assert.equal(p.byId('log').textContent, '');
});
