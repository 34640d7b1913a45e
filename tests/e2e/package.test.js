'use strict';
// The Debian package's executable, started from an unpacked copy of the
// package (dpkg-deb -x) as the packaging step left it: its first answers,
// its package type, its web process's module, its window's title and class
// against the launcher entry, and the start-at-login entry it writes. The package comes from
// scripts/package (VELORIN_PACKAGE_FILE names it; else the newest one in
// build-package/).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, busEnv, waitFor, programPid, webProcessPids, wmToolPath, wmRead } = require('./support');

const APP_ID = 'app.velorin.desktop';

function packageFile() {
  if (process.env.VELORIN_PACKAGE_FILE) return process.env.VELORIN_PACKAGE_FILE;
  const dir = path.join(__dirname, '..', '..', 'build-package');
  const debs = fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => /^velorin-desktop_.*_amd64\.deb$/.test(n)) : [];
  debs.sort((a, b) => fs.statSync(path.join(dir, b)).mtimeMs - fs.statSync(path.join(dir, a)).mtimeMs);
  return debs.length ? path.join(dir, debs[0]) : null;
}

const deb = packageFile();
// Named by the caller, the package must exist; found nowhere, the test has
// nothing to run on.
const noPackage = !process.env.VELORIN_PACKAGE_FILE && !deb && 'no package built (scripts/package)';
const noWm = (!fs.existsSync(wmToolPath) && 'wm-tool is not built') || (!process.env.DISPLAY && 'no display');

const entryValue = (text, key) => (text.match(new RegExp(`^${key}=(.*)$`, 'm')) || [])[1];

describe('the packaged executable', { skip: driverMissing || noPackage, timeout: 120000 }, () => {
  let unpacked;
  let binary;
  let launcher;
  let app;
  let session;
  let home;

  before(async () => {
    assert.ok(fs.existsSync(deb), `no package at ${deb}`);
    unpacked = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-deb-'));
    const x = spawnSync('dpkg-deb', ['-x', deb, unpacked], { encoding: 'utf8', timeout: 60000 });
    assert.equal(x.status, 0, x.stderr);
    binary = path.join(unpacked, 'usr', 'lib', 'velorin-desktop', 'velorin-desktop');
    launcher = fs.readFileSync(path.join(unpacked, 'usr', 'share', 'applications', `${APP_ID}.desktop`), 'utf8');
    home = makeHome({ skip_intro: true, use_keychain: false });
    app = await launch({ binary, home, env: busEnv() });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
    if (unpacked) fs.rmSync(unpacked, { recursive: true, force: true });
  });

  it('is what the launcher entry starts: its command is the link in /usr/bin', () => {
    assert.equal(entryValue(launcher, 'Exec'), 'velorin-desktop');
    const link = path.join(unpacked, 'usr', 'bin', 'velorin-desktop');
    assert.equal(fs.readlinkSync(link), '../lib/velorin-desktop/velorin-desktop');
    assert.equal(fs.realpathSync(link), fs.realpathSync(binary));
  });

  it('answers its first commands, and reads the package type the packaging step wrote', async () => {
    const settings = await session.invoke('load_settings');
    assert.equal(settings.ok, true, settings.error);
    assert.equal(settings.value.skip_intro, true);
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: true, value: '0.2.17' });
    assert.deepEqual(await session.invoke('plugin:app|bundle_type'), { ok: true, value: 'deb' });
  });

  it('has its page\'s web process load the module installed beside it', async () => {
    const module = path.join(unpacked, 'usr', 'lib', 'velorin-desktop', 'web-process', 'velorin-web-process.so');
    assert.ok(fs.existsSync(module), 'the module is in the package');
    const real = fs.realpathSync(module);
    const loaded = () => webProcessPids(home).some((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes(real);
      } catch {
        return false;
      }
    });
    await waitFor(loaded, 10000, 'the packaged module mapped by the page\'s web process');
  });

  it('shows its window titled "Velorin Desktop", of the class the launcher entry names', { skip: noWm }, async () => {
    const pid = programPid(home);
    assert.ok(pid, 'the program runs');
    await waitFor(() => wmRead('state', pid) === 'mapped', 10000, 'the window titled "Velorin Desktop" shown');
    const [instance, windowClass] = (await waitFor(() => wmRead('class', pid), 30000, 'wm-tool to read the class')).split(' ');
    assert.equal(windowClass, entryValue(launcher, 'StartupWMClass'));
    // One identifier for window, launcher file and (on Wayland) app_id.
    assert.deepEqual([instance, windowClass], [APP_ID, APP_ID]);
  });

  it('writes a valid start-at-login entry that runs the packaged executable', async () => {
    assert.deepEqual(await session.invoke('plugin:autostart|enable'), { ok: true, value: null });
    const entry = path.join(home, '.config', 'autostart', `${APP_ID}.desktop`);
    assert.equal(entryValue(fs.readFileSync(entry, 'utf8'), 'Exec'), `"${fs.realpathSync(binary)}"`);
    const check = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8', timeout: 10000 });
    assert.ifError(check.error);
    assert.equal(check.status, 0, check.stdout + check.stderr);
    assert.equal(check.stdout + check.stderr, '', 'no warnings or hints');
    assert.deepEqual(await session.invoke('plugin:autostart|disable'), { ok: true, value: null });
  });
});
