'use strict';
// The account through the real program against the fake service over TLS:
// the menu, the profile save as a user makes it, and the icon choice that
// stays in config.json while the feedback flags go to the service.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, readConfig, waitFor } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;

describe('account menu and profile', { skip, timeout: 120000 }, () => {
  let run;
  let fake;
  let home;
  let session;
  const text = (id) => session.execute('return document.getElementById(arguments[0]).textContent;', [id]);
  const click = (id) => session.execute('document.getElementById(arguments[0]).click();', [id]);
  const menuOpen = () => session.execute(`
    const p = document.getElementById('accountMenuPopover');
    return p.classList.contains('show') && p.getBoundingClientRect().height > 0;`);

  before(async () => {
    run = await startWithService({
      config: (service) => ({
        base_url: service.base, auth_token: 'tok-ann', user_id: 'u-ann', use_keychain: false, skip_intro: true,
      }),
      async prepare(service, dir) {
        await service.model({
          users: {
            'ann@example.org': {
              password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann', name: 'Ann Lee', role: 'Editor', status: 'active',
            },
          },
        });
        // A user who already has a group: no set-up or get-started dialog
        // opens by itself over the page.
        fs.writeFileSync(path.join(dir, '.velorin-desktop', 'state.json'),
          JSON.stringify({ files: {}, groups: { 'g-ann': path.join(dir, 'Team [g-ann]') }, tasks: {} }));
      },
    });
    ({ fake, home, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
  });

  it('shows the service profile in the menu, which opens and closes as a menu does', async () => {
    await waitFor(async () => (await text('accountMenuLabel')) === 'Ann Lee', 15000, 'the profile in the menu');
    assert.equal(await text('accountMenuEmail'), 'ann@example.org');
    const reads = (await fake.requests()).map((r) => r.target);
    assert.deepEqual(reads.filter((t) => /load_user|profile_image/.test(t)).slice(0, 3),
      ['/load_user_by_id?user_id=u-ann', '/load_user_status', '/get_profile_image?variant=avatar']);

    await click('accountMenuButton');
    await waitFor(menuOpen, 10000, 'the account menu open');
    await session.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
    await waitFor(async () => !(await menuOpen()), 10000, 'the account menu closed by Escape');
    await click('accountMenuButton');
    await click('accountMenuOpenSettings');
    assert.equal(await menuOpen(), false);
    const settingsShown = await session.execute(`return !document.getElementById('settings-account').closest('[hidden]');`);
    assert.equal(settingsShown, true);
  });

  it('saves the typed profile and shows what the service then holds', async () => {
    await fake.clearLog();
    await session.execute(`
      document.getElementById('accountNameInput').value = '  Ann B. Lee ';
      document.getElementById('accountRoleInput').value = 'Lead';`);
    await click('saveAccountProfile');
    await waitFor(async () => (await text('accountProfileStatus')) === 'Profile saved.', 15000, 'the save');
    const [update] = await fake.requests('/update_user');
    assert.equal(update.body, 'name=Ann+B.+Lee&role=Lead');
    assert.equal(update.headers['auth-token'], 'tok-ann');
    assert.equal(await text('accountMenuLabel'), 'Ann B. Lee');
    assert.equal(await text('accountProfileUsername'), 'ann@example.org • Lead');
    assert.equal((await fake.model()).users['ann@example.org'].name, 'Ann B. Lee');
  });

  it('keeps the chosen icon in config.json and pushes the feedback flags', async () => {
    await fake.clearLog();
    await session.execute(`
      const list = document.getElementById('accountAvatarEmoji');
      list.value = '\u{1F42C}';
      list.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor(() => readConfig(home).avatar_emoji === '\u{1F42C}', 10000, 'avatar_emoji in config.json');
    assert.equal(await text('accountMenuAvatar'), '\u{1F42C}');
    await waitFor(async () => (await fake.requests('/update_user')).length > 0, 10000, 'the flags push');
    const [flags] = await fake.requests('/update_user');
    assert.equal(flags.body, 'include_own_documents_in_feedback=true&default_publish=true');

    // Randomize picks another animal and saves it the same way.
    await click('randomizeAccountAvatar');
    await waitFor(() => !['', '\u{1F42C}'].includes(readConfig(home).avatar_emoji), 10000, 'a new icon saved');
  });
});
