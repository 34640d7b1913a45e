'use strict';
// The page's confirm and prompt as the program's own dialogs, on a display
// of their own (real keys): titled "Velorin Desktop", a dialog transient
// for the main window, answered by Enter and Escape alone, the prompt's
// text typed in. WebDriver only starts the dialogs here; under automation
// the engine's dialogs are otherwise kept for its alert commands.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { launch } = require('./webdriver');
const { driverMissing, makeHome, waitFor, programPid, privateDisplay, busEnv } = require('./support');

describe('confirm and prompt dialogs', { skip: driverMissing, timeout: 120000 }, () => {
  let screen;
  let app;
  let session;
  let pid;
  const x = (tool, ...args) => spawnSync(tool, args, { encoding: 'utf8', timeout: 10000, env: { ...process.env, DISPLAY: screen.display } });

  before(async () => {
    screen = await privateDisplay();
    app = await launch({ home: undefined, env: { ...busEnv(), DISPLAY: screen.display, VELORIN_TEST_OWN_DIALOGS: '1' } });
    session = app.session;
    await session.waitForHost();
    pid = await waitFor(() => programPid(app.home), 10000, 'the program process');
  });

  after(async () => {
    if (app) await app.close();
    if (screen) screen.stop();
  });

  // The program's windows shown now, with their names and the window each
  // is transient for.
  const windows = () => x('xdotool', 'search', '--onlyvisible', '--pid', String(pid), '--name', '.').stdout.trim().split('\n')
    .filter(Boolean).map((id) => {
      const props = x('xprop', '-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_WINDOW_TYPE').stdout;
      const parent = /WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(props);
      return { id: Number(id), name: x('xdotool', 'getwindowname', id).stdout.trim(), parent: parent ? Number(parent[1]) : null,
        dialog: props.includes('_NET_WM_WINDOW_TYPE_DIALOG') };
    });
  const dialog = () => waitFor(() => windows().find((w) => w.parent !== null), 15000, 'the dialog shown');
  // While the dialog is still open, WebDriver answers "unexpected alert open".
  const answer = () => waitFor(() => session.execute('return window.__answer || null;').catch(() => null), 15000,
    'the page\'s answer');
  const ask = (script) => session.execute(`window.__answer = null; setTimeout(() => { window.__answer = { value: ${script} }; }, 0);`);

  it('titles them "Velorin Desktop", modal to the main window, and answers them by keys', async () => {
    const cases = [
      ['confirm("Delete notes.md?")', ['Return'], true],
      ['confirm("Delete notes.md?")', ['Escape'], false],
      ['prompt("New name", "notes.md")', ['ctrl+a', 'type:renamed.md', 'Return'], 'renamed.md'],
      ['prompt("New name", "notes.md")', ['Return'], 'notes.md'],
      ['prompt("New name", "notes.md")', ['type:x', 'Escape'], null],
    ];
    for (const [script, keys, expected] of cases) {
      await ask(script);
      const shown = await dialog();
      // Transient for the program's main window: its own top-level window.
      const main = windows().find((w) => w.id === shown.parent);
      assert.ok(main && main.parent === null, `the dialog's parent is the main window: ${JSON.stringify(windows())}`);
      assert.deepEqual([shown.name, shown.dialog], ['Velorin Desktop', true], script);
      for (const key of keys) {
        if (key.startsWith('type:')) x('xdotool', 'type', '--delay', '20', key.slice(5));
        else x('xdotool', 'key', key);
      }
      assert.deepEqual(await answer(), { value: expected }, `${script} by ${keys.join(' ')}`);
      await waitFor(() => !windows().some((w) => w.parent !== null), 10000, 'the dialog gone');
    }
  });
});
