'use strict';
// Onboarding on the real page: the per-user record, the checklist and next
// action, the strip and status line, the yesterday view, the demo cards and
// the three onboarding dialogs. The metric recorder is stood in for; what
// the onboarding asks of the set-up and notifications panes is read from
// their requests and drawings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

const ROOT = '/home/u/Velorin';
const HOUR = 3600 * 1000;

// Recorders: the metric recorder's stand-in (a seam of the test surface),
// the page's requests for the set-up utility, and each drawing of the
// notifications pane with what it showed (its sub-tab, whether the review
// mark was set, the header tab, the events a review focuses on).
const RECORDERS = `
  globalThis.__calls = [];
  globalThis.__metrics = [];
  recordClientMetric = (kind, event, payload) => { __metrics.push([kind, event, payload]); return Promise.resolve(true); };
  on('setup-requested', (opts) => { __calls.push(['openSetupUtility', opts]); });
  on('notifications-shown', () => {
    __calls.push(['renderNotifications', NOTIF_STATE.tab, !!NOTIF_REVIEW.lastReviewedAt, ACTIVE_TAB, [...NOTIF_REVIEW.focusIds]]);
  });
  Object.assign(NOTIF_STATE, { events: [], tab: 'priority', intent: 'rank', sort: 'rank' });
`;

async function pageWith(settings = {}, options = {}) {
  const state = options.state || { files: {}, groups: {} };
  const host = new FakeHost({
    load_settings: () => ({ auth_token: 'tok', user_id: 'u1', root_path: ROOT, ...settings }),
    get_state: () => state,
    repair_state_cmd: () => null,
    ...(options.commands || {}),
  });
  const p = await loadPage({ host, ...options.load });
  // Plain values come back as this realm's objects, so deepEqual compares
  // them by content; promises stay promises.
  const run = p.page;
  p.page = (expr) => {
    const value = run(expr);
    if (!value || typeof value !== 'object' || typeof value.then === 'function') return value;
    return JSON.parse(JSON.stringify(value));
  };
  p.page(RECORDERS);
  // The boot may have opened a set-up stage for this new user; each test
  // starts with none open.
  p.page("for (const id of ONBOARDING_STAGE_IDS) closeModal(id); updateOnboardingFocusState(); renderOnboardingUI()");
  return p;
}

const metrics = (p, name) =>
  p.page('__metrics').filter((m) => !name || m[1] === name).map((m) => [m[1], m[2]]);
const calls = (p, name) => p.page('__calls').filter((c) => c[0] === name).map((c) => c.slice(1));
// The review the last drawing of the pane showed: [sub-tab, review mark
// set, header tab, focused events]; clears the mark and the drawings.
function review(p) {
  const drawn = calls(p, 'renderNotifications').at(-1) || null;
  p.page("__calls = __calls.filter((c) => c[0] !== 'renderNotifications'); NOTIF_REVIEW.lastReviewedAt = ''");
  return drawn;
}
// A review opened without events to focus on, and with these.
const REVIEW_OPENED = ['priority', true, 'tab-notifications', []];
const reviewFocusing = (ids) => ['priority', true, 'tab-notifications', ids];
const shown = (node) => isDisplayed(node);
// The settings section, within its pane (shown whichever tab is selected).
const settingsShown = (p) => isDisplayed(p.byId('settings-onboarding'), p.byId('settings'));
const homeCardShown = (p) => isDisplayed(p.byId('onboardingHomeCard'), p.byId('mainShell'));
const setEvents = (p, events) => p.page(`NOTIF_STATE.events = ${JSON.stringify(events)}`);
const ago = (ms) => new Date(Date.now() - ms).toISOString();

test('the record: corrupt or foreign values give the defaults, unknown fields stay, each user keeps their own', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  const defaults = JSON.parse(JSON.stringify(p.page('ONBOARDING_DEFAULT')));
  const stored = [
    ['', defaults],
    ['not json', defaults],
    ['[1,2]', defaults],
    ['42', defaults],
    ['null', defaults],
    [JSON.stringify({ demo_mode_enabled: true, extra: { x: 1 } }), { ...defaults, demo_mode_enabled: true, extra: { x: 1 } }],
  ];
  for (const [text, want] of stored) {
    p.window.localStorage.setItem('onboardingState:u1', text);
    assert.deepEqual(JSON.parse(JSON.stringify(p.page('loadOnboardingState()'))), want, text);
  }

  // A mark writes the whole record back, the unknown field with it, once.
  assert.equal(p.page("markOnboardingTimestamp('first_sync_completed_at', 'onboarding_first_sync_completed', { last_sync_ts: 5 })"), true);
  const saved = JSON.parse(p.window.localStorage.getItem('onboardingState:u1'));
  assert.match(saved.first_sync_completed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(saved.extra, { x: 1 });
  assert.equal(p.page("markOnboardingTimestamp('first_sync_completed_at', 'onboarding_first_sync_completed')"), false);
  assert.equal(p.page("markOnboardingTimestamp('  ', 'x')"), false);
  assert.equal(p.page("markOnboardingTimestamp('setup_completed_at')"), true, 'no event name: stamped, no metric');
  assert.deepEqual(metrics(p).filter((m) => m[0].startsWith('onboarding_first') || m[0] === 'x'),
    [['onboarding_first_sync_completed', { last_sync_ts: 5 }]]);
  p.page('updateOnboardingState(null); updateOnboardingState([1]); updateOnboardingState("x")');
  assert.equal(p.page('ONBOARDING.demo_mode_enabled'), true, 'non-object patches are ignored');

  // Sign-out puts the defaults in memory only.
  p.page('resetOnboardingState()');
  assert.equal(p.page('ONBOARDING.first_sync_completed_at'), null);
  assert.ok(JSON.parse(p.window.localStorage.getItem('onboardingState:u1')).first_sync_completed_at);

  // Another user, then no user at all.
  p.page("CFG.user_id = ' u2 '; loadOnboardingState(); updateOnboardingState({ demo_mode_enabled: true }); setOnboardingStripDismissed(true)");
  assert.equal(p.window.localStorage.getItem('onboardingStripDismissed:u2'), '1');
  p.page("CFG.user_id = 'u1'; loadOnboardingState()");
  assert.equal(p.page('isOnboardingStripDismissed()'), false);
  assert.ok(p.page('ONBOARDING.first_sync_completed_at'), 'u1 gets their own record back');
  p.page("CFG.user_id = ''; setSetupUtilityDismissed(true)");
  assert.equal(p.window.localStorage.getItem('setupUtilityDismissed:anonymous'), '1');
  p.window.localStorage.setItem('setupUtilityDismissed:anonymous', 'yes');
  assert.equal(p.page('isSetupUtilityDismissed()'), false, 'only "1" counts as dismissed');
});

test('storage that refuses access gives the defaults and loses only the writes', async (t) => {
  const p = await pageWith({}, { load: { storage: 'throw' } });
  t.after(() => p.close());
  assert.equal(p.page('loadOnboardingState().demo_mode_enabled'), false);
  assert.equal(p.page("markOnboardingTimestamp('first_triage_completed_at')"), true);
  assert.ok(p.page('ONBOARDING.first_triage_completed_at'), 'the memory keeps the change');
  p.page('setOnboardingStripDismissed(true)');
  assert.equal(p.page('isOnboardingStripDismissed()'), false);
  p.page('renderOnboardingUI()');
  assert.equal(p.errors.length, 0, p.errors.join('\n'));
});

test('checklist and next action follow the record and the live state', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  const unread = (id, action) => ({ event_id: id, delivery_action: action });
  const cases = [
    // [name, setup script, events, done flags, next label, next action]
    ['signed out', "CFG.auth_token = ''", [], [true, false, false, false], 'Sign in', 'none'],
    ['default root, no group', '', [], [true, false, false, false], 'Finish Velorin Setup', 'setup'],
    ['no root at all', "CFG.root_path = ''; byId('root').value = ''; ROOT_PATHS = []", [], [false, false, false, false], 'Finish Velorin Setup', 'setup'],
    ['group, no sync', "STATE.groups = { g1: '/r/A' }", [], [true, true, false, false], 'Run your first sync', 'sync'],
    ['synced, nothing loaded', "STATE.groups = { g1: '/r/A' }; LAST_SYNC_TS = 10", [], [true, true, true, true], "You're up to date", 'none'],
    ['sync stamped only', "STATE.groups = { g1: '/r/A' }; ONBOARDING.first_sync_completed_at = '2026-01-01T00:00:00.000Z'", [], [true, true, true, true], "You're up to date", 'none'],
    ['one push of three', "STATE.groups = { g: 'x' }; LAST_SYNC_TS = 10",
      [unread('a', 'push'), unread('b', 'digest'), unread('c', null)], [true, true, true, false], 'Review 1 priority update', 'triage'],
    ['three unread, no push', "STATE.groups = { g: 'x' }; LAST_SYNC_TS = 10",
      [unread('a', 'digest'), unread('b', ''), unread('c', 'Digest')], [true, true, true, false], 'Review 3 unread updates', 'triage'],
    ['two pushes', "STATE.groups = { g: 'x' }; LAST_SYNC_TS = 10",
      [unread('a', 'PUSH'), unread('b', 'push')], [true, true, true, false], 'Review 2 priority updates', 'triage'],
    ['drop in capitals and unnamed events never unread', "STATE.groups = { g: 'x' }; LAST_SYNC_TS = 10",
      [unread('a', 'DROP'), { delivery_action: 'push' }, { event_id: 'd', delivery_action: 'digest', dismissed_at: 't' }],
      [true, true, true, true], "You're up to date", 'none'],
    ['one unread digest', "STATE.groups = { g: 'x' }; LAST_SYNC_TS = 10", [unread('a', 'digest')], [true, true, true, false], 'Review 1 unread update', 'triage'],
    ['triage stamped', "STATE.groups = { g: 'x' }; LAST_SYNC_TS = 10; ONBOARDING.first_triage_completed_at = 't'",
      [unread('a', 'digest')], [true, true, true, true], 'Review 1 unread update', 'triage'],
  ];
  for (const [name, script, events, done, label, action] of cases) {
    p.page(`CFG = { auth_token: 'tok', user_id: 'u1', root_path: '${ROOT}' }; byId('root').value = '${ROOT}';
      ROOT_PATHS = ['${ROOT}']; STATE = { files: {}, groups: {} }; LAST_SYNC_TS = 0; ONBOARDING = { ...ONBOARDING_DEFAULT }; ${script}`);
    setEvents(p, events);
    const items = p.page('onboardingChecklistItems()');
    assert.deepEqual(items.map((i) => i.done), done, name);
    assert.deepEqual(JSON.parse(JSON.stringify(p.page('nextActionFromState()'))), { label, action }, name);
    const allDone = done.every(Boolean);
    assert.equal(p.page('onboardingComplete()'), allDone, name);
    assert.equal(p.page('shouldShowOnboardingUx()'), name !== 'signed out' && !allDone, name);
  }
  assert.deepEqual(p.page('onboardingChecklistItems()').map((i) => [i.key, i.label, i.action]), [
    ['roots', 'Add folders', 'setup'],
    ['groups', 'Map folders to groups', 'setup'],
    ['sync', 'Complete first sync', 'sync'],
    ['triage', 'Triage your first notification', 'triage'],
  ]);
  setEvents(p, [unread('a', 'push'), unread('b', 'digest'), unread('c', 'DROP')]);
  assert.deepEqual(JSON.parse(JSON.stringify(p.page('unreadNotificationCounts()'))), { priority: 1, digest: 1, total: 2 });
});

test('a new user sees 1/4 with the strip and status line on the Main tab only', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  await p.clock.advance(100);
  p.page('__metrics.length = 0; ONBOARDING_PROGRESS_LAST = ""');
  p.page("selectTab('tab-main')");
  const header = p.document.querySelector('.app-header');
  const strip = p.byId('onboardingStrip');
  const line = p.byId('utilityStatusLine');
  assert.equal(p.byId('onboardingProgressHome').textContent, '1/4 complete');
  assert.equal(p.byId('onboardingProgressSettings').textContent, '1/4 complete');
  assert.ok(shown(strip));
  assert.equal(p.window.getComputedStyle(strip).display, 'grid');
  assert.equal(p.byId('onboardingStripTitle').textContent, 'Get Velorin set up (1/4 complete)');
  assert.equal(p.byId('onboardingStripBody').textContent, 'Finish Velorin Setup');
  assert.equal(p.byId('onboardingPrimaryAction').textContent, 'Finish Setup');
  assert.ok(shown(line));
  assert.equal(p.window.getComputedStyle(line).display, 'flex');
  assert.equal(p.byId('utilityStatusText').textContent, 'Last successful sync: Never. Next: Finish Velorin Setup.');
  assert.equal(p.byId('utilityPrimaryAction').textContent, 'Finish Setup');
  assert.ok(header.classList.contains('onboarding-attention'));
  assert.equal(shown(p.byId('onboardingHomeCard')), true);
  assert.equal(settingsShown(p), true);

  const rows = [...p.byId('onboardingChecklistHome').querySelectorAll('.onboarding-item')];
  assert.deepEqual(rows.map((r) => [r.getAttribute('data-done'), r.querySelector('.onboarding-item-text').textContent,
    r.querySelector('.onboarding-item-state').textContent, r.querySelector('button') ? r.querySelector('button').textContent : null]), [
    ['1', 'Add folders', 'Done', null],
    ['0', 'Map folders to groups', 'Pending', 'Open Setup'],
    ['0', 'Complete first sync', 'Pending', 'Run Sync'],
    ['0', 'Triage your first notification', 'Pending', 'Review'],
  ]);
  assert.equal(p.byId('onboardingChecklistSettings').querySelectorAll('.onboarding-item').length, 4);

  for (const tab of ['tab-settings', 'tab-notifications', 'tab-activity']) {
    p.page(`selectTab('${tab}')`);
    assert.deepEqual([shown(strip), shown(line), header.classList.contains('onboarding-attention')], [false, false, false], tab);
  }
  p.page("selectTab('tab-main')");
  assert.deepEqual([shown(strip), shown(line), header.classList.contains('onboarding-attention')], [true, true, true]);

  p.byId('onboardingPrimaryAction').click();
  assert.deepEqual(calls(p, 'openSetupUtility'), [[{ auto: false, seedFromRoots: true }]]);
  p.page("closeModal('setupModal'); updateOnboardingFocusState()");
  review(p);
  rows[3].querySelector('button').click();
  assert.deepEqual(review(p), REVIEW_OPENED);
  assert.deepEqual(metrics(p, 'onboarding_primary_action_clicked'), [['onboarding_primary_action_clicked', { action: 'setup' }]]);
  assert.deepEqual(metrics(p, 'onboarding_progress_updated'), [['onboarding_progress_updated', { done: 1, total: 4 }]],
    'the progress metric is recorded once for an unchanged progress');

  p.page("selectTab('tab-main')");
  p.byId('onboardingStripDismiss').click();
  assert.equal(p.window.localStorage.getItem('onboardingStripDismissed:u1'), '1');
  assert.deepEqual([shown(strip), shown(line), header.classList.contains('onboarding-attention')], [false, false, false]);
  assert.equal(homeCardShown(p), true, 'the checklist cards stay');
  assert.deepEqual(metrics(p, 'onboarding_strip_dismissed'), [['onboarding_strip_dismissed', {}]]);
});

test('each settings load records the progress again; a finished checklist hides the home card only', async (t) => {
  const state = { files: {}, groups: { g1: ROOT + '/A' } };
  const p = await pageWith({}, { state, commands: { get_status: () => ({}) } });
  t.after(() => p.close());
  await p.clock.advance(100);
  p.page('__metrics.length = 0');
  await p.page('loadSettings()');
  p.page('renderOnboardingUI()');
  await p.page('loadSettings()');
  assert.deepEqual(metrics(p, 'onboarding_progress_updated').map((m) => m[1]), [{ done: 2, total: 4 }, { done: 2, total: 4 }]);

  p.page("selectTab('tab-main'); renderOnboardingUI()");
  assert.equal(p.byId('utilityStatusText').textContent, 'Last successful sync: Never. Next: Run your first sync.');
  let syncClicks = 0;
  p.byId('syncOnce').addEventListener('click', () => syncClicks++);
  p.byId('utilityPrimaryAction').click();
  assert.equal(p.byId('utilityPrimaryAction').textContent, 'Run Sync');
  assert.equal(syncClicks, 1);

  setEvents(p, [{ event_id: 'e1', delivery_action: 'push' }]);
  p.page('LAST_SYNC_TS = 1700000000; renderOnboardingUI()');
  assert.equal(p.byId('utilityStatusText').textContent,
    `Last successful sync: ${p.page('formatWhen(1700000000000)')}. Next: Review 1 priority update.`);
  assert.equal(p.byId('utilityPrimaryAction').textContent, 'Review');
  assert.equal(p.byId('onboardingPrimaryAction').textContent, 'Review Updates');
  review(p);
  p.page("selectTab('tab-main')");
  p.byId('onboardingPrimaryAction').click();
  assert.deepEqual(review(p), REVIEW_OPENED);

  setEvents(p, []);
  p.page('renderOnboardingUI()');
  assert.equal(homeCardShown(p), false);
  assert.equal(shown(p.byId('onboardingStrip')), false);
  assert.equal(shown(p.byId('utilityStatusLine')), false);
  assert.equal(settingsShown(p), true, 'the settings keep the full checklist');
  assert.equal(p.byId('onboardingProgressSettings').textContent, '4/4 complete');

  p.page("CFG.auth_token = ''; renderOnboardingUI()");
  assert.equal(settingsShown(p), false);
  await p.clock.advance(100);
});

test('the yesterday view counts the last 24 hours and picks the sub-tab', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  const cases = [
    [[{ created_at: ago(3 * HOUR) }, { created_at: ago(3 * HOUR), delivery_action: 'Push' }, { created_at: ago(30 * HOUR), delivery_action: 'push' }, { created_at: 'never' }, {}],
      '2 updates in the last 24 hours.', 2, 'priority'],
    [[{ created_at: ago(HOUR), delivery_action: 'digest' }, { created_at: ago(25 * HOUR), delivery_action: 'push' }], '1 update in the last 24 hours.', 1, 'digest'],
    [[], 'No updates in the last 24 hours.', 0, 'digest'],
  ];
  for (const [events, text, count, tab] of cases) {
    p.page('__calls.length = 0; __metrics.length = 0');
    setEvents(p, events);
    p.byId('onboardingYesterdayCta').click();
    assert.equal(p.byId('toast').textContent, text);
    assert.equal(p.byId('toast').getAttribute('data-variant'), 'idle');
    assert.deepEqual(metrics(p, 'onboarding_yesterday_changes_opened'), [['onboarding_yesterday_changes_opened', { count }]]);
    // The review mark and the sub-tab are set before the pane is drawn.
    const drawn = calls(p, 'renderNotifications');
    assert.deepEqual(drawn.map((c) => c.slice(0, 2)), drawn.map(() => [tab, true]));
    assert.ok(drawn.length > 0);
    assert.equal(p.byId('notif-tab-' + tab).getAttribute('aria-selected'), 'true');
    p.page("NOTIF_REVIEW.lastReviewedAt = ''");
    assert.deepEqual([p.page('ACTIVE_TAB'), p.page('NOTIF_STATE.sort'), p.page('NOTIF_STATE.intent')], ['tab-notifications', 'newest', 'all']);
    assert.deepEqual([p.byId('notif-sort').value, p.byId('notif-intent-filter').value], ['newest', 'all']);
  }
  p.page('__metrics.length = 0');
  p.byId('onboardingYesterdayFromSettings').click();
  assert.equal(metrics(p, 'onboarding_yesterday_changes_opened').length, 1);
});

test('demo mode: the toggle, the strip text and the three sample cards', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  p.page("selectTab('tab-main')");
  const toggle = p.byId('onboardingDemoToggle');
  assert.equal(toggle.textContent, 'Enable Demo Mode');
  assert.equal(p.page('renderDemoNotificationCards()'), false, 'off: the empty state stays');
  toggle.click();
  assert.equal(toggle.textContent, 'Disable Demo Mode');
  assert.equal(JSON.parse(p.window.localStorage.getItem('onboardingState:u1')).demo_mode_enabled, true);
  assert.deepEqual(metrics(p, 'onboarding_demo_mode_toggled'), [['onboarding_demo_mode_toggled', { enabled: true }]]);
  assert.equal(calls(p, 'renderNotifications').length, 1, 'the pane is drawn again');
  assert.equal(p.byId('onboardingStripBody').textContent,
    'No live updates yet. Demo mode is active so you can preview how triage works.');

  const empty = p.byId('notifications-empty');
  empty.hidden = false;
  const emptyShown = () => isDisplayed(empty, p.byId('notifications'));
  // The page's clock held still, so the sample cards' times and the ones
  // expected here are read at the same moment.
  p.page('window.__realNow = Date.now; Date.now = ((t) => () => t)(Date.now())');
  for (const tab of ['priority', 'digest']) {
    p.page(`NOTIF_STATE.tab = '${tab}'`);
    assert.equal(p.page('renderDemoNotificationCards()'), true, tab);
    const cards = [...p.byId('notifications-list').querySelectorAll('.notif-card.demo')];
    assert.deepEqual(cards.map((c) => [c.querySelector('.notif-title').textContent, c.querySelector('.notif-rationale').textContent]), [
      ['Potential conflict (demo)', 'A teammate changed the same section you modified yesterday.'],
      ['Relevant update (demo)', 'A related document introduced new requirements that affect this file.'],
      ['Quiet validation (demo)', 'Your latest edits align with teammate comments and no conflicts were found.'],
    ]);
    const pills = cards.map((c) => [...c.querySelectorAll('.notif-meta > *')].map((pill) => pill.textContent));
    const at = (minutes) => p.page(`notifTimePillText(new Date(Date.now() - ${minutes} * 60000).toISOString())`);
    assert.deepEqual(pills, [18, 120, 420].map((minutes) => ['SAMPLE', at(minutes)]));
    assert.equal(p.byId('notif-count').textContent, 'Demo preview');
    assert.equal(emptyShown(), false);
  }
  p.page('Date.now = window.__realNow');
  p.byId('notifications-list').querySelector('.notif-actions button').click();
  assert.deepEqual(calls(p, 'openSetupUtility'), [[{ auto: false, seedFromRoots: true }]]);

  p.page("NOTIF_STATE.tab = 'history'");
  assert.equal(p.page('renderDemoNotificationCards()'), false, 'history keeps its own empty state');
  p.page("NOTIF_STATE.tab = 'priority'; STATE.files = { '/r/a.md': {} }");
  assert.equal(p.page('renderDemoNotificationCards()'), false, 'tracked files end the demo');
  p.page('STATE.files = {}');
  setEvents(p, [{ event_id: 'e', delivery_action: 'digest' }]);
  assert.equal(p.page('shouldShowDemoModePrompt()'), false, 'an unread event ends the demo');
  toggle.click();
  assert.equal(toggle.textContent, 'Enable Demo Mode');
});

test('get started: the launcher condition, its metrics and its four answers', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  const launcher = [
    ['new user', '', true],
    ['signed out', "CFG.auth_token = ''", false],
    ['has a group', "STATE.groups = { g: 'x' }", false],
    ['has files', "STATE.files = { '/r/a': {} }", false],
    ['set-up dismissed', 'setSetupUtilityDismissed(true)', false],
    ['seen before', "ONBOARDING.get_started_seen_at = 't'", false],
  ];
  for (const [name, script, want] of launcher) {
    p.page(`CFG.auth_token = 'tok'; STATE = { files: {}, groups: {} }; ONBOARDING = { ...ONBOARDING_DEFAULT };
      setSetupUtilityDismissed(false); ${script}`);
    assert.equal(p.page('shouldShowGetStartedLauncher()'), want, name);
  }
  p.page('setSetupUtilityDismissed(false); ONBOARDING = { ...ONBOARDING_DEFAULT }; __metrics.length = 0');

  const modal = p.byId('getStartedModal');
  const open = () => modal.classList.contains('show');
  const focus = () => p.document.body.classList.contains('onboarding-focus');
  p.page('showGetStartedModal({ auto: true })');
  assert.deepEqual([open(), focus()], [true, true]);
  assert.ok(p.page('ONBOARDING.get_started_seen_at'));
  assert.equal(modal.querySelector('.onboarding-hero-line').textContent, 'What will you Velorin?');
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(open(), true, 'Escape is no answer');
  p.byId('closeGetStarted').click();
  assert.deepEqual([open(), focus()], [false, false]);

  p.byId('openGetStarted').click();
  assert.equal(open(), true);
  modal.querySelector('.modal-content').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(open(), true, 'a click inside the content is no answer');
  modal.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(open(), false, 'the outside click closes');
  assert.deepEqual(metrics(p), [
    ['onboarding_get_started_opened', { auto: true }],
    ['onboarding_get_started_shown', { auto: true }],
    ['onboarding_get_started_opened', { auto: false }],
  ]);

  const answers = [
    ['getStartedLater', [['onboarding_get_started_later', {}]], []],
    ['getStartedGuided', [['onboarding_get_started_selected', { mode: 'track_roots' }]],
      [[{ auto: true, seedFromRoots: true, mode: 'track_roots' }]]],
    ['getStartedFresh', [['onboarding_get_started_selected', { mode: 'fresh_velorin' }]],
      [[{ auto: true, seedFromRoots: false, mode: 'fresh_velorin', resetSelection: true }]]],
  ];
  for (const [id, wantMetrics, wantSetup] of answers) {
    p.byId('openGetStarted').click();
    p.page('__metrics.length = 0; __calls.length = 0');
    p.byId(id).click();
    assert.equal(open(), false, id);
    // The onboarding's own metrics (an opened set-up records its own).
    assert.deepEqual(metrics(p).filter((m) => m[0].startsWith('onboarding_')), wantMetrics, id);
    assert.deepEqual(calls(p, 'openSetupUtility'), wantSetup, id);
    p.page("closeModal('setupModal'); updateOnboardingFocusState()");
    await p.flush();
  }
});

test('first-sync preview: figures, one answer per showing, a second caller refused', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  const modal = p.byId('firstSyncPreviewModal');
  const figures = () => ['Files', 'New', 'Changed', 'Feedback'].map((k) => p.byId('firstSyncPreview' + k).textContent);
  const status = () => p.byId('firstSyncPreviewStatus').textContent;

  p.page('__metrics.length = 0; globalThis.__first = showFirstSyncPreviewDialog({ total: 7, newCount: 4, changed: 2, feedback: 6 })');
  assert.deepEqual(figures(), ['7', '4', '2', '6']);
  assert.equal(status(), 'You are about to sync 1 folder.');
  assert.ok(modal.classList.contains('show') && p.document.body.classList.contains('onboarding-focus'));
  assert.equal(await p.page('showFirstSyncPreviewDialog({ total: 1 })'), false, 'a second caller while one waits');
  assert.deepEqual(figures(), ['7', '4', '2', '6'], 'the waiting showing is untouched');
  p.byId('firstSyncPreviewRun').click();
  assert.equal(await p.page('__first'), true);
  assert.equal(modal.classList.contains('show'), false);
  assert.equal(p.document.body.classList.contains('onboarding-focus'), false);

  p.page("CFG.root_paths = ['/r/B', '/r/C']; rebuildRootPaths(CFG)");
  p.page('globalThis.__second = showFirstSyncPreviewDialog({ total: 3 })');
  assert.deepEqual(figures(), ['3', '0', '0', '0'], 'missing figures show 0');
  const rootsNow = p.page('onboardingRootPaths().length');
  assert.equal(status(), `You are about to sync ${rootsNow} folder${rootsNow === 1 ? '' : 's'}.`);
  modal.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(await p.page('__second'), false);

  p.page('globalThis.__third = showFirstSyncPreviewDialog({})');
  p.byId('closeFirstSyncPreview').click();
  assert.equal(await p.page('__third'), false);
  p.page('globalThis.__fourth = showFirstSyncPreviewDialog({})');
  p.byId('firstSyncPreviewCancel').click();
  assert.equal(await p.page('__fourth'), false);
  // Handlers of finished showings are gone: clicks now change nothing.
  p.page('__metrics.length = 0');
  p.byId('firstSyncPreviewRun').click();
  p.byId('firstSyncPreviewCancel').click();
  assert.deepEqual(metrics(p), []);

  p.page('__metrics.length = 0; globalThis.__fifth = showFirstSyncPreviewDialog({ total: 2, feedback: 1 })');
  p.byId('firstSyncPreviewRun').click();
  assert.equal(await p.page('__fifth'), true);
  assert.deepEqual(metrics(p), [
    ['onboarding_first_sync_preview_shown', { total: 2, feedback: 1 }],
    ['onboarding_first_sync_preview_confirmed', {}],
  ]);

  // Hidden from outside while waiting: the next showing still resolves once.
  p.page('globalThis.__lost = showFirstSyncPreviewDialog({}); closeModal("firstSyncPreviewModal")');
  p.page('globalThis.__next = showFirstSyncPreviewDialog({})');
  assert.equal(await p.page('__lost'), false);
  p.page('__metrics.length = 0');
  p.byId('firstSyncPreviewRun').click();
  assert.equal(await p.page('__next'), true);
  assert.deepEqual(metrics(p, 'onboarding_first_sync_preview_confirmed').length, 1);

  modal.remove();
  assert.equal(await p.page('showFirstSyncPreviewDialog({ total: 5 })'), true, 'no dialog: the sync goes ahead');
});

test('first value: ranked rows as text, shown once, the two answers', async (t) => {
  const p = await pageWith();
  t.after(() => p.close());
  const long = 'x'.repeat(200);
  const events = [
    // Ranks from the buckets: 0 + 20 for a fresh event; 70 twice, past the
    // week's decay (a tie the time breaks); 130 + 20; the top, but dropped.
    { event_id: 'e90', intent: 'relevant_update', created_at: ago(HOUR), rationale: ['ninety'] },
    { event_id: 'old150', severity: 'high', intent: 'quiet_validation', created_at: ago(9 * 24 * HOUR), rationale: [] },
    { event_id: 'e180', severity: 'high', certainty: 'High', intent: '<b>bold</b>', created_at: ago(2 * HOUR), rationale: ['  <img src=x onerror=alert(1)>  '] },
    { event_id: 'new150', severity: 'HIGH', intent: 'potential_conflict', created_at: ago(8 * 24 * HOUR), rationale: [long] },
    { event_id: 'dropped', severity: 'high', certainty: 'high', relevance: 'high', novelty: 'high', delivery_action: 'Drop' },
  ];
  setEvents(p, events);
  p.page("STATE.groups = { g: 'x' }");
  assert.equal(p.page('maybeShowFirstValueModal()'), false, 'no first sync yet');
  p.page("CFG.auth_token = ''; LAST_SYNC_TS = 10");
  assert.equal(p.page('maybeShowFirstValueModal()'), false, 'signed out');
  p.page("CFG.auth_token = 'tok'; __metrics.length = 0");

  assert.deepEqual(p.page('buildFirstValueItems(10)').map((i) => i.event.event_id), ['e180', 'new150', 'old150', 'e90']);
  assert.deepEqual(p.page('buildFirstValueItems(0)').length, 1, 'at least one whatever the limit');

  assert.equal(p.page('maybeShowFirstValueModal()'), true);
  const rows = [...p.byId('firstValueList').querySelectorAll('.first-value-item')];
  const text = (row, cls) => row.querySelector('.' + cls).textContent;
  assert.deepEqual(rows.map((r) => text(r, 'first-value-title')), ['<b>bold</b>', 'Potential conflict', 'Quiet validation']);
  assert.equal(p.byId('firstValueList').querySelector('b, img'), null, 'event texts are never markup');
  assert.equal(text(rows[0], 'first-value-meta'), `${p.page(`formatWhen('${events[2].created_at}')`)} • score 150`);
  assert.equal(text(rows[0], 'first-value-rationale'), '<img src=x onerror=alert(1)>');
  assert.equal(text(rows[1], 'first-value-rationale'), 'x'.repeat(157) + '...');
  assert.equal(text(rows[2], 'first-value-rationale'), 'Review this update to understand what changed.');
  assert.deepEqual([p.page('FIRST_VALUE_VISIBLE'), p.document.body.classList.contains('onboarding-focus')], [true, true]);
  assert.deepEqual(metrics(p), [['onboarding_first_value_shown', { count: 3 }]]);
  assert.equal(p.page('maybeShowFirstValueModal()'), false, 'already visible');
  assert.equal(p.page('ONBOARDING.first_value_seen_at'), null, 'showing alone marks nothing');

  p.page('__metrics.length = 0');
  review(p);
  p.byId('firstValueReviewNow').click();
  assert.deepEqual([p.page('FIRST_VALUE_VISIBLE'), p.byId('firstValueModal').classList.contains('show')], [false, false]);
  assert.deepEqual(review(p), reviewFocusing(['e180', 'new150', 'old150']));
  assert.deepEqual(metrics(p).filter((m) => m[0].startsWith('onboarding_first')), [['onboarding_first_value_review_now', { count: 3 }]]);
  assert.ok(p.page('ONBOARDING.first_value_seen_at'));
  assert.equal(p.page('maybeShowFirstValueModal()'), false, 'answered: never again');

  // "Later" on a fresh record, and the event without a rationale key.
  p.page('ONBOARDING.first_value_seen_at = null; __metrics.length = 0');
  setEvents(p, [{ event_id: 'solo', intent: 'hidden_overlap', created_at: ago(HOUR) }]);
  assert.equal(p.page('maybeShowFirstValueModal()'), true);
  assert.equal(p.byId('firstValueList').querySelector('.first-value-rationale').textContent,
    'Review this update to understand what changed.');
  p.byId('firstValueLater').click();
  assert.equal(p.byId('firstValueModal').classList.contains('show'), false);
  assert.deepEqual(metrics(p).filter((m) => m[0] === 'onboarding_first_value_dismissed'), [['onboarding_first_value_dismissed', {}]]);
  setEvents(p, [{ event_id: 'later', created_at: ago(1000) }]);
  assert.equal(p.page('maybeShowFirstValueModal()'), false, 'after Later, new events change nothing');
});
