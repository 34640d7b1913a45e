// Reading the settings into the page. The intro waits for the first read
// (success or failure), so the read is announced once through a promise.
let settingsReadResolve = null;
const SETTINGS_READ = new Promise((resolve) => {
  settingsReadResolve = resolve;
});
function noteSettingsRead() {
  if (settingsReadResolve) settingsReadResolve();
  settingsReadResolve = null;
}

function setChecked(id, value) {
  const node = byId(id);
  if (node) node.checked = !!value;
}
function setValue(id, value) {
  const node = byId(id);
  if (node) node.value = value === null || value === undefined ? '' : String(value);
}
function flagOr(value, whenAbsent) {
  return value === undefined || value === null ? whenAbsent : !!value;
}
function positiveNumberOr(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 && value !== null && value !== '' ? n : fallback;
}

// Keeps the answer of a get_state call in STATE and answers true; a failure
// keeps the previous copy and answers false.
async function takeStateCopy(request) {
  try {
    const state = await request;
    if (state && typeof state === 'object') STATE = state;
    return true;
  } catch (_) {
    /* the previous copy stays */
    return false;
  }
}

function refreshStateCopy() {
  return takeStateCopy(invoke('get_state', {}));
}

function bindShowLogs() {
  const toggle = byId('showLogs');
  const card = byId('logsCard');
  if (!toggle || !card) return;
  card.hidden = !toggle.checked;
  if (!toggle._logsBound) {
    toggle.addEventListener('change', () => {
      card.hidden = !toggle.checked;
    });
    toggle._logsBound = true;
  }
}

function rebuildRootPaths(cfg) {
  const roots = Array.isArray(cfg.root_paths) ? cfg.root_paths : [];
  if (typeof normalizeRootPaths === 'function') ROOT_PATHS = normalizeRootPaths(roots, cfg.root_path || '');
  else ROOT_PATHS = [cfg.root_path || '', ...roots].filter((p, i, all) => p && all.indexOf(p) === i);
}

function diagnosticsStatusText() {
  return (
    'Analytics ' + (CFG.analytics_opt_in ? 'on' : 'off') + ' • Diagnostics ' + (CFG.diagnostics_opt_in ? 'on' : 'off')
  );
}

// The header and the main area stay undrawn until the first settings load
// has chosen between the login screen and the main view (the intro splash
// covers them meanwhile): styling and laying out the whole frame for the
// default look first would only delay that first screen.
function revealPageFrame() {
  if (document.body) document.body.classList.remove('page-booting');
}

async function loadSettings() {
  // The state and the start-at-login state do not depend on the settings:
  // both are asked for at once, beside them, and taken in at their own steps,
  // so the first screen waits for one round of answers instead of three.
  // Each is sent on the next microtask, so load_settings stays the first call.
  const stateRead = Promise.resolve().then(() => invoke('get_state', {}));
  const startAtLoginRead = Promise.resolve().then(() => isAutostartEnabled());
  stateRead.catch(() => {});
  startAtLoginRead.catch(() => {});
  try {
    try {
      const answer = await invoke('load_settings', {});
      CFG = answer && typeof answer === 'object' ? answer : {};
    } finally {
      noteSettingsRead();
    }
    if (typeof loadOnboardingState === 'function') loadOnboardingState();
    ONBOARDING_PROGRESS_LAST = '';
    await takeStateCopy(stateRead);

    setValue('api', CFG.base_url || '');
    if (typeof isCustomApi === 'function' && typeof setApiAdvancedVisible === 'function') {
      setApiAdvancedVisible(isCustomApi(CFG.base_url || ''));
    }
    setValue('root', CFG.root_path || '');
    rebuildRootPaths(CFG);
    if (typeof renderRootList === 'function') renderRootList();
    if (typeof updateAllRootsToggle === 'function') updateAllRootsToggle();

    const look = {
      theme: appearanceValue(CFG.theme, THEME_DEFAULT),
      density: appearanceValue(CFG.density, DENSITY_DEFAULT),
      accent: appearanceValue(CFG.accent, ACCENT_DEFAULT),
      motion: appearanceValue(CFG.motion, MOTION_DEFAULT),
    };
    for (const key of Object.keys(look)) setValue(key, look[key]);
    applyAppearance(look);

    setChecked('notify', flagOr(CFG.notify, false));
    setChecked('notifAggregateEnabled', flagOr(CFG.notif_aggregate_enabled, true));
    setChecked('notifOsSummaryEnabled', flagOr(CFG.notif_os_summary_enabled, true));
    setChecked('analyticsOptIn', flagOr(CFG.analytics_opt_in, false));
    setChecked('diagnosticsOptIn', flagOr(CFG.diagnostics_opt_in, true));
    setValue('closeBehavior', CFG.close_behavior || 'ask');

    CFG.close_behavior = CFG.close_behavior || 'ask';
    CFG.close_behavior_prompted = !!CFG.close_behavior_prompted;
    CFG.notif_aggregate_enabled = flagOr(CFG.notif_aggregate_enabled, true);
    CFG.notif_os_summary_enabled = flagOr(CFG.notif_os_summary_enabled, true);
    CFG.notif_bundle_window_sec = positiveNumberOr(CFG.notif_bundle_window_sec, 120);
    CFG.notif_popup_cooldown_sec = positiveNumberOr(CFG.notif_popup_cooldown_sec, 1200);
    CFG.analytics_opt_in = flagOr(CFG.analytics_opt_in, false);
    CFG.diagnostics_opt_in = flagOr(CFG.diagnostics_opt_in, true);
    const avatar = String(CFG.avatar_emoji || '').trim();
    CFG.avatar_emoji = ACCOUNT_ANIMALS.includes(avatar) ? avatar : '';

    setChecked('includeOwnActivity', flagOr(CFG.include_own_activities, false));
    setChecked('startSyncOnLaunch', flagOr(CFG.auto_start_sync, false));
    setChecked('minimizeOnLaunch', flagOr(CFG.minimize_on_launch, false));
    setChecked('includeOwnDocs', flagOr(CFG.include_own_documents_in_feedback, true));
    setChecked('defaultPublish', flagOr(CFG.default_publish, true));
    setChecked('skipIntro', flagOr(CFG.skip_intro, false));
    setChecked('useKeychain', flagOr(CFG.use_keychain, true));
    setValue('accountAvatarEmoji', CFG.avatar_emoji);
    ACCOUNT_PROFILE.avatar_emoji = CFG.avatar_emoji;

    setChecked('skipGroupDeleteConfirm', storageGet(SKIP_GROUP_DELETE_KEY, '0') === '1');
    bindShowLogs();
    setChecked('mirrorRemoteDeletes', flagOr(CFG.mirror_remote_deletes, true));
    setChecked('confirmRemoteDeletes', flagOr(CFG.confirm_remote_deletes, false));
    setChecked('deleteToTrash', flagOr(CFG.delete_to_trash, true));
    try {
      setChecked('startAtLogin', !!(await startAtLoginRead));
    } catch (_) {
      /* the switch keeps its state */
    }
    SETTINGS_LOADED = true;

    updateLoginState();
    revealPageFrame();
    markFirstScreen();
    if (typeof renderNotificationReviewMeta === 'function') renderNotificationReviewMeta();
    startConnPoll();
    startNotificationsPoll();
    if (typeof updateSyncEstimate === 'function') updateSyncEstimate(true);
    if (typeof loadFileFilters === 'function') await loadFileFilters();

    try {
      await invoke('repair_state_cmd', {
        apiBase: CFG.base_url,
        api_base: CFG.base_url,
        processMissing: false,
        process_missing: false,
        useSidecar: CFG.use_sidecar,
        use_sidecar: CFG.use_sidecar,
      });
      log('[repair] startup repair invoked');
    } catch (err) {
      log('[repair] startup repair failed: ' + errorText(err));
    }
    if (typeof refreshBrowser === 'function') refreshBrowser('');
    await refreshStateCopy();
    if (typeof maybeAutoOpenSetupUtility === 'function') maybeAutoOpenSetupUtility();
    if (typeof renderOnboardingUI === 'function') renderOnboardingUI();
    if (typeof setDiagnosticsStatus === 'function') setDiagnosticsStatus(diagnosticsStatusText());
    if (isSignedIn() && (CFG.analytics_opt_in || CFG.diagnostics_opt_in)) startMetricsUploadTimer();
    else stopMetricsUploadTimer();
  } catch (err) {
    revealPageFrame();
    log('[warn] cannot load settings: ' + errorText(err));
  }
}
