'use strict';
// Driven by run.sh: the bare window (bench_bridge_plain) and the real
// program (through WebDriver) run the same measures (measure.js), open side
// by side, each part of ours followed by the same part of theirs, RUNS times;
// prints each side's medians and ours over theirs.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { removeHome } = require('../../tests/e2e/webdriver');
const { FakeService } = require('../../tests/e2e/fake_service_client');
const { trustBundle } = require('../../tests/e2e/tls');
const { launchOnMainTab } = require('../support/main_tab');
const { rgbPng } = require('../../tests/e2e/png');

const RUNS = Math.max(1, Math.min(20, Number(process.argv[2]) || 3));
const BUILD = process.env.VELORIN_BUILD_DIR;
const TEXT_BYTES = 1000000;
const ROUNDS_PER_RUN = 3; // as measure.js's own rounds for the bare window
// The trivial call's rate again in short slices, each of ours followed at
// once by one of the bare window's: a pair lasts a few tenths of a second,
// so the machine's load weighs on both of its halves alike, and the median
// of the pairs' ratios is left to what the two windows cost.
const PAIRS_PER_RUN = 15;
const PAIR_CALLS = 100;
const TOKEN = 'tok-bench-bridge';
const IMAGE_SIDE = 2600; // 2600 x 2600 RGB of noise: about 20 MB compressed

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// A `side` x `side` image of noise, filter bytes none.
function png(side) {
  const rows = crypto.randomBytes(side * (1 + side * 3));
  for (let y = 0; y < side; y++) rows[y * (1 + side * 3)] = 0;
  return rgbPng(side, side, rows, { level: 1 });
}

function text() {
  const lines = [];
  let size = 0;
  for (let i = 0; size < TEXT_BYTES; i++) {
    const line = `line ${i}: the quick brown fox jumps over the lazy dog, and more words\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  return Buffer.from(lines.join('')).subarray(0, TEXT_BYTES).toString('utf8');
}

// The bare window, measuring one part at a time when told (its --driven
// form), so that its rounds alternate with ours in the same seconds: the
// machine's load, which drifts over a run, weighs on both alike.
function startPlain(folder) {
  const child = spawn(path.join(BUILD, 'bench/bridge/bench_bridge_plain'), [folder, '--driven'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  let waiting = null;
  const take = () => {
    if (waiting === null) return;
    const lines = out.split('\n');
    const at = lines.findIndex((l) => l.startsWith(waiting.prefix));
    if (at < 0) return;
    const line = lines[at];
    out = lines.slice(at + 1).join('\n');
    const { resolve } = waiting;
    waiting = null;
    resolve(line.slice(line.startsWith('[bench] result ') ? '[bench] result '.length : 0));
  };
  child.stdout.on('data', (d) => {
    out += d;
    take();
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const expect = (prefix) => Promise.race([
    new Promise((resolve) => {
      waiting = { prefix, resolve };
      take();
    }),
    exited.then(() => {
      throw new Error('the bare window ended:\n' + out.slice(-2000));
    }),
    new Promise((resolve, reject) => setTimeout(() => reject(new Error('the bare window did not answer')), 300000).unref()),
  ]);
  return {
    ready: () => expect('[bench] ready'),
    run: (script) => child.stdin.write(script.replace(/\n/g, ' ') + '\n'),
    // The rate of `calls` trivial calls in a row, as measure.js makes them.
    async slice(calls) {
      const answer = expect('[bench] result ');
      child.stdin.write(`(async () => { const side = window.benchDriven = window.benchDriven || window.plainSide(post);
        const start = performance.now(); for (let i = 0; i < ${calls}; i++) await side.trivial();
        return ${calls} * 1000 / (performance.now() - start); })()
        .then((r) => post('result ' + JSON.stringify(r)), (e) => post('result ' + JSON.stringify({ error: String(e) })));`
        .replace(/\n/g, ' ') + '\n');
      return JSON.parse(await answer);
    },
    async part(name) {
      const answer = expect('[bench] result ');
      child.stdin.write(`window.benchPart(${JSON.stringify(name)});\n`);
      return JSON.parse(await answer);
    },
    async close() {
      child.stdin.end('quit\n');
      const timer = setTimeout(() => child.kill(), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}

const OURS_SIDE = `
  window.oursSide = () => {
    const invoke = window.__VELORIN_HOST__.core.invoke;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return {
      trivial: () => invoke('get_file_filters'),
      big: () => invoke('read_file', { relPath: 'Team [g1]/big.txt', maxBytes: 2000000 }),
      showText: async () => {
        await previewFile('Team [g1]/big.txt');
        void document.querySelector('#preview pre').offsetHeight;
        await frame();
      },
      showImage: async () => {
        await previewFile('Team [g1]/big.png');
        const img = document.querySelector('#preview img');
        await img.decode();
        void img.offsetHeight;
        await frame();
      },
      clear: () => resetPreviewSlot(),
    };
  };`;

async function oursRun(home, measure, trust, folder) {
  const app = await launchOnMainTab(home, trust);
  try {
    const session = app.session;
    // The document pane, and the preview in it, shows once a file is open.
    await session.executeAsync(`const done = arguments[0];
      showFeedbackForFile('Team [g1]/big.txt').then(() => done(), () => done());`);
    await session.execute(measure + OURS_SIDE);
    // The bare window answers its trivial call with this same text.
    const filters = await session.executeAsync(`const done = arguments[0];
      window.__VELORIN_HOST__.core.invoke('get_file_filters').then((v) => done(JSON.stringify(v)));`);
    fs.writeFileSync(path.join(home, 'work', 'Team [g1]', 'trivial.json'), filters);
    // The bare window draws the text as wide as our preview does, in its font.
    const shape = await session.executeAsync(`const done = arguments[0];
      previewFile('Team [g1]/big.txt').then(() => {
        const pre = document.querySelector('#preview pre');
        const style = getComputedStyle(pre);
        done({ width: pre.clientWidth, font: style.fontFamily, size: style.fontSize, lineHeight: style.lineHeight });
        resetPreviewSlot();
      }, (e) => done({ error: String(e) }));`);
    if (shape.error) return shape;
    const plain = startPlain(folder);
    try {
      await plain.ready();
      // The bare window draws the text as wide as our preview does, in its font.
      plain.run(`window.benchTextShape = ${JSON.stringify(shape)};`);
      // A round a call, each well within the driver's time for one script,
      // and each part of ours followed by the same part of the bare window.
      const all = {};
      const plainAll = {};
      for (let round = 0; round < ROUNDS_PER_RUN; round++) {
        for (const part of ['rates', 'text', 'image']) {
          const one = await session.executeAsync(`const [part, done] = arguments;
            window.benchMeasure(window.oursSide(), 1, [part]).then(done, (e) => done({ error: String(e) }));`, [part]);
          if (one.error) return one;
          for (const [name, list] of Object.entries(one.all)) all[name] = (all[name] || []).concat(list);
          const theirs = await plain.part(part);
          if (theirs.error) return theirs;
          for (const [name, list] of Object.entries(theirs.all)) plainAll[name] = (plainAll[name] || []).concat(list);
        }
      }
      const pairs = [];
      for (let pair = 0; pair <= PAIRS_PER_RUN; pair++) {
        const ours = await session.executeAsync(`const [calls, done] = arguments;
          (async () => { const side = window.oursSide(); const start = performance.now();
            for (let i = 0; i < calls; i++) await side.trivial();
            return calls * 1000 / (performance.now() - start); })().then(done, (e) => done({ error: String(e) }));`,
        [PAIR_CALLS]);
        if (ours.error) return ours;
        const theirs = await plain.slice(PAIR_CALLS);
        if (theirs.error) return theirs;
        if (pair > 0) pairs.push(ours / theirs); // the first pair warms both up
      }
      const medians = (lists) => {
        const out = {};
        for (const [name, list] of Object.entries(lists)) out[name] = median(list);
        return out;
      };
      return { medians: medians(all), all, plain: { medians: medians(plainAll), all: plainAll }, shape, pairs };
    } finally {
      await plain.close();
    }
  } finally {
    await app.close();
  }
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-bridge-'));
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  try {
    await fake.model({ tokens: [TOKEN], events: [] });
    const work = path.join(home, 'work');
    const files = path.join(work, 'Team [g1]');
    fs.mkdirSync(files, { recursive: true });
    const body = text();
    fs.writeFileSync(path.join(files, 'big.txt'), body);
    fs.writeFileSync(path.join(files, 'big.png'), png(IMAGE_SIDE));
    const measure = fs.readFileSync(path.join(__dirname, 'measure.js'), 'utf8');
    fs.writeFileSync(path.join(files, 'measure.js'), measure);
    fs.writeFileSync(path.join(files, 'answer.json'),
      JSON.stringify({ kind: 'text', mime: 'text/plain', name: 'big.txt', text: body, truncated: false }));
    fs.mkdirSync(path.join(home, '.velorin-desktop'));
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({
      base_url: `${fake.base}/`, auth_token: TOKEN, user_id: 'u1', skip_intro: true, use_keychain: false,
      root_path: work, root_paths: [work],
    }));
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'),
      JSON.stringify({ files: {}, groups: { g1: files }, tasks: {} }));
    const image = fs.statSync(path.join(files, 'big.png')).size;

    const sides = { ours: [], plain: [], pairs: [] };
    for (let i = 0; i < RUNS; i++) {
      const a = await oursRun(home, measure, trust, files);
      if (a.error) throw new Error(a.error);
      sides.ours.push(a.medians);
      sides.shape = a.shape;
      sides.plain.push(a.plain.medians);
      sides.pairs.push(...a.pairs);
    }
    const of = (side, key) => median(sides[side].map((m) => m[key]));
    console.log(`${RUNS} runs of each side; text ${TEXT_BYTES} bytes, image ${image} bytes; medians`);
    const shape = sides.shape;
    console.log(`text drawn ${shape.width} px wide in ${shape.size} ${shape.font} on both sides`);
    const row = (what, key, unit, higherBetter) => {
      const a = of('ours', key);
      const b = of('plain', key);
      const ratio = higherBetter ? a / b : a / b;
      console.log(`${what.padEnd(44)} ours ${a.toFixed(1).padStart(8)} ${unit}   plain ${b.toFixed(1).padStart(8)} ${unit}   ratio ${ratio.toFixed(2)}`);
    };
    row('trivial call, round trips a second', 'trivial', '/s', true);
    const pairRatios = [...sides.pairs].sort((x, y) => x - y);
    console.log(`${'trivial call, paired slices (ours / plain)'.padEnd(44)} median of ${pairRatios.length} pairs ` +
      `${median(pairRatios).toFixed(2)}, quartiles ${pairRatios[Math.floor(pairRatios.length / 4)].toFixed(2)} to ` +
      `${pairRatios[Math.floor((3 * pairRatios.length) / 4)].toFixed(2)}`);
    row('1 MB answer, round trips a second', 'big', '/s', true);
    row('1 MB text shown', 'text', 'ms', false);
    row('  longest wait between answers meanwhile', 'textLongest', 'ms', false);
    row('20 MB image shown', 'image', 'ms', false);
    row('  longest wait between answers meanwhile', 'imageLongest', 'ms', false);
  } finally {
    await fake.stop();
    trust.cleanup();
    await removeHome(home);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
