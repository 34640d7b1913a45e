'use strict';
// The set-up dialog on the real page: step gating, fresh folder
// suggestions, automatic opening and its dismiss mark, group search paging
// and stale answers, the Explore pager, the progress rows and monitor, and
// the set-up run with its failures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

// Displayed inside the set-up dialog (whether the dialog itself is open is asked apart).
const inSetup = (p, node) => isDisplayed(node, p.byId('setupModal'));

const SIGNED_IN = { auth_token: 'tok', user_id: 'u1', root_path: '/home/u/docs', root_paths: ['/home/u/docs'] };

async function pageWith(commands = {}, options = {}) {
  const host = new FakeHost({
    load_settings: () => ({}),
    estimate_sync: () => ({ candidate_count: 12, new_count: 2, changed_count: 3 }),
    list_setup_groups: () => ({ groups: [], total_count: 0 }),
    save_settings: () => null,
    update_user_flags: () => null,
    ...commands,
  });
  const p = await loadPage({ host, ...options });
  return { p, host, w: p.window };
}

// A value of the page's realm as a plain value of this one.
const val = (w, expr) => JSON.parse(w.eval('JSON.stringify(' + expr + ')'));

const stepView = (p) => ({
  step: p.byId('setupModal').getAttribute('data-step'),
  hint: p.byId('setupStepHint').textContent,
  next: [!inSetup(p, p.byId('setupNext')), p.byId('setupNext').disabled, p.byId('setupNext').textContent],
  status: p.byId('setupStatus').textContent,
});

test('steps are gated by the mode and the folders; the fresh flow counts two steps', async (t) => {
  const { p, w } = await pageWith();
  t.after(() => p.close());
  const chip = (n) => p.document.querySelector(`#setupModal [data-setup-step="${n}"]`);
  w.eval('openSetupUtility({ auto: false })');
  assert.ok(p.byId('setupModal').classList.contains('show'));
  assert.equal(p.byId('setupModal').getAttribute('data-mode-selected'), '0');
  assert.deepEqual(stepView(p).next, [false, true, 'Next']);
  chip(3).click();
  assert.deepEqual([stepView(p).step, stepView(p).status], ['1', 'Choose how you want to set up folders first.']);
  assert.equal(p.byId('setupIntroText').textContent, 'Choose one option to get started.');
  assert.equal(p.byId('setupImpactMode').textContent, 'Choose a folder setup option first.');

  p.byId('setupChooseTrackRoots').click();
  assert.equal(p.byId('setupChooseTrackRoots').getAttribute('aria-pressed'), 'true');
  assert.equal(stepView(p).status, '');
  assert.deepEqual(stepView(p).next, [false, true, 'Next']);
  chip(3).click();
  assert.deepEqual([stepView(p).step, stepView(p).status], ['1', 'Add at least one folder before continuing.']);

  w.eval("SETUP_SOURCES = ['/data/a']; renderSetupFolderList(); renderSetupStepper();");
  assert.deepEqual(stepView(p).next, [false, false, 'Next']);
  p.byId('setupNext').click();
  assert.deepEqual([stepView(p).step, stepView(p).hint, stepView(p).next[2]], ['2', 'Step 2 of 3: Map groups', 'Preview']);
  assert.equal(inSetup(p, p.byId('setupBack')), true);
  p.byId('setupNext').click();
  assert.equal(stepView(p).step, '3');
  assert.equal(inSetup(p, p.byId('runSetup')), true);
  assert.equal(inSetup(p, p.byId('setupNext')), false);
  assert.equal(inSetup(p, p.byId('setupSyncProgressCard')), false, 'no progress card on step 3 before a run');

  p.byId('setupChooseFresh').click();
  w.eval('setSetupStep(1)');
  assert.equal(p.byId('setupModal').getAttribute('data-fresh-flow'), '1');
  assert.deepEqual([stepView(p).hint, stepView(p).next[2]], ['Step 1 of 2: Choose folders', 'Preview']);
  assert.equal(inSetup(p, chip(2)), false);
  assert.equal(chip(3).textContent, '2. Preview and run');
  p.byId('setupNext').click();
  assert.deepEqual([stepView(p).step, stepView(p).hint], ['3', 'Step 2 of 2: Preview and run']);
  p.byId('setupBack').click();
  assert.equal(stepView(p).step, '1');

  // A plain opening keeps the last mode but shows it unchosen.
  w.eval('closeSetupUtility(); openSetupUtility({ auto: false, seedFromRoots: true })');
  assert.equal(p.byId('setupChooseFresh').getAttribute('data-active'), '0');
  assert.equal(p.byId('setupNext').disabled, true);
});

test('each mode and step displays its own sections', async (t) => {
  const { p, w } = await pageWith();
  t.after(() => p.close());
  const ids = ['setupRootModesSection', 'setupFoldersPane', 'setupGroupPane', 'setupMapHint', 'setupFreshSection',
    'setupImpactCard', 'setupConfirmSection'];
  const view = () => {
    const row = p.document.querySelector('#setupFolderList .setup-folder-item');
    const rowParts = row ? ['.setup-folder-picker', '.setup-folder-clear', '.setup-folder-remove'].map((sel) => inSetup(p, row.querySelector(sel))) : [];
    return [ids.filter((id) => inSetup(p, p.byId(id))), rowParts, inSetup(p, p.byId('setupAutoCreateGroupsRow'))];
  };
  w.eval("openSetupUtility({ auto: false }); SETUP_SOURCES = ['/data/a']; renderSetupFolderList();");
  const cases = [
    ['', 1, [['setupRootModesSection'], [false, false, false], false]],
    // Step 1 keeps each row's Remove (a folder put there by default can go), not its picker or Clear.
    ['track_roots', 1, [['setupRootModesSection', 'setupFoldersPane'], [false, false, true], false]],
    ['track_roots', 2, [['setupFoldersPane', 'setupGroupPane'], [true, true, true], true]],
    ['track_roots', 3, [['setupImpactCard', 'setupConfirmSection'], [false, false, false], false]],
    ['fresh_velorin', 1, [['setupRootModesSection', 'setupMapHint', 'setupFreshSection'], [false, false, false], false]],
    ['fresh_velorin', 3, [['setupImpactCard', 'setupConfirmSection'], [false, false, false], false]],
  ];
  for (const [mode, step, want] of cases) {
    if (mode) w.eval(`setSetupMode('${mode}'); setSetupStep(${step});`);
    assert.deepEqual(view(), want, `${mode || 'no mode'} step ${step}`);
  }
  // The panes of step 2 stand side by side; step 1 has one column.
  w.eval("setSetupMode('track_roots'); setSetupStep(2);");
  assert.equal(w.getComputedStyle(p.byId('setupRootsSection')).gridTemplateColumns, 'repeat(2, minmax(0, 1fr))');
  w.eval('setSetupStep(1)');
  assert.equal(w.getComputedStyle(p.byId('setupRootsSection')).gridTemplateColumns, '1fr');
  // The chips show where the user is and what is done.
  w.eval('setSetupStep(3)');
  const chips = [...p.document.querySelectorAll('#setupModal .setup-step-chip')];
  assert.deepEqual(chips.map((c) => [c.getAttribute('data-active'), c.getAttribute('data-complete')]), [['0', '1'], ['0', '1'], ['1', '0']]);
});

test('the fresh folder is suggested from the active root', async (t) => {
  const { p, w } = await pageWith();
  t.after(() => p.close());
  const cases = [
    ['C:\\Users\\user\\Documents', 'C:\\Users\\user\\Documents\\Velorin'],
    ['/home/user/docs/', '/home/user/docs/Velorin'],
    ['D:\\work\\VELORIN\\', 'D:\\work\\VELORIN'],
    ['', 'No location selected yet.'],
  ];
  for (const [root, shown] of cases) {
    p.byId('root').value = root;
    w.eval("openSetupUtility({ auto: true, mode: 'fresh_velorin', resetSelection: true })");
    assert.equal(p.byId('setupFreshRootPath').textContent, shown, root);
    assert.equal(w.eval('SETUP_SOURCES.length'), 0);
    w.eval('closeSetupUtility(false)');
  }
  assert.deepEqual(
    [['', 'x'], ['a/', 'x'], ['C:\\a', 'x'], ['/a', 'x'], ['C:\\a/b', 'x']].map(([b, l]) => w.eval(`joinPath(${JSON.stringify(b)}, 'x')`)),
    ['x', 'a/x', 'C:\\a\\x', '/a/x', 'C:\\a/b/x'],
  );
});

test('automatic opening happens once per user; closing it sets the dismiss mark, a button opening never does', async (t) => {
  const { p, w, host } = await pageWith({
    load_settings: () => SIGNED_IN,
    get_state: () => ({ files: {}, groups: { g7: '/home/u/docs' } }),
    list_setup_groups: () => ({ groups: [{ group_id: 'g7', name: 'Seven' }], total_count: 1 }),
  });
  t.after(() => p.close());
  // A user who has already seen the get-started dialog.
  w.eval("updateOnboardingState({ get_started_seen_at: '2026-01-01T00:00:00.000Z' })");
  w.eval('CFG = ' + JSON.stringify(SIGNED_IN) + '; STATE = { files: {}, groups: {} }; ROOT_PATHS = ["/home/u/docs"];');
  w.eval('maybeAutoOpenSetupUtility()');
  const modal = p.byId('setupModal');
  assert.equal(modal.dataset.auto, '1');
  assert.equal(p.byId('setupStatus').textContent, 'Choose how you want to set up folders.');
  assert.equal(w.localStorage.getItem('setupUtilityDismissed:u1'), null);
  w.eval('closeSetupUtility(false); maybeAutoOpenSetupUtility()');
  assert.equal(modal.classList.contains('show'), false, 'once per user while the page is loaded');

  w.eval("SETUP_AUTO_PROMPTED_FOR = ''; maybeAutoOpenSetupUtility()");
  p.byId('closeSetup').click();
  assert.equal(w.localStorage.getItem('setupUtilityDismissed:u1'), '1');
  w.eval("SETUP_AUTO_PROMPTED_FOR = ''; maybeAutoOpenSetupUtility()");
  assert.equal(modal.classList.contains('show'), false, 'dismissed');

  w.eval("CFG.user_id = 'u2'; STATE = { files: {}, groups: { g7: '/home/u/docs' } }; SETUP_AUTO_PROMPTED_FOR = '';");
  p.byId('openSetupUtility').click();
  await p.flush();
  // Seeded from the roots: the folder bound in the state shows its group,
  // named once the group list holds it.
  const badge = () => p.document.querySelector('#setupFolderList .badge').textContent;
  assert.equal(badge(), 'Group: Seven');
  assert.deepEqual(host.called('list_setup_groups').at(-1).args.ownOnly, true);
  p.byId('closeSetup').click();
  assert.equal(w.localStorage.getItem('setupUtilityDismissed:u2'), null);

  // Signing out closes an automatic opening without the mark.
  w.eval("STATE = { files: {}, groups: {} }; SETUP_AUTO_PROMPTED_FOR = ''; maybeAutoOpenSetupUtility();");
  assert.equal(modal.dataset.auto, '1');
  w.eval('CFG = {}; updateLoginState();');
  assert.equal(modal.classList.contains('show'), false);
  assert.equal(w.localStorage.getItem('setupUtilityDismissed:u2'), null);
});

test('the group search pages by 40 up to six pages, debounces typing and drops stale answers', async (t) => {
  let total;
  let perPage = null;
  const { p, w, host } = await pageWith({
    list_setup_groups: (args) => {
      if (args.ownOnly) return { groups: [{ group_id: 'own', name: 'Own' }], total_count: 1 };
      const start = (args.page - 1) * args.pageSize;
      const count = Math.max(0, Math.min(args.pageSize, (perPage === null ? total : perPage) - start));
      const groups = Array.from({ length: count }, (_, i) => ({ group_id: `g${start + i}`, name: `G ${start + i}` }));
      // One group comes back on every page: it is listed once. It comes past
      // the page's size on a full page, so there it is cut off.
      groups.push({ group_id: 'dup', name: 'Dup' });
      return { groups, total_count: perPage === null ? total : 0 };
    },
  });
  t.after(() => p.close());
  w.eval("CFG = { auth_token: 'tok', user_id: 'u1' };");
  const search = async (text) => {
    host.calls.length = 0;
    await w.eval(`runSetupGroupSearch(${JSON.stringify(text)})`);
    return [host.called('list_setup_groups').map((c) => c.args.page), p.byId('setupStatus').textContent];
  };
  total = 99;
  assert.deepEqual(await search(' plan '), [[1, 2, 3], 'Found 100 matching groups.']);
  assert.deepEqual(host.called('list_setup_groups')[0].args, {
    ownOnly: false, own_only: false, query: 'plan', page: 1, pageSize: 40, page_size: 40,
  });
  total = 300;
  assert.deepEqual(await search('plan'), [[1, 2, 3, 4, 5, 6], 'Showing 240 of 300 matching groups.']);
  total = 0;
  perPage = 80;
  // No total from the service: the paging ends after the first page, full or not.
  assert.deepEqual(await search('plan'), [[1], 'Found 40 matching groups.']);
  perPage = null;
  total = 0;
  assert.deepEqual(await search('solo'), [[1], 'Found 1 matching group.']);
  assert.deepEqual(await search(''), [[1], '']);
  assert.deepEqual(val(w, 'SETUP_GROUPS.map((g) => g.group_id)'), ['own']);

  // Three keys within 220 ms: one search, for the whole text.
  host.calls.length = 0;
  total = 5;
  const box = p.byId('setupGroupSearch');
  for (const text of ['pl', 'pla', 'plan']) {
    box.value = text;
    box.dispatchEvent(new w.Event('input'));
    await p.clock.advance(100);
  }
  await p.clock.advance(220);
  assert.deepEqual(host.called('list_setup_groups').map((c) => c.args.query), ['plan']);
  // The local filter hides a group the service matched elsewhere.
  assert.deepEqual([...p.document.querySelectorAll('#setupGroupList .setup-group-card')].map((c) => c.dataset.gid), []);
  box.value = 'g 1';
  box.dispatchEvent(new w.Event('input'));
  assert.deepEqual([...p.document.querySelectorAll('#setupGroupList .setup-group-card')].map((c) => c.dataset.gid), ['g1']);

  // An answer for an older search is dropped.
  let release;
  host.commands.list_setup_groups = () => new Promise((resolve) => {
    release = () => resolve({ groups: [{ group_id: 'late', name: 'Late' }], total_count: 1 });
  });
  const older = w.eval("runSetupGroupSearch('old')");
  await p.flush();
  w.eval('SETUP_GROUP_SEARCH_SEQ += 1');
  release();
  await older;
  assert.equal(w.eval('SETUP_GROUPS.some((g) => g.group_id === "late")'), false);
  assert.equal(p.byId('setupStatus').textContent, 'Searching groups for "old"...');
});

test('group creation and failures reach the status line', async (t) => {
  const { p, w } = await pageWith({
    create_group_for_setup: (args) => (args.name === 'Bad' ? Promise.reject('Name taken') : { group_id: ' n1 ', name: '' }),
  });
  t.after(() => p.close());
  w.eval("CFG = { auth_token: 'tok', user_id: 'u1' };");
  w.prompt = () => '  Field  ';
  assert.deepEqual(JSON.parse(JSON.stringify(await w.eval('createSetupGroup()'))), { group_id: 'n1', name: 'Field' });
  assert.equal(p.byId('setupStatus').textContent, 'Created group "Field".');
  w.prompt = () => 'Bad';
  assert.equal(await w.eval('createSetupGroup()'), null);
  assert.equal(p.byId('setupStatus').textContent, 'Failed to create group: Name taken');
  w.prompt = () => null;
  assert.equal(await w.eval('createSetupGroup()'), null);
});

test('the Explore pager counts pages of 30 and keeps the filters; cards assign to the chosen folder', async (t) => {
  let total = 95;
  const { p, w, host } = await pageWith({
    list_setup_groups: (args) => ({
      groups: total ? [{ group_id: 'e1', name: '<b>E</b>', visibility: 'Public', user_count: 4, description: 'About' }] : [],
      total_count: total,
    }),
  });
  t.after(() => p.close());
  w.eval("CFG = { auth_token: 'tok', user_id: 'u1' }; SETUP_MODE_SELECTED = true; SETUP_MODE = 'track_roots'; SETUP_SOURCES = ['/data/team'];");
  w.eval('openSetupExploreGroups()');
  await p.flush();
  const pager = () => [p.byId('setupExplorePageText').textContent, p.byId('setupExplorePrev').disabled, p.byId('setupExploreNext').disabled];
  assert.deepEqual(pager(), ['Page 1 of 4 • 1 shown / 95 total', true, false]);
  assert.equal(p.byId('setupExploreStatus').textContent, 'Showing 1 groups from all groups.');
  const card = p.document.querySelector('#setupExploreList .setup-group-card');
  assert.equal(card.querySelector('.setup-group-name').innerHTML, '&lt;b&gt;E&lt;/b&gt;', 'names go in as text');
  assert.deepEqual([...card.querySelectorAll('.chip')].map((c) => c.textContent), ['public', '4 members']);

  p.byId('setupExploreVisibility').value = 'private';
  p.byId('setupExploreScope').value = 'mine';
  p.byId('setupExploreNext').click();
  await p.flush();
  const last = host.called('list_setup_groups').at(-1).args;
  assert.deepEqual([last.page, last.pageSize, last.ownOnly, last.visibility, last.category, last.sort], [2, 30, true, 'private', null, null]);
  p.byId('setupExploreCategory').value = 'Research';
  p.byId('setupExploreCategory').dispatchEvent(new w.Event('input'));
  await p.clock.advance(220);
  assert.deepEqual([host.called('list_setup_groups').at(-1).args.page, host.called('list_setup_groups').at(-1).args.category], [1, 'Research']);

  // The only candidate folder is chosen, so Assign works at once.
  [...p.document.querySelectorAll('#setupExploreList button')].find((b) => b.textContent === 'Assign').click();
  assert.deepEqual(val(w, "assignmentForFolder('/data/team')"), { group_id: 'e1', name: '<b>E</b>' });
  assert.equal(p.byId('setupExploreStatus').textContent, 'Assigned "team" to "<b>E</b>".');

  total = 0;
  p.byId('setupExploreRefresh').click();
  await p.flush();
  assert.deepEqual(pager(), ['Page 1 of 1 • 0 shown', true, true]);
  assert.equal(p.byId('setupExploreStatus').textContent, 'No groups match these filters.');
});

test('tasks count under the longest matching root; rows read as their counts say', async (t) => {
  const { p, w } = await pageWith();
  t.after(() => p.close());
  const match = (path, roots) => w.eval(`setupTaskRootMatch(${JSON.stringify(path)}, ${JSON.stringify(roots)})`);
  const cases = [
    ['C:\\data\\team\\x', ['C:\\data', 'C:\\data\\team'], 'C:\\data\\team'],
    ['/r/a/b', ['/r/a/', '/r'], '/r/a/'],
    ['/r/A/b', ['/r/a'], null],
    ['/r/ab', ['/r/a'], null],
    ['/r/a', ['/r/a', '/r/a/'], '/r/a'],
    ['', ['/r'], null],
  ];
  for (const [path, roots, want] of cases) assert.equal(match(path, roots), want, path);

  const state = {
    files: { '/r/a/one.md': { document_id: ' d1 ' }, '/r/b/two.md': { documentId: 'd2' }, '/x/y.md': { document_id: 'd3' } },
    tasks: {
      d1: { status: 'COMPLETED' },
      d2: { status: 'processing' },
      d3: { status: 'failed' },
      d4: { status: 'failed', path: '/r/b/four.md' },
      d5: { path: '/r/a/five.md' },
      d6: { status: 'error', path: '/r/c/six.md' },
    },
  };
  const rows = val(w, `summarizeSetupSyncRoots(${JSON.stringify(state)}, ['/r/a', '/r/b', '/r/c', '/r/d'])`);
  assert.deepEqual(rows.map((r) => [r.root, r.total, r.active, r.completed, r.failed]), [
    ['/r/a', 2, 1, 1, 0], ['/r/b', 2, 1, 0, 1], ['/r/c', 1, 0, 0, 1], ['/r/d', 0, 0, 0, 0],
  ]);
  w.eval(`renderSetupSyncProgress(${JSON.stringify(rows)}, { syncing: false })`);
  const texts = () => [...p.document.querySelectorAll('#setupSyncProgressList .setup-sync-row')].map((r) => r.textContent);
  assert.deepEqual(texts(), ['a1/2 complete • 1 in progress', 'b0/2 complete • 1 in progress', 'c0/1 complete • 1 failed', 'dNo changed docs']);
  w.eval("renderSetupSyncProgress([{ root: '/r/e', total: 3, active: 0, completed: 3, failed: 0 }, { root: '/', total: 0, active: 0, completed: 0, failed: 0 }], { syncing: true })");
  assert.deepEqual(texts(), ['eCompleted (3 docs)', '/Waiting for changes...']);
});

test('the monitor polls every 2.5 s, stops after two idle polls or 20 minutes, and drops answers of a stopped run', async (t) => {
  let status = { status: 'syncing' };
  let tasks = { d1: { status: 'processing', path: '/r/a/x' } };
  const { p, w, host } = await pageWith({
    get_state: () => ({ files: {}, tasks }),
    get_status: () => (status instanceof Error ? Promise.reject(status.message) : status),
  });
  t.after(() => p.close());
  const text = () => p.byId('setupSyncProgressList').textContent;
  // Other panes poll the status too: the monitor is seen by its own timer.
  const monitorTimers = () => p.clock.intervals().filter((ms) => ms === 2500).length;
  w.Date.now = () => p.clock.now;
  w.eval("startSetupSyncMonitor(['/r/a'])");
  assert.equal(isDisplayed(p.byId('setupSyncProgressCard'), p.byId('setupConfirmSection')), true);
  await p.flush();
  assert.equal(monitorTimers(), 1);
  assert.equal(text(), 'a0/1 complete • 1 in progress', 'the first poll runs at once');

  status = new Error('');
  await p.clock.advance(2500);
  assert.equal(text(), 'Progress unavailable: unknown error');
  status = { status: 'idle' };
  tasks = { d1: { status: 'completed', path: '/r/a/x' } };
  await p.clock.advance(2500);
  assert.equal(w.eval('SETUP_SYNC_MONITOR_IDLE_TICKS'), 1);
  await p.clock.advance(2500);
  assert.equal(w.eval('SETUP_SYNC_MONITOR_ROOTS.length'), 0, 'stopped at the second idle poll');
  assert.equal(text(), 'aCompleted (1 docs)', 'the card keeps its last rows');
  assert.equal(monitorTimers(), 0);

  // Still busy after twenty minutes: stops with the rows showing progress.
  status = { status: 'processing' };
  tasks = { d1: { status: 'queued', path: '/r/a/x' } };
  w.eval("startSetupSyncMonitor(['/r/a'])");
  await p.clock.advance(1200000 + 2500);
  assert.equal(w.eval('SETUP_SYNC_MONITOR_ROOTS.length'), 0);
  assert.equal(text(), 'a0/1 complete • 1 in progress');

  // A poll answered after a stop and restart does not touch the new run.
  const waiting = [];
  host.commands.get_status = () => new Promise((resolve) => waiting.push(resolve));
  w.eval("startSetupSyncMonitor(['/r/a'])");
  await p.flush();
  w.eval("startSetupSyncMonitor(['/r/b'])");
  await p.flush();
  waiting[0]({ status: 'idle' });
  await p.flush();
  assert.equal(w.eval('SETUP_SYNC_MONITOR_IDLE_TICKS'), 0);
  assert.equal(text(), 'bWaiting for changes...');
  w.eval('stopSetupSyncMonitor()');
  assert.equal(isDisplayed(p.byId('setupSyncProgressCard'), p.byId('setupConfirmSection')), false);
});

test('the set-up run applies the roots, groups and mappings, and stops at the first failure', async (t) => {
  const sent = [];
  const fails = {};
  const rec = (name) => (args) => {
    sent.push([name, args]);
    if (fails[name] && fails[name](args)) return Promise.reject(`${name} refused`);
    if (name === 'create_group_for_setup') return { group_id: `new-${args.name}`, name: '' };
    if (name === 'get_state') return { files: {}, groups: {}, tasks: {} };
    return null;
  };
  const names = ['save_settings', 'create_group_for_setup', 'map_folder_to_group', 'repair_state_cmd', 'get_state', 'sync_once', 'get_status'];
  const commands = Object.fromEntries(names.map((n) => [n, rec(n)]));
  // The other panes' parts of the run, kept apart from what it sends: the
  // budget check's estimate (its first-sync preview waits for the user) and
  // the file browser's listing (refused, so the browser stops there and
  // reads no state of its own).
  const listed = [];
  const previews = [];
  commands.estimate_sync = { candidate_count: 3, new_count: 3 };
  commands.list_dir = (args) => {
    listed.push(args.path);
    return Promise.reject('not listed here');
  };
  const { p, w } = await pageWith(commands);
  t.after(() => p.close());
  const previewShown = () => p.byId('firstSyncPreviewModal').classList.contains('show');
  const run = async (setup) => {
    sent.length = 0;
    listed.length = 0;
    w.eval(`CFG = ${JSON.stringify(SIGNED_IN)}; SETUP_AUTO_PROMPTED_FOR = '';`);
    w.eval("openSetupUtility({ auto: false }); SETUP_SOURCES = ['/d/one', '/d/two', '/d/three']; SETUP_FOLDER_ASSIGNMENTS = {};");
    w.eval(setup);
    const done = w.eval('runSetupUtility()');
    await p.flush();
    // The budget asks with the preview: the user runs the sync.
    if (previewShown()) {
      previews.push(p.byId('firstSyncPreviewFiles').textContent);
      p.byId('firstSyncPreviewRun').click();
    }
    await done;
    await p.flush();
    // What the run sent, up to the sync it started (the monitor's polls follow).
    const upTo = sent.findIndex(([n]) => n === 'sync_once');
    return sent.slice(0, upTo < 0 ? sent.length : upTo + 1).map(([n, a]) =>
      n === 'map_folder_to_group' ? `map ${a.folderPath}=${a.groupId}` : n === 'create_group_for_setup' ? `create ${a.name}` : n);
  };
  const status = () => p.byId('setupStatus').textContent;
  const toastText = () => p.byId('toast').textContent;

  // Track roots, one folder assigned, auto-create for the others, no sync.
  let calls = await run("setSetupMode('track_roots'); assignFolderToGroup('/d/two', { group_id: 'g2', name: 'Two' }); byId('setupRunSync').checked = false;");
  assert.deepEqual(calls, ['save_settings', 'create one', 'map /d/one=new-one', 'map /d/two=g2', 'create three', 'map /d/three=new-three', 'repair_state_cmd', 'get_state']);
  assert.equal(toastText(), 'Setup complete: 3 folders added, 3 folders mapped, 2 groups created.');
  assert.equal(p.byId('setupModal').classList.contains('show'), false, 'no sync: the dialog closes');
  assert.equal(w.localStorage.getItem('setupUtilityDismissed:u1'), '1');
  assert.deepEqual(val(w, '[SETUP_RUNNING, SETUP_AUTO_PROMPTED_FOR, ROOT_PATHS.join(",")]'), [false, 'u1', '/d/one,/d/two,/d/three']);
  assert.deepEqual(sent[0][1].cfg.root_paths, ['/d/one', '/d/two', '/d/three']);
  assert.deepEqual(listed, [''], 'the browser shows the top again');
  assert.deepEqual(previews, [], 'no sync: no budget check');

  // Auto-create off: folders added but not mapped; with sync the dialog stays open.
  calls = await run("setSetupMode('track_roots'); byId('setupAutoCreateGroups').checked = false; byId('setupRunSync').checked = true;");
  assert.deepEqual(calls.filter((c) => c.startsWith('map') || c.startsWith('create') || c === 'sync_once'), ['sync_once']);
  assert.deepEqual(previews, ['3'], 'the budget check asked once, with the first-sync preview');
  // The budget's answer goes with the sync (the check says yes to feedback).
  assert.deepEqual(sent.find(([n]) => n === 'sync_once')[1],
    { apiBase: w.eval('apiBase()'), rootPath: '/d/one', rootPaths: ['/d/one', '/d/two', '/d/three'], generateFeedback: true });
  assert.equal(toastText(), 'Setup complete: 3 folders added, 0 folders mapped, 0 groups created.');
  assert.equal(p.byId('runSetup').textContent, 'Close Setup');
  assert.equal(status(), 'Setup applied. Initial sync is running; monitor progress by folder below.');
  assert.equal(p.byId('setupModal').getAttribute('data-step'), '3');
  assert.equal(inSetup(p, p.byId('setupSyncProgressCard')), true);
  p.byId('runSetup').click();
  assert.equal(p.byId('setupModal').classList.contains('show'), false);
  w.eval("byId('setupAutoCreateGroups').checked = true; byId('setupRunSync').checked = false;");

  const failures = [
    // [arrange, calls that went out, status]
    [() => { fails.map_folder_to_group = (a) => a.folderPath === '/d/two'; },
      ['save_settings', 'create one', 'map /d/one=new-one', 'create two', 'map /d/two=new-two'],
      'Setup failed: map_folder_to_group refused'],
    [() => { fails.save_settings = () => true; }, ['save_settings'], 'Setup failed: save_settings refused'],
    [() => { fails.create_group_for_setup = () => true; }, ['save_settings', 'create one'], 'Setup failed: create_group_for_setup refused'],
  ];
  for (const [arrange, want, text] of failures) {
    for (const k of Object.keys(fails)) delete fails[k];
    arrange();
    calls = await run("setSetupMode('track_roots');");
    assert.deepEqual(calls, want, text);
    assert.equal(status(), text);
    assert.equal(toastText(), 'Setup failed');
    assert.equal(p.byId('setupModal').classList.contains('show'), true);
    assert.equal(p.byId('runSetup').disabled, false, 'controls enabled again');
    assert.equal(w.eval('SETUP_RUNNING'), false);
  }
  for (const k of Object.keys(fails)) delete fails[k];

  // No sync agent: the set-up's steps are done and said so; the sync's failure is the sync's, with its reason.
  fails.sync_once = () => true;
  calls = await run("setSetupMode('track_roots'); byId('setupRunSync').checked = true;");
  assert.deepEqual(calls.slice(-3), ['repair_state_cmd', 'get_state', 'sync_once']);
  assert.equal(status(), 'Setup applied: 3 folders added, 3 folders mapped, 3 groups created. The first sync did not start: sync_once refused');
  assert.equal(toastText(), 'Failed to sync: sync_once refused');
  assert.equal(p.byId('setupModal').classList.contains('show'), true, 'the dialog stays on what was done');
  assert.equal(w.localStorage.getItem('setupUtilityDismissed:u1'), '1', 'the set-up counts as done');
  assert.deepEqual(val(w, '[SETUP_RUNNING, ROOT_PATHS.join(",")]'), [false, '/d/one,/d/two,/d/three']);
  assert.equal(p.byId('runSetup').disabled, false);
  delete fails.sync_once;
  w.eval("closeSetupUtility(false); byId('setupRunSync').checked = false;");

  // A repair failure is only logged.
  fails.repair_state_cmd = () => true;
  await run("setSetupMode('track_roots'); SETUP_SOURCES = ['/d/one']; assignFolderToGroup('/d/one', { group_id: 'g1' });");
  assert.match(p.byId('log').textContent, /\[setup-repair\] repair_state_cmd refused/);
  delete fails.repair_state_cmd;

  // Fresh: the fresh folder becomes the only root, nothing is mapped.
  p.byId('root').value = '/home/u/docs';
  calls = await run("setSetupMode('fresh_velorin');");
  assert.deepEqual(calls, ['save_settings', 'repair_state_cmd', 'get_state']);
  assert.equal(toastText(), 'Setup complete. Velorin folder ready at /home/u/docs/Velorin.');
  assert.deepEqual(val(w, 'ROOT_PATHS'), ['/home/u/docs/Velorin']);

  // Refused before anything is done.
  const checks = [
    ["CFG = {};", 'Sign in first to run setup.'],
    ['SETUP_MODE_SELECTED = false;', 'Choose how you want to set up folders first.'],
    ["setSetupMode('track_roots'); SETUP_SOURCES = [];", 'Add at least one folder.'],
    ["setSetupMode('fresh_velorin'); SETUP_FRESH_ROOT = ''; byId('root').value = '';", 'Could not determine the default Velorin folder.'],
  ];
  for (const [setup, text] of checks) {
    calls = await run(setup);
    assert.deepEqual(calls, [], text);
    assert.equal(status(), text);
  }
});

test('the set-up run asks for the first-sync preview and waits for it when its conditions hold', async (t) => {
  let candidates = 3;
  const { p, w, host } = await pageWith({
    estimate_sync: () => ({ candidate_count: candidates, new_count: candidates, changed_count: 0 }),
    create_group_for_setup: (a) => ({ group_id: 'g-' + a.name, name: a.name }),
    map_folder_to_group: null,
    repair_state_cmd: null,
    get_state: () => ({ files: {}, groups: { 'g-one': '/d/one' }, tasks: {} }),
    get_status: () => ({ status: 'idle' }),
    sync_once: null,
  });
  t.after(() => p.close());
  const preview = p.byId('firstSyncPreviewModal');
  const run = async (arrange) => {
    w.eval(`CFG = ${JSON.stringify(SIGNED_IN)}; LAST_SYNC_TS = 0; ONBOARDING = { ...ONBOARDING_DEFAULT };`);
    w.eval(arrange);
    w.eval("openSetupUtility({ auto: false }); SETUP_SOURCES = ['/d/one']; setSetupMode('track_roots'); setSetupStep(3);");
    host.calls.length = 0;
    // Wrapped, so awaiting this helper does not wait for the run itself.
    const done = w.eval('runSetupUtility()');
    await p.flush();
    return { done };
  };
  // Signed in, onboarding not complete, no first sync, three candidates: the preview, in front of set-up.
  let { done } = await run('');
  assert.equal(isDisplayed(preview), true, 'the preview is on screen');
  assert.ok(Number(w.getComputedStyle(preview).zIndex) > Number(w.getComputedStyle(p.byId('setupModal')).zIndex));
  assert.equal(p.byId('firstSyncPreviewFiles').textContent, '3');
  assert.equal(host.called('sync_once').length, 0, 'the run waits for the answer');
  p.byId('firstSyncPreviewRun').click();
  await done;
  await p.flush();
  assert.equal(host.called('sync_once').length, 1);
  assert.equal(p.byId('runSetup').textContent, 'Close Setup');
  w.eval('closeSetupUtility(false)');

  // Cancelled: no sync, the run completes and closes the dialog.
  ({ done } = await run(''));
  p.byId('firstSyncPreviewCancel').click();
  await done;
  assert.equal(host.called('sync_once').length, 0);
  assert.equal(isDisplayed(p.byId('setupModal')), false);

  // Any condition that does not hold: no preview, the sync starts at once.
  for (const [arrange, why] of [
    ['LAST_SYNC_TS = 1700000000', 'the first sync is complete'],
    ["ONBOARDING.first_sync_completed_at = '2026-01-01T00:00:00.000Z'", 'the first sync was stamped'],
    ['window.__zero = 1', 'no candidate'],
  ]) {
    candidates = arrange.includes('__zero') ? 0 : 3;
    ({ done } = await run(arrange));
    await done;
    await p.flush();
    assert.equal(isDisplayed(preview), false, why);
    assert.equal(host.called('sync_once').length, 1, why);
    w.eval('closeSetupUtility(false)');
  }
});

test('groups whose names start alike are told apart on hover and by a screen reader, in step 2 and in Explore', async (t) => {
  const stem = 'Quarterly planning and budget review for';
  const groups = [
    { group_id: 'g-north', name: stem + ' the northern office' },
    { group_id: 'g-south', name: stem + ' the southern office' },
    { group_id: 'g-short', name: 'Short' },
  ];
  const { p, w } = await pageWith({ list_setup_groups: () => ({ groups, total_count: groups.length }) });
  t.after(() => p.close());
  // What a screen reader reads of a node: its label, else its text outside aria-hidden parts.
  const spoken = (node) => {
    if (node.getAttribute('aria-label')) return node.getAttribute('aria-label');
    let text = '';
    for (const child of node.childNodes) {
      if (child.nodeType === 3) text += child.textContent;
      else if (child.nodeType === 1 && child.getAttribute('aria-hidden') !== 'true') text += spoken(child);
    }
    return text;
  };
  const names = (scope) =>
    [...p.document.querySelectorAll(scope + ' .setup-group-name')].map((el) => [el.title, spoken(el)]);
  const want = groups.map((g) => [g.name.length > 40 ? g.name : '', g.name]);

  w.eval("CFG = { auth_token: 'tok', user_id: 'u1' }; SETUP_MODE_SELECTED = true; SETUP_MODE = 'track_roots'; SETUP_SOURCES = ['/data/team'];");
  w.eval('SETUP_GROUPS = normalizeSetupGroups(' + JSON.stringify(groups) + '); renderSetupLists();');
  assert.deepEqual(names('#setupGroupList'), want);
  const shown = [...p.document.querySelectorAll('#setupGroupList .setup-group-name [aria-hidden="true"]')].map((el) => el.textContent);
  assert.equal(shown.length, 2);
  assert.equal(shown[0], shown[1], 'the cut names look alike on the card');

  // The folder's group picker: each cut option whole on hover and when read.
  const options = [...p.document.querySelectorAll('#setupFolderList .setup-folder-picker option')].filter((o) => o.value);
  assert.deepEqual(options.map((o) => [o.title, spoken(o)]), groups.map((g) => [g.name.length > 40 ? g.name : '', g.name]));
  const picker = p.document.querySelector('#setupFolderList .setup-folder-picker');
  picker.value = 'g-south';
  picker.dispatchEvent(new w.Event('change'));
  assert.equal(p.document.querySelector('#setupFolderList .badge').title, 'Group: ' + groups[1].name);

  w.eval('openSetupExploreGroups()');
  await p.flush();
  assert.deepEqual(names('#setupExploreList'), want);
  const buttons = [...p.document.querySelectorAll('#setupExploreList button')].map((b) => spoken(b));
  for (const g of groups) assert.ok(buttons.includes('Assign ' + g.name), 'Assign names ' + g.name);
});
