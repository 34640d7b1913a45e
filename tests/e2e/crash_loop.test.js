'use strict';
// Forced kills during saves: the real program is killed (SIGKILL) at random
// moments while the page saves settings and rewrites state.json as fast as
// it can. After every kill both files must parse and hold one whole record
// that was written, and the next start must leave no temporary behind.
// VELORIN_CRASH_LOOP_KILLS sets the number of kills (20 by default).

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, programPath, removeHome, patience } = require('./webdriver');
const { driverMissing, makeHome, sleep, waitFor, busEnv } = require('./support');

const KILLS = Math.max(1, Math.min(500, Number(process.env.VELORIN_CRASH_LOOP_KILLS) || 20));

const BASE_CONFIG = {
  base_url: 'https://crash-loop.example/api', user_id: 'u-crash', auth_token: 'tok-crash',
  use_keychain: false, skip_intro: true,
};

// The agent's view of the world in round `round`: enough records that a
// write takes a measurable time, tasks for clear_tasks to remove.
function seedState(round) {
  const files = {};
  for (let i = 0; i < 3000; i += 1) files[`docs/round-${round}/file-${i}.md`] = { size: i, mtime: 1700000000 + i };
  return {
    round,
    files,
    groups: { g1: 'docs' },
    tasks: { [`t-${round}`]: { status: 'queued' } },
    agent: { status: 'syncing', active_tasks: 1 },
  };
}

function clearedState(round) {
  const state = seedState(round);
  delete state.tasks;
  delete state.agent.active_tasks;
  return state;
}

// The program's own process for this home (WebKitWebDriver's child).
function programPid(home) {
  const exe = fs.realpathSync(programPath());
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // Gone, or not ours to read.
    }
  }
  return null;
}

const temporaries = (dataDir) => fs.readdirSync(dataDir).filter((name) => name.endsWith('.tmp'));
// Those of another process than `pid` (".STEM.PID.NANOS.tmp"): the running
// program's own is a save under way, which a busy machine may catch.
const leftBy = (dataDir, pid) => temporaries(dataDir).filter((name) => !name.includes(`.${pid}.`));

// Each round starts the program: on a busy machine each start takes longer,
// and the bound with it.
describe('forced kills during saves', { skip: driverMissing, timeout: Math.ceil((60000 + KILLS * 8000) * patience()) }, () => {
  // The roots it saves are folders inside the scratch home, which goes with it.
  const home = makeHome();
  const rootsDir = path.join(home, 'roots');
  const config = { ...BASE_CONFIG, root_path: path.join(rootsDir, 'start') };
  const dataDir = path.join(home, '.velorin-desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config, null, 2));
  after(() => removeHome(home));

  it(`leaves whole files and, after a restart, no temporaries (${KILLS} kills)`, async () => {
    const written = new Set([config.root_path]);
    let temporariesSeen = 0;
    for (let round = 1; round <= KILLS; round += 1) {
      fs.writeFileSync(path.join(dataDir, 'state.json'), JSON.stringify(seedState(round), null, 2));
      const app = await launch({ home, env: busEnv() });
      try {
        await app.session.waitForHost();
        const pid = await waitFor(() => programPid(home), 5000, 'the program process');
        // The next start swept what the previous kill left.
        assert.deepEqual(leftBy(dataDir, pid), [], `temporaries after start ${round}`);
        const first = 1000 * round;
        for (let n = first; n < first + 400; n += 1) written.add(path.join(rootsDir, `root-${n}`));
        // Fire-and-forget loops in the page: settings saves and state rewrites.
        await app.session.execute(`
          const host = window.__VELORIN_HOST__.core;
          const [first, base, roots] = arguments;
          let n = first;
          const save = () => {
            if (n < first + 400) host.invoke('save_settings', { cfg: { base_url: base, root_path: roots + '/root-' + n++ } }).then(save, save);
          };
          const clear = () => host.invoke('clear_tasks', {}).then(clear, clear);
          for (let i = 0; i < 4; i += 1) { save(); clear(); }`, [first, BASE_CONFIG.base_url, rootsDir]);
        await sleep(50 + Math.floor(Math.random() * 450));
        process.kill(pid, 'SIGKILL');
        await waitFor(() => {
          try {
            process.kill(pid, 0);
            return false;
          } catch {
            return true;
          }
        }, 5000, 'the killed program to end');
      } finally {
        await app.close();
      }

      const configText = fs.readFileSync(path.join(dataDir, 'config.json'), 'utf8');
      const config = JSON.parse(configText);
      assert.ok(written.has(config.root_path), `round ${round}: root_path ${config.root_path} was never written`);
      assert.equal(config.user_id, BASE_CONFIG.user_id);
      assert.equal(config.base_url, BASE_CONFIG.base_url);
      const state = JSON.parse(fs.readFileSync(path.join(dataDir, 'state.json'), 'utf8'));
      const whole = [seedState(round), clearedState(round)].some((s) => {
        try {
          assert.deepEqual(state, s);
          return true;
        } catch {
          return false;
        }
      });
      assert.ok(whole, `round ${round}: state.json is neither the written record nor its cleared form`);
      temporariesSeen += temporaries(dataDir).length;
    }

    // One more start sweeps the last round's leftovers.
    const app = await launch({ home, env: busEnv() });
    try {
      await app.session.waitForHost();
      assert.deepEqual(leftBy(dataDir, await waitFor(() => programPid(home), 5000, 'the program process')), []);
    } finally {
      await app.close();
    }
    // Shows in the test's output how often a kill landed mid-save.
    console.log(`# temporaries left by kills and swept at the next start: ${temporariesSeen}`);
  });
});
