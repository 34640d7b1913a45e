'use strict';
// A settings save that moves the program to another service, through the
// real program against two fake services over TLS: the back end drops the
// session, the page shows the login screen, and no request carries the old
// service's token to the new one.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, readConfig, busEnv, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('changing the API base', { skip, timeout: 120000 }, () => {
  let oldService;
  let newService;
  let caDir;
  let trust;
  let home;
  let app;
  let session;

  const loginShown = () => session.execute("return document.body.classList.contains('login-visible');");
  const carriesOldToken = (r) => r.headers['auth-token'] === 'tok-ann'
    || (r.params || []).some(([, value]) => value === 'tok-ann');

  before(async () => {
    [oldService, newService] = await Promise.all([FakeService.start(), FakeService.start()]);
    // The old service knows the session; the new one knows nobody.
    await oldService.model({ users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann' } } });
    // One bundle that trusts both services' test CAs.
    caDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-base-'));
    const both = path.join(caDir, 'both.crt');
    fs.writeFileSync(both, fs.readFileSync(oldService.caFile, 'utf8') + fs.readFileSync(newService.caFile, 'utf8'));
    trust = trustBundle(both);
    home = makeHome({
      base_url: oldService.base, auth_token: 'tok-ann', user_id: 'u-ann', use_keychain: false, skip_intro: true,
    });
    app = await launch({ home, caBundle: trust.bundleFile, env: busEnv() });
    session = app.session;
    await session.waitForHost();
    await waitFor(async () => !(await loginShown()), 15000, 'the signed-in page');
    await waitFor(async () => (await session.execute("return document.getElementById('connLabel').textContent;"))
      === 'Online', 15000, 'the signed-in badge');
  });

  after(async () => {
    if (app) await app.close();
    await Promise.all([oldService && oldService.stop(), newService && newService.stop()]);
    if (home) await removeHome(home);
    if (trust) trust.cleanup();
    if (caDir) fs.rmSync(caDir, { recursive: true, force: true });
  });

  it('signs out with the back end and never sends the old token to the new base', async () => {
    const [probe] = await oldService.requests('/load_session');
    assert.deepEqual(probe.params, [['auth_token', 'tok-ann']], 'the old service gets its own token');

    // The login screen's own field, as a user types another address.
    await session.execute(`
      const field = document.getElementById('api');
      field.value = arguments[0] + '/';
      field.dispatchEvent(new Event('change', { bubbles: true }));`, [newService.base]);
    await waitFor(loginShown, 15000, 'the login screen');

    // Displayed and on top where the user would type.
    const seen = await session.execute(`
      const screen = document.getElementById('loginScreen');
      const email = document.getElementById('email');
      const box = email.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return [screen.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }), top === email];`);
    assert.deepEqual(seen, [true, true]);
    assert.deepEqual(await session.execute('return [CFG.auth_token, CFG.user_id, CFG.base_url];'),
      [null, null, newService.base]);
    const onDisk = readConfig(home);
    assert.deepEqual([onDisk.base_url, onDisk.auth_token, onDisk.user_id], [newService.base, null, null]);

    // The next probes go to the new base, without a token.
    await session.execute('updateConnectionIndicator();');
    await waitFor(async () => (await newService.requests('/capabilities')).length > 0, 15000, 'a probe of the new base');
    await session.execute('updateConnectionIndicator();');
    await waitFor(async () => (await newService.requests('/capabilities')).length > 1, 15000, 'a second probe');
    const sent = await newService.requests();
    assert.deepEqual(sent.filter(carriesOldToken), [], 'no request to the new base carries the old token');
    assert.equal(await session.execute("return document.getElementById('connLabel').textContent;"), 'Reachable');
  });
});
