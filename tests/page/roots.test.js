'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

const STORED = {
  base_url: 'https://docs.example.org/api',
  auth_token: 'tok',
  use_keychain: false,
  skip_intro: true,
  root_path: '/home/ann/Velorin',
  root_paths: ['/home/ann/Velorin', '/home/ann/Papers'],
};

// dialog: a function answering the folder dialog, or undefined for a host
// without one; prompts: the answers of window.prompt in order.
async function openPage(t, { stored = STORED, dialog, prompts = [] } = {}) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    save_settings: null,
    update_user_flags: null,
    estimate_sync: { candidate_count: 0 },
    get_status: { status: 'idle' },
  });
  if (dialog) host.object.dialog = { open: async (options) => dialog(options) };
  const p = await loadPage({ host });
  t.after(() => p.close());
  p.prompts = [];
  p.window.prompt = (question) => {
    p.prompts.push(question);
    return prompts.length ? prompts.shift() : null;
  };
  await p.flush();
  return p;
}

const rows = (p) =>
  [...p.byId('root-list').querySelectorAll('.root-item')].map((row) => ({
    path: row.querySelector('.root-path').textContent,
    remove: !!row.querySelector('button'),
  }));
const saves = (p) => p.host.called('save_settings').map((c) => [c.args.cfg.root_path, c.args.cfg.root_paths]);
const click = async (p, id) => {
  p.byId(id).click();
  await p.flush();
};

test('normalisation of root paths and their display names', async (t) => {
  const p = await openPage(t);
  const one = [
    ['  /Users/ann/Docs\\\\ ', '/Users/ann/Docs'],
    ['/', '/'],
    ['///', '/'],
    ['   ', ''],
    ['C:\\Docs\\', 'C:\\Docs'],
  ];
  for (const [input, expected] of one) assert.equal(p.window.normalizeRootPath(input), expected, input);
  const lists = [
    [['b', 'a', 'b'], 'a', ['a', 'b']],
    [[], '', []],
    [['/Docs', '/docs', ' /Docs/ ', ''], '', ['/Docs', '/docs']],
    [['/x'], ' /y/ ', ['/y', '/x']],
  ];
  for (const [list, active, expected] of lists) {
    assert.deepEqual([...p.window.normalizeRootPaths(list, active)], expected, JSON.stringify([list, active]));
  }
  const names = [
    ['C:\\Users\\ann\\Docs\\', 'Docs'],
    ['/home/ann/Papers/', 'Papers'],
    ['/', '/'],
    ['  ', ''],
  ];
  for (const [input, expected] of names) assert.equal(p.window.rootDisplayName(input), expected, input);
});

test('the Storage section: field, list, one row of buttons, then the muted line', async (t) => {
  const p = await openPage(t);
  const section = p.byId('settings-storage');
  assert.equal(section.querySelector('h4').textContent, 'Storage');
  const order = [...section.querySelectorAll('#root, #root-list, #change-root, #add-root, #openSetupUtility')].map(
    (n) => n.id,
  );
  assert.deepEqual(order, ['root', 'root-list', 'change-root', 'add-root', 'openSetupUtility']);
  assert.equal(p.byId('change-root').parentNode, p.byId('openSetupUtility').parentNode);
  assert.deepEqual(
    ['change-root', 'add-root', 'openSetupUtility'].map((id) => p.byId(id).textContent),
    ['Change Root…', 'Add Root…', 'Velorin Setup…'],
  );
  assert.equal(section.lastElementChild.textContent, 'Guided setup for adding folders and mapping them into groups.');
  assert.equal(p.byId('root').placeholder, '/home/you/Velorin');
  const style = p.window.getComputedStyle(p.byId('root-list'));
  assert.deepEqual([style.display, style.gap, style.maxWidth], ['grid', '6px', '520px']);
});

test('remove: one root has no Remove; removing the active root makes the next one active and saves', async (t) => {
  const p = await openPage(t, { stored: { ...STORED, root_paths: ['/home/ann/Velorin', '/a<b>&c'] } });
  assert.deepEqual(rows(p), [
    { path: '/home/ann/Velorin', remove: true },
    { path: '/a<b>&c', remove: true },
  ]);
  p.byId('root-list').querySelector('.root-item button').click();
  await p.flush();
  assert.equal(p.byId('root').value, '/a<b>&c');
  assert.deepEqual(rows(p), [{ path: '/a<b>&c', remove: false }]);
  assert.deepEqual(saves(p), [['/a<b>&c', ['/a<b>&c']]]);
  assert.deepEqual([...p.page('getRootPaths()')], ['/a<b>&c']);
});

test('change root: the dialog answer leads, the old root stays behind it; a known root moves to the front', async (t) => {
  const answers = [['/home/ann/Papers'], '/home/ann/New/'];
  const p = await openPage(t, { dialog: () => answers.shift() });
  await click(p, 'change-root');
  assert.deepEqual(saves(p).pop(), ['/home/ann/Papers', ['/home/ann/Papers', '/home/ann/Velorin']]);
  assert.ok(p.host.called('save_settings').length === 1);
  await click(p, 'change-root');
  assert.deepEqual(saves(p).pop(), ['/home/ann/New', ['/home/ann/New', '/home/ann/Papers', '/home/ann/Velorin']]);
  assert.deepEqual(
    rows(p).map((r) => r.path),
    ['/home/ann/New', '/home/ann/Papers', '/home/ann/Velorin'],
  );
  assert.deepEqual(p.prompts, []);
});

test('add root: appended unless present; the prompt stands in for a cancelled or failing dialog', async (t) => {
  const cases = [
    // [dialog, prompt answers, saved root list or null for no save, log line]
    [() => '/home/ann/Extra', [], ['/home/ann/Velorin', '/home/ann/Papers', '/home/ann/Extra'], null],
    [() => '/home/ann/Papers/', [], ['/home/ann/Velorin', '/home/ann/Papers'], null],
    [() => null, ['  /typed/path  '], ['/home/ann/Velorin', '/home/ann/Papers', '/typed/path'], null],
    [undefined, ['/typed'], ['/home/ann/Velorin', '/home/ann/Papers', '/typed'], '[warn] choose folder failed: Dialog plugin unavailable'],
    [() => { throw new Error('portal gone'); }, [null], null, '[warn] choose folder failed: portal gone'],
    [() => [], ['   '], null, null],
  ];
  for (const [dialog, prompts, saved, logLine] of cases) {
    const p = await openPage(t, { dialog, prompts: [...prompts] });
    await click(p, 'add-root');
    const label = JSON.stringify([String(dialog), prompts]);
    if (saved) assert.deepEqual(saves(p), [['/home/ann/Velorin', saved]], label);
    else assert.deepEqual(saves(p), [], label);
    const asked = dialog === undefined || prompts.length > 0;
    assert.deepEqual(p.prompts, asked ? ['Paste a folder path to use as a root:'] : [], label);
    if (logLine) assert.ok(p.byId('log').textContent.includes(logLine + '\n'), label);
    p.close();
  }
});

test('a failing handler logs and says the selection was cancelled', async (t) => {
  // No folder from the dialog, and the typed path's prompt fails.
  const p = await openPage(t, { dialog: () => null });
  p.window.prompt = () => {
    throw new Error('disk full');
  };
  await click(p, 'add-root');
  assert.ok(p.byId('log').textContent.includes('[warn] add root failed: disk full\n'));
  assert.equal(p.byId('toast').textContent, 'Folder selection cancelled');
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'idle');
  await click(p, 'change-root');
  assert.ok(p.byId('log').textContent.includes('[warn] choose folder failed: disk full\n'));
});
