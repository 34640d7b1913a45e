'use strict';
// The web view's data (local storage with the user id and onboarding marks,
// its caches and HSTS list) against other users of the machine, with the
// program started under umask 000: every folder of it and its engine 0700,
// no file readable by anyone else, what an earlier run left readable
// tightened; the user's own files in the roots keep the user's umask.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, busEnv, waitFor } = require('./support');

// [relative path, mode] of everything under `dir`, links not followed.
function modesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      out.push([path.relative(dir, full), fs.lstatSync(full).mode & 0o7777, e.isDirectory()]);
      if (e.isDirectory()) walk(full);
    }
  };
  walk(dir);
  return out;
}

// Folders not 0700 and files that the group or others may use.
function loose(dir) {
  return modesUnder(dir)
    .filter(([, mode, folder]) => (folder ? mode !== 0o700 : (mode & 0o077) !== 0))
    .map(([rel, mode]) => `${rel} ${mode.toString(8)}`);
}

describe('the web view\'s own data under umask 000', { skip: driverMissing, timeout: 180000 }, () => {
  let home;
  after(async () => {
    if (home) await removeHome(home);
  });

  const run = async (body) => {
    const before = process.umask(0);
    let app;
    try {
      app = await launch({ home, env: busEnv() });
    } finally {
      process.umask(before);
    }
    try {
      await app.session.waitForHost();
      await body(app.session);
    } finally {
      await app.close();
    }
  };

  it('is the user\'s alone, from the first start on, and left that way', async () => {
    home = makeHome({ skip_intro: true, use_keychain: false });
    const root = path.join(home, 'Velorin');
    fs.mkdirSync(root, { recursive: true });
    const data = path.join(home, '.local', 'share', 'velorin-desktop');
    const cache = path.join(home, '.cache', 'velorin-desktop');
    // What a run before this change left: readable, and writable by all.
    fs.mkdirSync(path.join(data, 'webview', 'localstorage'), { recursive: true });
    fs.writeFileSync(path.join(data, 'webview', 'localstorage', 'velorin_app_0.localstorage'), '');
    for (const [p, mode] of [[data, 0o777], [path.join(data, 'webview'), 0o755],
      [path.join(data, 'webview', 'localstorage'), 0o777],
      [path.join(data, 'webview', 'localstorage', 'velorin_app_0.localstorage'), 0o666]]) fs.chmodSync(p, mode);

    await run(async (session) => {
      // The page keeps its onboarding marks in local storage.
      await session.execute("localStorage.setItem('velorin-e2e-mark', 'u1');");
      await waitFor(() => fs.existsSync(path.join(cache, 'webview', 'hsts-storage.sqlite')), 10000, 'the engine\'s cache')
        .catch(() => {});
      assert.deepEqual(loose(data), [], 'data');
      assert.deepEqual(loose(cache), [], 'cache');
      // The user's own files keep the user's umask.
      assert.deepEqual(await session.invoke('write_file', { relPath: 'shared.md', dataBase64: 'eA==' }), { ok: true, value: null });
      assert.notEqual(fs.statSync(path.join(root, 'shared.md')).mode & 0o044, 0, 'readable as the umask says');
    });
    assert.deepEqual(loose(data), [], 'data after the run');
    assert.deepEqual(loose(cache), [], 'cache after the run');

    // A second start finds it as it was, the stored mark read back.
    await run(async (session) => {
      assert.equal(await session.execute("return localStorage.getItem('velorin-e2e-mark');"), 'u1');
      assert.deepEqual(loose(data), []);
    });
  });
});
