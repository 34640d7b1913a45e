'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost } = require('./helper.js');

const SIGNED_IN = { base_url: 'https://docs.example.org/api', auth_token: 'tok', user_id: 'u7', avatar_emoji: '' };
const PROFILE = {
  signed_in: true, user_id: 'u7', username: 'ann@example.org', name: 'Ann Lee', role: 'Editor', status: 'active',
  profile_image_url: '',
};

async function openPage(t, stored, commands = {}) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    save_settings: null,
    update_user_flags: null,
    load_account_profile: () => PROFILE,
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.flush();
  return p;
}

const text = (p, id) => p.byId(id).textContent;

test('the fallback animal comes from the seed of the user name, the user id or "velorin"', async (t) => {
  const p = await openPage(t, {});
  assert.equal(p.page('accountSeedValue("abc")'), 96354);
  // This text hashes to the smallest 32-bit value, whose magnitude needs the wider integer.
  assert.equal(p.page('accountSeedValue("polygenelubricants")'), 2147483648);
  const cases = [
    [{ username: 'abc' }, {}, '🐼'],
    [{ username: 'polygenelubricants' }, {}, '🦊'],
    [{}, { user_id: 'abc' }, '🐼'],
    [{}, {}, p.page('ACCOUNT_ANIMALS')[p.page('accountSeedValue("velorin")') % 8]],
    [{ username: 'abc', avatar_emoji: '🐬' }, {}, '🐬'],
    [{ username: 'abc', avatar_emoji: 'x' }, { avatar_emoji: '🦉' }, '🦉'],
  ];
  for (const [profile, cfg, animal] of cases) {
    p.page(`CFG = ${JSON.stringify(cfg)}`);
    assert.equal(p.page(`accountPreferredAvatar(${JSON.stringify(profile)})`), animal, JSON.stringify([profile, cfg]));
  }
});

test('a signed-in profile fills menu and section; a photo replaces the animal; a focused field is kept', async (t) => {
  const p = await openPage(t, SIGNED_IN, {
    load_account_profile: () => ({ ...PROFILE, profile_image_url: ' https://img.example/a.png?x=<b> ' }),
  });
  assert.deepEqual(p.host.called('load_account_profile')[0].args, { apiBase: 'https://docs.example.org/api' });
  assert.deepEqual(
    ['accountMenuLabel', 'accountMenuName', 'accountMenuEmail', 'accountProfileName', 'accountProfileUsername'].map((id) => text(p, id)),
    ['Ann Lee', 'Ann Lee', 'ann@example.org', 'Ann Lee', 'ann@example.org • Editor']);
  for (const id of ['accountMenuAvatar', 'accountProfileAvatar']) {
    const node = p.byId(id);
    assert.equal(node.children.length, 1);
    assert.equal(node.firstChild.tagName, 'IMG');
    assert.equal(node.firstChild.getAttribute('src'), 'https://img.example/a.png?x=<b>');
    assert.equal(node.firstChild.alt, 'Account avatar');
  }
  assert.equal(p.byId('accountNameInput').value, 'Ann Lee');

  // A new user is greeted by the get-started dialog, which holds the focus while open.
  p.byId('getStartedLater').click();
  await p.flush();
  p.byId('accountNameInput').value = 'typing';
  p.byId('accountNameInput').focus();
  await p.window.refreshAccountProfile();
  assert.equal(p.byId('accountNameInput').value, 'typing');
  assert.equal(p.byId('accountRoleInput').value, 'Editor');
  assert.match(text(p, 'accountProfileStatus'), /^Profile refreshed .+\.$/);
});

test('the Account section holds its parts in order, the keychain switch after "Log Out"', async (t) => {
  const p = await openPage(t, SIGNED_IN);
  const ids = ['accountProfileAvatar', 'accountNameInput', 'accountRoleInput', 'accountAvatarEmoji', 'saveAccountProfile',
    'accountProfileStatus', 'logout', 'useKeychain'];
  const section = p.byId('settings-account');
  const order = [...section.querySelectorAll('[id]')].map((n) => n.id).filter((id) => ids.includes(id));
  assert.deepEqual(order, ids);
  assert.equal(section.lastElementChild.textContent, 'Turn off to store the token in the local config file instead.');
});

test('a token without a user id counts as signed out for the account', async (t) => {
  const p = await openPage(t, { ...SIGNED_IN, user_id: '' }, {
    load_account_profile: () => ({ ...PROFILE, signed_in: false, username: '', name: '', role: '' }),
  });
  assert.deepEqual(['accountMenuLabel', 'accountMenuName', 'accountMenuEmail'].map((id) => text(p, id)),
    ['Sign in', 'Not signed in', 'Not signed in']);
  assert.ok(p.page('ACCOUNT_ANIMALS').includes(text(p, 'accountMenuAvatar')));
});

test('the icon list: filled from the table, a choice applied and saved, Randomize never repeats', async (t) => {
  const p = await openPage(t, { ...SIGNED_IN, avatar_emoji: 'not an animal' });
  const list = p.byId('accountAvatarEmoji');
  assert.deepEqual([...list.options].map((o) => [o.value, o.textContent]).slice(0, 2), [['', 'Auto (from account)'], ['🦊', '🦊 Fox']]);
  assert.equal(list.options.length, 9);
  assert.equal(list.value, '', 'an unknown stored icon shows as automatic');

  list.value = '🐬';
  list.dispatchEvent(new p.window.Event('change', { bubbles: true }));
  await p.flush();
  assert.equal(text(p, 'accountProfileStatus'), 'Profile icon set to 🐬.');
  assert.equal(p.host.called('save_settings').at(-1).args.cfg.avatar_emoji, '🐬');

  // The highest draw picks the last animal that is not the current one.
  p.window.Math.random = () => 0.9999;
  p.byId('randomizeAccountAvatar').click();
  await p.flush();
  assert.equal(list.value, '🦁');
  assert.equal(p.host.called('save_settings').at(-1).args.cfg.avatar_emoji, '🦁');
  list.value = '';
  list.dispatchEvent(new p.window.Event('change', { bubbles: true }));
  await p.flush();
  assert.equal(text(p, 'accountProfileStatus'), 'Profile icon set to automatic.');
  assert.equal(p.host.called('save_settings').at(-1).args.cfg.avatar_emoji, '');
  // From automatic every animal can come up, the dolphin included.
  p.byId('randomizeAccountAvatar').click();
  await p.flush();
  assert.equal(list.value, '🐬');
});

test('the profile save: both fields trimmed, its answer shown; a refusal keeps the profile', async (t) => {
  let answer = () => ({ ...PROFILE, name: 'Ann B.', role: '' });
  const p = await openPage(t, SIGNED_IN, { update_account_profile: (args) => answer(args) });
  p.byId('accountNameInput').value = '  Ann B. ';
  p.byId('accountRoleInput').value = '   ';
  p.byId('saveAccountProfile').click();
  await p.flush();
  assert.deepEqual(p.host.called('update_account_profile')[0].args,
    { apiBase: 'https://docs.example.org/api', name: 'Ann B.', role: '' });
  assert.equal(text(p, 'accountProfileStatus'), 'Profile saved.');
  assert.equal(text(p, 'accountProfileUsername'), 'ann@example.org');

  answer = () => { throw 'Failed to update profile (400 Bad Request): Name too long'; };
  p.byId('saveAccountProfile').click();
  await p.flush();
  assert.equal(text(p, 'accountProfileStatus'), 'Save failed: Failed to update profile (400 Bad Request): Name too long');
  assert.equal(text(p, 'accountMenuName'), 'Ann B.');
});

test('the menu opens on its button and closes on an outside click or Escape', async (t) => {
  const p = await openPage(t, SIGNED_IN, { open_url: null });
  const popover = p.byId('accountMenuPopover');
  const open = () => { p.byId('accountMenuButton').click(); assert.ok(popover.classList.contains('show')); };
  open();
  p.byId('accountMenuName').click();
  assert.ok(popover.classList.contains('show'), 'a click inside keeps it open');
  p.document.body.click();
  assert.ok(!popover.classList.contains('show'));
  open();
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.ok(!popover.classList.contains('show'));
  open();
  p.byId('accountMenuOpenSettings').click();
  assert.ok(!popover.classList.contains('show'));

  p.byId('openWebAccountSettings').click();
  await p.flush();
  assert.match(p.host.called('open_url')[0].args.url, /\/settings$/);
});

// Behind a captive portal the profile read fails: nothing shown changes,
// the status says so, and Save never sends a field that no read gave.
test('a failed profile read keeps the fields, and Save sends only what was read or typed', async (t) => {
  const portal = 'Profile read failed: The service answered with an unexpected page (HTTP 200, text/html)';
  let read = () => { throw portal; };
  const p = await openPage(t, SIGNED_IN, {
    load_account_profile: () => read(),
    update_account_profile: (args) => ({ ...PROFILE, name: args.name === undefined ? PROFILE.name : args.name, role: args.role }),
  });
  assert.equal(p.byId('accountNameInput').value, '', 'the silent read at sign-in failed');
  // Signed in all the same: the header and the section say so, by the user id.
  assert.deepEqual(['accountMenuLabel', 'accountMenuName', 'accountMenuEmail', 'accountProfileUsername'].map((id) => text(p, id)),
    ['Account', 'Velorin account', 'u7', 'u7']);
  const role = p.byId('accountRoleInput');
  role.value = 'Lead';
  role.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  p.byId('saveAccountProfile').click();
  await p.flush();
  assert.deepEqual(p.host.called('update_account_profile')[0].args, { apiBase: 'https://docs.example.org/api', role: 'Lead' },
    'the never-read name is not sent empty');

  read = () => PROFILE;
  p.byId('refreshAccountProfile').click();
  await p.flush();
  assert.equal(p.byId('accountNameInput').value, 'Ann Lee');
  read = () => { throw portal; };
  p.byId('refreshAccountProfile').click();
  await p.flush();
  assert.equal(text(p, 'accountProfileStatus'), 'Profile refresh failed: ' + portal);
  assert.deepEqual([p.byId('accountNameInput').value, p.byId('accountRoleInput').value, text(p, 'accountMenuName')],
    ['Ann Lee', 'Editor', 'Ann Lee']);
  p.byId('saveAccountProfile').click();
  await p.flush();
  assert.deepEqual(p.host.called('update_account_profile')[1].args,
    { apiBase: 'https://docs.example.org/api', name: 'Ann Lee', role: 'Editor' }, 'fields a read gave are both sent');

  // A sign-out empties the fields: the same user signed in again behind the
  // portal has nothing read to send.
  p.page('CFG.auth_token = null; updateLoginState(); CFG.auth_token = "tok"; updateLoginState()');
  await p.flush();
  p.byId('saveAccountProfile').click();
  await p.flush();
  assert.deepEqual(p.host.called('update_account_profile').pop().args, { apiBase: 'https://docs.example.org/api' });

  // Another user's session never inherits the fields' state.
  read = () => PROFILE;
  p.page('refreshAccountProfile()');
  await p.flush();
  p.page('CFG.user_id = "u8"');
  p.byId('saveAccountProfile').click();
  await p.flush();
  assert.equal(p.host.called('update_account_profile').length, 4);
  assert.deepEqual(p.host.called('update_account_profile').pop().args, { apiBase: 'https://docs.example.org/api' });
});

test('profile texts of odd types or great length never show as markup, "[object Object]" or whole', async (t) => {
  const p = await openPage(t, SIGNED_IN, {
    load_account_profile: () => ({ ...PROFILE, name: 'N'.repeat(100000), username: { a: 1 }, role: ['x'] }),
  });
  assert.equal(text(p, 'accountMenuEmail'), 'u7');
  assert.equal(text(p, 'accountMenuName').length, 80);
  assert.equal(p.byId('accountNameInput').value.length, 100000, 'the field holds the name whole');
  assert.equal(p.byId('accountRoleInput').value, '');
});
