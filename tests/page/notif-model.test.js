'use strict';
// The page's notification model: scores, labels, index, path lookups, times.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

const NOW = Date.parse('2026-03-10T12:00:00Z');
const HOUR = 3600000;

async function modelPage() {
  const host = new FakeHost({ load_settings: () => ({ root_path: '/r/Root/' }) });
  const p = await loadPage({ host });
  p.window.Date.now = () => NOW;
  p.byId('root').value = '/r/Root/';
  return p;
}

const iso = (ms) => new Date(ms).toISOString();

test('score, intensity, labels and classes follow the tables', async (t) => {
  const p = await modelPage();
  t.after(() => p.close());
  const rank = (e) => p.window.computeNotifRank(e);
  const all = (v) => ({ severity: v, certainty: v, relevance: v, novelty: v });
  const cases = [
    [{ ...all('HIGH'), created_at: iso(NOW) }, 220],
    [{ ...all('MEDIUM'), created_at: iso(NOW - 84 * HOUR) }, 110],
    [{ created_at: iso(NOW - 200 * HOUR) }, 0],
    [{ ...all('high') }, 200],
    [{ severity: 'HIGH' }, 70],
    [{ certainty: 'medium', novelty: 'LOW' }, 30],
    [{ created_at: iso(NOW - 4.2 * HOUR) }, 20],
    [{ created_at: iso(NOW + 168 * HOUR) }, 40],
    [{ severity: 'HIGH', created_at: 'not a time' }, 70],
  ];
  for (const [event, want] of cases) assert.equal(rank(event), want, JSON.stringify(event));

  const intensity = (e) => p.window.notifIntensity(e);
  assert.deepEqual([intensity({ novelty: 'HIGH' }), intensity({ severity: 'Medium' }), intensity({}), intensity(null)],
    ['high', 'medium', 'low', 'low']);

  const labels = [
    ['potential_conflict', 'Potential conflict', 'intent-conflict'],
    ['relevant_update', 'Relevant update', 'intent-update'],
    ['hidden_overlap', 'Hidden overlap', 'intent-overlap'],
    ['quiet_validation', 'Quiet validation', 'intent-validation'],
    ['fresh_idea', 'fresh_idea', ''],
    [undefined, 'Update', ''],
    ['', 'Update', ''],
  ];
  for (const [intent, label, cls] of labels) {
    assert.equal(p.window.notifIntentLabel(intent), label);
    assert.equal(p.window.notifIntentClass(intent), cls);
  }
});

test('unread test, alternative keys and the index keep the best open event', async (t) => {
  const p = await modelPage();
  t.after(() => p.close());
  const w = p.window;
  const unread = [
    [{ event_id: 'a' }, true],
    [{ event_id: 'a', delivery_action: 'DROP' }, false],
    [{ event_id: 'a', acknowledged_at: '2026-01-01T00:00:00Z' }, false],
    [{ event_id: 'a', dismissed_at: 'x' }, false],
    [{ delivery_action: 'push' }, false],
    [{ event_id: 'a', acknowledged_at: '' }, true],
  ];
  for (const [event, want] of unread) assert.equal(w.isUnreadNotificationEvent(event), want, JSON.stringify(event));

  assert.equal(w.getEventDocId({ targetDocId: 'b', document_id: 'c' }), 'b');
  assert.equal(w.getEventDocId({ documentId: 'd' }), 'd');
  assert.equal(w.getEventChunkId({ chunkId: 'k' }), 'k');
  assert.equal(w.getEventChunkId({}), null);

  w.eval('NOTIF_STATE').events = [
    { event_id: '1', target_doc_id: 'D', target_chunk_id: 'c1', severity: 'MEDIUM' },
    { event_id: '2', target_doc_id: 'D', target_chunk_id: 'c1', certainty: 'MEDIUM' },
    { event_id: '3', document_id: 'D', chunk_id: 'c2', severity: 'HIGH', acknowledged_at: 'x' },
    { event_id: '4', targetDocId: 'E', targetChunkId: 'c3', novelty: 'HIGH' },
  ];
  w.rebuildNotifIndex();
  assert.equal(w.getNotifEntryForChunk('c1').event.event_id, '1', 'equal scores keep the earlier event');
  assert.equal(w.getNotifEntryForChunk('c2'), null, 'closed events stay out');
  assert.equal(w.getNotifEntryForChunk(''), null);
  assert.equal(w.getNotifEntryForChunk('c3').rank, 30);
  assert.deepEqual([w.getNotifScoreForDoc('D'), w.getNotifScoreForDoc('E'), w.getNotifScoreForDoc('F')], [35, 30, 0]);
});

test('clamp and the path lookups', async (t) => {
  const p = await modelPage();
  t.after(() => p.close());
  const w = p.window;
  assert.deepEqual(
    [w.clampText('abcdefgh', 5), w.clampText('  abc  ', 5), w.clampText('   ', 5), w.clampText(null, 5), w.clampText('abcd', 2)],
    ['ab...', 'abc', '', '', 'a...'],
  );
  w.eval(`STATE = { files: {
    'C:\\\\elsewhere\\\\x.md': { document_id: 'out' },
    '/r/Root/Team [g1]/a.md': { document_id: 'A' },
    '/r/Root/b.md': { documentId: 'B' },
    '/r/Root/dup.md': { document_id: 'A' },
    '/r/Root/none.md': {}
  }, groups: {} }`);
  assert.equal(w.findRelPathByDocId('A'), 'Team [g1]/a.md');
  assert.equal(w.findRelPathByDocId('B'), 'b.md');
  assert.equal(w.findRelPathByDocId('out'), null, 'the first match lies outside: no answer');
  assert.equal(w.findRelPathByDocId('zz'), null);
  assert.equal(w.relPathFromAbs('/r/Root/x/y.md'), 'x/y.md');
  assert.equal(w.relPathFromAbs('/r/Rooted/y.md'), null);
  if (typeof w.getDocIdForRel === 'function') {
    assert.equal(w.getDocIdForRel('Team [g1]//a.md/'), 'A');
    assert.equal(w.getDocIdForRel('b.md', '/r/Root'), 'B');
    assert.equal(w.getDocIdForRel('none.md'), null);
    assert.equal(w.getDocIdForRel('b.md', '/other'), null);
  }
  p.byId('root').value = '';
  assert.equal(w.findRelPathByDocId('A'), null, 'no root: nothing is found');
});

test('time texts and pills', async (t) => {
  const p = await modelPage();
  t.after(() => p.close());
  const w = p.window;
  const rel = [
    [NOW - 90 * 1000, '2m ago'],
    [NOW + 36 * HOUR, 'in 2d'],
    [NOW - 10 * 1000, 'just now'],
    [NOW, 'just now'],
    [NOW + 10 * 1000, 'in under a minute'],
    [NOW - 5 * HOUR, '5h ago'],
    [NOW + 59 * 60000, 'in 59m'],
  ];
  for (const [ms, want] of rel) assert.equal(w.formatRelativeWhen(iso(ms)), want, iso(ms));
  assert.equal(w.formatRelativeWhen('garbage'), '');
  assert.equal(w.formatAbsoluteWhen('garbage'), 'garbage');
  assert.equal(w.formatWhen(''), '');
  const abs = w.formatAbsoluteWhen(iso(NOW));
  assert.match(abs, /2026/);
  assert.equal(w.formatWhen(iso(NOW)), abs + ' (just now)');
  assert.equal(w.formatWhen('garbage'), 'garbage');

  const box = p.document.createElement('div');
  w.appendNotifTimePills(box, iso(NOW - 5 * HOUR), 'push');
  w.appendNotifTimePills(box, '', '');
  assert.deepEqual([...box.children].map((n) => [n.className, n.textContent.split(' · ')[0]]), [
    ['notif-meta-pill', 'PUSH'],
    ['notif-meta-pill time-pill', '5h ago'],
    ['notif-meta-pill time-pill', 'Unknown time'],
  ]);
});
