'use strict';
// The page frame in the real web view: it boots, its timers run, back-end
// events reach their listeners, and the log can be copied on our scheme.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, readConfig, waitFor: waitUntil, holdClipboard } = require('./support');

const skip = driverMissing;

// Polls `script` (a sync WebDriver script) until it returns a truthy value.
const waitFor = (session, script, timeoutMs, what) => waitUntil(() => session.execute(script), timeoutMs, what);

describe('page frame in the web view', { skip, timeout: 120000 }, () => {
  let app;
  let session;

  let home;
  let seeded;

  before(async () => {
    // Signed in (token in the file, not the keychain), so the main panes show.
    home = makeHome({ auth_token: 'tok-e2e', user_id: 'u1', use_keychain: false, skip_intro: true });
    // A user who already has a group: the set-up dialog does not open by itself over the panes.
    seeded = { files: {}, groups: { 'g-e2e': path.join(home, 'Team [g-e2e]') }, tasks: {} };
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'), JSON.stringify(seeded));
    app = await launch({ home });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('boots with every frame id once', async () => {
    const dupes = await session.execute(`
      const seen = new Map();
      for (const el of document.querySelectorAll('[id]')) seen.set(el.id, (seen.get(el.id) || 0) + 1);
      return [...seen].filter(([, n]) => n > 1).map(([id]) => id);`);
    assert.deepEqual(dupes, []);
    const ids = await session.execute(
      "return ['toast', 'copyLog', 'log'].map((id) => !!document.getElementById(id));");
    assert.deepEqual(ids, [true, true, true]);
  });

  it('runs the sync progress poll, which re-reads the state', async () => {
    await session.execute('STATE = null;');
    const state = await waitFor(session, 'return STATE;', 12000, 'the 5 s state poll');
    assert.deepEqual(state, seeded);
  });

  it('answers a tray "stop" by stopping sync', async () => {
    await session.execute('SYNC_DESIRED = true;');
    const sent = await session.invoke('automation_emit_event', { event: 'tray', payload: 'stop' });
    assert.deepEqual(sent, { ok: true, value: null });
    await waitFor(session, 'return SYNC_DESIRED === false;', 5000, 'the tray listener');
    // The listener clears the flag first, then awaits stop_sync.
    const deadline = Date.now() + 5000;
    let answer;
    do {
      answer = await session.invoke('get_status', {});
      assert.equal(answer.ok, true);
    } while (answer.value.status !== 'paused' && Date.now() < deadline);
    assert.equal(answer.value.status, 'paused', 'stop_sync marks the agent paused');
  });

  it('copies the redacted log to the clipboard', async (t) => {
    t.after(await holdClipboard());
    await session.execute(`
      selectTab('tab-settings');
      const toggle = document.getElementById('showLogs');
      toggle.checked = true;
      toggle.dispatchEvent(new Event('change'));
      log('[e2e] auth_token=abc+/=~123 visible');`);
    // A real click: the clipboard wants a user gesture.
    const found = await session.command('POST', '/element', { using: 'css selector', value: '#copyLog' });
    const element = Object.values(found)[0];
    await session.command('POST', `/element/${element}/click`, {});
    const toastText = await waitFor(session,
      "const t = document.getElementById('toast').textContent; return /copied|failed/i.test(t) && t;",
      5000, 'the copy toast');
    assert.equal(toastText, 'Logs copied (redacted)');
    const pasted = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      navigator.clipboard.readText().then(done, (e) => done('unreadable: ' + e));`);
    // Reading back needs a permission the web view does not grant; check it when it does.
    if (!pasted.startsWith('unreadable')) {
      assert.match(pasted, /\[e2e\]/);
      assert.doesNotMatch(pasted, /abc\+\/=~123/);
    }
  });

  // The blocks out of view are skipped by the engine: the box must still
  // reach its end and draw the newest line there, on top.
  it('shows the newest line at the end of a log past its bound', async () => {
    const seen = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      selectTab('tab-settings');
      const toggle = document.getElementById('showLogs');
      toggle.checked = true;
      toggle.dispatchEvent(new Event('change'));
      clearLogText();
      const written = LOG_MAX_LINES + 1234;
      for (let i = 0; i < written; i++) log('[e2e] line ' + i);
      // Read at once: a poll's line may come during the frames below.
      const kept = logText().split('\\n');
      const box = document.getElementById('log');
      box.scrollIntoView({ block: 'center' });
      const frames = (n) => new Promise((r) => requestAnimationFrame(() => (n > 1 ? frames(n - 1).then(r) : r())));
      frames(8).then(() => {
        const newest = [...box.children].slice(-2).flatMap((block) => [...block.childNodes]).find((n) => n.textContent === '[e2e] line ' + (written - 1) + '\\n');
        const range = document.createRange();
        range.selectNodeContents(newest);
        const line = [...range.getClientRects()].find((r) => r.height > 0);
        const rect = box.getBoundingClientRect();
        const hit = line && document.elementFromPoint(line.left + 5, line.top + line.height / 2);
        done({
          lines: kept.length - 1,
          first: kept[0],
          last: kept[kept.length - 2],
          atEnd: box.scrollHeight - box.clientHeight - box.scrollTop <= 1,
          inBox: !!line && line.top >= rect.top && line.bottom <= rect.bottom + 1,
          onTop: !!hit && box.contains(hit),
          shown: box.checkVisibility(),
        });
      });`);
    assert.deepEqual(seen, {
      lines: 5000, first: '[e2e] line 1234', last: '[e2e] line 6233', atEnd: true, inBox: true, onTop: true, shown: true,
    });
  });

  it('saves the settings when the theme is picked, and switches the look', async () => {
    await session.execute("selectTab('tab-settings');");
    const pick = async (css) => {
      const found = await session.command('POST', '/element', { using: 'css selector', value: css });
      await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
    };
    // Real clicks: open the select, then choose the option.
    await pick('#theme');
    await pick('#theme option[value="dark"]');
    const theme = await waitFor(session,
      "return document.documentElement.getAttribute('data-theme');", 5000, 'the dark theme');
    assert.equal(theme, 'dark');
    const saved = await waitUntil(() => {
      const cfg = readConfig(home);
      return cfg.theme === 'dark' && cfg;
    }, 5000, 'the saved theme');
    assert.equal(saved.theme, 'dark');
    assert.equal(saved.auth_token, 'tok-e2e', 'the save keeps the stored token');
    assert.equal(saved.skip_intro, true);
    const toastText = await waitFor(session,
      "const t = document.getElementById('toast').textContent; return t === 'Settings saved' && t;",
      5000, 'the saved toast');
    assert.equal(toastText, 'Settings saved');
    // No service runs here, so pushing the feedback flags fails: logged once, no error toast.
    const logText = await session.execute("return document.getElementById('log').textContent;");
    assert.equal(logText.split('[warn] failed to push user flags: ').length, 2, logText);
  });
});
