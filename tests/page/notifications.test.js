'use strict';
// Notifications pane and the bundling of new events, on the fake host and clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, flush, isDisplayed } = require('./helper.js');

const ROOT = '/home/u/Velorin';
const T0 = Date.parse('2026-03-10T12:00:00Z');

function deferred() {
  let resolve;
  const promise = new Promise((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

// The host answers get_notification_events from `box.events` (or a function).
async function notifPage(commands = {}, settings = {}, events = []) {
  const box = { events, visible: 'visible' };
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT, auth_token: 't', user_id: 'me', notify: true, ...settings }),
    get_notification_events: () => (typeof box.events === 'function' ? box.events() : { events: box.events }),
    get_document_meta: () => ({}),
    acknowledge_notification_event: () => null,
    dismiss_notification_event: () => null,
    share_notification_event: () => null,
    send_summary_notification: () => null,
    get_document_feedback: () => ({ feedback: [] }),
    read_file: () => ({ kind: 'text', text: '' }),
    ...commands,
  });
  const p = await loadPage({ host });
  // The page's clock follows the fake timers, so each timer sees its own time.
  p.window.Date.now = () => T0 + p.clock.now;
  Object.defineProperty(p.document, 'visibilityState', { configurable: true, get: () => box.visible });
  const advance = (ms) => p.clock.advance(ms);
  await advance(10);
  return { p, host, box, advance };
}

const ev = (id, extra = {}) => ({ event_id: id, created_at: new Date(T0).toISOString(), ...extra });
const cards = (p) => [...p.byId('notifications-list').querySelectorAll('.notif-card')];
const titles = (p) => cards(p).map((c) => c.querySelector('.notif-title').textContent);

test('tabs, badges, title, count chip, cards and the empty states', async (t) => {
  const { p, host, box } = await notifPage({
    get_state: () => ({ files: { [ROOT + '/Team [g9]/road.md']: { document_id: 'DOCFILE1234' } }, groups: { g9: ROOT + '/Team A [g9]' } }),
  });
  t.after(() => p.close());
  box.events = [
    ev('p1', { delivery_action: 'PUSH', intent: 'relevant_update', target_doc_id: 'D1', target_doc_title: 'Roadmap', group_name: 'Team A', severity: 'high', rationale: ['r1', 'r2', 'r3'] }),
    ev('p2', { delivery_action: 'push', intent: 'fresh_idea', target_doc_id: 'DOCFILE1234', group_id: 'g9' }),
    ev('p3', { delivery_action: 'push', target_doc_id: 'ABCDEFGHIJK' }),
    ev('d1', { intent: 'hidden_overlap' }),
    ev('x1', { delivery_action: 'Drop', severity: 'HIGH' }),
    ev('h1', { acknowledged_at: '2026-03-10T11:00:00Z' }),
  ];
  await p.window.refreshNotifications();
  const args = host.called('get_notification_events').pop().args;
  assert.deepEqual(args, {
    include_acknowledged: false, includeAcknowledged: false, include_dismissed: false, includeDismissed: false,
    page: 1, page_size: 200, pageSize: 200,
  });
  assert.equal(p.byId('notif-count-priority').textContent, '3');
  assert.equal(p.byId('notif-count-digest').textContent, '1');
  assert.equal(p.document.title, '(3) Velorin Desktop');
  assert.equal(p.byId('notif-count').textContent, '3 items');
  assert.deepEqual(titles(p), [
    'Relevant update - Roadmap · Team A',
    'fresh_idea - road.md · Team A',
    'Update - Doc ABCDEFGH',
  ]);
  const first = cards(p)[0];
  assert.deepEqual([...first.querySelectorAll('.notif-tag')].map((n) => n.textContent),
    ['Relevant update', 'score 90', 'severity:HIGH']);
  assert.ok(first.querySelector('.notif-tag').classList.contains('intent-update'));
  assert.equal(cards(p)[1].querySelector('.notif-tag').className, 'notif-tag', 'an unknown intent has no class');
  assert.equal(cards(p)[2].querySelector('.notif-tag').textContent, 'update');
  assert.equal(first.querySelector('.notif-rationale').textContent, 'r1 r2');
  assert.equal(cards(p)[1].querySelector('.notif-rationale').textContent, 'No rationale provided.');
  assert.equal(first.querySelector('.notif-meta .notif-meta-pill').textContent, 'PUSH');
  assert.deepEqual([...first.querySelectorAll('.notif-actions button')].map((b) => b.textContent),
    ['Open in Main', 'Share', 'Acknowledge', 'Dismiss']);
  assert.deepEqual([...first.querySelectorAll('.notif-actions button')].map((b) => b.getAttribute('aria-label')),
    ['Open in Main', 'Share', 'Acknowledge', 'Dismiss'].map((action) => action + ': Relevant update - Roadmap · Team A'));
  assert.ok(first.classList.contains('clickable'));

  await p.window.setNotifTab('digest');
  assert.equal(p.byId('notif-tab-digest').getAttribute('aria-selected'), 'true');
  assert.equal(p.byId('notif-tab-priority').getAttribute('aria-selected'), 'false');
  assert.deepEqual(titles(p), ['Hidden overlap']);
  assert.equal(p.byId('notif-count').textContent, '1 item');
  assert.equal(cards(p)[0].querySelector('.notif-meta-pill').textContent, 'DIGEST');
  assert.equal(cards(p)[0].classList.contains('clickable'), false);

  await p.window.setNotifTab('history');
  assert.equal(host.called('get_notification_events').pop().args.includeDismissed, true);
  assert.deepEqual(titles(p), ['Update']);
  assert.deepEqual([...cards(p)[0].querySelectorAll('.notif-actions button')].map((b) => b.textContent), ['Share']);
  assert.equal(cards(p)[0].querySelector('.notif-status .notif-meta-pill').textContent, 'Acknowledged');

  await p.window.setNotifTab('priority');
  p.window.eval('NOTIF_STATE.intent = "quiet_validation"; renderNotifications();');
  assert.equal(isDisplayed(p.byId('notifications-empty'), p.byId('notifications')), true);
  assert.equal(p.byId('notifications-empty').querySelector('.notif-empty-title').textContent, 'No notifications match these filters.');
  assert.equal(p.byId('notif-count').textContent, '0 items');
  p.byId('notif-intent-filter').value = 'quiet_validation';
  [...p.byId('notifications-empty').querySelectorAll('button')].find((b) => b.textContent === 'Clear Filters').click();
  assert.equal(p.byId('notif-intent-filter').value, 'all');
  assert.equal(cards(p).length, 3);

  box.events = [ev('x', { delivery_action: 'drop' })];
  await p.window.refreshNotifications();
  assert.equal(p.byId('notifications-empty').querySelector('.notif-empty-title').textContent, 'No notifications yet.');
  assert.deepEqual([...p.byId('notifications-empty').querySelectorAll('button')].map((b) => b.textContent), ['Open Velorin Setup', 'Run Sync']);
  assert.equal(p.document.title, 'Velorin Desktop');
});

test('sorts: priority by score then newer, newest and oldest with unreadable times as the epoch', async (t) => {
  const { p, box } = await notifPage();
  t.after(() => p.close());
  const h = 3600000;
  box.events = [
    ev('a', { delivery_action: 'push', severity: 'MEDIUM', created_at: new Date(T0 - 2 * h).toISOString() }),
    ev('b', { delivery_action: 'push', severity: 'HIGH', created_at: 'garbage' }),
    ev('c', { delivery_action: 'push', severity: 'MEDIUM', created_at: new Date(T0 - 1 * h).toISOString() }),
    { event_id: 'd', delivery_action: 'push' },
  ];
  await p.window.refreshNotifications();
  const ids = () => p.window.eval('visibleNotifEvents(NOTIF_STATE.events).map((r) => r.event.event_id).join()');
  assert.equal(ids(), 'b,c,a,d');
  p.window.eval('NOTIF_STATE.sort = "newest"');
  assert.equal(ids(), 'c,a,b,d');
  p.window.eval('NOTIF_STATE.sort = "oldest"');
  assert.equal(ids(), 'b,d,a,c');
});

test('acknowledge, dismiss and share change the list or report failures', async (t) => {
  let failAck = false;
  const { p, host, box } = await notifPage({
    acknowledge_notification_event: () => {
      if (failAck) throw '500 Internal Server Error';
      return null;
    },
    share_notification_event: () => {
      throw 'share down';
    },
  });
  t.after(() => p.close());
  box.events = [ev('a', { delivery_action: 'push' }), ev('b', { delivery_action: 'push' }), ev('c', { delivery_action: 'push' })];
  await p.window.refreshNotifications();
  const buttonOf = (i, label) => [...cards(p)[i].querySelectorAll('button')].find((b) => b.textContent === label);

  buttonOf(0, 'Dismiss').click();
  await flush();
  assert.equal(p.byId('toast').textContent, 'Dismissed');
  const dismissed = p.window.eval('NOTIF_STATE.events[0]');
  assert.equal(dismissed.dismissed_at, new Date(T0 + 10).toISOString());
  assert.equal(dismissed.acknowledged_at, dismissed.dismissed_at);
  assert.equal(cards(p).length, 2);
  assert.deepEqual(host.called('dismiss_notification_event').pop().args, { event_id: 'a', eventId: 'a' });

  failAck = true;
  buttonOf(0, 'Acknowledge').click();
  await flush();
  assert.equal(p.byId('toast').textContent, 'Notification update failed');
  assert.match(p.byId('log').textContent, /\[notif-acknowledge\] 500 Internal Server Error/);
  assert.equal(cards(p).length, 2, 'a failure keeps the list');

  p.window.prompt = () => null;
  buttonOf(0, 'Share').click();
  await flush();
  assert.equal(host.called('share_notification_event').length, 0, 'a cancelled prompt shares nothing');
  p.window.prompt = () => '  ';
  buttonOf(0, 'Share').click();
  await flush();
  assert.deepEqual(host.called('share_notification_event').pop().args, { event_id: 'b', eventId: 'b', note: null });
  assert.equal(p.byId('toast').textContent, 'Share failed');
  assert.match(p.byId('log').textContent, /\[notif-share\] share down/);
});

test('the first refresh sets the baseline; later fresh events are bundled once', async (t) => {
  const { p, host, box, advance } = await notifPage({}, {}, [ev('old', { delivery_action: 'push' })]);
  t.after(() => p.close());
  await p.window.refreshNotifications();
  assert.equal(p.page('NOTIF_REVIEW.pendingEvents.length'), 0, 'the first refresh never queues');
  box.events = [ev('old', { delivery_action: 'push' }), ev('new', { delivery_action: 'push', intent: 'hidden_overlap' })];
  await p.window.refreshNotifications();
  await p.window.refreshNotifications();
  assert.equal(p.page('NOTIF_REVIEW.pendingEvents.length'), 1);
  p.window.queueNotificationBundle([ev('new'), { intent: 'no id' }]);
  assert.equal(p.page('NOTIF_REVIEW.pendingEvents.length'), 1, 'one id counts once; no id is left out');
  await advance(119000);
  assert.equal(p.byId('notifSummaryModal').classList.contains('show'), false);
  await advance(1000);
  assert.ok(p.byId('notifSummaryModal').classList.contains('show'), 'one push event raises the prompt after 120 s');
  assert.equal(p.byId('notifSummaryCountTotal').textContent, '1');
  assert.equal(p.byId('notifSummaryCountPush').textContent, '1');
  assert.deepEqual([...p.byId('notifSummaryIntentList').children].map((li) => li.textContent), ['Hidden overlap: 1']);
  assert.deepEqual([...p.byId('notifSummaryRationaleList').children].map((li) => li.textContent), ['No rationale provided.']);
  assert.equal(host.called('send_summary_notification').length, 0);

  p.byId('notifSummaryReviewNow').click();
  await flush();
  assert.equal(p.byId('notifSummaryModal').classList.contains('show'), false);
  assert.equal(p.page('ACTIVE_TAB'), 'tab-notifications');
  assert.ok(cards(p).find((c) => c.classList.contains('bundle-focus')));
  assert.match(p.byId('notif-last-reviewed').textContent, /^Last reviewed: .+\(just now\)$/);
  assert.equal(p.window.localStorage.getItem('notifLastReviewedAt'), new Date(T0 + 120010).toISOString());
  await advance(121000);
  p.window.renderNotifications();
  assert.equal(cards(p).filter((c) => c.classList.contains('bundle-focus')).length, 0, 'the focus lasts two minutes');
});

test('digest bursts, cool-down, snooze and the hidden page', async (t) => {
  const { p, host, box, advance } = await notifPage({}, { notif_bundle_window_sec: 10, notif_popup_cooldown_sec: 10 });
  t.after(() => p.close());
  const high = { severity: 'HIGH', certainty: 'HIGH', relevance: 'HIGH' };
  const digest = (id, extra) => ev(id, { ...high, ...extra });
  // 150 points: 35*2 + 30*2 + 20*1, and no recency bonus for an old event.
  const old = new Date(T0 - 200 * 3600000).toISOString();
  const at150 = (id, intent) => digest(id, { relevance: 'MEDIUM', novelty: '', created_at: old, intent });
  const at149 = (id) => ({ event_id: id, severity: 'HIGH', certainty: 'HIGH', relevance: 'MEDIUM', created_at: new Date(T0 - 200 * 3600000 + 1).toISOString() });
  assert.equal(p.window.computeNotifRank(at150('x')), 150);

  p.window.queueNotificationBundle([at150('a'), at150('b'), { ...at149('c'), created_at: old, relevance: '' }]);
  await advance(30000);
  assert.equal(p.byId('notifSummaryModal').classList.contains('show'), false, 'two of 150 and one below: dropped');
  assert.equal(p.page('NOTIF_REVIEW.pendingEvents.length'), 0);

  box.visible = 'hidden';
  p.window.queueNotificationBundle([
    at150('d', 'hidden_overlap'), at150('e', 'hidden_overlap'), at150('f', 'quiet_validation'),
  ]);
  await advance(29000);
  assert.equal(host.called('send_summary_notification').length, 0, 'a window of 10 s acts as 30 s');
  await advance(1000);
  assert.deepEqual(host.called('send_summary_notification').pop().args, {
    title: 'Velorin: 3 updates ready',
    body: 'Bundle ready (3). Hidden overlap 2, Quiet validation 1. Open Velorin to review.',
  });
  assert.equal(p.page('NOTIF_REVIEW.bundlePendingPrompt'), true);

  // Cooling down (60 s): a push event waits until 1 s after the cool-down.
  p.window.queueNotificationBundle([ev('g', { delivery_action: 'push' }), ev('h'), ev('i')]);
  await advance(30000);
  assert.equal(host.called('send_summary_notification').length, 1);
  await advance(30999);
  assert.equal(host.called('send_summary_notification').length, 1);
  await advance(1);
  assert.equal(host.called('send_summary_notification').pop().args.title, 'Velorin: 1 priority update');

  // Opening the notifications shows the pending prompt once.
  p.window.openNotificationsTab();
  assert.ok(p.byId('notifSummaryModal').classList.contains('show'));
  assert.equal(p.page('NOTIF_REVIEW.bundlePendingPrompt'), false);
  p.byId('notifSummarySnooze').click();
  assert.equal(p.byId('toast').textContent, 'Review prompts snoozed for 2 hours.');
  box.visible = 'visible';
  p.window.queueNotificationBundle([ev('j', { delivery_action: 'push' })]);
  await advance(7200000);
  assert.equal(p.byId('notifSummaryModal').classList.contains('show'), false);
  await advance(1000);
  assert.ok(p.byId('notifSummaryModal').classList.contains('show'), 'the flush waits until 1 s after the snooze');
  p.document.querySelector('#notifSummaryModal').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(p.byId('notifSummaryModal').classList.contains('show'), false, 'a backdrop click hides');
});

test('the OS summary follows its switches and logs a failure', async (t) => {
  const { p, host } = await notifPage({ send_summary_notification: () => { throw 'Command send_summary_notification not found'; } }, { notify: false });
  t.after(() => p.close());
  const summary = p.window.buildNotificationSummary([
    ev('a', { delivery_action: 'push', rationale: ['  why  ', 'why', 'x'.repeat(200)] }),
    ev('b', { intent: 'relevant_update', created_at: 'bad' }),
    { intent: 'relevant_update' },
  ]);
  assert.deepEqual([summary.total, summary.pushCount, summary.digestCount, [...summary.eventIds]], [3, 1, 2, ['a', 'b']]);
  assert.deepEqual([...summary.intents.map((i) => i.label + ' ' + i.count)], ['Relevant update 2', 'update 1']);
  assert.deepEqual([...summary.rationale], ['why', 'x'.repeat(137) + '...']);
  assert.equal(summary.newestAt, new Date(T0).toISOString());
  await p.window.sendSummaryNotification(summary);
  assert.equal(host.called('send_summary_notification').length, 0, 'notify off: nothing goes out');
  p.window.eval('CFG.notify = true; CFG.notif_os_summary_enabled = false');
  await p.window.sendSummaryNotification(summary);
  assert.equal(host.called('send_summary_notification').length, 0);
  p.window.eval('CFG.notif_os_summary_enabled = undefined');
  await p.window.sendSummaryNotification(summary);
  assert.match(p.byId('log').textContent, /\[notify-summary\] Command send_summary_notification not found/);

  const windows = [[10, 30000], [5000, 3600000], ['x', 120000], [undefined, 120000], [45.6, 46000]];
  for (const [value, want] of windows) {
    p.window.eval(`CFG.notif_bundle_window_sec = ${JSON.stringify(value)}`);
    assert.equal(p.window.notifBundleWindowMs(), want, String(value));
  }
  p.window.eval('CFG.notif_popup_cooldown_sec = 10');
  assert.equal(p.window.notifCooldownMs(), 60000);
  p.window.eval('CFG.notif_aggregate_enabled = false');
  p.window.queueNotificationBundle([ev('z', { delivery_action: 'push' })]);
  assert.equal(p.page('NOTIF_REVIEW.pendingEvents.length'), 0);
});

test('every refresh and poll tick calls; an overtaken answer is not applied', async (t) => {
  const answers = [];
  const { p, host, box } = await notifPage({
    get_notification_events: () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    },
  });
  t.after(() => p.close());
  answers.length = 0;
  const calls = host.called('get_notification_events').length;
  const older = p.window.refreshNotifications();
  const newer = p.window.refreshNotifications();
  await p.clock.advance(25000);
  assert.equal(host.called('get_notification_events').length, calls + 3, 'the poll tick starts its own call');
  answers[1].resolve({ events: [ev('new', { delivery_action: 'push' })] });
  await newer;
  answers[0].resolve({ events: [ev('old', { delivery_action: 'push' }), ev('older', { delivery_action: 'push' })] });
  await older;
  assert.deepEqual(p.window.eval('NOTIF_STATE.events.map((e) => e.event_id)'), ['new']);
  assert.deepEqual([...p.page('NOTIF_REVIEW.lastUnreadIds')], ['new']);
  // The tick's call, started last, still applies when it ends.
  answers[2].resolve({ events: [ev('latest', { delivery_action: 'push' })] });
  await p.flush();
  assert.deepEqual(p.window.eval('NOTIF_STATE.events.map((e) => e.event_id)'), ['latest']);
  void box;
});

test('opening a target, the data reset and sign-out', async (t) => {
  const { p, host, box } = await notifPage({
    get_state: () => ({ files: { [ROOT + '/a.md']: { document_id: 'LOCAL' } }, groups: {} }),
    read_file: () => ({ kind: 'text', text: 'the passage' }),
    get_document_feedback: () => ({ feedback: [{ feedback_id: 'f', chunk_id: 'k', chunk_content: 'the passage', feedback: 'fb' }] }),
  });
  t.after(() => p.close());
  box.events = [ev('a', { delivery_action: 'push', target_doc_id: 'LOCAL', target_chunk_id: 'k' }), ev('b', { delivery_action: 'push' })];
  await p.window.refreshNotifications();
  p.window.openNotificationTarget(box.events[1]);
  assert.equal(p.byId('toast').textContent, 'No document linked to this notification.');
  cards(p).find((c) => c.classList.contains('clickable')).click();
  await flush();
  await flush();
  assert.equal(p.page('currentRelPath'), 'a.md');
  assert.equal(p.page('ACTIVE_TAB'), 'tab-main');
  assert.ok(p.byId('feedback-list').querySelector('.feedback-card.highlight'));
  assert.equal(p.page('NOTIF_HIGHLIGHT.chunkId'), 'k');
  void host;

  p.window.markNotificationsReviewed();
  p.window.queueNotificationBundle([ev('q', { delivery_action: 'push' })]);
  // The data reset as the page sends it: each pane puts its own state back.
  p.window.emit('data-reset');
  assert.deepEqual(
    [p.page('notifPoll'), p.page('NOTIF_STATE.events.length'), p.page('NOTIF_INDEX.byChunk.size'), p.page('NOTIF_REVIEW.initialized'),
      p.page('NOTIF_REVIEW.lastReviewedAt'), p.page('NOTIF_REVIEW.pendingEvents.length'), p.page('NOTIF_REVIEW.bundleTimer'),
      p.window.localStorage.getItem('notifLastReviewedAt'), p.page('NOTIF_HIGHLIGHT.chunkId')],
    [null, 0, 0, false, null, 0, null, null, null],
  );
  assert.equal(p.byId('notif-last-reviewed').textContent, 'Last reviewed: --');

  await p.window.refreshNotifications();
  p.window.eval('CFG.auth_token = null; updateLoginState()');
  const before = host.called('get_notification_events').length;
  await p.window.refreshNotifications();
  assert.equal(host.called('get_notification_events').length, before, 'signed out: no refresh');
  assert.equal(p.page('NOTIF_REVIEW.initialized'), false);
});
