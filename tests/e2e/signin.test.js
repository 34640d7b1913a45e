'use strict';
// Password sign-in and sign-out through the real program against the fake
// service over TLS: the session is stored (in the Secret Service when one
// runs), a refused sign-in is worded as the service's failure, and sign-out
// forgets the session.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, readConfig, keyringUnavailable, keyringLookup, keyringClear } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('password sign-in against the service', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  let base;
  const keyring = () => !keyringUnavailable();

  before(async () => {
    // No settings file: the record defaults, use_keychain on.
    run = await startWithService({
      async prepare(service) {
        await service.model({ users: { alice: { password: ' pw with blanks ', auth_token: 'tok-alice', user_id: 'u-alice' } } });
        base = service.base;
      },
    });
    ({ fake, home, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
    if (keyring()) keyringClear(`auth_token|${base}`);
  });

  it('signs in, sends the credentials as typed, and stores the session', async () => {
    await fake.clear();
    const got = await session.invoke('login_user', { apiBase: `  ${base}/ `, username: 'alice', password: ' pw with blanks ' });
    assert.deepEqual(got, { ok: true, value: null });

    const [sent, ...more] = await fake.requests('/login');
    assert.equal(more.length, 0);
    assert.equal(sent.method, 'POST');
    assert.match(sent.headers['content-type'], /^application\/json/);
    assert.equal(sent.headers['auth-token'], undefined);
    assert.equal(sent.body, '{"password":" pw with blanks ","username":"alice"}');

    const onDisk = readConfig(home);
    assert.equal(onDisk.base_url, base, 'the base is stored normalised');
    assert.equal(onDisk.user_id, 'u-alice');
    if (keyring()) {
      assert.equal(onDisk.auth_token, null, 'the token is in the Secret Service, not the file');
      assert.equal(keyringLookup(`auth_token|${base}`), 'tok-alice');
    } else {
      assert.equal(onDisk.auth_token, 'tok-alice');
    }
    const settings = await session.invoke('load_settings', {});
    assert.deepEqual([settings.value.auth_token, settings.value.user_id], ['tok-alice', 'u-alice']);
  });

  it('words a refused or unusable sign-in and keeps the stored session', async () => {
    const cases = [
      [{ username: 'alice', password: 'wrong' }, null,
        `Login failed at ${base}/login: 401 Unauthorized Invalid username or password`],
      [{ username: 'nobody', password: 'x' }, [500, ''], `Login failed at ${base}/login: 500 Internal Server Error `],
      [{ username: 'alice', password: 'x' }, [200, { auth_token: 5, user_id: 'u-x' }], 'No auth_token'],
      [{ username: 'alice', password: 'x' }, [200, { auth_token: '  ', user_id: 'u-x' }], 'No auth_token'],
    ];
    for (const [credentials, canned, error] of cases) {
      await fake.clear();
      if (canned) await fake.answer('/login', ...canned);
      const got = await session.invoke('login_user', { apiBase: base, ...credentials });
      assert.deepEqual(got, { ok: false, error }, JSON.stringify(credentials));
    }
    await fake.clear();
    const settings = await session.invoke('load_settings', {});
    assert.deepEqual([settings.value.auth_token, settings.value.user_id], ['tok-alice', 'u-alice']);
    assert.doesNotMatch(JSON.stringify(readConfig(home)), /wrong/);
  });

  it('signs out: the token and user id are gone, the base stays', async () => {
    await fake.clear();
    assert.deepEqual(await session.invoke('logout_user', {}), { ok: true, value: null });
    assert.deepEqual(await fake.requests(), [], 'sign-out does not call the service');
    const onDisk = readConfig(home);
    assert.deepEqual([onDisk.base_url, onDisk.auth_token, onDisk.user_id], [base, null, null]);
    if (keyring()) assert.equal(keyringLookup(`auth_token|${base}`), null);
    const settings = await session.invoke('load_settings', {});
    assert.deepEqual([settings.value.auth_token, settings.value.user_id], [null, null]);
  });
});
