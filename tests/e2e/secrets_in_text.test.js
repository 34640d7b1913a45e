'use strict';
// Outside text that carries a secret or a line break, through the real
// program: an API base with a user name and password, typed into the login
// screen's custom base, saved in the settings and sent with the agent
// commands, is stored, sent, passed to the agent and printed without its
// password; a folder name with a line feed cannot forge a trace line.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { programPath } = require('./webdriver');
const { startWithService } = require('./signed_in');
const { bindMountUnavailable } = require('./tls');
const { driverMissing, waitFor, readConfigText } = require('./support');

const skip = driverMissing || bindMountUnavailable() || false;
const agentPath = path.join(path.dirname(programPath()), 'tests', 'fake_agent', 'velorin_fake_agent');
const PASSWORD = 'Secret-PASS-7f3a';

describe('outside text with a secret or a line break', { skip, timeout: 180000 }, () => {
  let run;
  let fake;
  let home;
  let records;
  let app;
  let session;
  let withUser;  // the fake service's base with a user part

  before(async () => {
    run = await startWithService({
      config: () => ({ skip_intro: true, use_keychain: false }),
      async prepare(service, dir) {
        await service.model({ users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann' } }, events: [] });
        withUser = service.base.replace('https://', `https://ann:${PASSWORD}@`) + '/';
        fs.mkdirSync(path.join(dir, 'Velorin'), { recursive: true });
        records = path.join(dir, 'agent-records');
        fs.mkdirSync(records);
      },
      env: () => ({ VELORIN_SIDECAR: agentPath, VELORIN_FAKE_RECORD_DIR: records, VELORIN_FAKE_PLAN: '[]' }),
    });
    ({ fake, home, app, session } = run);
  });

  after(async () => {
    if (run) await run.stop();
  });

  const pageLog = () => session.execute("return document.getElementById('log').textContent;");
  // A record is written beside its name and renamed into place: only the
  // finished ones are read.
  const agentArgs = () => fs.readdirSync(records).filter((f) => f.endsWith('.json'))
    .map((f) => JSON.parse(fs.readFileSync(path.join(records, f), 'utf8')).args);

  it('keeps no password of an API base, whichever way it is entered', async () => {
    // The login screen's custom base.
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 10000, 'the login screen');
    await session.execute(`const [base] = arguments;
      document.getElementById('api').value = base;
      document.getElementById('email').value = 'ann';
      document.getElementById('password').value = 'pw';
      document.getElementById('login').click();`, [withUser]);
    await waitFor(() => readConfigText(home).includes('tok-ann'), 10000, 'the sign-in stored');
    const logins = await fake.requests('/login');
    assert.equal(logins.length, 1, 'the service was asked');
    assert.equal(logins[0].headers.authorization, undefined, 'no credentials of the address sent');

    // The settings save, then each agent command with its own base.
    const cfg = (await session.invoke('load_settings', {})).value;
    assert.deepEqual(await session.invoke('save_settings', { cfg: { ...cfg, base_url: withUser } }), { ok: true, value: null });
    const run = { apiBase: withUser, api_base: withUser, rootPath: path.join(home, 'Velorin') };
    assert.deepEqual(await session.invoke('start_sync', run), { ok: true, value: null });
    assert.deepEqual(await session.invoke('stop_sync', {}), { ok: true, value: null });
    assert.deepEqual(await session.invoke('sync_once', run), { ok: true, value: null });
    assert.deepEqual(await session.invoke('repair_state_cmd', { apiBase: withUser, processMissing: false }), { ok: true, value: null });
    // What the agent was given (past the start-up repairs of each settings
    // load): the base as the program uses it.
    const ours = () => agentArgs().filter((args) => args.includes(fake.base));
    await waitFor(() => ours().length >= 3, 10000, 'the agent runs');
    for (const args of agentArgs()) assert.ok(!JSON.stringify(args).includes(PASSWORD), JSON.stringify(args));
    assert.ok(!readConfigText(home).includes(PASSWORD), 'stored');
    assert.equal(JSON.parse(readConfigText(home)).base_url, fake.base);
    await waitFor(async () => (await pageLog()).includes('[repair] base='), 10000, 'the agent lines in the page log');
    assert.ok(!(await pageLog()).includes(PASSWORD), 'the page log');
    assert.match(app.output(), /\[start_sync\] api_base=/);
    assert.match(app.output(), /Spawning sidecar: /);
    assert.ok(!app.output().includes(PASSWORD), 'the program\'s own lines');
    // Nothing the page logs itself shows one either.
    await session.execute(`log('[e2e] asked ' + arguments[0]);`, [withUser]);
    assert.match(await pageLog(), /\[e2e\] asked https:\/\/\[REDACTED\]@127\.0\.0\.1/);
    assert.ok(!(await pageLog()).includes(PASSWORD));
  });

  it('prints a folder name with a line feed on one trace line', async () => {
    const name = 'Plans\n[delete_entry] rel_path=forged';
    const got = await session.invoke('create_folder', { name });
    assert.equal(got.ok, true, JSON.stringify(got));
    await waitFor(() => app.output().includes('[create_folder] root='), 5000, 'the trace line');
    const lines = app.output().split('\n');
    assert.ok(!lines.some((l) => l.startsWith('[delete_entry]')), 'no forged line');
    assert.ok(lines.some((l) => l.startsWith('[create_folder] root=') && l.includes('Plans\\n[delete_entry] rel_path=forged')),
      lines.filter((l) => l.startsWith('[create_folder]')).join('\n'));
  });
});
