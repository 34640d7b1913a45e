'use strict';
// The connection badge through the real program against the fake service
// over TLS: its states as the service answers, a probe that answers while
// the service holds its body back, and an expired session that signs the
// user out once.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, readConfig, waitFor } = require('./support');
const { startSignedIn } = require('./signed_in');

const skip = driverMissing || bindMountUnavailable() || false;

describe('connection badge and session probes', { skip, timeout: 120000 }, () => {
  let program;
  let fake;
  let home;
  let session;
  const badge = () => session.execute(`
    const node = document.getElementById('connStatus');
    const state = ['ok', 'warn', 'off'].find((s) => node.classList.contains('status-' + s));
    return state + ' ' + document.getElementById('connLabel').textContent;`);
  // One probe run now, without waiting for the 15 s interval.
  const probeNow = () => session.execute('updateConnectionIndicator();');
  const badgeBecomes = (want) => waitFor(async () => (await badge()) === want, 15000, `the badge "${want}"`);

  before(async () => {
    program = await startSignedIn();
    ({ fake, home, session } = program);
  });

  after(async () => {
    if (program) await program.stop();
  });

  it('walks the states as the service answers', async () => {
    await badgeBecomes('ok Online');
    const [caps] = await fake.requests('/capabilities');
    assert.equal(caps.headers['auth-token'], 'tok-ann');
    const [load] = await fake.requests('/load_session');
    assert.deepEqual(load.params, [['auth_token', 'tok-ann']]);

    const rows = [
      [[404, ''], [500, ''], 'warn Token only'],
      [[503, ''], [200, '{}'], 'ok Online'],
      [[200, '{}'], [500, ''], 'ok Online'],
    ];
    for (const [capsAnswer, sessionAnswer, want] of rows) {
      await fake.clear();
      await fake.answer('/capabilities', ...capsAnswer);
      await fake.answer('/load_session', ...sessionAnswer);
      await probeNow();
      await badgeBecomes(want);
    }
    await fake.clear();
    await session.execute('SYNC_DESIRED = true; SYNC_RUNNING = false;');
    await probeNow();
    await badgeBecomes('warn Reconnecting');
    assert.equal(await session.execute('return CONNECTION_STATUS;'), 'warn');
    await session.execute('SYNC_DESIRED = false;');
  });

  it('answers while the service holds the body back', async () => {
    await fake.clear();
    await fake.answer('/capabilities', 200, 'x'.repeat(8192), { contentType: 'text/plain' });
    await fake.holdBody('/capabilities');
    await fake.holdBody('/load_session');
    try {
      const started = Date.now();
      const [caps, sessionProbe] = await Promise.all([
        session.invoke('check_capabilities', { apiBase: fake.base, authToken: null }),
        session.invoke('check_auth_status', { apiBase: fake.base, authToken: 'tok-ann' }),
      ]);
      assert.deepEqual(caps, { ok: true, value: 200 });
      assert.deepEqual(sessionProbe, { ok: true, value: 200 });
      assert.ok(Date.now() - started < 10000);
    } finally {
      await fake.releaseBody('/capabilities');
      await fake.releaseBody('/load_session');
    }
  });

  it('signs out once when overlapping runs both see 403', async () => {
    await fake.clear();
    await fake.answer('/load_session', 403, { detail: 'Session revoked' });
    await session.execute('updateConnectionIndicator(); updateConnectionIndicator();');
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 15000,
      'the login screen');
    await badgeBecomes('warn Token expired');
    const log = await session.execute("return document.getElementById('log').textContent;");
    assert.equal(log.split('[auth] token expired; forcing logout').length, 2, 'one forced sign-out');
    assert.equal(await session.execute("return document.getElementById('toast').textContent;"),
      'Session expired. Please sign in again.');
    const onDisk = readConfig(home);
    assert.deepEqual([onDisk.auth_token, onDisk.user_id, onDisk.base_url], [null, null, fake.base]);

    await fake.clear();
    await probeNow();
    await badgeBecomes('warn Reachable');
    assert.deepEqual(await fake.requests('/load_session'), [], 'no session probe without a token');
  });
});
