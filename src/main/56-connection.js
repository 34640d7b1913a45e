// The connection badge and the session probes, run by the connection poll;
// a session answered with 401 or 403 signs the user out once.
const CONN_STATE_CLASSES = { ok: 'status-ok', warn: 'status-warn', off: 'status-off' };
// The badge state of the last finished run before the "Reconnecting"
// override, for the sync restarts that need the plain connection state.
// Runs are not serialised, and whichever run ends last sets the badge: when
// every probe outlasts the interval, each one still draws as it ends.
let CONNECTION_STATUS_PROBED = 'off';

function connIsSuccess(code) {
  const n = Number(code);
  return Number.isFinite(n) && n >= 200 && n <= 299;
}

function connTokenPresent() {
  const token = CFG ? CFG.auth_token : null;
  return token !== null && token !== undefined && String(token) !== '';
}

function connBase() {
  const raw = CFG && CFG.base_url !== null && CFG.base_url !== undefined ? String(CFG.base_url) : '';
  return raw.endsWith('/') ? raw.slice(0, -1) : raw;
}

// Steps of one run before the override: the state and text the two probes give.
async function probeConnection(token, base) {
  const hasToken = token !== null;
  let outcome = hasToken ? { state: 'warn', text: 'Token only' } : { state: 'off', text: 'Logged out' };
  if (!base) return outcome;
  let code;
  try {
    code = await invoke('check_capabilities', { apiBase: base, api_base: base, authToken: token, auth_token: token });
  } catch (err) {
    log('[conn] failed: ' + errorText(err));
    return { state: hasToken ? 'warn' : 'off', text: 'Offline' };
  }
  if (connIsSuccess(code)) outcome = hasToken ? { state: 'ok', text: 'Online' } : { state: 'warn', text: 'Reachable' };
  if (!hasToken) return outcome;
  let session;
  try {
    session = await invoke('check_auth_status', { apiBase: base, api_base: base, authToken: token, auth_token: token });
  } catch (err) {
    log('[conn auth] failed: ' + errorText(err));
    return outcome;
  }
  if (connIsSuccess(session)) {
    AUTH_EXPIRED_HANDLED = false;
    return { state: 'ok', text: 'Online' };
  }
  if (Number(session) === 401 || Number(session) === 403) {
    await handleExpiredToken();
    return { state: 'warn', text: 'Token expired' };
  }
  return outcome;
}

function drawConnectionBadge(state, text) {
  const badge = byId('connStatus');
  const label = byId('connLabel');
  if (!badge || !label) return;
  for (const cls of Object.values(CONN_STATE_CLASSES)) badge.classList.remove(cls);
  badge.classList.add(CONN_STATE_CLASSES[state] || CONN_STATE_CLASSES.off);
  label.textContent = text;
}

async function updateConnectionIndicator() {
  if (!byId('connStatus') || !byId('connLabel')) return;
  const token = connTokenPresent() ? String(CFG.auth_token) : null;
  const probed = await probeConnection(token, connBase());
  let { state, text } = probed;
  if (state === 'ok' && SYNC_DESIRED && !SYNC_RUNNING) {
    state = 'warn';
    text = 'Reconnecting';
  }
  CONNECTION_STATUS_PROBED = probed.state;
  CONNECTION_STATUS = state;
  drawConnectionBadge(state, text);
  if (typeof renderStatusBanner === 'function') {
    renderStatusBanner({ status: LAST_AGENT_STATUS, mode: LAST_AGENT_MODE, lastError: LAST_AGENT_ERROR });
  }
}

async function handleExpiredToken() {
  if (AUTH_EXPIRED_HANDLED) return;
  AUTH_EXPIRED_HANDLED = true;
  log('[auth] token expired; forcing logout');
  try {
    await invoke('logout_user', {});
  } catch (err) {
    log('[auth] logout failed: ' + errorText(err));
  }
  CFG.auth_token = null;
  CFG.user_id = null;
  SYNC_DESIRED = false;
  clearSyncRestart();
  updateLoginState();
  toast('Session expired. Please sign in again.', 'idle');
}
