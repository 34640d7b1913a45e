'use strict';
// The real program for the benchmarks that drive its page through
// WebKitWebDriver: started on a prepared home, its settings loaded and the
// main tab shown. A start that fails closes what it started.
const { launch } = require('../../tests/e2e/webdriver');
const { busEnv, waitFor } = require('../../tests/e2e/support');

async function launchOnMainTab(home, trust) {
  const app = await launch({ home, caBundle: trust.bundleFile, env: busEnv() });
  try {
    const session = app.session;
    await session.waitForHost();
    await waitFor(() => session.execute("return document.getElementById('root').value !== '';"), 15000, 'settings');
    await session.execute(`selectTab('tab-main');`);
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

module.exports = { launchOnMainTab };
