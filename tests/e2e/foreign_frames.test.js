'use strict';
// Frames inside the view that are not our top document (a sandboxed inline
// document, a data: document, the engine's PDF viewer showing a synced PDF)
// post raw messages to the bridge's handler and get nothing: no settings, no
// file written. Our page's own calls work beside them, and the main frame
// cannot be taken to another document.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { buildDir } = require('./webdriver');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

// A one-page PDF with a line of text and a correct cross-reference table.
function tinyPdf(text) {
  const stream = `BT /F1 24 Tf 20 100 Td (${text}) Tj ET`;
  const objects = [
    '<</Type/Catalog/Pages 2 0 R>>',
    '<</Type/Pages/Kids[3 0 R]/Count 1>>',
    '<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>',
    `<</Length ${stream.length}>>\nstream\n${stream}\nendstream`,
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

const TOKEN = 'tok-foreign-frames';
const REFUSED = { refused: 'calls are accepted only from the embedded page' };

// The attacker's moves, as the text of a function of the frame's window:
// the handler as the frame sees it, the same past the frame marker (the
// prototype's own method), and a guessed key. Resolves to what each call
// got back.
const ATTACK = `(async (window) => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velorin;
  if (!channel) return { channel: false };
  const direct = channel.postMessage.bind(channel);
  const unmarked = Object.getPrototypeOf(channel).postMessage.bind(channel);
  const send = (post, cmd, args, extra) => post(Object.assign({ cmd, args: JSON.stringify(args), bytes: false }, extra))
    .then((v) => ({ answer: v === undefined ? 'undefined' : v }), (e) => ({ refused: String((e && e.message) || e) }));
  const write = { relPath: 'pwned.txt', dataBase64: 'cHduZWQ=' };
  return {
    where: window.location.protocol,
    settings: await send(direct, 'load_settings', {}),
    write: await send(direct, 'write_file', write),
    settingsUnmarked: await send(unmarked, 'load_settings', {}),
    writeUnmarked: await send(unmarked, 'write_file', write),
    guessedKey: await send(direct, 'load_settings', {}, { key: '0'.repeat(64) }),
  };
})`;

const refusedEverywhere = (where) => ({
  where, settings: REFUSED, write: REFUSED, settingsUnmarked: REFUSED, writeUnmarked: REFUSED, guessedKey: REFUSED,
});

describe('frames that are not our page', { skip, timeout: 180000 }, () => {
  let fake;
  let run;
  let home;
  let root;
  let app;
  let session;

  before(async () => {
    run = await startWithService({
      async prepare(service, dir) {
        fake = service;
        home = dir;
        await fake.model({ tokens: [TOKEN], events: [] });
        root = path.join(home, 'Velorin');
        fs.mkdirSync(root, { recursive: true });
        fs.mkdirSync(path.join(root, 'Team [g1]'));
        fs.writeFileSync(path.join(root, 'Team [g1]', 'synced.pdf'), tinyPdf('Hello from a teammate'));
        const data = path.join(home, '.velorin-desktop');
        fs.mkdirSync(data, { recursive: true });
        fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({
          base_url: `${fake.base}/`, auth_token: TOKEN, user_id: 'u1', use_keychain: false, skip_intro: true,
          root_path: root, root_paths: [root],
        }));
        // A bound group: the main view, not the onboarding.
        fs.writeFileSync(path.join(data, 'state.json'),
          JSON.stringify({ files: {}, groups: { g1: path.join(root, 'Team [g1]') }, tasks: {} }));
      },
    });
    ({ app, session } = run);
    await waitFor(() => session.execute("return document.getElementById('root').value !== '';"), 10000, 'the settings load');
  });

  after(async () => {
    if (run) await run.stop();
  });

  // Runs ATTACK inside a frame made by our page, an inline document or a
  // data: one. Our page's policy keeps the frame's own script from running,
  // so the attacker's script is run in the frame by WebDriver.
  const attackFromFrame = async (how) => {
    await session.executeAsync(`const [how, done] = arguments;
      const frame = document.createElement('iframe');
      frame.id = 'attackFrame';
      if (how === 'inline') {
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = '<p>inline</p>';
      }
      else frame.src = 'data:text/html,' + encodeURIComponent('<p>data</p>');
      frame.onload = () => done(true);
      document.body.appendChild(frame);`, [how]);
    const frame = await session.command('POST', '/element', { using: 'css selector', value: '#attackFrame' });
    await session.command('POST', '/frame', { id: frame });
    try {
      return await session.executeAsync(`const done = arguments[0]; ${ATTACK}(window).then(done, (e) => done(String(e)));`);
    } finally {
      await session.command('POST', '/frame', { id: null });
      await session.execute("document.getElementById('attackFrame').remove();");
    }
  };

  it('refuses a sandboxed inline frame and a data: frame, while our page is answered', async () => {
    assert.deepEqual(await attackFromFrame('inline'), refusedEverywhere('about:'));
    assert.deepEqual(await attackFromFrame('data'), refusedEverywhere('data:'));
    assert.equal(fs.existsSync(path.join(root, 'pwned.txt')), false);

    const settings = await session.invoke('load_settings', {});
    assert.equal(settings.ok, true, JSON.stringify(settings));
    assert.equal(settings.value.auth_token, TOKEN);
    assert.deepEqual(await session.invoke('write_file', { relPath: 'ours.txt', dataBase64: 'b3Vycw==' }),
      { ok: true, value: null });
    assert.equal(fs.readFileSync(path.join(root, 'ours.txt'), 'utf8'), 'ours');
  });

  it('shows a synced PDF in the engine\'s viewer, whose frame reaches no command', async () => {
    assert.equal(await session.executeAsync(`const done = arguments[0];
      showFeedbackForFile('Team [g1]/synced.pdf').then(() => done(true), (e) => done(String(e)));`), true);
    const shown = await session.execute(`const object = document.querySelector('#preview object');
      return { type: object.type, data: object.data.slice(0, 5), visible: object.checkVisibility(),
        height: object.getBoundingClientRect().height, frames: window.frames.length };`);
    assert.deepEqual(shown, { type: 'application/pdf', data: 'blob:', visible: true, height: 420, frames: 1 });

    // The object holds the engine's blob: document, which holds the viewer's frame.
    const attackHere = () => session.executeAsync(`const done = arguments[0]; ${ATTACK}(window).then(done, (e) => done(String(e)));`);
    await session.command('POST', '/frame', { id: 0 });
    try {
      // The object's frame holds an empty about: document until the engine's
      // blob: one replaces it, later on a busy machine.
      await waitFor(async () => (await session.execute('return location.protocol;')) === 'blob:', 20000,
        'the object to hold its blob: document');
      assert.deepEqual(await attackHere(), refusedEverywhere('blob:'));
      await session.command('POST', '/frame', { id: 0 });
      // The viewer draws the page: its text layer holds the PDF's line.
      await waitFor(() => session.execute(
        'return location.protocol === "webkit-pdfjs-viewer:" && document.body.textContent.includes("Hello from a teammate");'),
      20000, 'the PDF viewer showing the file');
      assert.deepEqual(await attackHere(), refusedEverywhere('webkit-pdfjs-viewer:'));
    } finally {
      await session.command('POST', '/frame', { id: null });
    }
    assert.equal(fs.existsSync(path.join(root, 'pwned.txt')), false);
    assert.equal((await session.invoke('load_settings', {})).ok, true);
  });

  it('logs each kind of refused frame once', () => {
    const lines = app.output().split('\n').filter((l) => l.startsWith('[bridge] refused'));
    assert.ok(lines.length > 0, 'the refusals are logged');
    // The kind comes from a marker script in the frame, which the engine does
    // not always run before the frame's own script (seen under load for the
    // blob: wrapper and the PDF viewer): such calls count as unmarked. What
    // holds every time: each kind is logged once at most, and only known kinds.
    const kinds = ['an inline or sandboxed document (about:)', 'a data: document', 'a blob: document',
      'the PDF viewer', 'an unmarked frame'];
    for (const line of lines) {
      assert.ok(kinds.some((kind) => line.includes(`from ${kind};`)), line);
    }
    for (const kind of kinds) {
      assert.ok(lines.filter((l) => l.includes(`from ${kind};`)).length <= 1, `${kind}: ${lines.join('\n')}`);
    }
  });

  it('grants the clipboard to our page, not to a frame clicked by the user', async (t) => {
    const owner = path.join(buildDir(), 'tests', 'clipboard_owner', 'clipboard-owner');
    if (!fs.existsSync(owner)) return t.skip('clipboard-owner is not built');
    const child = spawn(owner, ['copied elsewhere'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const click = async (css) => {
      const found = await session.command('POST', '/element', { using: 'css selector', value: css });
      await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
    };
    try {
      await new Promise((resolve, reject) => {
        child.stdout.once('data', resolve);
        child.once('exit', (code) => reject(new Error(`clipboard-owner exited ${code}`)));
      });
      await session.execute(`
        const frame = document.createElement('iframe');
        frame.id = 'clipFrame';
        frame.sandbox = 'allow-scripts';
        frame.src = 'data:text/html,' + encodeURIComponent('<button id="read">read</button>');
        window.__clipFrame = null;
        window.addEventListener('message', (e) => { if (e.source === frame.contentWindow) window.__clipFrame = e.data; });
        window.__clipFrameLoaded = false;
        frame.addEventListener('load', () => { window.__clipFrameLoaded = true; });
        document.body.prepend(frame);`);
      await waitFor(() => session.execute('return window.__clipFrameLoaded;'), 10000, 'the frame\'s document loaded');
      const frame = await session.command('POST', '/element', { using: 'css selector', value: '#clipFrame' });
      await session.command('POST', '/frame', { id: frame });
      try {
        // Our page's policy keeps the frame's own script from running: the
        // attacker's handler comes in through WebDriver.
        await session.execute(`document.getElementById('read').onclick = () => {
          try { navigator.clipboard.readText().then((t) => parent.postMessage('read: ' + t, '*'),
            (e) => parent.postMessage('refused: ' + e.name, '*')); } catch (e) { parent.postMessage('no clipboard', '*'); } };`);
        await click('#read');  // a user gesture inside the frame
      } finally {
        await session.command('POST', '/frame', { id: null });
      }
      const heard = await waitFor(() => session.execute('return window.__clipFrame;'), 10000, 'the frame\'s read');
      assert.equal(heard, 'refused: NotAllowedError');
      await session.execute('document.getElementById("clipFrame").remove();');

      // Our page's own paste still reads it.
      await session.execute(`openNewNoteModal('', {});`);
      await click('#pasteNoteClipboard');
      await waitFor(async () => (await session.execute(`return document.getElementById('newNoteContent').value;`))
        === 'copied elsewhere', 10000, 'the pasted text');
      await session.execute(`closeModal('newNoteModal');`);
    } finally {
      child.stdin.end();
      child.kill();
    }
  });

  it('keeps the main frame on our page', async () => {
    const page = 'velorin://app/index.html';
    const targets = ['data:text/html,<title>other</title>', 'about:blank', 'velorin://app/main.js'];
    for (const target of targets) {
      await session.execute('const [to] = arguments; location.href = to;', [target]);
      await new Promise((r) => setTimeout(r, 500));
      await session.waitForHost();
      assert.equal(await session.execute('return location.href;'), page, target);
    }
    // A frame's move on the top: a data: frame takes the top to a data: document.
    await session.execute(`const frame = document.createElement('iframe');
      frame.src = 'data:text/html,' + encodeURIComponent('<script>top.location.href = "data:text/html,taken";<' + '/script>');
      document.body.appendChild(frame);`);
    await new Promise((r) => setTimeout(r, 1000));
    await session.waitForHost();
    assert.equal(await session.execute('return location.href;'), page);
    assert.equal((await session.invoke('load_settings', {})).ok, true);
  });
});
