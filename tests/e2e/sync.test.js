'use strict';
// The watch-mode sync agent through the real program, with the fake agent
// in its place: one agent per start, its output relayed to the page as
// sync-log events, stop_sync ends it, an exit code is recorded, and every
// agent that ended is reaped.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome, programPath } = require('./webdriver');
const { driverMissing, makeHome, readConfig, busEnv, sleep, waitFor } = require('./support');

const agentPath = path.join(path.dirname(programPath()), 'tests', 'fake_agent', 'velorin_fake_agent');
const skip = driverMissing || (fs.existsSync(agentPath) ? false : `fake agent not built: ${agentPath}`);

// A process that ended and was reaped has left /proc; a zombie shows state Z.
function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

describe('sync agent', { skip, timeout: 120000 }, () => {
  let home;
  let app;
  let session;
  let records;
  let goFile;
  let roots;

  // The page's start-up repair run records itself too: only sync runs count here.
  const agentRuns = () => fs.readdirSync(records).filter((n) => n.endsWith('.json')).sort()
    .map((n) => JSON.parse(fs.readFileSync(path.join(records, n), 'utf8')))
    .filter((r) => r.args[2] === 'sync');
  const pageLines = () => session.execute('return window.__e2eSyncLines.slice();');
  const waitForLine = (line, what) => waitFor(async () => (await pageLines()).includes(line), 10000, what);
  const status = async () => (await session.invoke('get_status', {})).value;

  before(async () => {
    home = makeHome({
      base_url: 'https://sync.example/api', auth_token: 'tok-sync', use_keychain: false, skip_intro: true,
    });
    records = path.join(home, 'agent-records');
    fs.mkdirSync(records);
    goFile = path.join(home, 'go');
    roots = [path.join(home, 'root one'), path.join(home, 'root-2')];
    // Roots that exist: the agent is handed no root that is gone.
    for (const root of roots) fs.mkdirSync(root);
    // The same plan for every run: the first run is stopped while it waits
    // for goFile; the second finds it and exits with code 3.
    const plan = [
      'out:agent line one', 'err:agent problem', 'crlf:line with cr', 'hex:6f6b2dff0a', 'out:after the bad line',
      `wait_file:${goFile}`, 'out:last words', 'hex:7061727469616c', 'exit:3',
    ];
    app = await launch({
      home,
      env: {
        ...busEnv(),
        VELORIN_SIDECAR: agentPath, VELORIN_FAKE_RECORD_DIR: records, VELORIN_FAKE_PLAN: JSON.stringify(plan),
      },
    });
    session = app.session;
    await session.waitForHost();
    await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__e2eSyncLines = [];
      window.__VELORIN_HOST__.event.listen('sync-log', (e) => window.__e2eSyncLines.push(e.payload)).then(() => done());`);
  });

  after(async () => {
    if (goFile) fs.writeFileSync(goFile, ''); // lets a left-over agent finish
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('starts exactly one agent with the watch command line and environment', async () => {
    const args = {
      apiBase: 'https://sync.example/api/', rootPath: roots[0], rootPaths: [roots[0], `${roots[0]}/`, roots[1]], notify: true,
    };
    assert.deepEqual(await session.invoke('start_sync', args), { ok: true, value: null });
    await waitForLine('agent line one', 'the first agent line');
    assert.deepEqual(await session.invoke('start_sync', args), { ok: true, value: null }, 'a second start answers');

    const lines = [
      `[spawn] prefer_sidecar=true root=${roots[0]} notify=true generate_feedback=None`,
      `[spawn] using sidecar at ${agentPath}`,
      'agent line one', '[stderr] agent problem', 'line with cr', 'after the bad line',
    ];
    for (const line of lines) await waitForLine(line, line);
    // The line that is not UTF-8 is skipped, here and in the page's log.
    assert.deepEqual((await pageLines()).filter((l) => l.startsWith('ok-')), []);
    assert.doesNotMatch(await session.execute('return document.getElementById("log").textContent;'), /ok-/);
    await sleep(300);
    const runs = agentRuns();
    assert.equal(runs.length, 1, 'the second start_sync started no agent');
    const [run] = runs;
    assert.deepEqual(run.args,
      ['--api', 'https://sync.example/api', 'sync', '--watch', '--root', roots[0], '--root', roots[1]]);
    assert.equal(run.env.VELORIN_AUTH_TOKEN, 'tok-sync');
    assert.equal(run.env.VELORIN_AGENT_NOTIFY_MODE, 'off');
    assert.deepEqual(Object.keys(run.fds).sort(), ['0', '1', '2'], 'no other descriptor is inherited');
    assert.equal(run.fds['0'], '/dev/null');
    assert.doesNotMatch(JSON.stringify(run.args), /tok-sync/, 'the token is not on the command line');

    assert.deepEqual(readConfig(home).root_paths, roots, 'the roots are saved normalised');
    const agent = await status();
    assert.deepEqual([agent.status, agent.mode, typeof agent.started_ts], ['starting', 'watch', 'number']);
  });

  it('stop_sync ends the agent, which is reaped, and no exit line follows', async () => {
    const [run] = agentRuns();
    assert.deepEqual(await session.invoke('stop_sync', {}), { ok: true, value: null });
    await waitFor(() => processState(run.pid) === null, 10000, `agent ${run.pid} to end and be reaped`);
    await sleep(1500); // longer than one look of the status monitor
    assert.ok(!(await pageLines()).some((l) => l.startsWith('[sync-exit]')));
    const agent = await status();
    assert.deepEqual([agent.status, agent.mode], ['paused', 'paused']);
    assert.equal(typeof agent.stop_requested_ts, 'number');
  });

  it('an agent exiting with code 3 is recorded as crashed with a sync-exit line', async () => {
    fs.writeFileSync(goFile, '');
    const args = { apiBase: 'https://sync.example/api', generateFeedback: false };
    assert.deepEqual(await session.invoke('start_sync', args), { ok: true, value: null });
    await waitForLine('[sync-exit] code=3', 'the exit line');
    // A last line without its line end still arrives, when the stream ends.
    for (const line of ['last words', 'partial']) await waitForLine(line, line);

    const runs = agentRuns();
    assert.equal(runs.length, 2);
    const second = runs.find((r) => r.args.includes('--no-feedback'));
    assert.deepEqual(second.args,
      ['--api', 'https://sync.example/api', 'sync', '--no-feedback', '--watch', '--root', roots[0], '--root', roots[1]]);
    const agent = await status();
    assert.deepEqual(
      [agent.status, agent.mode, agent.last_error, agent.exit_code],
      ['crashed', 'stopped', 'sync exited with code 3', 3]);
    assert.equal(typeof agent.exit_ts, 'number');
    await waitFor(() => processState(second.pid) === null, 10000, `agent ${second.pid} to be reaped`);
  });
});

describe('one-shot runs from the page', { skip, timeout: 120000 }, () => {
  let home;
  let app;
  let session;
  let records;
  let root;

  const runs = () => fs.readdirSync(records).filter((n) => n.endsWith('.json'))
    .map((n) => JSON.parse(fs.readFileSync(path.join(records, n), 'utf8')));
  const pageLog = () => session.execute('return document.getElementById("log").textContent;');

  before(async () => {
    home = makeHome({
      base_url: 'https://once.example/api', auth_token: 'tok-once', user_id: 'u-once', use_keychain: false,
      skip_intro: true,
    });
    records = path.join(home, 'agent-records');
    fs.mkdirSync(records);
    root = path.join(home, 'Velorin');
    fs.mkdirSync(path.join(root, 'Team [g1]'), { recursive: true });
    fs.writeFileSync(path.join(root, 'Team [g1]', 'a.md'), '# a');
    const config = readConfig(home);
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'),
      JSON.stringify({ ...config, root_path: root, root_paths: [root] }));
    app = await launch({
      home,
      env: {
        ...busEnv(),
        VELORIN_SIDECAR: agentPath, VELORIN_FAKE_RECORD_DIR: records,
        VELORIN_FAKE_PLAN: JSON.stringify(['out:one pass done', 'err:minor', 'exit:0']),
        VELORIN_SYNC_ONCE_POLL_SEC: '2',
      },
    });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('the start-up repair runs over the stored roots and is reaped', async () => {
    await waitFor(() => runs().some((r) => r.args[2] === 'repair'), 10000, 'the repair run');
    const repair = runs().find((r) => r.args[2] === 'repair');
    assert.deepEqual(repair.args, ['--api', 'https://once.example/api', 'repair', '--no-process-missing', '--root', root]);
    assert.equal(repair.pgid, repair.pid, 'a process group of its own');
    await waitFor(() => processState(repair.pid) === null, 10000, `repair agent ${repair.pid} to be reaped`);
    // The page logs the line when the command's answer comes back, after the run.
    await waitFor(async () => /\[repair\] startup repair invoked\n/.test(await pageLog()), 10000, 'the repair line');
  });

  it('the Sync button runs one pass, shows its lines and exit, and leaves no zombie', async () => {
    await session.execute('document.getElementById("syncOnce").click();');
    // A new user's first sync shows the preview first; the user runs it.
    await waitFor(() => session.execute(
      'return document.getElementById("firstSyncPreviewModal").classList.contains("show");'), 10000, 'the preview');
    assert.equal(await session.execute('return document.getElementById("firstSyncPreviewFiles").textContent;'), '1');
    await session.execute('document.getElementById("firstSyncPreviewRun").click();');
    await waitFor(async () => (await pageLog()).includes('[sync-exit] status Some(0)'), 10000, 'the exit line');
    const text = await pageLog();
    for (const line of [
      `[sync] invoking sync_once api=https://once.example/api root=${root}`,
      '[app] sync once started', 'one pass done', '[stderr] minor',
    ]) assert.ok(text.includes(line + '\n'), line);
    const once = runs().find((r) => r.args[2] === 'sync');
    assert.deepEqual(once.args, ['--api', 'https://once.example/api', 'sync', '--root', root]);
    assert.equal(once.env.VELORIN_SYNC_ONCE_POLL_SEC, '2');
    assert.equal(once.env.VELORIN_AUTH_TOKEN, 'tok-once');
    await waitFor(() => processState(once.pid) === null, 10000, `agent ${once.pid} to be reaped`);
    // The exit line forces a new estimate: the group folder's one file is new.
    await waitFor(async () => (await session.execute(
      'return document.getElementById("syncStatsLine").textContent;')) === 'Sync: 1', 10000, 'the estimate chip');
    assert.equal(await session.execute('return document.getElementById("toast").textContent;'), 'Sync started');
  });

  // Last: it signs out.
  it('a pass for another service starts signed out, so its agent never gets the token', async () => {
    const base = 'https://elsewhere.example/api';
    assert.deepEqual(await session.invoke('sync_once', { apiBase: base, rootPaths: [root] }), { ok: true, value: null });
    const run = await waitFor(() => runs().find((r) => r.args[1] === base), 10000, 'the run for the other base');
    assert.equal(run.env.VELORIN_AUTH_TOKEN, undefined);
    const onDisk = readConfig(home);
    assert.deepEqual([onDisk.base_url, onDisk.auth_token, onDisk.user_id], [base, null, null]);
    await waitFor(() => processState(run.pid) === null, 10000, `agent ${run.pid} to be reaped`);
  });
});
