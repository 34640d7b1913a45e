'use strict';
// The roads of the program by keys alone, in the real window at 1100 x 700:
// real key presses (xdotool, through the X server as a keyboard types them)
// walk the first dialog a signed-in user meets, the tabs, the file browser and its row menu,
// New Folder, a feedback card's highlight, triage, the account menu, a
// setting, the data reset and the set-up flow. After every press the focused
// element is read from the page: it is never lost, it is displayed, on top
// where it is, and it shows a ring of at least 2 pixels that no ancestor
// clips and that stands out 3:1 from what is behind it.
// A second run starts the program plainly, without automation, and reads
// the focus as a screen reader does, through AT-SPI: Tab after a dialog
// closed by Return reaches the next control, and the menu key never opens
// the engine's own menu.
// With VELORIN_SCREEN_SHOTS set to a folder, a screenshot of each step is
// written there.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { launch, removeHome, programPath, processesOf } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, busEnv, waitFor, programPid, readConfig, privateDisplay, sleep } = require('./support');
const { pastFirstValue } = require('./signed_in');

const noXdotool = spawnSync('xdotool', ['version'], { timeout: 10000 }).status !== 0 && 'xdotool is not installed';
const skip = driverMissing || bindMountUnavailable() || noXdotool || false;
const atspiProbe = path.join(__dirname, 'a11y_focus.py');
// Debian's own interpreter, which has the AT-SPI bindings of its packages.
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const noAtspi =
  spawnSync(python, ['-c', "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"], { timeout: 10000 })
    .status !== 0 && 'python3-gi with the AT-SPI typelib is not installed';
const noSessionBus = spawnSync('dbus-run-session', ['--', 'true'], { timeout: 10000 }).status !== 0 && 'dbus-run-session cannot run';

// Runs in the page: what has the focus, and what is wrong with how it shows.
const FOCUS = `
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { lost: true, problems: ['the focus is on ' + (el ? el.tagName : 'nothing')] };
  const label = (n) => n.id ? '#' + n.id : n.tagName.toLowerCase() + (typeof n.className === 'string' && n.className ? '.' + n.className.trim().split(/\\s+/).join('.') : '');
  const problems = [];
  const cs = getComputedStyle(el);
  if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) problems.push('not displayed');
  const r = el.getBoundingClientRect();
  // Scrolled into view: wholly in the window, or filling it.
  if ((r.top < -0.5 || r.bottom > innerHeight + 0.5) && r.height < innerHeight) problems.push('out of the window: ' + Math.round(r.top) + '..' + Math.round(r.bottom));
  const width = parseFloat(cs.outlineWidth) || 0;
  const offset = parseFloat(cs.outlineOffset) || 0;
  if (cs.outlineStyle === 'none' || width < 2) problems.push('no 2-pixel ring: ' + cs.outlineStyle + ' ' + cs.outlineWidth);
  // The ring's box, and every clipping ancestor's inner box around it.
  const grow = offset + width;
  const ring = [r.left - grow, r.top - grow, r.right + grow, r.bottom + grow];
  for (let n = el.parentElement; n && n !== document.body && n !== document.documentElement; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const c = n.getBoundingClientRect();
    const inner = [c.left + parseFloat(s.borderLeftWidth), c.top + parseFloat(s.borderTopWidth),
      c.right - parseFloat(s.borderRightWidth), c.bottom - parseFloat(s.borderBottomWidth)];
    if (ring[0] < inner[0] - 0.5 || ring[1] < inner[1] - 0.5 || ring[2] > inner[2] + 0.5 || ring[3] > inner[3] + 0.5) {
      problems.push('ring clipped by ' + label(n) + ': ' + ring.map(Math.round) + ' in ' + inner.map(Math.round));
      break;
    }
  }
  // Contrast of the ring (its outline or its inner band) against what is behind the control.
  const parse = (text) => {
    const m = /rgba?\\(([^)]+)\\)/.exec(text || '');
    if (!m) return null;
    const [red, green, blue, alpha = 1] = m[1].split(/[\\s,/]+/).filter(Boolean).map(Number);
    return { red, green, blue, alpha };
  };
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.red) + 0.7152 * f(c.green) + 0.0722 * f(c.blue);
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  let behind = null;
  for (let n = el.parentElement; n && !behind; n = n.parentElement) {
    const c = parse(getComputedStyle(n).backgroundColor);
    if (c && c.alpha >= 0.5) behind = c;
  }
  if (!behind) behind = parse(getComputedStyle(document.body).getPropertyValue('--bg')) || { red: 248, green: 247, blue: 244, alpha: 1 };
  const outline = parse(cs.outlineColor);
  const band = parse(cs.boxShadow);
  const best = Math.max(outline ? ratio(outline, behind) : 0, band && band.alpha > 0.5 ? ratio(band, behind) : 0);
  if (best < 3) problems.push('ring contrast ' + best.toFixed(2) + ':1');
  // On top where it is.
  const cx = Math.min(Math.max((Math.max(r.left, 0) + Math.min(r.right, innerWidth)) / 2, 1), innerWidth - 1);
  const cy = Math.min(Math.max((Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2, 1), innerHeight - 1);
  const hit = document.elementFromPoint(cx, cy);
  if (!hit || !(hit === el || el.contains(hit) || (hit.tagName === 'LABEL' && hit.contains(el)))) problems.push('covered by ' + (hit ? label(hit) : 'nothing'));
  return { lost: false, id: el.id, role: el.getAttribute('role') || '', tag: el.tagName,
    name: (el.getAttribute('aria-label') || el.textContent || el.value || '').trim().slice(0, 60), problems };`;

const FEEDBACK_TEXT = 'The plan is to ship in March.';

describe('the roads by keys alone', { skip, timeout: 600000 }, () => {
  let trust;
  let fake;
  const homes = [];
  const token = 'tok-e2e-keys';
  const shotsDir = process.env.VELORIN_SCREEN_SHOTS || '';
  // The keys go to a display of this file's own, where no other program's
  // window takes the focus mid-road.
  let screen;
  const onScreen = () => ({ ...process.env, DISPLAY: screen.display });

  before(async () => {
    screen = await privateDisplay();
    fake = await FakeService.start();
    const now = new Date().toISOString();
    await fake.model({
      tokens: [token],
      events: [
        { event_id: 'e1', delivery_action: 'push', intent: 'potential_conflict', target_doc_id: 'D1', target_doc_title: 'Plan', created_at: now, rationale: ['Both edited the plan.'] },
        { event_id: 'e2', delivery_action: 'push', intent: 'relevant_update', target_doc_id: 'D1', target_doc_title: 'Plan', created_at: now },
      ],
      documents: { D1: { document_id: 'D1', title: 'Plan' } },
      feedback: { D1: { feedback: [{ feedback_id: 'f1', chunk_id: 'c1', chunk_content: FEEDBACK_TEXT, feedback: 'Check the date with Ann.', timestamp: now }] } },
    });
    trust = trustBundle(fake.caFile);
  });

  after(async () => {
    for (const home of homes) await removeHome(home);
    if (fake) await fake.stop();
    if (trust) trust.cleanup();
    if (screen) screen.stop();
  });

  // A user with one root holding a group folder of three notes, its first sync done.
  function userHome(extra = {}) {
    const home = makeHome({ base_url: `${fake.base}/`, use_keychain: false, skip_intro: true, auth_token: token, user_id: 'u-keys', ...extra });
    homes.push(home);
    const root = path.join(home, 'Velorin');
    const team = path.join(root, 'Team [g-01]');
    fs.mkdirSync(team, { recursive: true });
    fs.writeFileSync(path.join(team, 'plan.md'), `# Plan\n\n${FEEDBACK_TEXT}\n`);
    fs.writeFileSync(path.join(team, 'notes-1.md'), '# One\n');
    fs.writeFileSync(path.join(team, 'notes-2.md'), '# Two\n');
    const config = readConfig(home);
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({ ...config, root_path: root, root_paths: [root] }));
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'), JSON.stringify({
      files: { [path.join(team, 'plan.md')]: { document_id: 'D1' } }, groups: { 'g-01': team }, tasks: {},
      agent: { status: 'idle', last_sync_ts: 1700000000 },
    }));
    return { home, root, team };
  }

  // The program's top-level window, for the key presses.
  function windowOf(pid) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 10000, env: onScreen() });
    return found.stdout.trim().split('\n').filter(Boolean).pop() || null;
  }

  // The program started signed in on this file's display at 1100 x 700 and
  // past its first-value dialog: { app, session, win, page(script, args) }.
  async function startInWindow(home) {
    const app = await launch({ home, caBundle: trust.bundleFile, env: { ...busEnv(), DISPLAY: screen.display } });
    try {
      const session = app.session;
      await session.waitForHost();
      await session.command('POST', '/window/rect', { width: 1100, height: 700 });
      const pid = await waitFor(() => programPid(home), 10000, 'the program');
      const win = await waitFor(() => windowOf(pid), 10000, 'the program window');
      await pastFirstValue(session);
      return { app, session, win, page: (script, args) => session.execute(script, args) };
    } catch (e) {
      await app.close();
      throw e;
    }
  }

  // Presses keys as a keyboard does, with our window focused first.
  function press(win, ...keys) {
    if (!keys.length) return;
    const done = spawnSync('xdotool', ['windowfocus', '--sync', win, 'key', '--clearmodifiers', '--delay', '40', ...keys], { timeout: 20000, env: onScreen() });
    assert.equal(done.status, 0, `xdotool key ${keys.join(' ')}: ${done.stderr}`);
  }

  it('every road by keys, under automation, with the focus shown after every press', async () => {
    const { home, team } = userHome();
    let app;
    try {
      const drawing = shotsDir ? { VELORIN_TEST_COMPOSITING: '1' } : {};
      app = await launch({ home, caBundle: trust.bundleFile, env: { ...busEnv(), ...drawing, DISPLAY: screen.display } });
      const session = app.session;
      await session.waitForHost();
      await session.command('POST', '/window/rect', { width: 1100, height: 700 });
      await waitFor(() => session.execute('return window.innerWidth <= 1100 && window.innerWidth > 1050;'), 5000, 'a window 1100 wide');
      const pid = await waitFor(() => programPid(home), 10000, 'the program');
      const win = await waitFor(() => windowOf(pid), 10000, 'the program window');
      await waitFor(() => session.execute("return !document.body.classList.contains('login-visible') && document.getElementById('tab-notifications').getAttribute('aria-selected') === 'true';"),
        20000, 'the signed-in page');

      let step = 0;
      const steps = [];
      // Two frames after the press, then the focus: one round trip. `stop`
      // tells one focused element from another, whatever their names.
      const focus = () => session.executeAsync(`const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => done((() => {
          const f = (() => { ${FOCUS} })();
          const el = document.activeElement;
          if (el && !f.lost) f.stop = el.__e2eStop || (el.__e2eStop = (window.__e2eStops = (window.__e2eStops || 0) + 1));
          return f;
        })())));`);
      // One press, then the focus must satisfy `want` (a predicate on FOCUS's answer) and show.
      const key = async (keys, want, what) => {
        press(win, ...[].concat(keys));
        let seen;
        await waitFor(async () => {
          seen = await focus();
          return !want || want(seen);
        }, 5000, `${what}: after ${keys}`).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
        });
        // A ring may still be growing in with its control's transition.
        if (seen.problems.length) {
          await waitFor(async () => {
            seen = await focus();
            return !seen.problems.length;
          }, 1500, 'the ring').catch(() => {});
        }
        step += 1;
        steps.push(`${step} ${[].concat(keys).join('+')} -> ${seen.id || seen.name}`);
        if (shotsDir && seen.problems.length) {
          fs.mkdirSync(shotsDir, { recursive: true });
          fs.writeFileSync(path.join(shotsDir, `keys-${String(step).padStart(3, '0')}-failed.png`), await session.screenshot());
        }
        assert.deepEqual(seen.problems, [], `step ${step} (${what}): the focus on ${seen.id || seen.name}`);
        if (shotsDir) {
          fs.mkdirSync(shotsDir, { recursive: true });
          fs.writeFileSync(path.join(shotsDir, `keys-${String(step).padStart(3, '0')}.png`), await session.screenshot());
        }
        return seen;
      };
      // Tab (or shift+Tab) until `want` holds, each stop shown as above.
      // Each press is seen to move the focus before the next is made: on a
      // busy machine a press read too early would count for the one before,
      // and the presses still on their way would carry the focus past.
      const tabTo = async (want, what, { back = false, limit = 80 } = {}) => {
        let before = (await focus()).stop;
        for (let i = 0; i < limit; i++) {
          const seen = await key(back ? 'shift+Tab' : 'Tab', (f) => !f.lost && f.stop !== before, what);
          before = seen.stop;
          if (want(seen)) return seen;
        }
        throw new Error(`${what}: not reached in ${limit} presses; ${steps.slice(-8).join('; ')}`);
      };
      const byId = (id) => (f) => f.id === id;
      const page = (script, args) => session.execute(script, args);
      // Shift+Tab once round a dialog: every press lands on one of its shown
      // controls, the one before, and as many presses as it has controls
      // come back to the start (a stop on nothing would take a press).
      const roundBack = async (modalId, what) => {
        const where = () => page(`const m = document.getElementById(arguments[0]);
          const list = [...m.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
            .filter((el) => el.tabIndex >= 0 && !el.disabled && el.checkVisibility({ visibilityProperty: true, opacityProperty: true }));
          return { count: list.length, at: list.indexOf(document.activeElement) };`, [modalId]);
        const start = await where();
        assert.ok(start.count > 1 && start.at >= 0, `${what}: the focus on one of its controls: ${JSON.stringify(start)}`);
        for (let i = 1; i <= start.count; i++) {
          const want = (start.at - i + start.count) % start.count;
          await key('shift+Tab', (f) => !f.lost, `${what}: shift+Tab ${i}`);
          await waitFor(async () => (await where()).at === want, 5000, `${what}: shift+Tab ${i} on control ${want}`).catch(async (e) => {
            throw new Error(`${e.message}: ${JSON.stringify(await where())}; ${steps.slice(-3).join('; ')}`);
          });
        }
      };

      // The first dialog of a user whose first sync is done: "Later" by Return, then Tab goes on.
      if (await waitFor(() => page("return document.getElementById('firstValueModal').classList.contains('show');"), 8000, 'first value').catch(() => false)) {
        await key('Tab', byId('firstValueLater'), 'Tab to Later');
        const back = await key('Return', (f) => !f.lost && f.id !== 'firstValueLater', 'the dialog closed by Return');
        assert.equal(back.id, 'tab-notifications');
        await key('Tab', (f) => !f.lost && f.id !== back.id, 'Tab after the dialog');
        await key('shift+Tab', byId('tab-notifications'), 'back to the tab');
      } else {
        await page("document.getElementById('tab-notifications').focus();");
      }

      // The header tabs: one stop, arrows move, Return selects.
      await key('Right', byId('tab-main'), 'the next tab');
      await key('Return', byId('tab-main'), 'Main selected');
      assert.equal(await page("return document.getElementById('tab-main').getAttribute('aria-selected');"), 'true');
      await key('End', byId('tab-settings'), 'the last tab');
      await key('Home', byId('tab-notifications'), 'the first tab');
      await key('Right', byId('tab-main'), 'back on Main');

      // The file rail starts pinned at the default width: collapse it and expand it again, then reach the rows.
      await tabTo(byId('sidebarToggle'), 'the rail toggle');
      await key('Return', byId('sidebarToggle'), 'the rail collapsed');
      assert.equal(await page("return document.body.classList.contains('nav-expanded');"), false);
      await key('Return', byId('sidebarToggle'), 'the rail expanded');
      assert.equal(await page("return document.body.classList.contains('nav-expanded');"), true);
      let row = await tabTo((f) => f.role === 'row', 'the first file row');
      assert.equal(row.name, 'Team, folder');
      await key('Return', (f) => f.role === 'row' && f.name !== 'Team, folder', 'the group folder opened');
      assert.equal(await page('return currentFolder;'), 'Team [g-01]');
      await key('Home', (f) => f.name === 'notes-1.md', 'the first row');
      await key('Down', (f) => f.name === 'notes-2.md', 'the next row');
      await key('space', (f) => f.name === 'notes-2.md', 'selected by Space');
      assert.equal(await page("return document.activeElement.getAttribute('aria-selected');"), 'true');

      // The row menu: the menu key and shift+F10 put the focus inside; Escape gives it back.
      for (const menuKey of ['Menu', 'shift+F10']) {
        await key(menuKey, (f) => f.role === 'menuitem' && f.name === 'Open in Web App', `the row menu by ${menuKey}`);
        await key('Down', (f) => f.name === 'Rename', 'the next item');
        await key('Escape', (f) => f.name === 'notes-2.md', 'Escape back to the row');
        assert.equal(await page("return document.getElementById('ctx').hidden;"), true);
      }
      // Delete from the row menu: the focus goes to the row now in its place.
      await key('Menu', (f) => f.role === 'menuitem', 'the row menu');
      await key('End', (f) => f.name === 'Delete', 'Delete');
      press(win, 'Return');
      assert.match(await waitFor(() => session.command('GET', '/alert/text').catch(() => null), 5000, 'the confirmation'), /Delete notes-2\.md\?/);
      await session.command('POST', '/alert/accept', {});
      await waitFor(() => !fs.existsSync(path.join(team, 'notes-2.md')), 5000, 'the file deleted');
      await key([], (f) => f.name === 'plan.md', 'the row in its place');

      // Return on a file previews it; a focused feedback card highlights its passage.
      await key('Return', (f) => f.name === 'plan.md', 'the file opened');
      await waitFor(() => page("return document.getElementById('preview').textContent.includes('ship in March');"), 10000, 'the preview');
      await waitFor(() => page("return document.querySelectorAll('#feedback-list .feedback-card').length === 1;"), 10000, 'the feedback card');
      await tabTo((f) => f.role === 'article', 'the feedback card');
      assert.deepEqual(await page("return [...document.querySelectorAll('#preview mark')].map((m) => m.textContent).join(' ');"), FEEDBACK_TEXT);
      await key('Escape', (f) => f.role === 'article', 'Escape clears the highlight');
      assert.equal(await page("return document.querySelectorAll('#preview mark').length;"), 0);

      // New Folder from the toolbar: the focus moves in, Close by Return gives it back, Tab goes on.
      await tabTo(byId('filesActionsToggle'), 'the Actions toggle', { back: true });
      await key('Return', byId('filesActionsToggle'), 'the actions shown');
      await tabTo(byId('newFolder'), 'New Folder');
      await key('Return', byId('newFolderName'), 'the New Folder dialog');
      await key('shift+Tab', byId('closeNewFolder'), 'its Close');
      await roundBack('newFolderModal', 'the New Folder dialog');
      await key('Return', byId('newFolder'), 'closed, back on New Folder');
      await key('shift+Tab', byId('newNote'), 'New Note');
      await key('Return', byId('newNoteTitle'), 'the New Note dialog');
      await roundBack('newNoteModal', 'the New Note dialog');
      await key('shift+Tab', byId('closeNewNote'), 'its Close');
      await key('Return', byId('newNote'), 'closed, back on New Note');
      await key('Tab', byId('newFolder'), 'New Folder again');
      await key('Tab', (f) => !f.lost && f.id !== 'newFolder', 'Tab goes on');

      // Triage: to the header, the Notifications tab, Acknowledge; the focus goes to the next card.
      await tabTo((f) => f.role === 'tab' && f.id.startsWith('tab-'), 'the header tabs', { back: true, limit: 120 });
      await key('Home', byId('tab-notifications'), 'Notifications');
      await key('Return', byId('tab-notifications'), 'Notifications selected');
      await waitFor(() => page("return document.querySelectorAll('#notifications-list .notif-card').length === 2;"), 10000, 'two cards');
      // Each card's buttons are named with its event: "Acknowledge: TITLE".
      const acknowledge = (f) => f.name.startsWith('Acknowledge: ') && f.name.length > 'Acknowledge: '.length;
      await tabTo(acknowledge, 'Acknowledge');
      const ackAt = await page("return document.activeElement.closest('.notif-card').dataset.key;");
      await key('Return', (f) => acknowledge(f) && f.id === '', 'acknowledged');
      await waitFor(() => page('return !document.querySelector(`#notifications-list [data-key="${arguments[0]}"]`);', [ackAt]), 5000, 'the card gone');
      await key([], acknowledge, 'on the next card');
      assert.notEqual(await page("return document.activeElement.closest('.notif-card').dataset.key;"), ackAt);

      // The account menu.
      await tabTo(byId('accountMenuButton'), 'the account menu button', { back: true });
      await key('Return', (f) => f.role === 'menuitem' && f.id === 'accountMenuOpenSettings', 'the menu open');
      await key('Down', byId('accountMenuLogout'), 'Log Out');
      await key('Down', byId('accountMenuOpenSettings'), 'wrapped');
      await key('Escape', byId('accountMenuButton'), 'closed');
      await key('Down', byId('accountMenuOpenSettings'), 'opened by Down');
      await key('Return', byId('accountMenuButton'), 'Account Settings');
      assert.equal(await page("return document.getElementById('tab-settings').getAttribute('aria-selected');"), 'true');

      // A setting changed and saved by keys.
      await tabTo(byId('theme'), 'the Theme select');
      await key('Down', byId('theme'), 'the next theme');
      await waitFor(() => readConfig(home).theme === 'light', 10000, 'the theme saved');

      // The data reset: Escape is no answer; Cancel by Return gives the focus back.
      await tabTo(byId('openResetDataModal'), 'Delete all data');
      await key('Return', byId('resetConfirmText'), 'the reset dialog');
      await key('Escape', byId('resetConfirmText'), 'Escape does not close it');
      await roundBack('resetDataModal', 'the reset dialog');
      await tabTo(byId('cancelResetData'), 'Cancel');
      await key('Return', byId('openResetDataModal'), 'back on the opener');

      // The set-up flow, the fresh folder: every step change keeps the focus on screen.
      await tabTo(byId('openSetupUtility'), 'Velorin Setup', { back: true });
      await key('Return', byId('setupChooseTrackRoots'), 'the set-up dialog');
      await key('Tab', byId('setupChooseFresh'), 'the fresh choice');
      await key('Return', byId('setupChooseFresh'), 'chosen');
      await tabTo(byId('setupNext'), 'Next');
      await key('Return', byId('runSetup'), 'the last step: the run has the focus');
      await key('shift+Tab', byId('setupBack'), 'Back');
      await key('Return', byId('setupNext'), 'the first step again: Next has the focus');
      await tabTo(byId('closeSetup'), 'Close');
      await key('Return', byId('openSetupUtility'), 'closed, back on the opener');
    } finally {
      if (app) await app.close();
    }
  });

  it('a folder of thousands of files: real keys reach its last row and back, each shown in the window; the list scrolls whole', async () => {
    const { home, team } = userHome();
    const count = 3000;
    const big = path.join(team, 'Big');
    fs.mkdirSync(big);
    const name = (i) => `n${String(i).padStart(5, '0')}.md`;
    // Sizes in another order than the names, for a new order by size.
    for (let i = 0; i < count; i++) fs.writeFileSync(path.join(big, name(i)), 'x'.repeat((i * 37) % 101));
    let app;
    try {
      const started = await startInWindow(home);
      app = started.app;
      const { session, win, page } = started;
      // The file rail is collapsed at this width: expanded, it shows the rows.
      await page("document.getElementById('tab-main').click(); document.body.classList.contains('nav-expanded') || document.getElementById('sidebarToggle').click();");
      const grid = "document.querySelector('#browser [role=\"grid\"]')";
      const focused = () => session.executeAsync(`const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => done((() => { const f = (() => { ${FOCUS} })();
          f.place = Number(document.activeElement.getAttribute('aria-rowindex')); return f; })())));`);
      // Its row clicked, then opened by Return, as a person opens it: the
      // ring comes with the first key after the click, and goes on to the
      // first row of the listing drawn anew under the focused row.
      await session.executeAsync('const done = arguments[arguments.length - 1]; refreshBrowser(arguments[0]).then(() => done(true));', ['Team [g-01]']);
      const folderRow = await waitFor(() => session.command('POST', '/element', { using: 'css selector', value: '#browser [role=row][aria-label="Big, folder"]' }), 5000, 'the folder row');
      await session.command('POST', `/element/${Object.values(folderRow)[0]}/click`, {});
      await waitFor(() => page("return document.activeElement.getAttribute('aria-label') === 'Big, folder';"), 5000, 'the folder row focused by the click');
      press(win, 'Return');
      let opened;
      await waitFor(async () => {
        opened = await focused();
        return opened.place === 1 && opened.name === name(0);
      }, 10000, 'the first row of the opened folder').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(opened)}`);
      });
      assert.deepEqual(opened.problems, [], 'the first row of the opened folder shows its ring');
      // The first rows come ahead of the rest; the count is told once all are in.
      await waitFor(async () => (await page(`return ${grid}.getAttribute('aria-rowcount');`)) === String(count), 5000, 'the whole count');
      assert.ok(await page(`return ${grid}.querySelectorAll('[role=row]').length;`) < 400, 'only a window of rows is built');
      const walk = [['End', count], ['Prior', null], ['Up', null], ['Home', 1], ['Next', null], ['Down', null]];
      let last = 1;
      for (const [k, want] of walk) {
        press(win, k);
        let seen;
        await waitFor(async () => {
          seen = await focused();
          if (want) return seen.place === want;
          return seen.place > 0 && seen.place !== last;
        }, 5000, `the row after ${k}`).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
        });
        assert.deepEqual(seen.problems, [], `${k}: row ${seen.place}`);
        assert.equal(seen.name, name(seen.place - 1), `${k}: the row's own name at its place`);
        if (k === 'Prior') assert.ok(seen.place < count - 5, 'Page Up moves by a page');
        if (k === 'End') {
          // The list sits out of the page's flow: its holder and the pane's frame still end with its last row.
          const ends = await page(`const g = ${grid}; const r = g.querySelector('[aria-rowindex="${count}"]').getBoundingClientRect();
            return { list: g.getBoundingClientRect().bottom - r.bottom, holder: g.parentElement.getBoundingClientRect().bottom - r.bottom,
              frame: document.getElementById('browser').getBoundingClientRect().bottom - r.bottom, lifted: getComputedStyle(g).position };`);
          assert.equal(ends.lifted, 'absolute', 'the list is out of the flow');
          assert.ok(Math.abs(ends.list) < 1 && Math.abs(ends.holder) < 1 && ends.frame >= 0 && ends.frame < 20, `the last row ends the list, its holder and the frame: ${JSON.stringify(ends)}`);
        }
        last = seen.place;
      }
      // Scrolled anywhere, the window shows rows, at their places, and the
      // page is as long as the whole list.
      const view = await page(`const g = ${grid};
        const rows = g.querySelectorAll('[role=row]');
        const stride = rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top;
        const out = { whole: g.getBoundingClientRect().height / (stride * ${count}), hits: [] };
        return out;`);
      assert.ok(view.whole > 0.97 && view.whole < 1.03, `the list's height against its rows: ${view.whole}`);
      // The list scrolls in the nearest scrolling box around it.
      const scroller = `(() => { for (let n = ${grid}.parentElement; n; n = n.parentElement) {
        const o = getComputedStyle(n).overflowY;
        if ((o === 'auto' || o === 'scroll') && n.scrollHeight > n.clientHeight) return n; }
        return document.scrollingElement; })()`;
      for (const at of [0.25, 0.5, 0.999]) {
        await page(`const s = ${scroller}; const g = ${grid};
          const base = s === document.scrollingElement ? 0 : s.getBoundingClientRect().top;
          s.scrollTop = g.getBoundingClientRect().top - base + s.scrollTop + g.offsetHeight * ${at} - s.clientHeight / 2;`);
        const hit = await waitFor(() => session.executeAsync(`const done = arguments[0];
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const s = ${scroller}; const g = ${grid};
            const box = s === document.scrollingElement ? { top: 0, bottom: innerHeight } : s.getBoundingClientRect();
            const gb = g.getBoundingClientRect();
            // The middle, or just beside it where the middle falls in the gap between two rows.
            const y = (Math.max(0, box.top) + Math.min(innerHeight, box.bottom)) / 2;
            const row = [y, y + 4, y - 4].map((at) => document.elementFromPoint((gb.left + gb.right) / 2, at))
              .map((el) => el && el.closest('[role=row]')).find(Boolean);
            done(row && row.checkVisibility() ? { place: Number(row.getAttribute('aria-rowindex')), name: row.getAttribute('aria-label') } : null);
          }));`), 5000, `a row in the middle of the list's box at ${at}`);
        assert.equal(hit.name, name(hit.place - 1));
        assert.ok(Math.abs(hit.place / count - at) < 0.05, `scrolled to ${at}, row ${hit.place} in the middle`);
      }

      // The row at a place: its top in the list's box, and whether it shows there whole.
      const rowInBox = (place) => page(`const s = ${scroller};
        const row = ${grid}.querySelector('[aria-rowindex="' + arguments[0] + '"]');
        if (!row) return null;
        const b = s === document.scrollingElement ? { top: 0, bottom: innerHeight } : s.getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return { top: r.top - b.top, whole: r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5, focused: row === document.activeElement };`, [place]);
      // The list scrolled away from the focused row: the next key acts on the row where the user sees it.
      const away = await rowInBox(last);
      assert.ok(away && away.focused && !away.whole, `the focused row out of the box: ${JSON.stringify(away)}`);
      press(win, 'Menu');
      let menu;
      // Its ring may still be growing in with the item's transition.
      await waitFor(async () => (menu = await focused()).role === 'menuitem' && !menu.problems.length, 5000, 'the row menu by the menu key, shown')
        .catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(menu)}`);
        });
      assert.equal((await rowInBox(last)).whole, true, 'the row of the menu in view');
      press(win, 'Escape');
      await waitFor(async () => (menu = await focused()).place === last && !menu.problems.length, 5000, 'back on the row, shown').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(menu)}`);
      });

      // A new listing, and a new order, move neither the focused row nor the list under the user.
      const mid = 1500;
      await page(`const g = ${grid}; const row = rowWindowOf(g).rowAt(${mid - 1}); setRovingStop(g, row); focusElement(row);
        const s = ${scroller}; s.scrollTop += row.getBoundingClientRect().top - s.getBoundingClientRect().top - s.clientHeight / 3;`);
      const held = await waitFor(async () => {
        const at = await rowInBox(mid);
        return at && at.focused && at.whole && at;
      }, 5000, 'the middle row focused in view');
      for (const [what, script] of [
        ['a new listing', 'refreshBrowser(currentFolder)'],
        ['a new order by size', "(FILE_VIEW.sort = 'size', refreshBrowser(currentFolder))"],
      ]) {
        await session.executeAsync(`const done = arguments[0]; ${script}.then(() => done(true));`);
        let seen;
        await waitFor(async () => {
          seen = await focused();
          return seen.name === name(mid - 1);
        }, 5000, `the same row focused after ${what}`).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
        });
        assert.deepEqual(seen.problems, [], `${what}: the focused row shows`);
        const now = await rowInBox(seen.place);
        assert.ok(now.whole && Math.abs(now.top - held.top) < 2, `${what}: the row stays at ${held.top}: ${JSON.stringify(now)}`);
        if (what !== 'a new listing') assert.notEqual(seen.place, mid, 'the order changed');
      }
    } finally {
      if (app) await app.close();
    }
  });

  it('panes that scroll by themselves: Tab reaches each while it holds more than it shows, and the keys scroll it', async () => {
    const { home } = userHome();
    const now = new Date().toISOString();
    const many = Array.from({ length: 30 }, (_, i) => ({ feedback_id: 'fm' + i, chunk_id: 'c1', chunk_content: FEEDBACK_TEXT, feedback: `Remark ${i} on the date.`, timestamp: now }));
    const activities = Array.from({ length: 40 }, (_, i) => ({ user: 'Ann', action: 'edited', object_name: `Plan ${i}.md`, object_id: 'd' + i, object_type: 'document', timestamp: 0 }));
    await fake.model({ feedback: { D1: { feedback: many } }, activities });
    let app;
    try {
      const started = await startInWindow(home);
      app = started.app;
      const { session, win, page } = started;
      const focused = () => session.executeAsync(`const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => done((() => { ${FOCUS} })())));`);
      const openPlan = async () => {
        await page("document.getElementById('tab-main').click(); document.body.classList.contains('nav-expanded') || document.getElementById('sidebarToggle').click();");
        await session.executeAsync('const done = arguments[arguments.length - 1]; refreshBrowser(arguments[0]).then(() => done(true));', ['Team [g-01]']);
        await waitFor(() => page("const row = document.querySelector('#browser [role=row][aria-label=\"plan.md\"]'); if (row) row.click(); return !!row;"), 5000, 'the plan row');
        await waitFor(() => page("return document.querySelectorAll('#feedback-list .feedback-card').length === 30;"), 10000, 'the feedback cards');
      };
      const panes = [
        ['feedbackBody', openPlan],
        ['activityBody', async () => {
          await page("document.getElementById('tab-activity').click();");
          await waitFor(() => page("return document.getElementById('activity-list').textContent.includes('Plan 0.md');"), 10000, 'the activity list');
        }],
        ['log', async () => {
          await page(`document.getElementById('tab-settings').click();
            const shown = document.getElementById('showLogs'); if (!shown.checked) shown.click();
            for (let i = 0; i < 60; i++) log('[keys] line ' + i);`);
        }],
      ];
      for (const [id, show] of panes) {
        await show();
        await waitFor(() => page(`return document.getElementById('${id}').getAttribute('tabindex') === '0';`), 5000, `${id} a tab stop`);
        // From the control before it, one Tab.
        await page(`const el = document.getElementById('${id}'); const all = tabbables(document.body); focusElement(all[all.indexOf(el) - 1]);`);
        press(win, 'Tab');
        let seen;
        await waitFor(async () => (seen = await focused()).id === id, 5000, `Tab to ${id}`).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
        });
        assert.deepEqual(seen.problems, [], `${id}: its focus shows`);
        const top = () => page(`const el = document.getElementById('${id}'); return { top: el.scrollTop, end: el.scrollHeight - el.clientHeight };`);
        for (const [k, want] of [['Next', (v) => v.top > 0], ['End', (v) => v.top >= v.end - 2], ['Home', (v) => v.top === 0], ['Down', (v) => v.top > 0]]) {
          press(win, k);
          let at;
          await waitFor(async () => want((at = await top())), 5000, `${id} scrolled by ${k}`).catch((e) => {
            throw new Error(`${e.message}: ${JSON.stringify(at)}`);
          });
        }
        assert.equal(await page('return document.activeElement.id;'), id, `${id} keeps the focus`);
      }
    } finally {
      if (app) await app.close();
      await fake.model({ feedback: { D1: { feedback: [{ feedback_id: 'f1', chunk_id: 'c1', chunk_content: FEEDBACK_TEXT, feedback: 'Check the date with Ann.', timestamp: now }] } }, activities: [] });
    }
  });

  it('sign in by keys: the login screen has the focus, Return signs in, the focus lands on the page', async () => {
    await fake.model({ users: { 'kim@example.org': { password: 'pw-kim', auth_token: token, user_id: 'u-kim' } } });
    const home = makeHome({ base_url: `${fake.base}/`, use_keychain: false, skip_intro: true });
    homes.push(home);
    // A user who already has a group: no dialog greets them.
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'),
      JSON.stringify({ files: {}, groups: { 'g-kim': path.join(home, 'Team [g-kim]') }, tasks: {} }));
    let app;
    try {
      app = await launch({ home, caBundle: trust.bundleFile, env: { ...busEnv(), DISPLAY: screen.display } });
      const session = app.session;
      await session.waitForHost();
      const pid = await waitFor(() => programPid(home), 10000, 'the program');
      const win = await waitFor(() => windowOf(pid), 10000, 'the program window');
      const focused = () => session.execute('return document.activeElement.id;');
      await waitFor(async () => (await focused()) === 'email', 15000, 'the focus in the e-mail field');
      spawnSync('xdotool', ['windowfocus', '--sync', win, 'type', '--delay', '30', 'kim@example.org'], { timeout: 20000, env: onScreen() });
      press(win, 'Tab');
      await waitFor(async () => (await focused()) === 'password', 5000, 'the password field');
      spawnSync('xdotool', ['windowfocus', '--sync', win, 'type', '--delay', '30', 'pw-kim'], { timeout: 20000, env: onScreen() });
      press(win, 'Return');
      await waitFor(() => session.execute("return !document.body.classList.contains('login-visible');"), 15000, 'signed in');
      await waitFor(async () => (await focused()) === 'tab-notifications', 5000, 'the focus on the selected tab');
      assert.deepEqual((await session.execute(FOCUS)).problems, []);
      press(win, 'Tab');
      await waitFor(async () => !['tab-notifications', ''].includes(await focused()), 5000, 'Tab goes on');
    } finally {
      if (app) await app.close();
    }
  });

  it('a plain run, read through AT-SPI: Tab goes on after a dialog closed by Return, and no engine menu opens', { skip: noAtspi || noSessionBus }, async (t) => {
    // A new user: the get-started dialog greets them.
    const home = makeHome({ base_url: `${fake.base}/`, use_keychain: false, skip_intro: true, auth_token: token, user_id: 'u-plain' });
    homes.push(home);
    const env = {
      ...onScreen(), HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_CONFIG_HOME: path.join(home, '.config'), GTK_A11Y: 'atspi',
    };
    delete env.VELORIN_AUTOMATION;
    delete env.NO_AT_BRIDGE;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    // One private session bus for the program and the reader, and its own
    // accessibility bus named to both: otherwise each takes the one that
    // the display's root window names, which any other program's
    // accessibility on this display may have set, or unset, meanwhile. The
    // program trusts the test CA through the same bind mount as under
    // WebDriver.
    const script = 'AT_SPI_BUS_ADDRESS=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus ' +
      'org.a11y.Bus.GetAddress | tr -d " "); export AT_SPI_BUS_ADDRESS; ' +
      'unshare -m sh -c \'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$1"\' "$1" "$2" & ' +
      'exec "$3" "$0"';
    const child = spawn('dbus-run-session', ['--', 'sh', '-c', script, atspiProbe, trust.bundleFile, programPath(), python], {
      env, stdio: ['pipe', 'pipe', 'pipe'],
    });
    let err = '';
    child.stderr.on('data', (d) => {
      err = (err + d).slice(-4000);
    });
    const answers = [];
    const waiting = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      let item;
      try {
        item = JSON.parse(line);
      } catch {
        return; // the program's own output
      }
      if (!item || typeof item !== 'object') return;
      if (waiting.length) waiting.shift()(item);
      else answers.push(item);
    });
    // What a screen reader finds focused in the page now.
    const ask = () => new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write('?\n');
    });
    const seen = [];
    const focusIs = (want, what) => waitFor(async () => {
      const now = await ask();
      seen.push(now);
      return want(now);
    }, 20000, what).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen.slice(-4))} ${err.slice(-600)}`);
    });
    try {
      const pid = await waitFor(() => programPid(home), 20000, 'the program');
      const win = await waitFor(() => windowOf(pid), 20000, 'the program window');
      // Some machines' accessibility buses never carry the web process's
      // tree (its sandboxed bus proxy); there is then nothing to read.
      const page = await waitFor(async () => {
        const now = await ask();
        seen.push(now);
        return now.page !== false;
      }, 60000, 'the page on the accessibility bus').catch(() => false);
      if (!page) {
        t.skip(`the accessibility bus shows no page here: ${JSON.stringify(seen.slice(-1))} ${err.slice(-600)}`);
        return;
      }
      await focusIs((f) => f.name === 'Guide Me', 'the get-started dialog with the focus on "Guide Me"');
      press(win, 'Tab');
      await focusIs((f) => f.name === 'Start Fresh', 'Start Fresh');
      press(win, 'Tab');
      await focusIs((f) => f.name === 'Maybe later', 'Maybe later');
      press(win, 'Return');
      await focusIs((f) => f.name === 'Notifications' && /tab/.test(f.role), 'the selected tab after the dialog closed by Return');
      press(win, 'Tab');
      await focusIs((f) => f.name && f.name !== 'Notifications', 'Tab reaches the next control');
      press(win, 'shift+Tab');
      await focusIs((f) => f.name === 'Notifications', 'and shift+Tab comes back');
      // The menu key on a control outside the file pane opens no menu of the engine.
      const windows = () => spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 10000, env: onScreen() })
        .stdout.trim().split('\n').filter(Boolean).length;
      const shown = windows();
      press(win, 'Menu');
      await sleep(1500);
      assert.equal(windows(), shown, 'no popup window of the engine');
      press(win, 'Escape');
    } finally {
      child.stdin.end();
      await sleep(200);
      for (const [p] of processesOf(home)) {
        try {
          process.kill(p, 'SIGTERM');
        } catch {
          /* gone */
        }
      }
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    }
  });
});
