'use strict';
// Notification events and document commands through the real program
// against the fake service over TLS: what each request carries (method,
// path, query, token header) and that ids stay inside one path segment.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, removeHome } = require('./webdriver');
const { FakeService } = require('./fake_service');
const { makeTestCertificates, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, busEnv } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('collaboration commands against the service', { skip, timeout: 120000 }, () => {
  let certs;
  let fake;
  let home;
  let app;
  let session;
  const call = (cmd, args) => session.invoke(cmd, args);
  const only = (pathPattern) => {
    const sent = fake.requests(pathPattern);
    assert.equal(sent.length, 1, `one request to ${pathPattern}, got ${sent.map((r) => r.target).join(', ')}`);
    return sent[0];
  };

  before(async () => {
    certs = makeTestCertificates();
    fake = await new FakeService(certs).start();
    fake.events = [
      { event_id: 'ev/1', group_id: 'g 1', kind: 'feedback', text: '<b>not markup</b>' },
      { event_id: 'ev-2', group_id: 'g2', kind: 'share' },
    ];
    fake.documents.set('d 1', { document_id: 'd 1', title: 'Notes.md', is_published: false });
    fake.feedback.set('../delete_user', { feedback: [{ feedback_id: 7, feedback: 'kept in its segment' }] });
    home = makeHome({
      base_url: `${fake.base}/api/`, auth_token: fake.token, user_id: 'u-collab', use_keychain: false, skip_intro: true,
    });
    app = await launch({ home, caBundle: certs.bundleFile, env: busEnv() });
    session = app.session;
    await session.waitForHost();
  });

  after(async () => {
    if (app) await app.close();
    if (fake) await fake.stop();
    if (home) await removeHome(home);
    if (certs) certs.cleanup();
  });

  it('lists notification events with the default query and the stored token', async () => {
    fake.clear();
    const got = await call('get_notification_events', {});
    assert.deepEqual(got, { ok: true, value: { events: fake.events, total_count: 2 } }, 'extra reply keys are dropped');
    const sent = only('/api/notification_events');
    assert.equal(sent.method, 'GET');
    assert.equal(sent.query, 'page=1&page_size=100&include_acknowledged=false&include_dismissed=false');
    assert.equal(sent.headers['auth-token'], fake.token);
    assert.equal(sent.body, '');
  });

  it('sends the given query values in order, form-encoded', async () => {
    fake.clear();
    const got = await call('get_notification_events',
      { groupId: 'g 1&x=y', includeAcknowledged: true, includeDismissed: null, page: 0, pageSize: 4294967295 });
    assert.equal(got.ok, true, got.error);
    assert.equal(only('/api/notification_events').query,
      'page=0&page_size=4294967295&group_id=g+1%26x%3Dy&include_acknowledged=true&include_dismissed=false');
    fake.clear();
    await call('get_notification_events', { groupId: '' });
    assert.doesNotMatch(only('/api/notification_events').query, /group_id/);
  });

  it('acknowledges an event by POST with its id as one encoded segment', async () => {
    fake.clear();
    const got = await call('acknowledge_notification_event', { eventId: 'ev/1' });
    assert.deepEqual(got, { ok: true, value: { action: 'acknowledge', event_id: 'ev/1', ok: true } });
    const sent = only(/acknowledge$/);
    assert.deepEqual([sent.method, sent.rawPath, sent.query, sent.body],
      ['POST', '/api/notification_events/ev%2F1/acknowledge', '', '']);
    assert.equal(sent.headers['auth-token'], fake.token);

    // The service now leaves it out of the default listing.
    const listed = await call('get_notification_events', {});
    assert.deepEqual(listed.value.events.map((e) => e.event_id), ['ev-2']);
  });

  it('dismisses without a body and shares with a JSON note as given', async () => {
    fake.clear();
    assert.equal((await call('dismiss_notification_event', { eventId: 'ev-2' })).ok, true);
    const dismissed = only(/dismiss$/);
    assert.deepEqual([dismissed.method, dismissed.rawPath, dismissed.body], ['POST', '/api/notification_events/ev-2/dismiss', '']);
    const cases = [[{ note: '  two  ' }, '{"note":"  two  "}'], [{}, '{"note":null}']];
    for (const [extra, body] of cases) {
      fake.clear();
      assert.equal((await call('share_notification_event', { eventId: 'ev-2', ...extra })).ok, true);
      const shared = only(/share$/);
      assert.deepEqual([shared.method, shared.rawPath, shared.body], ['POST', '/api/notification_events/ev-2/share', body]);
      assert.match(shared.headers['content-type'], /^application\/json/);
      assert.equal(shared.headers['auth-token'], fake.token);
    }
  });

  it('words acknowledge failures and takes an empty 2xx answer as success', async () => {
    fake.clear();
    assert.deepEqual(await call('acknowledge_notification_event', { eventId: 'missing' }),
      { ok: false, error: 'Acknowledge failed: 404 Not Found' });
    fake.answer('/api/notification_events/ev-2/acknowledge', 204, '');
    const empty = await call('acknowledge_notification_event', { eventId: 'ev-2' });
    assert.equal(empty.ok, true, empty.error);
    fake.clear();
    assert.deepEqual(await call('acknowledge_notification_event', { eventId: 'ev-2', apiBase: '  ' }),
      { ok: false, error: 'builder error' });
    assert.deepEqual(fake.requests(), []);
  });

  it('keeps a document id such as ../delete_user inside its feedback segment', async () => {
    fake.clear();
    const got = await call('get_document_feedback', { docId: '../delete_user' });
    assert.deepEqual(got, { ok: true, value: { feedback: [{ feedback_id: 7, feedback: 'kept in its segment' }] } });
    const sent = only(/feedback$/);
    assert.deepEqual([sent.method, sent.rawPath, sent.query], ['GET', '/api/documents/..%2Fdelete_user/feedback', '']);
    assert.equal(sent.headers['auth-token'], fake.token);
    assert.deepEqual(fake.requests('/api/delete_user'), []);

    fake.clear();
    // An encoded ".." is still a dot segment to URL parsers, so such an id is refused unsent.
    assert.deepEqual(await call('get_document_feedback', { docId: '..' }),
      { ok: false, error: 'docId ".." cannot be used as a path segment' });
    assert.deepEqual(fake.requests(), []);
    fake.clear();
    assert.deepEqual(await call('get_document_feedback', { docId: 'a?b#c' }), { ok: false, error: 'Feedback failed: 404 Not Found' });
    assert.equal(only(/feedback$/).rawPath, '/api/documents/a%3Fb%23c/feedback');
  });

  it('loads document metadata by query', async () => {
    fake.clear();
    assert.deepEqual(await call('get_document_meta', { docId: 'd 1' }),
      { ok: true, value: { document_id: 'd 1', is_published: false, title: 'Notes.md' } });
    const sent = only('/api/load_document_by_id');
    assert.deepEqual([sent.method, sent.query, sent.headers['auth-token']], ['GET', 'document_id=d+1', fake.token]);
    assert.deepEqual(await call('get_document_meta', { docId: 'nope' }),
      { ok: false, error: 'Load document failed: 404 Not Found' });
  });
});
