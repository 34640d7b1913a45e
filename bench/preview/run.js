'use strict';
// Driven by run.sh. Each round starts the real program (WebKitWebDriver) once
// per side, signed in on one warm scratch profile: "rest" waits, "huge"
// previews three 4 GiB files, "limit" an image just at the preview limit;
// every side then waits as long, and the peak resident memory (VmHWM) of the
// program and of its web process is read from /proc before it is closed.
// pair_run counts whole process trees; here the two processes are told apart.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { removeHome } = require('../../tests/e2e/webdriver');
const { FakeService } = require('../../tests/e2e/fake_service_client');
const { trustBundle } = require('../../tests/e2e/tls');
const { sleep, programPid, webProcessPids } = require('../../tests/e2e/support');
const { launchOnMainTab } = require('../support/main_tab');

const RUNS = Math.max(1, Math.min(20, Number(process.argv[2]) || 3));
const HUGE = 4 * 1024 ** 3;
const LIMIT = 64 * 1024 ** 2; // kPreviewFileLimit
const SETTLE_MS = 3000;
const TOKEN = 'tok-bench-preview';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// Peak and current resident memory of a process, in MiB.
function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number((new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status) || [])[1] || 0);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

// A sparse file: `head`, then zeros up to `size`.
function sparse(file, head, size) {
  fs.writeFileSync(file, head);
  fs.truncateSync(file, size);
}

async function main() {
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-preview-'));
  try {
    const root = path.join(home, 'Velorin');
    const folder = path.join(root, 'Team [g1]');
    fs.mkdirSync(folder, { recursive: true });
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    sparse(path.join(folder, 'scan.png'), png, HUGE);
    sparse(path.join(folder, 'book.pdf'), '%PDF-1.7\n', HUGE);
    sparse(path.join(folder, 'disk.img'), Buffer.from([0xff, 0xfe]), HUGE);
    sparse(path.join(folder, 'limit.png'), png, LIMIT);
    await fake.model({ tokens: [TOKEN], events: [] });
    const data = path.join(home, '.velorin-desktop');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({
      base_url: `${fake.base}/`, auth_token: TOKEN, user_id: 'u1', use_keychain: false, skip_intro: true,
      root_path: root, root_paths: [root],
    }));
    fs.writeFileSync(path.join(data, 'state.json'), JSON.stringify({ files: {}, groups: { g1: folder }, tasks: {} }));

    // What a side previews, one after the other, each answered before the next.
    const sides = {
      rest: [],
      huge: ['Team [g1]/scan.png', 'Team [g1]/book.pdf', 'Team [g1]/disk.img'],
      limit: ['Team [g1]/limit.png'],
    };
    const results = Object.fromEntries(Object.keys(sides).map((k) => [k, { program: [], web: [], programNow: [], webNow: [] }]));
    const once = async (side) => {
      const app = await launchOnMainTab(home, trust);
      try {
        const session = app.session;
        for (const rel of sides[side]) {
          const shown = await session.executeAsync(`const [rel, done] = arguments;
            previewFile(rel).then(() => requestAnimationFrame(() => setTimeout(() =>
              done(document.getElementById('preview').textContent.slice(0, 80)))));`, [rel]);
          if (side === 'huge' && !shown.includes('File too large to preview')) throw new Error(`${rel}: ${shown}`);
        }
        await sleep(SETTLE_MS);
        const program = memoryOf(programPid(home));
        const web = webProcessPids(home).map(memoryOf).reduce((a, b) => (b.peak > a.peak ? b : a), { peak: 0, now: 0 });
        const r = results[side];
        r.program.push(program.peak);
        r.web.push(web.peak);
        r.programNow.push(program.now);
        r.webNow.push(web.now);
      } finally {
        await app.close();
      }
    };
    for (const side of Object.keys(sides)) await once(side); // warm-up round
    for (const r of Object.values(results)) for (const k of Object.keys(r)) r[k] = [];
    for (let i = 0; i < RUNS; i++) for (const side of Object.keys(sides)) await once(side);

    const rest = results.rest;
    console.log(`runs ${RUNS}; peak resident memory (VmHWM), medians; resident at the end in brackets`);
    for (const [side, r] of Object.entries(results)) {
      const line = (what, peaks, nows, restPeaks) => {
        const a = median(peaks);
        const b = median(restPeaks);
        const ratio = side === 'rest' ? '' : `, ratio to rest ${(a / b).toFixed(2)}, over rest ${(a - b).toFixed(0)} MiB`;
        return `${what} ${a.toFixed(0)} MiB [${median(nows).toFixed(0)}]${ratio}`;
      };
      console.log(`${side}: ${line('program', r.program, r.programNow, rest.program)}; ${line('web process', r.web, r.webNow, rest.web)}`);
    }
    const goal = (peaks, restPeaks) => median(peaks) <= 1.1 * median(restPeaks) + LIMIT / 1024 ** 2;
    const met = goal(results.huge.program, rest.program) && goal(results.huge.web, rest.web);
    console.log(`goal: each process previewing 4 GiB files at most 1.1x its rest peak plus 64 MiB: ${met ? 'met' : 'missed'}`);
  } finally {
    await fake.stop();
    trust.cleanup();
    await removeHome(home);
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
