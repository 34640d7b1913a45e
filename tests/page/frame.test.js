'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, FakeHost, pageSources, isDisplayed } = require('./helper.js');

const FRAME_IDS = [
  'introSplash', 'loginScreen', 'connStatus', 'connLabel', 'syncStats', 'syncStatsLine', 'syncStatsPopover',
  'syncStatsDetail', 'syncStatsSub', 'openWeb', 'syncOnce', 'pauseSync', 'accountMenuButton', 'accountMenuAvatar',
  'accountMenuLabel', 'accountMenuPopover', 'accountMenuName', 'accountMenuEmail', 'accountMenuOpenSettings',
  'accountMenuLogout', 'tab-notifications', 'tab-main', 'tab-activity', 'tab-settings', 'statusBanner',
  'statusBannerText', 'statusBannerAction', 'utilityStatusLine', 'utilityStatusText', 'utilityPrimaryAction',
  'onboardingStrip', 'onboardingStripTitle', 'onboardingStripBody', 'onboardingYesterdayCta', 'onboardingDemoToggle',
  'onboardingPrimaryAction', 'onboardingStripDismiss', 'appMain', 'mainShell', 'sidebar', 'groupMeta',
  'groupMetaInviteBadge', 'groupMetaLink', 'groupMetaShare', 'groupMetaToggle', 'sidebarToggle', 'groupMetaBody',
  'groupMetaPath', 'invites-list', 'files', 'onboardingHomeCard', 'document', 'feedback', 'notifications',
  'activity-pane', 'settings', 'logsCard', 'copyLog', 'clearLog', 'log', 'ctx', 'toast', 'newFolderModal',
  'newNoteModal', 'shareModal', 'notifSummaryModal', 'getStartedModal', 'firstSyncPreviewModal', 'firstValueModal',
  'closeBehaviorModal', 'resetDataModal', 'setupModal', 'setupExploreGroupsModal', 'startAtLogin', 'checkUpdate',
  'theme', 'density', 'accent', 'motion', 'showLogs', 'skipIntro',
];

test('the frame has every id exactly once and loads its script last', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const counts = new Map();
  for (const node of p.document.querySelectorAll('[id]')) counts.set(node.id, (counts.get(node.id) || 0) + 1);
  const dupes = [...counts].filter(([, n]) => n > 1).map(([id]) => id);
  assert.deepEqual(dupes, []);
  // The splash is gone after the intro; check the markup for it instead.
  const { html } = pageSources();
  for (const id of FRAME_IDS) assert.ok(counts.has(id) || html.includes(`id="${id}"`), `missing #${id}`);
  assert.match(html, /<script src="main.js"><\/script>\s*<\/body>/);
  for (const id of ['files', 'document', 'feedback', 'notifications', 'activity-pane', 'settings']) {
    const pane = p.byId(id);
    assert.equal(pane.tagName, 'SECTION');
    assert.ok(pane.classList.contains('card') && pane.classList.contains('pane'), id);
    assert.ok(pane.getAttribute('aria-label').endsWith(' Pane'), id);
  }
  const jumps = [...p.document.querySelectorAll('[data-settings-jump]')].map((b) => b.getAttribute('data-settings-jump'));
  assert.equal(jumps.length, 9);
  assert.ok(jumps.every((id) => p.byId(id)), 'every jump button names a section');
  assert.ok(p.byId('settings-privacy') && !jumps.includes('settings-privacy'));
  assert.equal(p.document.querySelectorAll('.modal').length, 11);
});

// A blur filter is worked out again on every repaint that touches it, tens
// of milliseconds in software at a wide radius; a glow is drawn as a gradient.
test('no style of the page blurs by more than a few pixels', () => {
  const { html } = pageSources();
  const blurs = [...html.matchAll(/blur\(\s*([\d.]+)px\s*\)/g)].map((m) => Number(m[1]));
  assert.ok(blurs.length > 0, 'the small blurs are found');
  assert.deepEqual(blurs.filter((px) => px > 8), []);
});

test('page script never sets markup from strings and fetches no font from another host', () => {
  const { html, js } = pageSources();
  assert.doesNotMatch(js, /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write/);
  // The one import is the program's own font style sheet.
  assert.deepEqual(html.match(/@import[^;]*;/g), ['@import url("fonts.css");']);
  assert.doesNotMatch(html, /fonts\.googleapis|<link[^>]+stylesheet|url\(["']?(https?:)?\/\//);
});

test('appearance functions set their attributes', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const root = p.document.documentElement;
  const body = p.document.body;
  const cases = [
    ['applyTheme', 'Light', () => root.getAttribute('data-theme'), 'light'],
    ['applyTheme', 'dark', () => root.getAttribute('data-theme'), 'dark'],
    ['applyTheme', 'system', () => root.getAttribute('data-theme'), null],
    ['applyTheme', 'purple', () => root.getAttribute('data-theme'), null],
    ['applyDensity', 'COMFORTABLE', () => body.getAttribute('data-density'), 'comfortable'],
    ['applyDensity', 'roomy', () => body.getAttribute('data-density'), 'compact'],
    ['applyDensity', undefined, () => body.getAttribute('data-density'), 'compact'],
    ['applyAccent', 'Teal', () => root.getAttribute('data-accent'), 'teal'],
    ['applyAccent', '', () => root.getAttribute('data-accent'), 'blue'],
    ['applyAccent', 'pink', () => root.getAttribute('data-accent'), 'pink'],
    ['applyMotion', 'reduced', () => body.getAttribute('data-motion'), 'reduced'],
    ['applyMotion', 'normal', () => body.getAttribute('data-motion'), 'normal'],
    ['applyMotion', 'weird', () => body.getAttribute('data-motion'), 'normal'],
  ];
  for (const [fn, value, read, expected] of cases) {
    p.window[fn](value);
    assert.equal(read(), expected, `${fn}(${value})`);
  }
});

test('the style sheet answers each appearance switch', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const w = p.window;
  const root = p.document.documentElement;
  const value = (name, node = root) => w.getComputedStyle(node).getPropertyValue(name).trim();
  // theme, accent -> --primary, --bg, --brand
  const cases = [
    ['light', 'blue', 'var(--brand)', '#f8f7f4', '#00cb7e'],
    ['dark', 'blue', 'var(--brand)', '#08130f', '#00cb7e'],
    ['dark', 'teal', '#0ea5a4', '#08130f', '#0ea5a4'],
    ['light', 'amber', '#f59e0b', '#f8f7f4', '#f59e0b'],
    ['dark', 'pink', '#29d494', '#08130f', '#00cb7e'],
  ];
  for (const [theme, accent, primary, bg, brand] of cases) {
    w.applyTheme(theme);
    w.applyAccent(accent);
    assert.deepEqual([value('--primary'), value('--bg'), value('--brand')], [primary, bg, brand], `${theme}/${accent}`);
  }
  w.applyDensity('comfortable');
  assert.deepEqual([value('--card-pad', p.document.body), value('--tab-pad-x', p.document.body)], ['16px', '14px']);
  w.applyDensity('compact');
  assert.deepEqual([value('--card-pad', p.document.body), value('--tab-pad-x', p.document.body)], ['12px', '10px']);
  w.applyMotion('reduced');
  assert.equal(w.getComputedStyle(p.byId('introSplash')).display, 'none');
  w.applyMotion('normal');
  assert.equal(w.getComputedStyle(p.byId('introSplash')).display, 'flex');
});

test('motion "system" follows the OS preference until another mode is chosen', async (t) => {
  const p = await loadPage({ reducedMotion: true });
  t.after(() => p.close());
  const body = p.document.body;
  assert.equal(body.getAttribute('data-motion'), 'reduced');
  const watchers = p.media.queries.filter((q) => q.query.includes('reduce') && q.listeners.length);
  assert.equal(watchers.length, 1, 'one listener registered');
  p.media.reducedMotion = false;
  watchers[0].listeners.forEach((fn) => fn());
  assert.equal(body.getAttribute('data-motion'), 'normal');
  p.window.applyMotion('reduced');
  p.media.reducedMotion = false;
  watchers[0].listeners.forEach((fn) => fn());
  assert.equal(body.getAttribute('data-motion'), 'reduced');
});

test('style sheet carries the variants, breakpoints and stacking order', () => {
  const { html } = pageSources();
  const css = html.slice(html.indexOf('<style>'), html.indexOf('</style>'));
  for (const rule of [
    ':root[data-theme="dark"]', ':root:not([data-theme])', '(prefers-color-scheme: dark)',
    ':root[data-accent="teal"]', ':root[data-accent="amber"]', 'body[data-density="compact"]',
    'body[data-motion="reduced"]', '(prefers-reduced-motion: reduce)',
  ]) assert.ok(css.includes(rule), rule);
  for (const width of [1100, 980, 920, 900, 860, 840]) assert.ok(css.includes(`(max-width: ${width}px)`), `${width}`);
  // Accent rules must follow the theme rules to win over dark values.
  assert.ok(css.indexOf(':root[data-accent="teal"]') > css.lastIndexOf('--primary: #29d494'));
  const z = (selector) => Number(new RegExp(selector + '\\s*\\{[^}]*z-index:\\s*(\\d+)').exec(css)[1]);
  assert.deepEqual(
    [z('\\.app-header'), z('\\.account-menu-popover'), z('\\.sync-stats-popover'), z('\\.toast'), z('\\.confirm-overlay'),
      z('#ctx'), z('#introSplash'), z('\\.modal'), z('#setupExploreGroupsModal'), z('\\.login-screen')],
    [35, 120, 999, 9999, 9999, 10000, 10000, 11000, 11200, 12000],
  );
});

test('hidden wins over every display rule; the dialogs of a signed-out page stand above the login screen', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const w = p.window;
  // One rule for the whole page (the web engine's own [hidden] loses to any author display rule).
  const rules = [...p.document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
  const hiddenRule = rules.find((r) => r.selectorText === '[hidden]');
  assert.ok(hiddenRule, 'a [hidden] rule');
  assert.deepEqual([hiddenRule.style.display, hiddenRule.style.getPropertyPriority('display')], ['none', 'important']);
  assert.equal(rules.filter((r) => /\[hidden\]/.test(r.selectorText || '') && r !== hiddenRule && r.style.display).length, 0,
    'no family keeps a [hidden] rule of its own');

  const z = (id) => Number(w.getComputedStyle(p.byId(id)).zIndex);
  const login = z('loginScreen');
  // The close question comes while signed out; a reset with errors keeps its report open over the login screen.
  for (const id of ['closeBehaviorModal', 'resetDataModal']) assert.ok(z(id) > login, id);
  for (const id of ['setupModal', 'getStartedModal', 'firstValueModal', 'shareModal', 'newFolderModal']) assert.equal(z(id), 11000, id);
  assert.ok(z('firstSyncPreviewModal') > z('setupModal'), 'the preview in front of the set-up dialog');
  assert.ok(z('setupExploreGroupsModal') > z('setupModal') && z('setupExploreGroupsModal') < login);

  // The reset's confirmation word is monospace, not the label fields' UI font.
  assert.equal(w.getComputedStyle(p.byId('resetConfirmText')).fontFamily, 'var(--mono)');
  // Compact density tightens the browser's rows.
  const entry = p.document.createElement('div');
  entry.className = 'entry';
  p.byId('browser').appendChild(entry);
  const padding = (density) => {
    w.applyDensity(density);
    return w.getComputedStyle(entry).padding;
  };
  assert.deepEqual([padding('compact'), padding('comfortable')], ['3px 6px', '4px 6px']);
});

test('storage that throws behaves as empty', async (t) => {
  const p = await loadPage({ storage: 'throw' });
  t.after(() => p.close());
  assert.deepEqual(p.errors, []);
  assert.equal(p.page('DEBUG_HIGHLIGHT'), true);
  assert.equal(p.page('SHOW_INELIGIBLE'), false);
  assert.equal(p.window.isNavPinned(), true);
  p.window.setNavPinned(false);
  assert.equal(p.window.isNavPinned(), true, 'the write is lost, no error');
  assert.equal(p.window.storageGet('x', 'dflt'), 'dflt');
});

test('per-user keys end in the user id or "anonymous"', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const cases = [
    [{}, 'onboardingState:anonymous'],
    [{ user_id: ' u7 ' }, 'onboardingState:u7'],
    [{ userId: 'u8' }, 'onboardingState:u8'],
    [{ user_id: '  ' }, 'onboardingState:anonymous'],
  ];
  for (const [cfg, key] of cases) {
    p.page('CFG = ' + JSON.stringify(cfg));
    assert.equal(p.window.userStorageKey('onboardingState:'), key);
  }
  const seeded = await loadPage({ seedStorage: { showIneligibleFiles: '1', hideEmptyFolders: 'yes' } });
  assert.equal(seeded.page('SHOW_INELIGIBLE'), true);
  assert.equal(seeded.page('HIDE_EMPTY_FOLDERS'), false);
  seeded.close();
});

test('rail pin: the default window (1100 px) and wider apply the stored pin, narrower unpins', async (t) => {
  const cases = [
    [1280, {}, true, '1'],
    [1101, { navPinned: '0' }, false, '0'],
    [1100, {}, true, '1'],
    [1100, { navPinned: '0' }, false, '0'],
    [1099, { navPinned: '1' }, false, '0'],
  ];
  for (const [width, seed, expanded, stored] of cases) {
    const p = await loadPage({ width, seedStorage: seed });
    assert.equal(p.document.body.classList.contains('nav-expanded'), expanded, `width ${width}`);
    assert.equal(p.byId('sidebarToggle').getAttribute('aria-expanded'), String(expanded));
    if (stored === '0') assert.equal(p.window.localStorage.getItem('navPinned'), '0');
    p.byId('sidebarToggle').click();
    assert.equal(p.document.body.classList.contains('nav-expanded'), !expanded, 'toggle works at any width');
    assert.equal(p.byId('sidebarToggle').textContent, expanded ? '›' : '‹');
    p.close();
  }
});

test('collapsible sections start as the layout says and toggle', async (t) => {
  const host = new FakeHost({ clear_tasks: null });
  const p = await loadPage({ host });
  t.after(() => p.close());
  // Shown inside their own pane (the signed-out page keeps the panes behind the login screen).
  const shown = (id) => isDisplayed(p.byId(id), p.byId(id).closest('.pane') || p.byId(id).closest('.card'));
  assert.equal(p.page('syncSectionExpanded'), true);
  assert.equal(shown('syncProgressWrap'), true);
  assert.equal(p.byId('toggleSyncSection').textContent, 'Hide Status');
  p.byId('toggleSyncSection').click();
  assert.equal(shown('syncProgressWrap'), false);
  assert.equal(p.byId('toggleSyncSection').textContent, 'Show Status');

  p.byId('toggleActivity').click();
  assert.equal(shown('activityBody'), false);
  assert.equal(p.byId('toggleActivity').textContent, 'Show Activity');
  p.byId('toggleActivity').click();
  assert.equal(shown('activityBody'), true);

  const cases = [
    ['filesFiltersToggle', 'filesFilters', 'Hide Filters', 'Filters'],
    ['filesMoreToggle', 'filesMoreActions', 'Less', 'More'],
    ['notif-filters-toggle', 'notif-filters-panel', 'Hide Filters', 'Filters'],
    ['feedbackFiltersToggle', 'feedbackFilters', 'Hide Filters', 'Filters'],
  ];
  p.byId('filesActionsToggle').click();
  for (const [control, target, openLabel, closedLabel] of cases) {
    assert.equal(shown(target), false, `${target} starts hidden`);
    p.byId(control).click();
    assert.equal(shown(target), true, `${target} opens`);
    assert.equal(p.byId(control).textContent, openLabel);
    assert.equal(p.byId(control).getAttribute('aria-expanded'), 'true');
    p.byId(control).click();
    assert.equal(shown(target), false, `${target} closes`);
    assert.equal(p.byId(control).textContent, closedLabel);
  }

  p.page('STATE.tasks = { a: {} }');
  p.byId('clearTasks').click();
  await p.flush();
  assert.equal(p.page('Object.keys(STATE.tasks).length'), 0);
  assert.equal(p.byId('toast').textContent, 'Cleared tasks');

  p.byId('groupMetaToggle').click();
  assert.equal(p.byId('groupMeta').getAttribute('data-collapsed'), 'true');
  assert.equal(p.byId('groupMetaToggle').textContent, 'Details');
  assert.equal(p.window.localStorage.getItem('groupMetaCollapsed'), '1');
});
