// The connection badge and the session probes, run by the connection poll;
// a session answered with 401 or 403 signs the user out once.
import { invoke } from '../core/bridge.js';
import { byId, errorText, setText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { log } from '../core/log.js';
import { pageState, setSyncDesired, state } from '../core/state.js';
import { toast, updateLoginState } from '../frame/navigation.js';
import { clearSyncRestart } from '../frame/pane-basics.js';

export const connectionState = pageState({
  // Set once an expired session signed the user out, until a session is
  // good again: further 401 or 403 answers sign nobody out twice.
  AUTH_EXPIRED_HANDLED: false,
  connPoll: null,
  // The badge's state as drawn, and the state of the last finished run
  // before the "Reconnecting" override, for the sync restarts that need the
  // plain connection state. Runs are not serialised, and whichever run ends
  // last sets the badge: when every probe outlasts the interval, each one
  // still draws as it ends.
  CONNECTION_STATUS: 'off',
  CONNECTION_STATUS_PROBED: 'off',
});

export function setAuthExpiredHandled(value) {
  connectionState.AUTH_EXPIRED_HANDLED = value;
}

on('signed-in', () => setAuthExpiredHandled(false));
// The poll's timer ends before its handle is dropped.
on('data-reset', () => {
  if (connectionState.connPoll) clearInterval(connectionState.connPoll);
  connectionState.connPoll = null;
  setAuthExpiredHandled(false);
});

export const CONN_STATE_CLASSES = { ok: 'status-ok', warn: 'status-warn', off: 'status-off' };

export function connIsSuccess(code) {
  const n = Number(code);
  return Number.isFinite(n) && n >= 200 && n <= 299;
}

export function connTokenPresent() {
  const token = state.CFG ? state.CFG.auth_token : null;
  return token !== null && token !== undefined && String(token) !== '';
}

export function connBase() {
  const raw = state.CFG && state.CFG.base_url !== null && state.CFG.base_url !== undefined ? String(state.CFG.base_url) : '';
  return raw.endsWith('/') ? raw.slice(0, -1) : raw;
}

// Steps of one run before the override: the state and text the two probes give.
export async function probeConnection(token, base) {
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
    setAuthExpiredHandled(false);
    return { state: 'ok', text: 'Online' };
  }
  if (Number(session) === 401 || Number(session) === 403) {
    await handleExpiredToken();
    return { state: 'warn', text: 'Token expired' };
  }
  return outcome;
}

export function drawConnectionBadge(state, text) {
  const badge = byId('connStatus');
  const label = byId('connLabel');
  if (!badge || !label) return;
  // Only what changed is written: the badge is a live region.
  const want = CONN_STATE_CLASSES[state] || CONN_STATE_CLASSES.off;
  for (const cls of Object.values(CONN_STATE_CLASSES)) if (cls !== want && badge.classList.contains(cls)) badge.classList.remove(cls);
  if (!badge.classList.contains(want)) badge.classList.add(want);
  setText(label, text);
}

export async function updateConnectionIndicator() {
  if (!byId('connStatus') || !byId('connLabel')) return;
  const token = connTokenPresent() ? String(state.CFG.auth_token) : null;
  const probed = await probeConnection(token, connBase());
  let { state: shown, text } = probed;
  if (shown === 'ok' && state.SYNC_DESIRED && !state.SYNC_RUNNING) {
    shown = 'warn';
    text = 'Reconnecting';
  }
  connectionState.CONNECTION_STATUS_PROBED = probed.state;
  connectionState.CONNECTION_STATUS = shown;
  drawConnectionBadge(shown, text);
  emit('connection-changed');
}

export async function handleExpiredToken() {
  if (connectionState.AUTH_EXPIRED_HANDLED) return;
  setAuthExpiredHandled(true);
  log('[auth] token expired; forcing logout');
  try {
    await invoke('logout_user', {});
  } catch (err) {
    log('[auth] logout failed: ' + errorText(err));
  }
  state.CFG.auth_token = null;
  state.CFG.user_id = null;
  setSyncDesired(false);
  clearSyncRestart();
  updateLoginState();
  toast('Session expired. Please sign in again.', 'idle');
}
export const CONN_POLL_MS = 15000;

export function connTick() {
  updateConnectionIndicator();
}

export function startConnPoll() {
  if (connectionState.connPoll) clearInterval(connectionState.connPoll);
  connTick();
  connectionState.connPoll = setInterval(connTick, CONN_POLL_MS);
}
