'use strict';
// The real program signed in as "ann" against the fake service over TLS,
// for the tests (and the soak bench) that watch it talk to the service.

const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle } = require('./tls');
const { makeHome, busEnv } = require('./support');

// `env` adds variables; `state` becomes ~/.velorin-desktop/state.json.
// Answers { fake, home, app, session, stop() }, the page booted.
async function startSignedIn({ env = {}, state } = {}) {
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  const home = makeHome({ base_url: fake.base, auth_token: 'tok-ann', user_id: 'u-ann', use_keychain: false, skip_intro: true });
  const stopRest = async () => {
    await fake.stop();
    await removeHome(home);
    trust.cleanup();
  };
  let app;
  try {
    await fake.model({ users: { ann: { password: 'pw', auth_token: 'tok-ann', user_id: 'u-ann' } } });
    if (state) fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'), JSON.stringify(state));
    app = await launch({ home, caBundle: trust.bundleFile, env: { ...busEnv(), ...env } });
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

module.exports = { startSignedIn };
