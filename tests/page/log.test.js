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
  node.textContent = '';
  p.window.log('[conn] failed: Auth-Token=abc');
  p.window.log('<b>bold</b>');
  assert.equal(node.textContent, '[conn] failed: Auth-Token: [REDACTED]\n<b>bold</b>\n');
  assert.equal(node.childNodes.length, 2);
  assert.ok([...node.childNodes].every((n) => n.nodeType === 3));
  assert.equal(node.querySelector('b'), null);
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
