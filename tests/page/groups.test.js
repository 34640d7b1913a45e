'use strict';
// Group card, share dialog, invitations list and activity pane on the real page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed } = require('./helper.js');

// Displayed within the group card (the signed-out page keeps it behind the login screen).
const inCard = (p, id) => isDisplayed(p.byId(id), p.byId('sidebar'));

const ROOT = '/home/u/Velorin';

async function pageWith(commands = {}, options = {}) {
  const host = new FakeHost({
    load_settings: () => ({ root_path: ROOT, web_base_url: 'https://web.example/', base_url: 'https://api.example' }),
    list_pending_group_invites: () => ({ groups: [] }),
    get_activity: () => ({ activities: [], source: 'api' }),
    open_url: () => null,
    ...commands,
  });
  const p = await loadPage({ host, ...options });
  return { p, host };
}

test('the group card names, links and opens the group of the place', async (t) => {
  const { p, host } = await pageWith();
  t.after(() => p.close());
  const w = p.window;
  const card = p.byId('groupMeta');
  const link = p.byId('groupMetaLink');
  const place = (folder) => {
    w.eval(`currentFolder = ${JSON.stringify(folder)}; renderGroupMetaHeader();`);
    return [card.getAttribute('data-mode'), link.textContent, link.getAttribute('href'), p.byId('groupMetaPath').textContent];
  };
  w.eval(`STATE = { groups: { gmap: ${JSON.stringify(ROOT + '/Shared/Team [old]')}, g3: ${JSON.stringify(ROOT + '/Plain')} } }`);
  const cases = [
    ['Thesis [g_12-ab]', ['group', 'Thesis', 'https://web.example/group/g_12-ab', 'Thesis']],
    ['A [g1]/B [g2]/c.md', ['group', 'A', 'https://web.example/group/g1', 'A']],
    ['[abc]', ['group', 'abc', 'https://web.example/group/abc', 'abc']],
    ['Notes [a.b]', ['files', 'Files', null, '']],
    ['Notes [g1] copy', ['files', 'Files', null, '']],
    ['Plain/sub', ['group', 'Plain', 'https://web.example/group/g3', 'Plain']],
    ['Shared/Team [old]/x', ['group', 'Team', 'https://web.example/group/old', 'Shared/Team']],
    ['', ['files', 'Files', null, '']],
  ];
  for (const [folder, want] of cases) assert.deepEqual(place(folder), want, folder);
  // A root that is itself a group's folder: a file chosen in it is held by that folder, named as such.
  w.eval(`STATE = { groups: { groot: ${JSON.stringify(ROOT)} } }`);
  assert.deepEqual(place('notes.md'), ['group', 'Velorin', 'https://web.example/group/groot', 'Velorin']);
  w.eval(`STATE = { groups: { gmap: ${JSON.stringify(ROOT + '/Shared/Team [old]')}, g3: ${JSON.stringify(ROOT + '/Plain')} } }`);
  place('');
  // Outside any group: no Invite, no toggle, no body, and no invitation badge from page load.
  assert.deepEqual(['groupMetaShare', 'groupMetaToggle', 'groupMetaBody', 'groupMetaInviteBadge'].map((id) => inCard(p, id)),
    [false, false, false, false]);
  assert.equal(card.getAttribute('data-collapsed'), 'true');
  w.eval('ALL_ROOTS_MODE = true');
  assert.deepEqual(place(''), ['all_roots', 'All Roots', null, '']);
  w.eval('ALL_ROOTS_MODE = false');

  // The primary root is the settings field as it stands, not the root last saved.
  w.eval(`byId('root').value = '/other/'; STATE = { groups: { g4: '/other/Plain' } }`);
  assert.deepEqual(place('Plain/sub'), ['group', 'Plain', 'https://web.example/group/g4', 'Plain']);
  w.eval(`byId('root').value = ${JSON.stringify(ROOT)}`);

  place('Thesis [g_12-ab]');
  assert.deepEqual(['groupMetaShare', 'groupMetaToggle'].map((id) => inCard(p, id)), [true, true]);
  assert.ok(link.classList.contains('group-meta-name') && link.classList.contains('group-meta-link'));
  const click = new w.MouseEvent('click', { bubbles: true, cancelable: true });
  link.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true, 'the page stays where it is');
  assert.deepEqual(host.called('open_url').map((c) => c.args), [{ url: 'https://web.example/group/g_12-ab' }]);

  p.byId('shareEmails').value = 'left over';
  p.byId('groupMetaShare').click();
  const modal = p.byId('shareModal');
  assert.ok(modal.classList.contains('show'));
  assert.equal(modal.dataset.gid, 'g_12-ab');
  assert.equal(p.byId('shareEmails').value, '');
});

test('a file chosen where the card showed no group keeps the card folded until the user unfolds it', async (t) => {
  const { p } = await pageWith();
  t.after(() => p.close());
  const w = p.window;
  const card = p.byId('groupMeta');
  w.eval(`STATE = { groups: { groot: ${JSON.stringify(ROOT)} } }; currentFolder = ''; selected = { row: null, rel: null, isDir: false }; renderGroupMetaHeader();`);
  assert.equal(card.getAttribute('data-mode'), 'files');
  // The stored choice is unfolded; a click on a file still moves nothing below the card.
  const choose = (rel) => w.eval(`selected = { row: null, rel: ${JSON.stringify(rel)}, isDir: false }; renderGroupMetaHeader();`);
  choose('notes.md');
  assert.deepEqual([card.getAttribute('data-mode'), card.getAttribute('data-collapsed'), p.byId('groupMetaPath').textContent], ['group', 'true', 'Velorin']);
  choose('plan.md');
  assert.equal(card.getAttribute('data-collapsed'), 'true', 'the next file too');
  p.byId('groupMetaToggle').click();
  assert.equal(card.getAttribute('data-collapsed'), 'false');
  choose('notes.md');
  assert.equal(card.getAttribute('data-collapsed'), 'false', 'unfolded by the user, it stays so');
  // Inside a group folder the card follows the stored choice as before.
  w.eval('currentFolder = "Plans [g1]"; renderGroupMetaHeader();');
  assert.equal(card.getAttribute('data-collapsed'), 'false');
});

test('the collapsed choice follows the clicks even when storage refuses writes', async (t) => {
  const { p } = await pageWith({}, { seedStorage: { groupMetaCollapsed: '1' } });
  t.after(() => p.close());
  const w = p.window;
  w.eval('currentFolder = "Plans [g1]"; renderGroupMetaHeader();');
  const card = p.byId('groupMeta');
  const toggle = p.byId('groupMetaToggle');
  assert.deepEqual([card.getAttribute('data-collapsed'), toggle.textContent, toggle.getAttribute('aria-expanded')],
    ['true', 'Details', 'false']);
  w.Storage.prototype.setItem = () => {
    throw new Error('full');
  };
  toggle.click();
  assert.deepEqual([card.getAttribute('data-collapsed'), toggle.textContent, toggle.getAttribute('aria-expanded'), toggle.title],
    ['false', 'Hide details', 'true', 'Hide folder + invitations']);
  toggle.click();
  assert.equal(card.getAttribute('data-collapsed'), 'false', 'the stored choice did not change, so neither does its negation');
  w.eval('renderGroupMetaHeader()');
  assert.equal(card.getAttribute('data-collapsed'), 'true', 'a refresh shows the stored choice again');
});

test('the share dialog splits addresses and sends them', async (t) => {
  let fail = false;
  const { p, host } = await pageWith({ send_group_invites: () => (fail ? Promise.reject('nope') : null) });
  t.after(() => p.close());
  const w = p.window;
  const send = p.byId('sendInvites');
  const flush = () => new Promise((r) => setImmediate(r));
  w.openShareDialog('g1');
  p.byId('shareEmails').value = ' , \n ,, ';
  send.click();
  await flush();
  assert.equal(p.byId('toast').textContent, 'Enter at least one email');
  assert.equal(host.called('send_group_invites').length, 0);

  p.byId('shareEmails').value = 'a@x.io, b@x.io\nc@x.io ,,a@x.io';
  send.click();
  await flush();
  await flush();
  assert.deepEqual(host.called('send_group_invites').map((c) => c.args),
    [{ groupId: 'g1', emails: ['a@x.io', 'b@x.io', 'c@x.io', 'a@x.io'] }]);
  assert.equal(p.byId('shareStatus').textContent, 'Invites sent.');
  assert.ok(!p.byId('shareModal').classList.contains('show'));

  fail = true;
  w.openShareDialog('g1');
  p.byId('shareEmails').value = 'a@x.io';
  send.click();
  await flush();
  await flush();
  assert.equal(p.byId('shareStatus').textContent, 'Failed: nope');
  assert.equal(p.byId('toast').textContent, 'Invite failed');
  assert.ok(p.byId('shareModal').classList.contains('show'));
  assert.equal(p.byId('shareEmails').value, 'a@x.io');
});

test('pending invitations fill the list and the badge; Accept joins', async (t) => {
  let groups = [
    { group_id: 'g1', name: '<b>One</b>', visibility: 'internal', invitation_token: 'tk1' },
    { group_id: 'g2' },
    {},
  ];
  const { p, host } = await pageWith({ list_pending_group_invites: () => ({ groups }), accept_group_invite: () => null });
  t.after(() => p.close());
  const w = p.window;
  await w.refreshInvites();
  const list = p.byId('invites-list');
  const rows = [...list.querySelectorAll('.entry')];
  assert.deepEqual(rows.map((r) => r.querySelector('.invite-name').textContent), ['<b>One</b>', 'g2', 'Group']);
  assert.equal(list.querySelector('b'), null, 'texts stay text');
  assert.deepEqual(rows.map((r) => !!r.querySelector('button')), [true, false, false]);
  assert.equal(p.byId('groupMetaInviteBadge').textContent, '3 invites');
  assert.equal(inCard(p, 'groupMetaInviteBadge'), true);
  assert.equal(p.byId('groupMeta').getAttribute('data-has-invites'), 'true');

  groups = [];
  rows[0].querySelector('button').click();
  await new Promise((r) => setImmediate(r));
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(host.called('accept_group_invite').map((c) => c.args), [{ token: 'tk1' }]);
  assert.equal(p.byId('toast').textContent, 'Joined group');
  assert.equal(list.textContent, 'No pending invitations.');
  // The count goes with its badge: nothing says "3 invites" beside the empty list.
  assert.equal(inCard(p, 'groupMetaInviteBadge'), false);
  assert.equal(p.byId('groupMetaInviteBadge').textContent, 'Invites');
  assert.equal(p.byId('groupMeta').getAttribute('data-has-invites'), 'false');
});

test('activity rows link through open_url; the empty card offers the notifications', async (t) => {
  const { p, host } = await pageWith();
  t.after(() => p.close());
  const w = p.window;
  w.setActivity([
    { user: 'Ann', action: 'edited', object_name: 'Plan.md', object_id: 'd 1', object_type: 'DOCUMENT', timestamp: 0, tooltip: 'v2' },
    { user: 'Bo', action: 'joined', object: 'Team', object_id: 'g1', object_type: 'user_group' },
    { object_name: 'Only', object_type: 'document' },
    { action: 'x', object_name: 'Y', object_id: 'u1', object_type: 'User' },
  ]);
  const rows = [...p.byId('activity-list').querySelectorAll('.activity-row')];
  assert.deepEqual(rows.map((r) => r.querySelector('.activity-text').textContent), ['Ann edited Plan.md', 'Bo joined Team', 'Only', ' x Y']);
  assert.equal(rows[0].querySelector('.activity-meta').textContent, ' — v2');
  rows[0].querySelector('button').click();
  rows[1].querySelector('button').click();
  rows[3].querySelector('button').click();
  assert.deepEqual(host.called('open_url').map((c) => c.args.url),
    ['https://web.example/workspace/d%201', 'https://web.example/group/g1', 'https://web.example/user/u1']);
  assert.equal(rows[2].querySelector('button'), null);

  w.setActivity(null);
  const empty = p.byId('activity-list');
  assert.match(empty.textContent, /No recent team activity yet\./);
  assert.deepEqual([...empty.querySelectorAll('button')].map((b) => b.textContent),
    ['Open Notifications', 'What changed since yesterday?']);
});

test('refreshActivity logs at most once a minute unless forced; every tick calls, and an overtaken answer does not draw', async (t) => {
  const answers = [];
  const { p, host } = await pageWith({
    get_activity: () => new Promise((r) => answers.push((user) => r({ activities: [{ user, action: 'a', object_name: 'b' }] }))),
  });
  t.after(() => p.close());
  const logLines = () => (p.byId('log').textContent.match(/\[activity\] GET/g) || []).length;
  const before = host.called('get_activity').length;
  await p.clock.advance(30000);
  assert.equal(host.called('get_activity').length, before + 1, 'a tick calls while the previous run waits');
  assert.equal(logLines(), 1, 'the tick within the minute logs nothing');
  p.byId('activityRefresh').click();
  assert.equal(host.called('get_activity').length, before + 2, 'Refresh always runs');
  assert.equal(logLines(), 2);
  const [boot, tick, refresh] = answers.splice(0);
  tick('T');
  await new Promise((r) => setImmediate(r));
  assert.equal(p.byId('activity-list').textContent.includes('T a b'), true);
  boot('B');
  await new Promise((r) => setImmediate(r));
  assert.equal(p.byId('activity-list').textContent.includes('T a b'), true, 'the overtaken answer does not draw');
  refresh('Z');
  await new Promise((r) => setImmediate(r));
  assert.equal(p.byId('activity-list').textContent.includes('Z a b'), true);
});
