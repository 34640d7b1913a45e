'use strict';
// summarizeSetupSyncRoots of the built page over a state of FILES files and
// as many tasks under 20 roots, against a plain pass over the same state
// that builds the id-to-path map and reads each task once; alternated run
// by run in one process, medians and the ratio printed.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const [buildDir, runsArg, filesArg] = process.argv.slice(2);
const runs = Number(runsArg) || 15;
const count = Number(filesArg) || 100000;
const html = fs.readFileSync(path.join(buildDir, 'page', 'index.html'), 'utf8');
const js = fs.readFileSync(path.join(buildDir, 'page', 'main.js'), 'utf8');
// Seen as automation, the page puts its names on window (its test surface).
const dom = new JSDOM(html.replace('<script src="main.js"></script>', () => '<script>' + js + '</script>'), {
  runScripts: 'dangerously',
  url: 'http://localhost/index.html',
  beforeParse(win) {
    Object.defineProperty(win.navigator, 'webdriver', { configurable: true, value: true });
  },
});
const summarize = dom.window.eval('summarizeSetupSyncRoots');

const roots = Array.from({ length: 20 }, (_, i) => `/home/user/roots/root-${i}`);
const files = {};
const tasks = {};
const statuses = ['queued', 'processing', 'completed', 'failed'];
for (let i = 0; i < count; i++) {
  const file = `${roots[i % 20]}/folder-${i % 37}/note-${i}.md`;
  files[file] = { size: 100 + i, mtime: 1700000000 + i, document_id: `doc-${i}` };
  // Half the tasks carry their path, half are found through the files.
  tasks[`doc-${i}`] = i % 2 ? { status: statuses[i % 4], path: file } : { status: statuses[i % 4] };
}
const state = { files, tasks };

function plainPass(st, rootList) {
  const rows = rootList.map((root) => ({ root, total: 0, active: 0, completed: 0, failed: 0 }));
  const pathOf = new Map();
  for (const [p, rec] of Object.entries(st.files)) pathOf.set(rec.document_id, p);
  for (const [id, task] of Object.entries(st.tasks)) {
    const p = task.path || pathOf.get(id);
    let row = null;
    for (const r of rows) if (p.startsWith(r.root + '/') && (!row || r.root.length > row.root.length)) row = r;
    if (!row) continue;
    row.total += 1;
    if (task.status === 'completed') row.completed += 1;
    else if (task.status === 'failed') row.failed += 1;
    else row.active += 1;
  }
  return rows;
}

const time = (fn) => {
  const start = process.hrtime.bigint();
  const out = fn();
  return [Number(process.hrtime.bigint() - start) / 1e6, out];
};
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const ours = [];
const plain = [];
for (let run = -2; run < runs; run++) {
  const [a, rowsA] = time(() => summarize(state, roots));
  const [b, rowsB] = time(() => plainPass(state, roots));
  if (JSON.stringify(rowsA) !== JSON.stringify(rowsB)) throw new Error('the two passes disagree');
  if (run < 0) continue;
  ours.push(a);
  plain.push(b);
}
const a = median(ours);
const b = median(plain);
console.log(`${runs} runs, ${count} files and tasks under 20 roots`);
console.log(`summarizeSetupSyncRoots ${a.toFixed(2)} ms   plain pass ${b.toFixed(2)} ms   ratio ${(a / b).toFixed(2)}`);
// The page boot keeps timers of its own: end here.
process.exit(0);
