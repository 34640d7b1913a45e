'use strict';
// A service that answers badly, through the real program against the fake
// service over TLS: a captive portal's page on every endpoint, the profile
// read failing and then Save, hostile group ids in the new-folder dialog, a
// 10 MB token, a forced sign-out with the first-value dialog open, and the
// data reset without a data folder.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, readConfig, waitFor } = require('./support');
const { startSignedIn } = require('./signed_in');

const skip = driverMissing || bindMountUnavailable() || false;

const PORTAL = '<!DOCTYPE html><html><body><h1>Welcome to Airport Wi-Fi</h1><form>Accept</form></body></html>';
const PAGE_TEXT = 'The service answered with an unexpected page (HTTP 200, text/html)';

describe('a service that answers badly', { skip, timeout: 240000 }, () => {
  let program;
  let fake;
  let home;
  let session;
  let root;
  const text = (id) => session.execute('return document.getElementById(arguments[0]).textContent;', [id]);
  const value = (id) => session.execute('return document.getElementById(arguments[0]).value;', [id]);
  const click = (id) => session.execute('document.getElementById(arguments[0]).click();', [id]);
  // The last toast's text, waited for after an action.
  const toastAfter = async (action) => {
    await session.execute("document.getElementById('toast').textContent = '';");
    await action();
    await waitFor(async () => (await text('toast')) !== '', 15000, 'a toast');
    return text('toast');
  };
  const badge = () => session.execute(`
    const node = document.getElementById('connStatus');
    const state = ['ok', 'warn', 'off'].find((s) => node.classList.contains('status-' + s));
    return state + ' ' + document.getElementById('connLabel').textContent;`);
  const seen = (id) => session.execute(`
    const el = document.getElementById(arguments[0]);
    return !!el && el.checkVisibility();`, [id]);

  before(async () => {
    // A user with a group: no set-up dialog opens by itself.
    program = await startSignedIn({ state: { files: {}, groups: { 'g-ann': '/nowhere/Team [g-ann]' }, tasks: {} } });
    ({ fake, home, session } = program);
    root = path.join(home, 'Velorin');
    fs.mkdirSync(root, { recursive: true });
    await fake.model({
      users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann', name: 'Ann Lee', role: 'Editor' } },
      events: [{ event_id: 'e1', delivery_action: 'push', intent: 'relevant_update', rationale: ['Read this'] }],
    });
    await session.execute('refreshAccountProfile(); refreshNotifications();');
    await waitFor(async () => (await value('accountNameInput')) === 'Ann Lee', 15000, 'the profile read');
  });

  after(async () => {
    if (program) await program.stop();
  });

  it('takes a captive portal\'s page for no answer, whatever the action', async () => {
    await fake.clear();
    await session.execute('updateConnectionIndicator();');
    await waitFor(async () => (await badge()) === 'ok Online', 15000, 'online first');
    await waitFor(async () => (await session.execute(
      "return document.querySelectorAll('#notifications-list .notif-card').length;")) === 1, 15000, 'the event drawn');

    await fake.answerEvery(200, PORTAL, { contentType: 'text/html; charset=utf-8' });
    await session.execute('updateConnectionIndicator();');
    await waitFor(async () => (await badge()) === 'warn Offline', 15000, 'the badge "Offline"');

    await click('refreshAccountProfile');
    await waitFor(async () => (await text('accountProfileStatus')).startsWith('Profile refresh failed'), 15000, 'the failed refresh');
    assert.equal(await text('accountProfileStatus'), 'Profile refresh failed: Profile read failed: ' + PAGE_TEXT);
    assert.deepEqual([await value('accountNameInput'), await value('accountRoleInput')], ['Ann Lee', 'Editor']);

    assert.equal(await toastAfter(() => click('saveAccountProfile')), 'Profile save failed');
    assert.equal(await text('accountProfileStatus'), 'Save failed: Failed to update profile: ' + PAGE_TEXT);

    await session.execute("renderPublishToggle('d1', false);");
    assert.equal(await toastAfter(() => click('publishDocToggle')), 'Publish toggle failed');
    assert.equal(await session.execute("return document.getElementById('publishDocToggle').checked;"), false);

    await session.execute("renderInvites([{ group_id: 'g1', name: 'Team', token: 'inv-1' }]);");
    assert.equal(await toastAfter(() => session.execute(
      "document.querySelector('#invites-list .invite-row button').click();")), 'Accept failed');

    assert.equal(await toastAfter(() => session.execute(`
      [...document.querySelectorAll('#notifications-list .notif-card button')]
        .find((b) => b.textContent === 'Acknowledge').click();`)), 'Notification update failed');
    assert.equal(await session.execute(
      "return document.querySelectorAll('#notifications-list .notif-card').length;"), 1, 'the pane keeps its event');

    await session.execute(`openShareDialog('g1');
      document.getElementById('shareEmails').value = 'a@example.com';`);
    assert.equal(await toastAfter(() => click('sendInvites')), 'Invite failed');
    assert.equal(await text('shareStatus'), 'Failed: Invites not sent: ' + PAGE_TEXT);
    await click('shareClose');

    fs.mkdirSync(path.join(root, 'Plans'));
    const stateBefore = fs.readFileSync(path.join(home, '.velorin-desktop', 'state.json'), 'utf8');
    const got = await session.invoke('create_group_for_folder', { name: 'Plans', parent: '' });
    assert.deepEqual(got, { ok: false, error: PAGE_TEXT });
    assert.ok(fs.existsSync(path.join(root, 'Plans')));
    assert.equal(fs.readFileSync(path.join(home, '.velorin-desktop', 'state.json'), 'utf8'), stateBefore);

    for (const status of ['accountProfileStatus', 'shareStatus', 'auth-status']) {
      assert.ok(!(await text(status)).includes('Airport'), status + ' quotes the page');
    }
    await fake.answerEvery(null);
  });

  it('never sends a field that came from a failed read', async () => {
    // Signed in again behind the portal: the silent read fails, the fields
    // stay empty; the user changes only the role and saves once back online.
    await session.execute("CFG.auth_token = null; updateLoginState();");
    await fake.answerEvery(200, PORTAL, { contentType: 'text/html' });
    await session.execute("CFG.auth_token = 'tok-ann'; CFG.user_id = 'u-ann'; updateLoginState();");
    await waitFor(async () => (await fake.requests('/load_user_by_id')).length > 0, 15000, 'the silent read');
    assert.deepEqual([await value('accountNameInput'), await value('accountRoleInput')], ['', '']);
    await fake.answerEvery(null);
    await fake.clearLog();
    await session.execute(`const role = document.getElementById('accountRoleInput');
      role.value = 'Lead';
      role.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('saveAccountProfile').click();`);
    await waitFor(async () => (await text('accountProfileStatus')) === 'Profile saved.', 15000, 'the save');
    const [update] = await fake.requests('/update_user');
    assert.equal(update.body, 'role=Lead', 'the display name is not wiped');
    assert.equal((await fake.model()).users.ann.name, 'Ann Lee');
  });

  it('refuses hostile group ids in the new-folder dialog before renaming anything', async () => {
    const ids = ['x]/../Team [g1]/Inside [z', 'a/b', '..', '[g]', '   ', '', 'g'.repeat(100000)];
    fs.mkdirSync(path.join(root, 'Team [g1]', 'Inside [z'), { recursive: true });
    const statePath = path.join(home, '.velorin-desktop', 'state.json');
    for (const id of ids) {
      const stateBefore = fs.readFileSync(statePath, 'utf8');
      await fake.answer('/create_group', 200, JSON.stringify({ group_id: id }));
      await session.execute(`openNewFolderModal('');
        document.getElementById('newFolderName').value = 'Folder07';
        document.getElementById('createNewFolder').click();`);
      await waitFor(async () => (await text('newFolderStatus')).startsWith('Failed: '), 20000, 'the refusal of ' + id.slice(0, 20));
      assert.match(await text('newFolderStatus'), /^Failed: The service gave the new group an id that cannot be part of a folder name \(/);
      assert.equal(await seen('newFolderModal'), true, 'the dialog stays to say why');
      assert.ok(fs.existsSync(path.join(root, 'Folder07')), 'the folder keeps its name');
      assert.equal(fs.readFileSync(statePath, 'utf8'), stateBefore, 'nothing is bound');
      fs.rmdirSync(path.join(root, 'Folder07'));
      await click('closeNewFolder');
    }
    assert.deepEqual(fs.readdirSync(path.join(root, 'Team [g1]')), ['Inside [z']);
    await fake.clear();
  });

  it('refuses a 10 MB token at sign-in and stores nothing', async () => {
    await session.execute("CFG.auth_token = null; updateLoginState();");
    await session.invoke('logout_user', {});
    const configBefore = fs.statSync(path.join(home, '.velorin-desktop', 'config.json')).size;
    await fake.answer('/login', 200, JSON.stringify({ auth_token: 't'.repeat(10 * 1024 * 1024), user_id: 'u-ann' }));
    await session.execute(`document.getElementById('email').value = 'ann';
      document.getElementById('password').value = 'pw';
      document.getElementById('login').click();`);
    await waitFor(async () => (await text('auth-status')).startsWith('Failed: '), 20000, 'the refused sign-in');
    assert.match(await text('auth-status'), /^Failed: The service's answer is larger than the 1 MiB allowed for url \(/);
    assert.ok(!readConfig(home).auth_token);
    assert.ok(fs.statSync(path.join(home, '.velorin-desktop', 'config.json')).size <= configBefore + 64);
    assert.equal(await seen('loginScreen'), true);
    await fake.clear();
  });

  it('closes the first-value dialog when a 403 on the session probe signs the user out', async () => {
    await session.invoke('login_user', { apiBase: fake.base, username: 'ann', password: 'pw' });
    await session.execute("CFG.auth_token = 'tok-ann'; CFG.user_id = 'u-ann'; updateLoginState();");
    await session.execute(`showFirstValueModal([{ event: { event_id: 'e1', intent: 'relevant_update',
      rationale: ['Ann changed the plan'] }, rank: 5 }]);`);
    assert.equal(await seen('firstValueList'), true);
    await fake.answer('/load_session', 403, JSON.stringify({ detail: 'Session expired' }));
    await session.execute('updateConnectionIndicator();');
    await waitFor(async () => (await seen('loginScreen')) === true, 15000, 'the login screen');
    assert.equal(await seen('firstValueModal'), false);
    assert.equal(await session.execute("return document.getElementById('firstValueList').textContent;"), '');
    assert.equal(await session.execute("return document.querySelectorAll('.modal.show').length;"), 0);
    await fake.clear();
  });

  it('resets without a data folder and without a warning', async () => {
    fs.rmSync(path.join(home, '.velorin-desktop'), { recursive: true, force: true });
    const got = await session.invoke('reset_user_data', { opts: { delete_remote_data: false, delete_own_documents: false, delete_account: false } });
    assert.equal(got.ok, true, got.error);
    assert.deepEqual([got.value.warnings, got.value.errors, got.value.local_reset], [[], [], true]);
    assert.ok(fs.existsSync(path.join(home, '.velorin-desktop', 'config.json')));
  });
});
