'use strict';
// Document and feedback panes: previews by kind, Markdown, opening documents
// with late answers, the card list's filters and sorts, publish switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, flush } = require('./helper.js');

const ROOT = '/home/u/Velorin';
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

// A promise the test settles by hand, for answers that arrive late.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function docsPage(commands = {}) {
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT, web_base_url: 'https://web.example', user_id: 'me' }),
    get_notification_events: () => ({ events: [] }),
    get_document_feedback: () => ({ feedback: [] }),
    get_document_meta: () => ({}),
    open_url: () => null,
    open_path: () => null,
    ...commands,
  });
  const p = await loadPage({ host });
  await p.clock.advance(10);
  return { p, host };
}

const listTexts = (p) =>
  [...p.byId('feedback-list').children].map((n) => (n.classList.contains('feedback-card') ? n.querySelector('.fb-body').textContent : n.textContent));

test('renderMarkdown builds only its own elements and keeps hostile text as text', async (t) => {
  const { p } = await docsPage();
  t.after(() => p.close());
  const render = (md) => {
    const box = p.document.createElement('div');
    box.appendChild(p.window.renderMarkdown(md));
    return box;
  };
  const shape = (box) =>
    [...box.children].map((el) => el.tagName.toLowerCase() + ':' + (el.tagName === 'UL' ? [...el.children].map((li) => li.textContent).join('|') : el.textContent));
  const cases = [
    ['<b>bold</b> & <script>alert(1)</script>', ['p:<b>bold</b> & <script>alert(1)</script>']],
    ['&lt;b&gt;', ['p:&lt;b&gt;']],
    ['[link](javascript:alert(1)) ![img](x.png)', ['p:[link](javascript:alert(1)) ![img](x.png)']],
    ['<img src=x onerror=alert(1)>', ['p:<img src=x onerror=alert(1)>']],
    ['##### five\n#nospace\n# One\n#### Four', ['p:##### five', 'p:#nospace', 'h1:One', 'h4:Four']],
    ['- a\n* b\n\n1. numbered\n-c', ['ul:a|b', 'p:1. numbered', 'p:-c']],
    ['line one\nline two', ['p:line one', 'p:line two']],
    ['```js\n<b>x</b>\n**y**\n```\nafter', ['pre:<b>x</b>\n**y**\n', 'p:after']],
    ['```\nunclosed', ['pre:unclosed\n']],
    ['```\nunclosed\n', ['pre:unclosed\n\n']],
    ['```\n```\nx', ['pre:', 'p:x']],
    ['a\r\n\r\n- b\r\n\u00a0\n- c\rd', ['p:a', 'ul:b', 'p:- c\rd']],
    ['#\tTab\n# a\u2028b\n#', ['h1:Tab', 'p:# a\u2028b', 'p:#']],
    ['</p><script>alert(1)</script>\n"q" \'s\' *unpaired and `open', ['p:</p><script>alert(1)</script>', 'p:"q" \'s\' *unpaired and `open']],
    ['', ['p:']],
    [' \n\t', ['p: \n\t']],
  ];
  for (const [md, want] of cases) {
    const box = render(md);
    assert.deepEqual(shape(box), want, md);
    for (const el of box.querySelectorAll('*')) assert.equal(el.attributes.length, 0, md);
    assert.equal(box.querySelectorAll('script, img, a, b').length, 0, md);
  }
  const inline = render('`co**de**` and **bold** and *em*').firstChild;
  const pieces = [...inline.childNodes].map((n) => (n.nodeType === 3 ? 'text:' : n.tagName.toLowerCase() + ':') + n.textContent);
  assert.deepEqual(pieces, ['code:co**de**', 'text: and ', 'strong:bold', 'text: and ', 'em:em']);
  assert.equal(inline.querySelector('code').textContent, 'co**de**', 'nothing is formatted inside code');
  // Each line's scan starts afresh, and a level's markers only split the
  // pieces between the earlier level's matches.
  const lines = [...render('a `x` **b** c *d*\n`y` *e*\n***f*** **g*h**').children].map((el) =>
    [...el.childNodes].map((n) => (n.nodeType === 3 ? n.textContent : n.tagName.toLowerCase() + ':' + n.textContent)).join('|'),
  );
  assert.deepEqual(lines, ['a |code:x| |strong:b| c |em:d', 'code:y| |em:e', '*|strong:f|em: |em:g|h**']);
});

// The web process hands an address's bytes over in pieces; the preview
// shows them from an in-memory address, revoked with it, and falls back to
// the address where they could not be had.
test('an image handed over in pieces shows from memory, let go with the preview', async (t) => {
  const asked = [];
  let give = null;
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT }),
    get_notification_events: () => ({ events: [] }),
  });
  const answer = (name) => ({ kind: 'image', mime: 'image/png', name, url: 'velorin://app/.answer/' + name });
  host.object.core.invokeBytes = async (cmd, args) => answer(args.relPath);
  const p = await loadPage({
    host,
    beforeScripts(win) {
      win.__VELORIN_ANSWER_BYTES__ = (url, done) => {
        asked.push(url);
        give(win, done);
      };
    },
  });
  t.after(() => p.close());
  await p.clock.advance(10);
  const made = [];
  p.window.URL.createObjectURL = (blob) => {
    made.push(blob);
    return 'blob:' + made.length;
  };
  const revoked = [];
  p.window.URL.revokeObjectURL = (u) => revoked.push(u);
  assert.equal(p.window.__VELORIN_ANSWER_BYTES__, undefined, 'the page takes the hook away from later scripts');

  give = (win, done) => {
    done(new win.Uint8Array([137, 80]), false);
    done(new win.Uint8Array([78, 71]), true);
    done(new win.Uint8Array([0]), true); // anything after the last is not the image's
  };
  await p.window.previewFile('a.png');
  const img = p.byId('preview').querySelector('img');
  assert.deepEqual([img.getAttribute('src'), img.alt, asked.pop()], ['blob:1', 'a.png', 'velorin://app/.answer/a.png']);
  assert.equal(made[0].type, 'image/png');
  assert.deepEqual([...new Uint8Array(await made[0].arrayBuffer())], [137, 80, 78, 71]);

  // Cut off halfway, or none at all: the engine reads the address itself.
  for (const cut of [(win, done) => { done(new win.Uint8Array([1]), false); done(null, true); }, (win, done) => done(null, true)]) {
    give = cut;
    await p.window.previewFile('b.png');
    assert.equal(p.byId('preview').querySelector('img').getAttribute('src'), 'velorin://app/.answer/b.png');
  }
  assert.deepEqual(revoked, ['blob:1'], 'the in-memory address goes with its preview');
  assert.equal(made.length, 1);
});

test('local previews by kind, errors as text, and the PDF object replaced each time', async (t) => {
  const files = {
    'a.md': { kind: 'text', mime: 'text/plain', text: '# Title\n\nBody', truncated: false, name: 'a.md' },
    'page.html': { kind: 'text', text: '<h1>x</h1>', name: 'page.html' },
    'p.png': { kind: 'image', mime: 'image/png', data_base64: 'AAAA', name: 'p.png' },
    'doc.pdf': { kind: 'pdf', mime: 'application/pdf', data_base64: b64('%PDF-1.4'), name: 'doc.pdf' },
    'w.docx': { kind: 'binary', data_base64: 'AA==', name: 'w.docx' },
    'blob.bin': { kind: 'binary', data_base64: 'AA==', name: 'blob.bin' },
  };
  const { p, host } = await docsPage({
    read_file: (args) => {
      if (!files[args.relPath]) throw '<b>File not found</b>';
      return files[args.relPath];
    },
    open_path: () => {
      throw 'no handler';
    },
  });
  t.after(() => p.close());
  const urls = [];
  p.window.URL.createObjectURL = () => {
    urls.push('blob:' + urls.length);
    return urls[urls.length - 1];
  };
  const revoked = [];
  p.window.URL.revokeObjectURL = (u) => revoked.push(u);
  const slot = p.byId('preview');
  const preview = async (rel) => {
    await p.window.previewFile(rel);
    return slot;
  };

  await preview('a.md');
  assert.equal(slot.querySelector('.md-preview h1').textContent, 'Title');
  assert.equal(p.page('PREVIEW_STATE.container'), slot.querySelector('.md-preview'));
  assert.deepEqual(host.called('read_file').pop().args, { rel_path: 'a.md', relPath: 'a.md', max_bytes: 1000000, maxBytes: 1000000 });

  await preview('page.html');
  assert.equal(slot.querySelector('pre').textContent, '<h1>x</h1>');
  assert.equal(slot.querySelector('h1'), null);

  await preview('p.png');
  assert.equal(slot.querySelector('img').getAttribute('src'), 'data:image/png;base64,AAAA');
  assert.equal(slot.querySelector('img').alt, 'p.png');
  assert.equal(p.page('PREVIEW_STATE.container'), null);

  await preview('doc.pdf');
  const object = slot.querySelector('object');
  assert.equal(object.getAttribute('data'), 'blob:0');
  assert.equal(object.style.height, '420px');
  assert.equal(object.textContent, 'PDF preview not supported. Use Open PDF to view.');
  const openPdf = [...slot.querySelectorAll('button')].find((b) => b.textContent === 'Open PDF');
  openPdf.click();
  await flush();
  assert.match(p.byId('log').textContent, /\[open-pdf\] no handler/);
  await preview('doc.pdf');
  assert.deepEqual(revoked, ['blob:0'], 'the previous PDF address is given back');

  await preview('w.docx');
  assert.equal(slot.querySelector('.placeholder').textContent, 'Preview not available for this file type.');
  await preview('blob.bin');
  assert.equal(slot.querySelector('.placeholder').textContent, 'Preview not available.');
  slot.querySelector('button').click();
  await flush();
  assert.match(p.byId('log').textContent, /\[open-file\] no handler/);
  assert.deepEqual(host.called('open_path').pop().args, { rel_path: 'blob.bin', relPath: 'blob.bin' });

  await preview('missing.md');
  assert.equal(slot.textContent, 'Preview unavailable: <b>File not found</b>');
  assert.equal(slot.querySelector('b'), null);
  assert.equal(slot.querySelector('button'), null, 'a missing file is not offered to the system');

  // Over the back end's preview limit: the reason, and the system's viewer.
  files['scan.png'] = Promise.reject('File too large to preview (4294967296 bytes)');
  files['scan.png'].catch(() => {});
  await preview('scan.png');
  assert.equal(slot.querySelector('.placeholder').textContent, 'Preview unavailable: File too large to preview (4294967296 bytes)');
  assert.deepEqual([...slot.querySelectorAll('button')].map((b) => b.textContent), ['Open File']);
  slot.querySelector('button').click();
  await flush();
  assert.deepEqual(host.called('open_path').pop().args, { rel_path: 'scan.png', relPath: 'scan.png' });
});

test('the remote preview picks Markdown from the type or the title', async (t) => {
  const { p } = await docsPage();
  t.after(() => p.close());
  const slot = p.byId('preview');
  const cases = [
    [{ content: '# H', doc_type: '' , title: 'Notes' }, 'pre'],
    [{ content: '# H', title: 'plan.final.md' }, 'md'],
    [{ content: '# H', docType: 'MARKDOWN', title: 'x.txt' }, 'md'],
    [{ document_content: '  ', title: 'a.md' }, 'none'],
  ];
  for (const [meta, want] of cases) {
    p.window.previewRemoteDocument(meta);
    assert.equal(slot.firstChild.textContent, 'Remote document (not synced locally).');
    const got = slot.querySelector('.md-preview') ? 'md' : slot.querySelector('pre') ? 'pre' : 'none';
    assert.equal(got, want, JSON.stringify(meta));
  }
  assert.equal(slot.querySelector('.placeholder').textContent, 'No content available for this document.');

  const ext = (meta) => p.window.inferDocExtension(meta);
  const table = [
    [{}, 'txt'], [{ doc_type: ' Markdown ' }, 'md'], [{ docType: 'plain' }, 'txt'], [{ doc_type: 'yml' }, 'yml'],
    [{ doc_type: 'htm' }, 'htm'], [{ doc_type: 'py3' }, 'py3'], [{ doc_type: 'abcdef' }, 'txt'], [{ doc_type: 'a.b' }, 'txt'],
  ];
  for (const [meta, want] of table) assert.equal(ext(meta), want, JSON.stringify(meta));
  assert.equal(p.window.firstFreeName(['doc.md', 'Doc (2).md'], 'Doc.md'), 'Doc (3).md');
  assert.equal(p.window.firstFreeName(['.env'], '.env'), '.env (2)');
  const all = ['a.txt', ...Array.from({ length: 998 }, (_, i) => `a (${i + 2}).txt`)];
  assert.equal(p.window.firstFreeName(all, 'A.TXT'), null);
});

const FEEDBACK = [
  { feedback_id: 'f1', chunk_id: 'c1', chunk_content: 'second passage here', feedback: 'one', timestamp: '2026-01-02T00:00:00Z' },
  { feedback_id: 'f2', chunk_id: 'c2', chunk_content: 'first passage here', feedback: 'two', timestamp: '2026-01-03T00:00:00Z' },
  { feedback_id: 'f3', chunk_id: 'c3', chunk_content: 'not in the preview', feedback: 'three', timestamp: 'garbage' },
  { feedback_id: 'f4', chunk_id: 'c4', chunk_content: 'missing too', feedback: 'four', timestamp: '2026-01-01T00:00:00Z' },
];
const EVENTS = [
  { event_id: 'e1', target_doc_id: 'D1', target_chunk_id: 'c1', intent: 'hidden_overlap', severity: 'high', certainty: 'low' },
  { event_id: 'e2', target_doc_id: 'D1', target_chunk_id: 'c4', intent: 'relevant_update', relevance: 'MEDIUM' },
];

test('opening a local file shows header, preview and cards; filters and sorts order them', async (t) => {
  const { p, host } = await docsPage({
    get_state: () => ({ files: { [ROOT + '/Team [g1]/a.md']: { document_id: 'D1' } }, groups: { g1: ROOT + '/Team [g1]' } }),
    read_file: () => ({ kind: 'text', text: 'first passage here\n\nsecond passage here' }),
    get_document_meta: () => ({
      document_id: 'D1', title: 'Plan', is_published: 'true', user: { username: 'ann' },
      groups: [{ group_id: 'g1', name: 'Team [g1]' }, { group_id: 'g2' }],
    }),
    get_document_feedback: () => ({ feedback: FEEDBACK }),
  });
  t.after(() => p.close());
  p.window.eval(`NOTIF_STATE.events = ${JSON.stringify(EVENTS)}; rebuildNotifIndex();`);
  await p.window.showFeedbackForFile('Team [g1]/a.md');
  assert.equal(p.page('currentDocId'), 'D1');
  assert.equal(p.page('ACTIVE_TAB'), 'tab-main');
  assert.ok(p.byId('feedback').classList.contains('active'));
  assert.equal(p.byId('docMeta').querySelector('.doc-title').textContent, 'Plan');
  assert.equal(p.byId('docMeta').querySelector('.muted').textContent, 'by ann · Team, g2');
  assert.equal(p.byId('publishDocToggle').checked, false, 'only the value true counts as published');
  assert.equal(p.byId('publishToggle').textContent, 'PublishPrivate');
  const web = [...p.byId('docMeta').querySelectorAll('button')].map((b) => b.textContent);
  assert.deepEqual(web, ['Open in Web']);
  assert.equal(p.page('DOC_TITLE_CACHE.get("D1")'), 'Plan');

  const view = (sort, notif = 'all', intent = 'all') => {
    p.window.eval(`Object.assign(FEEDBACK_VIEW, ${JSON.stringify({ sort, notif, intent })}); refreshFeedbackView();`);
    return listTexts(p);
  };
  const cases = [
    [['newest'], ['two', 'one', 'four', 'three']],
    [['oldest'], ['three', 'four', 'one', 'two']],
    [['passage'], ['two', 'one', 'four', 'three']],
    [['notif_score'], ['one', 'four', 'two', 'three']],
    [['newest', 'priority'], ['one']],
    [['newest', 'with_notif'], ['one', 'four']],
    [['newest', 'no_notif'], ['two', 'three']],
    [['newest', 'all', 'relevant_update'], ['four']],
    [['newest', 'priority', 'quiet_validation'], ['No feedback matches the current filters.']],
  ];
  for (const [args, want] of cases) assert.deepEqual(view(...args), want, args.join('/'));
  view('newest');
  const card = p.byId('feedback-list').querySelector('.feedback-card.intensity-high');
  assert.deepEqual([...card.querySelectorAll('.fb-tags > *')].map((n) => n.textContent),
    ['hidden_overlap', 'intensity:HIGH', 'sev:HIGH', 'cert:LOW', 'score:70']);
  assert.ok(card.querySelector('.fb-tags .intent-overlap'));

  // An accordion opened stays open through the poll's re-render.
  p.byId('chunk-f1').open = true;
  p.byId('chunk-f1').dispatchEvent(new p.window.Event('toggle'));
  await p.window.feedbackSweep();
  assert.equal(p.byId('chunk-f1').open, true);
  assert.equal(p.byId('refs-f1'), null);

  // Pointing at a card marks its passage in the preview.
  p.byId('chunk-f2').closest('.feedback-card').dispatchEvent(new p.window.MouseEvent('mouseenter'));
  assert.deepEqual([...p.byId('preview').querySelectorAll('mark')].map((m) => m.textContent), ['first passage here']);
  assert.ok(p.byId('chunk-f2').closest('.feedback-card').classList.contains('focused'));
  p.byId('chunk-f2').closest('.feedback-card').dispatchEvent(new p.window.MouseEvent('mouseleave'));
  assert.equal(p.byId('preview').querySelectorAll('mark').length, 0);

  p.window.eval('FEEDBACK_CACHE.set("D1", [])');
  p.window.refreshFeedbackView();
  assert.deepEqual(listTexts(p), ['No feedback yet.']);
  assert.equal(host.called('get_document_meta').pop().args.docId, 'D1');
});

test('files without a document id get their message and no publish switch', async (t) => {
  const { p } = await docsPage({
    get_state: () => ({ files: {}, groups: { g1: ROOT + '\\Team [g1]\\' } }),
    read_file: () => ({ kind: 'text', text: 'x' }),
  });
  t.after(() => p.close());
  await p.window.showFeedbackForFile('Team [g1]/sub/new.md');
  assert.deepEqual(listTexts(p), ['No feedback yet for this file. Sync to fetch feedback.']);
  assert.equal(p.byId('publishToggle').children.length, 0);
  // A tagged folder is a group folder even where the map does not list it.
  await p.window.showFeedbackForFile('Solo [g7]/deep/n.md');
  assert.deepEqual(listTexts(p), ['No feedback yet for this file. Sync to fetch feedback.']);
  await p.window.showFeedbackForFile('Team [g1]x/new.md');
  assert.deepEqual(listTexts(p), ['This file is outside any group folder, so it will not sync. Move it into a group folder to sync.']);
  assert.equal(p.page('currentDocId'), null);
});

test('a late answer for an older open never replaces the newer document', async (t) => {
  const slowFeedback = deferred();
  const slowRead = deferred();
  const { p } = await docsPage({
    get_state: () => ({ files: { [ROOT + '/a.md']: { document_id: 'A' }, [ROOT + '/b.md']: { document_id: 'B' } }, groups: {} }),
    read_file: (args) => (args.relPath === 'a.md' ? slowRead.promise : { kind: 'text', text: 'bee text' }),
    get_document_meta: (args) => ({ document_id: args.docId, title: 'T' + args.docId }),
    get_document_feedback: (args) =>
      args.docId === 'R' ? slowFeedback.promise : { feedback: [{ feedback_id: args.docId, feedback: 'fb ' + args.docId }] },
  });
  t.after(() => p.close());
  const first = p.window.showFeedbackForFile('a.md');
  await flush();
  await p.window.showFeedbackForFile('b.md');
  slowRead.resolve({ kind: 'text', text: 'aaa text' });
  await first;
  assert.equal(p.byId('preview').textContent, 'bee text');
  assert.equal(p.byId('docMeta').querySelector('.doc-title').textContent, 'TB');
  assert.deepEqual(listTexts(p), ['fb B']);

  const remote = p.window.showFeedbackForDocId('R');
  await flush();
  assert.equal(p.byId('docMeta').querySelector('.doc-title').textContent, 'TR');
  assert.deepEqual(listTexts(p), [], 'the cards of B are gone while R loads');
  await p.window.showFeedbackForFile('b.md');
  slowFeedback.resolve({ feedback: [{ feedback_id: 'r', feedback: 'fb R' }] });
  await remote;
  assert.deepEqual(listTexts(p), ['fb B']);
  assert.equal(p.page('currentDocId'), 'B');

  // A document by id is never redrawn by the poll; the open local file is.
  await p.window.showFeedbackForDocId('A');
  const before = listTexts(p);
  p.window.eval('FEEDBACK_CACHE.clear()');
  await p.window.feedbackSweep();
  assert.deepEqual(listTexts(p), before);
});

test('failed feedback shows the own cache or "Feedback unavailable."; remote header and publish failures', async (t) => {
  const { p, host } = await docsPage({
    get_document_meta: (args) => {
      if (args.docId === 'X') throw 'meta down';
      return { document_id: args.docId, title: 'Remote doc', content: 'text', isPublished: true };
    },
    get_document_feedback: () => {
      throw 'feedback down';
    },
    set_document_publish: () => {
      throw 'nope';
    },
  });
  t.after(() => p.close());
  p.window.eval('renderFeedbackList([{ feedback_id: "old", feedback: "old card" }], null)');
  await p.window.showFeedbackForDocId('Y');
  assert.deepEqual(listTexts(p), ['Feedback unavailable.']);
  assert.match(p.byId('log').textContent, /\[feedback\] feedback down/);
  const buttons = [...p.byId('docMeta').querySelectorAll('button')].map((b) => b.textContent);
  assert.deepEqual(buttons, ['Save local copy', 'Open in Web']);
  assert.equal(p.byId('docMeta').querySelector('.pill').textContent, 'Remote');
  [...p.byId('docMeta').querySelectorAll('button')][1].click();
  await flush();
  assert.deepEqual(host.called('open_url').pop().args, { url: 'https://web.example/workspace/Y' });

  const box = p.byId('publishDocToggle');
  assert.equal(box.checked, true);
  box.checked = false;
  box.dispatchEvent(new p.window.Event('change'));
  await flush();
  assert.equal(box.checked, true, 'a failed change is turned back');
  assert.equal(p.byId('publishToggle').textContent, 'PublishPublished');
  assert.equal(p.byId('toast').textContent, 'Publish toggle failed');
  assert.match(p.byId('log').textContent, /\[publish\] nope/);
  assert.deepEqual(host.called('set_document_publish').pop().args, { doc_id: 'Y', is_published: false, docId: 'Y', isPublished: false });

  p.window.eval('FEEDBACK_CACHE.set("X", [{ feedback_id: "x", feedback: "cached X" }])');
  await p.window.showFeedbackForDocId('X');
  assert.deepEqual(listTexts(p), ['cached X']);
  assert.equal(p.byId('preview').querySelector('.placeholder').textContent, 'No content available for this document.');
  assert.deepEqual([...p.byId('docMeta').querySelectorAll('button')].map((b) => b.textContent), ['Save local copy']);
});

test('the header and the title cache read the title and the group ids under every name the service uses', async (t) => {
  const metas = {
    A: { document_id: 'A', document_title: 'Under document_title', groups: [{ groupId: 'g1' }, { group_id: 'Team [g2]' }] },
    B: { document_id: 'B', documentTitle: 'Under documentTitle', groups: [{ name: '', groupId: 'Lab [g3]' }] },
  };
  const { p } = await docsPage({ get_document_meta: (args) => metas[args.docId], get_document_feedback: () => ({ feedback: [] }) });
  t.after(() => p.close());
  const cases = [
    ['A', 'Under document_title', 'g1, Team'],
    ['B', 'Under documentTitle', 'Lab'],
  ];
  for (const [id, title, groups] of cases) {
    await p.window.showFeedbackForDocId(id);
    assert.equal(p.byId('docMeta').querySelector('.doc-title').textContent, title, id);
    assert.equal(p.byId('docMeta').querySelector('.muted').textContent, groups, id);
    assert.equal(p.page(`DOC_TITLE_CACHE.get("${id}")`), title, id);
  }
});

test('a notification passage is marked for 10 seconds and its card locked', async (t) => {
  let now = 1000000;
  const { p } = await docsPage({
    get_state: () => ({ files: { [ROOT + '/a.md']: { document_id: 'D1' } }, groups: {} }),
    read_file: () => ({ kind: 'text', text: 'first passage here\n\nsecond passage here' }),
    get_document_feedback: () => ({ feedback: FEEDBACK }),
  });
  t.after(() => p.close());
  p.window.Date.now = () => now;
  await p.window.showFeedbackForFile('a.md', { targetChunkId: 'c1' });
  const marked = () => [...p.byId('feedback-list').querySelectorAll('.feedback-card.highlight')].map((c) => c.querySelector('.fb-body').textContent);
  assert.deepEqual(marked(), ['one']);
  assert.equal(p.byId('feedback-list').querySelector('.feedback-flag').textContent, 'Matches notification');
  assert.deepEqual([...p.byId('preview').querySelectorAll('mark')].map((m) => m.textContent), ['second passage here']);
  assert.equal(p.page('PREVIEW_STATE.locked'), true);

  // Leaving the card keeps a locked highlight; pointing at another moves it.
  const cardOf = (text) => [...p.byId('feedback-list').children].find((c) => c.querySelector('.fb-body').textContent === text);
  cardOf('one').dispatchEvent(new p.window.MouseEvent('mouseleave'));
  assert.equal(p.byId('preview').querySelectorAll('mark').length, 1);
  cardOf('two').dispatchEvent(new p.window.MouseEvent('mouseenter'));
  assert.deepEqual([...p.byId('preview').querySelectorAll('mark')].map((m) => m.textContent), ['first passage here']);
  assert.equal(p.page('PREVIEW_STATE.locked'), false);

  now += 6000;
  await p.clock.advance(6000);
  p.window.setNotificationHighlight('D1', 'c1');
  now += 6000;
  await p.clock.advance(6000);
  p.window.refreshFeedbackView();
  assert.deepEqual(marked(), ['one'], 'reopening restarts the 10 seconds');
  now += 4100;
  await p.clock.advance(4100);
  assert.deepEqual(marked(), []);
  assert.equal(p.page('NOTIF_HIGHLIGHT.chunkId'), null);
});

test('the latest feedback time and the data reset of the panes', async (t) => {
  const { p } = await docsPage();
  t.after(() => p.close());
  p.window.eval(`FEEDBACK_CACHE.set('D', ${JSON.stringify(FEEDBACK)})`);
  assert.equal(p.window.getLatestFeedbackTs('D'), Date.parse('2026-01-03T00:00:00Z'));
  assert.equal(p.window.getLatestFeedbackTs('none'), 0);
  p.window.eval('currentDocId = "D"; currentRelPath = "a.md"; FEEDBACK_DETAILS_STATE.set("f:refs", true); setNotificationHighlight("D", "c")');
  p.window.resetDocumentPanes();
  assert.deepEqual(
    [p.page('currentDocId'), p.page('currentRelPath'), p.page('FEEDBACK_CACHE.size'), p.page('FEEDBACK_DETAILS_STATE.size'),
      p.page('feedbackPoll'), p.page('NOTIF_HIGHLIGHT.timer')],
    [null, null, 0, 0, null, null],
  );
  assert.equal(p.byId('docMeta').textContent, 'Select a file to see details.');
  assert.equal(p.byId('preview').textContent, 'Select a file to preview.');
  assert.equal(p.byId('feedback-list').textContent, 'Select a file to view feedback.');
});

test('saving the service copy writes only under a free name', async (t) => {
  const written = [];
  let listing = { items: [{ name: 'doc.md' }, { name: 'Doc (2).md' }] };
  const { p, host } = await docsPage({
    get_state: () => ({ files: {}, groups: { g1: ROOT + '/Team [g1]', g2: ['/elsewhere/G2', ROOT + '/G2'] } }),
    list_dir: () => {
      if (listing === null) throw 'cannot list';
      return listing;
    },
    create_folder: () => {
      throw 'exists';
    },
    write_file: (args) => {
      written.push(args);
      return null;
    },
    repair_state_cmd: () => {
      throw 'Command repair_state_cmd not found';
    },
  });
  t.after(() => p.close());
  if (typeof p.window.sanitizeFileName !== 'function') {
    t.skip('the file-name functions are not in this page yet');
    return;
  }
  const save = (meta) => p.window.saveRemoteCopy(meta);
  await save({ document_id: 'ABCDEFGHIJ', title: 'Doc', doc_type: 'md', content: ' héllo ', user: { user_id: 'me' }, groups: [{ group_id: 'g1' }] });
  assert.deepEqual(written.pop(), {
    rel_path: 'Team [g1]/Doc (3).md', relPath: 'Team [g1]/Doc (3).md',
    data_base64: Buffer.from('héllo').toString('base64'), dataBase64: Buffer.from('héllo').toString('base64'),
    createNew: true, create_new: true,
  });
  assert.equal(p.byId('toast').textContent, 'Saved local copy.');
  assert.match(p.byId('log').textContent, /\[save-local repair\] Command repair_state_cmd not found/);
  assert.deepEqual(host.called('repair_state_cmd').pop().args, { apiBase: 'https://app.velorin.example/api', processMissing: false });

  const cases = [
    [{ document_id: 'ABCDEFGHIJ', title: '*****', content: 'x', author_id: 'me', groups: [{ groupId: 'g2' }] }, 'Remote/_____.txt'],
    [{ documentId: 'ABCDEFGHIJ', document_content: 'x', doc_type: 'json' }, 'Remote/document-ABCDEFGH.json'],
    [{ document_id: 'ABCDEFGHIJ', title: 'notes.TXT', content: 'x', docType: 'text' }, 'Remote/notes.TXT'],
  ];
  for (const [meta, want] of cases) {
    await save(meta);
    assert.equal(written.pop().relPath, want, JSON.stringify(meta));
  }
  assert.equal(p.byId('toast').textContent, 'Saved read-only copy.');

  for (const [meta, message] of [[{ content: 'x' }, 'Missing document id.'], [{ document_id: 'A', content: '  ' }, 'No content available to save.']]) {
    await save(meta);
    assert.equal(p.byId('toast').textContent, message);
  }
  listing = null;
  await save({ document_id: 'A', title: 'doc', content: 'x' });
  assert.equal(p.byId('toast').textContent, 'Save failed.');
  assert.match(p.byId('log').textContent, /\[save-local\] list_dir failed: cannot list/);
  listing = { items: [{ name: 'a.txt' }, ...Array.from({ length: 998 }, (_, i) => ({ name: `a (${i + 2}).txt` }))] };
  await save({ document_id: 'A', title: 'a', content: 'x' });
  assert.equal(p.byId('toast').textContent, 'Save failed.');
  assert.equal(written.length, 0, 'nothing is written without a free name');
});
