'use strict';
// The first get_state through the page's own bridge, step by step, against
// the engine's own parse of the same text in the same view right after
// (new Response(JSON.stringify(value)).json()), round by round in one run:
// each round gives the file a new time, so the next read is a first one.
// Every step is timed in the same round from the marks the host, the bridge
// and the page driver (page-reads.js) write with VELORIN_BENCH_STATE=1, in
// one clock (milliseconds since the epoch; the page's clock has a grain of
// 1 ms). Prints each step's median, the first read's median and its ratio
// to the reference (the median of the rounds' own ratios), and the repeated
// read's.
//   node bench/state/phases.js STATE_FILE [RUNS] [--automation] [--start-empty] [--cold] [--poll MS]   (needs a display)
// With --poll the page driver of a normal run polls every MS ms instead of
// every 100 (the page's own poll of the sync progress comes every 5,000),
// and under automation each round starts MS / 2 after the change, when
// such a poll comes on average.
// With --cold the program reads the file only when it is asked for it
// (VELORIN_BENCH_STATE_COLD), not also as soon as it changes.
// Without --automation the program runs as users start it and the page
// driver polls by itself; with it, WebKitWebDriver starts the program and
// each round is called through WebDriver, as the end-to-end tests do. With
// --start-empty the program starts on an empty state and the file comes
// just before the first round (the page's own reads at start are then not
// of it).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { launch, programPath, removeHome, processesOf } = require('../../tests/e2e/webdriver');

const args = process.argv.slice(2);
const automation = args.includes('--automation');
const startEmpty = args.includes('--start-empty');
const cold = args.includes('--cold');
// The engine's log of its collections (JSC_logGC), matched to the bridge's turns.
const collections = args.includes('--collections');
const pollAt = args.indexOf('--poll');
const POLL_MS = pollAt >= 0 ? Number(args[pollAt + 1]) : 100;
const [stateFile, runsArg] = args.filter((a, i) => !a.startsWith('--') && !(pollAt >= 0 && i === pollAt + 1));
const RUNS = Number(runsArg) || 7;
// VELORIN_BENCH_RAW names a file that takes the program's whole output as it
// comes (with JSC_logGC=basic, the engine's collections among the marks).
const rawLog = process.env.VELORIN_BENCH_RAW || null;
// The page driver, polling every POLL_MS in a normal run, after the plain
// loop it compares the bridge with (sliced-parse.js).
function pageScript() {
  let own = fs.readFileSync(path.join(__dirname, 'page-reads.js'), 'utf8');
  if (!automation) {
    own = own.replace('const POLL_MS = 100;', `const POLL_MS = ${POLL_MS};`)
      .replace('const POLLS_BY_ITSELF = false;', 'const POLLS_BY_ITSELF = true;');
  }
  const copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-driver-')), 'page-reads.js');
  fs.writeFileSync(copy, fs.readFileSync(path.join(__dirname, 'sliced-parse.js'), 'utf8') + '\n' + own);
  process.once('exit', () => fs.rmSync(path.dirname(copy), { recursive: true, force: true }));
  return copy;
}
const PAGE_SCRIPT = pageScript();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// The program's output, line by line with what each carries.
class Marks {
  constructor() {
    this.host = [];   // [what, ms]
    this.page = [];   // bridge marks of a call
    this.reads = [];  // page driver rounds (normal run)
    this.rest = {};
  }
  // The engine writes the console to standard error, the host its marks to
  // standard output.
  take(chunk, stream = 'out') {
    if (rawLog !== null) fs.appendFileSync(rawLog, chunk);
    const lines = ((this.rest[stream] || '') + chunk).split('\n');
    this.rest[stream] = lines.pop();
    for (const line of lines) {
      this.collections(line);
      let m = /\[bench\] phase (.*) (\d+\.\d+)$/.exec(line);
      if (m) { this.host.push([m[1], Number(m[2])]); continue; }
      m = /\[bench\] (page|read) (\{.*\})\s*$/.exec(line);
      if (m) (m[1] === 'page' ? this.page : this.reads).push(JSON.parse(m[2]));
    }
  }
  // With --collections: the engine's collections as it logs them (each
  // line when one ends) and the bridge's turns, in the order they came on
  // the web process's standard error; each turn with the collection that
  // ended since the turn before, if any.
  collections(line) {
    this.turns = this.turns || [];
    // A collection's line may end it, or be followed by others before "GC END!".
    const gc = /^\[GC<[^>]*>: START \w+ \d+kb => (\w+)Collection/.exec(line);
    if (gc) this.lastCollection = { kind: gc[1], cycle: NaN };
    const cycle = /^\[GC<.* cycle ([\d.]+)ms END/.exec(line);
    if (cycle && this.lastCollection) this.lastCollection.cycle = Number(cycle[1]);
    if (gc || cycle) return;
    const turn = /\[bench\] turn ([\d.]+) ([\d.]+)\s*$/.exec(line);
    if (!turn) return;
    this.turns.push({ away: Number(turn[1]), slice: Number(turn[2]), collection: this.lastCollection || null });
    this.lastCollection = null;
  }
  // The host's first mark of `what` within [from, to].
  hostAt(what, from, to) {
    const hit = this.host.find(([w, t]) => w === what && t >= from - 1 && t <= to + 1);
    return hit ? hit[1] : NaN;
  }
}

// The steps of one first read, from its marks. The page's clock counts
// whole milliseconds: a step of the host between two of the page's marks
// can come out up to 1 ms off.
function stepsOf(marks, round) {
  const call = marks.page.find((p) => p.cmd === 'get_state' && !p.kept && !p.joined && !p.ahead &&
    p.called >= round.called - 1 && p.called <= round.done + 1);
  if (!call) return aheadStepsOf(marks, round);
  const from = call.called;
  const to = round.done;
  const h = (what) => marks.hostAt(what, from, to);
  // The host reads the file again when it changes: a reading of this round
  // may have begun before the call (within the round's touch, 2 s before).
  const aheadMarks = marks.host.filter(([w, t]) => w === 'state read ahead on change' && t >= from - 2000 && t <= from);
  const ahead = aheadMarks.length ? aheadMarks[aheadMarks.length - 1][1] : NaN;
  const arrived = h('get_state arrived');
  const asked = h('state copy asked for');
  const onLoop = h('shared answer on the event loop');
  const inMemory = h('shared answer in memory');
  const replied = h('shared answer replied');
  const steps = { 'the call reaches the host': arrived - call.called };
  let early = null;
  if (Number.isFinite(ahead)) {
    const a = (what) => marks.hostAt(what, ahead, to);
    const readStarted = a('state read started');
    const written = a('state checked and written');
    early = { began: from - ahead, read: a('state read') - readStarted, written: written - a('state read') };
    Object.assign(steps, {
      'the command reaches a worker': asked - arrived,
      'waiting for the reading ahead': Math.max(0, written - asked),
      'the answer back on the event loop': onLoop - Math.max(written, asked),
    });
  } else {
    const readStarted = h('state read started');
    const read = h('state read');
    const written = h('state checked and written');
    Object.assign(steps, {
      'the command reaches a worker': asked - arrived,
      'the kept copy checked and let go': readStarted - asked,
      'state.json read': read - readStarted,
      'its check and the written text': written - read,
      'the answer back on the event loop': onLoop - written,
    });
  }
  if (call.by === 'memory') {
    Object.assign(steps, {
      'the text into shared memory, sent': inMemory - onLoop,
      'the reply sent': replied - inMemory,
      'the text mapped, made a string in the page': call.text - replied,
      'the reply reaches the bridge': call.replied - Math.max(call.text, replied),
      'the engine\'s parse (JSON.parse)': call.parsed - call.replied,
    });
  } else if (call.by === 'address') {
    const requested = h('answer address requested');
    const carried = h('answer body carried');
    Object.assign(steps, {
      'the reply sent': replied - onLoop,
      'the reply reaches the bridge': call.replied - replied,
      'the fetch of the one-time address': call.fetched - call.replied,
    });
    if (Number.isFinite(carried)) {
      // The engine reads the body from the host in pieces of 8 KiB and
      // passes them on to the page's process, which parses it once the
      // last one is in.
      Object.assign(steps, {
        'the body read out of the host (8 KiB pieces)': carried - Math.max(requested, call.fetched),
        'the rest of its way, and the parse (Response.json)': call.parsed - carried,
      });
    } else {
      steps['the body carried and parsed (Response.json)'] = call.parsed - call.fetched;
    }
  } else {
    Object.assign(steps, {
      'the reply with the text sent': replied - onLoop,
      'the reply reaches the bridge': call.replied - replied,
      'the engine\'s parse (JSON.parse)': call.parsed - call.replied,
    });
  }
  Object.assign(steps, {
    'the freeze': call.frozen - call.parsed,
    'back to the caller': round.done - call.frozen,
  });
  return { by: call.by, steps, early };
}

// A round whose value the host sent the page before its call: the steps
// from the change on, as far as the call, then the call.
function aheadStepsOf(marks, round) {
  const made = marks.page.filter((p) => p.ahead && p.frozen <= round.done + 1 && p.arrived >= round.called - 10000).pop();
  if (!made) return null;
  const offered = marks.host.filter(([w, t]) => w === 'shared answer offered ahead' && t <= made.arrived + 1).pop();
  const began = offered && marks.host.filter(([w, t]) => w === 'state read ahead on change' && t <= offered[1]).pop();
  if (!began) return null;  // the host's marks of it were not seen
  const a = (what) => marks.hostAt(what, began[1], offered[1]);
  const read = a('state read');
  const written = a('state checked and written');
  const steps = {
    'ahead: state.json read': read - a('state read started'),
    'ahead: its check and the written text': written - read,
    'ahead: the text into shared memory, sent': offered[1] - written,
    'ahead: the text mapped, made a string in the page': made.arrived - offered[1],
    'ahead: the page idle': made.called - made.arrived,
    'ahead: the engine\'s parse (JSON.parse)': made.parsed - made.called,
    'ahead: the freeze': made.frozen - made.parsed,
    'the call, after the value was made': round.called >= made.frozen ? round.done - round.called : NaN,
    'the call, joining the value being made': round.called < made.frozen ? round.done - round.called : NaN,
  };
  const early = { began: round.called - began[1], read: steps['ahead: state.json read'],
    written: steps['ahead: its check and the written text'] };
  return { by: round.called >= made.frozen ? 'made ahead' : 'joined', steps, early };
}

function scratchHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-phases-'));
  const dataDir = path.join(home, '.velorin-desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ skip_intro: true, use_keychain: false }));
  const target = path.join(dataDir, 'state.json');
  if (startEmpty) fs.writeFileSync(target, '{"files":{},"groups":{},"tasks":{}}');
  else fs.copyFileSync(stateFile, target);
  return { home, target };
}

const benchEnv = {
  // The page script is added only under automation; no driver connects, so
  // the page runs as in a normal run.
  VELORIN_AUTOMATION: '1',
  VELORIN_BENCH_STATE: '1',
  VELORIN_BENCH_PAGE_SCRIPT: PAGE_SCRIPT,
  DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench',
  ...(cold ? { VELORIN_BENCH_STATE_COLD: '1' } : {}),
  ...(collections ? { JSC_logGC: 'basic' } : {}),
};

// A new time in the past: the next read parses again, and the file counts
// as settled, so the program keeps that copy for the repeated read.
function touch(target, round) {
  if (round === 0 && startEmpty) fs.copyFileSync(stateFile, target);
  const when = new Date(Date.now() - 120000 + round * 1000);
  fs.utimesSync(target, when, when);
}

async function normalRun(target, home, marks) {
  const child = spawn(programPath(), [], {
    env: {
      ...process.env, ...benchEnv, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'), XDG_CONFIG_HOME: path.join(home, '.config'), NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (c) => marks.take(c.toString(), 'out'));
  child.stderr.on('data', (c) => marks.take(c.toString(), 'err'));
  const nextRead = async (seen, timeoutMs) => {
    const deadline = Date.now() + timeoutMs;
    while (marks.reads.length <= seen) {
      if (Date.now() > deadline || child.exitCode !== null) throw new Error('no read from the page');
      await sleep(20);
    }
    return marks.reads[seen];
  };
  const rounds = [];
  try {
    await nextRead(0, 600000);  // the driver's first round: the value the page read at start
    for (let run = 0; run < RUNS; run += 1) {
      touch(target, run);
      rounds.push(await nextRead(run + 1, 600000));
    }
  } finally {
    child.kill('SIGTERM');
    await sleep(1000);
    // The web engine's helpers, should one outlive the program.
    for (const [pid] of processesOf(home)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  }
  return rounds;
}

async function automationRun(target, home, marks) {
  const app = await launch({ home, env: benchEnv });
  const rounds = [];
  const drain = () => {
    const out = app.output();
    // The output is kept as its last 20,000 characters: go on from what
    // was read last.
    const anchor = marks.anchor || '';
    const at = anchor ? out.lastIndexOf(anchor) : -1;
    const fresh = at >= 0 ? out.slice(at + anchor.length) : out;
    marks.anchor = out.slice(-200);
    marks.take(fresh);
  };
  // A round is started, then its result asked for until it is in: a large
  // state's round outlasts one WebDriver request.
  const round = async () => {
    await app.session.execute(`window.__benchRound = null;
      window.__VELORIN_BENCH_READ__().then((r) => { window.__benchRound = r; },
        (e) => { window.__benchRound = { error: String(e) }; });`);
    for (;;) {
      await sleep(200);
      const result = await app.session.execute('return window.__benchRound;');
      if (result) return result;
    }
  };
  try {
    await app.session.waitForHost(600000);
    await sleep(1500);
    await round();
    drain();
    for (let run = 0; run < RUNS; run += 1) {
      touch(target, run);
      if (POLL_MS !== 100) await sleep(POLL_MS / 2);
      rounds.push(await round());
      await sleep(100);
      drain();
    }
  } finally {
    await app.close();
  }
  return rounds;
}

(async () => {
  const { home, target } = scratchHome();
  const marks = new Marks();
  let rounds;
  try {
    rounds = automation ? await automationRun(target, home, marks) : await normalRun(target, home, marks);
  } finally {
    await removeHome(home);
  }
  const rows = [];
  if (process.env.VELORIN_BENCH_DEBUG) {
    for (const round of rounds) console.log(JSON.stringify(round));
    for (const p of marks.page) if (!p.kept || process.env.VELORIN_BENCH_DEBUG === '2') console.log(JSON.stringify(p));
  }
  for (const round of rounds) {
    if (round.error || !round.first) throw new Error('a round without a first read: ' + JSON.stringify(round));
    const account = stepsOf(marks, round);
    rows.push({ round, account });
  }
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
  // The page's own calls at start (those within half a second of its
  // first): how many carried the text, and when the last had its value.
  const pageCalls = marks.page.filter((p) => p.cmd === 'get_state' && p.called < rounds[0].called - 100);
  const start = pageCalls.length ? Math.min(...pageCalls.map((p) => p.called)) : NaN;
  const boot = pageCalls.filter((p) => p.called < start + 500);
  const bootDone = (p) => (p.frozen !== undefined ? p.frozen : p.replied);
  const bootMs = Math.max(...boot.map(bootDone)) - start;
  const bootLine = startEmpty ? 'started on an empty state' : boot.length === 0 ? 'no call of its own'
    : `${boot.length} calls of get_state, ${boot.filter((p) => p.frozen !== undefined).length} of them carrying the ` +
      `text; all answered ${f(bootMs)} ms after the first call, ` +
      `${(bootMs / median(rounds.map((r) => r.reference))).toFixed(2)} times the engine's parse below`;
  const bytes = rounds[0].length;
  const when = POLL_MS === 100 ? '' : automation ? `, called ${POLL_MS / 2} ms after the change` : `, polled every ${POLL_MS} ms`;
  console.log(`${automation ? 'under automation' : 'normal run'}${cold ? ', nothing read ahead' : ''}${when}: ${RUNS} first reads of ${(bytes / 1e6).toFixed(1)} MB ` +
    `(by ${rows.map((r) => (r.account ? r.account.by : '?')).join(', ')}); load average ${os.loadavg()[0].toFixed(1)}`);
  console.log(`  the page at start: ${bootLine}`);
  const names = [];
  for (const { account } of rows) {
    if (!account) continue;
    for (const name of Object.keys(account.steps)) if (!names.includes(name)) names.push(name);
  }
  for (const name of names) {
    const values = rows.map((r) => (r.account ? r.account.steps[name] : NaN));
    console.log(`  ${name.padEnd(48)} ${f(median(values)).padStart(8)} ms   (${values.map(f).join(' ')})`);
  }
  const early = rows.filter((r) => r.account && r.account.early).map((r) => r.account.early);
  if (early.length) {
    console.log(`  ${early.length} of the ${rows.length} rounds found the file read ahead, begun ` +
      `${f(median(early.map((e) => e.began)))} ms before the call (its read ${f(median(early.map((e) => e.read)))} ms, ` +
      `its check and written text ${f(median(early.map((e) => e.written)))} ms; medians)`);
  }
  const first = rows.map((r) => r.round.done - r.round.called);
  const reference = rows.map((r) => r.round.reference);
  const ratio = rows.map((r) => (r.round.done - r.round.called) / r.round.reference);
  const repeat = rows.map((r) => r.round.repeat);
  const later = rows.map((r) => r.round.later);
  // The steps of the call itself: those made ahead came before it.
  const stepSum = rows.map((r) => (r.account ? Object.entries(r.account.steps)
    .filter(([name, ms]) => !name.startsWith('ahead:') && Number.isFinite(ms)).reduce((a, [, ms]) => a + ms, 0) : NaN));
  console.log(`  ${'first read, whole'.padEnd(48)} ${f(median(first)).padStart(8)} ms   (${first.map(f).join(' ')})`);
  console.log(`  ${'  the steps above added up'.padEnd(48)} ${f(median(stepSum)).padStart(8)} ms`);
  console.log(`  ${'the engine\'s own parse, new Response(text).json()'.padEnd(48)} ${f(median(reference)).padStart(8)} ms   ` +
    `(${reference.map(f).join(' ')})`);
  console.log(`  ratio first read / engine's parse            ${median(ratio).toFixed(2)}   ` +
    `(${ratio.map((x) => x.toFixed(2)).join(' ')})`);
  const block = rows.map((r) => r.round.block);
  const referenceBlock = rows.map((r) => r.round.referenceBlock);
  console.log(`  ${'the page thread\'s longest block, the change'.padEnd(48)} ${f(median(block)).padStart(8)} ms   ` +
    `(${block.map(f).join(' ')}; the longest ${f(Math.max(...block))})`);
  console.log(`  ${'  the same, the engine\'s JSON.parse of the text'.padEnd(48)} ${f(median(referenceBlock)).padStart(8)} ms   ` +
    `(${referenceBlock.map(f).join(' ')})`);
  console.log(`  ratio longest block / engine's parse's block  ${(median(block) / median(referenceBlock)).toFixed(2)}`);
  // The bridge's own account of its parses in pieces: its longest slice and
  // its freeze of the largest member, each parse of a large text.
  const sliced = marks.page.filter((p) => Number.isFinite(p.longestSlice));
  if (sliced.length) {
    console.log(`  ${'  the bridge\'s longest slice of a parse'.padEnd(48)} ${f(median(sliced.map((p) => p.longestSlice))).padStart(8)} ms   ` +
      `(${sliced.map((p) => f(p.longestSlice)).join(' ')}; the freeze of its largest member ${sliced.map((p) => f(p.largestFreeze)).join(' ')})`);
  }
  const tableSteps = sliced.filter((p) => Number.isFinite(p.tableStep)).map((p) => p.tableStep);
  if (tableSteps.length) {
    console.log(`  ${'  its longest join past a power of two'.padEnd(48)} ${f(median(tableSteps)).padStart(8)} ms   ` +
      `(${tableSteps.map(f).join(' ')})`);
  }
  const joinedBlocks = rows.map((r) => r.round.slicedJoined);
  const apartBlocks = rows.map((r) => r.round.slicedApart);
  console.log(`  ${'the same pieces by a plain loop, joined'.padEnd(48)} ${f(median(joinedBlocks)).padStart(8)} ms   ` +
    `(${joinedBlocks.map(f).join(' ')}; its longest block)`);
  const joinedMs = rows.map((r) => r.round.slicedJoinedMs);
  const joinedRatio = rows.map((r) => r.round.slicedJoinedMs / r.round.reference);
  console.log(`  ${'  its whole time, the thread given back'.padEnd(48)} ${f(median(joinedMs)).padStart(8)} ms   ` +
    `(${joinedMs.map(f).join(' ')}; ${median(joinedRatio).toFixed(2)} times the engine's own parse: ` +
    `${joinedRatio.map((x) => x.toFixed(2)).join(' ')})`);
  console.log(`  ${'  the same, the pieces kept apart'.padEnd(48)} ${f(median(apartBlocks)).padStart(8)} ms   ` +
    `(${apartBlocks.map(f).join(' ')})`);
  if (collections && marks.turns && marks.turns.length) {
    const long = marks.turns.filter((t) => t.away >= 20);
    const withOne = long.filter((t) => t.collection !== null);
    const without = marks.turns.filter((t) => t.collection === null).map((t) => t.away);
    console.log(`  the bridge's turns: ${marks.turns.length}, ${long.length} away 20 ms or more, ` +
      `${withOne.length} of them across a collection of the engine's ` +
      `(away / the collection's cycle, ms: ${withOne.map((t) => `${f(t.away)}/${f(t.collection.cycle)} ${t.collection.kind}`).join(', ') || '-'}); ` +
      `the longest turn without one ${f(Math.max(0, ...without))} ms`);
  }
  console.log(`  repeated read, right after the first          ${f(median(repeat))} ms, ` +
    `${(median(repeat) / median(first)).toFixed(3)} of the first`);
  console.log(`  repeated read, the page quiet again           ${f(median(later))} ms, ` +
    `${(median(later) / median(first)).toFixed(3)} of the first; the kept value: ${rows.every((r) => r.round.repeatKept)}` +
    `, frozen: ${rows.every((r) => r.round.frozen)}`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
