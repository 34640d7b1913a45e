'use strict';
// The program under a real Wayland compositor: sway, headless, started by
// this file. The window is known by the launcher's id; out of sight (in
// sway's scratchpad) the page counts as hidden, so a summary goes out as an
// OS notification, and back in sight it counts as shown; a second launch
// carrying the compositor's activation token brings the first window to the
// front. sway will not run as root: there, the compositor, the driver and
// the program run as the user nobody, with a runtime folder of their own.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome, buildDir, programPath, asUserArgs, findExecutable } = require('./webdriver');
const { driverMissing, makeHome, waitFor, sleep } = require('./support');

const APP_ID = 'app.velorin.desktop';
const tokenTool = path.join(buildDir(), 'tests', 'activation_token', 'activation-token');
const missing = driverMissing || (!findExecutable('sway') && 'sway is not installed (package sway)') ||
  (!fs.existsSync(tokenTool) && 'activation-token is not built (wayland-client and wayland-protocols)') ||
  (!fs.existsSync(programPath()) && 'the program is not built');
// Root runs the compositor's side as nobody (65534 on Debian).
const user = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : null;
const asUser = (command, args) => (user ? ['setpriv', [...asUserArgs(user), command, ...args]] : [command, args]);

// A headless sway with no input devices and no X server, answering its
// runtime folder, its IPC socket and a stop; null with the reason when it
// cannot start here.
async function startSway() {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-wayland-'));
  fs.writeFileSync(path.join(runtime, 'config'), [
    'output HEADLESS-1 resolution 1280x800',
    'xwayland disable',
    // An activation request focuses the window, as a launcher's click asks.
    'focus_on_window_activation focus',
    '',
  ].join('\n'));
  if (user) fs.chownSync(runtime, user.uid, user.gid);
  fs.chmodSync(runtime, 0o700);
  const log = [];
  const [command, args] = asUser('sway', ['-c', path.join(runtime, 'config')]);
  const child = spawn(command, args, {
    env: {
      PATH: process.env.PATH, HOME: runtime, XDG_RUNTIME_DIR: runtime,
      WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const keep = (chunk) => log.push(...chunk.toString().split('\n').filter(Boolean));
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const ipc = () => fs.readdirSync(runtime).find((f) => f.startsWith('sway-ipc.'));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    fs.rmSync(runtime, { recursive: true, force: true });
  };
  await waitFor(() => child.exitCode !== null || (ipc() && fs.existsSync(path.join(runtime, 'wayland-1'))), 60000,
    'sway to start').catch(() => {});
  if (child.exitCode !== null || !ipc()) {
    await stop();
    return { reason: `sway could not start here: ${log.slice(-3).join(' / ') || 'no output'}` };
  }
  const socket = path.join(runtime, ipc());
  const swaymsg = (...words) => {
    const run = spawnSync('swaymsg', ['-s', socket, '-r', ...words], { encoding: 'utf8', timeout: 20000 });
    if (run.status !== 0) throw new Error(`swaymsg ${words.join(' ')}: ${run.stderr || run.stdout}`);
    return JSON.parse(run.stdout);
  };
  return { runtime, swaymsg, stop, log };
}

// The views of the layout tree, each with its workspace, flattened.
function views(tree) {
  const found = [];
  const walk = (node, workspace) => {
    const ws = node.type === 'workspace' ? node.name : workspace;
    if (node.app_id !== undefined && node.pid) found.push({ ...node, workspace: ws });
    for (const child of [...(node.nodes || []), ...(node.floating_nodes || [])]) walk(child, ws);
  };
  walk(tree, null);
  return found;
}

// The program and the token tool where the user nobody can reach them: the
// build folder may lie under a home closed to others (a clone in /root);
// then copies of both and of the program's web-process module.
function reachableTools(scratch) {
  const built = { program: programPath(), tokenTool };
  if (!user) return built;
  const [command, args] = asUser('test', ['-x', programPath()]);
  if (spawnSync(command, args, { timeout: 10000 }).status === 0) return built;
  const dir = path.join(scratch, 'program');
  fs.mkdirSync(dir);
  fs.copyFileSync(programPath(), path.join(dir, 'velorin-desktop'));
  fs.copyFileSync(tokenTool, path.join(dir, 'activation-token'));
  fs.cpSync(path.join(buildDir(), 'web-process'), path.join(dir, 'web-process'), { recursive: true });
  spawnSync('chmod', ['-R', 'a+rX', scratch]);
  return { program: path.join(dir, 'velorin-desktop'), tokenTool: path.join(dir, 'activation-token') };
}

describe('on sway (Wayland)', { skip: missing, timeout: 300000 }, () => {
  let sway;
  let home;
  let app;
  let env;
  let tools;
  const session = () => app.session;
  const ours = () => views(sway.swaymsg('-t', 'get_tree')).find((v) => v.app_id === APP_ID);
  const pageState = () => session().execute('return document.visibilityState;');

  before(async () => {
    sway = await startSway();
    if (sway.reason) return;
    home = makeHome({ skip_intro: true, use_keychain: false, notify: true, close_behavior: 'quit' });
    tools = reachableTools(home);
    if (user) spawnSync('chown', ['-R', `${user.uid}:${user.gid}`, home]);
    env = {
      XDG_RUNTIME_DIR: sway.runtime, WAYLAND_DISPLAY: 'wayland-1', GDK_BACKEND: 'wayland',
      DISPLAY: undefined, XAUTHORITY: undefined,
      // No desktop bus here: the notification service is simply absent.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-e2e-no-bus',
    };
    app = await launch({ binary: tools.program, home, env, user, startTimeoutMs: 60000 });
    await session().waitForHost(60000);
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
    if (sway && !sway.reason) await sway.stop();
  });

  it('maps its window with the launcher\'s id as its app_id', async (t) => {
    if (sway.reason) return t.skip(sway.reason);
    const view = await waitFor(() => ours(), 30000, 'the window in the layout tree');
    assert.equal(view.app_id, APP_ID);
    assert.equal(view.name, 'Velorin Desktop');
    // The launcher the dock matches it with is installed under that id.
    assert.ok(fs.existsSync(path.join(__dirname, '..', '..', 'packaging', 'linux', `${APP_ID}.desktop.in`)));
    await waitFor(async () => (await pageState()) === 'visible', 30000, 'the page shown');
  });

  it('out of sight in the scratchpad the page is hidden, and a summary goes out as an OS notification', async (t) => {
    if (sway.reason) return t.skip(sway.reason);
    sway.swaymsg(`[app_id="${APP_ID}"]`, 'move', 'scratchpad');
    await waitFor(async () => (await pageState()) === 'hidden', 60000, 'the page hidden in the scratchpad');
    assert.match(app.output(), /\[window\] the compositor no longer draws the window/);
    const summary = await session().execute(`
      NOTIF_REVIEW.cooldownUntil = 0;
      NOTIF_REVIEW.snoozeUntil = 0;
      queueNotificationBundle([{ event_id: 'w1', delivery_action: 'push', intent: 'relevant_update' }]);
      flushNotificationBundle();
      return [NOTIF_REVIEW.bundlePendingPrompt, document.getElementById('notifSummaryModal').classList.contains('show')];`);
    assert.deepEqual(summary, [true, false], 'sent as the OS summary, the prompt kept for later');

    sway.swaymsg(`[app_id="${APP_ID}"]`, 'scratchpad', 'show');
    await waitFor(async () => (await pageState()) === 'visible', 60000, 'the page shown again');
    // A frame or two of its own does not make it hidden again.
    await sleep(5000);
    assert.equal(await pageState(), 'visible');
  });

  it('a second launch with an activation token brings the window to the front', async (t) => {
    if (sway.reason) return t.skip(sway.reason);
    // Tiled again, on a workspace of its own, out of view.
    sway.swaymsg(`[app_id="${APP_ID}"]`, 'floating', 'disable');
    sway.swaymsg(`[app_id="${APP_ID}"]`, 'move', 'container', 'to', 'workspace', 'far');
    sway.swaymsg('workspace', 'near');
    await waitFor(() => ours().workspace === 'far' && !ours().focused, 30000, 'the window away on its workspace');
    await waitFor(async () => (await pageState()) === 'hidden', 60000, 'the page hidden on the other workspace');

    const [tokenCommand, tokenArgs] = asUser(tools.tokenTool, [APP_ID]);
    const asker = spawn(tokenCommand, tokenArgs, { env: { ...process.env, ...env, HOME: home }, stdio: ['pipe', 'pipe', 'inherit'] });
    let token = '';
    asker.stdout.on('data', (chunk) => { token += chunk.toString(); });
    try {
      await waitFor(() => token.includes('\n') || asker.exitCode !== null, 20000, 'an activation token');
      token = token.trim();
      assert.ok(token, 'the compositor gave a token');
      const [command, args] = asUser(tools.program, []);
      const second = spawnSync(command, args, {
        env: {
          ...process.env, ...env, HOME: home, XDG_ACTIVATION_TOKEN: token,
          XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache'),
          XDG_CONFIG_HOME: path.join(home, '.config'),
        },
        encoding: 'utf8', timeout: 60000,
      });
      assert.equal(second.status, 0, `the second launch handed over: ${second.stderr}`);
    } finally {
      asker.stdin.end();
    }
    const front = await waitFor(() => {
      const view = ours();
      return view.focused && view.workspace === 'far' ? view : null;
    }, 30000, 'the first window focused, its workspace shown');
    assert.equal(front.app_id, APP_ID);
    await waitFor(async () => (await pageState()) === 'visible', 60000, 'the page shown in front');
  });
});
