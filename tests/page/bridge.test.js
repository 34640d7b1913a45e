'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

// The host's one shape (host/injected/bridge.js): core.invoke; an invoke
// anywhere else on the object is not the host's and is never called.
test('invoke resolves to core.invoke, and to nothing else', async (t) => {
  const host = new FakeHost({ ping: () => 'pong' });
  const p = await loadPage({ host });
  assert.equal(await p.page('invoke')('ping', { a: 1 }), 'pong');
  assert.deepEqual(host.called('ping')[0].args, { a: 1 });
  p.close();
  const other = new FakeHost({ ping: () => 'pong' }, { shape: 'top-level' });
  const q = await loadPage({ host: other });
  await assert.rejects(q.page('invoke')('ping', {}), /unavailable/);
  assert.equal(other.called('ping').length, 0);
  q.close();
});

test('without the host object every bridge function fails cleanly', async (t) => {
  const p = await loadPage({ noHost: true });
  t.after(() => p.close());
  await assert.rejects(p.page('invoke')('get_state', {}), /unavailable/);
  const handle = await p.page('listen')('tray', () => assert.fail('never called'));
  assert.equal(typeof handle.cancel, 'function');
  await assert.rejects(p.page('dialogOpen')({}), { message: 'Dialog plugin unavailable' });
  assert.equal(await p.page('isAutostartEnabled')(), false);
  assert.equal(await p.page('enableAutostart')(), undefined);
  assert.equal(await p.page('disableAutostart')(), undefined);
  // The page still renders; the failed settings load is logged.
  assert.deepEqual(p.errors, []);
  assert.match(p.byId('log').textContent, /\[warn\] cannot load settings: .*unavailable/);
});

test('the plug-ins resolve from the host object once', async (t) => {
  const host = new FakeHost({}, { autostart: false });
  const seen = [];
  host.object.dialog = { open: async (opts) => (seen.push(['open', opts]), '/picked') };
  host.object.autostart = {
    enable: async () => seen.push(['enable']),
    disable: async () => seen.push(['disable']),
    isEnabled: async () => true,
  };
  // Under another name the plug-ins are not the host's.
  host.object.plugin = { dialog: { open: async () => seen.push(['plugin.open']) } };
  const p = await loadPage({ host });
  t.after(() => p.close());
  assert.equal(await p.page('dialogOpen')({ directory: true }), '/picked');
  assert.equal(await p.page('isAutostartEnabled')(), true);
  await p.page('enableAutostart')();
  await p.page('disableAutostart')();
  assert.deepEqual(seen.map((s) => s[0]), ['open', 'enable', 'disable']);
  // Later changes of the host object are not seen.
  host.object.core.invoke = async () => 'replaced';
  host.commands.ping = () => 'original';
  assert.equal(await p.page('invoke')('ping', {}), 'original');
});
