'use strict';
// Notification events and document commands through the real program
// against the fake service over TLS: what each request carries (method,
// path, query, token header) and that ids stay inside one path segment.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { patience } = require('./webdriver');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('collaboration commands against the service', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let session;
  const call = (cmd, args) => session.invoke(cmd, args);
  const token = 'tok-e2e-service';
  const events = [
    { event_id: 'ev/1', group_id: 'g 1', kind: 'feedback', text: '<b>not markup</b>' },
    { event_id: 'ev-2', group_id: 'g2', kind: 'share' },
  ];
  const only = async (pathPattern) => {
    const sent = await fake.requests(pathPattern);
    assert.equal(sent.length, 1, `one request to ${pathPattern}, got ${sent.map((r) => r.target).join(', ')}`);
    return sent[0];
  };

  before(async () => {
    run = await startWithService({
      config: (service) => ({
        base_url: `${service.base}/`, auth_token: token, user_id: 'u-collab', use_keychain: false, skip_intro: true,
      }),
      prepare: (service) => service.model({
        tokens: [token],
        events,
        documents: { 'd 1': { document_id: 'd 1', title: 'Notes.md', is_published: false } },
        feedback: { '../delete_user': { feedback: [{ feedback_id: 7, feedback: 'kept in its segment' }] } },
      }),
    });
    ({ fake, session } = run);
    // The page's own polls (notifications, feedback, connection) would add
    // requests of their own; here only the test's calls may reach the fake.
    await waitFor(() => session.execute('return SETTINGS_LOADED === true;'), 20000, 'the settings load');
    await session.execute(`
      for (const timer of PAGE_POLL_TIMERS) clearInterval(timer);
      for (const timer of [connPoll, notifPoll, feedbackPoll]) if (timer) clearInterval(timer);
      connPoll = notifPoll = feedbackPoll = null;`);
    // Requests the page sent before that are let through first: the fake
    // hears nothing new for a while (longer on a busy machine).
    const quiet = 1500 * patience();
    let heard = -1;
    let since = Date.now();
    await waitFor(async () => {
      const now = (await fake.requests()).length;
      if (now !== heard) [heard, since] = [now, Date.now()];
      return Date.now() - since >= quiet;
    }, 60000, 'the page\'s own requests to end');
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('lists notification events with the default query and the stored token', async () => {
    await fake.clear();
    const got = await call('get_notification_events', {});
    assert.deepEqual(got, { ok: true, value: { events: events, total_count: 2 } }, 'extra reply keys are dropped');
    const sent = await only('/notification_events');
    assert.equal(sent.method, 'GET');
    assert.equal(sent.query, 'page=1&page_size=100&include_acknowledged=false&include_dismissed=false');
    assert.equal(sent.headers['auth-token'], token);
    assert.equal(sent.body, '');
  });

  it('sends the given query values in order, form-encoded', async () => {
    await fake.clear();
    const got = await call('get_notification_events',
      { groupId: 'g 1&x=y', includeAcknowledged: true, includeDismissed: null, page: 0, pageSize: 4294967295 });
    assert.equal(got.ok, true, got.error);
    assert.equal((await only('/notification_events')).query,
      'page=0&page_size=4294967295&group_id=g+1%26x%3Dy&include_acknowledged=true&include_dismissed=false');
    await fake.clear();
    await call('get_notification_events', { groupId: '' });
    assert.doesNotMatch((await only('/notification_events')).query, /group_id/);
  });

  it('acknowledges an event by POST with its id as one encoded segment', async () => {
    await fake.clear();
    const got = await call('acknowledge_notification_event', { eventId: 'ev/1' });
    assert.deepEqual(got, { ok: true, value: { event_id: 'ev/1', status: 'acknowledge' } });
    const sent = await only(/acknowledge$/);
    assert.deepEqual([sent.method, sent.path, sent.query, sent.body],
      ['POST', '/notification_events/ev%2F1/acknowledge', '', '']);
    assert.equal(sent.headers['auth-token'], token);

    // The service now leaves it out of the default listing.
    const listed = await call('get_notification_events', {});
    assert.deepEqual(listed.value.events.map((e) => e.event_id), ['ev-2']);
  });

  it('dismisses without a body and shares with a JSON note as given', async () => {
    await fake.clear();
    assert.equal((await call('dismiss_notification_event', { eventId: 'ev-2' })).ok, true);
    const dismissed = await only(/dismiss$/);
    assert.deepEqual([dismissed.method, dismissed.path, dismissed.body], ['POST', '/notification_events/ev-2/dismiss', '']);
    const cases = [[{ note: '  two  ' }, '{"note":"  two  "}'], [{}, '{"note":null}']];
    for (const [extra, body] of cases) {
      await fake.clear();
      assert.equal((await call('share_notification_event', { eventId: 'ev-2', ...extra })).ok, true);
      const shared = await only(/share$/);
      assert.deepEqual([shared.method, shared.path, shared.body], ['POST', '/notification_events/ev-2/share', body]);
      assert.match(shared.headers['content-type'], /^application\/json/);
      assert.equal(shared.headers['auth-token'], token);
    }
  });

  it('words acknowledge failures and takes an empty 2xx answer as success', async () => {
    await fake.clear();
    assert.deepEqual(await call('acknowledge_notification_event', { eventId: 'missing' }),
      { ok: false, error: 'Acknowledge failed: 404 Not Found' });
    await fake.answer('/notification_events/ev-2/acknowledge', 204, '');
    const empty = await call('acknowledge_notification_event', { eventId: 'ev-2' });
    assert.equal(empty.ok, true, empty.error);
    await fake.clear();
    assert.deepEqual(await call('acknowledge_notification_event', { eventId: 'ev-2', apiBase: '  ' }),
      { ok: false, error: 'builder error' });
    assert.deepEqual(await fake.requests(), []);
  });

  it('keeps a document id such as ../delete_user inside its feedback segment', async () => {
    await fake.clear();
    const got = await call('get_document_feedback', { docId: '../delete_user' });
    assert.deepEqual(got, { ok: true, value: { feedback: [{ feedback_id: 7, feedback: 'kept in its segment' }] } });
    const sent = await only(/feedback$/);
    assert.deepEqual([sent.method, sent.path, sent.query], ['GET', '/documents/..%2Fdelete_user/feedback', '']);
    assert.equal(sent.headers['auth-token'], token);
    assert.deepEqual(await fake.requests('/delete_user'), []);

    await fake.clear();
    // An encoded ".." is still a dot segment to URL parsers, so such an id is refused unsent.
    assert.deepEqual(await call('get_document_feedback', { docId: '..' }),
      { ok: false, error: 'docId ".." cannot be used as a path segment' });
    assert.deepEqual(await fake.requests(), []);
    await fake.clear();
    assert.deepEqual(await call('get_document_feedback', { docId: 'a?b#c' }), { ok: false, error: 'Feedback failed: 404 Not Found' });
    assert.equal((await only(/feedback$/)).path, '/documents/a%3Fb%23c/feedback');
  });

  it('loads document metadata by query', async () => {
    await fake.clear();
    assert.deepEqual(await call('get_document_meta', { docId: 'd 1' }),
      { ok: true, value: { document_id: 'd 1', is_published: false, title: 'Notes.md' } });
    const sent = await only('/load_document_by_id');
    assert.deepEqual([sent.method, sent.query, sent.headers['auth-token']], ['GET', 'document_id=d+1', token]);
    assert.deepEqual(await call('get_document_meta', { docId: 'nope' }),
      { ok: false, error: 'Load document failed: 404 Not Found' });
  });
});
