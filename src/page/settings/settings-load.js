// Reading the settings into the page. The intro waits for the first read
// (success or failure), so the read is announced once through a promise.
import { startConnPoll } from '../account/connection.js';
import { invoke, isAutostartEnabled } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { followLogEnd, log } from '../core/log.js';
import { isSignedIn } from '../core/session.js';
import { refreshStateCopy, requestStateCopy, takeStateCopy } from '../core/state-copy.js';
import { pageState, state } from '../core/state.js';
import { updateLoginState } from '../frame/navigation.js';
import { setDiagnosticsStatus, startMetricsUploadTimer, stopMetricsUploadTimer } from './privacy.js';
import { rememberShownSettings, setChecked, showSettings } from './settings-fields.js';

// Set once a settings load has filled the controls; until then a save
// would send markup defaults over the stored settings.
// SAVED_AVATAR: the profile icon as last loaded or saved (choosing one
// changes CFG before its save answers).
export const settingsLoadState = pageState({ SETTINGS_LOADED: false, SAVED_AVATAR: '' });

export let settingsReadResolve = null;
export const SETTINGS_READ = new Promise((resolve) => {
  settingsReadResolve = resolve;
});
export function noteSettingsRead() {
  if (settingsReadResolve) settingsReadResolve();
  settingsReadResolve = null;
}

export function bindShowLogs() {
  const toggle = byId('showLogs');
  const card = byId('logsCard');
  if (!toggle || !card) return;
  card.hidden = !toggle.checked;
  if (!toggle._logsBound) {
    toggle.addEventListener('change', () => {
      card.hidden = !toggle.checked;
      // Lines written while the card was hidden moved no scroll position.
      if (toggle.checked) followLogEnd();
    });
    toggle._logsBound = true;
  }
}

export function diagnosticsStatusText() {
  return (
    'Analytics ' + (state.CFG.analytics_opt_in ? 'on' : 'off') + ' • Diagnostics ' + (state.CFG.diagnostics_opt_in ? 'on' : 'off')
  );
}

// The header and the main area stay undrawn until the first settings load
// has chosen between the login screen and the main view (the intro splash
// covers them meanwhile): styling and laying out the whole frame for the
// default look first would only delay that first screen.
export function revealPageFrame() {
  if (document.body) document.body.classList.remove('page-booting');
}

// Puts every settings control back to the remembered settings, as the
// last load or successful save left them (a save that failed changed
// nothing on disk, so the controls must not show its values).
export function restoreSettingsControls() {
  state.CFG.avatar_emoji = settingsLoadState.SAVED_AVATAR;
  showSettings(state.CFG);
}

// A sign-in or a data reset changed the stored settings.
on('settings-stale', () => loadSettings());

// The steps keep the order the load has: the onboarding takes the user's
// record as soon as the settings are in; the roots list and the file
// pane's toggles follow the rebuilt roots; once the first screen is chosen
// (and the connection poll started) the panes start their own work and the
// load waits for the file filters before the browser lists; after the
// repair and the state copy, the set-up may open and the onboarding redraws.
export async function loadSettings() {
  // The state and the start-at-login state do not depend on the settings:
  // both are asked for at once, beside them, and taken in at their own steps,
  // so the first screen waits for one round of answers instead of three.
  // Each is sent on the next microtask, so load_settings stays the first call.
  const stateRead = Promise.resolve().then(() => requestStateCopy());
  const startAtLoginRead = Promise.resolve().then(() => isAutostartEnabled());
  stateRead.catch(() => {});
  startAtLoginRead.catch(() => {});
  try {
    try {
      const answer = await invoke('load_settings', {});
      state.CFG = answer && typeof answer === 'object' ? answer : {};
    } finally {
      noteSettingsRead();
    }
    emit('settings-read');
    await takeStateCopy(stateRead);

    rememberShownSettings(state.CFG);
    settingsLoadState.SAVED_AVATAR = state.CFG.avatar_emoji;
    showSettings(state.CFG);
    bindShowLogs();
    try {
      setChecked('startAtLogin', !!(await startAtLoginRead));
    } catch (_) {
      /* the switch keeps its state */
    }
    settingsLoadState.SETTINGS_LOADED = true;

    updateLoginState();
    revealPageFrame();
    startConnPoll();
    // The first screen is marked, the notifications' review line drawn and
    // their poll started, the sync estimate refreshed, the file filters read.
    await emit('settings-loaded');

    try {
      await invoke('repair_state_cmd', {
        apiBase: state.CFG.base_url,
        api_base: state.CFG.base_url,
        processMissing: false,
        process_missing: false,
        useSidecar: state.CFG.use_sidecar,
        use_sidecar: state.CFG.use_sidecar,
      });
      log('[repair] startup repair invoked');
    } catch (err) {
      log('[repair] startup repair failed: ' + errorText(err));
    }
    emit('files-changed', { folder: '' });
    await refreshStateCopy();
    // The set-up may open by itself, and the onboarding redraws.
    emit('settings-applied');
    setDiagnosticsStatus(diagnosticsStatusText());
    if (isSignedIn() && (state.CFG.analytics_opt_in || state.CFG.diagnostics_opt_in)) startMetricsUploadTimer();
    else stopMetricsUploadTimer();
  } catch (err) {
    revealPageFrame();
    log('[warn] cannot load settings: ' + errorText(err));
  }
}
