'use strict';
// A CA bundle that holds the system's roots plus a test CA (the fake
// service's, made when it starts). The program's libcurl reads only the
// system bundle, so the tests bind this bundle over it inside a private
// mount namespace (see launch({ caBundle }) in webdriver.js).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

// Returns { bundleFile, cleanup() }.
function trustBundle(caFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-tls-'));
  const ca = fs.readFileSync(caFile, 'utf8');
  const system = fs.existsSync(SYSTEM_BUNDLE) ? fs.readFileSync(SYSTEM_BUNDLE, 'utf8') : '';
  const bundleFile = path.join(dir, 'bundle.crt');
  fs.writeFileSync(bundleFile, (system && !system.endsWith('\n') ? system + '\n' : system) + ca);
  return { bundleFile, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Why the bundle cannot be bound over the system one here, or null when it
// can (a private mount namespace needs root or user namespaces).
let mountCheck;
function bindMountUnavailable() {
  if (mountCheck !== undefined) return mountCheck;
  if (!fs.existsSync(SYSTEM_BUNDLE)) {
    mountCheck = `${SYSTEM_BUNDLE} is missing`;
    return mountCheck;
  }
  const probe = spawnSync('unshare', ['-m', 'sh', '-c',
    'mount --bind "$0" "$1" && cmp -s "$0" "$1"', '/dev/null', SYSTEM_BUNDLE],
  { stdio: ['ignore', 'ignore', 'pipe'], timeout: 10000 });
  if (probe.error) mountCheck = `unshare cannot run: ${probe.error.message}`;
  else if (probe.status !== 0) {
    mountCheck = `unshare -m with a bind mount is not permitted here: ${String(probe.stderr).trim() || `exit ${probe.status}`}`;
  } else mountCheck = null;
  return mountCheck;
}

module.exports = { trustBundle, bindMountUnavailable, SYSTEM_BUNDLE };
