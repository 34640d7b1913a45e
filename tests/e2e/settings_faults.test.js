'use strict';
// Settings on a disk that fails, through the real program: while every read
// of config.json fails with EIO (the read fault library, preloaded), a
// switch flipped in the Settings pane goes back and the pane says why,
// config.json keeps its bytes and no root is made; once the disk answers
// again the same click saves.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome, buildDir } = require('./webdriver');
const { driverMissing, makeHome, configPath, readConfigText, waitFor, busEnv } = require('./support');

const shim = path.join(buildDir(), 'tests', 'read_fault', 'libvelorin_read_fault.so');
const skip = driverMissing || (fs.existsSync(shim) ? false : `no read fault library at ${shim}`);
const NOT_SAVED = 'Settings could not be read (Input/output error); nothing was saved';

describe('settings on a disk that cannot read config.json', { skip, timeout: 180000 }, () => {
  let home;
  let app;
  let session;
  let diskFails;

  const page = (script, args) => session.execute(script, args);
  // A pointer click at the middle of the element, as the user's mouse
  // gives it, after checking nothing covers that point. A click that a
  // dialog opening by itself or a late layout took away from the element
  // (it saw no click) is given again: the element acts on one click only.
  // (Waits while a scroll or a closing dialog still moves things.)
  const click = async (selector) => {
    for (let attempt = 0; attempt < 5; attempt++) {
      const at = await waitFor(() => page(`
        closeFirstRunDialogs();
        const el = document.querySelector(arguments[0]);
        el.scrollIntoView({ block: 'center', behavior: 'instant' });
        const r = el.getBoundingClientRect();
        const x = Math.round(r.left + r.width / 2);
        const y = Math.round(r.top + r.height / 2);
        const top = document.elementFromPoint(x, y);
        const onTop = top === el || el.contains(top) || (el.labels && [...el.labels].some((l) => l.contains(top)));
        if (!onTop) return null;
        window.__e2eClicked = false;
        el.addEventListener('click', () => { window.__e2eClicked = true; }, { once: true, capture: true });
        return { x, y };`, [selector]), 20000, `${selector} on top where it is clicked`);
      await session.command('POST', '/actions', {
        actions: [{
          type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', duration: 0, x: at.x, y: at.y, origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        }],
      });
      const took = await waitFor(() => page('return window.__e2eClicked === true;'), 3000, 'the click on ' + selector)
        .then(() => true, () => false);
      if (took) return;
    }
    throw new Error(`${selector} never took a click`);
  };
  // What the user sees of the pane's status line and the toast.
  const shown = () => page(`
    const seen = (el) => !!el && el.checkVisibility();
    const line = document.getElementById('settingsSaveStatus');
    const toast = document.getElementById('toast');
    return { line: seen(line) ? line.textContent : null, toast: seen(toast) ? toast.textContent : null,
      notify: document.getElementById('notify').checked };`);

  before(async () => {
    home = makeHome({
      base_url: 'https://docs.example.org/api', auth_token: 'user-token', user_id: 'u7',
      root_path: '', theme: 'dark', notify: true, skip_intro: true, use_keychain: false,
      close_behavior: 'quit', close_behavior_prompted: true,
    });
    fs.mkdirSync(path.join(home, 'Notes'));
    const cfg = JSON.parse(readConfigText(home));
    cfg.root_path = path.join(home, 'Notes');
    cfg.root_paths = [cfg.root_path];
    fs.writeFileSync(configPath(home), JSON.stringify(cfg, null, 2));
    diskFails = path.join(home, 'disk-fails');
    app = await launch({
      home,
      env: {
        ...busEnv(),
        LD_PRELOAD: shim,
        VELORIN_READ_FAULT_PATH: fs.realpathSync(configPath(home)),
        VELORIN_READ_FAULT_SWITCH: diskFails,
      },
    });
    session = app.session;
    await session.waitForHost();
    await waitFor(() => page('return SETTINGS_LOADED === true;'), 30000,
      'the settings load');
    // The launcher or the set-up dialog opens by itself for this new user
    // (at its own time); the user closes it before each click.
    await page(`window.closeFirstRunDialogs = () => {
      for (const [modal, close] of [['getStartedModal', 'getStartedLater'], ['setupModal', 'closeSetup']]) {
        if (document.getElementById(modal).classList.contains('show')) document.getElementById(close).click();
      }
    };`);
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('a switch flipped while the file cannot be read goes back, says why, and changes no byte', async () => {
    const before = readConfigText(home);
    fs.writeFileSync(diskFails, '1');
    await page(`selectTab('tab-settings'); document.getElementById('settings-notifications').scrollIntoView();`);
    await click('#notify');
    const seen = await waitFor(async () => {
      const s = await shown();
      return s.line === NOT_SAVED ? s : null;
    }, 20000, 'the failure in the status line');
    assert.equal(seen.notify, true, 'the switch shows its saved value');
    assert.equal(seen.toast, NOT_SAVED);
    if (process.env.VELORIN_SCREEN_SHOTS) {
      fs.mkdirSync(process.env.VELORIN_SCREEN_SHOTS, { recursive: true });
      fs.writeFileSync(path.join(process.env.VELORIN_SCREEN_SHOTS, 'settings-save-failed.png'), await session.screenshot());
    }
    // Every other writer is refused too, and nothing acts on the defaults.
    const listed = await session.invoke('list_dir', {});
    assert.deepEqual(listed, { ok: false, error: 'Settings could not be read (Input/output error)' });
    const close = await session.invoke('resolve_close_behavior_decision', { action: 'hide_to_tray', remember: true });
    assert.deepEqual(close, { ok: false, error: NOT_SAVED });
    fs.rmSync(diskFails);
    assert.equal(readConfigText(home), before);
    assert.equal(fs.existsSync(configPath(home) + '.rejected'), false);
    assert.equal(fs.existsSync(path.join(home, 'Velorin')), false, 'the defaults\' root was not made');
  });

  it('once the disk answers again the same click saves, and the status line clears', async () => {
    await click('#notify');
    await waitFor(async () => JSON.parse(readConfigText(home)).notify === false, 20000, 'the saved switch');
    const cfg = JSON.parse(readConfigText(home));
    assert.deepEqual([cfg.auth_token, cfg.user_id, cfg.theme, cfg.root_path],
      ['user-token', 'u7', 'dark', path.join(home, 'Notes')]);
    const seen = await waitFor(async () => {
      const s = await shown();
      return s.line === null ? s : null;
    }, 10000, 'the status line to clear');
    assert.equal(seen.notify, false);
  });
});
