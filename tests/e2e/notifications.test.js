'use strict';
// The notifications pane in the real program against the fake service: the
// tabs and badges, the window title, a triage, and the review prompt shown,
// snoozed and sent as an OS summary while the window reads hidden.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { launch, removeHome } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, waitFor, programPid, desktopBus, wmToolPath, wmRead } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

// The window carries the page's title, so the tool is told which.
const wm = (verb, pid, title) => wmRead(verb, pid, { title });


// The names of the X windows, where the tool to list them exists.
function windowNames() {
  const run = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', timeout: 10000 });
  return run.status === 0 ? run.stdout : null;
}

describe('notifications pane', { skip, timeout: 120000 }, () => {
  let trust;
  let fake;
  let home;
  let app;
  let session;
  let desk;
  const token = 'tok-e2e-notif';
  const now = new Date().toISOString();

  before(async () => {
    fake = await FakeService.start();
    await fake.model({
      tokens: [token],
      events: [
        { event_id: 'e1', delivery_action: 'push', intent: 'potential_conflict', target_doc_id: 'D1', target_doc_title: 'Roadmap', group_name: 'Team A', severity: 'HIGH', created_at: now },
        { event_id: 'e2', delivery_action: 'push', intent: 'relevant_update', target_doc_id: 'D2', created_at: now },
        { event_id: 'e3', delivery_action: 'digest', intent: 'hidden_overlap', rationale: ['<b>why</b>'], created_at: now },
        { event_id: 'e4', delivery_action: 'drop', created_at: now },
      ],
      documents: { D2: { document_id: 'D2', title: 'Budget.md' } },
    });
    trust = trustBundle(fake.caFile);
    home = makeHome({ base_url: `${fake.base}/`, auth_token: token, user_id: 'u1', use_keychain: false, skip_intro: true, notify: true,
      close_behavior: 'hide_to_tray' });
    // Hidden to the tray: a desktop with one.
    desk = await desktopBus();
    app = await launch({ home, caBundle: trust.bundleFile, env: desk.env });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (desk) await desk.stop();
    if (fake) await fake.stop();
    if (home) await removeHome(home);
    if (trust) trust.cleanup();
  });

  const pane = () => session.execute(`return {
    titles: [...document.querySelectorAll('#notifications-list .notif-card .notif-title')].map((n) => n.textContent),
    priority: document.getElementById('notif-count-priority').textContent,
    digest: document.getElementById('notif-count-digest').textContent,
    chip: document.getElementById('notif-count').textContent,
    title: document.title,
  };`);

  it('shows the Priority tab with badges, titles from the service and the window title', async () => {
    const shown = await waitFor(async () => {
      const p = await pane();
      return p.titles.includes('Relevant update - Budget.md') ? p : null;
    }, 15000, 'the first refresh and the title fetch');
    assert.deepEqual(shown, {
      titles: ['Potential conflict - Roadmap · Team A', 'Relevant update - Budget.md'],
      priority: '2', digest: '1', chip: '2 items', title: '(2) Velorin Desktop',
    });
    const names = windowNames();
    if (names !== null) {
      await waitFor(() => windowNames().includes('"(2) Velorin Desktop"'), 5000, 'the window title');
    }
    await session.execute("document.getElementById('notif-tab-digest').click();");
    const digest = await waitFor(async () => {
      const p = await pane();
      return p.chip === '1 item' ? p : null;
    }, 10000, 'the Digest tab');
    assert.deepEqual(digest.titles, ['Hidden overlap']);
    assert.equal(await session.execute("return document.querySelector('.notif-rationale').textContent;"), '<b>why</b>');
  });

  it('acknowledges an event on the service and drops it from the tab', async () => {
    await fake.clear();
    await session.execute(`[...document.querySelectorAll('#notifications-list button')]
      .find((b) => b.textContent === 'Acknowledge').click();`);
    await waitFor(() => session.execute("return document.getElementById('notif-count').textContent === '0 items';"), 10000, 'the triage');
    const sent = await fake.requests(/acknowledge$/);
    assert.deepEqual(sent.map((r) => r.path), ['/notification_events/e3/acknowledge']);
    assert.equal(await session.execute("return document.getElementById('toast').textContent;"), 'Acknowledged');
    assert.equal(await session.execute("return document.querySelector('#notifications-empty .notif-empty-title').textContent;"),
      'No notifications match these filters.');
  });

  it('raises the review prompt while visible and the OS summary while hidden', async () => {
    const prompt = await session.execute(`
      NOTIF_REVIEW.cooldownUntil = 0;
      queueNotificationBundle([{ event_id: 'n1', delivery_action: 'push', intent: 'relevant_update' }]);
      flushNotificationBundle();
      return {
        shown: document.getElementById('notifSummaryModal').classList.contains('show'),
        total: document.getElementById('notifSummaryCountTotal').textContent,
        intents: document.getElementById('notifSummaryIntentList').textContent,
      };`);
    assert.deepEqual(prompt, { shown: true, total: '1', intents: 'Relevant update: 1' });
    const snoozed = await session.execute(`
      document.getElementById('notifSummarySnooze').click();
      return [document.getElementById('notifSummaryModal').classList.contains('show'),
        document.getElementById('toast').textContent, NOTIF_REVIEW.snoozeUntil > Date.now()];`);
    assert.deepEqual(snoozed, [false, 'Review prompts snoozed for 2 hours.', true]);

    const hidden = await session.execute(`
      let changed = 0;
      document.addEventListener('visibilitychange', () => changed++);
      window.__VELORIN_WINDOW_HIDDEN__(true);
      const state = document.visibilityState;
      NOTIF_REVIEW.snoozeUntil = 0;
      NOTIF_REVIEW.cooldownUntil = 0;
      queueNotificationBundle([{ event_id: 'n2', delivery_action: 'push' }]);
      flushNotificationBundle();
      window.__VELORIN_WINDOW_HIDDEN__(false);
      return [state, changed, document.visibilityState, NOTIF_REVIEW.bundlePendingPrompt,
        document.getElementById('notifSummaryModal').classList.contains('show')];`);
    assert.deepEqual(hidden, ['hidden', 2, 'visible', true, false]);
    // The summary went to the back end; whatever it answered, the prompt waits.
    await session.execute("document.getElementById('tab-notifications').click();");
    assert.equal(await session.execute("return document.getElementById('notifSummaryModal').classList.contains('show');"), true);
    assert.equal(await session.execute('return NOTIF_REVIEW.bundlePendingPrompt;'), false);
  });

  it('reads hidden while the window is hidden and visible once it is back',
    { skip: !fs.existsSync(wmToolPath) && 'wm-tool is not built' },
    async () => {
      const pid = await waitFor(() => programPid(home), 10000, 'the program process');
      await session.execute('window.__visibilityChanges = 0;' +
        "document.addEventListener('visibilitychange', () => window.__visibilityChanges++);");
      const title = await session.execute('return document.title;');
      assert.notEqual(wm('close', pid, title), null);
      await waitFor(() => wm('state', pid, title) === 'unmapped', 10000, 'the window to hide');
      await waitFor(() => session.execute("return document.visibilityState === 'hidden' && document.hidden;"), 10000,
        'the page to read hidden');
      await session.invoke('automation_shell_event', { tray: 'show_main_window' });
      await waitFor(() => session.execute("return document.visibilityState === 'visible';"), 10000, 'the page to read visible');
      assert.ok(await session.execute('return window.__visibilityChanges >= 2;'));
    });
});
