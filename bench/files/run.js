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
      setTimeout(() => done({ frames, worst: Math.max(...window.__samples), end, box: box.className || box.tagName, sh: box.scrollHeight, ch: box.clientHeight, grid: document.getElementById('browser').getBoundingClientRect().height, nav: document.body.className }), 50);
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
    const open = await session.executeAsync(OPEN[side]);
    if (open.error) throw new Error(open.error);
    if (open.rows !== size) throw new Error(`${side}: ${open.rows} rows listed, not ${size}`);
    const fling = await session.executeAsync(FLING);
    if (!(fling.end > 0)) throw new Error(`${side}: the list did not scroll: ${JSON.stringify({ ...fling, frames: undefined })}`);
    await new Promise((r) => setTimeout(r, 1500));
    const added = webRss(home) - before;
    const keys = await session.executeAsync(KEYS[side]);
    const frames = [...fling.frames].sort((a, b) => a - b);
    return {
      first: open.ms,
      whole: open.whole,
      worst: fling.worst,
      memory: added,
      frameWorst: frames[frames.length - 1],
      frameP95: frames[Math.floor(frames.length * 0.95)],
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
      const results = { ours: [], reference: [] };
      await once('ours', size, dir, fake, trust); // warm-up pair
      await once('reference', size, dir, fake, trust);
      for (let i = 0; i < RUNS; i++) {
        results.ours.push(await once('ours', size, dir, fake, trust));
        results.reference.push(await once('reference', size, dir, fake, trust));
      }
      const row = (label, key, unit) => {
        const a = median(results.ours.map((r) => r[key]));
        const b = median(results.reference.map((r) => r[key]));
        console.log(`  ${label.padEnd(40)} ${a.toFixed(2).padStart(9)} ${unit}  ${b.toFixed(2).padStart(9)} ${unit}  ${(a / b).toFixed(2)}`);
      };
      console.log(`${size} entries, ${RUNS} alternated runs (after one warm-up pair), medians: ours, reference, ratio`);
      row('first rows on screen', 'first', 'ms');
      row('whole list drawn', 'whole', 'ms');
      row('longest unanswered command (open, fling)', 'worst', 'ms');
      row('web process added memory', 'memory', 'MiB');
      row('fling: longest frame', 'frameWorst', 'ms');
      row('fling: 95th % frame', 'frameP95', 'ms');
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

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
