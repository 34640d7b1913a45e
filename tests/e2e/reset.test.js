'use strict';
// The reset of the app's data through the real program, as a user makes it
// from the Reset & Account section: the dialog, the clean-up on the fake
// service over TLS, and a data folder left with only fresh settings and an
// empty state, no group marker in the roots.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, readConfig, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('data reset from the settings pane', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  let roots;
  const text = (id) => session.execute('return document.getElementById(arguments[0]).textContent;', [id]);
  const click = (id) => session.execute('document.getElementById(arguments[0]).click();', [id]);

  before(async () => {
    run = await startWithService({
      async prepare(service, dir) {
        await service.model({
          users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann' } },
          files: [{ document_id: 'd1' }, { document_id: 'd2' }],
          groups: { g1: { group_id: 'g1', name: 'Solo' }, g2: { group_id: 'g2', name: 'Team' } },
        });
        // The user's groups as the reset lists them; leaving is accepted.
        await service.answer('/load_groups', 200, {
          groups: [{ group_id: 'g1', name: 'Solo', user_count: 1 }, { group_id: 'g2', name: 'Team', user_count: 3 }],
          total_count: 2,
        }, { method: 'GET' });
        await service.answer('/groups/leave', 200, {}, { method: 'POST' });
        roots = [path.join(dir, 'Velorin'), path.join(dir, 'Work')];
        for (const root of roots) {
          fs.mkdirSync(path.join(root, 'Team [g2]'), { recursive: true });
          fs.writeFileSync(path.join(root, 'Team [g2]', '.velorin-group.json'), '{"group_id":"g2"}');
          fs.writeFileSync(path.join(root, 'notes.md'), '# mine');
        }
        fs.mkdirSync(path.join(dir, '.velorin-desktop'), { recursive: true });
        fs.writeFileSync(path.join(dir, '.velorin-desktop', 'config.json'), JSON.stringify({
          base_url: service.base, auth_token: 'tok-ann', user_id: 'u-ann', use_keychain: false, skip_intro: true,
          root_path: roots[0], root_paths: [roots[1]], theme: 'dark',
        }));
        fs.writeFileSync(path.join(dir, '.velorin-desktop', 'state.json'), '{"files":{"a":{}},"groups":{},"tasks":{}}');
      },
    });
    ({ fake, home, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('cleans up on the service and starts the data folder over', async () => {
    await waitFor(() => session.execute("return !document.body.classList.contains('login-visible');"), 15000,
      'the signed-in page');
    await click('tab-settings');
    await click('openResetDataModal');
    assert.equal(await session.execute("return document.getElementById('resetDataModal').classList.contains('show');"), true);
    await click('resetDeleteRemoteData');
    await session.execute(`
      window.confirm = (message) => { window.__asked = message; return true; };
      document.getElementById('resetConfirmText').value = ' delete ';`);
    await fake.clearLog();
    await click('confirmResetData');
    await waitFor(async () => (await text('resetDataStatus')) === 'Data deleted and app reset.', 30000, 'the reset');
    assert.equal(await session.execute('return window.__asked;'),
      'Delete all local Velorin data and also remove tracked backend data?');

    // The reset's own requests; the page's polls (pending invitations among them) are left out.
    const resetPaths = new Set(['/load_user_files', '/delete_doc', '/load_groups', '/delete_group', '/groups/leave',
      '/admin/remove_member', '/delete_user']);
    const sent = (await fake.requests())
      .filter((r) => resetPaths.has(r.path) && !r.params.some(([k]) => k === 'filter_type'))
      .map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(sent, [
      'GET /load_user_files', 'GET /delete_doc', 'GET /delete_doc', 'GET /load_groups', 'DELETE /delete_group',
      'POST /groups/leave',
    ]);
    const model = await fake.model();
    assert.deepEqual(model.files, []);
    assert.deepEqual(model.deleted_groups, ['g1']);
    const [leave] = await fake.requests('/groups/leave');
    assert.equal(leave.body, '{"group_id":"g2"}');
    assert.equal(leave.headers['auth-token'], 'tok-ann');

    // The running program's single-instance lock, when it lives here, stays;
    // roots.json holds the identity of a root used since the reset, if any.
    const left = fs.readdirSync(path.join(home, '.velorin-desktop'))
      .filter((n) => !/^instance\.(lock|sock)$/.test(n) && n !== 'roots.json');
    assert.deepEqual(left.sort(), ['config.json', 'state.json']);
    const cfg = readConfig(home);
    assert.deepEqual([cfg.base_url, cfg.auth_token, cfg.user_id, cfg.use_keychain, cfg.theme],
      [fake.base, null, null, false, 'system']);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(home, '.velorin-desktop', 'state.json'), 'utf8')),
      { files: {}, groups: {}, tasks: {} });
    for (const root of roots) {
      assert.equal(fs.existsSync(path.join(root, 'Team [g2]', '.velorin-group.json')), false);
      assert.equal(fs.readFileSync(path.join(root, 'notes.md'), 'utf8'), '# mine');
    }
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 10000,
      'the login screen');
    // The dialog closes once the panes the reset stopped have started over, after the login screen came.
    await waitFor(() => session.execute("return !document.getElementById('resetDataModal').classList.contains('show');"), 10000,
      'the reset dialog closed');
  });
});
