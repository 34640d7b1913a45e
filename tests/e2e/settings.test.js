'use strict';
// Settings through the real program: save_settings merges and normalises
// what the page sends, load_settings gives it back, config.json holds it in
// field order, and with use_keychain the token lives in the Secret Service.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const {
  driverMissing, makeHome, readConfig, readConfigText, keyringUnavailable, keyringLookup, keyringClear, busEnv,
} = require('./support');
const { RECORD_KEYS, defaultRecord } = require('../settings/record.js');

// The record's fields in declared order.
const FIELDS = RECORD_KEYS;

describe('settings commands', { skip: driverMissing, timeout: 120000 }, () => {
  // A base of its own per run, so a keyring kept between runs holds nothing for it.
  const base = `https://e2e-${crypto.randomBytes(4).toString('hex')}.example/api`;
  const keyUser = `auth_token|${base}`;
  let home;
  let app;
  let session;

  const load = async () => {
    const got = await session.invoke('load_settings', {});
    assert.equal(got.ok, true, got.error);
    return got.value;
  };
  const save = (cfg) => session.invoke('save_settings', { cfg });

  before(async () => {
    home = makeHome({
      base_url: base, auth_token: 'tok-settings', user_id: 'u-settings', polling_sec: 7,
      use_keychain: false, skip_intro: true,
    });
    app = await launch({ home, env: busEnv() });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
    if (!keyringUnavailable()) keyringClear(keyUser);
  });

  it('answers every field, with the key defaults of a sparse file', async () => {
    const cfg = await load();
    assert.deepEqual(Object.keys(cfg).sort(), [...FIELDS].sort());
    // Key order as the page sees it (WebDriver's own transfer does not keep it).
    const pageOrder = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__VELORIN_HOST__.core.invoke('load_settings', {}).then((v) => done(Object.keys(v)), (e) => done(String(e)));`);
    assert.deepEqual(pageOrder, FIELDS, 'load_settings answers the record in declared order');
    const defaultRoot = path.join(home, 'Velorin');
    assert.deepEqual(
      [cfg.base_url, cfg.auth_token, cfg.user_id, cfg.root_path, cfg.root_paths, cfg.polling_sec],
      [base, 'tok-settings', 'u-settings', defaultRoot, [defaultRoot], 7]);
    // Key defaults, not record defaults, for keys absent from the file.
    assert.deepEqual([cfg.notif_aggregate_enabled, cfg.analytics_opt_in, cfg.use_sidecar], [true, false, false]);
  });

  it('moves the token into the Secret Service and back when use_keychain changes', async (t) => {
    const why = keyringUnavailable();
    if (why) return t.skip(why);
    keyringClear(keyUser);

    const on = { ...(await load()), use_keychain: true };
    assert.deepEqual(await save(on), { ok: true, value: null });
    assert.equal(readConfig(home).auth_token, null, 'config.json holds null while the store has the token');
    assert.equal(keyringLookup(keyUser), 'tok-settings');
    const loaded = await load();
    assert.deepEqual([loaded.auth_token, loaded.user_id, loaded.use_keychain], ['tok-settings', 'u-settings', true]);
    assert.doesNotMatch(readConfigText(home), /tok-settings/);

    assert.deepEqual(await save({ ...loaded, use_keychain: false }), { ok: true, value: null });
    assert.equal(readConfig(home).auth_token, 'tok-settings');
    assert.equal(keyringLookup(keyUser), null, 'the entry of the base is removed');
    assert.equal((await load()).auth_token, 'tok-settings');
  });

  it('round-trips a full record with its normalisations and clamps', async () => {
    const work = path.join(home, 'work');
    const cfg = {
      base_url: '  http://Velorin.example/  ',
      auth_token: 'from-page', user_id: 'from-page', // ignored: kept from disk
      root_path: `  ${work}//`,
      root_paths: [work, '', '   ', `${work}2/`, work.toUpperCase(), `${work}2`, '//'],
      polling_sec: 99, // ignored: kept from disk
      notify: false, include_own_activities: true, auto_start_sync: true, minimize_on_launch: true,
      close_behavior: '  Hide_To_Tray ', close_behavior_prompted: true,
      notif_aggregate_enabled: false, notif_os_summary_enabled: false,
      notif_bundle_window_sec: 10, notif_popup_cooldown_sec: 100000,
      analytics_opt_in: true, diagnostics_opt_in: false, use_sidecar: true,
      mirror_remote_deletes: false, confirm_remote_deletes: false, delete_to_trash: false,
      include_own_documents_in_feedback: false, default_publish: false, skip_intro: true,
      theme: 'Dark ', density: 'Cozy', accent: ' teal', motion: 'REDUCE',
      avatar_emoji: ' \u{1F98A} ', use_keychain: false,
    };
    assert.deepEqual(await save(cfg), { ok: true, value: null });
    const expected = {
      ...cfg,
      base_url: 'https://app.velorin.example',
      // The base changed, so the session of the old service is dropped.
      auth_token: null, user_id: null,
      root_path: work,
      root_paths: [work, `${work}2`, work.toUpperCase(), '/'],
      polling_sec: 7,
      close_behavior: 'hide_to_tray',
      notif_bundle_window_sec: 30, notif_popup_cooldown_sec: 86400,
      avatar_emoji: '\u{1F98A}',
    };
    assert.deepEqual(await load(), expected);

    // The file: every key in declared order, two-space indent, roots one per line, no final line feed.
    const text = readConfigText(home);
    assert.deepEqual(Object.keys(JSON.parse(text)), FIELDS);
    assert.match(text, /^\{\n {2}"base_url": "https:\/\/app\.velorin\.example",\n {2}"auth_token": null,\n/);
    assert.ok(text.includes(`  "root_paths": [\n    ${JSON.stringify(work)},\n`), text);
    assert.ok(text.endsWith('\n}') && !text.endsWith('\n}\n'));
  });

  it('normalises the API base as the URL rules give it', async () => {
    const cases = [
      // A scheme in any case is the scheme.
      ['HTTP://Velorin.example/', 'https://app.velorin.example'],
      ['Https://files.example.org/api', 'https://files.example.org/api'],
      ['//www.velorin.example:8443/api/', 'https://app.velorin.example:8443/api'],
      ['http://velorin.example:80/x/', 'https://app.velorin.example/x'],
      ['https://WWW.Velorin.Example:443', 'https://app.velorin.example'],
      ['  files.example.org/base//  ', 'https://files.example.org/base'],
      ['https://B\u00fccher.example/api', 'https://xn--bcher-kva.example/api'],
    ];
    const stored = await load();
    for (const [given, expected] of cases) {
      assert.deepEqual(await save({ ...stored, base_url: given }), { ok: true, value: null }, given);
      assert.equal((await load()).base_url, expected, given);
    }
  });

  it('clamps at the lower bounds, fills absent keys with key defaults and keeps a blank base blank', async () => {
    const cfg = {
      base_url: '   ', root_path: ' ', root_paths: ['', '  '],
      close_behavior: 'minimize', notif_bundle_window_sec: 0, notif_popup_cooldown_sec: 0,
      avatar_emoji: 'abcdefghi', use_keychain: false,
    };
    assert.deepEqual(await save(cfg), { ok: true, value: null });
    const onDisk = readConfig(home);
    assert.equal(onDisk.base_url, '', 'a blank base is stored empty');
    const loaded = await load();
    const defaultRoot = path.join(home, 'Velorin');
    assert.deepEqual(
      {
        base_url: loaded.base_url, root_path: loaded.root_path, root_paths: loaded.root_paths,
        close_behavior: loaded.close_behavior, windows: [loaded.notif_bundle_window_sec, loaded.notif_popup_cooldown_sec],
        avatar_emoji: loaded.avatar_emoji, theme: loaded.theme, polling_sec: loaded.polling_sec,
        key_defaults: [loaded.analytics_opt_in, loaded.use_sidecar, loaded.notif_aggregate_enabled, loaded.notify],
      },
      {
        base_url: 'https://app.velorin.example/api', root_path: defaultRoot, root_paths: [defaultRoot],
        close_behavior: 'ask', windows: [30, 60], avatar_emoji: '', theme: 'system', polling_sec: 7,
        key_defaults: [false, false, true, true],
      });
  });

  it('refuses a cfg of the wrong shape and saves nothing', async () => {
    const before = readConfigText(home);
    const cases = [
      [{ cfg: { notify: 'yes' } }, /cfg/],
      [{ cfg: { theme: null } }, /cfg/],
      [{ cfg: { polling_sec: 5.5 } }, /cfg/],
      [{ cfg: 'text' }, /cfg/],
      [{}, /cfg/],
    ];
    for (const [args, pattern] of cases) {
      const got = await session.invoke('save_settings', args);
      assert.equal(got.ok, false, JSON.stringify(args));
      assert.match(got.error, pattern, JSON.stringify(args));
    }
    assert.equal(readConfigText(home), before);
  });
});

describe('settings on a first start', { skip: driverMissing, timeout: 60000 }, () => {
  it('answers the record defaults when there is no config.json', async () => {
    const app = await launch({ env: busEnv() });
    try {
      await app.session.waitForHost();
      const got = await app.session.invoke('load_settings', {});
      assert.equal(got.ok, true, got.error);
      const defaults = defaultRecord(app.home);
      assert.equal(defaults.root_path, path.join(app.home, 'Velorin'));
      assert.deepEqual(got.value, defaults);
    } finally {
      await app.close();
    }
  });
});
