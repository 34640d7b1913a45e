'use strict';
// The real program, signed in, against a service that accepts requests and
// never answers (the fake service's silent mode) for SILENT seconds, then
// against a working one for WORKING seconds, with the real stall rule.
// Every 30 s: the program's threads, resident memory and open connections
// to the service, as a table; then when each poll first reached the service
// again after it answered. Goals: threads and connections bounded by the
// worker cap, memory growth under 10 MB over the run, every poll back
// within its interval plus the stall limit.
const fs = require('node:fs');
const { waitFor, programPid, webProcessPids, threadCount, sleep } = require('../../tests/e2e/support');
const { startSignedIn } = require('../../tests/e2e/signed_in');

const SILENT_S = Number(process.argv[2] || 600);
const WORKING_S = Number(process.argv[3] || 300);
const SAMPLE_S = 30;
const WORKER_CAP = 40;  // kWorkerCap in shell/task_pool.h
const STALL_S = 120;    // kStallLimit in request/transport.h
const POLLS = [
  ['connection', '/capabilities', 15],
  ['session', '/load_session', 15],
  ['notifications', '/notification_events', 25],
  ['activity', '/get_activity_feed', 30],
  ['invitations', '/load_groups', 20],
  ['feedback', '/documents/d1/feedback', 30],
];

function residentMiB(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

// Sockets of `pid` that are TCP connections to 127.0.0.1:port.
function connectionsTo(pid, port) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  let count = 0;
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10) continue;
    // remote address 127.0.0.1:port, state not LISTEN, ours
    if (f[2] === `0100007F:${hexPort}` && f[3] !== '0A' && inodes.has(f[9])) count += 1;
  }
  return count;
}

function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

async function main() {
  // One tracked document, so the feedback poll asks the service too.
  const program = await startSignedIn({ state: { files: { '/nowhere/a.md': { document_id: 'd1', size: 1, mtime: 1 } } } });
  const { fake, home } = program;
  try {
    const pid = await waitFor(() => programPid(home), 10000, 'the program process');
    await sleep(60000);  // settle: boot requests answered, every poll has run
    const rows = [];
    const sample = (phase, t) => {
      const page = webProcessPids(home).reduce((sum, p) => sum + residentMiB(p), 0);
      const row = { t, phase, threads: threadCount(pid), rss: residentMiB(pid), conns: connectionsTo(pid, fake.port), page };
      rows.push(row);
      console.log(`${String(t).padStart(5)} s  ${phase.padEnd(7)}  threads ${String(row.threads).padStart(3)}  ` +
        `resident ${row.rss.toFixed(1).padStart(6)} MiB  connections ${String(row.conns).padStart(3)}  ` +
        `(page process ${page.toFixed(1).padStart(6)} MiB)  load ${loadAverage()}`);
    };
    console.log(`silent ${SILENT_S} s, then working ${WORKING_S} s; stall limit ${STALL_S} s, worker cap ${WORKER_CAP}`);
    sample('start', 0);
    await fake.silent(true);
    let t = 0;
    while (t < SILENT_S) {
      await sleep(SAMPLE_S * 1000);
      t += SAMPLE_S;
      sample('silent', t);
    }
    await fake.clearLog();
    // The requests taken in stay unanswered, as on connections a lost
    // network left behind: only the stall rule ends them.
    await fake.silent(false, { answerHeld: false });
    const back = Date.now();
    const firstSeen = new Map();
    const silentEnd = t;
    while (t < silentEnd + WORKING_S) {
      const until = Date.now() + SAMPLE_S * 1000;
      while (Date.now() < until) {
        for (const r of await fake.requests()) {
          if (!firstSeen.has(r.path)) firstSeen.set(r.path, (Date.now() - back) / 1000);
        }
        await sleep(1000);
      }
      t += SAMPLE_S;
      sample('working', t);
    }
    const start = rows[0];
    const most = (key) => Math.max(...rows.map((r) => r[key]));
    const end = rows[rows.length - 1];
    console.log('');
    console.log(`threads: start ${start.threads}, most ${most('threads')} (bound: start + cap = ${start.threads + WORKER_CAP})`);
    console.log(`connections to the service: most ${most('conns')} (bound: cap ${WORKER_CAP})`);
    console.log(`resident memory: start ${start.rss.toFixed(1)} MiB, end ${end.rss.toFixed(1)} MiB, ` +
      `growth ${(end.rss - start.rss).toFixed(1)} MiB, most ${most('rss').toFixed(1)} MiB (goal: growth under 10 MB)`);
    for (const [name, route, interval] of POLLS) {
      const s = firstSeen.get(route);
      const goal = interval + STALL_S;
      console.log(`poll ${name.padEnd(13)} back after ${s === undefined ? 'never' : s.toFixed(1) + ' s'} (goal: within ${goal} s)`);
    }
  } finally {
    await program.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
