'use strict';
// A new user's set-up through the real page and program against the fake
// service: set-up opens from the get-started dialog, two folders become roots, one
// assigned to a group found by the search, one given a new group; the roots
// are saved, both are bound, and the dialog closes with the dismiss mark set.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, readConfig } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('set-up run', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  const token = 'tok-e2e-setup';

  before(async () => {
    run = await startWithService({
      config: (service) => ({
        base_url: `${service.base}/`, auth_token: token, user_id: 'u-setup', use_keychain: false, skip_intro: true,
      }),
      async prepare(service, dir) {
        await service.model({
          tokens: [token],
          setup_groups: [{ group_id: 'g-team', name: 'Team Space', visibility: 'internal' }, { group_id: 'g-x', name: 'Other' }],
        });
        for (const name of ['Research', 'Plans']) fs.mkdirSync(path.join(dir, 'work', name), { recursive: true });
      },
    });
    ({ fake, home, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('saves the roots, binds each folder to its group and closes with the mark set', async () => {
    const research = path.join(home, 'work', 'Research');
    const plans = path.join(home, 'work', 'Plans');
    // A signed-in user with no groups and no files is greeted by the
    // get-started dialog; its guided choice opens set-up for existing folders.
    await waitFor(() => session.execute("return document.getElementById('getStartedModal').classList.contains('show');"),
      20000, 'the get-started dialog');
    await session.execute("document.getElementById('getStartedGuided').click();");
    await waitFor(() => session.execute(
      "const m = document.getElementById('setupModal'); return m.classList.contains('show') && m.dataset.auto === '1';"),
    10000, 'the set-up dialog');
    // The folder picker is the desktop's own dialog: the choice is put in place.
    const chosen = await session.execute(`
      SETUP_SOURCES = normalizeSetupSources(JSON.parse(arguments[0]));
      renderSetupFolderList();
      renderSetupStepper();
      document.getElementById('setupNext').click();
      document.getElementById('setupRunSync').checked = false;
      return [SETUP_STEP, SETUP_SOURCES];`, [JSON.stringify([research, plans])]);
    assert.deepEqual(chosen, [2, [research, plans]]);
    await session.executeAsync(`
      const done = arguments[0];
      runSetupGroupSearch('team').then(() => done(document.getElementById('setupStatus').textContent));`);
    const picked = await session.execute(`
      const row = [...document.querySelectorAll('#setupFolderList .setup-folder-item')][0];
      const picker = row.querySelector('select');
      picker.value = 'g-team';
      picker.dispatchEvent(new Event('change'));
      document.getElementById('setupNext').click();
      return [document.getElementById('setupModal').getAttribute('data-step'),
              document.querySelector('#setupFolderList .badge').textContent];`);
    assert.deepEqual(picked, ['3', 'Group: Team Space']);

    await session.execute("document.getElementById('runSetup').click();");
    await waitFor(() => session.execute("return !document.getElementById('setupModal').classList.contains('show');"),
      20000, 'the dialog to close');
    const [toast, mark] = await session.execute(
      "return [document.getElementById('toast').textContent, localStorage.getItem('setupUtilityDismissed:u-setup')];");
    assert.equal(toast, 'Setup complete: 2 folders added, 2 folders mapped, 1 groups created.');
    assert.equal(mark, '1');

    const cfg = readConfig(home);
    assert.equal(cfg.root_path, research);
    assert.deepEqual(cfg.root_paths, [research, plans]);
    const created = await fake.requests('/create_group');
    assert.equal(created.length, 1);
    assert.deepEqual([...new URLSearchParams(created[0].body)], [
      ['name', 'Plans'], ['category', 'Other'], ['description', 'Created from desktop setup by u-setup'], ['visibility', 'private'],
    ]);
    const { groups } = JSON.parse(fs.readFileSync(path.join(home, '.velorin-desktop', 'state.json'), 'utf8'));
    const newId = Object.keys(groups).find((id) => id !== 'g-team');
    assert.deepEqual(groups, { 'g-team': research, [newId]: plans });
    const marker = JSON.parse(fs.readFileSync(path.join(research, '.velorin-group.json'), 'utf8'));
    assert.deepEqual(marker, { group_id: 'g-team', name: 'Team Space' });
  });
});
