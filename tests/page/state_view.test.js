'use strict';
// The host's half of the bridge (host/injected/bridge.js) on a fake channel:
// a state whose `files` the host cut between records reaches the caller as
// a read-only view over the pieces. Every read gives what the frozen value
// of one JSON.parse of the same text gives, and every change is refused as
// that frozen value refuses it, whatever a page script tries.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const bridgeSource = fs.readFileSync(path.join(__dirname, '../../host/injected/bridge.js'), 'utf8')
  .replaceAll('@BRIDGE_KEY@', 'key').replaceAll('@ANSWER_HOOK@', '__answerHook')
  .replaceAll('@AUTOMATION@', 'false').replaceAll('@BENCH_PHASES@', 'false').replaceAll('@BENCH_MARKS@', 'false');
// The bridge freezes a joined member of up to so many records whole; the
// view comes for larger ones, here for any.
const limit = /const FREEZE_WHOLE_UP_TO = \d+;/;
assert.match(bridgeSource, limit);
const source = bridgeSource.replace(limit, 'const FREEZE_WHOLE_UP_TO = 0;');

// A channel whose turns come as immediates, so nothing keeps node running.
class Channel {
  constructor() {
    this.port1 = { onmessage: null };
    this.port2 = { postMessage: () => setImmediate(() => this.port1.onmessage({})) };
  }
}

// The bridge over a host that answers get_state with `text` in shared
// memory, its `files` cut at `cuts` (positions in the text).
function bridgeAnswering(text, cuts) {
  const depths = JSON.stringify({ agent: 1, files: { depth: 2, cuts }, tasks: 1 });
  let hook = null;
  let serial = 0;
  const window = {
    __answerHook: (receiver) => { hook = receiver; },
    setTimeout, fetch: async () => { throw new Error('no fetch'); },
    webkit: { messageHandlers: { velorin: { postMessage: async (message) => {
      const token = 't' + (serial += 1);
      hook(token, text, 'get_state', 'r1', depths);
      assert.equal(typeof message === 'string' ? message.split('\n')[1] : message.cmd, 'get_state');
      return { revision: 'r' + serial, memory: token, depths };
    } } } },
  };
  window.top = window;
  new Function('window', 'location', 'MessageChannel', source)(window, { protocol: 'velorin:' }, Channel);
  return window.__VELORIN_HOST__.core.invoke;
}

// A state text whose files come in the given groups of records, with a
// cut before each group and after the last.
function cutText(groups) {
  let text = '{"agent":{"status":"idle"},"files":';
  const cuts = [text.length];
  text += '{' + groups[0].join(',');
  for (const group of groups.slice(1)) {
    cuts.push(text.length);
    text += ',' + group.join(',');
  }
  cuts.push(text.length);
  return { text: text + '},"tasks":{}}', cuts };
}

function deepFreeze(value) {
  if (value !== null && typeof value === 'object') Object.values(Object.freeze(value)).forEach(deepFreeze);
  return value;
}

// What an operation gives, or the kind of error it throws.
function outcome(run) {
  try {
    const result = run();
    return result === undefined ? 'undefined' : JSON.stringify(result);
  } catch (e) {
    return 'throws ' + e.constructor.name;
  }
}

const { text, cuts } = cutText([
  ['"b":{"size":1}', '"3":{"size":2}', '"é \\"x\\" ,}{":{"size":3}'],
  // A key again in a later piece: the later value wins, the place stays.
  ['"b":{"size":4,"hash":"h"}', '"__proto__":{"size":5}'],
  ['"10":{"size":6}', '"a":{"size":7}', '"0":{"size":8}'],
]);

test('the cut member reads as the frozen value of one parse of the text', async () => {
  const invoke = bridgeAnswering(text, cuts);
  const value = await invoke('get_state', {});
  const reference = deepFreeze(JSON.parse(text));
  const reads = {
    'the whole value as JSON': (v) => v,
    'Object.keys': (v) => Object.keys(v.files),
    'Reflect.ownKeys': (v) => Reflect.ownKeys(v.files),
    'Object.values': (v) => Object.values(v.files),
    'Object.entries': (v) => Object.entries(v.files),
    'for...in': (v) => {
      const seen = [];
      for (const name in v.files) seen.push(name);
      return seen;
    },
    'spread': (v) => [Object.keys({ ...v.files }), { ...v.files }],
    'Object.assign into a fresh object': (v) => Object.assign({}, v.files),
    'members, the later of a key twice': (v) => [v.files.b, v.files['10'], v.files[0], v.files.nothing],
    'an own __proto__ member': (v) => [v.files.__proto__, Object.getPrototypeOf(v.files) === Object.prototype],
    'in and hasOwnProperty': (v) => ['b', '3', '__proto__', 'toString', 'zz', '10'].map((k) =>
      [k in v.files, Object.prototype.hasOwnProperty.call(v.files, k), Object.hasOwn(v.files, k)]),
    'records frozen': (v) => Object.values(v.files).map((r) => Object.isFrozen(r)),
    'a descriptor\'s value and enumerability': (v) => {
      const d = Object.getOwnPropertyDescriptor(v.files, 'a');
      return [d.value, d.enumerable];
    },
    'the type': (v) => [typeof v.files, Array.isArray(v.files), Object.prototype.toString.call(v.files)],
    'Object.isFrozen of the value': (v) => Object.isFrozen(v),
  };
  for (const [name, read] of Object.entries(reads)) {
    assert.equal(outcome(() => read(value)), outcome(() => read(reference)), name);
  }
  assert.equal(JSON.stringify(value), JSON.stringify(reference));
});

test('every change of the view is refused as by a frozen object, traps put on Object.prototype or not', async () => {
  const invoke = bridgeAnswering(text, cuts);
  const value = await invoke('get_state', {});
  const reference = deepFreeze(JSON.parse(text));
  // What a page script may try on the value all callers share, in strict code.
  const writes = {
    'assign a member': (f) => { f.b = { size: 0 }; },
    'assign a new member': (f) => { f.fresh = 1; },
    'assign the own __proto__': (f) => { f.__proto__ = {}; },
    'change a record': (f) => { f.b.size = 0; },
    'delete a member': (f) => delete f.b,
    'delete a member it does not have': (f) => delete f.nothing,
    'define a member': (f) => Object.defineProperty(f, 'fresh', { value: 1 }),
    'Object.assign onto it': (f) => Object.assign(f, { b: 0 }),
    'a new prototype': (f) => Object.setPrototypeOf(f, {}),
    'the same prototype': (f) => Object.setPrototypeOf(f, Object.prototype) === f,
    'Reflect.set': (f) => Reflect.set(f, 'b', 0),
    'Reflect.deleteProperty': (f) => Reflect.deleteProperty(f, 'a'),
    'an heir assigns a member it inherits': (f) => { Object.create(f).b = 0; },
    'an heir assigns a member of its own': (f) => {
      const heir = Object.create(f);
      heir.mine = 1;
      return heir.mine;
    },
  };
  const run = (f) => Object.fromEntries(Object.entries(writes).map(([name, write]) => [name, outcome(() => write(f))]));
  const expected = run(reference.files);
  assert.deepEqual(run(value.files), expected);
  const traps = ['set', 'defineProperty', 'deleteProperty', 'setPrototypeOf', 'get', 'has'];
  try {
    for (const trap of traps) Object.prototype[trap] = () => true;
    assert.deepEqual(run(value.files), expected, 'with traps on Object.prototype');
  } finally {
    for (const trap of traps) delete Object.prototype[trap];
  }
  assert.equal(JSON.stringify(value), JSON.stringify(reference), 'nothing changed');
});

test('the view can be frozen by a caller, and is frozen from then on', async () => {
  const value = await bridgeAnswering(text, cuts)('get_state', {});
  assert.equal(Object.freeze(value.files), value.files);
  assert.deepEqual([Object.isFrozen(value.files), Object.isExtensible(value.files)], [true, false]);
  assert.equal(Object.getOwnPropertyDescriptor(value.files, 'b').writable, false);
  assert.throws(() => { value.files.b = 1; }, TypeError);
  assert.equal(JSON.stringify(value), JSON.stringify(JSON.parse(text)));
});
