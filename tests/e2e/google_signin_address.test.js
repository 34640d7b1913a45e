'use strict';
// The Google sign-in's browser address comes from the service: one that is
// not an https address (a mail link attaching a local file, plain http to a
// remote host) is never handed to the desktop's opener, and the flow fails
// as a failed start does.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, busEnv, waitFor, installUrlRecorder } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('the Google sign-in address', { skip, timeout: 120000 }, () => {
  let trust;
  let fake;
  let home;
  let app;
  let session;
  let opened;
  const status = () => session.execute("return document.getElementById('auth-status').textContent;");

  before(async () => {
    fake = await FakeService.start();
    await fake.model({ tokens: ['tok-g'] });
    trust = trustBundle(fake.caFile);
    home = makeHome({ base_url: fake.base, use_keychain: false, skip_intro: true });
    opened = installUrlRecorder(home);
    // The stand-in takes mail links too, as a mail program would.
    const apps = path.join(home, '.local', 'share', 'applications', 'velorin-test-browser.desktop');
    fs.writeFileSync(apps, fs.readFileSync(apps, 'utf8').replace('x-scheme-handler/https;', 'x-scheme-handler/https;x-scheme-handler/mailto;'));
    fs.appendFileSync(path.join(home, '.config', 'mimeapps.list'), 'x-scheme-handler/mailto=velorin-test-browser.desktop\n');
    app = await launch({ home, caBundle: trust.bundleFile, env: busEnv() });
    session = app.session;
    await session.waitForHost();
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 15000, 'the login screen');
  });

  after(async () => {
    if (app) await app.close();
    if (fake) await fake.stop();
    if (home) await removeHome(home);
    if (trust) trust.cleanup();
  });

  it('opens nothing but an https address', async () => {
    for (const address of ['mailto:ann@example.test?attach=/etc/passwd', 'http://accounts.example.test/device']) {
      await fake.model({ google_auth_url: address });
      await fake.clear();
      await session.execute("document.getElementById('googleLogin').click();");
      const done = await waitFor(async () => {
        const text = await status();
        return text.startsWith('Failed: ') ? text : null;
      }, 15000, 'the end of the flow');
      assert.equal(done, 'Failed: Google OAuth start answered a sign-in address that is not an https address', address);
      assert.equal(await session.execute("return document.getElementById('googleLogin').disabled;"), false);
      assert.deepEqual(await fake.requests('/auth/google/device/poll'), [], 'no poll');
    }
    assert.deepEqual(opened(), []);
  });
});
