'use strict';
// The running program's memory holds the session token: it leaves no core
// file and other programs of the user cannot read it, unless a debugging
// run asks for it. Read from /proc of the running program (the harness runs
// with a hard limit above 0, which only the program's own step lowers).

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, busEnv, waitFor, programPid } = require('./support');

// The "Max core file size" line of /proc/PID/limits: [soft, hard].
function coreLimit(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max core file size'));
  return line.trim().split(/\s{2,}/).slice(1, 3);
}

describe('memory dumps', { skip: driverMissing, timeout: 120000 }, () => {
  for (const [what, env, expected] of [
    ['by default the program leaves no core file, soft limit or hard', {}, ['0', '0']],
    ['VELORIN_ALLOW_CORE_DUMPS=1 leaves the limit it was given', { VELORIN_ALLOW_CORE_DUMPS: '1' }, null],
  ]) {
    it(what, async () => {
      const home = makeHome({ skip_intro: true, use_keychain: false });
      const app = await launch({ home, env: { ...busEnv(), ...env } });
      try {
        await app.session.waitForHost();
        const pid = await waitFor(() => programPid(home), 10000, 'the program process');
        assert.deepEqual(coreLimit(pid), expected || coreLimit(process.pid));
      } finally {
        await app.close();
        await removeHome(home);
      }
    });
  }
});
