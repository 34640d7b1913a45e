'use strict';
// A user's files are never replaced and never read whole for a preview,
// through the real program on a real root: a rename and a move onto a name
// the folder holds fail with the system's reason in the toast and keep both
// files, files dropped onto such names get the next free name, and a 4 GiB
// image (sparse) shows the preview's open-with-the-system fallback.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startInGroupFolder } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, filesPane } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;
const HUGE = 4 * 1024 ** 3;

describe('existing names and large files', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  let work;
  let opened;
  const token = 'tok-e2e-names';
  const group = (...rel) => path.join(work, 'Notes [g1]', ...rel);
  const read = (...rel) => fs.readFileSync(group(...rel), 'utf8');

  const page = (body, args = []) => session.execute(body, args);
  const { rowNames, waitRows, rowMenu, alertText } = filesPane(() => session);
  // The toast as the user sees it: its text, and whether it is drawn.
  const toastShows = (text) => waitFor(() => page(`
    const toast = document.getElementById('toast');
    return toast.textContent === arguments[0] && toast.checkVisibility({ opacityProperty: true, visibilityProperty: true });`,
  [text]), 10000, `the toast "${text}" shown`);
  const answerPrompt = async (text) => {
    await alertText();
    await session.command('POST', '/alert/text', { text });
    await session.command('POST', '/alert/accept', {});
  };
  // Drops outside files (name, text) or a dragged row onto a row or the pane.
  const drop = (targetRel, { files = [], rowRel = null } = {}) => page(`
    const [targetRel, files, rowRel] = arguments;
    const rows = [...document.querySelectorAll('#browser .entry')];
    const target = targetRel === null ? document.getElementById('browser') : rows.find((r) => r.dataset.rel === targetRel);
    const data = new DataTransfer();
    if (rowRel) rows.find((r) => r.dataset.rel === rowRel).dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
    for (const [name, text] of files) data.items.add(new File([text], name, { type: 'text/plain' }));
    target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
    target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    return data.files.length;`, [targetRel, files, rowRel]);

  before(async () => {
    run = await startInGroupFolder({
      token,
      userId: 'u-names',
      prepare(service, dir, where) {
        home = dir;
        work = where.work;
        fs.mkdirSync(group('sub'));
        fs.writeFileSync(group('a.md'), 'alpha');
        fs.writeFileSync(group('b.md'), 'bravo');
        fs.writeFileSync(group('sub', 'a.md'), 'the other alpha');
        fs.writeFileSync(group('scan.pdf'), '%PDF-1.7\n');
        fs.truncateSync(group('scan.pdf'), HUGE);
        // The system's viewer for PDFs, here a script that notes what it was given.
        const record = path.join(home, 'opened.txt');
        const script = path.join(home, 'record-open.sh');
        fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
        const apps = path.join(home, '.local', 'share', 'applications');
        fs.mkdirSync(apps, { recursive: true });
        fs.writeFileSync(path.join(apps, 'velorin-test-viewer.desktop'),
          ['[Desktop Entry]', 'Type=Application', 'Name=Velorin test viewer', `Exec=${script} %f`, 'MimeType=application/pdf;', 'NoDisplay=true', ''].join('\n'));
        fs.mkdirSync(path.join(home, '.config'), { recursive: true });
        fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'), '[Default Applications]\napplication/pdf=velorin-test-viewer.desktop\n');
        opened = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
      },
    });
    ({ fake, session } = run);
    await page(`document.getElementById('tab-main').click();`);
    await waitRows(['Notes'], 'the root listing');
    await page(`[...document.querySelectorAll('#browser .entry .name')].find((n) => n.textContent === 'Notes').click();`);
    await waitRows(['sub', 'a.md', 'b.md', 'scan.pdf'], 'the group folder');
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('refuses a rename onto an existing name with the reason, and keeps both files', async () => {
    await rowMenu('Notes [g1]/a.md', 'Rename');
    await answerPrompt('b.md');
    await toastShows('Rename failed: File exists (os error 17)');
    assert.equal(read('a.md'), 'alpha');
    assert.equal(read('b.md'), 'bravo');
  });

  it('refuses a move into a folder that holds the name, and keeps both files', async () => {
    await drop('Notes [g1]/sub', { rowRel: 'Notes [g1]/a.md' });
    await toastShows('Move failed: File exists (os error 17)');
    assert.equal(read('a.md'), 'alpha');
    assert.equal(read('sub', 'a.md'), 'the other alpha');
  });

  it('writes files dropped onto existing names under the next free name', async () => {
    assert.equal(await drop('Notes [g1]/sub', { files: [['a.md', 'dropped on the row']] }), 1);
    await waitFor(() => fs.existsSync(group('sub', 'a (2).md')), 10000, 'the dropped file in the folder');
    assert.equal(read('sub', 'a (2).md'), 'dropped on the row');
    assert.equal(read('sub', 'a.md'), 'the other alpha');

    await drop(null, { files: [['b.md', 'dropped on the pane'], ['B.md', 'and again']] });
    await waitFor(() => fs.existsSync(group('B (3).md')), 10000, 'the second dropped file');
    assert.equal(read('b (2).md'), 'dropped on the pane');
    assert.equal(read('B (3).md'), 'and again');
    assert.equal(read('b.md'), 'bravo');
    // (in the collation order of the process locale, so compared as a set)
    const want = JSON.stringify(['B (3).md', 'a.md', 'b (2).md', 'b.md', 'scan.pdf', 'sub']);
    await waitFor(async () => JSON.stringify((await rowNames()).sort()) === want, 10000, 'the folder listed again');
  });

  it('shows a 4 GiB PDF as too large, with the button that opens it with the system', async () => {
    await page(`[...document.querySelectorAll('#browser .entry .name')].find((n) => n.textContent === 'scan.pdf').click();`);
    const shown = await waitFor(() => page(`
      const slot = document.getElementById('preview');
      const button = [...slot.querySelectorAll('button')].find((b) => b.textContent === 'Open File');
      if (!button) return null;
      button.scrollIntoView();
      const r = button.getBoundingClientRect();
      return {
        text: slot.querySelector('.placeholder').textContent,
        viewers: slot.querySelectorAll('object, img, iframe').length,
        drawn: button.checkVisibility({ opacityProperty: true, visibilityProperty: true }),
        onTop: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === button,
      };`), 10000, 'the preview fallback');
    assert.deepEqual(shown, {
      text: `Preview unavailable: File too large to preview (${HUGE} bytes)`, viewers: 0, drawn: true, onTop: true,
    });
    await page(`[...document.querySelectorAll('#preview button')].find((b) => b.textContent === 'Open File').click();`);
    await waitFor(() => opened().length > 0, 10000, 'the system viewer started');
    assert.deepEqual(opened(), [group('scan.pdf')]);
  });
});
