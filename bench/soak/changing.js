'use strict';
// The real program at rest, signed in, started as a user starts it (no
// WebDriver, no automation), against the fake service over TLS whose data
// stays the same ("quiet") or changes every minute ("changing": a new
// notification event, activity entry and feedback item, the invitations
// rotated), beside a bare WebKitGTK window on a one-line page
// (bench_startup_bare) running at the same time. CPU is read from each
// process's /proc/PID/stat ticks, memory from its resident and proportional
// sizes.
//   rest [SECONDS] [ROUNDS]: CPU at rest, visible and hidden to the tray,
//     quiet and changing, the four programs and the bare window side by side
//     over the same SECONDS (after a minute to settle), ROUNDS times.
//   hour [SECONDS]: one visible program against the changing service, beside
//     the bare window, sampled every minute; prints each process's growth per
//     hour of memory and its CPU.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { FakeService } = require('../../tests/e2e/fake_service_client');
const { trustBundle } = require('../../tests/e2e/tls');
const { launch, processesOf, buildDir } = require('../../tests/e2e/webdriver');

const TICKS_PER_S = 100;  // the kernel's USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// utime + stime of a process, all its threads, in ticks; null once gone.
function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return null;
  }
}

function memoryKiB(pid) {
  const read = (file, key) => {
    try {
      const l = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8').split('\n').find((x) => x.startsWith(key));
      return l ? Number(l.split(/\s+/)[1]) : NaN;
    } catch {
      return NaN;
    }
  };
  return { rss: read('status', 'VmRSS:'), pss: read('smaps_rollup', 'Pss:') };
}

// The processes started with `home`, by role; of several web processes
// (one may be starting or ending) the largest.
function rolesOf(home, main) {
  const roles = {};
  let webSize = -1;
  for (const [pid, name] of processesOf(home)) {
    if (name === main) roles.program = pid;
    else if (name === 'WebKitNetworkProcess') roles.network = pid;
    else if (name === 'WebKitWebProcess') {
      const size = memoryKiB(pid).rss;
      if (size > webSize) {
        webSize = size;
        roles.web = pid;
      }
    }
  }
  return roles;
}

function scratchHome(prefix) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const dir of ['.local/share', '.cache', '.config']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  return home;
}

// Windows stacked on one display draw each other's exposed parts; with
// VELORIN_SOAK_DISPLAYS (a list such as ":84,:85,:86") each visible window
// gets a display of its own, in turn.
const displays = (process.env.VELORIN_SOAK_DISPLAYS || '').split(',').filter(Boolean);
let nextDisplay = 0;
function displayFor(hidden) {
  if (hidden || displays.length === 0) return process.env.DISPLAY;
  return displays[nextDisplay++ % displays.length];
}

function spawnIn(home, command, args, display = process.env.DISPLAY) {
  const child = spawn(command, args, {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench-no-bus',
      VELORIN_AUTOMATION: '',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk.toString()).slice(-20000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  return { child, output: () => output };
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  if (!(await Promise.race([exited.then(() => true), sleep(3000).then(() => false)]))) {
    child.kill('SIGKILL');
    await Promise.race([exited, sleep(2000)]);
  }
}

async function endAllOf(home) {
  for (const [pid] of processesOf(home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

// The service's data at minute `n`: the last 20 events, activities and
// feedback items of a stream that gains one of each a minute, and one or
// two invitations. With a quiet service n stays 0.
function serviceData(n) {
  const window = (make) => Array.from({ length: 20 }, (_, i) => make(n + i));
  const at = (k) => new Date(Date.UTC(2026, 0, 1, 0, k)).toISOString();
  return {
    events: window((k) => ({
      event_id: `e${k}`, delivery_action: k % 3 ? 'push' : 'digest', intent: ['relevant_update', 'potential_conflict', 'hidden_overlap'][k % 3],
      target_doc_id: 'd1', target_doc_title: `Plan ${k}`, group_name: 'Team A', severity: k % 4 ? 'MEDIUM' : 'HIGH', created_at: at(k),
    })).reverse(),
    activities: window((k) => ({ user: ['Bo', 'Cy', 'Di'][k % 3], action: 'edited', object_name: `Plan ${k}.md`, timestamp: at(k) })).reverse(),
    pending_invites: n % 2 ? [{ group_id: 'g5', name: 'Five', token: 'inv5' }, { group_id: 'g6', name: 'Six', token: 'inv6' }]
      : [{ group_id: 'g5', name: 'Five', token: 'inv5' }],
    documents: { d1: { document_id: 'd1', title: 'Plan.md' } },
    feedback: {
      d1: { feedback: window((k) => ({ feedback_id: `f${k}`, chunk_id: `c${k % 5}`, chunk_content: `Paragraph ${k % 5}`, feedback: `Note ${k}`, timestamp: at(k) })) },
    },
  };
}

// One program signed in against its own fake service. With `tab`, it is
// started through WebDriver (automation on) only to select that tab, and
// driven no further.
// `files` replaces the state's one tracked document.
async function startProgram({ hidden, changing, label, build = buildDir(), tab = null, files = null }) {
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  const home = scratchHome('velorin-bench-soak-');
  const data = path.join(home, '.velorin-desktop');
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({
    base_url: fake.base, auth_token: 'tok-ann', user_id: 'u-ann', use_keychain: false, skip_intro: true,
    minimize_on_launch: hidden, close_behavior: 'hide_to_tray',
  }));
  fs.writeFileSync(path.join(data, 'state.json'), JSON.stringify({ files: files || { '/nowhere/a.md': { document_id: 'd1', size: 1, mtime: 1 } } }));
  await fake.model({ users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann' } }, tokens: ['tok-ann'], ...serviceData(0) });
  const binary = path.join(build, 'velorin-desktop');
  const display = displayFor(hidden);
  let run = null;
  let app = null;
  if (tab) {
    app = await launch({ binary, home, caBundle: trust.bundleFile,
      env: { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench-no-bus' } });
    await app.session.waitForHost();
    await app.session.execute(`selectTab(${JSON.stringify(tab)}); return true;`);
  } else {
    run = spawnIn(home, 'unshare', ['-m', 'sh', '-c', 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"',
      trust.bundleFile, binary], display);
  }
  const output = () => (run ? run.output() : app.output());
  let minute = 0;
  const program = {
    label, home, fake, hidden, changing,
    roles: () => rolesOf(home, 'velorin-desktop'),
    // Called once a minute by the bench; the service's log is emptied so the
    // fake does not grow with the run.
    async tick() {
      await fake.clearLog();
      if (changing) await fake.model(serviceData(++minute));
    },
    async stop() {
      if (app) await app.close();
      else await stopChild(run.child);
      await sleep(500);
      await endAllOf(home);
      await fake.stop();
      trust.cleanup();
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
  // Signed in and polling: the connection and session probes reached the service.
  const deadline = Date.now() + 60000;
  for (;;) {
    const paths = new Set((await fake.requests()).map((r) => r.path));
    if (paths.has('/capabilities') && paths.has('/load_session') && paths.has('/notification_events')) break;
    if (Date.now() > deadline || (run && run.child.exitCode !== null)) {
      await program.stop();
      throw new Error(`${label}: the program did not reach the service: ${output().slice(-2000)}`);
    }
    await sleep(500);
  }
  return program;
}

async function startBare() {
  const home = scratchHome('velorin-bench-bare-');
  const run = spawnIn(home, path.join(buildDir(), 'bench', 'startup', 'bench_startup_bare'), ['--line'], displayFor(false));
  const deadline = Date.now() + 30000;
  while (!run.output().includes('first command answered')) {
    if (Date.now() > deadline || run.child.exitCode !== null) throw new Error(`bare window did not start: ${run.output()}`);
    await sleep(200);
  }
  return {
    label: 'bare window', home, run,
    roles: () => rolesOf(home, 'bench_startup_bare'),
    async tick() {},
    async stop() {
      await stopChild(run.child);
      await endAllOf(home);
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

const ROLES = ['program', 'web', 'network'];

function readTicks(subject) {
  const roles = subject.roles();
  const out = {};
  for (const role of ROLES) out[role] = roles[role] ? { pid: roles[role], ticks: cpuTicks(roles[role]) } : null;
  return out;
}

// Percent of one core each role used between two readings (same pids).
function percents(before, after, seconds) {
  const out = {};
  for (const role of ROLES) {
    const a = before[role];
    const b = after[role];
    out[role] = a && b && a.pid === b.pid && a.ticks !== null && b.ticks !== null ? (100 * (b.ticks - a.ticks)) / TICKS_PER_S / seconds : NaN;
  }
  return out;
}

// Waits `seconds`, calling every subject's tick once a minute.
async function minutes(subjects, seconds) {
  const end = Date.now() + seconds * 1000;
  let next = Date.now() + 60000;
  while (Date.now() < end) {
    await sleep(Math.max(0, Math.min(end, next) - Date.now()));
    if (Date.now() >= next) {
      next += 60000;
      await Promise.all(subjects.map((s) => s.tick()));
    }
  }
}

const fmt = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : '-');

async function rest(seconds, rounds) {
  const kinds = [
    { label: 'visible, quiet', hidden: false, changing: false },
    { label: 'visible, changing', hidden: false, changing: true },
    { label: 'hidden, quiet', hidden: true, changing: false },
    { label: 'hidden, changing', hidden: true, changing: true },
  ];
  // VELORIN_SOAK_OTHER_BUILDS ("before=DIR,main=DIR"): other builds (say,
  // before a change) run beside this one, the same four ways.
  // VELORIN_SOAK_TAB: the tab the visible programs show (through WebDriver).
  const others = (process.env.VELORIN_SOAK_OTHER_BUILDS || '').split(',').filter(Boolean).map((entry) => entry.split('='));
  const tab = process.env.VELORIN_SOAK_TAB || null;
  const configs = [{ name: 'ours', build: buildDir() }, ...others.map(([name, build]) => ({ name, build }))]
    .flatMap(({ name, build }) => kinds.map((k) => ({ ...k, label: (others.length ? name + ': ' : '') + k.label, build,
      tab: k.hidden ? null : tab })));
  console.log(`CPU at rest, % of one core over ${seconds} s after 60 s to settle, ${rounds} round(s); ` +
    `the ${configs.length} programs and the bare window run side by side, ` +
    (displays.length ? `each visible window on a display of its own (${displays.join(' ')})` : `all on ${process.env.DISPLAY}`) +
    (tab ? `, the visible ones on ${tab}` : ''));
  const table = new Map();
  for (let round = 1; round <= rounds; round++) {
    const subjects = [];
    try {
      subjects.push(await startBare());
      for (const c of configs) subjects.push(await startProgram(c));
      await minutes(subjects, 60);
      const load0 = loadAverage();
      const before = subjects.map(readTicks);
      const t0 = Date.now();
      await minutes(subjects, seconds);
      const after = subjects.map(readTicks);
      const took = (Date.now() - t0) / 1000;
      console.log(`round ${round}: load ${load0} at the start, ${loadAverage()} at the end`);
      subjects.forEach((s, i) => {
        const p = percents(before[i], after[i], took);
        if (!table.has(s.label)) table.set(s.label, []);
        table.get(s.label).push(p);
        console.log(`  ${s.label.padEnd(25)} program ${fmt(p.program).padStart(5)} %  web process ${fmt(p.web).padStart(5)} %  ` +
          `network process ${fmt(p.network).padStart(5)} %`);
      });
    } finally {
      for (const s of subjects) await s.stop().catch((e) => console.error(e));
    }
  }
  if (rounds > 1) {
    console.log('medians over the rounds:');
    const median = (list) => {
      const s = list.filter(Number.isFinite).sort((a, b) => a - b);
      if (!s.length) return NaN;
      const mid = Math.floor(s.length / 2);
      return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
    };
    for (const [label, list] of table) {
      const m = (role) => fmt(median(list.map((p) => p[role])));
      console.log(`  ${label.padEnd(25)} program ${m('program').padStart(5)} %  web process ${m('web').padStart(5)} %  network process ${m('network').padStart(5)} %`);
    }
  }
}

// Least-squares slope of y over x.
function slope(xs, ys) {
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den ? num / den : NaN;
}

async function hour(seconds) {
  const subjects = [];
  try {
    subjects.push(await startProgram({ label: 'ours', hidden: false, changing: true }));
    subjects.push(await startBare());
    console.log(`soak: our program (visible, the service's data changing every minute) beside a bare window, ${seconds} s, ` +
      'sampled every 60 s after 60 s to settle');
    await minutes(subjects, 60);
    const samples = [];
    const t0 = Date.now();
    const first = subjects.map(readTicks);
    for (;;) {
      const t = (Date.now() - t0) / 1000;
      const row = { t, load: loadAverage(), subjects: subjects.map((s) => {
        const roles = s.roles();
        const out = {};
        for (const role of ROLES) out[role] = roles[role] ? { pid: roles[role], ...memoryKiB(roles[role]), ticks: cpuTicks(roles[role]) } : null;
        if (roles.program) {
          out.program.threads = fs.readdirSync(`/proc/${roles.program}/task`).length;
          out.program.fds = fs.readdirSync(`/proc/${roles.program}/fd`).length;
        }
        return out;
      }) };
      samples.push(row);
      const line = row.subjects.map((r, i) => `${subjects[i].label}: ` + ROLES.map((role) => (r[role]
        ? `${role} ${fmt(r[role].rss / 1024, 1)}/${fmt(r[role].pss / 1024, 1)} MiB` : `${role} -`)).join(', ') +
        (r.program && r.program.threads ? `, ${r.program.threads} threads, ${r.program.fds} fds` : '')).join(' | ');
      console.log(`${String(Math.round(t)).padStart(5)} s  load ${row.load}  ${line}`);
      if (t >= seconds) break;
      await minutes(subjects, Math.min(60, seconds - t + 0.5));
    }
    const last = subjects.map(readTicks);
    const took = (Date.now() - t0) / 1000;
    console.log('');
    console.log('resident / proportional memory (MiB): start, end, growth per hour (least squares over the samples); CPU % of one core over the run');
    subjects.forEach((s, i) => {
      const cpu = percents(first[i], last[i], took);
      for (const role of ROLES) {
        const rows = samples.map((r) => r.subjects[i][role]).filter(Boolean);
        if (!rows.length) continue;
        const xs = samples.filter((r) => r.subjects[i][role]).map((r) => r.t / 3600);
        // Over the whole run and over its second half, where a size that
        // follows the content has levelled off.
        const half = Math.floor(rows.length / 2);
        const per = (key, from = 0) => slope(xs.slice(from), rows.slice(from).map((r) => r[key] / 1024));
        const a = rows[0];
        const b = rows[rows.length - 1];
        console.log(`  ${s.label.padEnd(12)} ${role.padEnd(8)} resident ${fmt(a.rss / 1024, 1)} -> ${fmt(b.rss / 1024, 1)} ` +
          `(${fmt(per('rss'))} MiB/h, second half ${fmt(per('rss', half))})  proportional ${fmt(a.pss / 1024, 1)} -> ${fmt(b.pss / 1024, 1)} ` +
          `(${fmt(per('pss'))} MiB/h, second half ${fmt(per('pss', half))})  CPU ${fmt(cpu[role])} %`);
      }
      const prog = samples.map((r) => r.subjects[i].program).filter((r) => r && r.threads);
      if (prog.length) {
        console.log(`  ${s.label.padEnd(12)} threads ${prog[0].threads} -> ${prog[prog.length - 1].threads} (most ${Math.max(...prog.map((r) => r.threads))}), ` +
          `descriptors ${prog[0].fds} -> ${prog[prog.length - 1].fds} (most ${Math.max(...prog.map((r) => r.fds))})`);
      }
    });
  } finally {
    for (const s of subjects) await s.stop().catch((e) => console.error(e));
  }
}

async function main() {
  const [mode, a, b] = process.argv.slice(2);
  if (mode === 'rest') await rest(Number(a) || 300, Number(b) || 1);
  else if (mode === 'hour') await hour(Number(a) || 3600);
  else throw new Error(`unknown mode ${mode}: rest [SECONDS] [ROUNDS] or hour [SECONDS]`);
}

module.exports = { startProgram, startBare, readTicks, percents, serviceData };

if (require.main === module) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
