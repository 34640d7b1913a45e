'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

const BASE = 'https://docs.example.org/api';

// Answers a probe command from the row: a number, or a thrown error text.
function probe(answer) {
  return () => {
    if (typeof answer === 'string') throw answer;
    return answer;
  };
}

async function openPage(t, commands = {}) {
  const host = new FakeHost({ repair_state_cmd: null, logout_user: null, check_capabilities: 200, check_auth_status: 200, ...commands });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.flush();
  return p;
}

function badge(p) {
  const node = p.byId('connStatus');
  const state = ['ok', 'warn', 'off'].filter((s) => node.classList.contains('status-' + s));
  return { state: state.join(','), text: p.byId('connLabel').textContent, status: p.page('CONNECTION_STATUS') };
}

function recordToasts(p) {
  const toasts = [];
  const original = p.window.toast;
  p.window.toast = (message, variant) => {
    toasts.push([message, variant]);
    original(message, variant);
  };
  return toasts;
}

test('the badge starts red "Offline" with a dot and a label', async (t) => {
  const never = () => new Promise(() => {});
  const host = new FakeHost({ check_capabilities: never, load_settings: never });
  const p = await loadPage({ host });
  t.after(() => p.close());
  const node = p.byId('connStatus');
  assert.equal(node.tagName, 'DIV');
  assert.deepEqual([...node.classList], ['status-badge', 'status-off']);
  assert.equal(node.querySelector('span.status-dot') !== null, true);
  assert.equal(p.byId('connLabel').textContent, 'Offline');
});

test('every row of the decision table', async (t) => {
  const p = await openPage(t);
  const rows = [
    // token, base, capabilities, session, state, text, probes invoked
    [false, '', 200, 200, 'off', 'Logged out', []],
    [true, '', 200, 200, 'warn', 'Token only', []],
    [false, BASE, 200, 200, 'warn', 'Reachable', ['check_capabilities']],
    [false, BASE, 404, 200, 'off', 'Logged out', ['check_capabilities']],
    [false, BASE, 'error sending request', 200, 'off', 'Offline', ['check_capabilities']],
    [true, BASE, 'error sending request', 200, 'warn', 'Offline', ['check_capabilities']],
    [true, BASE, 503, 200, 'ok', 'Online', ['check_capabilities', 'check_auth_status']],
    [true, BASE, 200, 500, 'ok', 'Online', ['check_capabilities', 'check_auth_status']],
    [true, BASE, 200, 'error sending request', 'ok', 'Online', ['check_capabilities', 'check_auth_status']],
    [true, BASE, 404, 500, 'warn', 'Token only', ['check_capabilities', 'check_auth_status']],
    [true, BASE, 404, 'boom', 'warn', 'Token only', ['check_capabilities', 'check_auth_status']],
    [true, BASE + '/', 302, 401, 'warn', 'Token expired', ['check_capabilities', 'check_auth_status']],
    [true, BASE, 200, 403, 'warn', 'Token expired', ['check_capabilities', 'check_auth_status']],
  ];
  for (const [token, base, caps, session, state, text, invoked] of rows) {
    const label = JSON.stringify([token, base, caps, session]);
    p.page(`CFG = ${JSON.stringify({ base_url: base, auth_token: token ? 'tok' : null })}; AUTH_EXPIRED_HANDLED = false`);
    p.host.commands.check_capabilities = probe(caps);
    p.host.commands.check_auth_status = probe(session);
    p.host.calls = [];
    await p.page('updateConnectionIndicator()');
    await p.flush();
    assert.deepEqual(badge(p), { state, text, status: state }, label);
    const probes = p.host.calls.filter((c) => c.name.startsWith('check_'));
    assert.deepEqual(probes.map((c) => c.name), invoked, label);
    for (const call of probes) {
      assert.equal(call.args.apiBase, BASE, label);
      assert.equal(call.args.authToken, token ? 'tok' : null, label);
    }
    assert.equal(p.host.called('logout_user').length, text === 'Token expired' ? 1 : 0, label);
  }
  const logText = p.byId('log').textContent;
  assert.match(logText, /\[conn\] failed: error sending request/);
  assert.match(logText, /\[conn auth\] failed: boom/);
});

test('online while a wanted agent is not running shows "Reconnecting"', async (t) => {
  const p = await openPage(t, { load_settings: { base_url: BASE, auth_token: 'tok' } });
  p.page('SYNC_DESIRED = true; SYNC_RUNNING = false');
  await p.page('updateConnectionIndicator()');
  assert.deepEqual(badge(p), { state: 'warn', text: 'Reconnecting', status: 'warn' });
  assert.equal(p.page('CONNECTION_STATUS_PROBED'), 'ok');
  p.page('SYNC_RUNNING = true');
  await p.page('updateConnectionIndicator()');
  assert.deepEqual(badge(p), { state: 'ok', text: 'Online', status: 'ok' });
});

test('two overlapping runs that both see 403 sign out once; the next run shows "Reachable"', async (t) => {
  const pending = [];
  const p = await openPage(t, {
    load_settings: { base_url: BASE, auth_token: 'tok', user_id: 'u1' },
    check_auth_status: () => new Promise((resolve) => pending.push(resolve)),
  });
  await p.flush();
  const toasts = recordToasts(p);
  pending.length = 0;
  p.host.calls = [];
  const runs = [p.page('updateConnectionIndicator()'), p.page('updateConnectionIndicator()')];
  await p.flush();
  assert.equal(pending.length, 2);
  pending.forEach((resolve) => resolve(403));
  await Promise.all(runs);
  assert.equal(p.host.called('logout_user').length, 1);
  assert.deepEqual(toasts, [['Session expired. Please sign in again.', 'idle']]);
  assert.equal(p.byId('log').textContent.split('[auth] token expired; forcing logout').length, 2);
  assert.equal(p.page('CFG.auth_token'), null);
  assert.equal(p.page('CFG.user_id'), null);
  assert.equal(p.page('SYNC_DESIRED'), false);
  assert.equal(p.document.body.classList.contains('login-visible'), true);
  assert.deepEqual(badge(p), { state: 'warn', text: 'Token expired', status: 'warn' });

  await p.page('updateConnectionIndicator()');
  assert.deepEqual(badge(p), { state: 'warn', text: 'Reachable', status: 'warn' });
});

test('a failing sign-out still clears the page session', async (t) => {
  const p = await openPage(t, {
    load_settings: { base_url: BASE, auth_token: 'tok' },
    check_auth_status: 401,
    logout_user: () => {
      throw 'disk full';
    },
  });
  await p.page('updateConnectionIndicator()');
  assert.equal(p.page('CFG.auth_token'), null);
  assert.match(p.byId('log').textContent, /\[auth\] logout failed: disk full/);
  assert.equal(p.document.body.classList.contains('login-visible'), true);
});

test('whichever run ends last sets the badge, so probes that outlast the interval end on "Offline"', async (t) => {
  const p = await openPage(t, { load_settings: { base_url: BASE, auth_token: 'tok' } });
  await p.flush();
  assert.deepEqual(badge(p), { state: 'ok', text: 'Online', status: 'ok' });
  // A service that never answers: every probe is still out when the next
  // interval starts another, and each fails only at the stall limit.
  const failures = [];
  p.host.commands.check_capabilities = () =>
    new Promise((_resolve, reject) => failures.push(() => reject('error sending request for url (x)')));
  p.host.calls = [];
  await p.clock.advance(15000 * 3);
  assert.equal(p.host.called('check_capabilities').length, 3, 'each tick starts its own run');
  failures.shift()();
  await p.flush();
  assert.deepEqual(badge(p), { state: 'warn', text: 'Offline', status: 'warn' });

  // A newer run ends first with the service back; the older one ends last.
  p.host.commands.check_capabilities = 200;
  await p.page('updateConnectionIndicator()');
  assert.deepEqual(badge(p), { state: 'ok', text: 'Online', status: 'ok' });
  failures.shift()();
  await p.flush();
  assert.deepEqual(badge(p), { state: 'warn', text: 'Offline', status: 'warn' });
  failures.shift()();
  await p.flush();
});

test('the banner is redrawn with the last agent values after each run', async (t) => {
  const p = await openPage(t, { load_settings: { base_url: BASE, auth_token: 'tok' } });
  const banner = p.byId('statusBanner');
  p.page('LAST_AGENT_STATUS = "crashed"; LAST_AGENT_MODE = "watch"; LAST_AGENT_ERROR = "exit 1"');
  assert.equal(isDisplayed(banner), false, 'nothing drew the agent values yet');
  await p.page('updateConnectionIndicator()');
  assert.equal(isDisplayed(banner), true);
  assert.equal(p.byId('statusBannerText').textContent, 'Sync stopped: exit 1');
  assert.equal(banner.getAttribute('data-variant'), 'error');
  p.page('LAST_AGENT_STATUS = "paused"; LAST_AGENT_MODE = "paused"; LAST_AGENT_ERROR = ""');
  await p.page('updateConnectionIndicator()');
  assert.equal(p.byId('statusBannerText').textContent, 'Sync paused.', 'the next run draws the values of its time');
});
