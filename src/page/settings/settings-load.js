// Reading the settings into the page. The intro waits for the first read
// (success or failure), so the read is announced once through a promise.
import { setAccountProfileAvatar } from '../account/account.js';
import { startConnPoll } from '../account/connection.js';
import { setApiAdvancedVisible } from '../account/login.js';
import { invoke, isAutostartEnabled } from '../core/bridge.js';
import {
  ACCENT_DEFAULT,
  ACCOUNT_ANIMALS,
  DENSITY_DEFAULT,
  MOTION_DEFAULT,
  SKIP_GROUP_DELETE_KEY,
  THEME_DEFAULT,
} from '../core/config.js';
import { byId, errorText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { followLogEnd, log } from '../core/log.js';
import { normalizeRootPaths } from '../core/roots.js';
import { isCustomApi, isSignedIn } from '../core/session.js';
import { refreshStateCopy, requestStateCopy, takeStateCopy } from '../core/state-copy.js';
import { pageState, setRootPaths, state } from '../core/state.js';
import { storageGet } from '../core/storage.js';
import { appearanceValue, applyAppearance } from '../frame/appearance.js';
import { updateLoginState } from '../frame/navigation.js';
import { setDiagnosticsStatus, startMetricsUploadTimer, stopMetricsUploadTimer } from './privacy.js';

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

export function setChecked(id, value) {
  const node = byId(id);
  if (node) node.checked = !!value;
}
export function setValue(id, value) {
  const node = byId(id);
  if (node) node.value = value === null || value === undefined ? '' : String(value);
}
export function flagOr(value, whenAbsent) {
  return value === undefined || value === null ? whenAbsent : !!value;
}
export function positiveNumberOr(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 && value !== null && value !== '' ? n : fallback;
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

export function rebuildRootPaths(cfg) {
  const roots = Array.isArray(cfg.root_paths) ? cfg.root_paths : [];
  setRootPaths(normalizeRootPaths(roots, cfg.root_path || ''));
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
  const cfg = state.CFG;
  cfg.avatar_emoji = settingsLoadState.SAVED_AVATAR;
  setValue('api', cfg.base_url || '');
  setApiAdvancedVisible(isCustomApi(cfg.base_url || ''));
  setValue('root', cfg.root_path || '');
  rebuildRootPaths(cfg);
  emit('roots-changed');
  const look = {
    theme: appearanceValue(cfg.theme, THEME_DEFAULT),
    density: appearanceValue(cfg.density, DENSITY_DEFAULT),
    accent: appearanceValue(cfg.accent, ACCENT_DEFAULT),
    motion: appearanceValue(cfg.motion, MOTION_DEFAULT),
  };
  for (const key of Object.keys(look)) setValue(key, look[key]);
  applyAppearance(look);
  setChecked('notify', flagOr(cfg.notify, false));
  setChecked('notifAggregateEnabled', flagOr(cfg.notif_aggregate_enabled, true));
  setChecked('notifOsSummaryEnabled', flagOr(cfg.notif_os_summary_enabled, true));
  setChecked('analyticsOptIn', flagOr(cfg.analytics_opt_in, false));
  setChecked('diagnosticsOptIn', flagOr(cfg.diagnostics_opt_in, true));
  setValue('closeBehavior', cfg.close_behavior || 'ask');
  setChecked('includeOwnActivity', flagOr(cfg.include_own_activities, false));
  setChecked('startSyncOnLaunch', flagOr(cfg.auto_start_sync, false));
  setChecked('minimizeOnLaunch', flagOr(cfg.minimize_on_launch, false));
  setChecked('includeOwnDocs', flagOr(cfg.include_own_documents_in_feedback, true));
  setChecked('defaultPublish', flagOr(cfg.default_publish, true));
  setChecked('skipIntro', flagOr(cfg.skip_intro, false));
  setChecked('useKeychain', flagOr(cfg.use_keychain, true));
  setValue('accountAvatarEmoji', cfg.avatar_emoji);
  setAccountProfileAvatar(cfg.avatar_emoji);
  setChecked('skipGroupDeleteConfirm', storageGet(SKIP_GROUP_DELETE_KEY, '0') === '1');
  setChecked('mirrorRemoteDeletes', flagOr(cfg.mirror_remote_deletes, true));
  setChecked('confirmRemoteDeletes', flagOr(cfg.confirm_remote_deletes, false));
  setChecked('deleteToTrash', flagOr(cfg.delete_to_trash, true));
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

    setValue('api', state.CFG.base_url || '');
    setApiAdvancedVisible(isCustomApi(state.CFG.base_url || ''));
    setValue('root', state.CFG.root_path || '');
    rebuildRootPaths(state.CFG);
    emit('roots-changed');

    const look = {
      theme: appearanceValue(state.CFG.theme, THEME_DEFAULT),
      density: appearanceValue(state.CFG.density, DENSITY_DEFAULT),
      accent: appearanceValue(state.CFG.accent, ACCENT_DEFAULT),
      motion: appearanceValue(state.CFG.motion, MOTION_DEFAULT),
    };
    for (const key of Object.keys(look)) setValue(key, look[key]);
    applyAppearance(look);

    setChecked('notify', flagOr(state.CFG.notify, false));
    setChecked('notifAggregateEnabled', flagOr(state.CFG.notif_aggregate_enabled, true));
    setChecked('notifOsSummaryEnabled', flagOr(state.CFG.notif_os_summary_enabled, true));
    setChecked('analyticsOptIn', flagOr(state.CFG.analytics_opt_in, false));
    setChecked('diagnosticsOptIn', flagOr(state.CFG.diagnostics_opt_in, true));
    setValue('closeBehavior', state.CFG.close_behavior || 'ask');

    state.CFG.close_behavior = state.CFG.close_behavior || 'ask';
    state.CFG.close_behavior_prompted = !!state.CFG.close_behavior_prompted;
    state.CFG.notif_aggregate_enabled = flagOr(state.CFG.notif_aggregate_enabled, true);
    state.CFG.notif_os_summary_enabled = flagOr(state.CFG.notif_os_summary_enabled, true);
    state.CFG.notif_bundle_window_sec = positiveNumberOr(state.CFG.notif_bundle_window_sec, 120);
    state.CFG.notif_popup_cooldown_sec = positiveNumberOr(state.CFG.notif_popup_cooldown_sec, 1200);
    state.CFG.analytics_opt_in = flagOr(state.CFG.analytics_opt_in, false);
    state.CFG.diagnostics_opt_in = flagOr(state.CFG.diagnostics_opt_in, true);
    const avatar = String(state.CFG.avatar_emoji || '').trim();
    state.CFG.avatar_emoji = ACCOUNT_ANIMALS.includes(avatar) ? avatar : '';
    settingsLoadState.SAVED_AVATAR = state.CFG.avatar_emoji;

    setChecked('includeOwnActivity', flagOr(state.CFG.include_own_activities, false));
    setChecked('startSyncOnLaunch', flagOr(state.CFG.auto_start_sync, false));
    setChecked('minimizeOnLaunch', flagOr(state.CFG.minimize_on_launch, false));
    setChecked('includeOwnDocs', flagOr(state.CFG.include_own_documents_in_feedback, true));
    setChecked('defaultPublish', flagOr(state.CFG.default_publish, true));
    setChecked('skipIntro', flagOr(state.CFG.skip_intro, false));
    setChecked('useKeychain', flagOr(state.CFG.use_keychain, true));
    setValue('accountAvatarEmoji', state.CFG.avatar_emoji);
    setAccountProfileAvatar(state.CFG.avatar_emoji);

    setChecked('skipGroupDeleteConfirm', storageGet(SKIP_GROUP_DELETE_KEY, '0') === '1');
    bindShowLogs();
    setChecked('mirrorRemoteDeletes', flagOr(state.CFG.mirror_remote_deletes, true));
    setChecked('confirmRemoteDeletes', flagOr(state.CFG.confirm_remote_deletes, false));
    setChecked('deleteToTrash', flagOr(state.CFG.delete_to_trash, true));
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
