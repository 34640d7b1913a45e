'use strict';
// The real program under WebKitWebDriver: the page boots with the host
// object, commands answer through the bridge, and events reach listeners.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome, driverPath, programPath } = require('./webdriver');
const { webProcessPids, waitFor, sleep } = require('./support');

// Whether a web process of the program with that HOME has our module mapped.
const moduleLoaded = (home) => webProcessPids(home).some((pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('/velorin-web-process.so');
  } catch {
    return false;
  }
});

const skip = driverPath() ? false : 'WebKitWebDriver is not installed (package webkit2gtk-driver)';

// In-page source: whether an object of the shared state refuses, in strict
// code and with a TypeError, a write, a new member, a define and a delete
// of its first member, and that member is frozen. A large member reaches
// the page as a read-only view, not a frozen object: this is what callers
// rely on.
const REFUSES = `((f) => {
  'use strict';
  const k = Object.keys(f)[0];
  const tries = [() => { f[k] = 1; }, () => { f.fresh = 1; }, () => Object.defineProperty(f, 'fresh', { value: 1 }),
    ...(k === undefined ? [] : [() => { delete f[k]; }])];
  return tries.every((t) => { try { t(); return false; } catch (e) { return e instanceof TypeError; } }) &&
    !('fresh' in f) && (k === undefined || Object.isFrozen(f[k]));
})`;
// In-page source: the ways of reading a member of the shared state that
// give something else than on a plain parse of its own text.
const READS_DIFFERING = `((files) => {
  const plain = JSON.parse(JSON.stringify(files));
  const ways = {
    keys: (f) => Object.keys(f), values: (f) => Object.values(f), entries: (f) => Object.entries(f),
    forIn: (f) => { const seen = []; for (const k in f) seen.push(k); return seen; },
    spread: (f) => Object.keys({ ...f }), own: (f) => ['2', '__proto__', 'toString', 'nothing'].map(
      (k) => [k in f, Object.prototype.hasOwnProperty.call(f, k), JSON.stringify(f[k])]),
    proto: (f) => Object.getPrototypeOf(f) === Object.prototype,
  };
  return Object.keys(ways).filter((w) => JSON.stringify(ways[w](files)) !== JSON.stringify(ways[w](plain)));
})`;
// In-page source: a page script's attempts on a member every caller shares.
const ATTEMPTS = `((files) => {
  for (const attempt of [() => { files['10'] = 0; }, () => { files['10'].size = 0; }, () => { delete files['2']; },
    () => Object.setPrototypeOf(files, null), () => Object.assign(files, { x: 1 }), () => { files.__proto__ = {}; },
    () => Object.defineProperty(files, '2', { value: 0 })]) {
    try { attempt(); } catch (_) { /* refused */ }
  }
})`;

describe('program bridge', { skip, timeout: 120000 }, () => {
  let app;
  let session;

  before(async () => {
    // The screenshots below need the engine's composited drawing.
    app = await launch({ env: { VELORIN_TEST_COMPOSITING: '1' } });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
  });

  it('injects the host object with its bindings before the page script', async () => {
    const shape = await session.execute(`
      const h = window.__VELORIN_HOST__;
      return {
        invoke: typeof h.core.invoke, listen: typeof h.event.listen,
        autostart: Object.keys(h.autostart).sort(), dialog: typeof h.dialog.open,
        notification: typeof h.notification, updater: typeof h.updater.check,
        plugin: 'plugin' in h, secure: window.isSecureContext, bench: 'bench' in h,
      };`);
    assert.deepEqual(shape, {
      invoke: 'function', listen: 'function', autostart: ['disable', 'enable', 'isEnabled'],
      dialog: 'function', notification: 'object', updater: 'function', plugin: false, secure: true, bench: false,
    });
  });

  it('shows the main window with its title and content size', async () => {
    const win = await session.execute('return [document.title, window.innerWidth, window.innerHeight];');
    assert.deepEqual(win, ['Velorin Desktop', 1100, 700]);
    const png = await session.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  });

  // WebDriver's screenshot waits for a frame: a page on which nothing has
  // changed for a while must still give one.
  it('takes a screenshot of the page once it is quiet', async () => {
    await new Promise((resolve) => setTimeout(resolve, 4000));
    const png = await session.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  });

  it('answers get_state with the default document on an empty HOME', async () => {
    assert.deepEqual(await session.invoke('get_state', {}),
      { ok: true, value: { files: {}, groups: {}, tasks: {} } });
    // Undeclared keys are ignored.
    assert.deepEqual(await session.invoke('get_state', { app: 1, state: 'x' }),
      { ok: true, value: { files: {}, groups: {}, tasks: {} } });
  });

  it('sends an unchanged state once: repeats resolve to the same frozen value, a change to a new one', async () => {
    const file = path.join(app.home, '.velorin-desktop', 'state.json');
    const write = (status, secondsAgo) => {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, JSON.stringify({ agent: { status }, files: { 'a.md': { size: 1 } } }));
      const when = new Date(Date.now() - secondsAgo * 1000);
      fs.utimesSync(file, when, when);  // settled, so the program keeps its copy
    };
    write('idle', 20);
    const seen = await session.executeAsync(`
      const done = arguments[0];
      const invoke = window.__VELORIN_HOST__.core.invoke;
      (async () => {
        const first = await invoke('get_state', {});
        const again = await invoke('get_state', {});
        try { first.files['a.md'].size = 2; } catch (_) { /* refused in strict code */ }
        window.__firstState = first;
        return { same: first === again, status: again.agent.status, frozen: Object.isFrozen(first.files['a.md']),
          size: first.files['a.md'].size };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(seen, { same: true, status: 'idle', frozen: true, size: 1 });

    write('syncing', 10);
    const changed = await session.executeAsync(`
      const done = arguments[0];
      window.__VELORIN_HOST__.core.invoke('get_state', {}).then(
        (s) => done({ same: s === window.__firstState, status: s.agent.status }), (e) => done(String(e)));`);
    assert.deepEqual(changed, { same: false, status: 'syncing' });
  });

  it('hands a large changed state to our page at a one-time address, which no other origin reads', async () => {
    const file = path.join(app.home, '.velorin-desktop', 'state.json');
    const files = {};
    for (let i = 0; i < 5000; i += 1) files[`notes/file-${i}.md`] = { size: i, hash: 'f'.repeat(40) };
    fs.writeFileSync(file, JSON.stringify({ agent: { status: 'paused' }, files }));
    const past = new Date(Date.now() - 30000);
    fs.utimesSync(file, past, past);
    const seen = await session.executeAsync(`
      const done = arguments[0];
      // Asked afresh: the bridge's own call below is receiving this revision.
      const ask = () => window.__VELORIN_AUTOMATION_POST__({ cmd: 'get_state', args: '{}', bytes: false, fresh: true });
      const read = (url) => fetch(url).then(
        (r) => (r.ok ? r.json().then((v) => v.agent.status) : 'status ' + r.status), () => 'refused');
      (async () => {
        const state = await window.__VELORIN_HOST__.core.invoke('get_state', {});
        const first = await ask();
        const read1 = await read(first.url);
        const again = await read(first.url);
        const second = await ask();
        window.__secondUrl = second.url;
        return {
          status: state.agent.status, frozen: Object.isFrozen(state.agent),
          answer: Object.keys(first).sort(), onOurOrigin: first.url.startsWith('velorin://app/'),
          fresh: first.url !== second.url, read: read1, again,
        };
      })().then(done, (e) => done(String(e)));`);
    // A sandboxed frame's document has an origin of its own. Our page's
    // policy keeps the frame's own script from running: WebDriver runs the
    // read in it.
    const url = await session.executeAsync(`const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.id = 'readFrame';
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<p>frame</p>';
      frame.onload = () => done(window.__secondUrl);
      document.body.appendChild(frame);`);
    await session.command('POST', '/frame', { id: await session.command('POST', '/element', { using: 'css selector', value: '#readFrame' }) });
    try {
      seen.framed = await session.executeAsync(`const [url, done] = arguments;
        fetch(url).then((r) => r.text()).then((t) => done('read ' + t.length), () => done('refused'));`, [url]);
    } finally {
      await session.command('POST', '/frame', { id: null });
      await session.execute("document.getElementById('readFrame').remove();");
    }
    seen.oursAfterFrame = await session.executeAsync(`const [url, done] = arguments;
      fetch(url).then((r) => (r.ok ? r.json().then((v) => v.agent.status) : 'status ' + r.status), () => 'refused').then(done);`, [url]);
    assert.deepEqual(seen, {
      status: 'paused', frozen: true, answer: ['depths', 'revision', 'url'], onOurOrigin: true, fresh: true,
      read: 'paused', again: 'refused', framed: 'refused', oursAfterFrame: 'paused',
    });
  });

  it('hands a large changed state over in shared memory, to our top document only, once for calls that overlap',
    async () => {
      const file = path.join(app.home, '.velorin-desktop', 'state.json');
      const files = {};
      // Some names of characters of two to four bytes, with quotes, braces
      // and commas: the bridge parses a large member in pieces cut between
      // records, at places counted in the string's own positions.
      for (let i = 0; i < 6000; i += 1) {
        const name = i % 700 === 3 ? `\u00e9\u20ac\u{1F600} },"{[file${i}` : `file${i}`;
        files[`/home/u/Velorin/dir${i % 50}/${name}.md`] = { size: i, mtime: 1700000000 + i / 8, document_id: `d${i}`,
          hash: 'f'.repeat(40) };
      }
      // Keys an object orders first, and one a plain assignment would not make own.
      for (const key of ['10', '2', '0', '__proto__']) {
        Object.defineProperty(files, key, { value: { size: key.length }, enumerable: true, writable: true, configurable: true });
      }
      fs.writeFileSync(file, JSON.stringify({ tasks: {}, files, groups: { g1: ['/home/u/Velorin/dir1'] },
        agent: { status: 'syncing' } }));
      const past = new Date(Date.now() - 40000);
      fs.utimesSync(file, past, past);
      const seen = await session.executeAsync(`
        const done = arguments[0];
        const invoke = window.__VELORIN_HOST__.core.invoke;
        const refuses = ${REFUSES};
        (async () => {
          const calls = await Promise.all([invoke('get_state', {}), invoke('get_state', {}), invoke('get_state', {})]);
          const files = calls[0].files;
          const frozen = (v) => v === null || typeof v !== 'object' ||
            ((v === files ? refuses(v) : Object.isFrozen(v)) && Object.values(v).every(frozen));
          const differ = ${READS_DIFFERING}(files);
          const before = JSON.stringify(calls[0]);
          ${ATTEMPTS}(files);
          const again = await invoke('get_state', {});
          // A frame of our own origin is not the top document: it never had the hook.
          const frame = document.createElement('iframe');
          document.body.appendChild(frame);
          const framed = typeof frame.contentWindow.__VELORIN_ANSWER_RECEIVER__;
          frame.remove();
          return { text: JSON.stringify(calls[0]), shared: calls.every((c) => c === calls[0]) && again === calls[0],
            frozen: frozen(calls[0]), hook: typeof window.__VELORIN_ANSWER_RECEIVER__, framed, differ,
            untouched: JSON.stringify(again) === before, keys: Object.keys(files).slice(0, 4) };
        })().then(done, (e) => done(String(e)));`);
      const sorted = (v) => (Array.isArray(v) ? v.map(sorted) : v !== null && typeof v === 'object'
        ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v);
      const { text, ...rest } = seen;
      assert.ok(text === JSON.stringify(sorted(JSON.parse(fs.readFileSync(file, 'utf8')))), 'the value, keys in order');
      assert.deepEqual(rest, { shared: true, frozen: true, hook: 'undefined', framed: 'undefined', differ: [],
        untouched: true, keys: ['0', '2', '10', '/home/u/Velorin/dir0/file0.md'] });
      assert.ok(moduleLoaded(app.home), 'the page\'s web process has the module that takes shared answers');
    });

  it('hands a large answer over in shared memory, each overlapping call its own, the engine\'s reply naming it only',
    async () => {
      const root = path.join(app.home, 'Velorin');
      fs.mkdirSync(root, { recursive: true });
      // Awkward characters on either side of the size that goes apart.
      const texts = ['a', 'b'].map((c) => `${c} "q" \\ \u00e9 \u2028 \t\n`.repeat(20000));
      texts.forEach((t, i) => fs.writeFileSync(path.join(root, `big${i}.txt`), t));
      const seen = await session.executeAsync(`
        const done = arguments[0];
        const invoke = window.__VELORIN_HOST__.core.invoke;
        const args = (i) => ({ relPath: 'big' + i + '.txt', maxBytes: 2000000 });
        (async () => {
          const answers = await Promise.all([invoke('read_file', args(0)), invoke('read_file', args(1)),
            invoke('read_file', args(0))]);
          const raw = await window.__VELORIN_AUTOMATION_POST__({ cmd: 'read_file', args: JSON.stringify(args(1)),
            bytes: false, memory: true });
          const small = await window.__VELORIN_AUTOMATION_POST__({ cmd: 'get_file_filters', args: '{}', bytes: false,
            memory: true });
          return { texts: answers.map((a) => a.text), kinds: answers.map((a) => a.kind),
            raw: Object.keys(raw), token: typeof raw.memory, small: typeof small };
        })().then(done, (e) => done(String(e)));`);
      assert.ok(seen.texts, String(seen));
      assert.ok(seen.texts[0] === texts[0] && seen.texts[1] === texts[1] && seen.texts[2] === texts[0], 'each its text');
      assert.deepEqual({ ...seen, texts: undefined }, { texts: undefined, kinds: ['text', 'text', 'text'],
        raw: ['memory'], token: 'string', small: 'string' });
      // An answer of more than 8 MiB reaches the page as a text in pieces.
      const huge = 'c "q" \\ \u00e9 \u2028 \t\n'.repeat(450000);
      fs.writeFileSync(path.join(root, 'huge.txt'), huge);
      const hugeSeen = await session.executeAsync(`
        const [expected, done] = arguments;
        window.__VELORIN_HOST__.core.invoke('read_file', { relPath: 'huge.txt', maxBytes: 20000000 })
          .then((a) => done({ length: a.text.length, same: a.text === expected }), (e) => done(String(e)));`, [huge]);
      assert.deepEqual(hugeSeen, { length: huge.length, same: true });
    });

  // A large listing is parsed a slice of entries at a time, cut where one
  // entry's end meets the next's start; names made to look like such a
  // place, inside and at the end of a string, change nothing of the value.
  it('hands a large listing over in slices that make the same value as the whole text, whatever the names', async () => {
    const root = path.join(app.home, 'Velorin');
    const odd = ['q"uote', 'back\\slash', '\u00e9\u2028', 'a},{"is_dir":true,"name":"x', 'line\nbreak', ']'];
    for (const [folder, last] of [['listing', ''], ['listing-misleads', 'end},{']]) {
      fs.mkdirSync(path.join(root, folder), { recursive: true });
      for (let i = 0; i < 4000; i += 1) fs.writeFileSync(path.join(root, folder, `${odd[i % odd.length]}-${i}.md`), '');
      if (last) fs.writeFileSync(path.join(root, folder, last), '');
    }
    const seen = await session.executeAsync(`
      const done = arguments[0];
      (async () => {
        const out = {};
        for (const folder of ['listing', 'listing-misleads']) {
          const args = { path: folder, collation: 'en-US' };
          const value = await window.__VELORIN_HOST__.core.invoke('list_dir', args);
          const text = await window.__VELORIN_AUTOMATION_POST__({ cmd: 'list_dir', args: JSON.stringify(args), bytes: false });
          // Its first entries ahead of the whole: once, before the answer, the
          // same entries the answer starts with.
          let first = null;
          let calls = 0;
          let over = false;
          const whole = await window.__VELORIN_HOST__.core.invokeEarly('list_dir', args, (items) => {
            calls += 1;
            first = over ? null : items;
          });
          over = true;
          out[folder] = { same: JSON.stringify(value) === JSON.stringify(JSON.parse(text)), count: value.items.length,
            large: text.length > 300000, early: calls === 0 ? 'none' : calls === 1 && first !== null &&
              first.length > 100 && first.length < whole.items.length && first.every((item, i) => item === whole.items[i]) &&
              JSON.stringify(whole) === JSON.stringify(value) };
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    // A misleading name at the first cut leaves the whole text parsed at
    // once, and then nothing comes ahead; never anything wrong.
    const misleads = seen['listing-misleads'] || {};
    assert.notEqual(misleads.early, false);
    assert.deepEqual(seen, {
      listing: { same: true, count: 4000, large: true, early: true },
      'listing-misleads': { same: true, count: 4001, large: true, early: misleads.early },
    });
  });

  it('hands a state of many megabytes over in pieces that join to the same value, keys of every width in order',
    async () => {
      const file = path.join(app.home, '.velorin-desktop', 'state.json');
      const files = {};
      // Pieces of the text end between characters, and a record's text may
      // lie across two of them.
      for (let i = 0; i < 60000; i += 1) {
        files[`/home/u/Velorin/d\u00e9${i % 90}/\u20ac\u{1F600}-${i}.md`] = { size: i, mtime: 1700000000 + i, document_id: `d${i}`,
          hash: 'a'.repeat(40) };
      }
      fs.writeFileSync(file, JSON.stringify({ tasks: {}, files, agent: { status: 'big' } }));
      const past = new Date(Date.now() - 50000);
      fs.utimesSync(file, past, past);
      const sorted = (v) => (Array.isArray(v) ? v.map(sorted) : v !== null && typeof v === 'object'
        ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v);
      const expected = JSON.stringify(sorted(JSON.parse(fs.readFileSync(file, 'utf8'))));
      assert.ok(expected.length > 8 * 1024 * 1024, 'more than two pieces');
      const sum = (text) => {
        let h = 0;
        for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
        return h;
      };
      const seen = await session.executeAsync(`
        const done = arguments[0];
        window.__VELORIN_HOST__.core.invoke('get_state', {}).then((v) => {
          const text = JSON.stringify(v);
          let h = 0;
          for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
          const some = Object.keys(v.files)[1234];
          done({ length: text.length, sum: h, frozen: ${REFUSES}(v.files) && Object.isFrozen(v.files[some]) });
        }, (e) => done(String(e)));`);
      assert.deepEqual(seen, { length: expected.length, sum: sum(expected), frozen: true });
    });

  it('gives a member of more records than are frozen at once as a read-only view that reads as the parse',
    async () => {
      const file = path.join(app.home, '.velorin-desktop', 'state.json');
      const files = {};
      for (let i = 0; i < 160000; i += 1) files[`/home/u/Velorin/d${i % 90}/f${i}.md`] = { size: i, document_id: `d${i}` };
      for (const key of ['10', '2', '0', '__proto__']) {
        Object.defineProperty(files, key, { value: { size: key.length }, enumerable: true, writable: true, configurable: true });
      }
      fs.writeFileSync(file, JSON.stringify({ tasks: {}, files, agent: { status: 'many' } }));
      const past = new Date(Date.now() - 45000);
      fs.utimesSync(file, past, past);
      const seen = await session.executeAsync(`
        const done = arguments[0];
        const invoke = window.__VELORIN_HOST__.core.invoke;
        (async () => {
          const state = await invoke('get_state', {});
          const view = !Object.isFrozen(state.files);
          const before = JSON.stringify(state);
          const differ = ${READS_DIFFERING}(state.files);
          ${ATTEMPTS}(state.files);
          const again = await invoke('get_state', {});
          Object.freeze(state.files);
          return { view, refuses: ${REFUSES}(state.files), differ, same: again === state,
            untouched: JSON.stringify(again) === before, frozenNow: Object.isFrozen(state.files),
            count: Object.keys(state.files).length, text: before.length };
        })().then(done, (e) => done(String(e)));`);
      const expected = JSON.stringify(JSON.parse(fs.readFileSync(file, 'utf8')));
      assert.deepEqual(seen, { view: true, refuses: true, differ: [], same: true, untouched: true, frozenNow: true,
        count: 160004, text: expected.length });
    });

  it('rejects unknown names with the name as sent', async () => {
    for (const name of ['Get_State', 'get_state ', '']) {
      assert.deepEqual(await session.invoke(name, {}), { ok: false, error: `Command ${name} not found` });
    }
  });

  it('rejects argument errors before the command runs', async () => {
    const cases = [
      ['login_user', { apiBase: 'https://127.0.0.1:9', username: 'u' },
        'invalid args `password` for command `login_user`: command login_user missing required key password'],
      ['login_user', { apiBase: 'https://127.0.0.1:9', username: 'u', password: null },
        'invalid args `password` for command `login_user`: invalid type: null, expected a string'],
      ['start_sync', { api_base: 'https://127.0.0.1:9' },
        'invalid args `apiBase` for command `start_sync`: command start_sync missing required key apiBase'],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await session.invoke(name, args), { ok: false, error }, name);
    }
  });

  it('refuses plug-in commands by the grant, then as unknown to the plug-in or unregistered', async () => {
    const cases = [
      ['plugin:window|close', 'Command plugin:window|close not allowed by ACL'],
      ['plugin:window|minimize', 'Command plugin:window|minimize not allowed by ACL'],
      ['plugin:updater|check', 'Command check not found'],
      ['plugin:dialog|save', 'Command save not found'],
      ['plugin:notification|notify', 'Command notify not found'],
    ];
    for (const [name, error] of cases) {
      assert.deepEqual(await session.invoke(name, {}), { ok: false, error }, name);
    }
    assert.deepEqual(await session.invoke('plugin:app|version', {}), { ok: true, value: '0.2.17' });
    // A build from the source tree carries no package type.
    assert.deepEqual(await session.invoke('plugin:app|bundle_type', {}), { ok: true, value: null });
  });

  it('delivers an emitted event to a listener, and holds one sent before anyone listened', async () => {
    const got = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__VELORIN_HOST__;
      const seen = [];
      (async () => {
        await host.core.invoke('automation_emit_event', { event: 'e2e-held', payload: { n: 1, text: "a'b\\"</script>" } });
        await host.event.listen('e2e-live', (e) => seen.push(['live', e.event, e.payload]));
        await host.event.listen('e2e-held', (e) => seen.push(['held', e.event, e.payload]));
        await host.core.invoke('automation_emit_event', { event: 'e2e-live', payload: 'line 1' });
        const bad = await host.core.invoke('automation_emit_event', { event: 'bad name', payload: 1 })
          .then(() => 'sent', (e) => String(e));
        const deadline = Date.now() + 5000;
        while (seen.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        done({ seen, bad });
      })().catch((e) => done({ error: String(e) }));`);
    assert.deepEqual(got.seen.sort(), [
      ['held', 'e2e-held', { n: 1, text: 'a\'b"</script>' }],
      ['live', 'e2e-live', 'line 1'],
    ]);
    assert.match(got.bad, /Event name must include only alphanumeric characters/);
  });

  it('stops delivering after unlisten and holds for the next listener', async () => {
    const got = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const host = window.__VELORIN_HOST__;
      const seen = [];
      (async () => {
        const unlisten = await host.event.listen('e2e-once', (e) => seen.push(['first', e.payload]));
        await unlisten();
        await host.core.invoke('automation_emit_event', { event: 'e2e-once', payload: 2 });
        await new Promise((r) => setTimeout(r, 300));
        await host.event.listen('e2e-once', (e) => seen.push(['second', e.payload]));
        const deadline = Date.now() + 5000;
        while (seen.length < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        done(seen);
      })().catch((e) => done(String(e)));`);
    assert.deepEqual(got, [['second', 2]]);
  });

  it('keeps local storage working for the page', async () => {
    const value = await session.execute(
      'localStorage.setItem("e2e", "1"); return localStorage.getItem("e2e");');
    assert.equal(value, '1');
  });

  it('refuses raw messages without the bridge\'s key, even from our own page', async () => {
    const got = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const channel = window.webkit.messageHandlers.velorin;
      const send = (cmd) => channel.postMessage({ cmd, args: '{"event":"tray","handler":1}' }).then(
        (v) => ({ answer: v }), (e) => ({ error: String(e && e.message || e) }));
      Promise.all([send('get_state'), send('plugin:event|listen')]).then(done);`);
    assert.deepEqual(got, [
      { error: 'calls are accepted only from the embedded page' },
      { error: 'calls are accepted only from the embedded page' },
    ]);
  });

  it('keeps the main frame on our page when asked to go to another', async () => {
    await session.command('POST', '/url', { url: 'data:text/html,<title>other</title>' }).catch(() => {});
    await session.waitForHost();
    assert.equal(await session.execute('return location.href;'), 'velorin://app/index.html');
    assert.equal((await session.invoke('load_settings', {})).ok, true);
  });
});

// Installed without its web process's module beside it, the program hands
// large answers over at one-time addresses instead: the page gets the same
// value.
describe('program bridge without its web process module', { skip, timeout: 120000 }, () => {
  let app;
  let alone;

  before(async () => {
    alone = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-alone-'));
    const binary = path.join(alone, 'velorin-desktop');
    fs.copyFileSync(programPath(), binary);
    fs.chmodSync(binary, 0o755);
    app = await launch({ binary });
    await app.session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (alone) fs.rmSync(alone, { recursive: true, force: true });
  });

  it('reads a large state by address, frozen and in order', async () => {
    const file = path.join(app.home, '.velorin-desktop', 'state.json');
    const files = {};
    for (let i = 0; i < 6000; i += 1) files[`notes/${i}.md`] = { size: i, hash: 'e'.repeat(40) };
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify({ files, agent: { status: 'idle' } }));
    const past = new Date(Date.now() - 40000);
    fs.utimesSync(file, past, past);
    const seen = await app.session.executeAsync(`
      const done = arguments[0];
      window.__VELORIN_HOST__.core.invoke('get_state', {}).then((v) => done({
        keys: Object.keys(v.files).slice(0, 3), count: Object.keys(v.files).length,
        frozen: ${REFUSES}(v.files) && Object.isFrozen(v.files['notes/10.md']),
      }), (e) => done(String(e)));`);
    assert.deepEqual(seen, { keys: ['notes/0.md', 'notes/1.md', 'notes/10.md'], count: 6000, frozen: true });
    assert.equal(moduleLoaded(app.home), false, 'no module was there to load');
  });

  it('answers a large command in its reply', async () => {
    const root = path.join(app.home, 'Velorin');
    fs.mkdirSync(root, { recursive: true });
    const text = 'x "y" \\ \u00e9\n'.repeat(40000);
    fs.writeFileSync(path.join(root, 'big.txt'), text);
    const got = await app.session.executeAsync(`
      const done = arguments[0];
      window.__VELORIN_HOST__.core.invoke('read_file', { relPath: 'big.txt', maxBytes: 2000000 }).then(
        (v) => done(v.text), (e) => done('failed: ' + String(e)));`);
    assert.ok(got === text, String(got).slice(0, 200));
  });
});

// A large state the agent rewrites while the page is idle is sent to the
// page as soon as the program has read it, before the page asks: the page's
// next call finds the value made. The host's marks (VELORIN_BENCH_STATE)
// say when it went.
describe('a large state made ahead of the page\'s call', { skip, timeout: 120000 }, () => {
  let app;
  let session;
  const sent = () => (app.output().match(/\[bench\] phase shared answer offered ahead/g) || []).length;
  // The bridge's mark of the page's last call of get_state, not one made ahead.
  const lastCall = () => {
    const marks = [...app.output().matchAll(/\[bench\] page (\{.*\})\s*$/gm)].map((m) => JSON.parse(m[1]));
    return marks.filter((m) => m.cmd === 'get_state' && !m.ahead).pop();
  };

  before(async () => {
    app = await launch({ env: { VELORIN_BENCH_STATE: '1' } });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
  });

  const write = (status, secondsAgo) => {
    const file = path.join(app.home, '.velorin-desktop', 'state.json');
    const files = {};
    for (let i = 0; i < 6000; i += 1) files[`/home/u/Velorin/n${i}.md`] = { size: i, document_id: `d${i}`, hash: 'c'.repeat(40) };
    fs.mkdirSync(path.dirname(file), { recursive: true });
    // Its time set before it takes the name: one change, settled at once.
    fs.writeFileSync(file + '.tmp', JSON.stringify({ agent: { status }, files, tasks: {} }));
    const when = new Date(Date.now() - secondsAgo * 1000);
    fs.utimesSync(file + '.tmp', when, when);
    fs.renameSync(file + '.tmp', file);
  };
  const read = () => session.executeAsync(`
    const done = arguments[0];
    window.__VELORIN_HOST__.core.invoke('get_state', {}).then((v) => {
      const same = v === window.__lastState;
      window.__lastState = v;
      const files = v.files || {};
      done({ status: v.agent ? v.agent.status : null, count: Object.keys(files).length, first: Object.keys(files)[0] || null,
        frozen: ${REFUSES}(files) && (!files['/home/u/Velorin/n7.md'] || Object.isFrozen(files['/home/u/Velorin/n7.md'])),
        same });
    }).catch((e) => done(String(e)));`);

  it('offers the page its benchmark marks under a benchmark switch, and the page marks its first screen', async () => {
    assert.equal(await session.execute("return typeof window.__VELORIN_HOST__.bench.mark;"), 'function');
    await waitFor(() => /\[bench\] first screen drawn/.test(app.output()), 20000, 'the first screen marked');
  });

  it('goes to the page once it is read, the next call resolves to it, and a change right after still reaches the page', async () => {
    assert.deepEqual(await read(), { status: null, count: 0, first: null, frozen: true, same: false });
    await read();  // the page holds the state, and reads it again
    write('syncing', 30);
    await waitFor(() => sent() === 1, 20000, 'the state sent ahead');
    // Told it is on its way (the page has it), not handed the text again.
    const raw = await session.executeAsync(`const done = arguments[0];
      window.__VELORIN_AUTOMATION_POST__({ cmd: 'get_state', args: '{}', bytes: false, memory: true })
        .then((a) => done(Object.keys(a).sort()), (e) => done(String(e)));`);
    assert.deepEqual(raw, ['pending', 'revision']);
    const ahead = { status: 'syncing', count: 6000, first: '/home/u/Velorin/n0.md', frozen: true, same: false };
    assert.deepEqual(await read(), ahead);
    const took = lastCall();
    assert.ok(took.kept || took.joined, `the value made ahead, not the text again: ${JSON.stringify(took)}`);
    assert.deepEqual(await read(), { ...ahead, same: true });
    // Rewritten and read at once: the call has the new value, whether it
    // takes the text itself or joins the one sent ahead, and nothing read
    // ahead meanwhile replaces it.
    write('paused', 20);
    assert.deepEqual(await read(), { ...ahead, status: 'paused' });
    await sleep(2500);
    assert.deepEqual(await read(), { ...ahead, status: 'paused', same: true });
  });
});

describe('web view data', { skip, timeout: 120000 }, () => {
  it('keeps local storage between runs, outside the data folder', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-'));
    try {
      let app = await launch({ home });
      try {
        await app.session.waitForHost();
        await app.session.execute('localStorage.setItem("navPinned", "0");');
      } finally {
        await app.close();
      }
      app = await launch({ home });
      try {
        await app.session.waitForHost();
        assert.equal(await app.session.execute('return localStorage.getItem("navPinned");'), '0');
      } finally {
        await app.close();
      }
      // The data reset deletes ~/.velorin-desktop; the web view's data is elsewhere.
      assert.ok(fs.existsSync(path.join(home, '.local/share/velorin-desktop/webview')));
      const dataFolder = path.join(home, '.velorin-desktop');
      const inDataFolder = fs.existsSync(dataFolder) ? fs.readdirSync(dataFolder) : [];
      assert.ok(!inDataFolder.some((name) => /webview|storage|cache/i.test(name)), inDataFolder.join(','));
    } finally {
      await removeHome(home);
    }
  });
});

// The program in a folder another user may write into, its module folder
// too (a copy of a build under a shared folder): the engine is handed no
// module from there, whatever it holds, and the program says why.
describe('program bridge with a module folder others may write', { skip, timeout: 120000 }, () => {
  let app;
  let shared;

  before(async () => {
    shared = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-shared-'));
    const binary = path.join(shared, 'velorin-desktop');
    fs.copyFileSync(programPath(), binary);
    fs.chmodSync(binary, 0o755);
    const modules = path.join(shared, 'web-process');
    fs.mkdirSync(modules);
    fs.copyFileSync(path.join(path.dirname(programPath()), 'web-process', 'velorin-web-process.so'),
      path.join(modules, 'velorin-web-process.so'));
    fs.chmodSync(modules, 0o777);
    app = await launch({ binary });
    await app.session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (shared) fs.rmSync(shared, { recursive: true, force: true });
  });

  it('loads no module from it and says why', async () => {
    await waitFor(() => webProcessPids(app.home).length > 0, 10000, 'the web process');
    assert.equal(moduleLoaded(app.home), false, 'the module was not handed to the engine');
    assert.match(app.session.output(), /\[web-process\] module folder skipped: .*web-process is writable by other users/);
  });
});
