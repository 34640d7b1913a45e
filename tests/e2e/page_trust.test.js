'use strict';
// What script in our own document can reach, as an attacker who got some
// there would try it: the bridge's key through setters and replaced
// built-ins on the way of a message, a data: frame posting with whatever
// was caught through the handler's prototype, and javascript: addresses in
// links and locations, which never run in our document or the frames it
// makes inline.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, busEnv, waitFor, sleep } = require('./support');

// Installs traps on everything a message to the host could pass through,
// sends one command while they are in place and removes them before
// anything else runs. Answers what the traps caught that looks like the
// key (64 hex digits), and the command's answer.
const CATCH_THE_KEY = `
  const done = arguments[0];
  const caught = [];
  // The traps' own tools, taken before anything is replaced.
  const { ownKeys, getOwnPropertyDescriptor: ownDescriptor, apply } = Reflect;
  const hasOwn = Object.hasOwn;
  const looksLikeKey = (v) => typeof v === 'string' && /^[0-9a-f]{64}$/i.test(v);
  const look = (where, v) => {
    if (looksLikeKey(v)) caught.push(where);
    else if (v !== null && (typeof v === 'object' || typeof v === 'function')) {
      try {
        const keys = ownKeys(v);
        for (let i = 0; i < keys.length; i += 1) {
          const d = ownDescriptor(v, keys[i]);
          if (d && hasOwn(d, 'value') && looksLikeKey(d.value)) caught.push(where + '.' + String(keys[i]));
        }
      } catch (_) { /* a revoked or odd object */ }
    }
  };
  // Descriptors of our own without a prototype: the traps below would
  // otherwise answer for their missing members.
  const bare = (d) => Object.assign(Object.create(null), d);
  const undo = [];
  const names = ['key', 'cmd', 'args', 'bytes', 'known', 'frame', 'message', 'value', 'get', 'set',
    'writable', 'enumerable', 'configurable', 'revision', 'url', 'text', 'memory', 'fresh', 'pending', 'depths',
    'then', 'constructor'];
  for (const name of names) {
    const before = Object.getOwnPropertyDescriptor(Object.prototype, name);
    Object.defineProperty(Object.prototype, name, bare({ configurable: true,
      set(v) { look('set ' + name, v); look('set ' + name + ' on', this); },
      get() { look('get ' + name + ' on', this); return before && before.value; } }));
    undo.push(() => (before ? Object.defineProperty(Object.prototype, name, bare(before)) : delete Object.prototype[name]));
  }
  const wrap = (owner, name, label) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function (...rest) {
      look(label + ' this', this);
      for (let i = 0; i < rest.length; i += 1) look(label + ' arg' + i, rest[i]);
      return apply(original, this, rest);
    };
    undo.push(() => { owner[name] = original; });
  };
  wrap(Function.prototype, 'call', 'call');
  wrap(Function.prototype, 'apply', 'apply');
  wrap(Function.prototype, 'bind', 'bind');
  for (const name of ['assign', 'create', 'defineProperty', 'keys', 'hasOwn', 'entries', 'freeze', 'values']) wrap(Object, name, 'Object.' + name);
  wrap(JSON, 'stringify', 'JSON.stringify');
  wrap(JSON, 'parse', 'JSON.parse');
  wrap(Map.prototype, 'get', 'Map.get');
  wrap(Map.prototype, 'set', 'Map.set');
  wrap(Array.prototype, Symbol.iterator, 'Array.iterator');
  wrap(Promise.prototype, 'then', 'Promise.then');
  const channel = window.webkit.messageHandlers.velorin;
  wrap(channel, 'postMessage', 'handler.postMessage');
  wrap(Object.getPrototypeOf(channel), 'postMessage', 'handler prototype postMessage');
  let pending;
  try {
    pending = window.__VELORIN_HOST__.core.invoke('load_settings', {});
  } finally {
    for (let i = undo.length - 1; i >= 0; i -= 1) undo[i]();
  }
  pending.then((v) => done({ caught, answered: typeof v === 'object' && v !== null && 'base_url' in v }),
    (e) => done({ caught, answered: false, error: String(e) }));`;

describe('script in our document against the bridge and the page', { skip: driverMissing, timeout: 180000 }, () => {
  let home;
  let root;
  let app;
  let session;

  before(async () => {
    home = makeHome({ skip_intro: true, use_keychain: false, auth_token: 'tok-page-trust', user_id: 'u1' });
    root = path.join(home, 'Velorin');
    fs.mkdirSync(root, { recursive: true });
    app = await launch({ home, env: busEnv() });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('catches no key on the way of a message, and a data: frame with what it caught is refused and marked', async () => {
    const first = await session.executeAsync(CATCH_THE_KEY);
    assert.deepEqual(first, { caught: [], answered: true });

    // A data: frame goes past the handler's own member to its prototype's,
    // with a key of the right shape (what a leak would have given it). Our
    // page's policy keeps a frame's own script from running; WebDriver runs
    // the attacker's in it.
    await session.executeAsync(`const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.id = 'dataFrame';
      frame.src = 'data:text/html,' + encodeURIComponent('<p>data</p>');
      frame.onload = () => done(true);
      document.body.appendChild(frame);`);
    const frame = await session.command('POST', '/element', { using: 'css selector', value: '#dataFrame' });
    await session.command('POST', '/frame', { id: frame });
    let heard;
    try {
      heard = await session.executeAsync(`const done = arguments[0];
        const channel = window.webkit.messageHandlers.velorin;
        const post = Object.getPrototypeOf(channel).postMessage;
        post.call(channel, { cmd: 'write_file', bytes: false, key: '0'.repeat(64),
          args: JSON.stringify({ relPath: 'framed.txt', dataBase64: 'eA==' }) })
          .then((v) => done({ answer: String(v) }), (e) => done({ refused: String((e && e.message) || e) }));`);
    } finally {
      await session.command('POST', '/frame', { id: null });
      await session.execute("document.getElementById('dataFrame').remove();");
    }
    assert.deepEqual(heard, { refused: 'calls are accepted only from the embedded page' });
    assert.equal(fs.existsSync(path.join(root, 'framed.txt')), false);
    // Marked as the data: frame it came from, not as an unmarked one.
    await waitFor(() => app.output().includes('[bridge] refused a message from a data: document'), 5000,
      'the refusal logged');
    assert.ok(!app.output().includes('from an unmarked frame'), app.output());
  });

  it('runs no javascript: address, from a link, a location or an inline frame', async () => {
    await session.execute(`document.title = 'Before';
      const link = document.createElement('a');
      link.id = 'jsLink';
      link.href = "javascript:document.title='LINK-RAN'";
      link.textContent = 'a link built from outside text';
      link.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:8px';
      document.body.appendChild(link);`);
    const found = await session.command('POST', '/element', { using: 'css selector', value: '#jsLink' });
    await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
    await session.execute(`location.href = "javascript:document.title='LOCATION-RAN'";`);
    await session.execute(`const frame = document.createElement('iframe');
      frame.id = 'inlineFrame';
      frame.srcdoc = '<a id="in" href="javascript:parent.document.title=\\'FRAME-LINK-RAN\\'">in</a>' +
        '<script>parent.document.title = "INLINE-SCRIPT-RAN";<' + '/script>';
      window.__framesLoaded = 0;
      frame.addEventListener('load', () => { window.__framesLoaded += 1; });
      document.body.appendChild(frame);
      const data = document.createElement('iframe');
      data.id = 'dataScriptFrame';
      data.src = 'data:text/html,' + encodeURIComponent('<script>parent.postMessage("data-script-ran", "*");<' + '/script>');
      window.__frameSaid = 'nothing';
      window.addEventListener('message', (e) => { if (e.source === data.contentWindow) window.__frameSaid = e.data; });
      data.addEventListener('load', () => { window.__framesLoaded += 1; });
      document.body.appendChild(data);`);
    // Both documents loaded (a script of theirs would have run by then).
    await waitFor(async () => (await session.execute('return window.__framesLoaded;')) === 2, 10000, 'the two frames loaded');
    const frame = await session.command('POST', '/element', { using: 'css selector', value: '#inlineFrame' });
    await session.command('POST', '/frame', { id: frame });
    try {
      const inner = await session.command('POST', '/element', { using: 'css selector', value: '#in' });
      await session.command('POST', `/element/${Object.values(inner)[0]}/click`, {});
    } finally {
      await session.command('POST', '/frame', { id: null });
    }
    await sleep(1000);
    assert.equal(await session.execute('return document.title;'), 'Before');
    assert.equal(await session.execute('return window.__frameSaid;'), 'nothing', 'a data: frame runs no script of its own');
    assert.equal(await session.execute('return location.href;'), 'velorin://app/index.html');
    // The page itself goes on working.
    assert.equal((await session.invoke('load_settings', {})).ok, true);
    await session.execute(`for (const id of ['jsLink', 'inlineFrame', 'dataScriptFrame']) document.getElementById(id).remove();`);
  });
});
