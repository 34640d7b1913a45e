'use strict';
// The page's readers of the state's file records (the feedback poll's round,
// the progress list's and the notifications' names for a document id, the
// set-up dialog's count per root) read one index per value of the records:
// the same answers as a walk of every record, duplicates and records that
// are not objects included, with the records walked once per value however
// many tasks are named.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper');

const val = (p, expr) => JSON.parse(p.page('JSON.stringify(' + expr + ')'));

// More records than the page indexes at once, with the odd ones among them.
function fixtureFiles() {
  const files = {};
  files['/r/dup-first.md'] = { document_id: 'dup' };
  files['/r/null.md'] = null;
  files['/r/number.md'] = 7;
  files['/r/text.md'] = 'dup';
  files['/r/list.md'] = ['dup'];
  files['/r/none.md'] = {};
  files['/r/numeric.md'] = { document_id: 42 };
  files['/r/alias.md'] = { documentId: 'alias' };
  files['/r/both.md'] = { document_id: 'first', documentId: 'second' };
  files['/r/blanks.md'] = { document_id: ' sp ' };
  files['/r/plain.md'] = { document_id: 'sp' };
  files['/r/empty-id.md'] = { document_id: '' };
  for (let i = 0; i < 25000; i++) files['/r/d' + (i % 50) + '/f' + i + '.md'] = { document_id: 'd' + (i % 20000) };
  files['/r/dup-last.md'] = { document_id: 'dup' };
  // A name that reads as an index comes first in every walk.
  files['10'] = { document_id: 'by-index' };
  return files;
}
const TASK_IDS = ['dup', 'alias', 'first', 'second', '42', 'sp', ' sp ', 'd5', 'd19999', 'by-index', 'missing', ''];

// The walks the index replaces, as the readers made them.
const idOf = (entry) => {
  if (!entry || typeof entry !== 'object') return '';
  const id = entry.document_id !== undefined && entry.document_id !== null ? entry.document_id : entry.documentId;
  return id === undefined || id === null ? '' : String(id);
};
const walkedIds = (files) => Object.values(files).map(idOf).filter(Boolean);
const walkedFirstPath = (files, docId) => {
  for (const [key, entry] of Object.entries(files)) if (entry && typeof entry === 'object' && idOf(entry) === docId) return key;
  return undefined;
};
const walkedLastPaths = (files) => {
  const pathOfDoc = new Map();
  for (const [path, record] of Object.entries(files)) {
    if (!record || typeof record !== 'object') continue;
    const id = idOf(record).trim();
    if (id) pathOfDoc.set(id, path);
  }
  return pathOfDoc;
};
const baseName = (path) => path.split(/[\\/]/).pop() || path;

test('the index answers every reader as the walk of every record did', async (t) => {
  const files = fixtureFiles();
  const host = new FakeHost({ get_state: { files }, get_document_feedback: () => ({ feedback: [] }) });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.flush();

  // The feedback poll's round: every id in the records' order, duplicates kept.
  assert.deepEqual(val(p, 'feedbackPollState.round'), walkedIds(files));

  // The progress list's name of a task without a path: the first record's.
  const names = val(p, `${JSON.stringify(TASK_IDS)}.map((id) => taskDisplayName(id, {}, STATE.files))`);
  assert.deepEqual(names, TASK_IDS.map((id) => {
    const path = walkedFirstPath(files, id);
    return path === undefined ? 'Doc ' + id.slice(0, 8) : baseName(path);
  }));
  assert.deepEqual(names.slice(0, 4), ['dup-first.md', 'alias.md', 'both.md', 'Doc second']);

  // The notifications' path of a document: the first record's, under the root.
  p.byId('root').value = '/r';
  const rels = val(p, `${JSON.stringify(TASK_IDS)}.map((id) => findRelPathByDocId(id))`);
  assert.deepEqual(rels, TASK_IDS.map((id) => {
    const path = id ? walkedFirstPath(files, id) : undefined;
    return path !== undefined && path.startsWith('/r/') ? path.slice(3) : null;
  }));

  // The set-up count: a task without a path falls under the root of the
  // last record holding its id (blanks aside); each path its own root here.
  const last = walkedLastPaths(files);
  assert.equal(last.get('sp'), '/r/plain.md');
  assert.equal(last.get('dup'), '/r/dup-last.md');
  const tasks = Object.fromEntries(TASK_IDS.map((id) => [id, { status: 'queued' }]));
  const roots = [...new Set(TASK_IDS.map((id) => last.get(id)).filter(Boolean))];
  const rows = val(p, `summarizeSetupSyncRoots(${JSON.stringify({ files: {}, tasks })}, [])`);
  assert.deepEqual(rows, []);
  p.page(`window.__tasks = ${JSON.stringify(tasks)}`);
  const counted = val(p, `summarizeSetupSyncRoots({ files: STATE.files, tasks: __tasks }, ${JSON.stringify(roots)}).map((r) => [r.root, r.total])`);
  assert.deepEqual(counted, roots.map((root) => [root, TASK_IDS.filter((id) => last.get(id) === root).length]));

  // The set-up dialog's count of records.
  assert.equal(p.page('filesCount(STATE.files)'), Object.keys(files).length);
  assert.equal(p.page('filesCount({})'), 0);
});

// Records read through a view that counts the asks for their names and
// their members, as the bridge's read-only view of a large member is read.
function countedFiles(p, count, idAt) {
  p.page(`window.__asks = { names: 0, reads: 0 };
    window.__files = (() => {
      const inner = {};
      for (let i = 0; i < ${count}; i++) inner['/r/f' + i + '.md'] = Object.freeze({ document_id: ${idAt}(i) });
      return new Proxy(Object.freeze(inner), {
        ownKeys(t) { __asks.names += 1; return Reflect.ownKeys(t); },
        get(t, name) { __asks.reads += 1; return t[name]; },
      });
    })();`);
}

test('the progress list names tasks from one walk per value of the records, waits for a large one, and takes a new value anew', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const count = p.page('INDEX_AT_ONCE_UP_TO') + 5000;
  countedFiles(p, count, '((i) => "d" + i)');
  const tasks = {};
  for (let i = 0; i < 40; i++) tasks['d' + (i * 500)] = { status: 'processing', last_update: 1000 + i };
  p.page(`STATE = { files: __files, tasks: ${JSON.stringify(tasks)} }`);
  const shown = () => [...p.byId('syncProgress').querySelectorAll('.sync-task-name')].map((n) => n.textContent);

  p.window.renderSyncProgress();
  p.window.renderSyncProgress();
  await p.flush();
  const want = Array.from({ length: 6 }, (_, k) => 'f' + ((39 - k) * 500) + '.md');
  assert.deepEqual(shown(), want);
  p.window.renderSyncProgress();
  assert.deepEqual(shown(), want);
  assert.deepEqual(val(p, '__asks'), { names: 1, reads: count }, 'the records walked once for every task and render');

  // A new value of the records: the same ids at other paths.
  countedFiles(p, count, '((i) => "d" + (' + count + ' - 1 - i))');
  p.page(`STATE = { files: __files, tasks: ${JSON.stringify(tasks)} }`);
  p.window.renderSyncProgress();
  await p.flush();
  assert.deepEqual(shown(), Array.from({ length: 6 }, (_, k) => 'f' + (count - 1 - (39 - k) * 500) + '.md'));
  assert.deepEqual(val(p, '__asks'), { names: 1, reads: count });
});
