'use strict';
// How the panes take answers that are not what their command gives: the
// wrong shape keeps what a pane shows, no pane draws more than a page of
// entries, texts of odd types and great length show bounded and isolated,
// and every sign-out closes the last user's dialogs and content.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

const ROOT = '/home/u/Velorin';
const T0 = Date.parse('2026-03-10T12:00:00Z');

// Each command answers from `box[name]`: a value, or a function of the args.
async function openPage(t, box) {
  const answer = (name, fallback) => (args) => {
    const value = box[name] === undefined ? fallback : box[name];
    if (typeof value === 'function') return value(args);
    return value;
  };
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT, auth_token: 'tok', user_id: 'u1', base_url: 'https://api.example', web_base_url: 'https://web.example' }),
    repair_state_cmd: null,
    logout_user: null,
    check_capabilities: answer('check_capabilities', 200),
    check_auth_status: answer('check_auth_status', 200),
    get_notification_events: answer('get_notification_events', { events: [] }),
    get_activity: answer('get_activity', { activities: [], source: 'api' }),
    list_pending_group_invites: answer('list_pending_group_invites', { groups: [] }),
    get_document_meta: answer('get_document_meta', {}),
    get_document_feedback: answer('get_document_feedback', { feedback: [] }),
    list_setup_groups: answer('list_setup_groups', { groups: [], total_count: 0 }),
    load_account_profile: answer('load_account_profile', { signed_in: true }),
    open_url: null,
  });
  const p = await loadPage({ host });
  p.window.Date.now = () => T0 + p.clock.now;
  t.after(() => p.close());
  await p.flush();
  return p;
}

const rows = (p, listId, selector) => p.byId(listId).querySelectorAll(selector);
const notifCards = (p) => rows(p, 'notifications-list', '.notif-card');
const activityRows = (p) => rows(p, 'activity-list', '.activity-row');
const inviteRows = (p) => rows(p, 'invites-list', '.invite-row');
const feedbackCards = (p) => rows(p, 'feedback-list', '.feedback-card');
const many = (n, make) => Array.from({ length: n }, (_, i) => make(i));

test('an answer of the wrong shape leaves each pane as it was', async (t) => {
  const box = {};
  const p = await openPage(t, box);
  const w = p.window;

  box.get_notification_events = { events: [{ event_id: 'e1', delivery_action: 'push' }] };
  await w.refreshNotifications();
  box.get_activity = { activities: [{ user: 'ann', action: 'edited', object_name: 'Plan' }], source: 'api' };
  await w.refreshActivity();
  box.list_pending_group_invites = { groups: [{ group_id: 'g1', name: 'Team' }] };
  await w.refreshInvites();
  box.get_document_feedback = { feedback: [{ feedback_id: 'f1', feedback: 'good' }] };
  await w.showFeedbackForDocId('d1');
  const shown = () => [notifCards(p).length, activityRows(p).length, inviteRows(p).length, feedbackCards(p).length];
  assert.deepEqual(shown(), [1, 1, 1, 1]);

  // (An object without the list is the Parts' "none" for invitations and
  // feedback; the back end refuses it where the endpoint always gives one.)
  for (const wrong of [[], 7, 'x', { events: {}, activities: 3, groups: 'g', feedback: {} }]) {
    box.get_notification_events = wrong;
    box.get_activity = wrong;
    box.list_pending_group_invites = wrong;
    box.get_document_feedback = wrong;
    await w.refreshNotifications();
    await w.refreshActivity();
    await w.refreshInvites();
    await w.showFeedbackForDocId('d1');
    assert.deepEqual(shown(), [1, 1, 1, 1], JSON.stringify(wrong));
  }
  assert.notEqual(p.byId('notifications-empty').textContent, 'No notifications yet.');
  assert.notEqual(p.byId('invites-list').textContent, 'No pending invitations.');

  // The Explore dialog treats it as the failure it is.
  box.list_setup_groups = { groups: { g1: {} } };
  await w.loadSetupExploreGroups({ resetPage: true });
  assert.match(p.byId('setupExploreStatus').textContent, /^Failed to load groups: /);
});

test('100,000 entries in an answer draw at most a page of each pane', async (t) => {
  const box = {
    get_notification_events: { events: many(100000, (i) => ({ event_id: 'e' + i, delivery_action: 'push', severity: 'high' })) },
    get_activity: { activities: many(100000, (i) => ({ user: 'u' + i, action: 'edited' })), source: 'state' },
    list_pending_group_invites: { groups: many(100000, (i) => ({ group_id: 'g' + i, token: 't' + i })) },
    get_document_feedback: { feedback: many(100000, (i) => ({ feedback_id: i, feedback: 'f' + i })) },
    list_setup_groups: { groups: many(100000, (i) => ({ group_id: 'g' + i, name: 'G' + i })), total_count: 100000 },
  };
  const p = await openPage(t, box);
  const w = p.window;
  await w.refreshNotifications();
  await w.refreshActivity();
  await w.refreshInvites();
  await w.showFeedbackForDocId('d1');
  await w.loadSetupExploreGroups({ resetPage: true });
  assert.deepEqual(
    [notifCards(p).length, activityRows(p).length, inviteRows(p).length, feedbackCards(p).length,
      rows(p, 'setupExploreList', '.setup-group-card').length],
    [200, 200, 50, 50, 30]);
  assert.equal(p.byId('notif-count-priority').textContent, '200');
  assert.equal(p.byId('groupMetaInviteBadge').textContent, '50 invites');
  assert.equal(p.byId('setupExplorePageText').textContent, 'Page 1 of 3334 • 30 shown / 100000 total');

  // The feedback list draws a screenful at a time, up to what it holds.
  const more = p.byId('feedback-list').querySelector('.feedback-more');
  assert.equal(more.textContent, 'Show more feedback (450 more)');
  more.click();
  assert.equal(feedbackCards(p).length, 100);
  assert.equal(p.byId('feedback-list').lastElementChild, more, 'the button stays last');
});

test('texts of odd types, long ones and right-to-left ones stay bounded and isolated', async (t) => {
  const huge = 'W'.repeat(10 * 1024 * 1024);
  const override = '\u202Egnp.exe';
  const box = {
    get_notification_events: {
      events: [{
        event_id: 'e1', delivery_action: 'push', intent: { kind: 'x' }, severity: ['high'], created_at: 1e300,
        target_doc_id: 'D1', target_doc_title: override, group_name: huge, rationale: [{ a: 1 }, huge],
      }],
    },
    get_activity: { activities: [{ user: { id: 1 }, action: huge, object_name: override, timestamp: 'nope', tooltip: huge }], source: 'api' },
    list_pending_group_invites: { groups: [{ group_id: 'g1', name: huge, visibility: { v: 1 } }] },
    get_document_meta: { title: override, user: { name: huge }, groups: many(1000, (i) => ({ name: 'G' + i })) },
    get_document_feedback: {
      feedback: [{ feedback_id: 'f1', feedback: huge, chunk_content: huge, timestamp: 'later', references: [{ type: { t: 1 }, title: huge, content: huge }] }],
    },
  };
  const p = await openPage(t, box);
  const w = p.window;
  await w.refreshNotifications();
  await w.refreshActivity();
  await w.refreshInvites();
  await w.showFeedbackForDocId('d1');
  for (const id of ['notifications-list', 'activity-list', 'invites-list', 'docMeta', 'feedback-list']) {
    const text = p.byId(id).textContent;
    assert.ok(text.length < 12000, id + ' holds ' + text.length + ' characters');
    for (const bad of ['[object Object]', 'Invalid Date', 'e+', 'NaN']) assert.ok(!text.includes(bad), id + ' shows ' + bad);
  }
  // The override turns only its own run, never the title around it.
  const title = notifCards(p)[0].querySelector('.notif-title');
  assert.deepEqual([...title.querySelectorAll('bdi')].map((b) => b.textContent.slice(0, 8)), ['Update', override, 'WWWWWWWW']);
  assert.ok(title.textContent.startsWith('Update - '));
  assert.equal(p.byId('docMeta').querySelector('.doc-title').dir, 'auto');
  assert.equal(activityRows(p)[0].querySelector('bdi').textContent, 'W'.repeat(117) + '...');
});

test('every sign-out closes the last user\'s dialogs and clears the panes', async (t) => {
  const box = {};
  const p = await openPage(t, box);
  const w = p.window;
  const openAll = async () => {
    box.get_notification_events = { events: [{ event_id: 'e1', delivery_action: 'push', rationale: ['Read this'] }] };
    await w.refreshNotifications();
    box.list_pending_group_invites = { groups: [{ group_id: 'g1', name: 'Team' }] };
    await w.refreshInvites();
    w.showFirstValueModal([{ event: { event_id: 'e1', intent: 'relevant_update', rationale: ['Read this'] }, rank: 3 }]);
    w.openShareDialog('g1');
    w.openNewFolderModal('');
    assert.ok(isDisplayed(p.byId('firstValueList')));
  };
  const openDialogs = () => [...p.document.querySelectorAll('.modal.show')].map((m) => m.id);

  // Forced: the session probe is answered 403 while the first-value dialog is open.
  await openAll();
  for (const id of ['firstValueModal', 'newFolderModal', 'shareModal']) assert.ok(openDialogs().includes(id), id);
  box.check_auth_status = 403;
  await w.updateConnectionIndicator();
  assert.ok(p.document.body.classList.contains('login-visible'));
  assert.deepEqual(openDialogs(), []);
  assert.equal(p.byId('firstValueList').children.length, 0);
  assert.equal(notifCards(p).length, 0);
  assert.equal(inviteRows(p).length, 0);
  assert.equal(p.page('FIRST_VALUE_VISIBLE'), false);

  // Chosen: the account's Log Out button, after signing in again.
  box.check_auth_status = 200;
  p.page('CFG.auth_token = "tok2"; CFG.user_id = "u1"; updateLoginState()');
  await openAll();
  w.confirm = () => true;
  p.byId('logout').click();
  await p.flush();
  assert.deepEqual(openDialogs(), []);
  assert.equal(notifCards(p).length, 0);

  // The reset dialog is no user's: a sign-out leaves its report open.
  p.page('CFG.auth_token = "tok3"; updateLoginState()');
  w.openResetDataModal();
  p.page('CFG.auth_token = null; updateLoginState()');
  assert.deepEqual(openDialogs(), ['resetDataModal']);
});
