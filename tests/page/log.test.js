'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helper.js');

test('redactLogForShare', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const redact = (text) => p.window.redactLogForShare(text);
  const cases = [
    ['Auth-Token=abc123', 'Auth-Token: [REDACTED]'],
    ['auth-token  =  abc123 rest', 'auth-token: [REDACTED] rest'],
    ['Authorization: Bearer abc.def-ghi', 'Authorization: [REDACTED] [REDACTED]'],
    ['sent bearer   xyz', 'sent bearer   [REDACTED]'],
    ['{"auth_token": "s3cr3t", "user":"u"}', '{"auth_token": "[REDACTED]", "user":"u"}'],
    ['{"authToken": "keep"}', '{"authToken": "keep"}'],
    ['/poll?poll_token=abc&x=1', '/poll?poll_token=[REDACTED]&x=1'],
    // Base64 tails must not survive.
    ['token=ab+c/d==~e', 'token=[REDACTED]'],
    ['authToken: ab+/=cd', 'authToken: [REDACTED]'],
    ['token=abc!def', 'token=[REDACTED]!def'],
    // The user part of any address, up to the host.
    ['[start_sync] api_base=https://ann:PASS@host.example/api root=x', '[start_sync] api_base=https://[REDACTED]@host.example/api root=x'],
    ['"https://ann@h.example:8443/x", wss://u:p@w.example', '"https://[REDACTED]@h.example:8443/x", wss://[REDACTED]@w.example'],
    ['HTTP://ann:P@SS@host.example?q=1', 'HTTP://[REDACTED]@host.example?q=1'],
    ['mailto:ann@example.com https://host.example/@team?by=ann@x', 'mailto:ann@example.com https://host.example/@team?by=ann@x'],
    ['', ''],
    [undefined, ''],
    [null, ''],
    [42, '42'],
  ];
  for (const [input, expected] of cases) assert.equal(redact(input), expected, `input ${JSON.stringify(input)}`);
});

test('log writes one redacted text node per line, never markup', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const node = p.byId('log');
  p.window.clearLogText();
  p.window.log('[conn] failed: Auth-Token=abc');
  p.window.log('<b>bold</b>');
  p.window.log();
  assert.equal(node.textContent, '[conn] failed: Auth-Token: [REDACTED]\n<b>bold</b>\n\n');
  assert.equal(p.window.logText(), node.textContent);
  const texts = [...node.querySelectorAll('*')].flatMap((block) => [...block.childNodes]);
  assert.ok(texts.every((n) => n.nodeType === 3));
  assert.equal(node.querySelector('b'), null);
});

// The log keeps its newest lines, in order, whichever way it was emptied
// before; Copy and the diagnostics excerpt take those lines.
test('log keeps the last LOG_MAX_LINES lines, in order, in bounded blocks', async (t) => {
  const p = await loadPage();
  t.after(() => p.close());
  const w = p.window;
  const node = p.byId('log');
  const max = w.LOG_MAX_LINES;
  const lines = () => w.logText().split('\n').slice(0, -1);
  for (const empty of [() => w.clearLogText(), () => { node.textContent = ''; }]) {
    empty();
    const written = 2 * max + w.LOG_BLOCK_LINES + 7;
    for (let i = 0; i < written; i++) w.log('line ' + i);
    const kept = lines();
    assert.equal(kept.length, max);
    assert.equal(kept[0], 'line ' + (written - max));
    assert.equal(kept[max - 1], 'line ' + (written - 1));
    assert.ok(kept.every((line, i) => line === 'line ' + (written - max + i)), 'kept in order');
    assert.ok(node.childElementCount <= Math.ceil(max / w.LOG_BLOCK_LINES) + 1);
  }
  w.log('Authorization: Bearer abc');
  assert.equal(lines().length, max);
  assert.match(w.recentLogExcerpt(), /^line \d+\n(?:.*\n){118}Authorization: \[REDACTED\] \[REDACTED\]$/);
  p.byId('copyLog').click();
  await p.flush();
  assert.equal(w.navigator.clipboard.text, w.logText());
  assert.equal(w.navigator.clipboard.text.split('\n').length, max + 1);
  // Below the bound nothing is dropped.
  w.clearLogText();
  for (let i = 0; i < 250; i++) w.log('again ' + i);
  assert.equal(lines().length, 250);
  assert.equal(lines()[0], 'again 0');
});

test('logHighlight follows debugHighlight read at load', async (t) => {
  for (const [stored, expectLine] of [[undefined, true], ['1', true], ['0', false], ['yes', false]]) {
    const seed = stored === undefined ? {} : { debugHighlight: stored };
    const p = await loadPage({ seedStorage: seed });
    p.byId('log').textContent = '';
    p.window.logHighlight('passage 3');
    assert.equal(p.byId('log').textContent.includes('[highlight] passage 3'), expectLine, `stored ${stored}`);
    p.close();
  }
});
