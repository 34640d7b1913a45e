'use strict';
// Driven through the end-to-end WebDriver client; see run.sh.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('../../tests/e2e/webdriver');

const runs = Math.max(1, Math.min(101, Number(process.argv[2]) || 9));
const entries = Math.max(1, Math.min(200000, Number(process.argv[3]) || 10000));

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

const OURS = `
  const done = arguments[arguments.length - 1];
  document.getElementById('benchReference').replaceChildren();
  document.getElementById('browser').replaceChildren();
  const t0 = performance.now();
  refreshBrowser('big').then(() => {
    void document.getElementById('filesBody').offsetHeight;
    // The rows listed (the pane builds those on screen only).
    const grid = document.querySelector('#browser [role="grid"]');
    done({ ms: performance.now() - t0, rows: grid ? Number(grid.getAttribute('aria-rowcount')) : 0 });
  }, (e) => done({ error: String(e) }));`;

const REFERENCE = `
  const done = arguments[arguments.length - 1];
  document.getElementById('browser').replaceChildren();
  const holder = document.getElementById('benchReference');
  holder.replaceChildren();
  const invoke = window.__VELORIN_HOST__.core.invoke;
  const t0 = performance.now();
  (async () => {
    const listing = await invoke('list_dir', { path: 'big' });
    await invoke('get_state', {});
    const fragment = document.createDocumentFragment();
    for (const item of listing.items) {
      const row = document.createElement('div');
      row.textContent = item.name;
      fragment.appendChild(row);
    }
    holder.replaceChildren(fragment);
    void document.getElementById('filesBody').offsetHeight;
    return holder.childElementCount;
  })().then((rows) => done({ ms: performance.now() - t0, rows }), (e) => done({ error: String(e) }));`;

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-browser-'));
  const work = path.join(home, 'work');
  const big = path.join(work, 'big');
  fs.mkdirSync(big, { recursive: true });
  for (let i = 0; i < entries; i++) fs.writeFileSync(path.join(big, `note-${String(i).padStart(6, '0')}.md`), 'x');
  fs.mkdirSync(path.join(home, '.velorin-desktop'));
  fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'),
    JSON.stringify({ skip_intro: true, use_keychain: false, root_path: work, root_paths: [work] }));
  let app;
  try {
    app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velorin-bench-no-bus' } });
    const session = app.session;
    await session.waitForHost();
    await session.execute(`
      document.body.classList.add('nav-expanded');
      document.getElementById('tab-main').click();
      const ref = document.createElement('div');
      ref.id = 'benchReference';
      document.getElementById('filesBody').appendChild(ref);`);
    const ours = [];
    const reference = [];
    const ratios = [];
    for (let i = 0; i < runs + 1; i++) {
      const a = await session.executeAsync(OURS);
      const b = await session.executeAsync(REFERENCE);
      if (a.error || b.error) throw new Error(a.error || b.error);
      if (a.rows !== entries || b.rows !== entries) throw new Error(`rows: ours ${a.rows}, reference ${b.rows}`);
      if (i === 0) continue; // warm-up pair
      ours.push(a.ms);
      reference.push(b.ms);
      ratios.push(a.ms / b.ms);
    }
    const mo = median(ours);
    const mr = median(reference);
    console.log(`refreshBrowser of ${entries} entries, ${runs} alternated runs (after one warm-up pair)`);
    console.log(`ours:      median ${mo.toFixed(1)} ms (min ${Math.min(...ours).toFixed(1)}, max ${Math.max(...ours).toFixed(1)})`);
    console.log(`reference: median ${mr.toFixed(1)} ms (min ${Math.min(...reference).toFixed(1)}, max ${Math.max(...reference).toFixed(1)})`);
    console.log(`ratio ours/reference: ${(mo / mr).toFixed(2)} (median of pairwise ratios ${median(ratios).toFixed(2)}; goal at most 2)`);
  } finally {
    if (app) await app.close();
    await removeHome(home);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
