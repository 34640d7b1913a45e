'use strict';
// The reference for the page's thread while a large state arrives, in a
// bare WebKitGTK window (bench_bridge_plain, the same engine, nothing of
// ours in the page): the state's text as the page is given it (compact,
// keys in byte order) handed to the page as one script string, parsed once
// whole and held, as our page holds the previous value while the next one
// is made; then, round by round, the bridge's way by the same plain loop as
// in our page (sliced-parse.js), joined and with the pieces kept apart, and
// JSON.parse of the whole text, each timed by the ticks of a 4 ms timer.
// The joined value replaces the held one each round.
//   DISPLAY=:N node bench/state/bare.js STATE_FILE [RUNS]   (VELORIN_BUILD_DIR names the build; default build/)
// With JSC_logGC=basic set, the engine's collections are counted beside
// each block (those that ended within it, and the longest cycle).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

const [stateFile, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg) || 3;
const build = process.env.VELORIN_BUILD_DIR || path.join(__dirname, '../../build');
const plain = path.join(build, 'bench/bridge/bench_bridge_plain');

const measure = `
window.plainSide = (post) => ({ text: () => post('big') });
window.benchMeasure = async (side) => {
  const rounds = ${RUNS};
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const mark = (what) => side.mark(what);
  const text = await side.text();
  let held = JSON.parse(text);
  const out = { length: text.length, joined: [], joinedMs: [], apart: [], whole: [] };
  for (let r = 0; r < rounds; r += 1) {
    await pause(300);
    mark('joined');
    const joined = await benchSlicedParse(text, true);
    mark('end');
    out.joined.push(joined.block);
    out.joinedMs.push(joined.ms);
    held = joined.value;
    await pause(300);
    mark('apart');
    const apart = await benchSlicedParse(text, false);
    mark('end');
    out.apart.push(apart.block);
    await pause(300);
    mark('whole');
    const start = performance.now();
    JSON.parse(text);
    out.whole.push(performance.now() - start);
    mark('end');
  }
  out.held = held !== null;
  return out;
};
`;

(async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-bare-'));
  try {
    // The text the page is given: compact, every object's keys in byte order.
    execFileSync('python3', ['-c', `import json,sys
v=json.load(open(sys.argv[1]))
json.dump(v, open(sys.argv[2],'w'), sort_keys=True, separators=(',',':'))`, stateFile, path.join(folder, 'answer.json')]);
    fs.writeFileSync(path.join(folder, 'trivial.json'), '{}');
    // Marks go to standard error through console.info, in line with the
    // engine's collection lines.
    fs.writeFileSync(path.join(folder, 'measure.js'), fs.readFileSync(path.join(__dirname, 'sliced-parse.js'), 'utf8') +
      '\n' + measure.replace("window.plainSide = (post) => ({ text: () => post('big') });",
        "window.plainSide = (post) => ({ text: () => post('big'), mark: (w) => console.info('[bench] bare ' + w) });"));
    const child = spawn(plain, [folder], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, NO_AT_BRIDGE: '1' } });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => { out += c; });
    child.stderr.on('data', (c) => { err += c; });
    const code = await new Promise((resolve) => child.on('exit', resolve));
    const line = out.split('\n').find((l) => l.startsWith('[bench] result '));
    if (!line) throw new Error(`no result (exit ${code}): ${err.slice(-2000)}`);
    const result = JSON.parse(line.slice('[bench] result '.length));
    if (result.error) throw new Error(result.error);
    // The collections that ended within each measured part.
    const parts = { joined: [], apart: [], whole: [] };
    let part = null;
    let within = [];
    for (const l of err.split('\n')) {
      const m = /\[bench\] bare (\w+)\s*$/.exec(l);
      if (m) {
        if (m[1] === 'end' && part) parts[part].push(within);
        part = m[1] === 'end' ? null : m[1];
        within = [];
        continue;
      }
      const gc = /^\[GC<[^>]*>: START \w+ \d+kb => (\w+)Collection/.exec(l);
      if (gc && part) within.push({ kind: gc[1], cycle: NaN });
      const cycle = /^\[GC<.* cycle ([\d.]+)ms END/.exec(l);
      if (cycle && part && within.length) within[within.length - 1].cycle = Number(cycle[1]);
    }
    const f = (x) => (Number.isFinite(x) && x >= 0 ? x.toFixed(0) : '-');
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    console.log(`bare window: ${RUNS} rounds on ${(result.length / 1e6).toFixed(1)} MB, the previous value held; ` +
      `load average ${os.loadavg()[0].toFixed(1)}`);
    const show = (name, what, list) => {
      const gcs = parts[name].map((w) => (w.length ? `${w.length} (longest cycle ${f(Math.max(-1, ...w.map((c) => c.cycle).filter(Number.isFinite)))} ms)` : '0'));
      console.log(`  ${what.padEnd(44)} ${f(median(list)).padStart(6)} ms   (${list.map(f).join(' ')})` +
        (process.env.JSC_logGC ? `; collections ended within: ${gcs.join(', ')}` : ''));
    };
    show('joined', 'longest block, the pieces joined', result.joined);
    console.log(`  ${'  its whole time'.padEnd(44)} ${f(median(result.joinedMs)).padStart(6)} ms   (${result.joinedMs.map(f).join(' ')}; ` +
      `${(median(result.joinedMs) / median(result.whole)).toFixed(2)} times JSON.parse of the whole)`);
    show('apart', 'longest block, the pieces kept apart', result.apart);
    show('whole', 'JSON.parse of the whole text', result.whole);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
