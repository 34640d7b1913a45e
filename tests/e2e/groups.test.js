'use strict';
// Groups through the real program against the fake service over TLS: a new
// folder becomes a tagged group folder bound in state.json, a folder moves
// between groups with its marker, pending deletions are applied, a
// state.json that does not parse is left alone, and in the page the group
// card names the group of a tagged folder and its share dialog sends.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('groups, invitations and activity', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let root;
  let session;
  const call = (cmd, args) => session.invoke(cmd, args);
  const token = 'tok-e2e-groups';
  const statePath = () => path.join(home, '.velorin-desktop', 'state.json');
  const readState = () => JSON.parse(fs.readFileSync(statePath(), 'utf8'));
  const writeState = (s) => fs.writeFileSync(statePath(), typeof s === 'string' ? s : JSON.stringify(s));

  before(async () => {
    run = await startWithService({
      async prepare(service, dir) {
        await service.model({ tokens: [token] });
        home = dir;
        root = path.join(home, 'root');
        fs.mkdirSync(path.join(root, 'Plans'), { recursive: true });
        fs.mkdirSync(path.join(home, '.velorin-desktop'), { recursive: true });
        fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({
          base_url: `${service.base}/`, auth_token: token, user_id: 'u-groups', use_keychain: false, skip_intro: true,
          root_path: root, root_paths: [root],
        }));
        writeState({ files: {}, groups: {}, tasks: {} });
      },
    });
    ({ fake, home, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('turns a new folder into a bound group folder, then moves it to another group', async () => {
    const made = await call('create_group_for_folder', { name: 'Plans' });
    assert.equal(made.ok, true, made.error);
    const gid = made.value;
    const [sent] = await fake.requests('/create_group');
    assert.equal(sent.headers['auth-token'], token);
    const folder = path.join(root, `Plans [${gid}]`);
    assert.ok(fs.statSync(folder).isDirectory());
    assert.deepEqual(readState().groups, { [gid]: folder });

    const moved = await call('map_folder_to_group', { folderPath: folder, groupId: 'g-team', groupName: 'Team' });
    assert.deepEqual(moved, { ok: true, value: null });
    assert.deepEqual(readState().groups, { 'g-team': folder }, 'unbound from its first group');
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(folder, '.velorin-group.json'), 'utf8')),
      { group_id: 'g-team', name: 'Team' });
  });

  it('applies pending deletions: a 204 counts, a 404 keeps its entry whole', async () => {
    await fake.model({ groups: { 'g-del': { name: 'Gone' } } });
    const kept = { group_id: 'g-missing', name: 'Missing', user_count: 2 };
    const s = readState();
    s.groups['g-del'] = path.join(root, 'Gone');
    s.pending_group_deletes = [{ group_id: 'g-del', name: 'Gone' }, kept];
    writeState(s);
    assert.deepEqual(await call('apply_pending_group_deletes', {}), { ok: true, value: 1 });
    const after = readState();
    assert.deepEqual(after.pending_group_deletes, [kept]);
    assert.equal(after.groups['g-del'], undefined);
  });

  it('never replaces a state.json that does not parse', async () => {
    const broken = '{"groups": {';
    writeState(broken);
    const folder = path.join(root, 'Plans');
    fs.mkdirSync(folder, { recursive: true });
    const got = await call('map_folder_to_group', { folderPath: folder, groupId: 'g-x' });
    assert.equal(got.ok, false);
    assert.equal(fs.readFileSync(statePath(), 'utf8'), broken);
    writeState({ files: {}, groups: {} });
  });

  it('lists and accepts invitations and reads the activity feed', async () => {
    await fake.model({
      pending_invites: [{ group_id: 'g5', name: 'Five', token: 'inv 5' }],
      activities: [{ user: 'Bo', action: 'edited', object_name: 'Plan.md' }],
    });
    const listed = await call('list_pending_group_invites', {});
    assert.equal(listed.ok, true, listed.error);
    assert.equal(listed.value.groups[0].group_id, 'g5');
    assert.deepEqual(await call('accept_group_invite', { token: 'inv 5' }), { ok: true, value: null });
    const activity = await call('get_activity', {});
    assert.deepEqual(activity.value, { activities: [{ user: 'Bo', action: 'edited', object_name: 'Plan.md' }], source: 'api' });
  });

  it('shows the group of a tagged folder on the card and sends invitations from its share dialog', async () => {
    await fake.clear();
    const shown = await session.execute(`
      currentFolder = 'Plans [g-7]';
      renderGroupMetaHeader();
      const link = document.getElementById('groupMetaLink');
      return { mode: document.getElementById('groupMeta').getAttribute('data-mode'), name: link.textContent,
               href: link.getAttribute('href'), share: document.getElementById('groupMetaShare').hidden };`);
    assert.equal(shown.mode, 'group');
    assert.equal(shown.name, 'Plans');
    assert.match(shown.href, /\/group\/g-7$/);
    assert.equal(shown.share, false);

    await session.execute(`
      document.getElementById('groupMetaShare').click();
      document.getElementById('shareEmails').value = 'a@x.io, b@x.io';
      document.getElementById('sendInvites').click();`);
    await waitFor(async () => (await fake.requests('/admin/update_group')).length === 1, 10000, 'the visibility update');
    const members = (await fake.requests('/admin/invite_member')).map((r) => JSON.parse(r.body).username);
    assert.deepEqual(members, ['a@x.io', 'b@x.io']);
  });
});
