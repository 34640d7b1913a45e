'use strict';
// The page by keys alone: every dialog is a named modal that takes the
// focus, holds it and gives it back; the tab lists, menus and file rows
// follow their key patterns; and redraws of polled or changed lists keep
// the focus (and a hovered card's highlight) on the same item, changing no
// element when nothing changed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, flush } = require('./helper.js');

const ROOT = '/home/u/Velorin';
const T0 = Date.parse('2026-03-10T12:00:00Z');

// A signed-in page over one root holding a group folder with three notes.
async function signedInPage(t, commands = {}) {
  const box = {
    events: [],
    activities: [{ user: 'Ann', action: 'edited', object_name: 'Plan.md', object_id: 'd1', object_type: 'document', timestamp: 0 }],
    invites: [{ group_id: 'g-inv', name: 'Invited', token: 'tok-1' }],
    feedback: [],
  };
  const tree = ['Team [g1]/a.md', 'Team [g1]/b.md', 'Team [g1]/c.md', 'Team [g1]/Sub/d.md'];
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT, root_paths: [ROOT], auth_token: 'tok', user_id: 'me', base_url: 'https://api.example' }),
    get_state: () => ({ files: { [ROOT + '/Team [g1]/a.md']: { document_id: 'D1' } }, groups: { g1: ROOT + '/Team [g1]' } }),
    list_dir: ({ path = '' } = {}) => {
      const prefix = path ? path + '/' : '';
      const seen = new Map();
      for (const p of tree) {
        if (!p.startsWith(prefix)) continue;
        const rest = p.slice(prefix.length);
        const name = rest.split('/')[0];
        if (!seen.has(name)) seen.set(name, { name, rel: prefix + name, is_dir: rest.includes('/'), size: 1 });
      }
      return { items: [...seen.values()], root: ROOT };
    },
    delete_entry: ({ relPath }) => {
      tree.splice(tree.indexOf(relPath), 1);
      return null;
    },
    rename_entry: null,
    save_settings: null,
    read_file: () => ({ kind: 'text', text: 'first passage here\n\nsecond passage here' }),
    get_document_meta: () => ({}),
    get_document_feedback: () => ({ feedback: box.feedback }),
    get_notification_events: () => ({ events: box.events }),
    get_activity: () => ({ activities: box.activities }),
    list_pending_group_invites: () => ({ groups: box.invites }),
    acknowledge_notification_event: null,
    dismiss_notification_event: null,
    check_capabilities: {},
    check_auth_status: { valid: true },
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  p.window.Date.now = () => T0 + p.clock.now;
  await p.clock.advance(10);
  // The get-started dialog greets a user without groups; set it aside.
  if (p.byId('getStartedModal').classList.contains('show')) p.byId('getStartedLater').click();
  return { p, host, box, w: p.window };
}

const active = (p) => p.document.activeElement;
const key = (p, el, name, extra = {}) => {
  const event = new p.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...extra });
  (el || active(p)).dispatchEvent(event);
  return event;
};
// What Tab reaches inside a node, as the page itself counts it.
const tabStops = (p, root) => p.window.eval('tabbables')(root);

async function openFolder(p, rel) {
  p.window.eval('selectTab("tab-main")');
  await p.window.refreshBrowser(rel);
  await flush();
}

test('every dialog is a named modal that takes the focus, holds it inside and gives it back to its opener', async (t) => {
  const { p, w } = await signedInPage(t);
  await openFolder(p, 'Team [g1]');
  p.byId('filesActionsToggle').click();
  const cases = [
    { id: 'newFolderModal', opener: 'newFolder', open: () => p.byId('newFolder').click(), first: 'newFolderName', close: 'closeNewFolder' },
    { id: 'newNoteModal', opener: 'newNote', open: () => p.byId('newNote').click(), first: 'newNoteTitle', close: 'closeNewNote' },
    { id: 'shareModal', opener: 'groupMetaShare', open: () => w.openShareDialog('g1'), first: 'shareEmails', close: 'shareClose' },
    {
      id: 'notifSummaryModal', opener: 'tab-main', first: 'notifSummaryReviewNow', close: 'closeNotifSummary',
      open: () => w.showNotificationSummaryModal({ total: 1, eventIds: [] }),
    },
    {
      id: 'firstValueModal', opener: 'tab-main', first: 'firstValueReviewNow', close: 'firstValueLater',
      open: () => w.showFirstValueModal([{ event: { event_id: 'e1', intent: 'relevant_update', created_at: '2026-03-10T11:00:00Z' }, rank: 3 }]),
    },
    { id: 'firstSyncPreviewModal', opener: 'tab-main', first: 'firstSyncPreviewRun', close: 'firstSyncPreviewCancel', open: () => w.showFirstSyncPreviewDialog({ total: 3 }) },
    { id: 'closeBehaviorModal', opener: 'tab-main', first: 'closeBehaviorHide', close: 'closeBehaviorCancel', open: () => p.host.emit('close-policy-requested', { first_time: true }) },
    { id: 'getStartedModal', tab: 'tab-settings', opener: 'openGetStarted', open: () => p.byId('openGetStarted').click(), first: 'getStartedGuided', close: 'closeGetStarted' },
    { id: 'resetDataModal', tab: 'tab-settings', opener: 'openResetDataModal', open: () => p.byId('openResetDataModal').click(), first: 'resetConfirmText', close: 'cancelResetData' },
    { id: 'setupModal', tab: 'tab-settings', opener: 'openSetupUtility', open: () => p.byId('openSetupUtility').click(), first: 'setupChooseTrackRoots', close: 'closeSetup' },
  ];
  for (const c of cases) {
    if (c.tab) w.eval(`selectTab(${JSON.stringify(c.tab)})`);
    const opener = p.byId(c.opener);
    opener.focus();
    assert.equal(active(p), opener, c.id);
    c.open();
    await flush();
    const modal = p.byId(c.id);
    assert.equal(modal.getAttribute('role'), 'dialog', c.id);
    assert.equal(modal.getAttribute('aria-modal'), 'true', c.id);
    const title = p.byId(modal.getAttribute('aria-labelledby'));
    assert.ok(title && modal.contains(title) && title.tagName === 'H3', c.id + ' is named by its title');
    assert.equal(active(p).id, c.first, c.id + ': the focus moves in');
    // The rest of the page is inert; the toast stays live.
    const rest = [...p.document.querySelector('.wrap').children].filter((n) => n !== modal && n.id !== 'toast');
    assert.deepEqual(rest.filter((n) => !n.hasAttribute('inert')).map((n) => n.id || n.className), [], c.id);
    // Tab past the last control comes back to the first, and the reverse.
    const stops = tabStops(p, modal);
    stops[stops.length - 1].focus();
    assert.equal(key(p, null, 'Tab').defaultPrevented, true, c.id);
    assert.equal(active(p), stops[0], c.id + ': Tab wraps');
    key(p, null, 'Tab', { shiftKey: true });
    assert.equal(active(p), stops[stops.length - 1], c.id + ': shift+Tab wraps');
    // From the title (focused by a click or a script, outside the Tab order) no step lands on nothing.
    title.tabIndex = -1;
    for (const [shiftKey, want] of [[true, stops[stops.length - 1]], [false, stops[0]]]) {
      title.focus();
      assert.equal(key(p, null, 'Tab', { shiftKey }).defaultPrevented, true, c.id);
      const before = stops.filter((el) => el.compareDocumentPosition(title) & p.window.Node.DOCUMENT_POSITION_FOLLOWING);
      assert.equal(active(p), shiftKey ? before.at(-1) || want : stops.find((el) => !before.includes(el)) || want,
        c.id + (shiftKey ? ': shift+Tab' : ': Tab') + ' from the title');
    }
    title.removeAttribute('tabindex');
    // Closed by its button as Return presses it: the focus is back, nothing stays inert.
    p.byId(c.close).focus();
    p.byId(c.close).click();
    await flush();
    assert.equal(modal.classList.contains('show'), false, c.id);
    assert.equal(active(p), opener, c.id + ': the focus goes back to the opener');
    assert.equal(p.document.querySelectorAll('[inert]').length, 0, c.id);
  }

  // A dialog over a dialog gives the focus back inside the first one.
  w.eval('selectTab("tab-settings")');
  p.byId('openSetupUtility').focus();
  p.byId('openSetupUtility').click();
  p.byId('closeSetup').focus();
  w.openSetupExploreGroups();
  await flush();
  assert.equal(active(p).id, 'setupExploreSearch');
  assert.ok(p.byId('setupModal').hasAttribute('inert'));
  p.byId('closeSetupExploreGroups').click();
  assert.equal(active(p).id, 'closeSetup');
  assert.equal(p.byId('setupModal').hasAttribute('inert'), false);
  p.byId('closeSetup').click();
  await flush();
  assert.equal(active(p).id, 'openSetupUtility');

  // An opener that went off screen meanwhile: the focus lands on the selected tab.
  w.eval('selectTab("tab-main")');
  p.byId('newFolder').focus();
  p.byId('newFolder').click();
  p.byId('filesActionsToggle').click();
  p.byId('closeNewFolder').click();
  await flush();
  assert.equal(active(p).id, 'tab-main');

  // The confirmation overlay is an alert dialog with the focus on "No".
  p.byId('tab-main').focus();
  const answer = w.uiConfirm('Delete "Team"?');
  const overlay = p.document.querySelector('.confirm-overlay');
  assert.equal(overlay.getAttribute('role'), 'alertdialog');
  assert.equal(p.byId(overlay.getAttribute('aria-labelledby')).textContent, 'Delete "Team"?');
  assert.equal(active(p).textContent, 'No');
  assert.ok(p.document.querySelector('.wrap').hasAttribute('inert'));
  active(p).click();
  assert.equal(await answer, false);
  await flush();
  assert.equal(active(p).id, 'tab-main');
});

test('Escape answers only the dialogs whose keys say so', async (t) => {
  const { p, w } = await signedInPage(t);
  p.byId('tab-main').focus();
  // The close question closes on Escape with the focus inside, and the focus is back.
  p.host.emit('close-policy-requested', { first_time: true });
  await flush();
  key(p, null, 'Escape');
  assert.equal(p.byId('closeBehaviorModal').classList.contains('show'), false);
  assert.equal(active(p).id, 'tab-main');
  // Escape is no answer to the onboarding, reset and share dialogs.
  w.eval('selectTab("tab-settings")');
  for (const [open, id] of [
    [() => p.byId('openGetStarted').click(), 'getStartedModal'],
    [() => p.byId('openResetDataModal').click(), 'resetDataModal'],
    [() => w.openShareDialog('g1'), 'shareModal'],
  ]) {
    open();
    key(p, null, 'Escape');
    assert.equal(p.byId(id).classList.contains('show'), true, id);
    w.closeModal(id);
  }
});

test('each tab list has one tab stop; arrows, Home and End move the focus, Return selects', async (t) => {
  const { p, w } = await signedInPage(t);
  await w.openSetupUtility({ auto: false });
  w.closeSetupUtility(false);
  const lists = [
    ['.tabs-header', ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings']],
    ['#notifications .segmented', ['notif-tab-priority', 'notif-tab-digest', 'notif-tab-history']],
    ['#files .segmented', ['viewAllRoots', 'viewRoot']],
  ];
  for (const [selector, ids] of lists) {
    const list = p.document.querySelector(selector);
    assert.equal(list.getAttribute('role'), 'tablist', selector);
    await flush();
    const stops = ids.filter((id) => p.byId(id).tabIndex === 0);
    const selected = ids.filter((id) => p.byId(id).getAttribute('aria-selected') === 'true');
    assert.deepEqual(stops, selected, selector + ': the selected tab alone is a tab stop');
  }
  // The header: arrows move the focus without selecting; Return (a click) selects.
  p.byId('tab-notifications').focus();
  key(p, null, 'ArrowRight');
  assert.equal(active(p).id, 'tab-main');
  assert.equal(p.byId('tab-main').getAttribute('aria-selected'), 'false');
  key(p, null, 'End');
  assert.equal(active(p).id, 'tab-settings');
  key(p, null, 'ArrowRight');
  assert.equal(active(p).id, 'tab-notifications', 'the arrows wrap');
  key(p, null, 'ArrowLeft');
  key(p, null, 'Home');
  assert.equal(active(p).id, 'tab-notifications');
  key(p, null, 'ArrowRight');
  active(p).click();
  await flush();
  assert.equal(p.byId('tab-main').getAttribute('aria-selected'), 'true');
  assert.deepEqual(['tab-notifications', 'tab-main'].map((id) => p.byId(id).tabIndex), [-1, 0]);
  // The set-up stepper's hidden step is skipped.
  await w.openSetupUtility({ auto: false, mode: 'fresh_velorin' });
  const chips = [...p.byId('setupStepper').querySelectorAll('[role="tab"]')];
  chips[0].focus();
  key(p, null, 'ArrowRight');
  assert.equal(active(p), chips[2]);
});

test('the account menu: a menu button, the focus in the menu, arrows, Escape and Tab', async (t) => {
  const { p } = await signedInPage(t);
  const button = p.byId('accountMenuButton');
  const items = ['accountMenuOpenSettings', 'accountMenuLogout'].map((id) => p.byId(id));
  assert.deepEqual([button.getAttribute('aria-haspopup'), button.getAttribute('aria-expanded')], ['menu', 'false']);
  assert.equal(p.byId(button.getAttribute('aria-controls')).getAttribute('role'), 'menu');
  assert.deepEqual(items.map((i) => i.getAttribute('role')), ['menuitem', 'menuitem']);
  button.focus();
  button.click();
  assert.equal(button.getAttribute('aria-expanded'), 'true');
  assert.equal(active(p), items[0]);
  key(p, null, 'ArrowDown');
  assert.equal(active(p), items[1]);
  key(p, null, 'ArrowDown');
  assert.equal(active(p), items[0], 'the arrows wrap');
  key(p, null, 'End');
  assert.equal(active(p), items[1]);
  key(p, null, 'Escape');
  assert.equal(p.byId('accountMenuPopover').classList.contains('show'), false);
  assert.equal(button.getAttribute('aria-expanded'), 'false');
  assert.equal(active(p), button);
  key(p, button, 'ArrowUp');
  assert.equal(active(p), items[1], 'Up on the button opens on the last item');
  key(p, null, 'Tab');
  assert.equal(p.byId('accountMenuPopover').classList.contains('show'), false);
  assert.equal(active(p), button);
});

test('file rows: a grid with one tab stop, arrows, Return and Space as clicks, the row menu by keys', async (t) => {
  const { p, host } = await signedInPage(t);
  let confirmed = 0;
  p.window.confirm = () => {
    confirmed += 1;
    return true;
  };
  await openFolder(p, 'Team [g1]');
  const grid = () => p.byId('browser').querySelector('[role="grid"]');
  assert.equal(grid().getAttribute('aria-label'), 'Files in Team');
  const rows = () => [...grid().querySelectorAll('[role="row"]')];
  assert.deepEqual(rows().map((r) => r.getAttribute('aria-label')), ['Sub, folder', 'a.md', 'b.md', 'c.md']);
  assert.deepEqual(rows().map((r) => r.tabIndex), [0, -1, -1, -1], 'one tab stop');
  assert.ok(rows().every((r) => r.querySelector('[role="gridcell"]')));

  rows()[0].focus();
  key(p, null, 'ArrowDown');
  assert.equal(active(p), rows()[1]);
  assert.deepEqual(rows().map((r) => r.tabIndex), [-1, 0, -1, -1], 'the tab stop follows the focus');
  key(p, null, 'End');
  assert.equal(active(p), rows()[3]);
  key(p, null, 'Home');
  key(p, null, 'ArrowUp');
  assert.equal(active(p), rows()[0], 'Up at the top stays');

  // Space selects a folder, so the toolbar acts on it; Return opens it.
  key(p, null, ' ');
  assert.equal(rows()[0].getAttribute('aria-selected'), 'true');
  assert.equal(p.page('selected.rel'), 'Team [g1]/Sub');
  key(p, null, 'Enter');
  await flush();
  assert.equal(p.page('currentFolder'), 'Team [g1]/Sub');
  assert.equal(active(p).getAttribute('aria-label'), 'd.md', 'the focus moves into the opened folder');
  await openFolder(p, 'Team [g1]');

  // Return on a file previews it, as a click does.
  rows()[1].focus();
  key(p, null, 'Enter');
  await flush();
  assert.equal(host.called('read_file').pop().args.relPath, 'Team [g1]/a.md');
  assert.equal(rows()[1].getAttribute('aria-selected'), 'true');

  // The menu key and shift+F10 open the row's menu with the focus on its first item.
  for (const menuKey of [{ key: 'ContextMenu' }, { key: 'F10', shiftKey: true }]) {
    rows()[2].focus();
    assert.equal(key(p, null, menuKey.key, menuKey).defaultPrevented, true);
    const menu = p.byId('ctx').querySelector('[role="menu"]');
    assert.equal(p.byId('ctx').hidden, false);
    assert.equal(menu.getAttribute('aria-label'), 'Actions for b.md');
    const items = [...menu.querySelectorAll('[role="menuitem"]')];
    assert.deepEqual(items.map((i) => i.textContent), ['Open in Web App', 'Rename', 'Delete']);
    assert.equal(active(p), items[0]);
    key(p, null, 'ArrowDown');
    assert.equal(active(p), items[1]);
    key(p, null, 'ArrowUp');
    key(p, null, 'ArrowUp');
    assert.equal(active(p), items[2], 'the arrows wrap');
    key(p, null, 'Escape');
    assert.equal(p.byId('ctx').hidden, true);
    assert.equal(active(p), rows()[2], 'Escape gives the focus back to the row');
  }

  // Delete from the row menu: the focus goes to the row now in its place.
  rows()[2].focus();
  key(p, null, 'ContextMenu');
  key(p, null, 'End');
  active(p).click();
  await flush();
  await flush();
  assert.equal(confirmed, 1);
  assert.deepEqual(rows().map((r) => r.getAttribute('aria-label')), ['Sub, folder', 'a.md', 'c.md']);
  assert.equal(active(p), rows()[2]);
  assert.equal(rows()[2].tabIndex, 0);

  // The all-roots view: the collapse and open buttons say which root; its rows are a grid too.
  p.byId('viewAllRoots').click();
  await flush();
  const section = p.byId('browser').querySelector('.root-section');
  const collapse = section.querySelector('.root-collapse');
  assert.equal(collapse.getAttribute('aria-label'), 'Velorin');
  assert.equal(collapse.getAttribute('aria-expanded'), 'true');
  assert.equal(section.querySelector('.root-head .btn-link').getAttribute('aria-label'), 'Open Velorin');
  const groupRow = section.querySelector('[role="grid"] [role="row"]');
  assert.equal(groupRow.getAttribute('aria-label'), 'Team, folder');
  groupRow.focus();
  key(p, null, 'Enter');
  await flush();
  await flush();
  assert.equal(p.page('currentFolder'), 'Team [g1]');
});

// Records every change under the given nodes.
function watch(p, nodes) {
  const records = [];
  const observer = new p.window.MutationObserver((list) => records.push(...list));
  for (const node of nodes) observer.observe(node, { subtree: true, childList: true, attributes: true, characterData: true });
  return async () => {
    await flush();
    records.push(...observer.takeRecords());
    return records;
  };
}

test('a poll whose answer did not change changes no element; a changed card is replaced with the focus kept', async (t) => {
  const { p, box, w } = await signedInPage(t);
  const ev = (id, extra = {}) => ({ event_id: id, delivery_action: 'push', intent: 'relevant_update', created_at: new Date(T0 - Number(id.slice(1)) * 1000).toISOString(), ...extra });
  box.events = [ev('e1'), ev('e2'), ev('e3')];
  w.eval('selectTab("tab-notifications")');
  await w.refreshNotifications();
  await w.refreshActivity();
  await w.refreshInvites();
  const list = p.byId('notifications-list');
  const cardOf = (id) => list.querySelector(`[data-key="${id}"]`);
  const ack = (id) => [...cardOf(id).querySelectorAll('button')].find((b) => b.textContent === 'Acknowledge');
  ack('e2').focus();
  const changes = watch(p, [p.byId('notifications'), p.byId('activity-list'), p.byId('invites-list'), p.byId('groupMeta'),
    p.byId('connStatus'), p.byId('syncStats'), p.document.head]);
  // The polls of each pane, answered the same.
  await p.clock.advance(30000);
  assert.deepEqual((await changes()).map((r) => r.target.id || r.target.className || r.target.nodeName), []);
  assert.equal(active(p), ack('e2'));

  // A changed event: its card alone is replaced, and the focus moves to the same button of the replacement.
  const before = [cardOf('e1'), cardOf('e2'), cardOf('e3')];
  box.events = [ev('e1'), ev('e2', { rationale: ['Now it matters.'] }), ev('e3')];
  await w.refreshNotifications();
  assert.equal(cardOf('e1'), before[0]);
  assert.equal(cardOf('e3'), before[2]);
  assert.notEqual(cardOf('e2'), before[1]);
  assert.equal(active(p), ack('e2'));

  // Acknowledge and Dismiss hand the focus to the same button of the card now in that place.
  ack('e2').click();
  await flush();
  assert.equal(cardOf('e2'), null);
  assert.equal(active(p), ack('e3'));
  const dismiss = (id) => [...cardOf(id).querySelectorAll('button')].find((b) => b.textContent === 'Dismiss');
  dismiss('e3').focus();
  dismiss('e3').click();
  await flush();
  assert.equal(active(p), dismiss('e1'), 'the last card hands it to the one before');
  dismiss('e1').click();
  await flush();
  assert.equal(active(p).id, 'notif-tab-priority', 'with no card left, the selected tab');
  // A kept card acts on the latest answer's event.
  box.events = [ev('e4', { target_doc_id: 'D1' })];
  await w.refreshNotifications();
  const kept = cardOf('e4');
  box.events = [ev('e4', { target_doc_id: 'D1', target_chunk_id: 'c9' })];
  await w.refreshNotifications();
  assert.equal(cardOf('e4'), kept);
  assert.equal(kept._bound.event.target_chunk_id, 'c9');
});

test('a passage highlight follows the pointer and the keyboard across redraws, and leaving ends it', async (t) => {
  const { p, box, w } = await signedInPage(t);
  const item = (id, chunk, text, extra = {}) => ({ feedback_id: id, chunk_id: 'c' + id, chunk_content: chunk, feedback: text, timestamp: '2026-01-0' + id.slice(1) + 'T00:00:00Z', ...extra });
  box.feedback = [item('f1', 'second passage here', 'one'), item('f2', 'first passage here', 'two')];
  await w.showFeedbackForFile('Team [g1]/a.md');
  const list = p.byId('feedback-list');
  const card = (id) => list.querySelector(`[data-key="${id}"]`);
  const marks = () => [...p.byId('preview').querySelectorAll('mark')].map((m) => m.textContent);
  const pointer = (el, type) => el.dispatchEvent(new p.window.MouseEvent(type, { bubbles: type === 'mouseover' }));

  pointer(card('f2'), 'mouseenter');
  assert.deepEqual(marks(), ['first passage here']);
  // The feedback poll answers the same: nothing in the list changes.
  const changes = watch(p, [list]);
  await p.clock.advance(30000);
  assert.deepEqual(await changes(), []);
  assert.deepEqual(marks(), ['first passage here']);

  // The hovered card is redrawn with new text: its replacement is the active card and keeps the highlight ...
  const old = card('f2');
  box.feedback = [item('f1', 'second passage here', 'one'), item('f2', 'first passage here', 'two, edited')];
  w.eval('FEEDBACK_CACHE.set("D1", ' + JSON.stringify(box.feedback) + '); refreshFeedbackView();');
  assert.notEqual(card('f2'), old);
  assert.ok(card('f2').classList.contains('focused'));
  assert.deepEqual(marks(), ['first passage here']);
  // ... and leaving the replacement ends it.
  pointer(card('f2'), 'mouseleave');
  assert.deepEqual(marks(), []);

  // A hovered card that a redraw removes ends its highlight; so does the pointer reaching the list's background.
  pointer(card('f1'), 'mouseenter');
  w.eval('FEEDBACK_CACHE.set("D1", ' + JSON.stringify([box.feedback[1]]) + '); refreshFeedbackView();');
  assert.deepEqual(marks(), []);
  assert.equal(list.querySelector('.focused'), null);
  pointer(card('f2'), 'mouseenter');
  assert.deepEqual(marks(), ['first passage here']);
  pointer(list, 'mouseover');
  assert.deepEqual(marks(), []);

  // A focused card highlights its passage as pointing does; the focus leaving ends it.
  assert.equal(card('f2').tabIndex, 0);
  card('f2').focus();
  assert.deepEqual(marks(), ['first passage here']);
  p.byId('tab-main').focus();
  assert.deepEqual(marks(), []);
});

test('set-up: a group picked by keys keeps the focus on the picker; a step change never drops it', async (t) => {
  const { p, w } = await signedInPage(t, { search_groups: { groups: [] }, list_setup_groups: { groups: [] }, estimate_sync: {} });
  await w.openSetupUtility({ auto: false, mode: 'track_roots' });
  w.eval(`SETUP_GROUPS = [{ group_id: 'g1', name: 'Team' }, { group_id: 'g2', name: 'Lab' }];
    SETUP_SOURCES = ['/home/u/A', '/home/u/B']; renderSetupFolderList(); renderSetupStepper();`);
  const picker = (i) => p.byId('setupFolderList').querySelectorAll('select')[i];
  picker(1).focus();
  picker(1).value = 'g2';
  picker(1).dispatchEvent(new p.window.Event('change', { bubbles: true }));
  assert.equal(active(p), picker(1));
  assert.equal(picker(1).value, 'g2');
  // Removing a folder hands the focus to the row now in its place.
  const remove = p.byId('setupFolderList').querySelectorAll('.setup-folder-remove')[0];
  remove.focus();
  remove.click();
  assert.equal(active(p).getAttribute('aria-label'), 'Remove /home/u/B');

  p.byId('setupNext').focus();
  p.byId('setupNext').click();
  assert.equal(p.page('SETUP_STEP'), 2);
  assert.equal(active(p).id, 'setupNext');
  p.byId('setupNext').click();
  assert.equal(p.page('SETUP_STEP'), 3);
  assert.equal(active(p).id, 'runSetup', 'Next is gone at the last step: the run takes the focus');
});

test('the login screen takes the focus, and signing in by Return leaves it on the selected tab', async (t) => {
  let signedIn = false;
  const host = new FakeHost({
    load_settings: () => (signedIn ? { auth_token: 'tok', user_id: 'me' } : {}),
    get_state: () => ({ files: {}, groups: { g1: ROOT + '/Team [g1]' } }),
    login_user: () => {
      signedIn = true;
      return null;
    },
    check_capabilities: {},
    check_auth_status: { valid: true },
    get_notification_events: { events: [] },
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.clock.advance(10);
  assert.ok(p.document.body.classList.contains('login-visible'));
  assert.equal(active(p).id, 'email', 'the login screen takes the focus');
  p.byId('password').focus();
  key(p, null, 'Enter');
  await p.clock.advance(10);
  assert.equal(p.document.body.classList.contains('login-visible'), false);
  assert.equal(active(p).id, 'tab-notifications');
  assert.equal(p.byId('tab-notifications').getAttribute('aria-selected'), 'true');
});

test('signing out with a dialog open: the login screen has the focus and nothing under it holds it', async (t) => {
  const host = new FakeHost({
    load_settings: () => ({ auth_token: 'tok', user_id: 'new-user' }),
    check_capabilities: {},
    check_auth_status: { valid: true },
    get_notification_events: { events: [] },
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.clock.advance(10);
  assert.ok(p.byId('getStartedModal').classList.contains('show'), 'a new user is greeted');
  assert.equal(active(p).id, 'getStartedGuided');
  // Signed out (an expired session, another API base): the login screen comes over the dialog.
  p.window.eval('CFG.auth_token = null; updateLoginState();');
  await flush();
  assert.ok(p.document.body.classList.contains('login-visible'));
  assert.equal(p.byId('loginScreen').closest('[inert]'), null);
  assert.equal(active(p).id, 'email');
  p.byId('password').focus();
  assert.equal(active(p).id, 'password', 'the focus is not pulled back into the covered dialog');
});

test('a pane that scrolls by itself is a named tab stop only while it holds more than it shows', async (t) => {
  const { p, w } = await signedInPage(t);
  const ids = ['feedbackBody', 'activityBody', 'pendingDeletesList', 'pendingGroupDeletesList', 'log', 'resetDataModalResult', 'setupGroupList', 'setupExploreList'];
  const labels = ids.map((id) => [id, p.byId(id).getAttribute('role'), !!p.byId(id).getAttribute('aria-label')]);
  assert.deepEqual(labels, ids.map((id) => [id, 'region', true]));
  // Laid out nowhere, nothing overflows: no stop on any of them.
  assert.deepEqual(ids.filter((id) => p.byId(id).hasAttribute('tabindex')), []);

  w.eval('selectTab("tab-settings")');
  p.byId('showLogs').click();
  const log = p.byId('log');
  let held = 500;
  Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => held });
  Object.defineProperty(log, 'clientHeight', { configurable: true, get: () => 100 });
  const write = async (text) => {
    w.eval(`log(${JSON.stringify(text)})`);
    await p.clock.advance(100);
  };
  await write('[keys] a long log');
  assert.equal(log.getAttribute('tabindex'), '0');
  assert.ok(tabStops(p, p.document.body).includes(log));
  held = 80;
  await write('[keys] cleared');
  assert.equal(log.hasAttribute('tabindex'), false, 'all of it shows: no stop');
  // Focused, it stays a stop even once all of it shows, so the focus is not lost.
  held = 500;
  await write('[keys] long again');
  log.focus();
  held = 80;
  await write('[keys] short');
  assert.deepEqual([log.getAttribute('tabindex'), active(p) === log], ['0', true]);
});
