'use strict';
// The shell around the page through the real program: start at login,
// the plug-in refusals, open_url's rule, the menu and tray handlers, the
// launch options and the one program per data folder.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, programPath, removeHome } = require('./webdriver');
const {
  driverMissing, makeHome, waitFor, busEnv, sleep, programPid, desktopBus, wmToolPath, wmRead, windowStateRead,
} = require('./support');

const noWm = (!fs.existsSync(wmToolPath) && 'wm-tool is not built') || (!process.env.DISPLAY && 'no display');

const windowState = (pid) => wmRead('state', pid);

describe('shell', { skip: driverMissing, timeout: 120000 }, () => {
  let app;
  let session;
  let home;

  before(async () => {
    home = makeHome({ skip_intro: true, use_keychain: false });
    app = await launch({ home, env: busEnv() });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('switches start at login with an XDG autostart entry running the program', async () => {
    const entry = path.join(home, '.config', 'autostart', 'app.velorin.desktop.desktop');
    assert.deepEqual(await session.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
    assert.deepEqual(await session.invoke('plugin:autostart|enable'), { ok: true, value: null });
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.includes(`\nExec="${programPath()}"\n`), text);
    assert.deepEqual(await session.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });
    // The page's own switch reads the same state.
    assert.equal(await session.executeAsync('isAutostartEnabled().then(arguments[0]);'), true);
    assert.deepEqual(await session.invoke('plugin:autostart|disable'), { ok: true, value: null });
    assert.equal(fs.existsSync(entry), false);
    assert.deepEqual(await session.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
  });

  it('opens only web and mail addresses', async () => {
    for (const url of ['file:///etc/passwd', 'FILE:///tmp', '/tmp']) {
      const got = await session.invoke('open_url', { url });
      assert.equal(got.ok, false, url);
      assert.match(got.error, /^Cannot open /, url);
    }
    assert.deepEqual(await session.invoke('open_root', { root: path.join(home, 'missing') }),
      { ok: false, error: `Folder not found: ${path.join(home, 'missing')}` });
  });

  it('keeps the view on our page when a link leads elsewhere', async () => {
    await session.execute(`
      const a = document.createElement('a');
      a.href = 'file:///etc/passwd';
      a.id = 'e2eLink';
      document.body.appendChild(a);
      a.click();
      window.open('https://velorin.example/elsewhere');`);
    await sleep(500);
    assert.equal(await session.execute('return location.href;'), 'velorin://app/index.html');
    assert.equal(await session.execute('return !!document.getElementById("e2eLink");'), true, 'not reloaded');
  });

  it('runs the real menu and tray handlers', async () => {
    await session.execute('selectTab("tab-main"); window.e2eMarker = 1;');
    assert.deepEqual(await session.invoke('automation_shell_event', { menu: 'menu_open_settings' }),
      { ok: true, value: null });
    await waitFor(() => session.execute(
      'return document.getElementById("tab-settings").getAttribute("aria-selected") === "true";'), 10000,
    'the settings tab');
    await session.invoke('automation_shell_event', { tray: 'review_notifications' });
    await session.invoke('automation_shell_event', { trayIcon: 'click' });
    assert.deepEqual(await session.invoke('automation_shell_event', {}),
      { ok: false, error: 'automation_shell_event needs a text `menu`, `tray` or `trayIcon`' });

    // Reload boots the page again from the start.
    await session.invoke('automation_shell_event', { menu: 'menu_view_reload' });
    await waitFor(async () => {
      try {
        return await session.execute('return window.e2eMarker === undefined && !!window.__VELORIN_HOST__ && document.readyState === "complete";');
      } catch {
        return false;
      }
    }, 15000, 'the page to reload');
  });
});

describe('launch options and one program per data folder', { skip: driverMissing || noWm, timeout: 120000 }, () => {
  let app;
  let home;
  let desk;
  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
    if (desk) await desk.stop();
  });

  it('starts hidden under minimize_on_launch; a second launch shows the first window and ends', async () => {
    home = makeHome({ skip_intro: true, use_keychain: false, minimize_on_launch: true });
    // Hidden in the tray: a desktop with one.
    desk = await desktopBus();
    app = await launch({ home, env: desk.env });
    await app.session.waitForHost();
    const pid = await waitFor(() => programPid(home), 10000, 'the program process');
    await sleep(500);
    assert.notEqual(await windowStateRead(pid), 'mapped', 'hidden at start');

    // With an X11 launch's startup id, which the first window is shown with.
    const second = spawn(programPath(), [], {
      env: { ...process.env, ...busEnv(), DESKTOP_STARTUP_ID: 'e2e-launch_TIME0', HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache') },
      stdio: 'ignore',
    });
    const code = await Promise.race([new Promise((r) => second.once('exit', r)), sleep(15000).then(() => 'timeout')]);
    if (code === 'timeout') second.kill('SIGKILL');
    assert.equal(code, 0, 'the second launch hands over and ends');
    await waitFor(() => windowState(pid) === 'mapped', 10000, 'the first window to show');

    // A first program that is hung: the second says so and fails.
    process.kill(pid, 'SIGSTOP');
    try {
      const started = Date.now();
      const stuck = spawnSync(programPath(), [], {
        env: { ...process.env, ...busEnv(), HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
          XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache') },
        encoding: 'utf8',
        timeout: 15000,
      });
      assert.notEqual(stuck.status, 0);
      assert.notEqual(stuck.status, null, 'ended by itself');
      assert.match(stuck.stderr, new RegExp(`already running \\(process ${pid}\\) but does not answer`));
      assert.ok(Date.now() - started < 8000, 'within the hand-over limit and start-up');
    } finally {
      process.kill(pid, 'SIGCONT');
    }
  });
});

// Another user of the machine tries to stop the program: as `nobody` it binds
// the abstract socket name that once was the lock and, in a runtime folder
// of its own that the program is pointed at, a lock file and socket named as
// ours would be, and answers every connection as a first program does.
describe('a lock held by another user', {
  skip: driverMissing || noWm || (process.getuid() !== 0 && 'needs root to run a holder as nobody'),
  timeout: 120000,
}, () => {
  let app;
  let home;
  let runtime;
  let holder;
  after(async () => {
    if (holder) process.kill(-holder.pid, 'SIGKILL');  // its whole group
    if (app) await app.close();
    if (home) await removeHome(home);
    if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
  });

  it('does not stop the program: it starts, shows its window and answers', async () => {
    home = makeHome({ skip_intro: true, use_keychain: false });
    const dataDir = path.join(home, '.velorin-desktop');
    const digest = crypto.createHash('sha256').update(dataDir).digest('hex');
    runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-run-'));
    const nobody = spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout.trim();
    fs.chownSync(runtime, Number(nobody), Number(nobody));
    const stem = path.join(runtime, `velorin-desktop-${digest.slice(0, 32)}`);

    const script = `
      const net = require('node:net');
      const answer = (c) => { console.log('connection'); c.end('1'); };
      let up = 0;
      for (const where of process.argv.slice(1)) {
        const place = where.startsWith('@') ? '\\0' + where.slice(1) : where;  // @: an abstract name
        net.createServer(answer).listen(place, () => { if (++up === 2) console.log('ready'); });
      }`;
    holder = spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups',
      'flock', '--no-fork', `${stem}.lock`, process.execPath, '-e', script, `@velorin-desktop-${digest}`, `${stem}.sock`],
    { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
    let heard = '';
    holder.stdout.on('data', (chunk) => { heard += chunk; });
    await waitFor(() => heard.includes('ready'), 10000, 'the holder to listen');
    assert.ok(fs.statSync(`${stem}.sock`).isSocket());

    const env = { ...busEnv(), XDG_RUNTIME_DIR: runtime };
    app = await launch({ home, env });
    await app.session.waitForHost();
    assert.deepEqual((await app.session.invoke('load_settings')).ok, true);
    const pid = await waitFor(() => programPid(home), 10000, 'the program process');
    await waitFor(() => windowState(pid) === 'mapped', 10000, 'the window to show');
    assert.equal(heard.includes('connection'), false, 'the holder was never asked');
    assert.ok(fs.statSync(path.join(dataDir, 'instance.sock')).isSocket(), 'the lock went to the data folder');

    // A second launch still finds the real first program.
    const second = spawnSync(programPath(), [], {
      env: { ...process.env, ...env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache') },
      encoding: 'utf8',
      timeout: 15000,
    });
    assert.equal(second.status, 0, second.stderr);
    assert.equal(heard.includes('connection'), false, 'nor by the second launch');
  });
});
