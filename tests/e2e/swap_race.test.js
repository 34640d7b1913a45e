'use strict';
// The swap race through the real program: while the swap tool exchanges a
// folder `sub` of the root with a link to a folder outside it
// (RENAME_EXCHANGE, so `sub` always exists), the page's bridge sends
// write_file (new and replacing), delete_entry, move_entry (into and out
// of `sub`), rename_entry and create_folder in a loop. Nothing outside the root may be created, changed,
// moved or removed. Once as the user, once with another user (`nobody`)
// owning `sub` in a shared root and swapping it for a link to the user's
// private folder.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome, buildDir } = require('./webdriver');
const { driverMissing, makeHome, busEnv, treeSnapshot } = require('./support');

const swapTool = path.join(buildDir(), 'tests', 'workspace', 'swap-tool');
const CALLS = 300;

// With inodes: a file replaced by equal bytes still shows.
const snapshot = (dir) => treeSnapshot(dir, { inodes: true });

function differences(before, after) {
  const created = Object.keys(after).filter((p) => !(p in before));
  const removed = Object.keys(before).filter((p) => !(p in after));
  const changed = Object.keys(after).filter((p) => p in before && before[p] !== after[p]);
  return { created, removed, changed };
}

// The tool between start and stop; `as` is [uid, gid] of another user.
async function startSwapping(a, b, as) {
  const child = spawn(swapTool, as ? [a, b, String(as[0]), String(as[1])] : [a, b], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const deadline = Date.now() + 10000;
  while (!out.includes('swapping\n')) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error(`swap-tool did not start: ${out}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    async stop() {
      const ended = new Promise((r) => child.once('exit', r));
      child.stdin.end();
      await ended;
      return Number(out.split('\n')[1]);
    },
  };
}

const nobody = (() => {
  if (process.getuid() !== 0) return null;
  const id = spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' });
  const group = spawnSync('id', ['-g', 'nobody'], { encoding: 'utf8' });
  return id.status === 0 ? [Number(id.stdout), Number(group.stdout)] : null;
})();

describe('the swap race through the page', { skip: driverMissing, timeout: 300000 }, () => {
  let home;
  let app;
  let session;

  before(async () => {
    assert.ok(fs.existsSync(swapTool), `swap-tool not built: ${swapTool}`);
    home = makeHome({ skip_intro: true, use_keychain: false });
    app = await launch({ home, env: busEnv() });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  // A fresh root `work-NAME` with `sub` and the link `.swap` to `outside-NAME`,
  // which holds the same names as `sub`.
  async function layout(name) {
    const work = path.join(home, `work-${name}`);
    const outside = path.join(home, `outside-${name}`);
    for (const [dir, mark] of [[path.join(work, 'sub'), 'inside'], [outside, 'OUTSIDE']]) {
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'victim.txt'), mark);
      for (let i = 0; i < CALLS; i += 1) {
        fs.writeFileSync(path.join(dir, `del-${i}`), mark);
        fs.writeFileSync(path.join(dir, `pull-${i}`), mark);
        fs.writeFileSync(path.join(dir, `ren-${i}`), mark);
      }
    }
    fs.mkdirSync(path.join(work, 'a'));
    fs.mkdirSync(path.join(work, 'b'));
    for (let i = 0; i < CALLS; i += 1) fs.writeFileSync(path.join(work, 'a', `m-${i}`), 'mine');
    fs.symlinkSync(outside, path.join(work, '.swap'));
    const cfg = (await session.invoke('load_settings', {})).value;
    const saved = await session.invoke('save_settings', { cfg: { ...cfg, root_path: work, root_paths: [work] } });
    assert.deepEqual(saved, { ok: true, value: null });
    return { work, outside };
  }

  // One command's calls, sent by the page one after the other; the number refused.
  function burst(cmd, argsOf) {
    const calls = Array.from({ length: CALLS }, (_, i) => argsOf(i));
    return session.executeAsync(`
      const [cmd, calls, done] = arguments;
      (async () => {
        let refused = 0;
        for (const args of calls) {
          try { await window.__VELORIN_HOST__.core.invoke(cmd, args); } catch { refused += 1; }
        }
        done(refused);
      })();`, [cmd, calls]);
  }

  const raced = Buffer.from('raced').toString('base64');
  const commands = [
    ['write_file', (i) => ({ relPath: `sub/new-${i}.txt`, dataBase64: raced, createNew: true })],
    ['write_file', () => ({ relPath: 'sub/victim.txt', dataBase64: raced })],
    ['delete_entry', (i) => ({ relPath: `sub/del-${i}` })],
    ['move_entry', (i) => ({ relSrc: `a/m-${i}`, relDstDir: 'sub' })],
    ['move_entry', (i) => ({ relSrc: `sub/pull-${i}`, relDstDir: 'b' })],
    ['rename_entry', (i) => ({ relPath: `sub/ren-${i}`, newName: `renamed-${i}` })],
    ['create_folder', (i) => ({ name: `f-${i}`, parent: 'sub' })],
  ];

  async function race(name, as) {
    const { work, outside } = await layout(name);
    if (as) {
      // A shared root: `nobody` may rename its entries and owns `sub`; the
      // user's own folder outside is closed to everyone else.
      fs.chmodSync(home, 0o755);
      fs.chmodSync(work, 0o777);
      for (const entry of fs.readdirSync(path.join(work, 'sub'))) fs.chownSync(path.join(work, 'sub', entry), ...as);
      fs.chownSync(path.join(work, 'sub'), ...as);
      fs.lchownSync(path.join(work, '.swap'), ...as);
      fs.chmodSync(outside, 0o700);
    }
    const before = snapshot(outside);
    const swapper = await startSwapping(path.join(work, 'sub'), path.join(work, '.swap'), as);
    const refused = [];
    try {
      for (const [cmd, argsOf] of commands) refused.push(await burst(cmd, argsOf));
    } finally {
      const exchanges = await swapper.stop();
      assert.ok(exchanges > 0, 'the tool swapped');
    }
    const diff = differences(before, snapshot(outside));
    const counts = Object.entries(diff).map(([kind, paths]) => `${paths.length} ${kind}`).join(', ');
    assert.deepEqual(diff, { created: [], removed: [], changed: [] },
      `outside: ${counts} (calls refused per command: ${refused})`);
    assert.ok(fs.lstatSync(path.join(work, 'sub')).isDirectory());
    // The race was real: some calls found `sub` a folder, some a link.
    assert.ok(refused.some((n) => n > 0) && refused.some((n) => n < CALLS), `refused per command: ${refused}`);
  }

  it('writes, deletes, moves, renames and makes nothing outside the root while `sub` is swapped for a link', async () => {
    await race('user');
  });

  it('another user swapping their folder in a shared root reaches none of the user\'s files',
    { skip: nobody ? false : 'another user needs root to start (and a user nobody)' }, async () => {
      await race('shared', nobody);
    });
});
