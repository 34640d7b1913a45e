// Saving the settings pane: every change sends the whole pane as one
// snapshot, so the back end never has to merge partial edits.
import { setAccountProfileAvatar, syncAccountProfileUi } from '../account/account.js';
import { showSignedOut } from '../account/reset.js';
import { invoke } from '../core/bridge.js';
import { SKIP_GROUP_DELETE_KEY } from '../core/config.js';
import { byId, errorText } from '../core/dom.js';
import { emit } from '../core/events.js';
import { log } from '../core/log.js';
import { isSignedIn } from '../core/session.js';
import { pageState, state } from '../core/state.js';
import { setStorageFlag } from '../core/storage.js';
import { applyAppearance } from '../frame/appearance.js';
import {
  setDiagnosticsStatus,
  startMetricsUploadTimer,
  stopMetricsUploadTimer,
  uploadPendingMetrics,
} from './privacy.js';
import { SETTINGS_SAVE_IDS, isChecked, readSettingsSnapshot } from './settings-fields.js';
import { diagnosticsStatusText, restoreSettingsControls, settingsLoadState } from './settings-load.js';
import { toast } from '../frame/navigation.js';

export async function pushUserFlags(saved) {
  const includeOwn = saved.include_own_documents_in_feedback;
  const publish = saved.default_publish;
  try {
    await invoke('update_user_flags', {
      includeOwnDocumentsInFeedback: includeOwn,
      include_own_documents_in_feedback: includeOwn,
      defaultPublish: publish,
      default_publish: publish,
    });
  } catch (err) {
    // The service copy of the two flags is secondary: the local save stands.
    log('[warn] failed to push user flags: ' + errorText(err));
  }
}

export function afterSettingsSaved(saved, session) {
  Object.assign(state.CFG, saved);
  settingsLoadState.SAVED_AVATAR = saved.avatar_emoji;
  if (session) adoptStoredSession(session);
  setAccountProfileAvatar(saved.avatar_emoji);
  syncAccountProfileUi();
  setDiagnosticsStatus(diagnosticsStatusText());
  if (isSignedIn() && (saved.analytics_opt_in || saved.diagnostics_opt_in)) {
    startMetricsUploadTimer();
    uploadPendingMetrics('settings_change');
  } else stopMetricsUploadTimer();
  // A pending notification bundle goes when bundling is off; the roots
  // list, the sync estimate, the all-roots view and the onboarding redraw.
  emit('settings-saved', { saved });
}

// A save that changes the API base makes the back end drop the token and
// user id, as a token belongs to the service that issued it. The page reads
// the stored base, token and user id and takes them over together, so no
// request of its own pairs the old token with the new base; a failed read
// counts as signed out.
export async function readStoredSession() {
  let stored = null;
  try {
    stored = await invoke('load_settings');
  } catch (err) {
    log('[error] settings: ' + errorText(err));
  }
  const record = stored && typeof stored === 'object' ? stored : {};
  return {
    base_url: typeof record.base_url === 'string' ? record.base_url : null,
    auth_token: record.auth_token === undefined ? null : record.auth_token,
    user_id: record.user_id === undefined ? null : record.user_id,
  };
}

export function adoptStoredSession(session) {
  const hadToken = isSignedIn();
  if (session.base_url !== null) state.CFG.base_url = session.base_url;
  state.CFG.auth_token = session.auth_token;
  state.CFG.user_id = session.user_id;
  if (hadToken && !isSignedIn()) {
    log('[settings] API base changed: signed out');
    showSignedOut();
  }
}

// Saves the settings and fails with the save's error (the set-up run stops
// on it); saveSettings below is the form every other caller uses.
export async function saveSettingsOrFail() {
  const snapshot = readSettingsSnapshot();
  const skipGroupDelete = isChecked('skipGroupDeleteConfirm');
  const baseBefore = state.CFG.base_url === null || state.CFG.base_url === undefined ? '' : String(state.CFG.base_url);
  // The look follows the choice even when the save fails.
  applyAppearance(snapshot);
  await invoke('save_settings', { cfg: snapshot });
  // An unchanged text is an unchanged base; a changed one may still
  // normalise to the same base, which only the back end knows.
  const session = snapshot.base_url === baseBefore ? null : await readStoredSession();
  afterSettingsSaved(snapshot, session);
  await pushUserFlags(snapshot);
  setStorageFlag(SKIP_GROUP_DELETE_KEY, skipGroupDelete);
  clearSettingsFailure();
  if (!state.SETUP_RUNNING) toast('Settings saved', 'ok');
}

// Saves in flight: only the failure of the latest one puts the controls
// back, since every later snapshot holds the earlier changes too.
export const saveState = pageState({ SAVES_STARTED: 0 });

// What the pane says of a failed save: the back end's reason.
export function settingsSaveFailureText(err) {
  const reason = errorText(err) || 'unknown error';
  return /^settings\b/i.test(reason) ? reason : 'Settings not saved: ' + reason;
}

// The pane's status line: why the last save failed, or where a settings
// file that could not be read was kept. A successful save clears only a
// failure.
export function showSettingsStatus(text, variant) {
  const line = byId('settingsSaveStatus');
  if (!line) return;
  line.textContent = text;
  line.setAttribute('data-variant', variant);
  line.hidden = !text;
}

export function clearSettingsFailure() {
  const line = byId('settingsSaveStatus');
  if (line && line.getAttribute('data-variant') === 'error') showSettingsStatus('', '');
}

export function noteSettingsNotice(payload) {
  const message = payload && typeof payload.message === 'string' ? payload.message : '';
  if (!message) return;
  log('[settings] ' + message);
  showSettingsStatus(message, 'notice');
  toast(message, 'idle');
}

export async function saveSettings() {
  if (!settingsLoadState.SETTINGS_LOADED) {
    log('[error] settings: settings not loaded yet');
    return;
  }
  const started = ++saveState.SAVES_STARTED;
  try {
    await saveSettingsOrFail();
  } catch (err) {
    log('[error] settings: ' + errorText(err));
    if (started === saveState.SAVES_STARTED) restoreSettingsControls();
    showSettingsStatus(settingsSaveFailureText(err), 'error');
    toast(settingsSaveFailureText(err), 'error');
  }
}

// Bound once at script start; filling the controls during a load sets their
// values directly and fires no change event, so a load never saves.
export function bindSettingsSaveOnChange() {
  for (const id of SETTINGS_SAVE_IDS) {
    const node = byId(id);
    if (node) node.addEventListener('change', () => saveSettings());
  }
}
