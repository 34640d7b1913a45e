'use strict';
// File browser on the real page: filters, the folder-content probe, both
// views, rows, the dialogs, the actions and the pending deletions blocks.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, flush, isDisplayed } = require('./helper.js');

const ROOT = '/home/u/Velorin';
const OTHER = '/home/u/Work';

// A listing over a list of paths per root: "a/b.md" is a file (size 1, or
// [path, size]), "a/" an empty folder.
function fakeTree(roots) {
  return ({ path = '', rootPath } = {}) => {
    const root = rootPath || Object.keys(roots)[0];
    const entries = roots[root];
    if (!entries) throw 'Root not registered';
    if (entries === 'fail') throw 'Permission denied (os error 13)';
    const prefix = path ? path + '/' : '';
    const seen = new Map();
    for (const entry of entries) {
      const [p, size] = Array.isArray(entry) ? entry : [entry, 1];
      if (!p.startsWith(prefix)) continue;
      const rest = p.slice(prefix.length);
      if (!rest) continue;
      const name = rest.split('/')[0];
      const isDir = rest.includes('/');
      if (!seen.has(name)) seen.set(name, { is_dir: isDir, name, rel: prefix + name, size: isDir ? 0 : size });
    }
    return { items: [...seen.values()], path: root + '/' + path, root };
  };
}

async function browserPage({ roots = { [ROOT]: [] }, commands = {}, state, storage, clipboard } = {}) {
  const host = new FakeHost({
    load_settings: () => ({
      root_path: ROOT,
      root_paths: Object.keys(roots),
      auth_token: 'tok',
      base_url: 'https://api.example',
      web_base_url: 'https://web.example',
    }),
    get_state: () => state || { files: {}, groups: {} },
    list_dir: fakeTree(roots),
    save_settings: () => null,
    ...commands,
  });
  const p = await loadPage({ host, seedStorage: storage, clipboard });
  await flush();
  return { p, host, w: p.window };
}

const rowNames = (p) => [...p.byId('browser').querySelectorAll('.entry .name')].map((n) => n.textContent);
const toastText = (p) => p.byId('toast').textContent;
const logText = (p) => p.byId('log').textContent;

test('eligibility of file names and folders, and the lists fetched from the back end', async (t) => {
  let filters = { ignored_dir_names: [], ignored_file_patterns: ['.BAK'], allowed_extensions: ['.MD'] };
  const { p, w } = await browserPage({ commands: { get_file_filters: () => filters } });
  t.after(() => p.close());
  w.eval(`IGNORED_DIR_NAMES = new Set(['node_modules', '.velorin-trash', 'build']);
    IGNORED_FILE_PATTERNS = ['.ds_store', '~$', '.swp', '.tmp']; ALLOWED_EXTENSIONS = new Set(['.md', '.pdf', '.txt']);`);
  const files = [
    ['Plan.md', true], ['REPORT.PDF', true], ['notes.txt', true], ['~$Plan.md', false], ['draft.md.tmp', false],
    ['.hidden.md', false], ['README', false], ['photo.png', false], ['', false], ['a.swp', false], ['x.md.swp', false],
  ];
  for (const [name, want] of files) assert.equal(w.isAllowedFileName(name), want, name);
  const dirs = [['node_modules', true], ['.git', true], ['.velorin-trash', true], ['Build', true], ['Notes [g1]', false], ['src', false]];
  for (const [name, want] of dirs) assert.equal(w.shouldSkipDirName(name), want, name);

  assert.equal(await w.loadFileFilters(), true);
  assert.equal(w.isAllowedFileName('a.md'), true, 'lists are lower-cased');
  assert.equal(w.isAllowedFileName('a.txt'), false, 'a non-empty list replaces the page one');
  assert.equal(w.isAllowedFileName('a.bak.md'), true);
  assert.equal(w.isAllowedFileName('a.md.bak'), false);
  assert.equal(w.shouldSkipDirName('node_modules'), true, 'an empty list keeps the page one');
  filters = Promise.reject('boom');
  filters.catch(() => {});
  assert.equal(await w.loadFileFilters(), false);
  assert.match(logText(p), /\[filters\] load failed: boom/);
  assert.equal(w.isAllowedFileName('a.md'), true, 'a failed fetch keeps the lists');
});

test('empty folders: the probe looks three levels down, caches, and counts what it hid', async (t) => {
  let fail = false;
  const tree = fakeTree({
    [ROOT]: ['Deep [g1]/a/b/c/d/x.md', 'Near [g2]/a/b/c/x.md', 'Junk [g3]/a.png', 'Empty [g4]/', 'node_modules/x.md', 'note.md'],
  });
  const { p, w, host } = await browserPage({
    commands: { list_dir: (args) => (fail && args.path ? Promise.reject('gone') : tree(args)) },
  });
  t.after(() => p.close());
  assert.deepEqual(rowNames(p), ['Deep', 'Empty', 'Junk', 'Near', 'note.md'], 'all folders shown, ignored ones never');

  p.byId('toggleEmptyFolders').click();
  await flush();
  assert.equal(p.byId('toggleEmptyFolders').textContent, 'With Content');
  assert.deepEqual(rowNames(p), ['Near', 'note.md']);
  assert.equal(p.byId('browser').querySelector('.hidden-note').textContent, '3 empty folders hidden. ');
  assert.equal(w.eval('FOLDER_CONTENT_CACHE').get(ROOT + '::Deep [g1]'), false);
  assert.equal(w.eval('FOLDER_CONTENT_CACHE').get(ROOT + '::Near [g2]'), true);

  const calls = host.called('list_dir').length;
  await w.refreshBrowser('');
  assert.equal(host.called('list_dir').length, calls + 1, 'answers are cached: only the folder itself is listed');

  w.eval('FOLDER_CONTENT_CACHE = new Map()');
  fail = true;
  await w.refreshBrowser('');
  assert.deepEqual(rowNames(p), ['Deep', 'Empty', 'Junk', 'Near', 'note.md'], 'a failed probe counts as holding files');
  assert.match(logText(p), /\[folder-check\] gone/);
  assert.equal(w.eval('FOLDER_CONTENT_CACHE').size, 0, 'failures are not cached');
});

test('ignored files: hidden and counted, then shown with their badge', async (t) => {
  const { p, w } = await browserPage({ roots: { [ROOT]: ['T [g1]/a.md', 'T [g1]/~$a.md', 'T [g1]/x.tmp'] } });
  t.after(() => p.close());
  await w.refreshBrowser('T [g1]');
  assert.deepEqual(rowNames(p), ['a.md']);
  const note = p.byId('browser').querySelector('.hidden-note');
  assert.equal(note.firstChild.textContent, '2 ignored files hidden. ');
  note.querySelector('button').click();
  await flush();
  assert.equal(w.storageGet('showIneligibleFiles'), '1');
  assert.equal(p.byId('toggleEligibleFiles').textContent, 'Show Eligible Only');
  const ignored = [...p.byId('browser').querySelectorAll('.entry-ignored')];
  assert.deepEqual(ignored.map((r) => [r.dataset.rel, r.querySelector('.badge-ignored').textContent]),
    [['T [g1]/~$a.md', 'ignored'], ['T [g1]/x.tmp', 'ignored']]);
  assert.equal(p.byId('browser').querySelector('.hidden-note'), null);
});

test('breadcrumbs strip group tags, link each earlier folder, and the root crumb opens all roots', async (t) => {
  const { p, w } = await browserPage({ roots: { [ROOT]: ['Notes [g1]/plans/2024/a.md'] } });
  t.after(() => p.close());
  await w.refreshBrowser('Notes [g1]/plans/2024');
  const crumbs = p.byId('browser').querySelector('.breadcrumbs');
  assert.equal(crumbs.textContent, 'Velorin / Notes / plans / 2024');
  const links = [...crumbs.querySelectorAll('button')];
  assert.deepEqual(links.map((b) => b.textContent), ['Velorin', 'Notes', 'plans']);
  links[2].click();
  await flush();
  assert.equal(w.eval('currentFolder'), 'Notes [g1]/plans');
  p.byId('browser').querySelector('.breadcrumbs').querySelectorAll('button')[1].click();
  await flush();
  assert.equal(w.eval('currentFolder'), 'Notes [g1]');
  p.byId('browser').querySelector('.breadcrumbs button').click();
  await flush();
  assert.equal(w.eval('ALL_ROOTS_MODE'), true);
  assert.equal(p.byId('viewAllRoots').getAttribute('aria-selected'), 'true');
});

test('sort and filter: folders first, then by size or name; the selects change the view', async (t) => {
  const { p, w } = await browserPage({
    roots: { [ROOT]: ['G [g1]/b/', 'G [g1]/A/', ['G [g1]/small.md', 5], ['G [g1]/big.md', 900], ['G [g1]/also.md', 5], 'G [g1]/b/x.md'] },
  });
  t.after(() => p.close());
  await w.refreshBrowser('G [g1]');
  assert.deepEqual(rowNames(p), ['A', 'b', 'also.md', 'big.md', 'small.md']);
  const sort = p.byId('fileSort');
  sort.value = 'size';
  sort.dispatchEvent(new w.Event('change'));
  await flush();
  assert.deepEqual(rowNames(p), ['A', 'b', 'big.md', 'also.md', 'small.md']);
  const filter = p.byId('fileFilter');
  for (const [value, want] of [['files', ['big.md', 'also.md', 'small.md']], ['folders', ['A', 'b']], ['with_feedback', []]]) {
    filter.value = value;
    filter.dispatchEvent(new w.Event('change'));
    await flush();
    assert.deepEqual(rowNames(p), want, value);
  }
  assert.match(p.byId('browser').textContent, /No files in this folder yet\.Add files or create a note here, then run sync\./);
});

test('a folder that cannot be read shows the reason, not the empty folder text nor the last listing', async (t) => {
  const reason = 'Could not list "Sub": Input/output error (os error 5)';
  let broken = true;
  const tree = fakeTree({ [ROOT]: ['Sub/', 'a.md'] });
  const { p, w } = await browserPage({
    commands: { list_dir: (args) => (broken && args.path === 'Sub' ? Promise.reject(reason) : tree(args)) },
  });
  t.after(() => p.close());
  assert.deepEqual(rowNames(p), ['Sub', 'a.md']);
  p.byId('browser').querySelector('.entry .name').click();
  await flush();
  const pane = p.byId('browser');
  const alert = pane.querySelector('[role="alert"]');
  assert.ok(alert && isDisplayed(alert, pane), 'the failure is on screen');
  assert.equal(alert.textContent, 'This folder cannot be read.' + reason);
  assert.doesNotMatch(pane.textContent, /No files in this folder yet/);
  assert.deepEqual(rowNames(p), [], 'the rows of the folder before are gone');
  assert.equal(w.eval('currentFolder'), 'Sub');
  assert.equal(pane.querySelector('.breadcrumbs').textContent, 'Velorin / Sub');

  broken = false;
  await w.refreshBrowser('Sub');
  assert.equal(pane.querySelector('[role="alert"]'), null);
  assert.match(pane.textContent, /No files in this folder yet\./, 'readable again, and really empty');
});

test('group-folder tests on names, full paths and the current folder', async (t) => {
  const { p, w } = await browserPage({
    state: { files: {}, groups: { gA: ROOT + '/Shared', gB: [ROOT + '\\Win\\', 7, ROOT + '/X'] } },
  });
  t.after(() => p.close());
  await w.refreshStateCopy();
  const names = [['Notes [g1]', true], ['Notes [g_1-x]', true], ['Notes [a.b]', false], ['Notes [] ', false], ['[g1] x', false]];
  for (const [name, want] of names) assert.equal(w.isGroupFolderName(name), want, name);
  assert.deepEqual(JSON.parse(JSON.stringify(w.iterGroupPaths())), [['gA', ROOT + '/Shared'], ['gB', ROOT + '\\Win\\'], ['gB', ROOT + '/X']]);
  const full = [
    [ROOT + '/Shared', true], [ROOT + '/Shared/sub', true], [ROOT + '/Shared2', false], [ROOT + '/Win/a', true],
    [ROOT + '\\X\\y', true], [ROOT, false],
  ];
  for (const [path, want] of full) assert.equal(w.isPathInGroup(path), want, path);
  const folders = [['', false], ['Notes [g1]/sub', true], ['Shared/deep', true], ['Plain', false], ['X', true]];
  for (const [folder, want] of folders) {
    w.eval(`currentFolder = ${JSON.stringify(folder)}`);
    assert.equal(w.isInGroupFolder(), want, folder);
  }
  assert.equal(w.groupIdForRel('Shared'), 'gA');
  assert.equal(w.groupIdForRel('Notes [g9]'), 'g9');
  assert.equal(w.groupIdForRel('Plain'), null);
});

test('rows: names as text, data attributes, Share for group folders, the open mark and selection', async (t) => {
  const evil = '<img src=x onerror="window.HACKED=1">.md';
  const { p, w } = await browserPage({ roots: { [ROOT]: ['Team [g7]/', 'plain/', evil] } });
  t.after(() => p.close());
  const pane = p.byId('browser');
  assert.equal(pane.querySelector('img'), null, 'markup in a name stays text');
  assert.equal(w.HACKED, undefined);
  assert.deepEqual(rowNames(p), ['plain', 'Team', evil]);
  const rows = [...pane.querySelectorAll('.entry')];
  assert.deepEqual(rows.map((r) => [r.dataset.rel, r.dataset.dir]), [['plain', '1'], ['Team [g7]', '1'], [evil, '0']]);
  assert.deepEqual(rows.map((r) => r.querySelector('.entry-actions').textContent), ['', 'Share', '']);
  rows[1].querySelector('.entry-actions button').click();
  assert.equal(p.byId('shareModal').dataset.gid, 'g7');
  assert.equal(w.eval('selected.rel'), null, 'Share does not select');

  w.highlightOpenFile(evil);
  assert.deepEqual(rows.map((r) => r.classList.contains('open')), [false, false, true]);
  rows[0].click();
  assert.equal(w.eval('selected.rel'), 'plain');
  assert.equal(w.eval('currentFolder'), '', 'a click beside the folder name only selects');
  rows[1].querySelector('.name').click();
  await flush();
  assert.equal(w.eval('currentFolder'), 'Team [g7]');
});

// A hung share among the roots: the roots after it are drawn as they
// answer, and its own section says it does not answer.
test('the all-roots view draws each root as it answers and marks one that does not', async (t) => {
  const tree = fakeTree({ [ROOT]: ['Notes [g1]/a.md'], [OTHER]: ['Team [g2]/b.md'] });
  let release;
  const hung = new Promise((resolve) => { release = resolve; });
  const { p } = await browserPage({
    roots: { [ROOT]: [], [OTHER]: [] },
    commands: { list_dir: (args) => (args.rootPath === ROOT ? hung.then(() => tree(args)) : tree(args)) },
  });
  t.after(async () => { release(); await flush(); p.close(); });
  p.byId('viewAllRoots').click();
  await flush();
  const meta = () => [...p.byId('browser').querySelectorAll('.root-section')].map((s) => s.querySelector('.root-meta').textContent);
  const until = async (check, what) => {
    for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(check(), what);
  };
  await until(() => meta()[1] === '1 group folders', 'the second root drawn while the first hangs');
  const first = p.byId('browser').querySelector('.root-section');
  assert.notEqual(meta()[0], 'Not answering', 'not before its time');
  await p.clock.advance(3000);
  await until(() => meta()[0] === 'Not answering', 'the hung root marked');
  assert.ok(first.classList.contains('root-slow'));
  release();
  await until(() => meta()[0] === '1 group folders', 'the first root drawn once it answers');
  assert.equal(first.classList.contains('root-slow'), false);
});

test('the all-roots view lists group folders per root; Open and a row make the root active', async (t) => {
  const { p, w, host } = await browserPage({
    roots: { [ROOT]: ['Notes [g1]/a.md', 'plain/a.md', '.git/', '.hidden [g2]/a.md'], [OTHER]: 'fail', '/home/u/Empty': ['loose/'] },
  });
  t.after(() => p.close());
  p.byId('viewAllRoots').click();
  await flush();
  const sections = [...p.byId('browser').querySelectorAll('.root-section')];
  assert.deepEqual(sections.map((s) => [s.querySelector('.root-title').textContent, s.querySelector('.root-meta').textContent]),
    [['Velorin', '1 group folders'], ['Work', 'Unable to read root'], ['Empty', 'No group folders yet']]);
  assert.equal(sections[1].querySelector('.root-items').textContent, 'Permission denied (os error 13)');
  assert.deepEqual([...sections[0].querySelectorAll('.name')].map((n) => n.textContent), ['Notes']);
  for (const id of ['newNote', 'up', 'fileSort', 'filesMoreToggle']) assert.equal(p.byId(id).disabled, true, id);

  const toggle = sections[2].querySelector('.root-collapse');
  assert.equal(toggle.textContent, '–');
  toggle.click();
  assert.equal(toggle.textContent, '+');
  assert.equal(w.storageGet('rootCollapsed:/home/u/Empty'), '1');

  sections[0].querySelector('.entry').click();
  await flush();
  assert.equal(w.eval('ALL_ROOTS_MODE'), false);
  assert.equal(w.eval('currentFolder'), 'Notes [g1]');
  assert.equal(host.called('save_settings').at(-1).args.cfg.root_path, ROOT);
  assert.equal(p.byId('newNote').disabled, false);

  p.byId('up').click();
  await flush();
  assert.equal(w.eval('ALL_ROOTS_MODE'), true, 'Up in a top folder shows all roots');
  const before = host.called('list_dir').length;
  w.eval('ALL_ROOTS_MODE = false; currentFolder = ""');
  p.byId('up').click();
  await flush();
  assert.equal(host.called('list_dir').length, before, 'Up at the root does nothing');
});

test('the empty views offer the set-up and the import', async (t) => {
  const { p, w } = await browserPage({ roots: { [ROOT]: [] } });
  t.after(() => p.close());
  assert.match(p.byId('browser').textContent, /No files tracked yet\.Use Velorin Setup to map folders/);
  const buttons = [...p.byId('browser').querySelectorAll('.empty-card button')].map((b) => b.textContent);
  assert.deepEqual(buttons, ['Open Velorin Setup', 'Import Folder']);
  w.eval('ROOT_PATHS = []');
  p.byId('root').value = '';
  await w.renderAllRoots();
  assert.match(p.byId('browser').textContent, /No folders configured\.Run Velorin Setup/);
});

test('note names, unique names and the default title', async (t) => {
  const { p, w, host } = await browserPage({
    roots: { [ROOT]: ['N [g1]/Plan.md', 'N [g1]/plan (2).md'] },
    commands: { write_file: () => null },
  });
  t.after(() => p.close());
  const names = [
    ['  a / b : c?  ', 'a _ b _ c_'], ['x\ty', 'x_y'], ['many    spaces', 'many spaces'], ['x'.repeat(200), 'x'.repeat(120)],
  ];
  for (const [input, want] of names) assert.equal(w.sanitizeFileName(input), want, input);
  assert.equal(w.encodeBase64('Grüße ✓'), Buffer.from('Grüße ✓').toString('base64'));
  assert.equal(w.encodeBase64(undefined), '');
  assert.equal(await w.ensureUniqueName('N [g1]', 'PLAN.md'), 'PLAN (3).md');
  assert.equal(await w.ensureUniqueName('N [g1]', '.profile'), '.profile');
  w.eval('Date.prototype.toISOString = function () { return "2026-03-05T09:07:31.000Z"; }');
  assert.equal(w.defaultNoteTitle(), 'Note 2026-03-05 09-07');

  await w.refreshBrowser('N [g1]');
  const create = async (title, content = '') => {
    w.openNewNoteModal('N [g1]');
    p.byId('newNoteTitle').value = title;
    p.byId('newNoteContent').value = content;
    p.byId('createNewNote').click();
    await flush();
    return host.called('write_file').at(-1).args;
  };
  const cases = [
    ['Plan.MD', 'N [g1]/Plan (3).MD'], ['Plan', 'N [g1]/Plan (3).md'], ['', 'N [g1]/Note 2026-03-05 09-07.md'],
    ['y'.repeat(200), 'N [g1]/' + 'y'.repeat(120) + '.md'],
  ];
  for (const [title, rel] of cases) assert.equal((await create(title)).relPath, rel, title);
  const sent = await create('Body', '  keep\n  ');
  assert.equal(Buffer.from(sent.dataBase64, 'base64').toString(), '  keep\n  ');
  assert.equal(sent.data_base64, sent.dataBase64);
  assert.equal(sent.createNew, true, 'the back end makes a new file or fails');
  assert.equal(toastText(p), 'Note created');
  assert.equal(p.byId('newNoteModal').classList.contains('show'), false);
  assert.match(logText(p), /\[sync-after-note\] unknown command sync_once/);
});

test('a note outside a group folder is refused; a failed write keeps the dialog', async (t) => {
  const { p, w, host } = await browserPage({ roots: { [ROOT]: ['plain/'] }, commands: { write_file: () => Promise.reject('disk full') } });
  t.after(() => p.close());
  w.openNewNoteModal('', { title: 'T', content: 'C' });
  assert.equal(p.byId('newNoteTitle').value, 'T');
  p.byId('createNewNote').click();
  await flush();
  assert.equal(p.byId('newNoteStatus').textContent, 'Open a group folder first.');
  assert.equal(toastText(p), 'Open a group folder first.');
  assert.equal(host.called('write_file').length, 0);
  w.eval('currentFolder = "G [g1]"');
  p.byId('createNewNote').click();
  await flush();
  assert.equal(p.byId('newNoteStatus').textContent, 'Failed: disk full');
  assert.equal(toastText(p), 'Create note failed: disk full');
  assert.match(logText(p), /\[new-note\] disk full/);
  assert.equal(p.byId('newNoteModal').classList.contains('show'), true);
});

// No free name known means no write: neither the taken name nor a guess.
test('a note whose folder cannot be listed, or whose names are all taken, is not written', async (t) => {
  let listing = () => Promise.reject('Permission denied (os error 13)');
  const { p, w, host } = await browserPage({
    roots: { [ROOT]: ['G [g1]/'] },
    commands: { write_file: () => null, list_dir: (args) => listing(args) },
  });
  t.after(() => p.close());
  w.eval('currentFolder = "G [g1]"');
  const create = async (title) => {
    w.openNewNoteModal('G [g1]');
    p.byId('newNoteTitle').value = title;
    p.byId('createNewNote').click();
    await flush();
  };
  await create('Plan');
  assert.equal(p.byId('newNoteStatus').textContent, 'Failed: Permission denied (os error 13)');
  assert.equal(toastText(p), 'Create note failed: Permission denied (os error 13)');
  assert.match(logText(p), /\[save-local\] list_dir failed: Permission denied/);
  await assert.rejects(w.ensureUniqueName('G [g1]', 'Plan.md'));

  const taken = ['Plan.md', ...Array.from({ length: 998 }, (_, i) => `plan (${i + 2}).MD`)];
  listing = () => ({ items: taken.map((name) => ({ name, is_dir: false, rel: 'G [g1]/' + name, size: 1 })) });
  await create('Plan');
  assert.equal(p.byId('newNoteStatus').textContent, 'Failed: No free name for Plan.md');
  assert.equal(p.byId('newNoteModal').classList.contains('show'), true);
  assert.equal(host.called('write_file').length, 0);
});

test('the New Folder dialog checks the name first, then makes the folder and its group', async (t) => {
  let groupFails = false;
  const { p, w, host } = await browserPage({
    commands: {
      create_folder: () => null,
      create_group_for_folder: () => (groupFails ? Promise.reject('Service unavailable') : 'g123'),
    },
  });
  t.after(() => p.close());
  const status = p.byId('newFolderStatus');
  const attempt = async (name) => {
    w.openNewFolderModal('Sub');
    p.byId('newFolderName').value = name;
    p.byId('createNewFolder').click();
    await flush();
    return status.textContent;
  };
  const refused = [['   ', 'Enter a name'], [' .. ', 'Invalid name'], ['a/b', 'Name must not contain path separators'], ['a\\b', 'Name must not contain path separators']];
  for (const [name, want] of refused) assert.equal(await attempt(name), want, name);
  assert.equal(host.called('create_folder').length + host.called('create_group_for_folder').length, 0);

  await attempt('  Plans ');
  assert.deepEqual(host.called('create_folder').map((c) => c.args), [{ name: 'Plans', parent: 'Sub' }]);
  assert.deepEqual(host.called('create_group_for_folder').map((c) => c.args), [{ name: 'Plans', parent: 'Sub' }]);
  assert.match(logText(p), /\[new-folder modal\] parent='Sub' name='Plans'\n\[new-folder modal\] created group g123/);
  assert.equal(toastText(p), 'Folder created');
  assert.equal(p.byId('newFolderModal').classList.contains('show'), false);

  groupFails = true;
  assert.equal(await attempt('X'), 'Failed: Service unavailable');
  assert.equal(toastText(p), 'Create folder failed: Service unavailable');
  assert.equal(p.byId('newFolderModal').classList.contains('show'), true);
});

test('group folder base names and path base names', async (t) => {
  const { p, w } = await browserPage();
  t.after(() => p.close());
  const bases = [
    ['Équipe#1 ', '_quipe_1'], ['***', '_'], ['   ', 'Group'], [null, 'Group'], ['a\tb', 'a_b'], ['a\u00a0b', 'a_b'],
    ['Team [x] - 2', 'Team [x] - 2'], ['a  b', 'a  b'], ['(x)', '_x_'],
  ];
  for (const [input, want] of bases) assert.equal(w.sanitizeGroupFolderBase(input), want, String(input));
  assert.equal(w.safeGroupFolderName('Plans!', 'g1'), 'Plans_ [g1]');
  const paths = [['C:\\Users\\me\\Docs\\', 'Docs'], ['/a/b//', 'b'], ['', ''], ['///', ''], ['name', 'name']];
  for (const [input, want] of paths) assert.equal(w.basenameFromPath(input), want, input);
});

test('rename keeps or adds the group tag; delete confirms group folders in the page', async (t) => {
  const { p, w, host } = await browserPage({
    roots: { [ROOT]: ['Notes [g1]/a.md', 'f.md'] },
    commands: { rename_entry: () => null, delete_entry: () => null },
  });
  t.after(() => p.close());
  const answers = [];
  w.prompt = (text, value) => {
    answers.push([text, value]);
    return w.NEXT_ANSWER;
  };
  const renames = [['Reports', 'Reports [g1]'], ['Reports [g1]', 'Reports [g1]'], ['  Q3 plan! ', 'Q3 plan_ [g1]'], ['Other [g2]', 'Other [g2] [g1]']];
  for (const [typed, want] of renames) {
    w.NEXT_ANSWER = typed;
    await w.renameEntry('Notes [g1]', 'Notes [g1]', true);
    assert.equal(host.called('rename_entry').at(-1).args.newName, want, typed);
  }
  assert.deepEqual(answers[0], ['New name', 'Notes']);
  w.NEXT_ANSWER = ' f2.md ';
  await w.renameEntry('f.md', 'f.md', false);
  assert.deepEqual(host.called('rename_entry').at(-1).args, { relPath: 'f.md', newName: ' f2.md ' });
  const count = host.called('rename_entry').length;
  w.NEXT_ANSWER = null;
  await w.renameEntry('f.md', 'f.md', false);
  assert.equal(host.called('rename_entry').length, count, 'a cancel renames nothing');

  // Group folder: the in-page confirmation names it without its tag.
  const pending = w.deleteEntry('Notes [g1]', 'Notes [g1]', true, '[delete-ctx]');
  await flush();
  const overlay = p.document.querySelector('.confirm-overlay');
  assert.equal(overlay.querySelector('.confirm-text').textContent,
    'Deleting a group will delete its documents. Delete "Notes"?');
  overlay.querySelectorAll('button')[1].click();
  await pending;
  assert.deepEqual(host.called('delete_entry').at(-1).args, { relPath: 'Notes [g1]', rel_path: 'Notes [g1]' });
  assert.match(logText(p), /\[delete-ctx\] rel='Notes \[g1\]' isDir=true groupFolder=true\n\[delete-confirm\] prompt for group='Notes'\n\[delete-confirm\] result=true\n\[delete-ctx\] confirm result=true/);
  assert.equal(toastText(p), 'Deleted');

  w.setSkipGroupDeleteFlag(true);
  await w.deleteEntry('Notes [g1]', 'Notes [g1]', true, '[delete-ctx]');
  assert.match(logText(p), /\[delete-confirm\] skipped \(user preference\)/);
  assert.equal(p.document.querySelector('.confirm-overlay'), null);

  const confirms = [];
  w.confirm = (text) => {
    confirms.push(text);
    return false;
  };
  const deletes = host.called('delete_entry').length;
  await w.deleteEntry('f.md', 'f.md', false, '[delete-ctx]');
  assert.deepEqual(confirms, ['Delete f.md?']);
  assert.equal(host.called('delete_entry').length, deletes);
  assert.match(logText(p), /\[delete-ctx\] non-group confirm result=false/);

  p.byId('deleteSelected').click();
  p.byId('renameSelected').click();
  assert.equal(toastText(p), 'Select an item first');
});

test('drops: refused on the background at the root, written into a group row, moves of rows', async (t) => {
  const { p, w, host } = await browserPage({
    roots: { [ROOT]: ['Team [g1]/a.md', 'loose.md'] },
    commands: { write_file: () => null, move_entry: () => null },
  });
  t.after(() => p.close());
  const file = (name, text) => new w.File([text], name, { type: 'text/plain' });
  const dropEvent = (target, { files = [], rel = null } = {}) => {
    const event = new w.Event('drop', { bubbles: true, cancelable: true });
    event.dataTransfer = {
      files,
      types: rel ? ['text/rel'] : ['Files'],
      getData: (type) => (type === 'text/rel' && rel ? rel : ''),
    };
    target.dispatchEvent(event);
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await flush();
  };
  dropEvent(p.byId('browser'), { files: [file('x.md', 'x')] });
  await settle();
  assert.equal(toastText(p), 'Open a group folder first');
  assert.equal(host.called('write_file').length, 0);

  const rowOf = (rel) => [...p.byId('browser').querySelectorAll('.entry')].find((r) => r.dataset.rel === rel);
  dropEvent(rowOf('Team [g1]'), { files: [file('one.md', 'hello'), file('two.md', 'there')] });
  await settle();
  assert.deepEqual(host.called('write_file').map((c) => [c.args.relPath, Buffer.from(c.args.dataBase64, 'base64').toString()]),
    [['Team [g1]/one.md', 'hello'], ['Team [g1]/two.md', 'there']]);
  assert.ok(host.called('write_file').every((c) => c.args.createNew === true), 'a drop never replaces a file');
  assert.match(logText(p), /\[sync-after-drop-folder\] /);

  const fileRow = rowOf('loose.md');
  assert.equal(fileRow.draggable, true);
  const setData = [];
  const start = new w.Event('dragstart', { bubbles: true });
  start.dataTransfer = { setData: (type, value) => setData.push([type, value]) };
  fileRow.dispatchEvent(start);
  assert.deepEqual(setData, [['text/rel', 'loose.md']]);
  dropEvent(rowOf('Team [g1]'), { rel: 'loose.md' });
  await settle();
  assert.deepEqual(host.called('move_entry').map((c) => c.args), [{ relSrc: 'loose.md', relDstDir: 'Team [g1]' }]);
  assert.notEqual(toastText(p), 'Move failed');

  await w.refreshBrowser('Team [g1]');
  dropEvent(p.byId('browser'), { files: [file('bg.md', 'b')] });
  await settle();
  assert.equal(host.called('write_file').at(-1).args.relPath, 'Team [g1]/bg.md');
});

// A name the folder holds already gets the next free form, and the write
// asks for a new file; a write that still finds the name taken (made
// meanwhile) is reported as that file's failure. A refused rename or move
// shows the back end's reason.
test('drops and picked files onto existing names keep both; refused renames and moves say why', async (t) => {
  const taken = ['Team [g1]/b.md', 'Team [g1]/B (2).md', 'Team [g1]/c.md'];
  const written = [];
  const { p, w, host } = await browserPage({
    roots: { [ROOT]: ['Team [g1]/a.md', 'loose.md'] },
    commands: {
      list_dir: (args) => fakeTree({ [ROOT]: [...taken, ...written] })(args),
      write_file: (args) => {
        if (args.relPath.endsWith('/race.md')) return Promise.reject('File exists (os error 17)');
        written.push(args.relPath);
        return null;
      },
      rename_entry: () => Promise.reject('File exists (os error 17)'),
      move_entry: () => Promise.reject('File exists (os error 17)'),
    },
  });
  t.after(() => p.close());
  const file = (name) => new w.File(['bytes of ' + name], name, { type: 'text/plain' });
  await w.refreshBrowser('Team [g1]');

  await w.writeDroppedFiles([file('b.md'), file('b.md'), file('c.md'), file('new.md'), file('race.md')], 'Team [g1]', '[drop] ');
  const sent = host.called('write_file').map((c) => c.args);
  assert.deepEqual(sent.map((a) => a.relPath),
    ['Team [g1]/b (3).md', 'Team [g1]/b (4).md', 'Team [g1]/c (2).md', 'Team [g1]/new.md', 'Team [g1]/race.md']);
  assert.ok(sent.every((a) => a.createNew === true && a.create_new === true));
  assert.equal(Buffer.from(sent[0].dataBase64, 'base64').toString(), 'bytes of b.md');
  assert.equal(toastText(p), 'Failed to add race.md');
  assert.match(logText(p), /\[drop\] File exists \(os error 17\)/);

  const picker = p.byId('filePicker');
  Object.defineProperty(picker, 'files', { configurable: true, value: [file('c.md')] });
  picker.dispatchEvent(new w.Event('change'));
  for (let i = 0; i < 5; i++) await flush();
  assert.equal(host.called('write_file').at(-1).args.relPath, 'Team [g1]/c (3).md');
  assert.equal(host.called('write_file').at(-1).args.createNew, true);

  w.prompt = () => 'b.md';
  await w.renameEntry('Team [g1]/a.md', 'a.md', false);
  assert.equal(toastText(p), 'Rename failed: File exists (os error 17)');
  assert.match(logText(p), /\[rename\] File exists \(os error 17\)/);
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'error');

  await w.refreshBrowser('');
  const row = [...p.byId('browser').querySelectorAll('.entry')].find((r) => r.dataset.rel === 'Team [g1]');
  const drop = new w.Event('drop', { bubbles: true, cancelable: true });
  drop.dataTransfer = { files: [], types: ['text/rel'], getData: () => 'loose.md' };
  row.dispatchEvent(drop);
  for (let i = 0; i < 5; i++) await flush();
  assert.equal(toastText(p), 'Move failed: File exists (os error 17)');
  assert.match(logText(p), /\[move\] File exists \(os error 17\)/);
});

test('open in the web app uses one encoded path segment per id', async (t) => {
  const { p, w, host } = await browserPage({
    commands: { open_url: () => null },
    state: { files: { [ROOT + '/G [g1]/a.md']: { document_id: 'd/1?#' } }, groups: { 'grp/x': ROOT + '/Mapped' } },
  });
  t.after(() => p.close());
  await w.refreshStateCopy();
  w.openWebForEntry('Mapped', true);
  w.openWebForEntry('G [g1]', true);
  w.openWebForEntry('G [g1]/a.md', false);
  w.openWebForEntry('G [g1]/untracked.md', false);
  w.openWebForEntry('Plain', true);
  assert.deepEqual(host.called('open_url').map((c) => c.args.url), [
    'https://web.example/group/grp%2Fx',
    'https://web.example/group/g1',
    'https://web.example/workspace/d%2F1%3F%23',
  ]);
  assert.equal(w.getDocIdForRel('G [g1]//a.md/', ROOT + '/'), 'd/1?#');
  assert.equal(w.getDocIdForRel('', ROOT), null);
});

test('pending file deletions: gated list of 8 rows and "+4 more"; apply refreshes', async (t) => {
  const pending = [{ path: '' }, ...Array.from({ length: 11 }, (_, i) => ({ path: ROOT + '/G [g1]/f' + i + '.md' }))];
  pending[2] = { path: '/elsewhere/<b>x</b>.md' };
  let applied = false;
  const { p, w, host } = await browserPage({
    commands: {
      list_pending_remote_deletes: () => (applied ? { count: 0, pending: [] } : { count: 12, pending }),
      apply_pending_remote_deletes: () => {
        applied = true;
        return 12;
      },
    },
  });
  t.after(() => p.close());
  await w.refreshPendingDeletes();
  assert.equal(p.byId('pendingDeletes').textContent, '12 remote deletions pending');
  assert.equal(w.eval('PENDING_REMOTE_DELETES'), 12);
  const inSettings = (node) => isDisplayed(node, p.byId('settings'));
  assert.equal(inSettings(p.byId('pendingDeletesList')), false, 'hidden while the checkbox is off');
  assert.equal(inSettings(p.byId('pendingDeletesActions')), false);
  p.byId('confirmRemoteDeletes').checked = true;
  await w.refreshPendingDeletes();
  const list = p.byId('pendingDeletesList');
  assert.equal(inSettings(list), true);
  assert.equal(inSettings(p.byId('pendingDeletesActions')), true);
  const items = [...list.querySelectorAll('.pending-item')];
  assert.equal(items.length, 7, 'the empty path takes a place and shows nothing');
  assert.deepEqual([items[0].textContent, items[1].textContent], ['G [g1]/f0.mdRoot: ' + ROOT, '/elsewhere/<b>x</b>.md']);
  assert.equal(list.querySelector('b'), null);
  assert.equal(list.lastChild.textContent, '+4 more');
  assert.deepEqual({ ...w.splitPendingDeletePath(ROOT) }, { root: ROOT, rel: ROOT });

  p.byId('applyPendingDeletes').click();
  await flush();
  assert.equal(toastText(p), 'Applied 12 deletions');
  assert.equal(p.byId('pendingDeletes').textContent, '');
  assert.equal(inSettings(list), false);
  assert.ok(host.called('list_dir').length > 0);
});

test('pending group deletions: titles, member and reason lines, apply and its failure', async (t) => {
  const groups = [
    { group_id: 'g1', name: 'Team', user_count: 3, reason: 'multiple_members' },
    { group_id: 'g2', reason: 'http_500' },
    { user_count: 2 },
    {},
    ...Array.from({ length: 5 }, (_, i) => ({ group_id: 'x' + i })),
  ];
  const { p, w } = await browserPage({
    commands: {
      list_pending_group_deletes: () => ({ count: 9, pending: groups }),
      apply_pending_group_deletes: () => Promise.reject('Command apply_pending_group_deletes not found'),
    },
  });
  t.after(() => p.close());
  await w.refreshPendingGroupDeletes();
  assert.equal(p.byId('pendingGroupDeletes').textContent, '9 group deletions pending');
  const list = p.byId('pendingGroupDeletesList');
  assert.equal(isDisplayed(list, p.byId('settings')), true);
  const items = [...list.querySelectorAll('.pending-item')].map((i) => [...i.children].map((c) => c.textContent));
  assert.deepEqual(items.slice(0, 4), [
    ['Team', 'ID: g1 • 3 members', 'Multiple members; delete requires admin action.'],
    ['g2', 'ID: g2', 'Delete failed; retry when ready.'],
    ['Group', '2 members'],
    ['Group'],
  ]);
  assert.equal(items.length, 6);
  assert.equal(list.lastChild.textContent, '+3 more');
  p.byId('applyPendingGroupDeletes').click();
  await flush();
  assert.equal(toastText(p), 'Failed to apply group deletions');
  assert.match(logText(p), /\[apply-group-pending\] Command apply_pending_group_deletes not found/);
});

test('without the host object the clipboard is read through the web view, failures as the empty text', async (t) => {
  const clipboard = { async readText() { return 'the web view read'; }, async writeText() {} };
  const p = await loadPage({ noHost: true, clipboard });
  t.after(() => p.close());
  assert.equal(await p.page('readClipboardText()'), 'the web view read');
  clipboard.readText = async () => {
    throw new Error('denied');
  };
  assert.equal(await p.page('readClipboardText()'), '');
  assert.match(logText(p), /\[clipboard\] read failed: denied/);
  const bare = await loadPage({ noHost: true, clipboard: null });
  t.after(() => bare.close());
  assert.equal(await bare.page('readClipboardText()'), '');
});

test('the toolbar: the pane markup, the toggles and From Clipboard', async (t) => {
  // The host reads the clipboard; the web view's own read is not asked.
  let hostRead = async () => 'from clip';
  const clipboard = { async readText() { return 'the web view read'; }, async writeText() {} };
  const { p, w } = await browserPage({ clipboard, commands: { read_clipboard_text: () => hostRead() } });
  t.after(() => p.close());
  const text = (id) => p.byId(id).textContent;
  assert.deepEqual(['viewAllRoots', 'viewRoot', 'toggleEligibleFiles', 'toggleEmptyFolders', 'newNote', 'newFolder', 'addFiles',
    'importFolder', 'filesMoreToggle', 'importClipboard', 'up', 'renameSelected', 'deleteSelected'].map(text),
  ['All Roots', 'Root', 'Eligible Only', 'All Folders', 'New Note', 'New Folder', 'Add Files', 'Import Folder', 'More',
    'From Clipboard', 'Up', 'Rename', 'Delete']);
  assert.equal(p.byId('viewRoot').parentElement.getAttribute('aria-label'), 'Files view');
  assert.equal(p.byId('browser').getAttribute('aria-label'), 'Drop files here');
  assert.ok(p.byId('filePicker').multiple);
  assert.deepEqual([...p.byId('fileSort').options].map((o) => o.textContent), ['Name', 'Size', 'Newest feedback', 'Notification score']);

  p.byId('importClipboard').click();
  await flush();
  assert.equal(p.byId('newNoteModal').classList.contains('show'), true);
  assert.equal(p.byId('newNoteContent').value, 'from clip');
  assert.equal(p.byId('newNoteTitle').value, '');
  p.byId('newNoteContent').value = 'typed';
  hostRead = async () => {
    throw 'calls are accepted only from the embedded page';
  };
  p.byId('pasteNoteClipboard').click();
  await flush();
  assert.equal(p.byId('newNoteContent').value, '');
  assert.match(logText(p), /\[clipboard\] read failed: calls are accepted only from the embedded page/);

  hostRead = async () => 'pasted';
  p.byId('pasteNoteClipboard').click();
  await flush();
  assert.equal(p.byId('newNoteContent').value, 'pasted');

  p.byId('addFiles').click();
  assert.equal(toastText(p), 'Open a group folder first');
  w.eval('CFG.auth_token = ""');
  await w.importFolderIntoRoot();
  assert.equal(toastText(p), 'Sign in to import folders.');
});

// An import never takes over a folder the user has: the name proposed and
// the name used are free, the folder is made new, and a stop says why.
test('the folder import proposes a free name, makes its folder new and tells why it stopped', async (t) => {
  let importAnswer = () => ({ copied: 4, dest: ROOT + '/Thesis 3 [g7]', include_subfolders: true, skipped: 0 });
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT, root_paths: [ROOT], auth_token: 'tok', base_url: 'https://api.example' }),
    get_state: () => ({ files: {}, groups: {} }),
    list_dir: fakeTree({ [ROOT]: ['Thesis/', 'thesis 2/', 'Other [g1]/'] }),
    save_settings: () => null,
    create_folder: () => null,
    create_group_for_folder: () => 'g7',
    import_folder: () => importAnswer(),
  });
  host.object.dialog = { open: async () => ['/home/ann/Documents/Thesis'] };
  const p = await loadPage({ host });
  t.after(() => p.close());
  await flush();
  const w = p.window;
  const asked = [];
  let reply = (value) => value;
  w.prompt = (question, value) => {
    asked.push([question, value]);
    return reply(value);
  };
  await w.importFolderIntoRoot();
  assert.deepEqual(asked, [['Name for imported folder:', 'Thesis 3']]);
  assert.deepEqual(host.called('create_folder').map((c) => c.args), [{ name: 'Thesis 3', parent: '', createNew: true }]);
  assert.deepEqual(host.called('create_group_for_folder').map((c) => c.args), [{ name: 'Thesis 3', parent: '' }]);
  assert.equal(host.called('import_folder')[0].args.destFolder, 'Thesis 3 [g7]');
  assert.equal(toastText(p), 'Imported 4 files');
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'ok');

  // A name typed over the proposal that is taken becomes the next free one too.
  reply = () => 'THESIS';
  await w.importFolderIntoRoot();
  assert.equal(host.called('create_folder').at(-1).args.name, 'THESIS 3');

  const stop = 'Copied 3 files, then stopped at "big.pdf": No space left on device (os error 28)';
  importAnswer = () => Promise.reject(stop);
  await w.importFolderIntoRoot();
  assert.equal(toastText(p), 'Import failed: ' + stop);
  assert.match(logText(p), /\[import-folder\] Copied 3 files, then stopped at "big\.pdf"/);
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'error');
});

test('remote deletions that could not be applied are told with the reason, never as a success', async (t) => {
  const why = 'Could not move 2 files to the trash: Read-only file system (os error 30)';
  const { p, w, host } = await browserPage({
    commands: {
      list_pending_remote_deletes: () => ({ count: 2, pending: [{ path: ROOT + '/a.md' }, { path: ROOT + '/b.md' }] }),
      apply_pending_remote_deletes: () => Promise.reject(why),
    },
  });
  t.after(() => p.close());
  const listed = host.called('list_pending_remote_deletes').length;
  await w.applyPendingRemoteDeletes();
  assert.equal(toastText(p), 'Failed to apply deletions: ' + why);
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'error');
  assert.match(logText(p), /\[apply-pending\] Could not move 2 files to the trash/);
  assert.ok(host.called('list_pending_remote_deletes').length > listed, 'the list shows what is still pending');
});

// A large folder: only the rows near the window are built, and the keys,
// the selection, the row menu and a redraw still reach every row.
test('a large folder draws a window of rows; the grid tells its size, each row its place, and keys reach every row', async (t) => {
  const count = 5000;
  const name = (i) => 'f' + String(i).padStart(5, '0') + '.md';
  const names = Array.from({ length: count }, (_, i) => name(i)).reverse();
  const { p, w } = await browserPage({ roots: { [ROOT]: names }, commands: { read_file: () => ({ kind: 'text', text: 'x' }) } });
  t.after(() => p.close());
  const grid = p.byId('browser').querySelector('[role="grid"]');
  const drawn = () => [...grid.querySelectorAll(':scope > [role="row"]')];
  const place = (row) => Number(row.getAttribute('aria-rowindex'));
  const active = () => p.document.activeElement;
  const key = (k, extra = {}) => {
    const event = new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
    active().dispatchEvent(event);
    return event;
  };
  const stops = () => [...grid.querySelectorAll('[tabindex="0"]')];
  // The list's whole height stands: the rows drawn and the spacers for the others.
  const height = () => drawn().length * 30 + [...grid.querySelectorAll('.row-spacer')].reduce((sum, s) => sum + parseFloat(s.style.height), 0);
  // The window as the viewport would show it with the grid scrolled by `top` pixels.
  const scrollTo = async (top) => {
    grid.getBoundingClientRect = () => ({ top: -top, bottom: count * 30 - top, left: 0, right: 0, width: 0, height: count * 30 });
    w.dispatchEvent(new w.Event('scroll'));
    await p.clock.advance(20);
  };

  assert.equal(grid.getAttribute('aria-rowcount'), String(count));
  assert.ok(drawn().length < 300, 'only the window is built: ' + drawn().length);
  for (const row of drawn()) assert.equal(row.querySelector('.name').textContent, name(place(row) - 1));
  assert.equal(height(), count * 30);
  assert.deepEqual(stops(), [drawn()[0]], 'one tab stop');

  drawn()[0].focus();
  const moves = [
    ['End', count],
    ['ArrowUp', count - 1],
    ['Home', 1],
    ['PageDown', 1 + 24],
    ['ArrowDown', 2 + 24],
    ['PageUp', 2],
  ];
  for (const [k, want] of moves) {
    assert.equal(key(k).defaultPrevented, true, k);
    assert.equal(place(active()), want, k);
    assert.equal(active().querySelector('.name').textContent, name(want - 1), k);
    assert.deepEqual(stops(), [active()], k + ': the stop alone moves');
  }
  assert.equal(height(), count * 30, 'a row drawn far away keeps the list whole');

  // The focused row stays drawn (and focused) while the window scrolls away
  // from it; rows coming in are built with their place and selection.
  key('End');
  key(' ');
  assert.equal(w.eval('selected.rel'), name(count - 1));
  await scrollTo(2500 * 30);
  assert.equal(place(active()), count, 'the focused row is kept');
  assert.ok(drawn().some((row) => place(row) === 2500));
  assert.ok(!drawn().some((row) => place(row) === 1), 'rows left behind are dropped');
  assert.equal(height(), count * 30);
  const middle = drawn().find((row) => place(row) === 2500);
  middle.click();
  assert.equal(w.eval('selected.rel'), name(2499));
  await scrollTo(0);
  await scrollTo(2500 * 30);
  const again = drawn().find((row) => place(row) === 2500);
  assert.equal(again.getAttribute('aria-selected'), 'true', 'the selection is drawn when its row comes back');

  // The row menu and a redraw from a row far down the list.
  await scrollTo(0);
  drawn()[0].focus();
  key('End');
  key('ContextMenu');
  assert.equal(p.byId('ctx').querySelector('[role="menu"]').getAttribute('aria-label'), 'Actions for ' + name(count - 1));
  key('Escape');
  assert.equal(place(active()), count);
  await w.refreshBrowser('');
  const fresh = p.byId('browser').querySelector('[role="grid"]');
  assert.equal(active().closest('[role="grid"]'), fresh);
  assert.equal(active().dataset.rel, name(count - 1), 'the focus stays on its row through a redraw');
  assert.equal(place(active()), count);
});

// Rows that leave the window are refilled for the rows coming in: each row
// drawn shows its own entry and nothing of the one it showed before (the
// ignored mark, the open file, the selection, the Share button, dragging).
test('rows left behind by a scroll are reused, each showing only its own entry', async (t) => {
  const folders = Array.from({ length: 150 }, (_, i) => (i % 50 === 7 ? 'Team ' + i + ' [g' + i + ']' : 'd' + String(i).padStart(4, '0')));
  const files = Array.from({ length: 850 }, (_, i) => 'f' + String(i).padStart(4, '0') + (i % 7 === 3 ? '.bak' : '.md'));
  const entries = [...files.slice().reverse(), ...folders.map((f) => f + '/x.md')];
  const { p, w } = await browserPage({ roots: { [ROOT]: entries }, storage: { showIneligibleFiles: '1' } });
  t.after(() => p.close());
  const order = [...folders.slice().sort((a, b) => w.eval('compareFileNames')(a, b)), ...files];
  const count = order.length;
  const opened = 'f0100.md';
  w.eval('state').currentRelPath = opened;
  await w.refreshBrowser('');
  const grid = p.byId('browser').querySelector('[role="grid"]');
  const drawn = () => [...grid.querySelectorAll(':scope > [role="row"]')];
  const place = (row) => Number(row.getAttribute('aria-rowindex'));
  const scrollTo = async (top) => {
    grid.getBoundingClientRect = () => ({ top: -top, bottom: count * 30 - top, left: 0, right: 0, width: 0, height: count * 30 });
    w.dispatchEvent(new w.Event('scroll'));
    await p.clock.advance(20);
  };
  assert.equal(grid.getAttribute('aria-rowcount'), String(count));
  // Not the first row: the tab stop stays where it is.
  const first = drawn().find((row) => row.dataset.rel === 'd0005');
  drawn().find((row) => row.dataset.rel === 'd0001').click();
  const selected = w.eval('selected.rel');
  const seen = new Set(drawn());
  let reused = false;
  for (let top = 0; top <= count * 30; top += 2400) {
    await scrollTo(top);
    for (const row of drawn()) {
      if (!seen.has(row)) seen.add(row);
      else if (row === first && row.dataset.rel !== 'd0005') reused = true;
      const name = order[place(row) - 1];
      const isDir = place(row) <= folders.length;
      const shown = name.replace(/ \[g\d+\]$/, '');
      const label = row.querySelector('.name').textContent;
      assert.equal(row.dataset.rel, name, 'row ' + place(row));
      assert.equal(row.dataset.dir, isDir ? '1' : '0', name);
      assert.equal(label, shown + (name.endsWith('.bak') ? 'ignored' : ''), name);
      assert.equal(row.classList.contains('entry-ignored'), name.endsWith('.bak'), name);
      assert.equal(row.classList.contains('open'), name === opened, name);
      assert.equal(row.getAttribute('aria-selected'), name === selected ? 'true' : 'false', name);
      assert.equal(row.classList.contains('selected'), name === selected, name);
      assert.equal(row.draggable, !isDir, name);
      assert.equal(row.querySelectorAll('button').length, name === shown ? 0 : 1, name + ': Share only on a group folder');
      assert.equal(row.getAttribute('tabindex'), row === drawn().find((r) => r.getAttribute('tabindex') === '0') ? '0' : '-1');
    }
  }
  assert.ok(reused, 'a row that left the window came back showing another entry');
  assert.ok(seen.size < count / 2, 'far fewer rows made than entries passed: ' + seen.size);
});

test('the all-roots view draws a window of a large root too, and End reaches its last group folder', async (t) => {
  const count = 1200;
  const folders = Array.from({ length: count }, (_, i) => 'G' + String(i).padStart(4, '0') + ' [g' + i + ']/');
  const { p, w } = await browserPage({ roots: { [ROOT]: folders } });
  t.after(() => p.close());
  p.byId('viewAllRoots').click();
  await flush();
  const grid = p.byId('browser').querySelector('.root-items[role="grid"]');
  assert.equal(grid.getAttribute('aria-rowcount'), String(count));
  assert.ok(grid.querySelectorAll('[role="row"]').length < 300);
  grid.querySelector('[role="row"]').focus();
  p.document.activeElement.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'End', bubbles: true, cancelable: true }));
  const last = p.document.activeElement;
  assert.equal(last.getAttribute('aria-rowindex'), String(count));
  assert.equal(last.getAttribute('aria-label'), 'G' + String(count - 1).padStart(4, '0') + ', folder');
  last.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
  await flush();
  assert.equal(w.eval('currentFolder'), 'G' + String(count - 1).padStart(4, '0') + ' [g' + (count - 1) + ']');
});

// A long listing is filtered and checked in slices: the ignored files it
// leaves out are counted and gone from the grid's length, and the pane
// around it is drawn square (its dashed round frame costs a frame its
// length); a short listing after it has its round frame back.
test('a long listing leaves out and counts its ignored files, in a square frame', async (t) => {
  const names = Array.from({ length: 3000 }, (_, i) => 'n' + String(i).padStart(4, '0') + (i % 3 === 1 ? '.bak' : '.md'));
  const { p, w } = await browserPage({ roots: { [ROOT]: [...names, 'small/a.md', 'small/b.bak'] } });
  t.after(() => p.close());
  const pane = p.byId('browser');
  await w.refreshBrowser('');
  const grid = pane.querySelector('[role="grid"]');
  assert.equal(grid.getAttribute('aria-rowcount'), String(2000 + 1));
  assert.match(pane.querySelector('.hidden-note').textContent, /^1000 ignored files hidden/);
  assert.ok(!rowNames(p).some((n) => n.endsWith('.bak')));
  assert.ok(pane.classList.contains('long-list'));
  await w.refreshBrowser('small');
  assert.deepEqual(rowNames(p), ['a.md']);
  assert.ok(!pane.classList.contains('long-list'));
});

test('the filter keeps the listing as it is while nothing is left out, and leaves out exactly the ignored past any slice', async (t) => {
  const { p, w } = await browserPage();
  t.after(() => p.close());
  const listing = (n, ignoredAt) =>
    Array.from({ length: n }, (_, i) => ({ is_dir: false, name: 'n' + i + (ignoredAt.includes(i) ? '.bak' : '.md'), rel: 'n' + i, size: 1 }));
  const cases = [
    { n: 3000, ignoredAt: [] },
    { n: 3000, ignoredAt: [2500] },
    { n: 3000, ignoredAt: [0, 1023, 1024, 2999] },
    { n: 5, ignoredAt: [4] },
  ];
  for (const { n, ignoredAt } of cases) {
    const list = listing(n, ignoredAt);
    const names = list.map((item) => item.name);
    const out = await w.filterBrowserItemsAsync(list, ROOT);
    const label = `${n} entries, ignored at ${ignoredAt}`;
    assert.deepEqual(out.items.map((item) => item.name), names.filter((_, i) => !ignoredAt.includes(i)), label);
    assert.equal(out.hiddenFiles, ignoredAt.length, label);
    assert.equal(out.items === list, ignoredAt.length === 0, label + ': the same array only when all is kept');
    assert.deepEqual(list.map((item) => item.name), names, label + ': the listing itself unchanged');
  }
  // A listing that cannot be changed is copied, not ordered in place.
  const frozen = Object.freeze([{ is_dir: false, name: 'b.md', rel: 'b.md' }, { is_dir: false, name: 'a.md', rel: 'a.md' }]);
  const out = await w.filterBrowserItemsAsync(frozen, ROOT);
  assert.notEqual(out.items, frozen);
  const view = w.applyFileView(out.items, ROOT, { inPlace: true });
  assert.deepEqual(Array.from(view, (item) => item.name), ['a.md', 'b.md']);
});

// A large folder's first rows are drawn as soon as the bridge hands them
// over; the rest joins them in place. What the user does on the first rows
// meanwhile stands, and a view asked for meanwhile is never drawn over.
test('the first rows of a large folder come ahead of the rest; input on them and a folder left meanwhile', async (t) => {
  const count = 5000;
  const name = (i) => 'f' + String(i).padStart(5, '0') + (i % 1000 === 999 ? '.bak' : '.md');
  const names = [...Array.from({ length: count }, (_, i) => 'big/' + name(i)), 'small/a.md', 'small/b.md'];
  const copy = { files: {}, groups: {} };
  const { p, w, host } = await browserPage({ roots: { [ROOT]: names }, commands: { get_state: () => copy } });
  t.after(() => p.close());
  host.kept.add('get_state');
  await w.refreshBrowser('');
  let release = null;
  host.earlyItems = 1500;
  host.restOfAnswer = (cmd, args) => (['big', 'mid'].includes(args.path) ? new Promise((resolve) => (release = resolve)) : null);
  const pane = p.byId('browser');
  const grid = () => pane.querySelector('[role="grid"]');
  const drawn = () => [...grid().querySelectorAll(':scope > [role="row"]')];
  const place = (row) => Number(row.getAttribute('aria-rowindex'));
  const key = (k) => p.document.activeElement.dispatchEvent(new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

  // The first rows, their count untold until the rest is in; opened from
  // the focused row of its folder, the focus goes on to the first row.
  drawn()[0].focus();
  const opening = w.refreshBrowser('big');
  await flush();
  assert.ok(release, 'the rest is held');
  assert.equal(grid().getAttribute('aria-rowcount'), '-1');
  assert.equal(drawn()[0].querySelector('.name').textContent, name(0));
  assert.equal(p.document.activeElement, drawn()[0]);
  assert.equal(w.eval('currentFolder'), 'big');
  // A click, then keys, on the first rows while the rest is on its way.
  const clicked = drawn()[2];
  clicked.click();
  clicked.focus();
  key('ArrowDown');
  assert.equal(place(p.document.activeElement), 4);
  release();
  await opening;
  await flush();
  // The rest joins in place: the same rows, the selection and the focus kept;
  // the ignored files of the rest counted.
  assert.equal(grid().getAttribute('aria-rowcount'), String(count - 5));
  assert.ok(clicked.isConnected);
  assert.equal(clicked.getAttribute('aria-selected'), 'true');
  assert.equal(w.eval('selected.rel'), 'big/' + name(2));
  assert.equal(place(p.document.activeElement), 4);
  assert.match(pane.querySelector('.hidden-note').textContent, /^5 ignored files hidden/);
  key('End');
  assert.equal(place(p.document.activeElement), count - 5);
  assert.equal(p.document.activeElement.querySelector('.name').textContent, name(count - 2));

  // A new state copy while the rest arrives: the whole view is drawn again,
  // the selection and the focus kept on their rows.
  w.eval('selectRow(null, null, false)');
  p.document.activeElement.blur();
  await w.refreshBrowser('');
  release = null;
  const changed = w.refreshBrowser('big');
  await flush();
  drawn()[5].click();
  drawn()[5].focus();
  const before = grid();
  await flush();
  w.eval('STATE = { files: {}, groups: {} }');
  release();
  await changed;
  await flush();
  assert.notEqual(grid(), before);
  assert.equal(grid().getAttribute('aria-rowcount'), String(count - 5));
  assert.equal(w.eval('selected.rel'), 'big/' + name(5));
  assert.equal(p.document.activeElement.dataset.rel, 'big/' + name(5));
  assert.equal(grid().querySelector('[aria-selected="true"]').dataset.rel, 'big/' + name(5));

  // Left while its rest arrives: the folder asked for after it stays.
  w.eval('selectRow(null, null, false)');
  p.document.activeElement.blur();
  release = null;
  await w.refreshBrowser('');
  const away = w.refreshBrowser('big');
  await flush();
  const left = w.refreshBrowser('small');
  await flush();
  assert.ok(release);
  assert.deepEqual(rowNames(p), ['a.md', 'b.md']);
  release();
  await Promise.all([away, left]);
  await flush();
  assert.deepEqual(rowNames(p), ['a.md', 'b.md'], 'the folder left is not drawn over the one asked for after it');
  assert.equal(w.eval('currentFolder'), 'small');

  // A listing too short for its order to be checked later joins its first rows too,
  // the note of ignored files put in where the first rows had none.
  const mid = Array.from({ length: 1800 }, (_, i) => 'mid/m' + String(i).padStart(4, '0') + (i === 1700 ? '.bak' : '.md'));
  host.commands.list_dir = fakeTree({ [ROOT]: [...names, ...mid] });
  release = null;
  const middle = w.refreshBrowser('mid');
  await flush();
  const firstGrid = grid();
  assert.equal(firstGrid.getAttribute('aria-rowcount'), '-1');
  release();
  await middle;
  await flush();
  assert.equal(grid(), firstGrid);
  assert.equal(grid().getAttribute('aria-rowcount'), '1799');
  assert.match(pane.querySelector(':scope > .hidden-note').textContent, /^1 ignored files hidden/);
  assert.ok(pane.querySelector(':scope > .hidden-note').compareDocumentPosition(grid()) & w.Node.DOCUMENT_POSITION_FOLLOWING);

  // Slower than the folder asked for after it, a whole listing is dropped too.
  host.earlyItems = 0;
  let answer = null;
  host.commands.list_dir = (args) => (args.path === 'big' ? new Promise((resolve) => (answer = () => resolve(fakeTree({ [ROOT]: names })(args)))) : fakeTree({ [ROOT]: names })(args));
  const slow = w.refreshBrowser('big');
  await flush();
  assert.ok(answer);
  await w.refreshBrowser('small');
  answer();
  await slow;
  await flush();
  assert.deepEqual(rowNames(p), ['a.md', 'b.md']);
});
