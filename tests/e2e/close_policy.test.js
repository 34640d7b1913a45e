'use strict';
// Closing the main window as a window manager does (WM_DELETE_WINDOW),
// under each close policy, through the real program.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, buildDir, removeHome } = require('./webdriver');
const { driverMissing, makeHome, readConfig, configPath, waitFor, programPid, desktopBus } = require('./support');

const wmTool = path.join(buildDir(), 'tests', 'wm_tool', 'wm-tool');
const skip = driverMissing || (!fs.existsSync(wmTool) && 'wm-tool is not built') ||
  (!process.env.DISPLAY && 'no display');


// A busy machine can hold wm-tool past any short limit: a read that did not
// finish says nothing (null), and every wait below asks again.
const wm = (verb, pid) => spawnSync(wmTool, [verb, String(pid)], { encoding: 'utf8', timeout: 30000 });
const windowState = (pid) => {
  const run = wm('state', pid);
  return run.status === 0 ? run.stdout.trim() : null;
};
// Each state that follows an action is waited for, with room for a loaded
// machine.
const settle = (check, what) => waitFor(check, 30000, what);
const alive = (pid) => fs.existsSync(`/proc/${pid}`) &&
  !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

// Each program with a tray to hide to, on a bus of its own.
const desks = [];
async function start(config) {
  const home = makeHome({ skip_intro: true, use_keychain: false, ...config });
  const desk = await desktopBus();
  desks.push(desk);
  const app = await launch({ home, env: desk.env });
  await app.session.waitForHost();
  const pid = await settle(() => programPid(home), 'the program process');
  await settle(() => windowState(pid) === 'mapped', 'the window to map');
  return { home, app, pid, session: app.session };
}

const dialogShown = (s) => s.execute('return document.getElementById("closeBehaviorModal").classList.contains("show");');

describe('close policy', { skip, timeout: 240000 }, () => {
  const homes = [];
  const apps = [];
  after(async () => {
    for (const app of apps) await app.close();
    for (const home of homes) await removeHome(home);
    for (const desk of desks) await desk.stop();
  });

  it('asks first; cancel keeps everything, hide answers once, later closes hide, quit ends', async () => {
    const { home, app, pid, session } = await start({ close_behavior: 'ask' });
    homes.push(home);
    apps.push(app);
    const before = fs.readFileSync(configPath(home), 'utf8');

    assert.equal(wm('close', pid).status, 0);
    await settle(() => dialogShown(session), 'the close dialog');
    // Asking keeps the window: it is still shown while the dialog is.
    await settle(() => windowState(pid) === 'mapped', 'the window to stay shown under the dialog');
    await session.execute('document.getElementById("closeBehaviorRemember").checked = true;' +
      'document.getElementById("closeBehaviorCancel").click();');
    await settle(async () => !(await dialogShown(session)), 'the dialog to close on cancel');
    await settle(() => windowState(pid) === 'mapped', 'the window to stay shown after cancel');
    assert.equal(fs.readFileSync(configPath(home), 'utf8'), before, 'cancel writes nothing');

    wm('close', pid);
    await settle(() => dialogShown(session), 'the dialog again');
    assert.equal(await session.execute('return document.getElementById("closeBehaviorRemember").checked;'), false);
    await session.execute('document.getElementById("closeBehaviorHide").click();');
    await settle(() => windowState(pid) === 'unmapped', 'the window to hide');
    await settle(() => readConfig(home).close_behavior_prompted === true, 'the answered question to be saved');
    const cfg = readConfig(home);
    assert.deepEqual([cfg.close_behavior, cfg.close_behavior_prompted], ['ask', true]);

    // Back from the tray, a close hides at once without asking: sent once
    // the page is shown again, as a person closes a window they see.
    await session.invoke('automation_shell_event', { tray: 'show_main_window' });
    await settle(() => windowState(pid) === 'mapped', 'the window to come back');
    await settle(() => session.execute("return document.visibilityState === 'visible';"), 'the page shown again');
    await settle(() => wm('close', pid).status === 0, 'wm-tool to send the close');
    await settle(() => windowState(pid) === 'unmapped', 'the window to hide again');
    assert.equal(await dialogShown(session), false);

    // The settings pane switches to quit; the next close ends the program.
    await session.invoke('automation_shell_event', { tray: 'show_main_window' });
    await settle(() => windowState(pid) === 'mapped', 'the window to come back');
    await session.execute('const s = document.getElementById("closeBehavior"); s.value = "quit";' +
      's.dispatchEvent(new Event("change"));');
    await settle(() => readConfig(home).close_behavior === 'quit', 'the saved policy');
    wm('close', pid);
    await settle(() => !alive(pid), 'the program to end');
  });

  it('remembers quit and ends the program', async () => {
    const { home, app, pid, session } = await start({});
    homes.push(home);
    apps.push(app);
    wm('close', pid);
    await settle(() => dialogShown(session), 'the close dialog');
    // The page may not hear its answer: the program ends while answering.
    session.execute('document.getElementById("closeBehaviorRemember").checked = true;' +
      'document.getElementById("closeBehaviorQuit").click();').catch(() => {});
    await settle(() => !alive(pid), 'the program to end');
    const cfg = readConfig(home);
    assert.deepEqual([cfg.close_behavior, cfg.close_behavior_prompted], ['quit', true]);
  });

  it('hides to the tray without asking under hide_to_tray', async () => {
    const { home, app, pid, session } = await start({ close_behavior: 'Hide_To_Tray' });
    homes.push(home);
    apps.push(app);
    wm('close', pid);
    await settle(() => windowState(pid) === 'unmapped', 'the window to hide');
    assert.equal(await dialogShown(session), false);
    assert.ok(alive(pid));
  });
});
