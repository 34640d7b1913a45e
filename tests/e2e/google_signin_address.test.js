'use strict';
// The Google sign-in's browser address comes from the service: one that is
// not an https address (a mail link attaching a local file, plain http to a
// remote host) is never handed to the desktop's opener, and the flow fails
// as a failed start does.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, installUrlRecorder } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('the Google sign-in address', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let session;
  let opened;
  const status = () => session.execute("return document.getElementById('auth-status').textContent;");

  before(async () => {
    run = await startWithService({
      config: (service) => ({ base_url: service.base, use_keychain: false, skip_intro: true }),
      async prepare(service, dir) {
        await service.model({ tokens: ['tok-g'] });
        opened = installUrlRecorder(dir);
        // The stand-in takes mail links too, as a mail program would.
        const apps = path.join(dir, '.local', 'share', 'applications', 'velorin-test-browser.desktop');
        fs.writeFileSync(apps, fs.readFileSync(apps, 'utf8').replace('x-scheme-handler/https;', 'x-scheme-handler/https;x-scheme-handler/mailto;'));
        fs.appendFileSync(path.join(dir, '.config', 'mimeapps.list'), 'x-scheme-handler/mailto=velorin-test-browser.desktop\n');
      },
    });
    ({ fake, session } = run);
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 15000, 'the login screen');
  });

  after(async () => {
    if (run) await run.stop();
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
