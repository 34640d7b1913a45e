'use strict';
// The real program on a session bus whose Secret Service owns its name and
// never answers (tests/settings/hung_secret_service.py): with the keychain
// setting off, a settings switch saves and sign-out ends at once, as no
// call goes to the store; D-Bus alone would hold each call for 25 s.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, readConfig, waitFor } = require('./support');

const standIn = path.join(__dirname, '..', 'settings', 'hung_secret_service.py');
const python = '/usr/bin/python3';
const missing = driverMissing ||
  (fs.existsSync(python) ? false : 'needs /usr/bin/python3 (python3-gi)') ||
  (spawnSync('dbus-daemon', ['--version']).error ? 'needs dbus-daemon' : false);

// Shorter than one D-Bus call's own time-out: a wait on the store fails it.
const NO_STORE_WAIT_MS = 15000;

describe('settings and sign-out with a Secret Service that never answers', { skip: missing, timeout: 180000 }, () => {
  let home;
  let app;
  let session;
  let busPid;
  let service;

  const page = (script, args) => session.execute(script, args);

  before(async () => {
    const bus = spawnSync('dbus-daemon', ['--session', '--fork', '--nopidfile', '--print-address=1', '--print-pid=1'],
      { encoding: 'utf8', timeout: 20000 });
    const [address, pid] = bus.stdout.trim().split('\n');
    busPid = Number(pid);
    service = spawn(python, [standIn], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      service.stdout.once('data', resolve);
      service.once('exit', (code) => reject(new Error(`the stand-in exited ${code}`)));
    });
    home = makeHome({
      base_url: 'https://docs.example.org/api', auth_token: 'user-token', user_id: 'u7', notify: true,
      skip_intro: true, use_keychain: false, close_behavior: 'quit', close_behavior_prompted: true,
    });
    app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: address } });
    session = app.session;
    await session.waitForHost();
    await waitFor(() => page('return SETTINGS_LOADED === true;'), 30000, 'the settings load');
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
    if (service) service.stdin.end();
    if (busPid) {
      try {
        process.kill(busPid);
      } catch (_) {
        /* already gone */
      }
    }
  });

  it('a switch saves without waiting on the store', async () => {
    await page(`
      const box = document.getElementById('notify');
      box.checked = false;
      box.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor(() => readConfig(home).notify === false, NO_STORE_WAIT_MS, 'the saved switch');
    await waitFor(() => page("return document.getElementById('toast').textContent === 'Settings saved';"),
      NO_STORE_WAIT_MS, 'the saved toast');
    assert.equal(readConfig(home).auth_token, 'user-token', 'the token stays in the file');
  });

  it('sign-out shows its progress and ends without waiting on the store', async () => {
    await page(`window.confirm = () => true; document.getElementById('logout').click();`);
    await waitFor(() => page("return document.getElementById('toast').textContent === 'Logged out.';"),
      NO_STORE_WAIT_MS, 'the sign-out');
    const cfg = readConfig(home);
    assert.deepEqual([cfg.auth_token, cfg.user_id], [null, null]);
  });
});
