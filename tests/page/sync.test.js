'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed, recordMetrics } = require('./helper.js');

const BASE_MS = Date.UTC(2026, 0, 5, 9, 0, 0);
const STORED = {
  base_url: 'https://docs.example.org/api',
  auth_token: 'tok',
  use_keychain: false,
  skip_intro: true,
  notify: false,
  root_path: '/home/ann/Velorin',
  root_paths: ['/home/ann/Velorin', '/home/ann/Papers'],
};

// The page with a fake clock that Date.now follows too.
async function openPage(t, commands = {}, stored = STORED) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    save_settings: null,
    update_user_flags: null,
    get_status: { status: 'idle' },
    estimate_sync: { candidate_count: 0, new_count: 0, changed_count: 0, unchanged_count: 0, feedback_count: 0 },
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  p.window.Date.now = () => BASE_MS + p.clock.now;
  p.metrics = recordMetrics(p);
  await p.flush();
  return p;
}

const logText = (p) => p.byId('log').textContent;
// What the header shows of the banner; a button the banner does not show is none.
const banner = (p) => {
  const shown = isDisplayed(p.byId('statusBanner'));
  return {
    shown,
    variant: p.byId('statusBanner').getAttribute('data-variant'),
    text: shown ? p.byId('statusBannerText').textContent : '',
    button: isDisplayed(p.byId('statusBannerAction')) ? p.byId('statusBannerAction').textContent : null,
  };
};

// Part of the connection probes, as they run every 15 s: "ok" shows as
// "Reconnecting" (warn) while a wanted sync is down.
function runProbes(p, reachable) {
  p.page(`setInterval(() => {
    const ok = ${reachable};
    const down = SYNC_DESIRED && !SYNC_RUNNING;
    CONNECTION_STATUS_PROBED = ok ? 'ok' : 'off';
    CONNECTION_STATUS = ok ? (down ? 'warn' : 'ok') : 'off';
    byId('connLabel').textContent = ok ? (down ? 'Reconnecting' : 'Online') : 'Offline';
  }, 15000)`);
  p.page(`CONNECTION_STATUS_PROBED = 'ok'; CONNECTION_STATUS = 'ok'; byId('connLabel').textContent = 'Online';`);
}

test('restarts that keep failing back off 3, 6, 12, 24, 48, then every 60 s while the probes run', async (t) => {
  const starts = [];
  const missing = 'Bundled sync agent missing. Reinstall Velorin Desktop.';
  const p = await openPage(t, {
    start_sync: () => {
      starts.push(p.clock.now);
      throw missing;
    },
    // What the back end records for a start that failed.
    get_status: { status: 'error', mode: 'stopped', last_error: missing },
  });
  runProbes(p, true);
  p.page('SYNC_DESIRED = true; SYNC_RUNNING = true;');
  const t0 = p.clock.now;
  p.page('handleSyncExit("[sync-exit] code=1")');
  assert.equal(p.page('SYNC_RESTART_BACKOFF'), 3);
  await p.clock.advance(300000);
  const delays = starts.map((at, i) => (at - (i ? starts[i - 1] : t0)) / 1000);
  assert.deepEqual(delays.slice(0, 8), [3, 6, 12, 24, 48, 60, 60, 60]);
  assert.ok(logText(p).includes('[sync] Bundled sync agent missing. Reinstall Velorin Desktop.\n'));
  assert.equal(p.byId('toast').textContent, 'Failed to start sync: Bundled sync agent missing. Reinstall Velorin Desktop.');
  const issue = p.metrics.find((m) => m[1] === 'sync_start_failed');
  assert.deepEqual(issue.slice(0, 3), ['issue', 'sync_start_failed', { error: 'Bundled sync agent missing. Reinstall Velorin Desktop.' }]);
  const shown = banner(p);
  assert.equal(shown.variant, 'error');
  assert.match(shown.text, /^Sync stopped: Bundled sync agent missing\. Reinstall Velorin Desktop\. Retrying in \d+s\.$/);
  assert.equal(shown.button, 'Restart');
});

test('a start that succeeds resets the delay; nothing is scheduled offline or signed out', async (t) => {
  let fail = true;
  const starts = [];
  const p = await openPage(t, {
    start_sync: (args) => {
      starts.push({ at: p.clock.now, args });
      if (fail) throw 'no agent';
      return null;
    },
  });
  runProbes(p, true);
  p.page('SYNC_DESIRED = true;');
  p.page('handleSyncExit("[sync-exit] code=0")');
  await p.clock.advance(9000); // fails at 3, fails again at 9
  fail = false;
  await p.clock.advance(12000); // succeeds at 21
  assert.deepEqual(starts.map((s) => s.at / 1000), [3, 9, 21].map((x) => x + starts[0].at / 1000 - 3));
  assert.equal(p.page('SYNC_RUNNING'), true);
  assert.equal(p.page('SYNC_RESTART_BACKOFF'), 0);
  assert.deepEqual(starts[2].args, {
    apiBase: 'https://docs.example.org/api',
    rootPath: '/home/ann/Velorin',
    rootPaths: ['/home/ann/Velorin', '/home/ann/Papers'],
    notify: false,
    generateFeedback: true,
  });
  assert.deepEqual(p.metrics.find((m) => m[1] === 'sync_started'), [
    'usage', 'sync_started', { interactive: false, roots: 2, generate_feedback: true },
  ]);
  p.page('handleSyncExit("[sync-exit] code=0")');
  assert.equal(p.page('SYNC_RESTART_BACKOFF'), 3, 'the next outage starts at 3 s again');
  p.page('clearSyncRestart()');

  p.page(`CONNECTION_STATUS_PROBED = 'off'; CONNECTION_STATUS = 'off'; byId('connLabel').textContent = 'Offline'; PAGE_POLL_TIMERS.length = 0;`);
  p.page('handleSyncExit("[sync-exit] code=2")');
  assert.equal(p.page('SYNC_RESTART_TIMER'), null, 'offline: the status cycle draws the banner instead');
  p.page(`CONNECTION_STATUS_PROBED = 'ok'; CONNECTION_STATUS = 'ok'; CFG.auth_token = '';`);
  p.page('scheduleSyncRestart("x")');
  assert.equal(p.page('SYNC_RESTART_TIMER'), null, 'no token: no restart');
});

test('banner cases in their order', async (t) => {
  const p = await openPage(t);
  p.byId('confirmRemoteDeletes').checked = true;
  p.page('PENDING_REMOTE_DELETES = 3; clearSyncRestart();');
  const cases = [
    // [connection, token, status, mode, error, expected]
    ['off', '', 'crashed', 'stopped', 'x', { shown: false, variant: null, text: '', button: null }],
    ['off', 'tok', 'paused', 'paused', 'boom', { shown: true, variant: 'error', text: 'Offline: boom', button: null }],
    ['off', 'tok', '', '', '', { shown: true, variant: 'error', text: 'Offline: unable to reach server.', button: null }],
    ['ok', 'tok', 'crashed', 'paused', 'e', { shown: true, variant: 'warn', text: 'Sync paused.', button: 'Resume' }],
    ['ok', 'tok', 'crashed', 'stopped', '', { shown: true, variant: 'error', text: 'Sync stopped unexpectedly.', button: 'Restart' }],
    ['warn', 'tok', 'exit', '', 'code 2', { shown: true, variant: 'error', text: 'Sync stopped: code 2', button: 'Restart' }],
    ['ok', 'tok', 'syncing', 'watch', '', { shown: true, variant: 'warn', text: '3 remote deletions need review.', button: 'Review' }],
  ];
  for (const [conn, token, status, mode, lastError, expected] of cases) {
    p.page(`CONNECTION_STATUS = ${JSON.stringify(conn)}; CFG.auth_token = ${JSON.stringify(token)};`);
    p.window.renderStatusBanner({ status, mode, lastError });
    assert.deepEqual(banner(p), expected, JSON.stringify([conn, token, status, mode]));
  }
  p.byId('confirmRemoteDeletes').checked = false;
  p.window.renderStatusBanner({ status: 'syncing', mode: 'watch', lastError: '' });
  assert.equal(banner(p).shown, false);
  // With a pending restart the error case carries the seconds left.
  p.page(`SYNC_DESIRED = true; SYNC_RESTART_TIMER = setTimeout(() => {}, 99999); SYNC_RESTART_AT = Date.now() + 4200;`);
  p.window.renderStatusBanner({ status: 'stopped', mode: 'stopped', lastError: 'gone' });
  assert.equal(banner(p).text, 'Sync stopped: gone Retrying in 5s.');
});

test('the status cycle: chip, flags, banner and Pause button', async (t) => {
  let answer = { status: 'crashed', mode: 'stopped', last_error: 'agent died' };
  const p = await openPage(t, { get_status: () => answer });
  p.page(`CONNECTION_STATUS = 'ok';`);
  const chip = p.byId('status');
  await p.window.refreshStatus();
  assert.equal(chip.getAttribute('data-variant'), 'idle', '"crashed" holds none of the tested words');
  assert.equal(chip.textContent, 'crashed ');
  assert.equal(chip.firstChild.className, 'dot');
  assert.deepEqual(banner(p), { shown: true, variant: 'error', text: 'Sync stopped: agent died', button: 'Restart' });

  answer = { status: 'Syncing', mode: 'Watch', last_sync_ts: BASE_MS / 1000 };
  await p.window.refreshStatus();
  assert.equal(chip.getAttribute('data-variant'), 'ok');
  assert.equal(chip.textContent, 'Syncing (last: ' + new p.window.Date(BASE_MS).toLocaleTimeString() + ')');
  assert.deepEqual([p.page('SYNC_RUNNING'), p.page('SYNC_DESIRED'), p.page('LAST_AGENT_MODE')], [true, true, 'watch']);
  assert.equal(p.byId('pauseSync').textContent, 'Pause');

  answer = { status: 'paused', mode: 'paused' };
  await p.window.refreshStatus();
  assert.deepEqual([p.page('SYNC_RUNNING'), p.page('SYNC_DESIRED')], [false, false]);
  assert.deepEqual(banner(p), { shown: true, variant: 'warn', text: 'Sync paused.', button: 'Resume' });
  assert.equal(p.byId('pauseSync').textContent, 'Resume');

  const variants = [['offline', 'error'], ['upload failed', 'error'], ['running', 'ok'], ['', 'idle'], ['<b>x</b>', 'idle']];
  for (const [status, variant] of variants) {
    answer = { status };
    await p.window.refreshStatus();
    assert.equal(chip.getAttribute('data-variant'), variant, status);
  }
  assert.equal(chip.textContent, '<b>x</b> ', 'status text is text, never markup');
  answer = null;
  await p.window.refreshStatus();
  assert.equal(chip.textContent, 'unknown ');
});

// The status poll runs every 5 s: an answer like the last one must leave
// the header's banner, Pause button, onboarding strip and status line as
// they are, without a single write.
test('a status poll with the same answer writes nothing to the header', async (t) => {
  let answer = { status: 'paused', mode: 'paused', last_error: '' };
  // A user with a group: the set-up dialog does not take the window.
  const groups = { files: {}, groups: { g1: '/home/ann/Velorin/Team [g1]' }, tasks: {} };
  const p = await openPage(t, { get_status: () => answer, get_state: groups }, { ...STORED, user_id: 'u1' });
  p.page(`CONNECTION_STATUS = 'ok'; selectTab('tab-main');`);
  await p.window.refreshStatus();
  const shownOnMain = ['statusBanner', 'pauseSync', 'onboardingStrip', 'utilityStatusLine', 'onboardingProgressHome'];
  assert.deepEqual(shownOnMain.filter((id) => !isDisplayed(p.byId(id))), [], 'all shown, so a rewrite would show');
  const watched = [...shownOnMain, 'onboardingProgressSettings'];
  const writes = [];
  const note = (records) => writes.push(...records.map((r) => r.type + ' ' + (r.target.id || r.target.parentNode.id)));
  const observer = new p.window.MutationObserver(note);
  for (const id of watched) observer.observe(p.byId(id), { subtree: true, childList: true, attributes: true, characterData: true });
  for (const id of ['onboardingHomeCard', 'settings-onboarding']) observer.observe(p.byId(id), { attributes: true });
  await p.window.refreshStatus();
  await p.flush();
  note(observer.takeRecords());
  assert.deepEqual(writes, []);
  // A changed answer still redraws.
  answer = { status: 'crashed', mode: 'stopped', last_error: 'gone' };
  await p.window.refreshStatus();
  await p.flush();
  note(observer.takeRecords());
  assert.deepEqual(banner(p), { shown: true, variant: 'error', text: 'Sync stopped: gone', button: 'Restart' });
  assert.ok(writes.includes('childList statusBannerText') && writes.includes('childList pauseSync') === false, writes.join());
});

test('exit lines: codes, reasons, metrics; the browser, cache and estimate follow even when get_state fails', async (t) => {
  let stateFails = false;
  const p = await openPage(t, {
    get_state: () => {
      if (stateFails) throw 'busy';
      return { files: {}, groups: {}, tasks: {} };
    },
  });
  const codes = [
    ['[sync-exit] code=0', 0],
    ['[sync-exit] code=2', 2],
    ['[sync-exit] code=None', null],
    ['[sync-exit] code=-1', null],
    ['[sync-exit] status Some(0)', null],
    ['x code= code=17 code=4', 17],
  ];
  for (const [line, code] of codes) assert.equal(p.window.parseSyncExitCode(line), code, line);

  const reasons = [
    ['[sync-exit] code=0', 'Sync stopped.', ['usage', 'sync_stopped', { code: 0 }]],
    ['[sync-exit] code=2', 'Sync exited with code 2.', ['issue', 'sync_exit_nonzero', { code: 2, reason: 'Sync exited with code 2.' }, 'sync-exit:2']],
    ['[sync-exit] status Some(0)', 'Sync exited.', ['usage', 'sync_stopped', { code: 0 }]],
  ];
  p.page(`CONNECTION_STATUS = 'ok';`);
  for (const [line, reason, metric] of reasons) {
    p.metrics.length = 0;
    p.page('SYNC_DESIRED = false; SYNC_RUNNING = true;');
    p.window.handleSyncExit(line);
    assert.equal(p.page('SYNC_RUNNING'), false);
    assert.deepEqual([p.page('LAST_AGENT_STATUS'), p.page('LAST_AGENT_ERROR')], ['stopped', reason]);
    assert.deepEqual(banner(p).text, 'Sync stopped: ' + reason);
    assert.deepEqual(p.metrics, [metric]);
  }

  const estimates = () => p.host.called('estimate_sync').length;
  let before = estimates();
  p.host.emit('sync-log', '[sync-exit] code=0');
  await p.flush();
  assert.equal(estimates(), before + 1, 'a read state forces a new estimate, wanted sync or not');
  stateFails = true;
  before = estimates();
  const listings = p.host.called('list_dir').length;
  p.page('FOLDER_CONTENT_CACHE.set("x", 1); window.__heldState = STATE;');
  p.host.emit('sync-log', '[sync-exit] code=0');
  await p.flush();
  assert.equal(estimates(), before + 1, 'a failed read still forces the estimate');
  assert.ok(p.host.called('list_dir').length > listings, 'and refreshes the browser');
  assert.equal(p.page('FOLDER_CONTENT_CACHE.size'), 0, 'and empties the folder cache');
  assert.equal(p.page('STATE === window.__heldState'), true, 'the state held stays');
  assert.ok(logText(p).includes('[sync-exit] code=0\n'), 'the line itself is logged');
});

test('progress list: the six newest tasks, counts, pills, names as text', async (t) => {
  const p = await openPage(t);
  p.page('syncSectionExpanded = false;');
  p.page(`STATE = { files: {}, tasks: {} };`);
  p.window.renderSyncProgress();
  assert.equal(p.byId('syncProgress').textContent, 'No active document processing.');
  const wrapShown = () => isDisplayed(p.byId('syncProgressWrap'), p.byId('activity-pane'));
  assert.equal(wrapShown(), false);

  const tasks = {};
  for (let i = 0; i < 10; i++) tasks['doc' + i] = { status: 'processing', last_update: 1000 + i, total_chunks: 4, completed_chunks: 1, progress: 25, path: '/r/f' + i + '.md' };
  tasks.doc9 = { status: 'queued', last_update: 2000, path: 'C:\\r\\<img src=x>.md' };
  tasks.doc8 = { status: 'Completed', last_update: 1999, chunk_task_ids: [1, 2, 3] };
  tasks.doc7 = { status: 'ERROR', last_update: 1998, total_chunks: 2, progress: '140.7' };
  tasks.abcdefghijk = { status: 'submitted', last_update: 1997 };
  // Counts the agent sent as 0 stay 0, even for a completed task.
  tasks.doc6 = { status: 'completed', last_update: 1006, total_chunks: 4, completed_chunks: 0, progress: 0, path: '/r/f6.md' };
  const files = { '/r/Team [g]/known.md': { document_id: 'doc8' } };
  p.page(`STATE = ${JSON.stringify({ files, tasks })};`);
  p.window.renderSyncProgress();
  assert.equal(wrapShown(), true);
  assert.equal(p.byId('toggleSyncSection').textContent, 'Hide Status');
  const rows = [...p.byId('syncProgress').querySelectorAll('.sync-task')].map((row) => [
    row.querySelector('.sync-task-name').textContent,
    row.querySelector('.pill').textContent,
    [...row.querySelector('.pill').classList].filter((c) => c !== 'pill').join(' '),
    row.querySelector('.muted').textContent.split(' •')[0],
    row.querySelector('.progress-fill').style.width,
  ]);
  assert.deepEqual(rows, [
    ['<img src=x>.md', 'Queued', 'pill-status pill-queued', '0/1 chunks', '0%'],
    ['known.md', 'Completed', 'pill-status pill-completed', '3/3 chunks', '100%'],
    ['Doc doc7', 'Failed', 'pill-status pill-failed', '0/2 chunks', '100%'],
    ['Doc abcdefgh', 'Sent', 'pill-status pill-queued', '0/1 chunks', '0%'],
    ['f6.md', 'Completed', 'pill-status pill-completed', '0/4 chunks', '0%'],
    ['f5.md', 'Processing', 'pill-status pill-processing', '1/4 chunks', '25%'],
  ]);
  assert.equal(p.byId('syncProgress').querySelector('img'), null);
  const time = new p.window.Date(2000 * 1000).toLocaleTimeString();
  assert.equal(p.byId('syncProgress').querySelector('.sync-task .muted').textContent, '0/1 chunks • Updated ' + time);
  // 0+3+0+0+0+1 of 1+3+2+1+4+4 chunks.
  assert.equal(p.byId('syncProgress').querySelector('.sync-overall').textContent, 'Processing 4/15 chunks27%');
});

test('Sync, Pause and the estimate chip', async (t) => {
  let estimate = { candidate_count: 7, new_count: 2, changed_count: 1, unchanged_count: 4 };
  let onceFails = false;
  const p = await openPage(t, {
    estimate_sync: () => {
      if (!estimate) throw 'scan failed';
      return estimate;
    },
    sync_once: () => {
      if (onceFails) throw 'Bundled sync agent missing. Reinstall Velorin Desktop.';
      return null;
    },
    start_sync: null,
    stop_sync: null,
  });
  await p.window.updateSyncEstimate(true);
  assert.deepEqual(
    ['syncStatsLine', 'syncStatsDetail', 'syncStatsSub'].map((id) => p.byId(id).textContent),
    ['Sync: 3', 'Files: 7 (new 2, updated 1, unchanged 4)', 'Feedback est: 3'],
  );
  assert.equal(p.byId('syncStats').title, 'Feedback est: 3');
  assert.equal(p.byId('syncStatsPopover').getAttribute('role'), 'tooltip');
  const calls = () => p.host.called('estimate_sync').length;
  const n = calls();
  estimate = { ...estimate, feedback_count: 9 };
  await p.window.updateSyncEstimate();
  assert.equal(calls(), n, 'a fresh estimate is reused');
  await p.clock.advance(30000);
  await p.window.updateSyncEstimate();
  assert.equal(p.byId('syncStatsLine').textContent, 'Sync: 9');

  // Before the first sync the Sync button shows the preview: cancelled, it
  // starts nothing; run, it syncs.
  p.byId('syncOnce').click();
  await p.flush();
  assert.ok(p.byId('firstSyncPreviewModal').classList.contains('show'));
  assert.equal(p.byId('firstSyncPreviewFiles').textContent, '7');
  p.byId('firstSyncPreviewCancel').click();
  await p.flush();
  assert.equal(p.host.called('sync_once').length, 0);
  assert.ok(logText(p).includes('[sync] sync cancelled at the first-sync preview\n'));
  p.byId('syncOnce').click();
  await p.flush();
  p.byId('firstSyncPreviewRun').click();
  await p.flush();
  assert.equal(p.host.called('sync_once').length, 1);
  p.page('LAST_SYNC_TS = 1;'); // the first sync is done: no preview from now on

  p.byId('syncOnce').click();
  await p.flush();
  assert.deepEqual(p.host.called('sync_once').pop().args, {
    apiBase: 'https://docs.example.org/api',
    rootPath: '/home/ann/Velorin',
    rootPaths: ['/home/ann/Velorin', '/home/ann/Papers'],
    generateFeedback: true,
  });
  assert.ok(logText(p).includes('[sync] invoking sync_once api=https://docs.example.org/api root=/home/ann/Velorin\n[app] sync once started\n'));
  assert.equal(p.byId('toast').textContent, 'Sync started');
  assert.equal(p.page('SYNC_DESIRED'), false, 'a one-shot run changes neither flag');

  estimate = null;
  onceFails = true;
  p.byId('syncOnce').click();
  await p.flush();
  assert.ok(logText(p).includes('[limit] estimate failed: scan failed\n'), 'a failed estimate never blocks');
  assert.ok(logText(p).includes('[error] Bundled sync agent missing. Reinstall Velorin Desktop.\n'));
  assert.equal(p.byId('toast').textContent, 'Failed to sync: Bundled sync agent missing. Reinstall Velorin Desktop.');
  assert.equal(p.byId('syncStatsLine').textContent, 'Sync: 9', 'the budget check leaves the chip as it was');
  await p.window.updateSyncEstimate(true);
  assert.deepEqual(
    ['syncStatsLine', 'syncStatsDetail', 'syncStatsSub'].map((id) => p.byId(id).textContent),
    ['Sync: --', 'Sync estimate unavailable', ''],
  );

  // Pause while not running starts the watch sync; while running it stops it.
  p.page('SYNC_RUNNING = false; SYNC_PAUSED = false; updatePauseButton();');
  assert.equal(p.byId('pauseSync').textContent, 'Start Sync', 'nothing paused: nothing to resume');
  p.byId('pauseSync').click();
  await p.flush();
  assert.equal(p.host.called('start_sync').length, 1);
  assert.equal(p.byId('pauseSync').textContent, 'Pause');
  assert.equal(p.page('SYNC_DESIRED'), true);
  p.byId('pauseSync').click();
  await p.flush();
  assert.equal(p.host.called('stop_sync').length, 1);
  assert.deepEqual([p.page('SYNC_RUNNING'), p.page('SYNC_DESIRED')], [false, false]);
  assert.equal(p.byId('toast').textContent, 'Sync paused');
  assert.equal(p.byId('pauseSync').textContent, 'Resume');
});

test('markup: the status chip, the Sync Status block and the set-up progress card', async (t) => {
  const p = await openPage(t);
  const chip = p.byId('status');
  assert.ok(p.byId('document').contains(chip));
  const block = p.byId('syncStatus');
  assert.equal(block.querySelector('h3').textContent, 'Sync Status');
  assert.equal(block.querySelector('.muted').textContent, 'Documents currently processing.');
  assert.deepEqual([...block.querySelectorAll('button')].map((b) => b.id), ['toggleSyncSection', 'clearTasks']);
  assert.ok(block.contains(p.byId('syncProgressWrap')));
  const card = p.byId('setupSyncProgressCard');
  assert.ok(p.byId('setupModal').contains(card));
  assert.equal(card.hidden, true);
  assert.equal(card.querySelector('h4').textContent, 'Initial Sync Progress');
  assert.ok(card.contains(p.byId('setupSyncProgressList')));
});
