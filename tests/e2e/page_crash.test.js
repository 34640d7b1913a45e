'use strict';
// The page's web process killed by its process id: the host loads the page
// again, and the new page's bridge answers commands (seen from outside, in
// the requests it sends, since WebDriver ends its session on a page crash);
// a page that ends three times within a minute is not reloaded in a loop.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, programPid, webProcessPids, sleep } = require('./support');
const { startSignedIn } = require('./signed_in');

const skip = driverMissing || bindMountUnavailable() || false;
const noXdotool = spawnSync('xdotool', ['version'], { timeout: 10000 }).status !== 0;

describe('a crashed page', { skip, timeout: 120000 }, () => {
  let program;
  let fake;
  let home;
  let app;
  let pid;

  before(async () => {
    program = await startSignedIn();
    ({ fake, home, app } = program);
    pid = await waitFor(() => programPid(home), 10000, 'the program process');
  });

  after(async () => {
    // The driver lost its session with the page; the program may outlive it.
    if (pid) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    if (program) await program.stop();
  });

  // Kills the page's web process and answers the one that replaces it, or
  // null when none comes within `ms`. The page it serves has probed the
  // session by then: the connection probe asks /capabilities, and its
  // /load_session follows only once that has answered through the new
  // page's bridge. A request of the old page may still be on its way when
  // the log is cleared, so one /load_session alone proves nothing; the pair
  // in that order does. (Killing a web process before it has started up
  // ends the whole program inside the web engine, so the test never does
  // that.)
  // Since the log was cleared: a /capabilities, then a /load_session.
  async function probedAgain() {
    const paths = (await fake.requests()).map((r) => r.path);
    const capabilities = paths.indexOf('/capabilities');
    return capabilities >= 0 && paths.indexOf('/load_session', capabilities) > capabilities;
  }

  async function killPage(ms) {
    const [victim] = await waitFor(() => webProcessPids(home).length > 0 && webProcessPids(home), 10000, 'a web process');
    await fake.clearLog();
    process.kill(victim, 'SIGKILL');
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      const next = webProcessPids(home).filter((p) => p !== victim);
      if (next.length > 0 && (await probedAgain())) return next[0];
      await sleep(100);
    }
    return null;
  }

  it('comes back after a kill, with a working bridge and polls', async () => {
    const replacement = await killPage(20000);
    assert.ok(replacement, 'a new web process whose page probes the service');
    assert.ok((await fake.requests('/capabilities')).length > 0);
    assert.match(app.output(), /\[web-process\] the page's web process crashed; loading the page again/);
    assert.ok(programPid(home), 'the program is still running');
  });

  it('is not reloaded in a loop once it ends three times within a minute; its Reload button loads it', async () => {
    // The first end was the test above, well within the minute.
    assert.ok(await killPage(20000), 'the second end is reloaded');
    assert.equal(await killPage(5000), null, 'the third end is not');
    assert.match(app.output(), /crashed again; not reloading/);
    assert.ok(programPid(home), 'the program is still running');

    if (noXdotool) return;
    // The window's message in place of the page has the Reload button at
    // its middle, under one line of text.
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 10000 });
    const window = found.stdout.trim().split('\n').pop();
    assert.ok(window, 'the program window');
    const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', window], { encoding: 'utf8', timeout: 10000 }).stdout;
    const size = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')));
    await fake.clearLog();
    // Other tests' windows share the display: raise ours before each click.
    const click = () => spawnSync('xdotool', ['windowraise', window, 'mousemove', '--window', window,
      String(Math.round(size.WIDTH / 2)), String(Math.round(size.HEIGHT / 2) + 26), 'click', '1'], { timeout: 10000 });
    for (let attempt = 0; attempt < 3 && !(await probedAgain()); attempt++) {
      click();
      await waitFor(probedAgain, 8000, 'the reloaded page to probe the session').catch(() => {});
    }
    assert.ok(await probedAgain(), 'the Reload button loads the page');
    assert.ok(webProcessPids(home).length > 0);
  });
});
