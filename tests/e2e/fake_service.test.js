'use strict';
// The fake-service process the end-to-end tests rely on: its switches as
// seen by a plain client, and that it goes away with its test.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { FakeService, fakeServicePath } = require('./fake_service_client');

const skip = fs.existsSync(fakeServicePath()) ? false : `not built: ${fakeServicePath()}`;

describe('fake-service process', { skip, timeout: 60000 }, () => {
  let fake;
  const get = (path, init) => fetch(fake.base + path, { signal: AbortSignal.timeout(10000), ...init });

  before(async () => { fake = await FakeService.start({ tls: false }); });
  after(async () => { if (fake) await fake.stop(); });

  it('answers a script in order per method, then the route again, and logs every request', async () => {
    await fake.script('GET', '/load_groups', [[200, { page: 1 }], [503, 'busy', { contentType: 'text/plain' }]]);
    await fake.answer('/load_groups', 404, { detail: 'canned' }, { method: 'POST' });
    const seen = [];
    for (const method of ['POST', 'GET', 'GET', 'GET']) {
      const res = await get('/load_groups?page=1', { method });
      seen.push([method, res.status, await res.text()]);
    }
    assert.deepEqual(seen, [
      ['POST', 404, '{"detail":"canned"}'],
      ['GET', 200, '{"page":1}'],
      ['GET', 503, 'busy'],
      ['GET', 401, '{"detail":"Not authenticated"}'],
    ]);
    const log = await fake.requests('/load_groups');
    assert.deepEqual(log.map((r) => [r.method, r.target, r.params]), seen.map(([m]) => [m, '/load_groups?page=1', [['page', '1']]]));
    await fake.reset();
    assert.deepEqual(await fake.requests(), []);
  });

  it('holds a body until released and serves the model it was given', async () => {
    await fake.model({ users: { ann: { password: 'pw', auth_token: 't-ann', user_id: 'u1' } } });
    await fake.holdBody('/login');
    let arrived = false;
    const pending = get('/login', { method: 'POST', body: '{"username":"ann","password":"pw"}' })
      .then((res) => res.json()).then((body) => { arrived = true; return body; });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(arrived, false);
    await fake.releaseBody('/login');
    assert.deepEqual(await pending, { auth_token: 't-ann', user_id: 'u1' });
  });

  // The page tells open events from History by the triage times the service
  // answers (`acknowledged_at`, `dismissed_at`); a fake that marked them any
  // other way would leave History empty and bring triaged events back.
  it('marks triage with the times the page reads, and lists by them', async () => {
    await fake.model({
      tokens: ['t-1'],
      events: [{ event_id: 'e1', delivery_action: 'push' }, { event_id: 'e2' }, { event_id: 'e3' }],
    });
    const auth = { headers: { 'Auth-Token': 't-1' } };
    for (const [id, action] of [['e1', 'acknowledge'], ['e2', 'dismiss']]) {
      const res = await get(`/notification_events/${id}/${action}`, { method: 'POST', ...auth });
      assert.equal(res.status, 200);
    }
    const list = async (ack, dis) => (await (await get(
      `/notification_events?page=1&page_size=100&include_acknowledged=${ack}&include_dismissed=${dis}`, auth)).json());
    const open = await list(false, false);
    assert.deepEqual(open.events.map((e) => e.event_id), ['e3']);
    assert.equal(open.total_count, 1);
    const all = await list(true, true);
    const byId = Object.fromEntries(all.events.map((e) => [e.event_id, e]));
    assert.deepEqual(Object.keys(byId).sort(), ['e1', 'e2', 'e3']);
    for (const [id, field] of [['e1', 'acknowledged_at'], ['e2', 'dismissed_at']]) {
      assert.ok(Number.isFinite(Date.parse(byId[id][field])), `${id}.${field}: ${byId[id][field]}`);
    }
    for (const e of all.events) {
      assert.equal('acknowledged' in e || 'dismissed' in e, false, `no boolean marks: ${JSON.stringify(e)}`);
    }
    assert.equal(byId.e3.acknowledged_at ?? byId.e3.dismissed_at ?? null, null);
    assert.deepEqual((await list(true, false)).events.map((e) => e.event_id), ['e1', 'e3']);
    assert.deepEqual((await list(false, true)).events.map((e) => e.event_id), ['e2', 'e3']);
  });

  it('ends when its standard input closes', async () => {
    const other = await FakeService.start({ tls: true });
    assert.match(other.base, /^https:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(fs.existsSync(other.caFile));
    const exited = new Promise((r) => other.child.once('exit', r));
    other.child.stdin.end();
    assert.equal(await exited, 0);
    assert.equal(fs.existsSync(other.caFile), false, 'the CA goes with it');
  });
});
