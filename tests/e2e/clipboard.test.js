'use strict';
// Text another program copied, pasted into a new note through the real
// buttons: "From Clipboard" in the file browser and the note dialog's
// "Paste from clipboard". The owners: xclip, which offers only X11 text
// targets (UTF8_STRING, or STRING), and a GTK program. Then a frame inside
// our page and, last, a page that is not ours ask the host for the
// clipboard and are refused.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { buildDir } = require('./webdriver');
const { startInGroupFolder } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, holdClipboard } = require('./support');

const gtkOwner = path.join(buildDir(), 'tests', 'clipboard_owner', 'clipboard-owner');
const xclipMissing = spawnSync('xclip', ['-version'], { timeout: 5000 }).error ? 'xclip is not installed' : false;
const skip = driverMissing || bindMountUnavailable() || xclipMissing ||
  (!fs.existsSync(gtkOwner) && 'clipboard-owner is not built') || false;

// STRING is Latin-1 by definition; UTF8_STRING (and GTK's text) UTF-8.
const encodingOf = (target) => (target === 'STRING' ? 'latin1' : 'utf8');

// What the clipboard holds as another X11 client reads it, or null.
function clipboardNow(target) {
  const got = spawnSync('xclip', ['-selection', 'clipboard', '-o', '-t', target], { encoding: encodingOf(target), timeout: 5000 });
  return got.status === 0 ? got.stdout : null;
}

// Starts an owner of the clipboard holding `text`; answers its process once
// the clipboard serves the text. The caller holds the clipboard.
async function ownClipboard(kind, text) {
  let child;
  if (kind === 'gtk') {
    child = spawn(gtkOwner, [text], { stdio: ['pipe', 'pipe', 'inherit'] });
  } else {
    // In the foreground (-quiet), so the test can end it; -t: the one target it offers.
    child = spawn('xclip', ['-selection', 'clipboard', '-quiet', '-i', '-t', kind], { stdio: ['pipe', 'ignore', 'ignore'] });
    child.stdin.end(Buffer.from(text, encodingOf(kind)));
  }
  const exited = new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`${kind} owner exited ${code}`))));
  exited.catch(() => {});
  const probeTarget = kind === 'gtk' ? 'UTF8_STRING' : kind;
  await Promise.race([exited, waitFor(() => clipboardNow(probeTarget) === text, 10000, `${kind} owning the clipboard`)]);
  return child;
}

describe('clipboard road', { skip, timeout: 180000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  const token = 'tok-e2e-clipboard';
  const owners = [];

  const page = (body, args = []) => session.execute(body, args);
  // WebDriver's element click: a user's click, on the element where it is on screen.
  const click = async (id) => {
    const found = await session.command('POST', '/element', { using: 'css selector', value: '#' + id });
    await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
  };
  const noteContent = () => page(`return document.getElementById('newNoteContent').value;`);

  before(async () => {
    run = await startInGroupFolder({
      token,
      userId: 'u-clip',
      prepare: (service, dir, { group }) => fs.writeFileSync(path.join(group, 'a.md'), 'alpha'),
    });
    ({ fake, home, session } = run);
    // Wide enough for the rail beside the content, with the group folder open.
    await session.command('POST', '/window/rect', { width: 1400, height: 900 });
    await waitFor(() => page('return window.innerWidth > 1100;'), 5000, 'a wide window');
    await page(`document.getElementById('tab-main').click();`);
    await waitFor(() => page(`return !!document.querySelector('#browser .entry[data-rel="Notes [g1]"]');`), 15000, 'the root listing');
    await page(`refreshBrowser('Notes [g1]');`);
    await waitFor(() => page(`return isInGroupFolder();`), 10000, 'the group folder open');
    await click('filesActionsToggle');
    await click('filesMoreToggle');
  });

  after(async () => {
    for (const owner of owners) owner.kill();
    if (run) await run.stop();
  });

  const cases = [
    ['UTF8_STRING', 'Grüße from a terminal, 日本語\nsecond line'],
    ['STRING', 'Latin-1 only: café'],
    ['gtk', 'copied in a GTK program'],
  ];
  for (const [kind, text] of cases) {
    it(`pastes what ${kind === 'gtk' ? 'a GTK program' : `xclip (${kind} only)`} copied, through both buttons`, async () => {
      const release = await holdClipboard();
      const owner = await ownClipboard(kind, text).catch((e) => { release(); throw e; });
      owners.push(owner);
      try {
        await click('importClipboard');
        await waitFor(async () => (await noteContent()) === text, 10000, 'From Clipboard').catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await noteContent())}`);
        });
        assert.equal(await page(`return document.getElementById('newNoteTitle').value;`), '');
        await page(`document.getElementById('newNoteContent').value = 'typed';`);
        await click('pasteNoteClipboard');
        await waitFor(async () => (await noteContent()) === text, 10000, 'Paste from clipboard');
      } finally {
        owner.kill();
        release();
        await page(`closeModal('newNoteModal');`);
      }
    });
  }

  // The attacker's move inside our own page: a sandboxed frame posting to the bridge.
  it('refuses the clipboard to a frame inside our page', async () => {
    const release = await holdClipboard();
    const owner = await ownClipboard('UTF8_STRING', 'secret for no frame').catch((e) => { release(); throw e; });
    owners.push(owner);
    try {
      // Our page's policy keeps a frame's own script from running: WebDriver
      // runs the attacker's in it.
      await session.executeAsync(`const done = arguments[arguments.length - 1];
        const frame = document.createElement('iframe');
        frame.id = 'clipboardFrame';
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = '<p>frame</p>';
        frame.onload = () => done(true);
        document.body.appendChild(frame);`);
      const frame = await session.command('POST', '/element', { using: 'css selector', value: '#clipboardFrame' });
      await session.command('POST', '/frame', { id: frame });
      let got;
      try {
        got = await session.executeAsync(`const done = arguments[arguments.length - 1];
          const c = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velorin;
          if (!c) done('no channel');
          else c.postMessage({ cmd: 'read_clipboard_text', args: '{}' }).then((v) => done('answer ' + v), () => done('refused'));`);
      } finally {
        await session.command('POST', '/frame', { id: null });
        await session.execute("document.getElementById('clipboardFrame').remove();");
      }
      assert.match(got, /^(refused|no channel)$/);
    } finally {
      owner.kill();
      release();
    }
  });

  // Last: it leaves our page.
  it('refuses the clipboard to a page that is not ours', async () => {
    const release = await holdClipboard();
    const owner = await ownClipboard('UTF8_STRING', 'secret on the clipboard').catch((e) => { release(); throw e; });
    owners.push(owner);
    try {
      await session.command('POST', '/url', { url: 'data:text/html,<title>other</title>' });
      const got = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velorin;
        if (!channel) return done({ channel: false });
        channel.postMessage({ cmd: 'read_clipboard_text', args: '{}' }).then(
          (v) => done({ answer: String(v) }), (e) => done({ error: String(e && e.message || e) }));`);
      assert.equal(got.answer, undefined, 'no answer to another page');
      assert.doesNotMatch(JSON.stringify(got), /secret on the clipboard/);
    } finally {
      owner.kill();
      release();
    }
  });
});
