'use strict';
// Passage highlighting over Markdown and plain-text previews.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

async function previewPage(storage = { debugHighlight: '1' }) {
  const host = new FakeHost({ load_settings: () => ({}) });
  return loadPage({ host, seedStorage: storage });
}

// Shows text the way a local preview does and returns the container.
function show(p, text, markdown = true) {
  p.window.eval(`(() => {
    const slot = resetPreviewSlot();
    showTextPreview(slot, ${JSON.stringify(text)}, ${markdown});
  })()`);
  return markdown ? p.byId('preview').querySelector('.md-preview') : p.byId('preview').querySelector('pre');
}

const marks = (root) => [...root.querySelectorAll('mark.passage-highlight')].map((m) => m.textContent);
const highlight = (p, snippet, opts = {}) => p.window.eval(`highlightPassage(${JSON.stringify(snippet)}, ${JSON.stringify(opts)})`);

test('passages are found across paragraphs, through Markdown, spacing, punctuation and case', async (t) => {
  const p = await previewPage();
  t.after(() => p.close());
  const doc = [
    '# Project plan',
    '',
    'The first paragraph ends here.',
    'The second paragraph starts there.',
    '',
    '- **Bold item** with a list marker',
    '',
    'Budget: costs, risks; and timelines matter.',
  ].join('\n');
  const cases = [
    ['paragraph ends here. The second paragraph', ['paragraph ends here.', 'The second paragraph']],
    ['- **Bold item** with a list marker', ['Bold item', ' with a list marker']],
    ['# Project plan', ['Project plan']],
    ['PARAGRAPH ENDS\nHERE.', ['paragraph ends here.']],
    ['costs risks and timelines', ['costs, risks; and timelines']],
  ];
  for (const [snippet, want] of cases) {
    const root = show(p, doc);
    assert.equal(highlight(p, snippet), true, snippet);
    assert.deepEqual(marks(root), want, snippet);
  }
  // Marking and clearing leave the same text nodes behind.
  const root = show(p, doc);
  const before = root.innerHTML;
  highlight(p, 'paragraph ends here. The second paragraph');
  p.window.eval('clearPreviewHighlights()');
  assert.equal(root.innerHTML, before);
});

test('the outline, the empty passage and the missing container', async (t) => {
  const p = await previewPage();
  t.after(() => p.close());
  let root = show(p, 'Alpha beta gamma words here\n\nDelta epsilon zeta remaining text\n\nNothing else');
  assert.equal(highlight(p, 'zeta epsilon different order remaining'), true);
  const outlined = [...root.querySelectorAll('.preview-outline')].map((n) => n.textContent);
  assert.deepEqual(outlined, ['Delta epsilon zeta remaining text']);
  assert.equal(highlight(p, 'unrelated phrase zzzz qqqq'), false);
  assert.equal(root.querySelectorAll('.preview-outline').length, 0);

  root = show(p, 'Alpha beta\n\nAlpha beta');
  assert.equal(highlight(p, 'alpha beta gamma delta'), true);
  assert.deepEqual(marks(root), [], 'a partial needle matches nothing');
  assert.deepEqual([...root.querySelectorAll('.preview-outline')].map((n) => n.textContent), ['Alpha beta'],
    'the earlier block wins a tie');

  root = show(p, 'plain words in a plain preview', false);
  assert.equal(highlight(p, 'preview words unrelated tokens'), true);
  assert.ok(root.classList.contains('preview-outline'), 'a plain preview is outlined whole');
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(root.classList.contains('preview-outline'), false);

  highlight(p, 'plain words', { lock: true });
  assert.deepEqual(marks(root), ['plain words']);
  assert.equal(highlight(p, '   '), false);
  assert.deepEqual(marks(root), ['plain words'], 'an empty passage changes nothing');
  assert.equal(p.page('PREVIEW_STATE.locked'), true);

  p.window.eval('setPreviewState(null, "")');
  assert.equal(highlight(p, 'plain words'), false);
});

test('candidates, anchors and the passage index', async (t) => {
  const p = await previewPage();
  t.after(() => p.close());
  const w = p.window;
  assert.deepEqual([...w.eval('buildAnchorSegments("one two three four five")')], []);
  assert.equal(w.eval('buildAnchorSegments("one two three four five six").length'), 1);
  show(p, 'one two three four');
  assert.equal(w.eval('findAnchorInPreview("one two three four")'), null);
  assert.deepEqual([...w.eval('buildHighlightCandidates("")')], []);
  const c = [...w.eval('buildHighlightCandidates("**Hello** world")')];
  assert.deepEqual(c, ['**Hello** world', 'Hello world']);

  show(p, 'Caf\u00e9 cr\u00e8me is served here. Later text follows.');
  assert.equal(w.eval('getPassageIndex("cr\u00e8me is served")'), w.eval('getPassageIndex("cr-me is served")'),
    'letters outside ASCII split words like punctuation');
  assert.equal(w.eval('getPassageIndex("cr\u00e8me is served")'), 4);
  assert.equal(w.eval('getPassageIndex("absent words")'), Number.MAX_SAFE_INTEGER);
  assert.ok(w.eval('getPassageIndex("Later text")') > w.eval('getPassageIndex("served here")'));
});

test('hover attempts log at most every 2 seconds, and not at all with the switch off', async (t) => {
  const p = await previewPage();
  t.after(() => p.close());
  let now = 100000;
  p.window.Date.now = () => now;
  show(p, 'some words to find here');
  const lines = () => p.byId('log').textContent.split('\n').filter((l) => l.startsWith('[highlight] attempt'));
  highlight(p, 'words to find', { log: true, source: 'hover' });
  now += 1500;
  highlight(p, 'words to find', { log: true, source: 'hover' });
  now += 600;
  highlight(p, 'words to find', { log: true, source: 'hover' });
  highlight(p, 'words to find', { log: true });
  assert.equal(lines().length, 3);
  assert.match(lines()[0], /^\[highlight\] attempt \(hover\): snippet=words to find len=13 candidates=1 preview_len=23$/);
  assert.match(lines()[2], /attempt \(click\)/);

  const off = await previewPage({ debugHighlight: '0' });
  t.after(() => off.close());
  show(off, 'some words to find here');
  highlight(off, 'words to find', { log: true, source: 'hover' });
  assert.doesNotMatch(off.byId('log').textContent, /\[highlight\]/);
});

test('a long Markdown preview shows its first lines at once and builds the rest a slice per frame, whole for a search', async (t) => {
  const p = await previewPage();
  t.after(() => p.close());
  // A code block and a list cross the first slice's end (line 1000).
  const lines = [];
  for (let i = 0; i < 2600; i++) lines.push(`line ${i} of the **long** note`);
  lines.splice(998, 4, '```', 'code a', 'code b', '```');
  lines.splice(1995, 3, '- item a', '- item b', '- item c');
  lines.push('the closing passage of the note');
  const text = lines.join('\n');
  const whole = p.document.createElement('div');
  p.window.renderMarkdown(text, whole);

  let box = show(p, text);
  const first = box.childElementCount;
  assert.ok(first > 900 && first < whole.childElementCount, `${first} blocks at first`);
  assert.ok(!box.textContent.includes('closing passage'));
  await p.clock.advance(16 * 3);
  assert.equal(box.innerHTML, whole.innerHTML, 'built whole a slice per frame, as in one go');

  box = show(p, text);
  assert.equal(highlight(p, 'the closing passage of the note'), true, 'a search builds the rest first');
  assert.deepEqual(marks(box), ['the closing passage of the note']);

  // A new preview stops the build of the one it replaces.
  const old = show(p, text);
  const newer = show(p, '# Short');
  await p.clock.advance(16 * 3);
  assert.equal(old.childElementCount, first);
  assert.equal(newer.innerHTML, '<h1>Short</h1>');
});

test('a long plain text goes in blocks of whole lines, the same text, and a passage across two blocks is marked', async (t) => {
  const p = await previewPage();
  t.after(() => p.close());
  const lines = [];
  for (let i = 0; i < 4000; i++) lines.push(`line ${i} of the plain note, said once`);
  const text = lines.join('\n');
  const box = show(p, text, false);
  const blocks = [...box.children];
  assert.ok(blocks.length > 4, `${blocks.length} blocks`);
  assert.ok(blocks.every((b) => b.className === 'preview-text-block' && b.childNodes.length === 1));
  assert.ok(blocks.slice(0, -1).every((b) => b.textContent.endsWith('\n')), 'each block ends at a line\'s end');
  assert.equal(box.textContent, text);

  // The passage that runs from the end of the first block into the second.
  const first = blocks[0].textContent;
  const tail = first.slice(first.lastIndexOf('line', first.length - 2));
  const passage = (tail + blocks[1].textContent.split('\n')[0]).replace(/\s+/g, ' ').trim();
  assert.equal(highlight(p, passage), true);
  assert.equal(marks(box).join('').replace(/\s+/g, ' '), passage);
  assert.equal(box.textContent, text, 'marking keeps the text');

  // A short text stays one text node; a long line is cut between characters.
  assert.equal(show(p, 'short\ntext', false).childNodes[0].nodeType, 3);
  const emoji = '\u{1F600}'.repeat(60000);
  const cut = show(p, emoji, false);
  assert.ok(cut.children.length > 1);
  assert.ok([...cut.children].every((b) => !/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(b.textContent)), 'no pair split');
  assert.equal(cut.textContent, emoji);
});
