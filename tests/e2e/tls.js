'use strict';
// A test certificate authority and a server certificate for 127.0.0.1,
// made with the openssl command in a scratch folder, and a CA bundle that
// holds the system's roots plus the test CA. The program's libcurl reads
// only the system bundle, so the tests bind this bundle over it inside a
// private mount namespace (see launch({ caBundle }) in webdriver.js).

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Returns { dir, caFile, certFile, keyFile, bundleFile, cleanup() }.
function makeTestCertificates() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-e2e-tls-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-days', '2', '-subj', '/CN=Velorin E2E Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', 'ca.key', '-out', 'ca.crt'], dir);
  openssl(['req', '-new', ...ec, '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr'], dir);
  fs.writeFileSync(path.join(dir, 'server.ext'), [
    'basicConstraints=critical,CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '',
  ].join('\n'));
  openssl(['x509', '-req', '-days', '2', '-in', 'server.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key',
    '-CAcreateserial', '-extfile', 'server.ext', '-out', 'server.crt'], dir);

  const ca = fs.readFileSync(path.join(dir, 'ca.crt'), 'utf8');
  const system = fs.existsSync(SYSTEM_BUNDLE) ? fs.readFileSync(SYSTEM_BUNDLE, 'utf8') : '';
  const bundleFile = path.join(dir, 'bundle.crt');
  fs.writeFileSync(bundleFile, (system && !system.endsWith('\n') ? system + '\n' : system) + ca);

  return {
    dir,
    caFile: path.join(dir, 'ca.crt'),
    certFile: path.join(dir, 'server.crt'),
    keyFile: path.join(dir, 'server.key'),
    bundleFile,
    cleanup: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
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

module.exports = { makeTestCertificates, bindMountUnavailable, SYSTEM_BUNDLE };
