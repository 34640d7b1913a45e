'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');
const { NOT_SENT_BY_PAGE, PAGE_SAVED_KEYS, defaultRecord } = require('../settings/record.js');

const SAVE_IDS = [
  'notify', 'notifAggregateEnabled', 'notifOsSummaryEnabled', 'analyticsOptIn', 'diagnosticsOptIn',
  'includeOwnActivity', 'startSyncOnLaunch', 'minimizeOnLaunch', 'closeBehavior', 'api', 'root',
  'mirrorRemoteDeletes', 'confirmRemoteDeletes', 'deleteToTrash', 'includeOwnDocs', 'defaultPublish', 'skipIntro',
  'skipGroupDeleteConfirm', 'theme', 'density', 'accent', 'motion', 'useKeychain', 'accountAvatarEmoji',
];

// Every field against its default, in the record's order (a field added
// later keeps its default).
const STORED = {
  ...defaultRecord('/home/ann'),
  base_url: 'https://docs.example.org/api',
  auth_token: 'secret-token',
  user_id: 'u7',
  polling_sec: 45,
  root_path: '/home/ann/Velorin',
  root_paths: ['/home/ann/Velorin', '/home/ann/Papers'],
  notify: true,
  include_own_activities: false,
  use_sidecar: false,
  auto_start_sync: true,
  minimize_on_launch: false,
  close_behavior: 'hide_to_tray',
  close_behavior_prompted: true,
  notif_aggregate_enabled: true,
  notif_os_summary_enabled: false,
  notif_bundle_window_sec: 300,
  notif_popup_cooldown_sec: 1800,
  analytics_opt_in: false,
  diagnostics_opt_in: true,
  mirror_remote_deletes: true,
  confirm_remote_deletes: true,
  delete_to_trash: false,
  include_own_documents_in_feedback: false,
  default_publish: true,
  skip_intro: true,
  theme: 'light',
  density: 'comfortable',
  accent: 'teal',
  motion: 'normal',
  avatar_emoji: '🦉',
  use_keychain: true,
};

// The push of the two user flags failing, answered as the dispatcher
// answers a command it does not know: logged, and the local save stands.
function flagsMissing() {
  throw 'Command update_user_flags not found';
}

async function openPage(t, stored = STORED, commands = {}) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    save_settings: null,
    update_user_flags: flagsMissing,
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  return p;
}

function change(p, id, value) {
  const node = p.byId(id);
  if (value !== undefined) {
    if (node.type === 'checkbox') node.checked = value;
    else node.value = value;
  }
  node.dispatchEvent(new p.window.Event('change', { bubbles: true }));
}

function lastSaved(p) {
  const calls = p.host.called('save_settings');
  assert.ok(calls.length > 0, 'save_settings was called');
  return calls[calls.length - 1].args.cfg;
}

function look(p) {
  return {
    theme: p.document.documentElement.getAttribute('data-theme'),
    accent: p.document.documentElement.getAttribute('data-accent'),
    density: p.document.body.getAttribute('data-density'),
    motion: p.document.body.getAttribute('data-motion'),
  };
}

test('a change sends the whole pane as cfg, then pushes the two flags', async (t) => {
  const p = await openPage(t);
  assert.equal(p.host.called('save_settings').length, 0, 'loading the settings saves nothing');
  await p.window.loadSettings();
  assert.equal(p.host.called('save_settings').length, 0, 'a second load saves nothing either');

  change(p, 'notify', false);
  await p.flush();
  const calls = p.host.called('save_settings');
  assert.equal(calls.length, 1);
  assert.deepEqual(Object.keys(calls[0].args), ['cfg']);
  const cfg = calls[0].args.cfg;
  assert.deepEqual(Object.keys(cfg), PAGE_SAVED_KEYS, 'every field the page sends, in the record\'s order');
  const expected = { ...STORED, notify: false };
  for (const key of NOT_SENT_BY_PAGE) delete expected[key];
  assert.deepEqual(cfg, expected);

  const names = p.host.calls.map((c) => c.name);
  assert.ok(names.indexOf('update_user_flags') > names.indexOf('save_settings'));
  assert.deepEqual(p.host.called('update_user_flags')[0].args, {
    includeOwnDocumentsInFeedback: false,
    include_own_documents_in_feedback: false,
    defaultPublish: true,
    default_publish: true,
  });
  // The missing back-end command is logged once and does not stop the save.
  const logText = p.byId('log').textContent;
  assert.equal(logText.split('[warn] failed to push user flags: Command update_user_flags not found\n').length, 2);
  assert.equal(p.byId('toast').textContent, 'Settings saved');
  assert.equal(p.byId('toast').getAttribute('data-variant'), 'ok');
  assert.equal(p.window.localStorage.getItem('skipGroupDeleteConfirm'), '0');
  assert.equal(p.page('CFG.notify'), false);
  assert.equal(p.page('CFG.auth_token'), 'secret-token', 'the remembered token stays');
  assert.deepEqual(p.errors, []);
});

test('each of the 24 controls saves once per change', async (t) => {
  const p = await openPage(t);
  const present = SAVE_IDS.filter((id) => p.byId(id));
  assert.deepEqual(SAVE_IDS.filter((id) => !p.byId(id)), []);
  for (const id of present) {
    const before = p.host.called('save_settings').length;
    change(p, id);
    await p.flush();
    assert.equal(p.host.called('save_settings').length, before + 1, id);
  }
  // Controls outside the list do not save.
  change(p, 'showLogs', true);
  change(p, 'startAtLogin', true);
  await p.flush();
  assert.equal(p.host.called('save_settings').length, present.length);
  assert.equal(lastSaved(p).base_url, STORED.base_url, 'the API field holds the stored base');
});

test('changing one appearance select applies all four at once; a failed save puts the stored look back', async (t) => {
  for (const fails of [false, true]) {
    const p = await openPage(t, STORED, fails ? { save_settings: () => { throw 'disk full'; } } : {});
    const stored = look(p);
    p.byId('density').value = 'compact';
    p.byId('accent').value = 'amber';
    p.byId('motion').value = 'reduced';
    change(p, 'theme', 'dark');
    // Applied before the command's answer arrives.
    assert.deepEqual(look(p), { theme: 'dark', accent: 'amber', density: 'compact', motion: 'reduced' });
    await p.flush();
    const cfg = lastSaved(p);
    assert.deepEqual([cfg.theme, cfg.density, cfg.accent, cfg.motion], ['dark', 'compact', 'amber', 'reduced']);
    if (fails) {
      assert.deepEqual(look(p), stored);
      assert.deepEqual(['theme', 'density', 'accent', 'motion'].map((id) => p.byId(id).value),
        [STORED.theme, STORED.density, STORED.accent, STORED.motion]);
      continue;
    }
    change(p, 'theme', 'system');
    await p.flush();
    assert.equal(look(p).theme, null, 'system follows the operating system');
  }
});

test('a failed save puts each control back to its saved value and names the reason', async (t) => {
  const reason = 'No space left on device (os error 28)';
  const p = await openPage(t, STORED, { save_settings: () => { throw reason; } });
  p.window.localStorage.setItem('skipGroupDeleteConfirm', '0');
  // [control, value tried, value shown afterwards]
  const cases = [
    ['notify', false, true],
    ['deleteToTrash', true, false],
    ['useKeychain', false, true],
    ['skipGroupDeleteConfirm', true, false],
    ['closeBehavior', 'quit', 'hide_to_tray'],
    ['accountAvatarEmoji', '🦊', '🦉'],
    ['api', 'https://other.example.org/api', STORED.base_url],
    ['root', '/mnt/elsewhere', STORED.root_path],
  ];
  for (const [id, tried, shown] of cases) {
    change(p, id, tried);
    await p.flush();
    const node = p.byId(id);
    assert.equal(node.type === 'checkbox' ? node.checked : node.value, shown, id);
    assert.equal(p.byId('toast').textContent, 'Settings not saved: ' + reason, id);
    assert.equal(p.byId('toast').getAttribute('data-variant'), 'error', id);
  }
  assert.match(p.byId('log').textContent, /\[error\] settings: No space left on device \(os error 28\)\n/);
  assert.equal(p.host.called('update_user_flags').length, 0);
  assert.equal(p.window.localStorage.getItem('skipGroupDeleteConfirm'), '0');
  assert.equal(p.page('CFG.notify'), true);
  assert.equal(p.page('JSON.stringify(ROOT_PATHS)'), JSON.stringify(STORED.root_paths));
  assert.deepEqual(p.errors, []);

  // The pane's status line keeps the reason after the toast is gone.
  const line = p.byId('settingsSaveStatus');
  assert.equal(isDisplayed(line, p.byId('settings')), true);
  assert.equal(line.textContent, 'Settings not saved: ' + reason);

  // The back end's own sentence is shown as it stands.
  p.host.commands.save_settings = () => { throw 'Settings could not be read (Input/output error); nothing was saved'; };
  change(p, 'notify', false);
  await p.flush();
  assert.equal(p.byId('toast').textContent, 'Settings could not be read (Input/output error); nothing was saved');
  assert.equal(line.textContent, 'Settings could not be read (Input/output error); nothing was saved');
  assert.equal(p.byId('notify').checked, true);

  // A save that works clears the failure.
  p.host.commands.save_settings = null;
  change(p, 'notify', false);
  await p.flush();
  assert.equal(isDisplayed(line, p.byId('settings')), false);
  assert.equal(p.page('CFG.notify'), false);
});

test('a settings file set aside is told in the status line, the log and a toast, and stays told', async (t) => {
  const p = await openPage(t);
  const message = 'The settings file could not be read (invalid JSON); it was kept as ' +
    '/home/ann/.velorin-desktop/config.json.rejected and the settings start again from the defaults';
  p.host.emit('settings-notice', { message });
  await p.flush();
  const line = p.byId('settingsSaveStatus');
  assert.equal(isDisplayed(line, p.byId('settings')), true);
  assert.equal(line.textContent, message);
  assert.equal(p.byId('toast').textContent, message);
  assert.match(p.byId('log').textContent, /\[settings\] The settings file could not be read \(invalid JSON\)/);
  change(p, 'notify', false);
  await p.flush();
  assert.equal(p.byId('toast').textContent, 'Settings saved');
  assert.equal(line.textContent, message, 'a save does not hide where the file went');
});

test('an earlier save that fails while a later one runs leaves the later change shown', async (t) => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const answers = [() => { throw 'disk full'; }, () => held];
  const p = await openPage(t, STORED, { save_settings: () => answers.shift()() });
  change(p, 'notify', false);
  change(p, 'deleteToTrash', true);
  await p.flush();
  // The first failed; the second, which carries both changes, is still out.
  assert.equal(p.byId('notify').checked, false);
  assert.equal(p.byId('deleteToTrash').checked, true);
  release(null);
  await p.flush();
  assert.equal(p.byId('toast').textContent, 'Settings saved');
  assert.equal(p.page('CFG.notify'), false);
  assert.equal(p.page('CFG.delete_to_trash'), true);
});

test('switches flipped in a row share the estimate runs: one running, one more after it', async (t) => {
  const releases = [];
  const p = await openPage(t, STORED, {
    estimate_sync: () => new Promise((resolve) => releases.push(resolve)),
  });
  await p.flush();
  while (releases.length) releases.shift()({ candidate_count: 1 });
  await p.flush();
  const before = p.host.called('estimate_sync').length;
  for (const id of ['notify', 'deleteToTrash', 'defaultPublish', 'skipIntro', 'includeOwnDocs']) change(p, id);
  await p.flush();
  assert.equal(p.host.called('estimate_sync').length, before + 1, 'one scan at a time');
  releases.shift()({ candidate_count: 2 });
  await p.flush();
  assert.equal(p.host.called('estimate_sync').length, before + 2, 'the asks meanwhile share one run');
  releases.shift()({ candidate_count: 3, new_count: 3 });
  await p.flush();
  assert.equal(p.host.called('estimate_sync').length, before + 2);
  assert.equal(p.byId('syncStatsLine').textContent, 'Sync: 3');
});

test('values that do not come from controls: windows clamped, prompt reset, icon and roots normalised', async (t) => {
  const cases = [
    [{ notif_bundle_window_sec: 10, notif_popup_cooldown_sec: 0 }, { notif_bundle_window_sec: 30, notif_popup_cooldown_sec: 1200 }],
    [{ notif_bundle_window_sec: 5000, notif_popup_cooldown_sec: 100000 }, { notif_bundle_window_sec: 3600, notif_popup_cooldown_sec: 86400 }],
    [{ notif_bundle_window_sec: 90.6, notif_popup_cooldown_sec: 'soon' }, { notif_bundle_window_sec: 91, notif_popup_cooldown_sec: 1200 }],
    [{ notif_bundle_window_sec: null, use_sidecar: null }, { notif_bundle_window_sec: 120, use_sidecar: true }],
  ];
  for (const [stored, sent] of cases) {
    const p = await openPage(t, { ...STORED, ...stored });
    change(p, 'notify');
    await p.flush();
    const cfg = lastSaved(p);
    for (const key of Object.keys(sent)) assert.equal(cfg[key], sent[key], JSON.stringify(stored) + ' ' + key);
  }

  // Back to "Ask first time" asks again; saving "ask" once more keeps the flag.
  const p = await openPage(t);
  change(p, 'closeBehavior', 'ask');
  await p.flush();
  assert.equal(lastSaved(p).close_behavior, 'ask');
  assert.equal(lastSaved(p).close_behavior_prompted, false);
  p.page('CFG.close_behavior_prompted = true');
  change(p, 'closeBehavior', 'ask');
  await p.flush();
  assert.equal(lastSaved(p).close_behavior_prompted, true);
  change(p, 'closeBehavior', 'quit');
  await p.flush();
  assert.equal(lastSaved(p).close_behavior_prompted, true);

  // "Auto (from account)" sends an empty icon, and so does an unknown one.
  change(p, 'accountAvatarEmoji', '');
  await p.flush();
  assert.equal(lastSaved(p).avatar_emoji, '');
  assert.equal(p.page('ACCOUNT_PROFILE.avatar_emoji'), '');
  const foreign = p.document.createElement('option');
  foreign.value = '<b>x</b>';
  p.byId('accountAvatarEmoji').appendChild(foreign);
  change(p, 'accountAvatarEmoji', '<b>x</b>');
  await p.flush();
  assert.equal(lastSaved(p).avatar_emoji, '');

  // The typed active root goes first, trimmed of blanks and trailing slashes.
  change(p, 'root', '  /home/ann/Papers/\\/ ');
  await p.flush();
  assert.equal(lastSaved(p).root_path, '/home/ann/Papers');
  assert.deepEqual(lastSaved(p).root_paths, ['/home/ann/Papers', '/home/ann/Velorin']);
  change(p, 'root', '/');
  await p.flush();
  assert.equal(lastSaved(p).root_path, '/');
});

test('after a save: no toast during set-up, metrics timer follows the opt-ins and the token', async (t) => {
  const METRICS_MS = 600000;
  const p = await openPage(t);
  assert.ok(p.clock.intervals().includes(METRICS_MS), 'signed in with diagnostics on');
  change(p, 'diagnosticsOptIn', false);
  await p.flush();
  assert.ok(!p.clock.intervals().includes(METRICS_MS), 'both opt-ins off stops the upload');
  assert.equal(p.byId('toast').textContent, 'Settings saved');

  p.page('SETUP_RUNNING = true');
  p.window.toast('other', 'idle');
  change(p, 'analyticsOptIn', true);
  await p.flush();
  assert.ok(p.clock.intervals().includes(METRICS_MS));
  assert.equal(p.byId('toast').textContent, 'other', 'the set-up flow reports on its own');
  assert.equal(p.page('CFG.analytics_opt_in'), true);

  const signedOut = await openPage(t, { ...STORED, auth_token: null });
  change(signedOut, 'analyticsOptIn', true);
  await signedOut.flush();
  assert.ok(!signedOut.clock.intervals().includes(METRICS_MS), 'no upload without a token');
});

test('a save that changes the API base signs the page out with the back end, and no probe pairs the old token with the new base', async (t) => {
  // The back end as it behaves: a base that normalises to another one drops
  // the token and the user id.
  const normal = (text) => {
    let base = String(text).trim().replace(/\/+$/, '');
    if (base && !/^https?:\/\//.test(base)) base = 'https://' + base;
    return base.replace(/^http:/, 'https:');
  };
  const backEnd = (stored, { holdLoad = false } = {}) => {
    const side = { stored, release: null, loads: 0 };
    side.commands = {
      save_settings: ({ cfg }) => {
        const base = normal(cfg.base_url);
        side.stored = base === side.stored.base_url
          ? { ...side.stored, base_url: base } : { ...side.stored, base_url: base, auth_token: null, user_id: null };
        return null;
      },
      load_settings: () => {
        side.loads += 1;
        if (!holdLoad || side.loads === 1) return side.stored;
        return new Promise((resolve) => { side.release = () => resolve(side.stored); });
      },
      check_capabilities: 200,
      check_auth_status: 200,
    };
    return side;
  };
  const probes = (p) => [...p.host.called('check_capabilities'), ...p.host.called('check_auth_status')]
    .map((c) => [c.args.apiBase, c.args.authToken]);
  const NEW_BASE = 'https://other.example.org/api';

  // While the stored session is being read, a probe still pairs the old
  // base with the old token; afterwards the new base goes without one.
  const side = backEnd(STORED, { holdLoad: true });
  const p = await openPage(t, STORED, side.commands);
  change(p, 'api', NEW_BASE + '/');
  await p.flush();
  assert.equal(typeof side.release, 'function', 'the page reads the stored session after the save');
  await p.page('updateConnectionIndicator()');
  side.release();
  await p.flush();
  assert.deepEqual([p.page('CFG.auth_token'), p.page('CFG.user_id'), p.page('CFG.base_url')], [null, null, NEW_BASE]);
  assert.equal(p.document.body.classList.contains('login-visible'), true, 'the login screen shows');
  assert.equal(p.page('SYNC_DESIRED'), false);
  assert.match(p.byId('log').textContent, /\[settings\] API base changed: signed out\n/);
  await p.page('updateConnectionIndicator()');
  const sent = probes(p);
  assert.ok(sent.some(([base]) => base === NEW_BASE), 'the new base was probed');
  for (const [base, token] of sent) {
    if (token === 'secret-token') assert.equal(base, STORED.base_url, 'the old token only goes to its own base');
  }

  // Other texts: a base that normalises to the stored one keeps the session,
  // an unchanged text reads nothing back, a failed read signs the page out.
  const cases = [
    { typed: ' docs.example.org/api/ ', signedIn: true, reads: 1 },
    { typed: STORED.base_url, signedIn: true, reads: 0 },
    { typed: NEW_BASE, signedIn: false, reads: 1, failRead: true },
  ];
  for (const c of cases) {
    const s = backEnd(STORED);
    const page = await openPage(t, STORED, s.commands);
    const loads = page.host.called('load_settings').length;
    if (c.failRead) page.host.commands.load_settings = () => { throw 'bridge closed'; };
    change(page, 'api', c.typed);
    await page.flush();
    assert.equal(page.host.called('load_settings').length, loads + c.reads, c.typed);
    assert.equal(page.page('isSignedIn()'), c.signedIn, c.typed);
    assert.equal(page.document.body.classList.contains('login-visible'), !c.signedIn, c.typed);
    if (c.signedIn && c.reads) assert.equal(page.page('CFG.base_url'), STORED.base_url, 'the stored form is taken over');
  }
});
