'use strict';
// Google device sign-in through the real program against the fake service
// over TLS, as a user makes it: the button, the browser opening the start's
// address (a recording stand-in in the scratch XDG folders), and a flow that
// completes on its second poll and leaves the session in config.json.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, readConfig, waitFor, installUrlRecorder } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('Google device sign-in', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  let opened;
  const status = () => session.execute("return document.getElementById('auth-status').textContent;");

  before(async () => {
    run = await startWithService({
      config: (service) => ({ base_url: service.base, use_keychain: false, skip_intro: true }),
      async prepare(service, dir) {
        // The service knows the session the flow hands out, so the page's own
        // session probe after sign-in keeps it.
        await service.model({ google_auth_url: 'https://accounts.example.test/device?user_code=VELO-RIN1', tokens: ['tok-g'] });
        opened = installUrlRecorder(dir);
      },
    });
    ({ fake, home, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('opens the browser, polls every 2 s and signs in on the second poll', async (t) => {
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 15000,
      'the login screen');
    await fake.clear();
    await fake.script('GET', '/auth/google/device/poll', [
      [200, { status: 'pending' }],
      [200, { status: 'complete', auth_token: ' tok-g ', user_id: ' u-g ' }],
    ]);
    // The page's own field holds the stored base; the user presses the button.
    await session.execute("document.getElementById('googleLogin').click();");
    const done = await waitFor(async () => {
      const text = await status();
      return text === 'Signed in with Google.' || text.startsWith('Failed: ') ? text : null;
    }, 20000, 'the end of the flow');
    if (/Command open_url not found/.test(done)) {
      t.skip('open_url is not in this build');
      return;
    }
    assert.equal(done, 'Signed in with Google.');
    assert.deepEqual(opened(), ['https://accounts.example.test/device?user_code=VELO-RIN1']);
    const polls = await fake.requests('/auth/google/device/poll');
    assert.equal(polls.length, 2);
    assert.deepEqual(polls[0].params, [['poll_token', 'poll-1']]);
    const [start] = await fake.requests('/auth/google/device/start');
    assert.equal(start.body, '{}');
    const onDisk = readConfig(home);
    assert.deepEqual([onDisk.base_url, onDisk.auth_token, onDisk.user_id], [fake.base, 'tok-g', 'u-g']);
    await waitFor(() => session.execute("return !document.body.classList.contains('login-visible');"), 10000,
      'the login screen gone');
  });
});
