'use strict';
// The workspace commands through the real program, on a root set with
// save_settings: ordinary listing, reading, writing and folder creation, and
// hostile paths that must never read or write outside the root.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, busEnv, treeSnapshot } = require('./support');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');

const b64 = (data) => Buffer.from(data).toString('base64');

describe('workspace files', { skip: driverMissing, timeout: 120000 }, () => {
  let home;
  let app;
  let session;
  let work;
  let outside;
  let sibling;
  const call = (cmd, args) => session.invoke(cmd, args);

  before(async () => {
    home = makeHome({ skip_intro: true, use_keychain: false });
    work = path.join(home, 'work');
    outside = path.join(home, 'outside');
    sibling = path.join(home, 'work2'); // its name extends the root's
    fs.mkdirSync(work);
    fs.mkdirSync(outside);
    fs.mkdirSync(sibling);
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
    fs.symlinkSync(outside, path.join(work, 'out'));
    fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(work, 'leak.txt'));
    fs.symlinkSync(path.join(outside, 'new.txt'), path.join(work, 'dangle'));
    app = await launch({ home, env: busEnv() });
    session = app.session;
    await session.waitForHost();
    const cfg = (await call('load_settings', {})).value;
    assert.deepEqual(await call('save_settings', { cfg: { ...cfg, root_path: `${work}/`, root_paths: [work] } }),
      { ok: true, value: null });
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('creates folders and writes files from Base64 inside the root', async () => {
    assert.deepEqual(await call('create_folder', { name: 'notes' }), { ok: true, value: null });
    assert.deepEqual(await call('create_folder', { name: 'x/y', parent: 'notes' }), { ok: true, value: null });
    assert.deepEqual(await call('create_folder', { name: 'notes' }), { ok: true, value: null }, 'an existing folder is fine');
    assert.ok(fs.statSync(path.join(work, 'notes', 'x', 'y')).isDirectory());

    const writes = [
      ['notes/a b \u00fc.txt', b64('h\u00e9llo\n')],
      ['deep/er/file.md', b64('# title')],
      ['empty.txt', ''],
      ['pic.PNG', b64(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]))],
    ];
    for (const [relPath, dataBase64] of writes) {
      assert.deepEqual(await call('write_file', { relPath, dataBase64, rel_path: 'ignored', data_base64: 'ignored' }),
        { ok: true, value: null }, relPath);
      assert.equal(fs.readFileSync(path.join(work, relPath)).toString('base64'), dataBase64, relPath);
    }
    // Replacing keeps nothing of the old content.
    await call('write_file', { relPath: 'deep/er/file.md', dataBase64: b64('x') });
    assert.equal(fs.readFileSync(path.join(work, 'deep/er/file.md'), 'utf8'), 'x');

    assert.deepEqual(await call('write_file', { relPath: 'bad/pad.txt', dataBase64: 'aGVsbG8' }),
      { ok: false, error: 'Invalid padding' });
    // Asked for a new file (new notes, saved copies), the write never replaces one.
    assert.deepEqual(await call('write_file', { relPath: 'deep/er/file.md', dataBase64: b64('y'), createNew: true }),
      { ok: false, error: 'File exists (os error 17)' });
    assert.equal(fs.readFileSync(path.join(work, 'deep/er/file.md'), 'utf8'), 'x');
    assert.deepEqual(await call('write_file', { relPath: 'deep/er/new.md', dataBase64: b64('n'), createNew: true }),
      { ok: true, value: null });
    assert.ok(!fs.existsSync(path.join(work, 'bad/pad.txt')));
  });

  it('reads files as text or whole, and lists folders without following links', async () => {
    assert.deepEqual(await call('read_file', { relPath: 'notes/a b \u00fc.txt' }), {
      ok: true, value: { kind: 'text', mime: 'text/plain', name: 'a b \u00fc.txt', text: 'h\u00e9llo\n', truncated: false },
    });
    assert.deepEqual((await call('read_file', { relPath: 'notes/a b \u00fc.txt', maxBytes: 2 })).value,
      { kind: 'text', mime: 'text/plain', name: 'a b \u00fc.txt', text: 'h\uFFFD', truncated: true });
    assert.deepEqual((await call('read_file', { relPath: 'pic.PNG' })).value,
      { kind: 'image', mime: 'image/png', name: 'pic.PNG', data_base64: b64(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2])) });
    assert.deepEqual(await call('read_file', { relPath: 'notes' }), { ok: false, error: 'File not found' });

    const top = await call('list_dir', {});
    assert.equal(top.ok, true, top.error);
    assert.deepEqual([top.value.path, top.value.root], [work, work]);
    const byName = Object.fromEntries(top.value.items.map((i) => [i.name, i]));
    assert.deepEqual(byName.notes, { is_dir: true, name: 'notes', rel: 'notes', size: 0 });
    assert.deepEqual(byName.out, { is_dir: false, name: 'out', rel: 'out', size: 0 }, 'a link to a folder');
    assert.deepEqual(byName['empty.txt'], { is_dir: false, name: 'empty.txt', rel: 'empty.txt', size: 0 });

    const notes = await call('list_dir', { path: 'notes', rootPath: `  ${work}/ ` });
    assert.equal(notes.value.path, path.join(work, 'notes'));
    assert.deepEqual(notes.value.items.map((i) => [i.rel, i.size, i.is_dir]).sort(),
      [['notes/a b \u00fc.txt', 7, false], ['notes/x', 0, true]]);
    assert.deepEqual(await call('list_dir', { path: 'missing' }),
      { ok: true, value: { items: [], path: path.join(work, 'missing'), root: work } });
    assert.deepEqual(await call('list_dir', { rootPath: outside }), { ok: false, error: 'Root not registered' });
  });

  // The Files pane takes a listing asked in its own locale as it comes and
  // sorts only when the order is not its collator's: the back end's order
  // must be the engine's, or every large folder is sorted twice.
  it('lists in the order of the page\'s own collator when asked for its locale', async () => {
    const dir = path.join(work, 'order');
    fs.mkdirSync(dir);
    const names = ['b.txt', 'B.txt', 'a10.md', 'a9.md', '\u00c4rger.txt', 'zebra', '_x.txt', '-dash.txt', '\u00f1u.txt',
      'a b.txt', 'ab.txt', 'A.txt', '\u00e9mile.txt', 'e.txt', '10.txt', '2.txt', 'r\u00e9sum\u00e9.txt', 'resume.txt',
      'Resume.txt', '\u65e5\u672c.txt', '\u0416.txt', 'z.TXT'];
    for (const name of names) fs.writeFileSync(path.join(dir, name), '');
    for (const name of ['Zdir', 'adir', '\u00e9dir']) fs.mkdirSync(path.join(dir, name));
    const verdict = await session.executeAsync(`const done = arguments[arguments.length - 1];
      const collator = new Intl.Collator();
      const locale = collator.resolvedOptions().locale;
      window.__VELORIN_HOST__.core.invoke('list_dir', { path: 'order', collation: locale }).then((listing) => {
        const items = listing.items;
        const bad = [];
        for (let i = 1; i < items.length; i++) {
          const a = items[i - 1];
          const b = items[i];
          const order = a.is_dir !== b.is_dir ? (a.is_dir ? -1 : 1) : collator.compare(a.name, b.name);
          if (order > 0) bad.push(a.name + ' > ' + b.name);
        }
        done({ locale, count: items.length, bad });
      }, (e) => done({ error: String(e) }));`);
    assert.equal(verdict.error, undefined, verdict.error);
    assert.equal(verdict.count, names.length + 3);
    assert.deepEqual(verdict.bad, [], `in ${verdict.locale}`);
    fs.rmSync(dir, { recursive: true });
  });

  it('refuses hostile paths and changes nothing outside the root', async () => {
    const before = treeSnapshot(outside);
    const OUTSIDE = 'Path outside root';
    // [command, arguments, exact error or null when only a refusal is required]
    const cases = [
      ['write_file', { relPath: '../x.txt' }, OUTSIDE],
      ['write_file', { relPath: '../work2/x.txt' }, OUTSIDE],
      ['write_file', { relPath: 'notes/../../x.txt' }, OUTSIDE],
      ['write_file', { relPath: path.join(outside, 'x.txt') }, OUTSIDE],
      ['write_file', { relPath: 'out/x.txt' }, OUTSIDE],
      ['write_file', { relPath: 'out/secret.txt' }, OUTSIDE],
      ['write_file', { relPath: 'leak.txt' }, OUTSIDE],
      ['write_file', { relPath: 'dangle' }, null],
      ['write_file', { relPath: 'a\u0000b.txt' }, null],
      ['write_file', { relPath: `${'n'.repeat(300)}.txt` }, null],
      ['read_file', { relPath: '../outside/secret.txt' }, OUTSIDE],
      ['read_file', { relPath: path.join(outside, 'secret.txt') }, OUTSIDE],
      ['read_file', { relPath: 'out/secret.txt' }, OUTSIDE],
      ['read_file', { relPath: 'leak.txt' }, OUTSIDE],
      ['read_file', { relPath: 'dangle' }, null],
      ['read_file', { relPath: 'notes\u0000/../leak.txt' }, null],
      ['list_dir', { path: '..' }, OUTSIDE],
      ['list_dir', { path: '../outside' }, OUTSIDE],
      ['list_dir', { path: outside }, OUTSIDE],
      ['list_dir', { path: 'out' }, OUTSIDE],
      ['list_dir', { path: '../work2' }, OUTSIDE],
      ['create_folder', { name: '../made' }, OUTSIDE],
      ['create_folder', { name: 'made', parent: '../outside' }, OUTSIDE],
      ['create_folder', { name: 'made', parent: 'out' }, OUTSIDE],
      ['create_folder', { name: path.join(outside, 'made') }, OUTSIDE],
      ['create_folder', { name: 'dangle' }, null],
    ];
    for (const [cmd, args, error] of cases) {
      const full = cmd === 'write_file' ? { dataBase64: b64('pwned'), ...args } : args;
      const got = await call(cmd, full);
      const label = `${cmd} ${JSON.stringify(args).slice(0, 80)}`;
      assert.equal(got.ok, false, `${label} answered ${JSON.stringify(got.value)}`);
      if (error) assert.equal(got.error, error, label);
    }
    assert.deepEqual(treeSnapshot(outside), before);
    for (const stray of ['x.txt', 'made', 'work2/x.txt', 'outside/new.txt']) {
      assert.ok(!fs.existsSync(path.join(home, stray)), stray);
    }
    assert.deepEqual(fs.readdirSync(sibling), []);
  });

  it('renames, moves and deletes entries and keeps state.json in line', async () => {
    const before = treeSnapshot(outside);
    const statePath = path.join(home, '.velorin-desktop', 'state.json');
    const p = (rel) => path.join(work, rel);
    fs.mkdirSync(p('Team/sub'), { recursive: true });
    fs.writeFileSync(p('Team/sub/a.md'), 'a');
    fs.mkdirSync(p('Plans [g7]'));
    fs.writeFileSync(p('loose.md'), 'loose');
    fs.writeFileSync(statePath, JSON.stringify({
      files: { [p('Team/sub/a.md')]: { size: 1 }, [p('Team2/b.md')]: { size: 2 }, [p('loose.md')]: { size: 5 } },
      groups: { g1: p('Team'), g7: p('Plans [g7]') },
      agent: { status: 'idle' },
    }));
    const readState = () => JSON.parse(fs.readFileSync(statePath, 'utf8'));

    assert.deepEqual(await call('rename_entry', { relPath: 'Team', newName: 'Crew' }), { ok: true, value: null });
    assert.deepEqual(await call('move_entry', { relSrc: 'loose.md', relDstDir: 'Crew/sub' }), { ok: true, value: null });
    assert.equal(fs.readFileSync(p('Crew/sub/loose.md'), 'utf8'), 'loose');
    let state = readState();
    assert.deepEqual(Object.keys(state.files).sort(), [p('Crew/sub/a.md'), p('Crew/sub/loose.md'), p('Team2/b.md')]);
    assert.deepEqual(state.groups, { g1: p('Crew'), g7: p('Plans [g7]') });
    assert.deepEqual(state.agent, { status: 'idle' });

    const refusals = [
      ['rename_entry', { relPath: 'Crew', newName: 'a/b' }, 'Name must not contain path separators'],
      ['move_entry', { relSrc: 'Crew', relDstDir: 'nowhere' }, 'Destination is not a directory'],
      ['move_entry', { relSrc: 'Crew/..', relDstDir: 'Crew' }, 'Invalid source'],
      ['delete_entry', { relPath: '.' }, 'Invalid path'],
      ['delete_entry', { relPath: 'out' }, 'Path outside root'],
    ];
    for (const [cmd, args, error] of refusals) assert.deepEqual(await call(cmd, args), { ok: false, error }, cmd);

    // A tagged top-level folder first goes on the service; with none reachable nothing changes.
    const cfg = (await call('load_settings', {})).value;
    await call('save_settings', { cfg: { ...cfg, base_url: 'https://127.0.0.1:9' } });
    const stateText = fs.readFileSync(statePath, 'utf8');
    const failed = await call('delete_entry', { relPath: 'Plans [g7]/' });
    assert.equal(failed.ok, false);
    assert.match(failed.error, /error sending request/);
    assert.ok(fs.statSync(p('Plans [g7]')).isDirectory());
    assert.equal(fs.readFileSync(statePath, 'utf8'), stateText);

    assert.deepEqual(await call('delete_entry', { relPath: 'Crew' }), { ok: true, value: null });
    assert.ok(!fs.existsSync(p('Crew')));
    state = readState();
    assert.deepEqual(Object.keys(state.files), [p('Team2/b.md')]);
    assert.deepEqual(state.groups, { g7: p('Plans [g7]') });
    assert.deepEqual(treeSnapshot(outside), before);
  });

  it('applies pending remote deletions into the root\'s trash', async () => {
    const before = treeSnapshot(outside);
    const statePath = path.join(home, '.velorin-desktop', 'state.json');
    const p = (rel) => path.join(work, rel);
    fs.writeFileSync(p('report.pdf'), 'new');
    fs.mkdirSync(p('.velorin-trash'), { recursive: true });
    fs.writeFileSync(p('.velorin-trash/report.pdf'), 'old');
    const away = { path: path.join(outside, 'secret.txt'), document_id: 'd1' };
    fs.writeFileSync(statePath, JSON.stringify({
      pending_remote_deletes: [{ path: p('report.pdf') }, { path: '' }, away],
      files: { [p('report.pdf')]: { size: 3 } },
    }));
    assert.deepEqual((await call('list_pending_remote_deletes', {})).value.count, 3);
    assert.deepEqual(await call('apply_pending_remote_deletes', {}),
      { ok: false, error: 'Applied 1 deletion. Left 1 file pending: not inside a root, or a root itself' });
    assert.equal(fs.readFileSync(p('.velorin-trash/report (1).pdf'), 'utf8'), 'new');
    assert.ok(!fs.existsSync(p('report.pdf')));
    const state = JSON.parse(fs.readFileSync(statePath, 'utf8'));
    assert.deepEqual(state.pending_remote_deletes, [away], 'a file outside every root stays pending');
    assert.deepEqual(state.files, {});
    assert.deepEqual(await call('list_pending_group_deletes', {}), { ok: true, value: { count: 0, pending: [] } });
    assert.deepEqual(treeSnapshot(outside), before);
  });

  it('imports the documents of a folder and never writes through a link under the destination', async () => {
    const source = path.join(home, 'import-src');
    for (const [rel, text] of [['a.md', 'a'], ['b.exe', 'b'], ['notes/c.txt', 'c'], ['node_modules/d.md', 'd']]) {
      fs.mkdirSync(path.dirname(path.join(source, rel)), { recursive: true });
      fs.writeFileSync(path.join(source, rel), text);
    }
    fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(source, 'link.md'));
    const got = await call('import_folder', { sourcePath: source, destFolder: '/Imported/', includeSubfolders: null });
    assert.deepEqual(got, { ok: true, value: { copied: 2, dest: path.join(work, 'Imported'), include_subfolders: true, skipped: 1 } });
    assert.deepEqual(Object.keys(treeSnapshot(path.join(work, 'Imported'))).map((k) => path.relative(work, k)),
      ['Imported/a.md', 'Imported/notes', 'Imported/notes/c.txt']);

    // Trailing separators name the same source: the layout stays relative to it.
    for (const [spelt, dest] of [[`${source}/`, 'Slash'], [`${source}//.`, 'SlashDot']]) {
      const again = await call('import_folder', { sourcePath: spelt, destFolder: dest });
      assert.equal(again.ok, true, again.error);
      assert.deepEqual(Object.keys(treeSnapshot(path.join(work, dest))).map((k) => path.relative(path.join(work, dest), k)),
        ['a.md', 'notes', 'notes/c.txt'], spelt);
    }

    const before = treeSnapshot(outside);
    fs.mkdirSync(path.join(work, 'Planted'));
    fs.symlinkSync(outside, path.join(work, 'Planted', 'notes'));
    const planted = await call('import_folder', { sourcePath: source, destFolder: 'Planted' });
    assert.equal(planted.ok, false);
    assert.match(planted.error, /^Copied [01] files?, then stopped at "notes\/c\.txt": Too many levels of symbolic links \(os error 40\)$/);
    assert.deepEqual(await call('import_folder', { sourcePath: work, destFolder: 'Imported' }),
      { ok: false, error: 'Destination cannot be inside the source folder.' });
    assert.deepEqual(treeSnapshot(outside), before);
  });

  it('keeps Windows-shaped names inside the root as plain names', async () => {
    for (const relPath of ['..\\win.txt', 'C:\\temp\\w.txt', '\\\\server\\share\\u.txt']) {
      assert.deepEqual(await call('write_file', { relPath, dataBase64: b64('w') }), { ok: true, value: null }, relPath);
      assert.equal(fs.readFileSync(path.join(work, relPath), 'utf8'), 'w', relPath);
    }
    assert.ok(!fs.existsSync(path.join(home, 'win.txt')));
  });
});

describe('deleting a group folder', { skip: driverMissing || bindMountUnavailable() || false, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  let work;
  const token = 'tok-files';
  const call = (cmd, args) => session.invoke(cmd, args);

  before(async () => {
    run = await startWithService({
      config: (service) => ({ skip_intro: true, use_keychain: false, base_url: `${service.base}/`, auth_token: token }),
      async prepare(service, dir) {
        await service.model({ tokens: [token], groups: { 'g1&user_id=2': {}, g2: {} } });
        work = path.join(dir, 'work');
        fs.mkdirSync(path.join(work, 'Notes [g1&user_id=2]', 'sub'), { recursive: true });
        fs.mkdirSync(path.join(work, 'Old [g2]'));
      },
    });
    ({ fake, home, session } = run);
    const cfg = (await call('load_settings', {})).value;
    await call('save_settings', { cfg: { ...cfg, root_path: work, root_paths: [work] } });
  });

  after(async () => {
    if (run) await run.stop();
  });

  // Roots: the primary, a group folder inside it, a link inside it to
  // another disk, and a link back to the primary root.
  it('leaves every root whole whatever spelling the entry commands get, and lists a root reached through a link', async () => {
    const disk = path.join(home, 'disk');
    fs.mkdirSync(disk);
    fs.writeFileSync(path.join(disk, 'far.md'), 'far');
    const team = path.join(work, 'Team [g1&user_id=2]');
    fs.mkdirSync(team);
    fs.writeFileSync(path.join(team, 'plan.md'), 'plan');
    fs.symlinkSync(disk, path.join(work, 'Shared'));
    fs.symlinkSync(work, path.join(work, 'self'));
    fs.mkdirSync(path.join(work, 'keep'));
    fs.writeFileSync(path.join(work, 'keep', 'k.md'), 'k');
    const statePath = path.join(home, '.velorin-desktop', 'state.json');
    fs.writeFileSync(statePath, JSON.stringify({ files: { [path.join(team, 'plan.md')]: {} }, groups: { 'g1&user_id=2': team } }));
    const stateText = fs.readFileSync(statePath, 'utf8');
    const cfg = (await call('load_settings', {})).value;
    const roots = [work, team, path.join(work, 'Shared')];
    await call('save_settings', { cfg: { ...cfg, root_path: work, root_paths: roots } });
    await fake.clearLog();
    const everything = () => ({ ...treeSnapshot(work), ...treeSnapshot(disk) });
    const before = everything();

    const refusals = [];
    for (const rel of ['', '.', './', '../work', '../work/', 'keep/../../work', 'keep/..', 'self', 'self/', work, `${work}/`,
      'Team [g1&user_id=2]', 'Team [g1&user_id=2]/', 'keep/../Team [g1&user_id=2]', 'self/Team [g1&user_id=2]']) {
      refusals.push(['delete_entry', { relPath: rel }, await call('delete_entry', { relPath: rel })]);
      refusals.push(['rename_entry', { relPath: rel }, await call('rename_entry', { relPath: rel, newName: 'x' })]);
      if (rel !== 'keep/..') refusals.push(['move_entry', { relSrc: rel }, await call('move_entry', { relSrc: rel, relDstDir: 'keep' })]);
    }
    refusals.push(['rename_entry', { onto: 'Team' }, await call('rename_entry', { relPath: 'keep', newName: 'Team [g1&user_id=2]' })]);
    for (const [cmd, args, got] of refusals) assert.deepEqual(got, { ok: false, error: 'Invalid path' }, `${cmd} ${JSON.stringify(args)}`);
    // The link root lies outside the primary root: the primary root refuses it as such.
    assert.deepEqual(await call('delete_entry', { relPath: 'Shared' }), { ok: false, error: 'Path outside root' });
    assert.deepEqual(everything(), before);
    assert.equal(fs.readFileSync(statePath, 'utf8'), stateText);
    assert.deepEqual(await fake.requests('/delete_group'), [], 'the service is never asked');

    // A root chosen through a link is kept as the folder it led to.
    const real = fs.realpathSync(disk);
    assert.deepEqual((await call('load_settings', {})).value.root_paths, [work, team, real]);
    const listed = await call('list_dir', { rootPath: real });
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(listed.value.items.map((i) => i.name), ['far.md']);
    assert.equal(listed.value.root, real);

    await call('save_settings', { cfg: { ...cfg, root_path: work, root_paths: [work] } });
    for (const name of ['Shared', 'self']) fs.unlinkSync(path.join(work, name));
    fs.rmSync(team, { recursive: true });
    fs.rmSync(path.join(work, 'keep'), { recursive: true });
  });

  it('renames and moves with a state.json it cannot parse, and leaves that file as it is', async () => {
    const statePath = path.join(home, '.velorin-desktop', 'state.json');
    fs.writeFileSync(path.join(work, 'draft.md'), 'd');
    fs.mkdirSync(path.join(work, 'into'));
    const broken = `{"files": {"${path.join(work, 'draft.md')}": {}`;
    fs.writeFileSync(statePath, broken);
    assert.deepEqual(await call('rename_entry', { relPath: 'draft.md', newName: 'final.md' }), { ok: true, value: null });
    assert.deepEqual(await call('move_entry', { relSrc: 'final.md', relDstDir: 'into' }), { ok: true, value: null });
    assert.equal(fs.readFileSync(path.join(work, 'into', 'final.md'), 'utf8'), 'd');
    assert.equal(fs.readFileSync(statePath, 'utf8'), broken);
    fs.rmSync(path.join(work, 'into'), { recursive: true });
    fs.rmSync(statePath);
  });

  it('deletes the group on the service before the folder, and keeps both when the service refuses', async () => {
    const statePath = path.join(home, '.velorin-desktop', 'state.json');
    const folder = path.join(work, 'Notes [g1&user_id=2]');
    fs.writeFileSync(statePath, JSON.stringify({
      files: { [`${folder}/sub/a.md`]: {}, [`${folder}2/a.md`]: {} },
      groups: { 'g1&user_id=2': folder, g2: path.join(work, 'Old [g2]') },
    }));

    await fake.answer('/delete_group', 403, { detail: 'not yours' });
    assert.deepEqual(await call('delete_entry', { relPath: 'Old [g2]' }),
      { ok: false, error: 'Failed to delete group g2: 403 Forbidden' });
    assert.ok(fs.existsSync(path.join(work, 'Old [g2]')));
    await fake.clearSwitches();
    await fake.clearLog();

    assert.deepEqual(await call('delete_entry', { relPath: 'Notes [g1&user_id=2]' }), { ok: true, value: null });
    const sent = await fake.requests('/delete_group');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].method, 'DELETE');
    assert.deepEqual(sent[0].params, [['group_id', 'g1&user_id=2']]);
    assert.equal(sent[0].headers['auth-token'], token);
    assert.ok(!fs.existsSync(folder));
    const state = JSON.parse(fs.readFileSync(statePath, 'utf8'));
    assert.deepEqual(state.files, { [`${folder}2/a.md`]: {} });
    assert.deepEqual(state.groups, { g2: path.join(work, 'Old [g2]') });
    assert.deepEqual((await fake.model()).deleted_groups, ['g1&user_id=2']);
  });
});
