'use strict';
// The page's readers of the state's file records (the feedback poll's round,
// the progress list's names of tasks without a path, the set-up dialog's
// count per root and its count of records, the notifications' first look-up
// of a document's path) on the value our page's own bridge gives, each as
// the page made it before its index and as it reads now, beside the same
// walk over a frozen JSON.parse of the same text in the same view
// (readers-page.js): the page thread's longest block of each, the median of
// the rounds. Each round gives the file a new time, so each reads a new value.
//   DISPLAY=:N node bench/state/readers.js STATE_FILE [RUNS]   (VELORIN_BUILD_DIR names the build)

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch } = require('../../tests/e2e/webdriver');

const [stateFile, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg) || 3;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

(async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-readers-'));
  const dataDir = path.join(home, '.velorin-desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify({ skip_intro: true, use_keychain: false }));
  const target = path.join(dataDir, 'state.json');
  fs.copyFileSync(stateFile, target);
  const app = await launch({
    home,
    env: {
      VELORIN_BENCH_STATE: '1',
      VELORIN_BENCH_PAGE_SCRIPT: path.join(__dirname, 'readers-page.js'),
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench',
    },
    startTimeoutMs: 60000,
  });
  let touches = 0;
  // A new time in the past: the next read parses again.
  const touch = () => {
    const when = new Date(Date.now() - 600000 + (touches += 1) * 1000);
    fs.utimesSync(target, when, when);
  };
  // A round is started, then its result asked for until it is in.
  const round = async (atOnce) => {
    touch();
    await sleep(500);
    await app.session.execute(`window.__benchRound = null;
      window.__VELORIN_BENCH_READERS__(${atOnce}).then((r) => { window.__benchRound = r; },
        (e) => { window.__benchRound = { error: String(e) }; });`);
    for (let waited = 0; waited < 1800; waited += 1) {
      await sleep(200);
      const result = await app.session.execute('return window.__benchRound;');
      if (result) {
        if (result.error) throw new Error(result.error);
        return result;
      }
    }
    throw new Error('no round from the page');
  };
  const rounds = [];
  const atOnce = [];
  try {
    await app.session.waitForHost(600000);
    await sleep(3000);
    for (let r = 0; r < RUNS; r += 1) {
      rounds.push(await round(false));
      atOnce.push(await round(true));
    }
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
  console.log(`records ${rounds[0].records}, ${RUNS} rounds; the page thread's longest block in ms (median)`);
  console.log('reader'.padEnd(16) + 'before'.padStart(10) + 'now'.padStart(10) + 'plain walk'.padStart(12) + 'now/plain'.padStart(11) + '  now whole ms  same answer');
  for (const name of Object.keys(rounds[0].readers)) {
    const pick = (k) => median(rounds.map((r) => r.readers[name][k]));
    const same = rounds.every((r) => r.readers[name].same);
    console.log(name.padEnd(16) + f(pick('before')).padStart(10) + f(pick('now')).padStart(10) + f(pick('plain')).padStart(12) +
      f(pick('now') / pick('plain')).padStart(11) + f(pick('nowMs')).padStart(14) + '  ' + (same ? 'yes' : 'NO'));
  }
  console.log('not indexed yet: the count of records ' + f(median(atOnce.map((r) => r.count.now))) +
    ' ms; the first look-up of a path by id, made at once ' + f(median(atOnce.map((r) => r.lookUp.now))) + ' ms');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
