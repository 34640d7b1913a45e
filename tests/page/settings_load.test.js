'use strict';
// The load side of the settings pane: every control from a stored record,
// the in-memory normalisation, repeated loads, and the save guard before
// the first load.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

async function openPage(t, stored, commands = {}, options = {}) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    save_settings: null,
    update_user_flags: null,
    ...commands,
  }, options);
  const p = await loadPage({ host, ...options.page });
  t.after(() => p.close());
  return p;
}

function controls(p) {
  const read = (id) => {
    const node = p.byId(id);
    if (!node) return undefined;
    return node.type === 'checkbox' ? node.checked : node.value;
  };
  const ids = ['root', 'theme', 'density', 'accent', 'motion', 'notify', 'notifAggregateEnabled',
    'notifOsSummaryEnabled', 'analyticsOptIn', 'diagnosticsOptIn', 'closeBehavior', 'includeOwnActivity',
    'startSyncOnLaunch', 'minimizeOnLaunch', 'includeOwnDocs', 'defaultPublish', 'skipIntro', 'useKeychain',
    'accountAvatarEmoji', 'skipGroupDeleteConfirm', 'mirrorRemoteDeletes', 'confirmRemoteDeletes', 'deleteToTrash',
    'startAtLogin'];
  return Object.fromEntries(ids.map((id) => [id, read(id)]));
}

test('each control is filled from the stored record, absent fields taking their defaults', async (t) => {
  const cases = [
    {
      name: 'every field set against its default',
      stored: {
        root_path: '/home/ann/Velorin', root_paths: ['/home/ann/Velorin'], theme: 'DARK', density: 'Comfortable',
        accent: 'amber', motion: 'reduced', notify: true, notif_aggregate_enabled: false,
        notif_os_summary_enabled: false, analytics_opt_in: true, diagnostics_opt_in: false,
        close_behavior: 'quit', include_own_activities: true, auto_start_sync: true, minimize_on_launch: true,
        include_own_documents_in_feedback: false, default_publish: false, skip_intro: true, use_keychain: false,
        avatar_emoji: '🦉', mirror_remote_deletes: false, confirm_remote_deletes: true, delete_to_trash: false,
      },
      storage: { skipGroupDeleteConfirm: '1' },
      autostart: true,
      expected: {
        root: '/home/ann/Velorin', theme: 'dark', density: 'comfortable', accent: 'amber', motion: 'reduced',
        notify: true, notifAggregateEnabled: false, notifOsSummaryEnabled: false, analyticsOptIn: true,
        diagnosticsOptIn: false, closeBehavior: 'quit', includeOwnActivity: true, startSyncOnLaunch: true,
        minimizeOnLaunch: true, includeOwnDocs: false, defaultPublish: false, skipIntro: true, useKeychain: false,
        accountAvatarEmoji: '🦉', skipGroupDeleteConfirm: true, mirrorRemoteDeletes: false,
        confirmRemoteDeletes: true, deleteToTrash: false, startAtLogin: true,
      },
    },
    {
      name: 'an empty record',
      stored: {},
      storage: {},
      autostart: false,
      expected: {
        root: '', theme: 'system', density: 'compact', accent: 'blue', motion: 'system', notify: false,
        notifAggregateEnabled: true, notifOsSummaryEnabled: true, analyticsOptIn: false, diagnosticsOptIn: true,
        closeBehavior: 'ask', includeOwnActivity: false, startSyncOnLaunch: false, minimizeOnLaunch: false,
        includeOwnDocs: true, defaultPublish: true, skipIntro: false, useKeychain: true, accountAvatarEmoji: '',
        skipGroupDeleteConfirm: false, mirrorRemoteDeletes: true, confirmRemoteDeletes: false, deleteToTrash: true,
        startAtLogin: false,
      },
    },
    {
      name: 'an unknown profile icon and null answer fields',
      stored: { avatar_emoji: '<b>x</b>', close_behavior: '', notify: null, use_keychain: null },
      storage: {},
      autostart: false,
      expected: { accountAvatarEmoji: '', closeBehavior: 'ask', notify: false, useKeychain: true },
    },
  ];
  for (const c of cases) {
    const host = new FakeHost({ load_settings: () => c.stored, repair_state_cmd: null, save_settings: null });
    host.autostart = c.autostart;
    const p = await loadPage({ host, seedStorage: c.storage });
    t.after(() => p.close());
    await p.window.loadSettings();
    const got = controls(p);
    for (const [id, value] of Object.entries(c.expected)) assert.equal(got[id], value, `${c.name}: ${id}`);
    assert.equal(host.called('save_settings').length, 0, `${c.name}: filling saves nothing`);
  }
});

test('the remembered settings are normalised in memory', async (t) => {
  const cases = [
    [{}, { close_behavior: 'ask', close_behavior_prompted: false, notif_aggregate_enabled: true,
      notif_os_summary_enabled: true, notif_bundle_window_sec: 120, notif_popup_cooldown_sec: 1200,
      analytics_opt_in: false, diagnostics_opt_in: true, avatar_emoji: '' }],
    [{ close_behavior: 'quit', close_behavior_prompted: 1, notif_bundle_window_sec: 0,
      notif_popup_cooldown_sec: 'soon', analytics_opt_in: true, diagnostics_opt_in: false, avatar_emoji: '🐼' },
    { close_behavior: 'quit', close_behavior_prompted: true, notif_bundle_window_sec: 120,
      notif_popup_cooldown_sec: 1200, analytics_opt_in: true, diagnostics_opt_in: false, avatar_emoji: '🐼' }],
    [{ notif_bundle_window_sec: 45, notif_popup_cooldown_sec: 90000, avatar_emoji: 'dog' },
      { notif_bundle_window_sec: 45, notif_popup_cooldown_sec: 90000, avatar_emoji: '' }],
  ];
  for (const [stored, expected] of cases) {
    const p = await openPage(t, stored);
    await p.window.loadSettings();
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(p.page(`CFG[${JSON.stringify(key)}]`), value, `${JSON.stringify(stored)}: ${key}`);
    }
  }
});

test('loading twice leaves one connection poll and one notifications poll', async (t) => {
  const p = await openPage(t, { auth_token: 't', user_id: 'u1' });
  const before = p.clock.intervals().slice().sort();
  await p.window.loadSettings();
  await p.window.loadSettings();
  assert.deepEqual(p.clock.intervals().slice().sort(), before);
  const count = (ms) => p.clock.intervals().filter((d) => d === ms).length;
  assert.equal(count(p.page('CONN_POLL_MS')), 1);
  assert.equal(count(p.page('NOTIF_POLL_MS')), 1);
});

test('before the first load a change only logs, and a failed load keeps the guard', async (t) => {
  let answer = () => { throw 'config.json unreadable'; };
  const p = await openPage(t, {}, { load_settings: () => answer() });
  p.byId('notify').checked = true;
  p.byId('notify').dispatchEvent(new p.window.Event('change'));
  await p.flush();
  assert.equal(p.host.called('save_settings').length, 0);
  assert.match(p.byId('log').textContent, /\[error\] settings: settings not loaded yet\n/);

  answer = () => ({ notify: false });
  await p.window.loadSettings();
  p.byId('notify').checked = true;
  p.byId('notify').dispatchEvent(new p.window.Event('change'));
  await p.flush();
  assert.equal(p.host.called('save_settings').length, 1);
  assert.equal(p.host.called('save_settings')[0].args.cfg.notify, true);
});
