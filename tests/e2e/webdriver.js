'use strict';
// A small WebDriver client for end-to-end tests of the real program:
// starts WebKitWebDriver on a free loopback port, which starts the program
// with a scratch HOME and automation switched on, and drives the page.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const DRIVER = 'WebKitWebDriver';
// A WebDriver command's bound on an idle machine; stretched by the load, as every wait is.
const REQUEST_TIMEOUT_MS = 30000;

// How much longer than on an idle machine a wait may take: other work shares
// the cores (1 + the load average per core, as the bounds of scripts/test
// are stretched), times VELORIN_BOUND_FACTOR when set. Read when a wait
// starts, so a wait begun on a busy machine gets room in proportion.
function patience() {
  const factor = Number(process.env.VELORIN_BOUND_FACTOR) || 1;
  return Math.max(1, 1 + os.loadavg()[0] / os.availableParallelism()) * factor;
}

function findExecutable(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

function driverPath() {
  return findExecutable(DRIVER);
}

// VELORIN_BUILD_DIR, else build/ at the top of the repository.
function buildDir() {
  return path.resolve(process.env.VELORIN_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
}

function programPath() {
  return path.join(buildDir(), 'velorin-desktop');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function request(base, method, route, body) {
  const res = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(Math.ceil(REQUEST_TIMEOUT_MS * patience())),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${route}: HTTP ${res.status} ${text.slice(0, 200)}`);
  }
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${route}: ${v.error || res.status}: ${v.message || text.slice(0, 200)}`);
  }
  return json.value;
}

class Session {
  // `output` answers what the driver and the program printed lately.
  constructor(base, id, output = () => '') {
    this.base = base;
    this.id = id;
    this.output = output;
  }

  // A failed command carries the last lines the program printed, which
  // tell a page reload or a crashed web process from a slow page.
  command(method, route, body) {
    return request(this.base, method, `/session/${this.id}${route}`, body).catch((e) => {
      const tail = this.output().split('\n').slice(-40).join('\n');
      // A new error: a timed-out request's DOMException has a read-only message.
      throw new Error(`${e.message}\n--- the program's last lines ---\n${tail}`, { cause: e });
    });
  }

  // The script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  // Waits (bounded) until our host object exists in the page.
  async waitForHost(timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs * patience();
    while (Date.now() < deadline) {
      const ready = await this.execute(
        'return !!(window.__VELORIN_HOST__ && document.readyState === "complete");');
      if (ready) return;
      await sleep(100);
    }
    throw new Error('the page did not boot with window.__VELORIN_HOST__');
  }

  // Calls a command through the bridge: {ok: true, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.executeAsync(`
      const [cmd, args, done] = arguments;
      window.__VELORIN_HOST__.core.invoke(cmd, args).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: String(error) }));`, [cmd, args]);
  }
}

// Starts WebKitWebDriver and a session on the program. `env` adds
// variables; HOME and the XDG folders point at a fresh scratch folder, or
// at `home` when given (the caller then owns and removes it). `caBundle`
// names a CA bundle that the program's TLS client trusts in place of the
// system one: it is bound over the system bundle in a private mount
// namespace that only WebKitWebDriver and the program see. `user` ({uid,
// gid}) runs both as that user (a compositor that will not run as root,
// and its clients with it); the caller makes `home` theirs.
async function launch({ binary = programPath(), env = {}, home: givenHome, caBundle, user, startTimeoutMs = 15000 } = {}) {
  const driver = driverPath();
  if (!driver) throw new Error(`${DRIVER} is not installed`);
  if (!fs.existsSync(binary)) throw new Error(`program not built: ${binary}`);

  const home = givenHome || fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-'));
  const port = await freePort();
  const driverArgs = [`--port=${port}`, '--host=local'];
  let [command, args] = caBundle
    ? ['unshare', ['-m', 'sh', '-c', 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"',
      caBundle, driver, ...driverArgs]]
    : [driver, driverArgs];
  if (user) [command, args] = ['setpriv', [...asUserArgs(user), command, ...args]];
  const child = spawn(command, args, {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      VELORIN_AUTOMATION: '1',
      NO_AT_BRIDGE: '1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk.toString()).slice(-20000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const base = `http://127.0.0.1:${port}`;

  const handle = {
    home,
    session: null,
    output: () => output,
    async close() {
      if (handle.session) {
        await handle.session.command('DELETE', '').catch(() => {});
        handle.session = null;
      }
      await stopProcess(child);
      // Whatever outlived the driver (a web process still ending, an agent
      // the program left) would hold this file's pipes open for ever.
      const left = await endProcessesOf(home);
      if (left.length) console.log(`ended what was still running with HOME=${home}: ${left.join(', ')}`);
      if (!givenHome) await removeHome(home);
    },
  };

  try {
    const deadline = Date.now() + startTimeoutMs * patience();
    for (;;) {
      if (child.exitCode !== null) throw new Error(`${DRIVER} exited early: ${output}`);
      const ready = await request(base, 'GET', '/status').then((v) => v && v.ready, () => false);
      if (ready) break;
      if (Date.now() > deadline) throw new Error(`${DRIVER} did not start: ${output}`);
      await sleep(100);
    }
    const created = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    handle.session = new Session(base, created.sessionId, () => output);
    return handle;
  } catch (e) {
    await handle.close();
    throw e;
  }
}

// setpriv's arguments that run a command as `user` ({uid, gid}).
const asUserArgs = (user) => [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups', '--'];

// Processes started with HOME set to `home`, as [pid, executable name],
// all of them or those whose executable is named `name`.
function processesOf(home, name) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const command = path.basename(fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0]);
      if (name && command !== name) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) found.push([Number(entry), command]);
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// Gives the processes started with that HOME two seconds to end, then
// kills (SIGKILL) the rest; answers those it killed.
async function endProcessesOf(home) {
  const deadline = Date.now() + 2000;
  let left = processesOf(home);
  while (left.length && Date.now() < deadline) {
    await sleep(100);
    left = processesOf(home);
  }
  for (const [pid] of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  return left.map(([pid, command]) => `${command} ${pid}`);
}

// The program's web processes may still be writing their caches.
function removeHome(home) {
  return fs.promises.rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const done = await Promise.race([exited.then(() => true), sleep(3000).then(() => false)]);
  if (!done) {
    child.kill('SIGKILL');
    await Promise.race([exited, sleep(2000)]);
  }
}

module.exports = {
  launch, removeHome, driverPath, programPath, buildDir, processesOf, asUserArgs, findExecutable, patience, Session,
};
