'use strict';
// The file browser through the real program on a real root, signed in to
// the fake service over TLS: both views, a group folder opened, a note
// created, a rename and a delete through the row menu, a file dragged onto a
// folder, a new folder with its group (lower-case names: the web view's
// collation order of upper against lower case follows the process locale), and pending deletions applied.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { buildDir } = require('./webdriver');
const { startInGroupFolder } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, holdClipboard, filesPane } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('file browser road', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  let work;
  const token = 'tok-e2e-browser';
  const group = () => path.join(work, 'Notes [g1]');

  // Runs a script in the page; the script's value comes back.
  const page = (body, args = []) => session.execute(body, args);
  const { rowNames, waitRows, rowMenu, alertText } = filesPane(() => session);
  const toastIs = (text) => waitFor(async () => (await page(`return document.getElementById('toast').textContent;`)) === text,
    10000, `toast ${text}`);

  before(async () => {
    run = await startInGroupFolder({
      token,
      userId: 'u-browser',
      settings: { confirm_remote_deletes: true, delete_to_trash: true },
      state: (folder) => ({ pending_remote_deletes: [{ path: path.join(folder, 'gone.md') }] }),
      prepare(service, dir, where) {
        work = where.work;
        fs.mkdirSync(path.join(group(), 'sub'));
        fs.mkdirSync(path.join(work, 'plain'));
        fs.mkdirSync(path.join(work, 'node_modules'));
        fs.writeFileSync(path.join(group(), 'a.md'), 'alpha');
        fs.writeFileSync(path.join(group(), 'gone.md'), 'deleted on the service');
      },
    });
    ({ fake, home, session } = run);
    await page(`document.getElementById('tab-main').click();`);
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('shows the root, the all-roots view, and opens a group folder by its row', async () => {
    await waitRows(['Notes', 'plain'], 'the root listing');
    await page(`document.getElementById('viewAllRoots').click();`);
    await waitFor(async () => (await page(`return document.querySelector('#browser .root-meta')?.textContent;`)) === '1 group folders',
      10000, 'the all-roots view');
    assert.equal(await page(`return document.querySelector('#browser .root-title').textContent;`), 'work');
    await page(`document.querySelector('#browser .root-group').click();`);
    await waitRows(['sub', 'a.md', 'gone.md'], 'the group folder');
    assert.equal(await page(`return document.querySelector('#browser .breadcrumbs').textContent;`), 'work / Notes');
    assert.equal(await page(`return document.getElementById('viewRoot').getAttribute('aria-selected');`), 'true');
  });

  it('creates a note in the group folder, then renames and deletes it through the row menu', async () => {
    await page(`document.getElementById('newNote').click();
      document.getElementById('newNoteTitle').value = 'plan';
      document.getElementById('newNoteContent').value = '# Plan\\n';
      document.getElementById('createNewNote').click();`);
    await toastIs('Note created');
    assert.equal(fs.readFileSync(path.join(group(), 'plan.md'), 'utf8'), '# Plan\n');
    await waitRows(['sub', 'a.md', 'gone.md', 'plan.md'], 'the new note listed');

    await rowMenu('Notes [g1]/plan.md', 'Rename');
    assert.equal(await alertText(), 'New name');
    await session.command('POST', '/alert/text', { text: 'renamed.md' });
    await session.command('POST', '/alert/accept', {});
    await waitFor(() => fs.existsSync(path.join(group(), 'renamed.md')), 10000, 'the renamed file');
    assert.equal(fs.existsSync(path.join(group(), 'plan.md')), false);
    await waitRows(['sub', 'a.md', 'gone.md', 'renamed.md'], 'the renamed row');

    await rowMenu('Notes [g1]/renamed.md', 'Delete');
    assert.equal(await alertText(), 'Delete renamed.md?');
    await session.command('POST', '/alert/accept', {});
    await toastIs('Deleted');
    assert.equal(fs.existsSync(path.join(group(), 'renamed.md')), false);
  });

  it('moves a file row dropped onto a folder row', async () => {
    await waitRows(['sub', 'a.md', 'gone.md'], 'the folder view');
    await page(`
      const rows = [...document.querySelectorAll('#browser .entry')];
      const file = rows.find((r) => r.dataset.rel === 'Notes [g1]/a.md');
      const folder = rows.find((r) => r.dataset.rel === 'Notes [g1]/sub');
      const data = new DataTransfer();
      file.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
      folder.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      folder.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));`);
    await waitFor(() => fs.existsSync(path.join(group(), 'sub', 'a.md')), 10000, 'the moved file');
    assert.equal(fs.readFileSync(path.join(group(), 'sub', 'a.md'), 'utf8'), 'alpha');
    await waitRows(['sub', 'gone.md'], 'the folder listed again');
  });

  it('makes a new folder with its group on the service', async () => {
    await page(`document.getElementById('newFolder').click();
      document.getElementById('newFolderName').value = 'Plans';
      document.getElementById('createNewFolder').click();`);
    await toastIs('Folder created');
    const made = fs.readdirSync(group()).filter((n) => n.startsWith('Plans'));
    assert.equal(made.length, 1);
    assert.match(made[0], /^Plans \[[A-Za-z0-9_-]+\]$/);
    const model = await fake.model();
    const gid = made[0].slice('Plans ['.length, -1);
    assert.equal(model.groups[gid].name, 'Plans');
    await waitRows(['Plans', 'sub', 'gone.md'], 'the new group folder shown without its tag');
  });

  it('shows the pending deletion in the settings and applies it into the trash', async () => {
    await page(`document.getElementById('tab-settings').click(); refreshPendingDeletes();`);
    await waitFor(async () => (await page(`return document.getElementById('pendingDeletes').textContent;`)) === '1 remote deletions pending',
      10000, 'the pending line');
    const shown = await page(`const list = document.getElementById('pendingDeletesList');
      return [list.hidden, list.textContent, document.getElementById('applyPendingDeletes').textContent];`);
    assert.deepEqual(shown, [false, 'Notes [g1]/gone.mdRoot: ' + work, 'Apply Remote Deletions']);
    await page(`document.getElementById('applyPendingDeletes').click();`);
    await toastIs('Applied 1 deletions');
    assert.equal(fs.existsSync(path.join(group(), 'gone.md')), false);
    assert.equal(fs.readFileSync(path.join(work, '.velorin-trash', 'gone.md'), 'utf8'), 'deleted on the service');
    await waitFor(async () => (await page(`return document.getElementById('pendingDeletesList').hidden;`)) === true,
      10000, 'the list hidden again');
  });

  it('pastes text another program put on the clipboard into a new note', async (t) => {
    const owner = path.join(buildDir(), 'tests', 'clipboard_owner', 'clipboard-owner');
    if (!fs.existsSync(owner)) return t.skip('clipboard-owner is not built');
    const release = await holdClipboard();
    const child = spawn(owner, ['copied elsewhere'], { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      await new Promise((resolve, reject) => {
        child.stdout.once('data', resolve);
        child.once('exit', (code) => reject(new Error(`clipboard-owner exited ${code}`)));
      });
      await page(`openNewNoteModal('', {});`);
      // WebDriver's element click is a user gesture, as clipboard reading asks.
      const found = await session.command('POST', '/element', { using: 'css selector', value: '#pasteNoteClipboard' });
      await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
      await waitFor(async () => (await page(`return document.getElementById('newNoteContent').value;`)) === 'copied elsewhere',
        10000, 'the pasted text');
      await page(`closeModal('newNoteModal');`);
    } finally {
      child.stdin.end();
      child.kill();
      release();
    }
  });

  // Keys pressed on the first rows the moment they are drawn, before the
  // rest of the listing is in: the focus moves on them, and stays on its
  // row as the rest joins the same rows.
  it('draws a large folder\'s first rows ahead of the rest, and keys on them stand as the rest joins', async () => {
    const big = path.join(work, 'big');
    fs.mkdirSync(big);
    const count = 20000;
    const name = (i) => `n${String(i).padStart(5, '0')}.md`;
    for (let i = 0; i < count; i++) fs.writeFileSync(path.join(big, name(i)), '');
    try {
      await page(`document.getElementById('tab-main').click();`);
      const seen = await session.executeAsync(`const done = arguments[arguments.length - 1];
        if (document.activeElement) document.activeElement.blur();
        const pane = document.getElementById('browser');
        const key = (k) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
        let first = null;
        const watch = new MutationObserver(() => {
          const grid = pane.querySelector('[role="grid"]');
          const row = grid && grid.querySelector(':scope > [role="row"][aria-rowindex="3"]');
          if (first || !row || !row.dataset.rel.startsWith('big/')) return;
          watch.disconnect();
          row.focus();
          key('ArrowDown');
          key('ArrowDown');
          first = { grid, count: grid.getAttribute('aria-rowcount'), row: document.activeElement };
        });
        watch.observe(pane, { childList: true, subtree: true });
        // With the state copy as it stands: a new one meanwhile draws the whole view again.
        refreshStateCopy().then(() => refreshBrowser('big')).then(() => {
          watch.disconnect();
          const grid = pane.querySelector('[role="grid"]');
          const out = { early: first && first.count, sameGrid: !!first && grid === first.grid,
            sameRow: !!first && document.activeElement === first.row, at: document.activeElement.getAttribute('aria-rowindex'),
            count: grid.getAttribute('aria-rowcount') };
          key('End');
          out.end = document.activeElement.getAttribute('aria-rowindex') + ' ' + document.activeElement.dataset.rel;
          done(out);
        }, (e) => done({ error: String(e) }));`);
      assert.deepEqual(seen, { early: '-1', sameGrid: true, sameRow: true, at: '5', count: String(count),
        end: `${count} big/${name(count - 1)}` });
    } finally {
      fs.rmSync(big, { recursive: true, force: true });
    }
  });
});
