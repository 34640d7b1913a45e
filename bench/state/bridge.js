'use strict';
// get_state through the real program's bridge on one state.json, against
// Python's json.loads + json.dumps of the same file, alternated run by run:
// the first read of a changed file, a repeated read of the unchanged file,
// the native process's and the web process's peak memory, and the idle CPU
// of the program and of all its processes with the file in place.
//   node bench/state/bridge.js STATE_FILE [RUNS] [IDLE_SECONDS] [RECORDS]   (needs a display)

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launch, programPath, removeHome } = require('../../tests/e2e/webdriver');

const [stateFile, runsArg, idleArg, recordsArg] = process.argv.slice(2);
const RUNS = Number(runsArg) || 7;
const IDLE_SEC = Number(idleArg) || 60;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function programPid(home) {
  const exe = fs.realpathSync(programPath());
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(entry);
    } catch { /* gone */ }
  }
  return null;
}

function statusKiB(pid, key) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(key));
  return Number(line.split(/\s+/)[1]);
}

function processTable() {
  const procs = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]),
        name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch { /* gone */ }
  }
  return procs;
}

function descendants(root, procs) {
  const inTree = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = procs.get(p)?.ppid ?? 0, hops += 1) if (p === root) return true;
    return false;
  };
  return [...procs.keys()].filter(inTree);
}

// CPU ticks of a process, and of it with all its descendants.
function cpuTicks(root) {
  const procs = processTable();
  let all = 0;
  for (const pid of descendants(root, procs)) all += procs.get(pid).ticks;
  return { own: procs.get(root)?.ticks ?? 0, all };
}

// The peak of the program's web process, which parses what the bridge carries.
function webProcessPeakKiB(root) {
  const procs = processTable();
  let peak = 0;
  for (const pid of descendants(root, procs)) {
    if (!procs.get(pid).name.startsWith('WebKitWebProces')) continue;
    try { peak = Math.max(peak, statusKiB(pid, 'VmHWM:')); } catch { /* gone */ }
  }
  return peak;
}

(async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-state-'));
  const dataDir = path.join(home, '.velorin-desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ skip_intro: true, use_keychain: false }));
  const target = path.join(dataDir, 'state.json');
  // Started on an empty state, so the program's own resident memory (GTK,
  // the web engine) is known before the file arrives.
  fs.writeFileSync(target, '{"files":{},"groups":{},"tasks":{}}');
  const app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench' } });
  try {
    await app.session.waitForHost();
    const pid = programPid(home);
    await sleep(3000);
    const baseline = statusKiB(pid, 'VmHWM:');
    const webBaseline = webProcessPeakKiB(pid);
    fs.copyFileSync(stateFile, target);
    const timeGetState = () => app.session.executeAsync(`
      const done = arguments[0];
      const t = performance.now();
      window.__VELORIN_HOST__.core.invoke('get_state', {}).then(
        (v) => done(performance.now() - t), (e) => done(-1));`);
    const rows = { first: [], repeat: [], python: [] };
    let pythonPeak = 0;
    for (let run = 0; run < RUNS; run += 1) {
      // A new time in the past: the next read parses again, and the file
      // counts as settled, so the program keeps that copy for the repeat.
      const when = new Date(Date.now() - 60000 + run * 1000);
      fs.utimesSync(target, when, when);
      rows.first.push(await timeGetState());
      rows.repeat.push(await timeGetState());
      const py = spawnSync('python3', [path.join(__dirname, 'reference.py'), target, '--time'], { encoding: 'utf8' });
      const [micros, peak] = py.stdout.trim().split(' ').map(Number);
      rows.python.push(micros / 1000);
      pythonPeak = Math.max(pythonPeak, peak);
    }
    const nativePeak = statusKiB(pid, 'VmHWM:');
    const webPeak = webProcessPeakKiB(pid);
    const f = (x) => x.toFixed(1);
    console.log(`get_state first read   median ${f(median(rows.first))} ms`);
    console.log(`get_state repeated     median ${f(median(rows.repeat))} ms`);
    console.log(`python loads+dumps     median ${f(median(rows.python))} ms`);
    console.log(`ratio first/python     ${(median(rows.first) / median(rows.python)).toFixed(2)}`);
    console.log(`ratio repeated/first   ${(median(rows.repeat) / median(rows.first)).toFixed(3)}`);
    if (Number(recordsArg) > 0) {
      console.log(`get_state first read per record ${(median(rows.first) * 1000 / Number(recordsArg)).toFixed(3)} us`);
    }
    console.log(`peak RSS native ${nativePeak} KiB, python ${pythonPeak} KiB, ratio ${(nativePeak / pythonPeak).toFixed(2)}`);
    console.log(`  native before the file ${baseline} KiB; the reading's own ${nativePeak - baseline} KiB, ` +
      `ratio ${((nativePeak - baseline) / pythonPeak).toFixed(2)} of python's whole peak`);
    console.log(`peak RSS web process ${webPeak} KiB, ${webBaseline} KiB before the file; the reading's own ` +
      `${webPeak - webBaseline} KiB, ratio ${((webPeak - webBaseline) / pythonPeak).toFixed(2)} of python's whole peak`);

    // Idle: first the window right after the reads (the engine still frees
    // what they left), then the same window once that is done.
    const hz = 100;
    const pct = (ticks) => ((ticks / hz / IDLE_SEC) * 100).toFixed(2);
    await sleep(2000);
    for (const label of ['after the reads', 'at rest']) {
      const before = cpuTicks(pid);
      await sleep(IDLE_SEC * 1000);
      const after = cpuTicks(pid);
      console.log(`idle CPU over ${IDLE_SEC}s ${label}: program ${pct(after.own - before.own)} % of a core, ` +
        `all its processes ${pct(after.all - before.all)} %`);
    }
  } finally {
    await app.close();
    await removeHome(home);
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
