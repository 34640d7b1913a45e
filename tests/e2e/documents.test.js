'use strict';
// The document and feedback panes in the real program against the fake
// service: a Markdown file and a PDF of the root previewed, the service's
// feedback listed beside them, and pointing at a card marks its passage.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { rgbPng } = require('./png');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

// A one-page PDF, small but well formed.
const PDF = '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n' +
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';

// A PNG of `width` x `height` pixels of changing colours.
function png(width, height) {
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width * 3; x++) rows[y * (1 + width * 3) + 1 + x] = (x * 7 + y * 13) & 0xff;
  }
  return rgbPng(width, height, rows);
}

describe('document and feedback panes', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  const token = 'tok-e2e-docs';

  before(async () => {
    run = await startWithService({
      async prepare(service, dir) {
        fake = service;
        home = dir;
        await fake.model({
          tokens: [token],
          events: [],
          documents: {
            D1: { document_id: 'D1', title: 'Plan <b>one</b>', user: { name: 'Ann' }, groups: [{ group_id: 'g1', name: 'Team [g1]' }] },
          },
          feedback: {
            D1: {
              feedback: [
                { feedback_id: 'f1', chunk_id: 'c1', chunk_content: '**Second** paragraph with words', feedback: 'About the second', timestamp: '2026-01-02T00:00:00Z' },
                { feedback_id: 'f2', chunk_id: 'c2', chunk_content: 'First paragraph', feedback: '<img src=x onerror=alert(1)>', timestamp: '2026-01-01T00:00:00Z' },
              ],
            },
          },
        });
        const root = path.join(home, 'Velorin');
        fs.mkdirSync(path.join(root, 'Team [g1]'), { recursive: true });
        fs.writeFileSync(path.join(root, 'Team [g1]', 'plan.md'), '# Plan\n\nFirst paragraph here.\n\nSecond paragraph with words.\n\n<script>x</script>\n');
        fs.writeFileSync(path.join(root, 'Team [g1]', 'scan.pdf'), PDF);
        fs.writeFileSync(path.join(root, 'Team [g1]', 'photo.png'), png(300, 200));
        fs.writeFileSync(path.join(root, 'Team [g1]', 'odd.txt'),
          Buffer.concat([Buffer.from('line one \u00e9\u20ac <b>&amp;\n\ttab \u0001 '), Buffer.from([0xff, 0xfe]), Buffer.from(' end\n')]));
        const long = Array.from({ length: 3000 }, (_, i) => `- item ${i} with **bold** words`);
        const lines = [];
        for (let i = 0; i < 9000; i += 1) lines.push(`line ${i} of a long plain text, wide enough to wrap in the preview's column at least once`);
        fs.writeFileSync(path.join(root, 'Team [g1]', 'long.txt'), lines.join('\n'));
        fs.writeFileSync(path.join(root, 'Team [g1]', 'long.md'), `# Long\n${long.join('\n')}\nThe last line.\n`);
        const data = path.join(home, '.velorin-desktop');
        fs.mkdirSync(data, { recursive: true });
        fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({
          base_url: `${fake.base}/`, auth_token: token, user_id: 'u1', use_keychain: false, skip_intro: true,
          root_path: root, root_paths: [root],
        }));
        fs.writeFileSync(path.join(data, 'state.json'), JSON.stringify({
          files: { [path.join(root, 'Team [g1]', 'plan.md')]: { document_id: 'D1' } },
          groups: { g1: path.join(root, 'Team [g1]') },
          tasks: {},
        }));
      },
    });
    ({ session } = run);
    await waitFor(() => session.execute("return document.getElementById('root').value !== '';"), 10000, 'the settings load');
  });

  after(async () => {
    if (run) await run.stop();
  });

  const open = (rel) => session.executeAsync(
    'const [rel, done] = arguments; showFeedbackForFile(rel).then(() => done(true), (e) => done(String(e)));', [rel]);

  it('previews a Markdown file with its header and cards, and marks the passage of the card pointed at', async () => {
    assert.equal(await open('Team [g1]/plan.md'), true);
    const shown = await session.execute(`
      const md = document.querySelector('#preview .md-preview');
      const cards = [...document.querySelectorAll('#feedback-list .feedback-card')];
      return {
        heading: md && md.querySelector('h1') ? md.querySelector('h1').textContent : null,
        scripts: md ? md.querySelectorAll('script, img').length : -1,
        lastLine: md ? md.lastElementChild.textContent : null,
        title: document.querySelector('#docMeta .doc-title').textContent,
        byline: document.querySelector('#docMeta .muted').textContent,
        cards: cards.map((c) => c.querySelector('.fb-body').textContent),
        publish: document.getElementById('publishToggle').textContent,
        tab: ACTIVE_TAB,
      };`);
    assert.deepEqual(shown, {
      heading: 'Plan', scripts: 0, lastLine: '<script>x</script>', title: 'Plan <b>one</b>', byline: 'by Ann · Team',
      cards: ['About the second', '<img src=x onerror=alert(1)>'], publish: 'PublishPrivate', tab: 'tab-main',
    });
    const marked = await session.execute(`
      const card = document.querySelector('#feedback-list .feedback-card');
      card.dispatchEvent(new MouseEvent('mouseenter'));
      return [...document.querySelectorAll('#preview mark.passage-highlight')].map((m) => m.textContent);`);
    assert.deepEqual(marked, ['Second paragraph with words'], 'the stripped candidate finds the rendered text');
    const cleared = await session.execute(`
      document.querySelector('#feedback-list .feedback-card').dispatchEvent(new MouseEvent('mouseleave'));
      return document.querySelectorAll('#preview mark').length;`);
    assert.equal(cleared, 0);
  });

  it('shows a long Markdown file at once and fills it in frame by frame to its last line', async () => {
    const first = await session.executeAsync(`const done = arguments[0];
      previewFile('Team [g1]/long.md').then(() => {
        const md = document.querySelector('#preview .md-preview');
        done({ heading: md.querySelector('h1').checkVisibility(), items: md.querySelectorAll('li').length });
      });`);
    assert.equal(first.heading, true, 'its top is displayed');
    assert.ok(first.items < 3000, `${first.items} items built before the first frame`);
    await waitFor(() => session.execute(`const md = document.querySelector('#preview .md-preview');
      return md.querySelectorAll('li').length === 3000 && md.lastElementChild.textContent === 'The last line.';`),
    10000, 'the rest of the preview');
  });

  it('previews a PDF in an embedded object with "Open PDF", and a file without id gets its message', async () => {
    assert.equal(await open('Team [g1]/scan.pdf'), true);
    const pdf = await session.execute(`
      const object = document.querySelector('#preview object');
      return {
        type: object && object.type,
        data: object ? object.data.slice(0, 5) : null,
        height: object && object.style.height,
        button: [...document.querySelectorAll('#preview button')].map((b) => b.textContent),
        list: document.getElementById('feedback-list').textContent,
        container: PREVIEW_STATE.container === null,
      };`);
    assert.deepEqual(pdf, {
      type: 'application/pdf', data: 'blob:', height: '420px', button: ['Open PDF'],
      list: 'No feedback yet for this file. Sync to fetch feedback.', container: true,
    });
  });
  it('hands a preview\'s image over in memory once and its text at a one-time address, neither kept', async () => {
    const image = await session.executeAsync(`const done = arguments[0];
      const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
        .map((b) => b.toString(16).padStart(2, '0')).join('');
      previewFile('Team [g1]/photo.png').then(async () => {
        const img = document.querySelector('#preview img');
        await img.decode();
        const shown = { scheme: img.src.split(':')[0], width: img.naturalWidth, height: img.naturalHeight,
          alt: img.alt, displayed: img.checkVisibility() };
        const src = img.src;
        resetPreviewSlot();
        const kept = await fetch(src).then((r) => r.ok, () => false);
        // The hand-over itself: the file's bytes once, then nothing, and the
        // address used up; an address of no answer, or of another origin, never.
        const answer = await window.__VELORIN_HOST__.core.invokeBytes('read_file', { relPath: 'Team [g1]/photo.png' });
        const first = await answerBlob(answer.url, 'image/png');
        const again = await answerBlob(answer.url);
        const fetched = await fetch(answer.url).then((r) => r.ok, () => false);
        const token = answer.url.slice(answer.url.lastIndexOf('/') + 1);
        const strangers = [await answerBlob('velorin://app/.answer/' + '0'.repeat(token.length)),
          await answerBlob('https://example.invalid/.answer/' + token), await answerBlob(42)];
        // A frame of our own origin never had the hook; the page took its own.
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        const framed = typeof frame.contentWindow.__VELORIN_ANSWER_BYTES__;
        frame.remove();
        done({ shown, kept, type: first && first.type, sha: first ? await hex(await first.arrayBuffer()) : null, again, fetched, strangers,
          hooks: [typeof window.__VELORIN_ANSWER_BYTES__, framed] });
      }, (e) => done(String(e)));`);
    const file = fs.readFileSync(path.join(home, 'Velorin', 'Team [g1]', 'photo.png'));
    assert.deepEqual(image, {
      shown: { scheme: 'blob', width: 300, height: 200, alt: 'photo.png', displayed: true },
      kept: false,
      type: 'image/png',
      sha: crypto.createHash('sha256').update(file).digest('hex'),
      again: null,
      fetched: false,
      strangers: [null, null, null],
      hooks: ['undefined', 'undefined'],
    }, 'shown from memory, let go with the preview; the bytes handed over once, to our page alone');

    const text = await session.executeAsync(`const done = arguments[0];
      previewFile('Team [g1]/odd.txt').then(async () => {
        const answer = await window.__VELORIN_HOST__.core.invoke('read_file', { relPath: 'Team [g1]/odd.txt' });
        const apart = await window.__VELORIN_HOST__.core.invokeBytes('read_file', { relPath: 'Team [g1]/odd.txt' });
        done({ shown: document.querySelector('#preview pre').textContent, text: answer.text,
          members: Object.keys(apart).sort(), fetched: await (await fetch(apart.url)).text() });
      }, (e) => done(String(e)));`);
    assert.equal(text.shown, text.text, 'the preview shows the text the answer holds');
    assert.equal(text.fetched, text.text);
    assert.match(text.text, /^line one é€ <b>&amp;\n\ttab \u0001 \ufffd\ufffd end\n$/);
    assert.deepEqual(text.members, ['kind', 'mime', 'name', 'truncated', 'url']);
  });

  // Laid out as it comes into view: the line at any scroll position shows
  // where the whole text would put it, and the box is as tall as the whole.
  it('shows a long plain text where it scrolls to, the box as tall as the whole text', async () => {
    const seen = await session.executeAsync(`const done = arguments[0];
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      previewFile('Team [g1]/long.txt').then(async () => {
        const box = document.getElementById('preview');
        const pre = box.querySelector('pre');
        box.scrollIntoView({ block: 'start' });
        await frame();
        const height = box.scrollHeight;
        box.scrollTop = height * 0.6;
        await frame();
        await frame();
        const r = box.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + 40, r.top + r.height / 2);
        const range = document.caretRangeFromPoint(r.left + 40, r.top + r.height / 2);
        const around = range && range.startContainer.nodeType === 3 ? range.startContainer.data.slice(Math.max(0, range.startOffset - 100), range.startOffset + 100) : '';
        const line = /line (\\d+) of/.exec(around);
        const all = document.createElement('style');
        all.textContent = '#preview pre > * { content-visibility: visible !important; }';
        document.head.append(all);
        const whole = box.scrollHeight;
        all.remove();
        done({ blocks: pre.children.length, same: pre.textContent === previewState.PREVIEW_STATE.text,
          onTop: pre.contains(hit), line: line ? Number(line[1]) : -1, height, whole });
      }, (e) => done(String(e)));`);
    assert.ok(seen.blocks > 10, JSON.stringify(seen));
    assert.equal(seen.same, true);
    assert.equal(seen.onTop, true, 'the text is what shows in the box');
    assert.ok(Math.abs(seen.height - seen.whole) / seen.whole < 0.05, `${seen.height} px against ${seen.whole} px laid out whole`);
    assert.ok(Math.abs(seen.line - 9000 * 0.6) < 9000 * 0.05, `line ${seen.line} at 60 %`);
  });
});
