'use strict';
// Driven through the end-to-end WebDriver client; see run.sh.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('../../tests/e2e/webdriver');
const { busEnv, waitFor, webProcessPids } = require('../../tests/e2e/support');
const { FakeService } = require('../../tests/e2e/fake_service_client');
const { trustBundle } = require('../../tests/e2e/tls');

const TOKEN = 'tok-bench-files';

const RUNS = Math.max(1, Math.min(20, Number(process.argv[2]) || 3));
// BENCH_FILES_SIDES picks sides (ours first), e.g. "ours recycled".
const SIDES = String(process.env.BENCH_FILES_SIDES || 'ours reference recycled').split(/\s+/).filter(Boolean);
const SIZES = String(process.argv[3] || '1000 20000 100000').split(/\s+/).filter(Boolean).map(Number);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

const rssOf = (pid) => {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number((/^VmRSS:\s+(\d+) kB/m.exec(status) || [])[1] || 0) / 1024;
};
const webRss = (home) => Math.max(...webProcessPids(home).map(rssOf));

// The sampler: a command every 10 ms; a sample is the time from when its
// timer was due to when its answer came back.
const SAMPLER = `
  window.__samples = [];
  window.__sampling = true;
  const tick = () => {
    const due = performance.now() + 10;
    setTimeout(() => invoke('get_state', {}).then(() => {
      window.__samples.push(performance.now() - due);
      if (window.__sampling) tick();
    }), 10);
  };
  tick();`;

// Rows the pane draws beyond each edge of the window, as the page has it.
const ROW_MARGIN = Number(/ROW_WINDOW_MARGIN = (\d+)/.exec(
  fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'page', 'frame', 'row-window.js'), 'utf8'))[1]);

// Opens the folder: ours through the pane, the reference as list_dir's
// answer with a bare list of the rows a window shows, each then one frame.
const OPEN = {
  ours: `const done = arguments[arguments.length - 1];
    ${SAMPLER}
    // The first rows are on screen at the frame after the first of the
    // folder's rows is in the pane (ahead of the rest for a large folder);
    // the whole list at the frame after the open has ended.
    const pane = document.getElementById('browser');
    let first = 0;
    const seen = new MutationObserver(() => {
      if (first || !pane.querySelector('[role="grid"] > [role="row"][data-rel^="big/"]')) return;
      first = -1;
      seen.disconnect();
      requestAnimationFrame(() => (first = performance.now() - t0));
    });
    seen.observe(pane, { childList: true, subtree: true });
    const t0 = performance.now();
    refreshBrowser('big').then(() => requestAnimationFrame(() => {
      const whole = performance.now() - t0;
      seen.disconnect();
      const grid = document.querySelector('#browser [role="grid"]');
      done({ ms: first > 0 ? first : whole, whole, rows: Number(grid.getAttribute('aria-rowcount')) });
    }), (e) => done({ error: String(e) }));`,
  reference: `const done = arguments[arguments.length - 1];
    ${SAMPLER}
    document.getElementById('browser').replaceChildren();
    const t0 = performance.now();
    invoke('list_dir', { path: 'big' }).then((listing) => {
      window.__keep = listing;
      const holder = document.createElement('div');
      holder.id = 'benchReference';
      // The rows a window shows, and a spacer for the list's length.
      const shown = Math.min(listing.items.length, Math.ceil(innerHeight / 28) + 80);
      for (let i = 0; i < shown; i++) {
        const row = document.createElement('div');
        row.className = 'entry';
        row.tabIndex = -1;
        row.textContent = listing.items[i].name;
        holder.appendChild(row);
      }
      const rest = document.createElement('div');
      rest.style.height = (listing.items.length - shown) * 28 + 'px';
      holder.appendChild(rest);
      document.getElementById('browser').replaceChildren(holder);
      // The pane's frame as ours draws it around a long list.
      document.getElementById('browser').classList.toggle('long-list', listing.items.length >= 1000);
      requestAnimationFrame(() => {
        const ms = performance.now() - t0;
        done({ ms, whole: ms, rows: listing.items.length });
      });
    }, (e) => done({ error: String(e) }));`,
  // The fair reference for drawing a window of rows: the same answer with
  // as many plain rows as ours draws (the same row box and text, between a
  // spacer above and one below, in the pane's frame), and as the page
  // scrolls only the rows that leave are refilled with the ones coming in.
  recycled: `const done = arguments[arguments.length - 1];
    ${SAMPLER}
    document.getElementById('browser').replaceChildren();
    const t0 = performance.now();
    invoke('list_dir', { path: 'big' }).then((listing) => {
      window.__keep = listing;
      const items = listing.items;
      const holder = document.createElement('div');
      holder.id = 'benchRecycled';
      holder.className = 'entry-list';
      const above = document.createElement('div');
      const below = document.createElement('div');
      holder.append(above, below);
      const pane = document.getElementById('browser');
      pane.replaceChildren(holder);
      pane.classList.toggle('long-list', items.length >= 1000);
      const margin = ${ROW_MARGIN};
      let stride = 30;
      let start = 0;
      let end = 0;
      const rows = new Map();
      const spare = [];
      const place = () => {
        const box = holder.getBoundingClientRect();
        const top = Math.max(0, -box.top);
        const bottom = Math.max(top, innerHeight - box.top);
        const s = Math.max(0, Math.min(items.length, Math.floor(top / stride) - margin));
        const e = Math.max(s, Math.min(items.length, Math.ceil(bottom / stride) + margin));
        if (s === start && e === end) return;
        for (const [i, row] of rows) if (i < s || i >= e) { rows.delete(i); row.remove(); spare.push(row); }
        let next = above.nextSibling;
        for (let i = s; i < e; i++) {
          const have = rows.get(i);
          if (have) { next = have.nextSibling; continue; }
          let row = spare.pop();
          if (!row) { row = document.createElement('div'); row.className = 'entry'; row.tabIndex = -1; }
          row.textContent = items[i].name;
          holder.insertBefore(row, next);
          rows.set(i, row);
        }
        start = s;
        end = e;
        above.style.height = Math.max(0, s * stride - 2) + 'px';
        above.hidden = s === 0;
        below.style.height = Math.max(0, (items.length - e) * stride - 2) + 'px';
        below.hidden = e === items.length;
      };
      below.style.height = items.length * stride + 'px';
      place();
      const a = rows.get(0);
      const b = rows.get(Math.min(end, 20) - 1);
      if (a && b && b !== a) {
        stride = (b.getBoundingClientRect().top - a.getBoundingClientRect().top) / (Math.min(end, 20) - 1);
        start = end = -1;
        place();
      }
      let asked = false;
      addEventListener('scroll', () => {
        if (asked) return;
        asked = true;
        requestAnimationFrame(() => { asked = false; place(); });
      }, { passive: true, capture: true });
      requestAnimationFrame(() => done({ ms: performance.now() - t0, rows: items.length }));
    }, (e) => done({ error: String(e) }));`,
};

// Flings the page from the top to the end of the list in 120 frames; the
// frame times, and then the sampler's longest wait since the open began.
// The list scrolls in the nearest scrolling box around the pane.
const SCROLLER = `(() => { for (let n = document.getElementById('browser'); n; n = n.parentElement) {
    const o = getComputedStyle(n).overflowY;
    if ((o === 'auto' || o === 'scroll') && n.scrollHeight > n.clientHeight) return n; }
    return document.scrollingElement; })()`;
const FLING = `const done = arguments[arguments.length - 1];
  const box = ${SCROLLER};
  // The samples from here on are the fling's own.
  const fromSample = window.__samples ? window.__samples.length : 0;
  const scrollTo = (x, y) => { box.scrollTop = y; };
  scrollTo(0, 0);
  const end = box.scrollHeight - box.clientHeight;
  const frames = [];
  let last = 0;
  let n = 0;
  let first = 0;
  const step = (now) => {
    if (!first) first = now;
    if (last) frames.push(now - last);
    last = now;
    n += 1;
    scrollTo(0, Math.round((end * n) / 120));
    // Bounded on a busy machine: at most 20 s of frames.
    if (n <= 120 && now - first < 20000) requestAnimationFrame(step);
    else {
      window.__sampling = false;
      setTimeout(() => done({ frames, worst: Math.max(...window.__samples), worstFling: Math.max(...window.__samples.slice(fromSample)), end, box: box.className || box.tagName, sh: box.scrollHeight, ch: box.clientHeight, grid: document.getElementById('browser').getBoundingClientRect().height, nav: document.body.className }), 50);
    }
  };
  requestAnimationFrame(step);`;

// One key press, synchronous work and layout, at each key: ours through the
// grid's own keys, the reference moving the focus between bare rows.
const KEYS = {
  ours: `const done = arguments[arguments.length - 1];
    ${SCROLLER}.scrollTop = 0;
    const grid = document.querySelector('#browser [role="grid"]');
    grid.querySelector('[role="row"]').focus();
    const press = (key) => {
      const t0 = performance.now();
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      void document.body.offsetHeight;
      return performance.now() - t0;
    };
    const times = [];
    const t0 = performance.now();
    for (let round = 0; round < 25; round++) {
      for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'PageDown', 'End', 'ArrowUp', 'PageUp', 'Home']) times.push(press(key));
    }
    done({ times, mean: (performance.now() - t0) / times.length, at: document.activeElement.getAttribute('aria-rowindex') });`,
  reference: `const done = arguments[arguments.length - 1];
    ${SCROLLER}.scrollTop = 0;
    const rows = [...document.querySelectorAll('#benchReference > .entry')];
    let at = 0;
    const page = 20;
    const press = (key) => {
      const t0 = performance.now();
      at = { ArrowDown: at + 1, ArrowUp: at - 1, PageDown: at + page, PageUp: at - page, Home: 0, End: rows.length - 1 }[key];
      at = Math.max(0, Math.min(rows.length - 1, at));
      const old = document.activeElement;
      if (old) old.tabIndex = -1;
      rows[at].tabIndex = 0;
      rows[at].focus({ preventScroll: true });
      rows[at].scrollIntoView({ block: 'nearest' });
      void document.body.offsetHeight;
      return performance.now() - t0;
    };
    const times = [];
    const t0 = performance.now();
    for (let round = 0; round < 25; round++) {
      for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'PageDown', 'End', 'ArrowUp', 'PageUp', 'Home']) times.push(press(key));
    }
    done({ times, mean: (performance.now() - t0) / times.length, at });`,
};

// Signed in against the fake service, with a group (no set-up dialog opens).
async function once(side, size, dir, fake, trust) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-files-'));
  fs.mkdirSync(path.join(home, '.velorin-desktop'));
  fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({
    base_url: `${fake.base}/`, auth_token: TOKEN, user_id: 'u1', skip_intro: true, use_keychain: false,
    root_path: dir, root_paths: [dir],
  }));
  fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'),
    JSON.stringify({ files: {}, groups: { g0: path.join(dir, 'T [g0]') }, tasks: {} }));
  let app;
  try {
    app = await launch({ home, caBundle: trust.bundleFile, env: busEnv() });
    const session = app.session;
    await session.waitForHost();
    await session.command('POST', '/window/rect', { width: 1400, height: 900 });
    await waitFor(() => session.execute("return document.getElementById('root').value !== '' && !document.body.classList.contains('login-visible');"),
      20000, 'the signed-in page');
    await session.execute(`document.getElementById('tab-main').click();
      document.body.classList.contains('nav-expanded') || document.getElementById('sidebarToggle').click();
      for (const h of [notifPoll, feedbackPoll, connPoll, ...PAGE_POLL_TIMERS]) if (h) clearInterval(h);`);
    await new Promise((r) => setTimeout(r, 2500));
    const before = webRss(home);
    if (process.env.BENCH_VERBOSE) console.log(`${size} ${side}: opening`);
    // BENCH_FILES_PAGE_SCRIPT: a script run in the page before each side
    // opens the folder (a style or setting tried on both sides alike).
    if (process.env.BENCH_FILES_PAGE_SCRIPT) await session.execute(fs.readFileSync(process.env.BENCH_FILES_PAGE_SCRIPT, 'utf8'));
    const open = await session.executeAsync(OPEN[side]);
    if (open.error) throw new Error(open.error);
    if (open.rows !== size) throw new Error(`${side}: ${open.rows} rows listed, not ${size}`);
    const fling = await session.executeAsync(FLING);
    if (!(fling.end > 0)) throw new Error(`${side}: the list did not scroll: ${JSON.stringify({ ...fling, frames: undefined })}`);
    await new Promise((r) => setTimeout(r, 1500));
    const added = webRss(home) - before;
    // The recycled list answers no keys of its own.
    const keys = KEYS[side] ? await session.executeAsync(KEYS[side]) : { mean: NaN, times: [NaN] };
    const frames = [...fling.frames].sort((a, b) => a - b);
    return {
      first: open.ms,
      whole: open.whole,
      worst: fling.worst,
      worstFling: fling.worstFling,
      memory: added,
      frameWorst: frames[frames.length - 1],
      frameP95: frames[Math.floor(frames.length * 0.95)],
      frameMedian: median(frames),
      keyMean: keys.mean,
      keyWorst: Math.max(...keys.times),
    };
  } finally {
    if (app) await app.close();
    await removeHome(home);
  }
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-files-tree-'));
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  await fake.model({ tokens: [TOKEN], events: [] });
  try {
    for (const size of SIZES) {
      const dir = path.join(work, String(size));
      const big = path.join(dir, 'big');
      fs.mkdirSync(big, { recursive: true });
      for (let i = 0; i < size; i++) fs.writeFileSync(path.join(big, `note-${String(i).padStart(6, '0')}.md`), '');
      const results = { ours: [], reference: [], recycled: [] };
      for (const side of SIDES) await once(side, size, dir, fake, trust); // warm-up round
      for (let i = 0; i < RUNS; i++) {
        for (const side of SIDES) results[side].push(await once(side, size, dir, fake, trust));
      }
      const fmt = (v, unit) => (Number.isFinite(v) ? `${v.toFixed(2).padStart(9)} ${unit}` : ' '.repeat(10 + unit.length));
      const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b ? (a / b).toFixed(2) : '-').padStart(5);
      const row = (label, key, unit) => {
        const m = Object.fromEntries(SIDES.map((side) => [side, median(results[side].map((r) => r[key]))]));
        console.log(`  ${label.padEnd(40)} ${SIDES.map((side) => fmt(m[side], unit)).join('  ')}  ` +
          SIDES.slice(1).map((side) => ratio(m.ours, m[side])).join(' '));
      };
      console.log(`${size} entries, ${RUNS} alternated runs (after one warm-up round), load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}, ` +
        `medians: ${SIDES.join(', ')}, ratios of ours to ${SIDES.slice(1).join(', ')}`);
      row('first rows on screen', 'first', 'ms');
      row('whole list drawn', 'whole', 'ms');
      row('longest unanswered command (open, fling)', 'worst', 'ms');
      row('longest unanswered command (fling)', 'worstFling', 'ms');
      row('web process added memory', 'memory', 'MiB');
      row('fling: longest frame', 'frameWorst', 'ms');
      row('fling: 95th % frame', 'frameP95', 'ms');
      row('fling: median frame', 'frameMedian', 'ms');
      row('key press, mean of 200', 'keyMean', 'ms');
      row('key press, longest', 'keyWorst', 'ms');
      fs.rmSync(dir, { recursive: true, force: true });
    }
  } finally {
    await fake.stop();
    trust.cleanup();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The page scripts, for a driver of one's own trying one thing at a time.
module.exports = { OPEN, FLING, KEYS, SCROLLER };

if (require.main === module) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
