'use strict';
// Driven through the end-to-end WebDriver client; see run.sh.
// Ours is the page's `log`. The reference is a bare element in the same
// card, styled as the log box, taking the same lines as text nodes: no
// bound, no redaction. A "one more line" is one append followed by the
// layout and scroll to the end that a frame would do, so a line that comes
// alone pays all of it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('../../tests/e2e/webdriver');
const { webProcessPids } = require('../../tests/e2e/support');

const runs = Math.max(1, Math.min(51, Number(process.argv[2]) || 5));
const perRun = Math.max(1, Math.min(1000, Number(process.argv[3]) || 200));
const SIZES = [100, 1000, 10000];
const BATCH = 10000;

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// In the page: `bench` with fill, oneMore and batch for either side.
const SETUP = `
  // The page's own polls would add lines of their own meanwhile.
  for (const id of PAGE_POLL_TIMERS) clearInterval(id);
  for (const id of [connPoll, notifPoll, feedbackPoll, METRICS_UPLOAD_TIMER]) if (id) clearInterval(id);
  selectTab('tab-settings');
  document.body.classList.remove('login-visible');
  const logBox = document.getElementById('log');
  const card = document.getElementById('logsCard');
  const ref = document.createElement('div');
  ref.id = 'benchLogReference';
  const look = getComputedStyle(logBox);
  for (const name of ['font-family', 'font-size', 'white-space', 'overflow-wrap', 'max-height', 'overflow-y', 'padding',
    'border-radius', 'color', 'background-color', 'border']) ref.style.setProperty(name, look.getPropertyValue(name));
  card.appendChild(ref);
  const line = (i) => '[sync] ' + i + ' uploaded Team A/notes/dir' + (i % 97) + '/file-' + i + '.md (' + (i % 1000) + ' KB), next in ' + (i % 7) + ' s';
  const sides = {
    ours: { box: logBox, clear: () => clearLogText(), add: (text) => log(text) },
    reference: { box: ref, clear: () => { ref.textContent = ''; }, add: (text) => ref.appendChild(document.createTextNode(text + '\\n')) },
  };
  const settle = (box) => { box.scrollTop = box.scrollHeight; };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  window.bench = {
    async fill(side, n, shown) {
      card.hidden = !shown;
      for (const s of Object.values(sides)) s.clear();
      const s = sides[side];
      for (let i = 0; i < n; i++) s.add(line(i));
      settle(s.box);
      await frames();
      const shownNow = logBox.checkVisibility() && ref.checkVisibility();
      const all = s.box.textContent.split('\\n').slice(0, -1);
      return { shownNow, lines: all.length, others: all.filter((l) => !l.startsWith('[sync] ')).slice(0, 3) };
    },
    // At most m lines, and no more than 10 s of them.
    oneMore(side, m, from) {
      const s = sides[side];
      const t0 = performance.now();
      let j = 0;
      while (j < m && (j === 0 || performance.now() - t0 < 10000)) {
        s.add(line(from + j));
        settle(s.box);
        j++;
      }
      return (performance.now() - t0) / j;
    },
    batch(side, count, from) {
      const s = sides[side];
      const t0 = performance.now();
      for (let j = 0; j < count; j++) s.add(line(from + j));
      settle(s.box);
      return performance.now() - t0;
    },
  };
  return LOG_MAX_LINES;`;

function residentMiB(pids) {
  let kb = 0;
  for (const pid of pids) {
    try {
      const l = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((x) => x.startsWith('VmRSS:'));
      kb += Number(l.split(/\s+/)[1]);
    } catch {
      // gone
    }
  }
  return kb / 1024;
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-log-'));
  fs.mkdirSync(path.join(home, '.velorin-desktop'));
  fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({ skip_intro: true, use_keychain: false }));
  let app;
  try {
    app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench-no-bus' } });
    const session = app.session;
    await session.waitForHost();
    // The boot's own lines (the start-up repair's among them) come first.
    await new Promise((r) => setTimeout(r, 5000));
    const bound = await session.execute(SETUP);
    const call = (body, args) => session.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.resolve((${body})(...arguments)).then(done, (e) => done({ error: String(e) }));`, args);
    const fill = async (side, n, shown) => {
      const got = await call('(side, n, shown) => bench.fill(side, n, shown)', [side, n, shown]);
      if (got.error) throw new Error(got.error);
      if (got.shownNow !== shown) throw new Error(`the log box is ${got.shownNow ? 'shown' : 'hidden'}, wanted otherwise`);
      const want = side === 'ours' ? Math.min(n, bound) : n;
      if (got.lines !== want) throw new Error(`${side} holds ${got.lines} lines after ${n}: ${JSON.stringify(got.others)}`);
    };
    const results = [];
    console.log(`the page's log (bound ${bound} lines) against a bare element with the same lines; ` +
      `${runs} alternated runs, ${perRun} lines per run of one more line; load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    for (const shown of [true, false]) {
      for (const n of SIZES) {
        const times = { ours: [], reference: [] };
        for (let r = 0; r < runs + 1; r++) {
          const order = r % 2 ? ['reference', 'ours'] : ['ours', 'reference'];
          for (const side of order) {
            await fill(side, n, shown);
            const ms = await call('(side, m, from) => bench.oneMore(side, m, from)', [side, perRun, n]);
            if (r > 0) times[side].push(ms);  // the first round warms up
          }
        }
        results.push({ what: `one more line at ${n}, card ${shown ? 'shown' : 'hidden'}`, ...times });
        console.log(`  one more line at ${n}, card ${shown ? 'shown' : 'hidden'}: ours ${median(times.ours).toFixed(2)} ms, reference ${median(times.reference).toFixed(2)} ms`);
      }
      for (const prefill of [0, bound]) {
        const times = { ours: [], reference: [] };
        for (let r = 0; r < runs + 1; r++) {
          const order = r % 2 ? ['reference', 'ours'] : ['ours', 'reference'];
          for (const side of order) {
            await fill(side, prefill, shown);
            const ms = await call('(side, count, from) => bench.batch(side, count, from)', [side, BATCH, prefill]);
            if (r > 0) times[side].push(ms);
          }
        }
        results.push({ what: `${BATCH} lines written${prefill ? ` after ${prefill}` : ''}, card ${shown ? 'shown' : 'hidden'}`, ...times });
        console.log(`  ${results[results.length - 1].what}: ours ${median(times.ours).toFixed(1)} ms, reference ${median(times.reference).toFixed(1)} ms`);
      }
    }
    const pad = (s, n) => String(s).padEnd(n);
    console.log(`${pad('', 46)}${pad('ours', 16)}${pad('reference', 18)}ratio`);
    for (const r of results) {
      const unit = r.what.startsWith('one') ? ' ms/line' : ' ms';
      const o = median(r.ours);
      const b = median(r.reference);
      console.log(`${pad(r.what, 46)}${pad(o.toFixed(2) + unit, 16)}${pad(b.toFixed(2) + unit, 18)}${(o / b).toFixed(3)}`);
    }
    const growth = (shown) => {
      const at = (n) => median(results.find((r) => r.what === `one more line at ${n}, card ${shown}`).ours);
      return (at(10000) / at(100)).toFixed(2);
    };
    console.log(`ours, one more line at 10000 against at 100: ${growth('shown')}x shown, ${growth('hidden')}x hidden`);

    // The web process with the log at its bound, shown, against an empty one.
    await fill('ours', 0, true);
    await new Promise((r) => setTimeout(r, 2000));
    const pids = webProcessPids(home);
    const empty = residentMiB(pids);
    await fill('ours', bound, true);
    await new Promise((r) => setTimeout(r, 2000));
    const atBound = residentMiB(pids);
    await call('(side, count, from) => bench.batch(side, count, from)', ['ours', 4 * bound, bound]);
    await new Promise((r) => setTimeout(r, 2000));
    const after = residentMiB(pids);
    console.log(`web process, resident: ${empty.toFixed(1)} MiB with the log empty, ${atBound.toFixed(1)} MiB at ${bound} lines shown ` +
      `(${((atBound - empty) * 1024 / bound).toFixed(2)} KiB a line), ${after.toFixed(1)} MiB after ${4 * bound} more`);
  } finally {
    if (app) await app.close();
    await removeHome(home);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
