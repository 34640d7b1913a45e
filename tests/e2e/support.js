'use strict';
// Small helpers shared by the end-to-end tests of the commands: scratch
// homes with a settings file, reading what the program wrote, the Secret
// Service as seen from outside, and bounded waits.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir, driverPath, patience, processesOf } = require('./webdriver');

const driverMissing = driverPath() ? false : 'WebKitWebDriver is not installed (package webkit2gtk-driver)';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fresh HOME; `config` (an object) becomes ~/.velorin-desktop/config.json.
function makeHome(config) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-'));
  if (config) {
    fs.mkdirSync(path.join(home, '.velorin-desktop'), { recursive: true });
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify(config, null, 2));
  }
  return home;
}

const configPath = (home) => path.join(home, '.velorin-desktop', 'config.json');
const readConfigText = (home) => fs.readFileSync(configPath(home), 'utf8');
const readConfig = (home) => JSON.parse(readConfigText(home));

// Why the Secret Service cannot be looked at from here, or null.
function keyringUnavailable() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return 'DBUS_SESSION_BUS_ADDRESS is unset (no Secret Service session)';
  const probe = spawnSync('secret-tool', ['search', 'service', 'velorin-desktop-probe'], { timeout: 10000 });
  if (probe.error) return `secret-tool cannot run: ${probe.error.message}`;
  return null;
}

// The secret stored for our service under `user`, or null.
function keyringLookup(user) {
  const got = spawnSync('secret-tool', ['lookup', 'service', 'velorin-desktop', 'user', user],
    { encoding: 'utf8', timeout: 10000 });
  return got.status === 0 ? got.stdout : null;
}

function keyringClear(user) {
  spawnSync('secret-tool', ['clear', 'service', 'velorin-desktop', 'user', user], { timeout: 10000 });
}

// With no session bus, libsecret would autolaunch one over X11 and every
// credential-store call would wait many seconds for a keyring that never
// unlocks; an address that leads nowhere makes the store simply unavailable.
function busEnv() {
  return process.env.DBUS_SESSION_BUS_ADDRESS ? {} : { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-e2e-no-bus' };
}

// Polls `probe` (async or not) until it returns a truthy value, for
// `timeoutMs` on an idle machine, stretched by its load.
async function waitFor(probe, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs * patience();
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// wm-tool (tests/wm_tool) on a program's window, as one read: its answer, or
// null when the read did not finish or failed (a busy machine can hold it
// past any short limit), so that a wait asks again and no assertion takes
// an empty answer for a state.
const wmToolPath = path.join(buildDir(), 'tests', 'wm_tool', 'wm-tool');
function wmRead(verb, pid, { title, env } = {}) {
  const run = spawnSync(wmToolPath, [verb, String(pid), ...(title ? [title] : [])],
    { encoding: 'utf8', timeout: 30000, ...(env ? { env } : {}) });
  return run.status === 0 ? run.stdout.trim() : null;
}
// The window's state ("mapped", "unmapped", "none") once wm-tool answers:
// for a state that must hold (not one that follows an action: wait for that).
function windowStateRead(pid, options) {
  return waitFor(() => wmRead('state', pid, options), 30000, 'wm-tool to read the window state');
}

// Makes a stand-in browser the https handler of the scratch XDG folders
// (a desktop entry and mimeapps.list), so opening an address succeeds under
// Xvfb; answers a reader of the addresses it was given, in order.
function installUrlRecorder(home) {
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const record = path.join(home, 'opened-urls.txt');
  const script = path.join(home, 'record-url.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'velorin-test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Velorin test browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/https=velorin-test-browser.desktop',
    'x-scheme-handler/http=velorin-test-browser.desktop', '',
  ].join('\n'));
  return () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
}

// The X display has one clipboard, and test files run side by side: a test
// that puts text on it and reads it back holds it meanwhile. The hold is a
// folder made atomically; one whose holder died is taken over. Answers the
// release.
async function holdClipboard(timeoutMs = 120000) {
  return holdDisplay('clipboard', timeoutMs);
}

// An X server of the test file's own, answering its display name and a stop.
// The input focus, the pointer and which window is on top are the display's,
// and other test files' windows come and go on the shared one: a program
// that maps its window there takes the focus, and a menu open in ours
// closes as its window loses it. A display number past the current one
// that no server holds.
async function privateDisplay(size = '1400x900') {
  const current = Number(String(process.env.DISPLAY || ':0').replace(/^.*:/, '').split('.')[0]) || 0;
  for (let n = current + 1; n <= current + 20; n += 1) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const server = spawn('Xvfb', [`:${n}`, '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
    const up = await waitFor(() => server.exitCode !== null || fs.existsSync(`/tmp/.X11-unix/X${n}`), 10000, 'Xvfb')
      .catch(() => false);
    if (up && server.exitCode === null) {
      const stop = () => server.kill();
      process.once('exit', stop);
      return { display: `:${n}`, stop };
    }
    server.kill();
  }
  throw new Error('no free display for a private Xvfb');
}

async function holdDisplay(what, timeoutMs) {
  const lock = path.join(os.tmpdir(), `velorin-e2e-${what}-${String(process.env.DISPLAY || 'none').replace(/[^A-Za-z0-9]/g, '_')}`);
  const holder = path.join(lock, 'pid');
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      fs.mkdirSync(lock);
      fs.writeFileSync(holder, String(process.pid));
      return () => fs.rmSync(lock, { recursive: true, force: true });
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
    let pid = 0;
    try {
      pid = Number(fs.readFileSync(holder, 'utf8'));
    } catch {
      // made, its holder not yet written
    }
    if (pid && !fs.existsSync(`/proc/${pid}`)) fs.rmSync(lock, { recursive: true, force: true });
    if (Date.now() > deadline) throw new Error(`timed out waiting for the ${what} (held by ${pid || 'unknown'})`);
    await sleep(100);
  }
}

// Process ids whose executable is named `name` and whose HOME is `home`.
const pidsOf = (name, home) => processesOf(home, name).map(([pid]) => pid);

// The program started with that HOME, or null.
const programPid = (home) => pidsOf('velorin-desktop', home)[0] || null;
// Its page's web processes.
const webProcessPids = (home) => pidsOf('WebKitWebProcess', home);
// Threads of a process now.
const threadCount = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;

// The Files pane's rows as the tests drive them, through the session that
// `session()` gives when called (a suite starts it in its `before`).
function filesPane(session) {
  const page = (body, args = []) => session().execute(body, args);
  const rowNames = () => page(`return [...document.querySelectorAll('#browser .entry .name')].map((n) => n.textContent);`);
  const waitRows = (want, what) =>
    waitFor(async () => JSON.stringify(await rowNames()) === JSON.stringify(want), 10000, what).catch(async (e) => {
      throw new Error(e.message + ': ' + JSON.stringify(await rowNames()));
    });
  // Opens the row menu of a row and picks an entry; the entry runs after the
  // script returned, so a browser prompt it opens does not block the driver.
  const rowMenu = (rel, label) => page(`
    const [rel, label] = arguments;
    const row = [...document.querySelectorAll('#browser .entry')].find((r) => r.dataset.rel === rel);
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4 }));
    const item = [...document.querySelectorAll('#ctx button')].find((b) => b.textContent === label);
    setTimeout(() => item.click(), 50);
    return !!item;`, [rel, label]);
  // The text of the browser prompt or alert once one is open.
  const alertText = async () => {
    const deadline = Date.now() + 10000;
    for (;;) {
      try {
        return await session().command('GET', '/alert/text');
      } catch (e) {
        if (Date.now() > deadline) throw e;
        await sleep(100);
      }
    }
  };
  return { rowNames, waitRows, rowMenu, alertText };
}

// A session bus of its own with the desktop's side on it
// (tests/e2e/desktop_bus.py): `watcher` puts a tray (a status-notifier
// watcher with its host) there, `portal` the settings portal with that
// color-scheme. `env` is for launch(); `send` gives a command to the
// stand-in and resolves with the first line of output that `until`
// accepts; `lines` is what it said so far; `stop` ends both.
async function desktopBus({ watcher = true, portal = null } = {}) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    bus.on('exit', () => reject(new Error('dbus-daemon ended')));
  });
  const args = [path.join(__dirname, 'desktop_bus.py')];
  if (watcher) args.push('--watcher');
  if (portal !== null) args.push(`--portal=${portal}`);
  // Debian's python, which has python3-gi.
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const desk = spawn(python, args, {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let partial = '';
  desk.stdout.on('data', (chunk) => {
    partial += chunk.toString();
    const parts = partial.split('\n');
    partial = parts.pop();
    for (const line of parts) lines.push(line.startsWith('{') ? JSON.parse(line) : line);
  });
  await waitFor(() => lines.includes('ready') || desk.exitCode !== null, 15000, 'the desktop stand-in');
  if (!lines.includes('ready')) throw new Error(`the desktop stand-in ended: ${JSON.stringify(lines)}`);
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    lines,
    async send(command, until, what = command) {
      const from = lines.length;
      desk.stdin.write(command + '\n');
      return waitFor(() => lines.slice(from).find((l) => typeof l === 'object' && (l.error || until(l))), 15000, what);
    },
    async stop() {
      for (const child of [desk, bus]) {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGTERM');
          await new Promise((r) => child.once('exit', r));
        }
      }
    },
  };
}

// Every entry below `dir`, links not followed, by its path: a link's target,
// "dir", or a file's text, to see that nothing changed; with `inodes` each
// behind its inode, so that a file replaced by equal bytes still shows.
function treeSnapshot(dir, { inodes = false } = {}) {
  const out = {};
  const walk = (d) => {
    for (const name of fs.readdirSync(d).sort()) {
      const p = path.join(d, name);
      const st = fs.lstatSync(p);
      const ino = inodes ? `${st.ino} ` : '';
      if (st.isSymbolicLink()) out[p] = `${ino}-> ${fs.readlinkSync(p)}`;
      else if (st.isDirectory()) {
        out[p] = `${ino}dir`;
        walk(p);
      } else out[p] = `${ino}${fs.readFileSync(p, 'utf8')}`;
    }
  };
  walk(dir);
  return out;
}

module.exports = {
  treeSnapshot,
  driverMissing, sleep, makeHome, configPath, readConfig, readConfigText,
  keyringUnavailable, keyringLookup, keyringClear, busEnv, waitFor, patience, installUrlRecorder, wmToolPath, wmRead,
  windowStateRead,
  holdClipboard, privateDisplay, programPid, webProcessPids, threadCount, filesPane, desktopBus,
};
