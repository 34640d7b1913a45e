'use strict';
// The tray as a desktop's panel sees it: the program's status-notifier item
// on the session bus, registered with the watcher, answering the host's
// calls (a left click shows the window, a middle click too, its menu over
// dbusmenu), with the same Id at every start, its title and its icon's
// theme name; hidden and shown from it, the window keeps its place.
// Without any tray host, hiding leaves the window within reach instead.
// Under a real window manager (xfwm4), hidden and shown, it keeps its place.
// The portal's dark style is followed under the theme "system".

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome, buildDir, findExecutable } = require('./webdriver');
const {
  driverMissing, makeHome, waitFor, programPid, desktopBus, sleep, privateDisplay, wmToolPath, wmRead, windowStateRead,
} = require('./support');

const noWm = (!fs.existsSync(wmToolPath) && 'wm-tool is not built') || (!process.env.DISPLAY && 'no display');
const windowState = (pid) => wmRead('state', pid);
const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });
// The program's shown top-level window and where it is.
function shownWindow(pid) {
  const found = xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', 'Velorin Desktop').stdout.trim().split('\n');
  return found[0] || null;
}
function position(id) {
  const out = xdotool('getwindowgeometry', '--shell', id).stdout;
  const x = /X=(-?\d+)/.exec(out);
  const y = /Y=(-?\d+)/.exec(out);
  return x && y ? [Number(x[1]), Number(y[1])] : null;
}
// The program started on the desktop's session bus, and its process.
async function startOnDesk(home, desk) {
  const app = await launch({ home, env: desk.env });
  try {
    await app.session.waitForHost();
    return { app, pid: await waitFor(() => programPid(home), 10000, 'the program process') };
  } catch (e) {
    await app.close();
    throw e;
  }
}
// Ends what a block started: the program, its home, then the desktop's bus.
async function endOnDesk(app, home, desk) {
  if (app) await app.close();
  if (home) await removeHome(home);
  if (desk) await desk.stop();
}
const TRAY_MENU = ['Show Velorin Desktop', 'Start Sync', 'Stop Sync', 'Open Folder', 'Review Notifications',
  'Open Settings', 'Start at Login', 'Quit'];
const darkQuery = "return window.matchMedia('(prefers-color-scheme: dark)').matches;";

// Windows are moved, shown and placed here: on a display of this file's
// own, no other file's program maps a window meanwhile.
let screen;
before(async () => {
  if (!process.env.DISPLAY) return;
  screen = await privateDisplay();
  process.env.DISPLAY = screen.display;
});
after(() => { if (screen) screen.stop(); });

describe('the tray on a desktop with a status-notifier host', { skip: driverMissing || noWm, timeout: 180000 }, () => {
  let desk;
  let home;
  let app;
  let pid;

  before(async () => {
    desk = await desktopBus({ watcher: true, portal: 1 });
    home = makeHome({ skip_intro: true, use_keychain: false, minimize_on_launch: true, close_behavior: 'hide_to_tray',
      theme: 'system' });
    ({ app, pid } = await startOnDesk(home, desk));
  });

  after(() => endOnDesk(app, home, desk));

  it('registers its item by its bus name, with a stable Id, the title and the theme icon with images', async () => {
    const registered = await waitFor(() => desk.lines.find((l) => l.registered), 15000, 'the item registered');
    assert.match(registered.registered, /^org\.kde\.StatusNotifierItem-\d+-1$/);
    const props = await desk.send('props', (l) => l.Id !== undefined);
    assert.deepEqual([props.Id, props.Title, props.IconName, props.ItemIsMenu, props.Menu],
      ['app.velorin.desktop', 'Velorin Desktop', 'app.velorin.desktop', false, '/MenuBar']);
    assert.ok(props.Pixmaps.length > 0, 'images for hosts without the theme icon');
    for (const [w, h, bytes] of props.Pixmaps) assert.equal(bytes, w * h * 4, `ARGB32 ${w}x${h}`);
  });

  it('offers the eight menu items in order over dbusmenu, "Start at Login" a check item', async () => {
    const { menu } = await desk.send('menu', (l) => l.menu);
    assert.deepEqual(menu.map((i) => i.label), TRAY_MENU);
    assert.deepEqual(menu.filter((i) => i.toggle).map((i) => [i.label, i.toggle]), [['Start at Login', 'checkmark']]);
  });

  it('starts hidden in the tray; a left click (Activate) shows the window', async () => {
    await sleep(500);
    assert.notEqual(await windowStateRead(pid), 'mapped', 'hidden at start');
    await desk.send('call Activate', (l) => l.called);
    await waitFor(() => windowState(pid) === 'mapped', 10000, 'the window shown by a left click');
    // Known by one identifier, as its launcher and its item are.
    const wmClass = await waitFor(() => wmRead('class', pid), 30000, 'wm-tool to read the class');
    assert.equal(wmClass, 'app.velorin.desktop app.velorin.desktop');
  });

  // Here without a window manager the place would hold either way; under
  // one (xfwm4) a window shown again was placed anew, at the top left.
  it('hidden to the tray, the window comes back where it was: by a middle click and by the menu', async () => {
    const id = await waitFor(() => shownWindow(pid), 30000, 'the shown window');
    xdotool('windowmove', id, '140', '90');
    await waitFor(() => String(position(id)) === '140,90', 30000, 'the window moved');
    for (const [how, command, until] of [
      ['a middle click', 'call SecondaryActivate', (l) => l.called],
      ['the menu', 'click Show Velorin Desktop', (l) => l.clicked],
    ]) {
      await app.session.invoke('automation_shell_event', { menu: 'menu_file_close_window' });
      await waitFor(() => windowState(pid) === 'unmapped', 30000, `hidden to the tray before ${how}`);
      await desk.send(command, until);
      await waitFor(() => windowState(pid) === 'mapped', 30000, `shown by ${how}`);
      const back = await waitFor(() => shownWindow(pid), 30000, 'the shown window');
      await waitFor(() => String(position(back)) === '140,90', 30000, `the place kept after ${how}`);
    }
  });

  it('opens its menu where a host asks the item for it (a right click, ContextMenu)', async () => {
    const popups = () => xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', '.').stdout.trim().split('\n')
      .filter((id) => id && spawnSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8', timeout: 10000 })
        .stdout.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU'));
    assert.deepEqual(popups(), [], 'no menu before');
    await desk.send('call ContextMenu', (l) => l.called);
    await waitFor(() => popups().length === 1, 10000, 'the tray menu shown');
    xdotool('key', 'Escape');
    await waitFor(() => popups().length === 0, 10000, 'the menu closed by Escape');
  });

  it('follows the portal\'s color scheme under the theme "system", at start and on its change', async () => {
    await waitFor(() => app.session.execute(darkQuery), 10000, 'dark at start');
    await desk.send('scheme 2', (l) => l.scheme === 2);
    await waitFor(async () => !(await app.session.execute(darkQuery)), 10000, 'light once the desktop is light');
    await desk.send('scheme 1', (l) => l.scheme === 1);
    await waitFor(() => app.session.execute(darkQuery), 10000, 'dark again');
  });
});

describe('no status-notifier host', { skip: driverMissing || noWm, timeout: 120000 }, () => {
  let desk;
  let home;
  let app;

  before(async () => {
    desk = await desktopBus({ watcher: false });
    home = makeHome({ skip_intro: true, use_keychain: false, minimize_on_launch: true, close_behavior: 'hide_to_tray' });
    ({ app } = await startOnDesk(home, desk));
  });

  after(() => endOnDesk(app, home, desk));

  it('hiding at launch or to the tray leaves the window within reach, and says so', async () => {
    const pid = await waitFor(() => programPid(home), 10000, 'the program process');
    await waitFor(() => /\[tray\] no status-notifier host: the window starts minimised, not hidden/.test(app.output()),
      10000, 'the trace of the start');
    await waitFor(() => windowState(pid) === 'mapped', 10000, 'the window there, not hidden');
    await app.session.invoke('automation_shell_event', { menu: 'menu_file_close_window' });
    await waitFor(() => /\[tray\] no status-notifier host: the window is minimised, not hidden/.test(app.output()),
      10000, 'the trace of the close');
    await sleep(500);
    assert.notEqual(await windowStateRead(pid), 'unmapped', 'not hidden where nothing could show it again');
  });
});

// xfwm4 places a window mapped anew unless the program gives its place:
// a window shown again from the tray came back at the top left.
describe('hidden to the tray and shown under a window manager (xfwm4)', {
  skip: driverMissing || noWm || (!findExecutable('xfwm4') && 'xfwm4 is not installed (package xfwm4)'), timeout: 240000,
}, () => {
  let desk;
  let wmHome;
  let wm;
  let home;
  let app;
  let pid;

  before(async () => {
    desk = await desktopBus({ watcher: true });
    // Its settings (xfconf) come over the session bus, into a scratch HOME.
    wmHome = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-xfwm4-'));
    wm = spawn('xfwm4', ['--compositor=off'], {
      env: { ...process.env, ...desk.env, HOME: wmHome, XDG_CONFIG_HOME: path.join(wmHome, '.config'), NO_AT_BRIDGE: '1' },
      stdio: 'ignore',
    });
    await waitFor(() => wm.exitCode !== null || /Name: Xfwm4/.test(spawnSync('wmctrl', ['-m'], { encoding: 'utf8', timeout: 10000 }).stdout),
      60000, 'xfwm4 managing the display');
    assert.equal(wm.exitCode, null, 'xfwm4 runs');
    home = makeHome({ skip_intro: true, use_keychain: false, close_behavior: 'hide_to_tray' });
    ({ app, pid } = await startOnDesk(home, desk));
  });

  after(async () => {
    await endOnDesk(app, home, null);
    if (wm && wm.exitCode === null && wm.signalCode === null) {
      const ended = new Promise((r) => wm.once('exit', r));
      wm.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
    }
    if (desk) await desk.stop();
    if (wmHome) fs.rmSync(wmHome, { recursive: true, force: true });
  });

  it('comes back where it was moved, by a left click, a middle click and the menu', async () => {
    const id = await waitFor(() => shownWindow(pid), 30000, 'the shown window');
    // Moved away from wherever xfwm4 placed it; its place read once it holds still.
    xdotool('windowmove', id, '360', '240');
    let before = null;
    await waitFor(async () => {
      const now = position(id);
      const still = now && before && String(now) === String(before) && now[0] >= 300 && now[1] >= 200;
      before = now;
      await sleep(300);
      return still;
    }, 30000, 'the window moved');
    for (const [how, command, until] of [
      ['a left click', 'call Activate', (l) => l.called],
      ['a middle click', 'call SecondaryActivate', (l) => l.called],
      ['the menu', 'click Show Velorin Desktop', (l) => l.clicked],
    ]) {
      await app.session.invoke('automation_shell_event', { menu: 'menu_file_close_window' });
      await waitFor(() => shownWindow(pid) === null, 30000, `hidden to the tray before ${how}`);
      await desk.send(command, until);
      const back = await waitFor(() => shownWindow(pid), 30000, `shown by ${how}`);
      await waitFor(() => String(position(back)) === String(before), 30000, `the place kept after ${how}`).catch((e) => {
        throw new Error(`${e.message}: at ${position(back)}, was at ${before}`);
      });
    }
  });
});
