'use strict';
// Notifications through a real notification daemon (dunst, from Debian) on
// a session bus of its own, watched with dbus-monitor: the test and the
// summary reach it attributed to the program (its name and the launcher's
// desktop entry), the summary's body escaped for a daemon that renders
// markup, and the daemon shows them.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch } = require('./webdriver');
const { driverMissing, makeHome, waitFor, desktopBus } = require('./support');

const missing = ['dunst', 'dunstctl', 'dbus-monitor'].find((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
const skip = driverMissing || (missing && `${missing} is not installed`) || (!process.env.DISPLAY && 'no display');

describe('notifications through dunst', { skip, timeout: 120000 }, () => {
  let desk;
  let daemon;
  let monitor;
  let watched = '';
  let app;
  let config;
  const env = () => ({ ...process.env, ...desk.env });

  before(async () => {
    desk = await desktopBus({ watcher: false });
    // dbus-monitor first, so the first call is seen.
    monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications'"], { env: env(), stdio: ['ignore', 'pipe', 'ignore'] });
    monitor.stdout.on('data', (chunk) => { watched += chunk.toString(); });
    await waitFor(() => watched.includes('NameAcquired') || watched.length > 0, 10000, 'dbus-monitor');
    config = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-dunst-'));
    fs.writeFileSync(path.join(config, 'dunstrc'), '[global]\n    markup = full\n');
    daemon = spawn('dunst', ['-conf', path.join(config, 'dunstrc')], { env: env(), stdio: 'ignore' });
    const owned = () => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.Notifications'], { env: env(), encoding: 'utf8' }).stdout.includes('true');
    await waitFor(owned, 15000, 'dunst on the bus');
    app = await launch({ home: makeHome({ skip_intro: true, use_keychain: false, notify: true }), env: desk.env });
    await app.session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    for (const child of [daemon, monitor]) if (child && child.exitCode === null) child.kill('SIGTERM');
    if (desk) await desk.stop();
    if (config) fs.rmSync(config, { recursive: true, force: true });
  });

  const shown = () => Number(spawnSync('dunstctl', ['count', 'displayed'], { env: env(), encoding: 'utf8' }).stdout.trim()) +
    Number(spawnSync('dunstctl', ['count', 'history'], { env: env(), encoding: 'utf8' }).stdout.trim());

  it('sends the test and the summary attributed to the program, and dunst shows them', async () => {
    assert.deepEqual(await app.session.invoke('send_test_notification', {}), { ok: true, value: null });
    await waitFor(() => /member=Notify[\s\S]*string "Velorin Desktop"[\s\S]*string "Notifications are enabled\."/.test(watched),
      10000, 'the test notification on the bus');
    assert.match(watched, /string "desktop-entry"\s+variant\s+string "app\.velorin\.desktop"/);
    await waitFor(() => shown() >= 1, 10000, 'dunst showing it');

    const got = await app.session.invoke('send_summary_notification', { title: 'Velorin: 2 updates ready', body: 'A & <b> 2.' });
    assert.deepEqual(got, { ok: true, value: null });
    // dunst renders markup: the body's own characters arrive escaped.
    await waitFor(() => watched.includes('string "A &amp; &lt;b&gt; 2."'), 10000, 'the summary on the bus, escaped');
    await waitFor(() => shown() >= 2, 10000, 'dunst showing the summary');
  });
});
