'use strict';
// The first-close question: its markup, the two answers and every way to
// cancel it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

async function openPage(t, commands = {}, stored = { close_behavior: 'ask', analytics_opt_in: true }) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    save_settings: null,
    resolve_close_behavior_decision: null,
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  return p;
}

function isShown(p) {
  return p.byId('closeBehaviorModal').classList.contains('show');
}

async function ask(p) {
  p.host.emit('close-policy-requested', { first_time: true });
  await p.flush();
}

test('the dialog holds the texts and button styles, in order', async (t) => {
  const p = await openPage(t);
  const modal = p.byId('closeBehaviorModal');
  assert.equal(modal.querySelector('h3').textContent, 'Keep Velorin Running?');
  const x = p.byId('closeCloseBehaviorModal');
  assert.equal(x.textContent, '×');
  assert.equal(x.getAttribute('aria-label'), 'Cancel close dialog');
  assert.match(modal.textContent, /Closing the window can either hide Velorin to tray or fully quit the app\./);
  const remember = p.byId('closeBehaviorRemember');
  assert.equal(remember.type, 'checkbox');
  assert.equal(remember.closest('label').textContent.trim(), 'Remember my choice');
  const buttons = ['closeBehaviorHide', 'closeBehaviorQuit', 'closeBehaviorCancel'].map((id) => p.byId(id));
  assert.deepEqual(buttons.map((b) => b.textContent), ['Hide and keep running', 'Quit app', 'Cancel']);
  assert.deepEqual(buttons.map((b) => b.classList.contains('btn-outline') ? 'outline'
    : b.classList.contains('btn-danger') ? 'danger' : b.classList.contains('btn-ghost') ? 'ghost' : '?'),
  ['outline', 'danger', 'ghost']);
  const order = [...modal.querySelectorAll('h3, #closeCloseBehaviorModal, p, #closeBehaviorRemember, button')]
    .map((n) => n.id || n.tagName);
  assert.deepEqual(order, ['closeBehaviorTitle', 'closeCloseBehaviorModal', 'P', 'closeBehaviorRemember',
    'closeBehaviorHide', 'closeBehaviorQuit', 'closeBehaviorCancel']);
  assert.equal(isShown(p), false);
});

test('each answer sends action and remember, records the metric and updates CFG and the select', async (t) => {
  const cases = [
    { button: 'closeBehaviorHide', remember: false, action: 'hide_to_tray', stored: 'ask' },
    { button: 'closeBehaviorHide', remember: true, action: 'hide_to_tray', stored: 'hide_to_tray' },
    { button: 'closeBehaviorQuit', remember: false, action: 'quit', stored: 'ask' },
    { button: 'closeBehaviorQuit', remember: true, action: 'quit', stored: 'quit' },
  ];
  for (const c of cases) {
    const p = await openPage(t);
    const metrics = [];
    p.window.recordClientMetric = async (kind, event, payload) =>
      metrics.push(JSON.parse(JSON.stringify({ kind, event, payload })));
    await ask(p);
    assert.equal(isShown(p), true);
    p.byId('closeBehaviorRemember').checked = c.remember;
    p.byId(c.button).click();
    await p.flush();
    const label = JSON.stringify(c);
    assert.deepEqual(p.host.called('resolve_close_behavior_decision').map((x) => x.args),
      [{ action: c.action, remember: c.remember }], label);
    assert.deepEqual(metrics, [{ kind: 'usage', event: 'close_behavior_decided',
      payload: { action: c.action, remember: c.remember } }], label);
    assert.equal(p.page('CFG.close_behavior_prompted'), true, label);
    assert.equal(p.page('CFG.close_behavior'), c.stored, label);
    assert.equal(p.byId('closeBehavior').value, c.stored, label);
    assert.equal(isShown(p), false, label);
    assert.equal(p.host.called('save_settings').length, 0, 'setting the select saves nothing');
  }
});

test('a failed answer names the reason; a choice to remember stays open with Remember cleared', async (t) => {
  const reason = 'Settings could not be read (Input/output error); nothing was saved';
  for (const remember of [true, false]) {
    const label = 'remember ' + remember;
    const p = await openPage(t, { resolve_close_behavior_decision: () => { throw reason; } });
    const metrics = [];
    p.window.recordClientMetric = async () => metrics.push(1);
    await ask(p);
    p.byId('closeBehaviorRemember').checked = remember;
    p.byId('closeBehaviorQuit').click();
    await p.flush();
    assert.equal(p.byId('toast').textContent,
      (remember ? 'Choice not remembered: ' : 'Close action failed: ') + reason, label);
    assert.equal(p.byId('toast').getAttribute('data-variant'), 'error', label);
    assert.match(p.byId('log').textContent, /\[close-behavior\] Settings could not be read/, label);
    assert.equal(p.page('CFG.close_behavior'), 'ask', label);
    assert.equal(p.byId('closeBehavior').value, 'ask', label);
    assert.equal(p.page('!!CFG.close_behavior_prompted'), false, label);
    assert.equal(isShown(p), remember, label);
    assert.equal(p.byId('closeBehaviorRemember').checked, false, label);
    assert.deepEqual(metrics, [], label);
  }
});

test('cancel, ×, the backdrop and Escape inside close without a call; the box starts cleared again', async (t) => {
  const p = await openPage(t);
  const ways = {
    cancel: () => p.byId('closeBehaviorCancel').click(),
    x: () => p.byId('closeCloseBehaviorModal').click(),
    backdrop: () => p.byId('closeBehaviorModal').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true })),
    escape: () => {
      const event = new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      p.byId('closeBehaviorRemember').dispatchEvent(event);
      assert.equal(event.defaultPrevented, true);
    },
  };
  for (const [name, cancel] of Object.entries(ways)) {
    await ask(p);
    assert.equal(p.byId('closeBehaviorRemember').checked, false, name + ': starts cleared');
    p.byId('closeBehaviorRemember').checked = true;
    cancel();
    await p.flush();
    assert.equal(isShown(p), false, name);
  }
  // A click inside the content and another key keep it open.
  await ask(p);
  p.byId('closeBehaviorModal').querySelector('p').click();
  p.byId('closeBehaviorRemember').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(isShown(p), true);
  assert.equal(p.host.called('resolve_close_behavior_decision').length, 0);
  assert.equal(p.page('!!CFG.close_behavior_prompted'), false);
});
