'use strict';
// Where the page takes a drop: the Files pane only. Anywhere else a dragged
// link or file gets "no drop here" and its drop is cancelled, so the engine
// never loads what was dropped; no element on the way can keep the guard
// from seeing it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

test('dragover and drop are refused outside the Files pane and left to it inside', async (t) => {
  const host = new FakeHost({ write_file: () => null, list_dir: () => [] });
  const p = await loadPage({ host, automation: false });
  t.after(() => p.close());
  const w = p.window;
  const dragEvent = (type, target) => {
    const event = new w.Event(type, { bubbles: true, cancelable: true });
    event.dataTransfer = {
      dropEffect: 'copy',
      types: ['text/uri-list', 'Files'],
      files: [new w.File(['x'], 'x.md')],
      getData: () => 'javascript:document.title="ran"',
    };
    target.dispatchEvent(event);
    return event;
  };
  // An element that keeps events from its ancestors changes nothing.
  const login = p.byId('loginScreen');
  login.addEventListener('dragover', (event) => event.stopPropagation());
  login.addEventListener('drop', (event) => event.stopPropagation());

  const outside = [p.document.body, login, p.byId('api'), p.byId('tab-settings'), p.byId('notifications')];
  for (const target of outside) {
    for (const type of ['dragenter', 'dragover']) {
      const event = dragEvent(type, target);
      assert.equal(event.defaultPrevented, true, `${type} on #${target.id || target.tagName}`);
      assert.equal(event.dataTransfer.dropEffect, 'none', `${type} on #${target.id || target.tagName}`);
    }
    assert.equal(dragEvent('drop', target).defaultPrevented, true, `drop on #${target.id || target.tagName}`);
  }

  const pane = p.byId('browser');
  const over = dragEvent('dragover', pane);
  assert.equal(over.defaultPrevented, true, 'the pane takes the drop');
  assert.equal(over.dataTransfer.dropEffect, 'copy', 'and says so');
  assert.equal(dragEvent('drop', pane).defaultPrevented, true);
  assert.equal(host.called('write_file').length, 0, 'nothing written from outside the pane, nor at the root');
  assert.notEqual(p.document.title, 'ran');
});
