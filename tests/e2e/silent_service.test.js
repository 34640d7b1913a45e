'use strict';
// The real program against a service that takes requests in and never
// answers (the fake's silent mode), with the stall rule shortened for the
// test: the badge reaches "Offline", a burst of service calls stays within
// the worker cap while local commands still answer at once, and every poll
// calls the service again once it answers.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, programPid, threadCount, sleep } = require('./support');
const { startSignedIn } = require('./signed_in');

const skip = driverMissing || bindMountUnavailable() || false;
const STALL_MS = 3000;
// The pool's cap (kWorkerCap in shell/task_pool.h).
const WORKER_CAP = 40;

describe('a silent service', { skip, timeout: 150000 }, () => {
  let program;
  let fake;
  let session;
  let pid;
  const badge = () => session.execute(`
    const node = document.getElementById('connStatus');
    const state = ['ok', 'warn', 'off'].find((s) => node.classList.contains('status-' + s));
    return state + ' ' + document.getElementById('connLabel').textContent;`);

  before(async () => {
    // One tracked document, so the feedback poll asks the service too.
    program = await startSignedIn({
      env: { VELORIN_TEST_STALL_MS: String(STALL_MS) },
      state: { files: { [path.join('/nowhere', 'a.md')]: { document_id: 'd1', size: 1, mtime: 1 } } },
    });
    ({ fake, session } = program);
    pid = await waitFor(() => programPid(program.home), 10000, 'the program process');
  });

  after(async () => {
    if (program) await program.stop();
  });

  it('shows "Offline", keeps its threads under the cap, and resumes every poll', async () => {
    await waitFor(async () => (await badge()) === 'ok Online', 20000, 'the badge "ok Online"');
    const threadsAtRest = threadCount(pid);

    await fake.silent(true);
    await session.execute('updateConnectionIndicator();');
    await waitFor(async () => (await badge()) === 'warn Offline', STALL_MS + 10000, 'the badge "warn Offline"');

    // Far more service calls than the cap at once: the threads stay within
    // it, and a local command does not wait behind them.
    await session.execute(`
      for (let i = 0; i < 3 * ${WORKER_CAP}; i++) {
        window.__VELORIN_HOST__.core.invoke('check_capabilities', { apiBase: CFG.base_url, authToken: null }).catch(() => {});
      }`);
    let most = 0;
    const started = Date.now();
    const local = await session.invoke('get_file_filters');
    const localMs = Date.now() - started;
    for (let i = 0; i < 20; i++) {
      most = Math.max(most, threadCount(pid));
      await sleep(100);
    }
    assert.equal(local.ok, true, local.error);
    assert.ok(localMs < 2000, `a local command waited ${localMs} ms behind the service calls`);
    assert.ok(most <= threadsAtRest + WORKER_CAP, `threads ${most} at most ${threadsAtRest} + ${WORKER_CAP}`);

    // The service answers again, while the requests it took in stay
    // unanswered: within one interval (30 s at most) plus the stall time
    // every poll has called it.
    await fake.silent(false, { answerHeld: false });
    await fake.clearLog();
    const paths = ['/capabilities', '/load_session', '/notification_events', '/get_activity_feed', '/load_groups',
      '/documents/d1/feedback'];
    await waitFor(async () => {
      const seen = new Set((await fake.requests()).map((r) => r.path));
      return paths.every((p) => seen.has(p));
    }, 30000 + STALL_MS + 10000, 'every poll to call the service again');
    await waitFor(async () => (await badge()) === 'ok Online', 20000, 'the badge "ok Online" again');
    assert.ok(threadCount(pid) <= threadsAtRest + WORKER_CAP);
  });
});
