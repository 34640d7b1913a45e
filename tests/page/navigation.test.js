'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

const PANES = ['files', 'document', 'feedback', 'notifications', 'activity-pane', 'settings'];

function activePanes(p) {
  return PANES.filter((id) => p.byId(id).classList.contains('active'));
}
function selectedTabs(p) {
  return [...p.document.querySelectorAll('.tab')].filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => b.id);
}

test('toast: one at a time, 2.2 s from its own moment', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const node = p.byId('toast');
  p.window.toast('<i>first</i>', 'ok');
  assert.equal(node.textContent, '<i>first</i>');
  assert.equal(node.querySelector('i'), null);
  assert.equal(node.getAttribute('data-variant'), 'ok');
  await p.clock.advance(1000);
  p.window.toast('second');
  assert.equal(node.getAttribute('data-variant'), 'idle');
  await p.clock.advance(2199);
  assert.ok(node.classList.contains('show'), 'still shown 3.199 s after the first');
  assert.equal(node.textContent, 'second');
  await p.clock.advance(1);
  assert.ok(!node.classList.contains('show'));
});

test('selectTab shows the panes of each tab', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const cases = [
    ['tab-main', ['files', 'document', 'feedback'], true],
    ['tab-notifications', ['notifications'], false],
    ['tab-activity', ['activity-pane'], false],
    ['tab-settings', ['settings'], false],
  ];
  // Within the main area (signed out, the login screen hides the whole of it).
  const shellShown = () => isDisplayed(p.byId('mainShell'), p.byId('appMain'));
  for (const [tab, panes, shellDisplay] of cases) {
    p.window.selectTab(tab);
    assert.deepEqual(activePanes(p), panes, tab);
    assert.deepEqual(selectedTabs(p), [tab]);
    assert.equal(shellShown(), shellDisplay, tab);
    assert.equal(p.document.querySelector('.app-header').classList.contains('tab-settings-active'), tab === 'tab-settings');
    assert.equal(p.page('ACTIVE_TAB'), tab);
    // To assistive technology: the tab names the panel it shows, and only that panel of the four is displayed.
    const panel = p.byId(p.byId(tab).getAttribute('aria-controls'));
    assert.equal(p.byId(tab).getAttribute('role'), 'tab', tab);
    assert.equal(panel && panel.getAttribute('role'), 'tabpanel', tab);
    const panels = [...p.document.querySelectorAll('[role="tabpanel"]')];
    assert.deepEqual(panels.filter((el) => isDisplayed(el, p.byId('appMain'))), [panel], tab);
  }
  assert.equal(p.byId('tab-main').parentElement.getAttribute('role'), 'tablist');
  p.window.selectTab('tab-main');
  p.window.selectTab('tab-nope');
  assert.deepEqual(activePanes(p), []);
  assert.deepEqual(selectedTabs(p), []);
  assert.equal(shellShown(), true, 'main shell left as it was');
  // Inside the still-visible main shell, no inactive pane may show.
  for (const id of PANES) assert.equal(p.window.getComputedStyle(p.byId(id)).display, 'none', id);
});

test('tab buttons switch tabs; the accounts menu closes on a switch', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  p.byId('accountMenuPopover').classList.add('show');
  p.byId('tab-activity').click();
  assert.deepEqual(activePanes(p), ['activity-pane']);
  assert.ok(!p.byId('accountMenuPopover').classList.contains('show'));
  p.byId('tab-notifications').click();
  assert.deepEqual(activePanes(p), ['notifications']);
});

test('login gating: signed out lands on Main under the login screen, signed in on Notifications', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const gated = ['mainShell', 'notifications', 'activity-pane'];
  // Boot without a token.
  assert.ok(p.document.body.classList.contains('login-visible'));
  assert.equal(p.byId('loginScreen').getAttribute('aria-hidden'), 'false');
  assert.ok(gated.every((id) => p.byId(id).classList.contains('disabled')));
  p.page('CFG.auth_token = "tok"; AUTH_EXPIRED_HANDLED = true; CFG.analytics_opt_in = false; CFG.diagnostics_opt_in = false;');
  p.window.selectTab('tab-settings');
  p.window.updateLoginState();
  assert.deepEqual(selectedTabs(p), ['tab-notifications']);
  assert.ok(!p.document.body.classList.contains('login-visible'));
  assert.equal(p.byId('loginScreen').getAttribute('aria-hidden'), 'true');
  assert.ok(gated.every((id) => !p.byId(id).classList.contains('disabled')));
  assert.equal(p.page('AUTH_EXPIRED_HANDLED'), false);
  assert.equal(p.page('METRICS_UPLOAD_TIMER'), null, 'no upload timer with both opt-ins off');

  p.page('CFG.diagnostics_opt_in = true');
  p.window.updateLoginState();
  assert.notEqual(p.page('METRICS_UPLOAD_TIMER'), null);

  p.window.selectTab('tab-settings');
  p.page('CFG.auth_token = ""; SETUP_AUTO_PROMPTED_FOR = "u1";');
  p.window.updateLoginState();
  assert.deepEqual(selectedTabs(p), ['tab-main']);
  assert.ok(p.document.body.classList.contains('login-visible'));
  assert.equal(p.page('METRICS_UPLOAD_TIMER'), null, 'sign-out stops the upload timer');
  assert.equal(p.page('SETUP_AUTO_PROMPTED_FOR'), '');
});

// The panes react to the sign-in in the order of its steps: the silent
// profile refresh, the metrics upload timer (it uploads at once), then the
// onboarding's redraw, which records its progress.
test('signed in, the panes react in the order of the steps', async (t) => {
  const host = new FakeHost({ load_account_profile: { username: 'ann' } });
  const p = await loadPage({ host });
  t.after(() => p.close());
  p.page('CFG.auth_token = "tok"; CFG.analytics_opt_in = true; CFG.diagnostics_opt_in = true; ONBOARDING_PROGRESS_LAST = "";');
  host.calls.length = 0;
  p.window.updateLoginState();
  const names = host.calls.map((c) => (c.name === 'record_client_metric' ? c.args.event : c.name));
  const at = (name) => names.indexOf(name);
  assert.ok(at('load_account_profile') >= 0 && at('upload_pending_metrics') >= 0, names.join());
  assert.ok(at('load_account_profile') < at('upload_pending_metrics'), names.join());
  assert.ok(at('upload_pending_metrics') < at('onboarding_progress_updated'), names.join());
});

test('uiConfirm answers Yes, No and backdrop', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const cases = [
    ['.btn-primary', true],
    ['.btn-outline', false],
    ['.confirm-overlay', false],
  ];
  for (const [target, expected] of cases) {
    const answer = p.window.uiConfirm('<b>Delete?</b>');
    const overlay = p.document.querySelector('.confirm-overlay');
    assert.equal(overlay.querySelector('.confirm-text').textContent, '<b>Delete?</b>');
    assert.deepEqual([...overlay.querySelectorAll('button')].map((b) => b.textContent), ['No', 'Yes']);
    // A click inside the box elsewhere does nothing.
    overlay.querySelector('.confirm-box').click();
    assert.ok(p.document.querySelector('.confirm-overlay'));
    overlay.querySelector(target) ? overlay.querySelector(target).click() : overlay.click();
    if (target === '.confirm-overlay') overlay.click();
    assert.equal(await answer, expected, target);
    assert.equal(p.document.querySelector('.confirm-overlay'), null);
  }
});

test('context menu: second opening replaces the first; items hide then act', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const ctx = p.byId('ctx');
  const ran = [];
  p.window.showContextMenu(10, 20, [{ label: 'One', action: () => ran.push('one') }]);
  p.window.showContextMenu(30, 40, [
    { label: '<b>Rename</b>', action: () => ran.push(isDisplayed(ctx)) },
    { label: 'Delete', action: () => {} },
  ]);
  const buttons = ctx.querySelectorAll('button');
  assert.deepEqual([...buttons].map((b) => b.textContent), ['<b>Rename</b>', 'Delete']);
  assert.equal(ctx.style.left, '30px');
  assert.equal(ctx.style.top, '40px');
  assert.equal(isDisplayed(ctx), true);
  buttons[0].click();
  assert.deepEqual(ran, [false], 'hidden before the action ran');
  assert.equal(ctx.children.length, 0);
  p.window.showContextMenu(0, 0, [{ label: 'x', action: () => {} }]);
  p.window.dispatchEvent(new p.window.Event('blur'));
  assert.equal(isDisplayed(ctx), false);
});

test('webBase and apiBase', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const cases = [
    [{}, 'https://app.velorin.example', 'https://app.velorin.example/api'],
    [{ web_base_url: 'https://w.example//', base_url: 'https://a.example/api/' }, 'https://w.example/', 'https://a.example/api'],
    [{ webBase: 'https://w2.example', base_url: '', api_base: 'https://b.example' }, 'https://w2.example', 'https://b.example'],
    [{ base_url: '' }, 'https://app.velorin.example', 'https://app.velorin.example/api'],
    [{ apiBase: 'https://c.example/' }, 'https://app.velorin.example', 'https://c.example'],
  ];
  for (const [cfg, web, api] of cases) {
    p.page('CFG = ' + JSON.stringify(cfg));
    assert.equal(p.window.webBase(), web, JSON.stringify(cfg));
    assert.equal(p.window.apiBase(), api, JSON.stringify(cfg));
  }
});

test('open-web button asks open_url and only logs a failure', async (t) => {
  const host = new FakeHost({ open_url: () => { throw 'no browser'; } });
  const p = await loadPage({ host });
  t.after(() => p.close());
  assert.equal(p.byId('openWeb').textContent, 'velorin.example');
  p.byId('toast').textContent = '';
  p.byId('openWeb').click();
  await p.flush();
  assert.deepEqual(host.called('open_url')[0].args, { url: 'https://app.velorin.example' });
  assert.match(p.byId('log').textContent, /\[openweb\] no browser\n/);
  assert.equal(p.byId('toast').textContent, '');
});
