'use strict';
// Driven by run.sh: measures in the real program (WebKitWebDriver) and the
// plain references alternately, then prints medians and ratios.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('../../tests/e2e/webdriver');
const { FakeService } = require('../../tests/e2e/fake_service_client');
const { trustBundle } = require('../../tests/e2e/tls');
const { busEnv, waitFor } = require('../../tests/e2e/support');

const RUNS = Math.max(1, Math.min(50, Number(process.argv[2]) || 5));
const DOCS = Number(process.env.BENCH_DOCS) || 1000;
const MD_BYTES = 1000000;
const TOKEN = 'tok-bench-docs';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// Markdown-looking text of exactly `size` bytes: headings, lists, code, prose.
function markdownText(size) {
  const lines = ['# Heading', '', 'A paragraph with **bold** and *em* and `code` words.', '- item one', '- item two',
    '', '```', 'const x = 1;', '```', '## Section', 'Plain prose line number'];
  let out = '';
  for (let i = 0; out.length < size; i++) out += lines[i % lines.length] + ' ' + i + '\n';
  return out.slice(0, size);
}

async function main() {
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-docs-'));
  let app;
  try {
    const root = path.join(home, 'Velorin');
    fs.mkdirSync(root, { recursive: true });
    const text = markdownText(MD_BYTES);
    fs.writeFileSync(path.join(root, 'big.md'), text);
    fs.writeFileSync(path.join(root, 'big.txt'), text);
    const files = {};
    const feedback = {};
    for (let i = 0; i < DOCS; i++) {
      files[path.join(root, `doc-${i}.md`)] = { document_id: `D${i}` };
      feedback[`D${i}`] = { feedback: [{ feedback_id: i, chunk_id: `c${i}`, feedback: 'note', timestamp: '2026-01-01T00:00:00Z' }] };
    }
    await fake.model({ tokens: [TOKEN], events: [], feedback });
    const data = path.join(home, '.velorin-desktop');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({
      base_url: `${fake.base}/`, auth_token: TOKEN, user_id: 'u1', use_keychain: false, skip_intro: true,
      root_path: root, root_paths: [root],
    }));
    fs.writeFileSync(path.join(data, 'state.json'), JSON.stringify({ files, groups: {}, tasks: {} }));

    // The reference: the same GETs by one curl run, a new TLS connection each.
    const curlConfig = path.join(home, 'curl.cfg');
    let cfg = '';
    for (let i = 0; i < DOCS; i++) cfg += `url = "${fake.base}/documents/D${i}/feedback"\noutput = "/dev/null"\n`;
    fs.writeFileSync(curlConfig, cfg);
    const curl = () => {
      const t0 = process.hrtime.bigint();
      const run = spawnSync('curl', ['--silent', '--fail', '--no-sessionid', '--cacert', fake.caFile,
        '-H', 'Connection: close', '-H', `Auth-Token: ${TOKEN}`, '-K', curlConfig], { stdio: 'ignore' });
      if (run.status !== 0) throw new Error(`curl failed with ${run.status}`);
      return Number(process.hrtime.bigint() - t0) / 1e6;
    };

    app = await launch({ home, caBundle: trust.bundleFile, env: busEnv() });
    const session = app.session;
    await session.waitForHost();
    await waitFor(() => session.execute("return document.getElementById('root').value !== '';"), 15000, 'settings');
    // The page's own 30 s poll is stopped so that only the measured passes run.
    await session.execute('clearInterval(feedbackPoll); feedbackPoll = null;');
    await waitFor(() => session.execute(`return FEEDBACK_CACHE.size === ${DOCS};`), 120000, 'the boot pass');
    const pass = () => session.executeAsync(`const done = arguments[0];
      const t0 = performance.now();
      feedbackSweep().then(() => done({ ms: performance.now() - t0, docs: FEEDBACK_CACHE.size }));`);
    // Shown: the preview call's end (a long Markdown file has its first
    // lines built then, the rest follows a slice per frame); whole: with the
    // rest built at once, as a search of the preview does.
    const preview = (rel, whole = false) => session.executeAsync(`const [rel, whole, done] = arguments;
      const t0 = performance.now();
      previewFile(rel).then(() => {
        if (whole) completePreviewBuild();
        done({ ms: performance.now() - t0, len: (PREVIEW_STATE.text || '').length });
      });`, [rel, whole]);

    const poll = { ours: [], ref: [] };
    const md = { ours: [], ref: [] };
    const mdWhole = { ours: [], ref: [] };
    await pass();
    curl();
    for (let r = 0; r < RUNS; r++) {
      const got = await pass();
      if (got.docs !== DOCS) throw new Error(`the pass cached ${got.docs} documents`);
      poll.ours.push(got.ms);
      poll.ref.push(curl());
    }
    await preview('big.md');
    await preview('big.txt');
    for (let r = 0; r < RUNS; r++) {
      const a = await preview('big.md');
      const b = await preview('big.txt');
      if (a.len !== MD_BYTES || b.len !== MD_BYTES) throw new Error('the preview did not hold the whole text');
      md.ours.push(a.ms);
      md.ref.push(b.ms);
      const c = await preview('big.md', true);
      const d = await preview('big.txt');
      mdWhole.ours.push(c.ms);
      mdWhole.ref.push(d.ms);
    }
    // What the user waits for: from the click to the first frame drawn with
    // the preview (the engine lays out and paints the nodes before it).
    const shown = (rel) => session.executeAsync(`const [rel, done] = arguments;
      const t0 = performance.now();
      previewFile(rel).then(() => requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0))));`, [rel]);
    const frame = { ours: [], ref: [] };
    const displayed = await session.execute(`selectTab('tab-main');
      return document.getElementById('preview').checkVisibility();`);
    if (!displayed) throw new Error('the preview slot is not displayed');
    for (let r = 0; r < RUNS; r++) {
      frame.ours.push(await shown('big.md'));
      frame.ref.push(await shown('big.txt'));
    }
    // For the reading of the first figure: one bridge round trip of a command
    // that makes no service call (get_state).
    const trip = await session.executeAsync(`const done = arguments[0];
      (async () => { const t0 = performance.now(); for (let i = 0; i < 100; i++) await invoke('get_state', {});
        done((performance.now() - t0) / 100); })();`);
    console.log(`bridge round trip (get_state): ${trip.toFixed(2)} ms`);
    const parts = await session.executeAsync(`const done = arguments[0];
      const text = PREVIEW_STATE.text;
      // As the preview does: built into its detached container, then attached.
      const box = document.createElement('div');
      box.className = 'md-preview';
      let t0 = performance.now();
      renderMarkdown(text, box);
      const build = performance.now() - t0;
      t0 = performance.now();
      document.body.appendChild(box);
      const attach = performance.now() - t0;
      t0 = performance.now();
      void box.offsetHeight;
      const layout = performance.now() - t0;
      box.remove();
      done({ build, attach, layout });`);
    console.log(`Markdown of the file: nodes built in ${parts.build.toFixed(0)} ms, attached in ${parts.attach.toFixed(0)} ms, laid out in ${parts.layout.toFixed(0)} ms`);
    const line = (name, m, goal) => {
      const a = median(m.ours);
      const b = median(m.ref);
      console.log(`${name}: ours ${a.toFixed(1)} ms, reference ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)} (goal ${goal})`);
    };
    console.log(`runs ${RUNS}, ${DOCS} documents, ${MD_BYTES} bytes`);
    line(`feedback poll pass vs curl --no-sessionid`, poll, '<= 1.5');
    line('Markdown preview shown vs plain-text preview', md, '<= 3');
    line('Markdown preview built whole vs plain-text preview', mdWhole, 'none');
    line('the preview shown to the first frame drawn with it', frame, 'none');
  } finally {
    if (app) await app.close();
    await fake.stop();
    trust.cleanup();
    await removeHome(home);
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
