'use strict';
// The real program against a fake service of its own over TLS, for the tests
// (and the soak bench) that watch it talk to the service: as any user, or
// signed in as "ann".

const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle } = require('./tls');
const { makeHome, busEnv, waitFor } = require('./support');

// `config(fake)` answers the record written to config.json (none when it
// answers nothing); `prepare(fake, home)` readies the service and the home's
// files before the start; `env` adds variables, or answers them given the
// fake and the home. Answers { fake, home, app, session, stop() }, the page
// booted; a start that fails undoes what it made.
async function startWithService({ config = () => null, prepare = async () => {}, env = {} } = {}) {
  const fake = await FakeService.start();
  let trust;
  let home;
  let app;
  const stopRest = async () => {
    await fake.stop();
    if (home) await removeHome(home);
    if (trust) trust.cleanup();
  };
  try {
    trust = trustBundle(fake.caFile);
    home = makeHome(config(fake));
    await prepare(fake, home);
    const extra = typeof env === 'function' ? env(fake, home) : env;
    app = await launch({ home, caBundle: trust.bundleFile, env: { ...busEnv(), ...extra } });
    await app.session.waitForHost();
  } catch (e) {
    if (app) await app.close();
    await stopRest();
    throw e;
  }
  return {
    fake,
    home,
    app,
    session: app.session,
    async stop() {
      await app.close();
      await stopRest();
    },
  };
}

// Signed in as "ann"; `state` becomes ~/.velorin-desktop/state.json.
function startSignedIn({ env = {}, state } = {}) {
  return startWithService({
    config: (fake) => ({ base_url: fake.base, auth_token: 'tok-ann', user_id: 'u-ann', use_keychain: false, skip_intro: true }),
    async prepare(fake, home) {
      await fake.model({ users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann' } } });
      if (state) fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'), JSON.stringify(state));
    },
    env,
  });
}

// Signed in with `token` as `userId`, on one root "work" in the home that
// holds the group folder "Notes [g1]" of group g1 (made empty), before any
// sync: `settings` adds to the settings written, `state(group)` to the
// state; `prepare(fake, home, { work, group })` adds files before the start.
// Answers startWithService's run with `work` and `group`.
async function startInGroupFolder({ token, userId, settings = {}, state = () => ({}), prepare = async () => {} }) {
  const where = {};
  const run = await startWithService({
    config: () => ({}),
    async prepare(fake, home) {
      await fake.model({ tokens: [token] });
      where.work = path.join(home, 'work');
      where.group = path.join(where.work, 'Notes [g1]');
      fs.mkdirSync(where.group, { recursive: true });
      fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({
        base_url: `${fake.base}/`, auth_token: token, user_id: userId, use_keychain: false, skip_intro: true,
        root_path: where.work, root_paths: [where.work], ...settings,
      }));
      fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'), JSON.stringify({
        files: {}, groups: { g1: where.group }, tasks: {}, ...state(where.group),
      }));
      await prepare(fake, home, where);
    },
  });
  return { ...run, ...where };
}

// Waits for the page shown signed in, then answers "Later" to the
// first-value dialog a signed-in user may meet (within 8 s when it comes).
async function pastFirstValue(session) {
  const page = (script) => session.execute(script);
  await waitFor(() => page("return !document.body.classList.contains('login-visible') && !!document.getElementById('root').value;"), 20000, 'the signed-in page');
  if (await waitFor(() => page("return document.getElementById('firstValueModal').classList.contains('show');"), 8000, 'first value').catch(() => false)) {
    await page("document.getElementById('firstValueLater').click();");
    await waitFor(() => page("return !document.getElementById('firstValueModal').classList.contains('show');"), 5000, 'the dialog closed');
  }
}

module.exports = { startWithService, startSignedIn, startInGroupFolder, pastFirstValue };
