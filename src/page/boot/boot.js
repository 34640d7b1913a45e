// The boot: one run, top to bottom, when the page loads.
import { bindAccountPane, syncAccountProfileUi } from '../account/account.js';
import { startConnPoll } from '../account/connection.js';
import { bindLoginScreen, initApiToggle, setAuthMode } from '../account/login.js';
import { bindResetPane } from '../account/reset.js';
import { benchMarkAfterFrame } from '../core/bench-marks.js';
import { disableAutostart, enableAutostart, invoke, isAutostartEnabled, listen } from '../core/bridge.js';
import { ACCENT_DEFAULT, DENSITY_DEFAULT, MOTION_DEFAULT, PUBLIC_DOMAIN, THEME_DEFAULT } from '../core/config.js';
import { bindClick, byId, errorText, watchInputKind } from '../core/dom.js';
import { on } from '../core/events.js';
import { clearLogText, log, logText, redactLogForShare } from '../core/log.js';
import { getRootPaths } from '../core/roots.js';
import { refreshStateCopy } from '../core/state-copy.js';
import { setSyncDesired, setSyncRunning, state } from '../core/state.js';
import { initDocumentPanes } from '../documents/documents.js';
import { startFeedbackPoll } from '../documents/feedback-poll.js';
import { bindFeedbackControls } from '../documents/feedback.js';
import { applyAccent, applyDensity, applyMotion, applyTheme } from '../frame/appearance.js';
import { bindCloseBehaviorModal, showCloseBehaviorModal } from '../frame/close-policy.js';
import { bindContextMenuHiding, bindDialogFocus } from '../frame/dialogs.js';
import { installDropGuard } from '../frame/drop-guard.js';
import { bindFocusClearOfHeader, bindScrollingPanes } from '../frame/keys.js';
import { bindTabButtons, openWebApp, selectTab, toast } from '../frame/navigation.js';
import { clearSyncRestart, noteSyncPaused, updatePauseButton } from '../frame/pane-basics.js';
import { bindActivityCollapser, initActivity } from '../groups/activity.js';
import { bindGroupMetaToggle, initGroupCard } from '../groups/group-card.js';
import { initInvites } from '../groups/invites.js';
import {
  bindNotificationControls,
  bindNotificationFilterToggle,
  initNotificationSummaryModal,
  openNotificationsTab,
  startNotificationsPoll,
} from '../notifications/notifications.js';
import { updateOnboardingFocusState } from '../onboarding/onboarding-dialogs.js';
import { initSetupUtility } from '../onboarding/setup/setup.js';
import { renderSetupStepper } from '../onboarding/setup/stepper.js';
import { SETTINGS_READ, loadSettings } from '../settings/settings-load.js';
import { initCollapsers, initHeaderElevation, initSettingsNav } from '../settings/settings-nav.js';
import { bindSettingsSaveOnChange, noteSettingsNotice } from '../settings/settings-save.js';
import { confirmSyncBudget, updateSyncEstimate } from '../sync/sync-estimate.js';
import { bindSyncCollapsers, handleSyncExit, startSyncFromUI } from '../sync/sync.js';
import { initPendingDeletes } from '../workspace/deletions.js';
import { initFileActions } from '../workspace/file-actions.js';
import { initFileDialogs } from '../workspace/file-dialogs.js';
import { bindFileViewControls, initFileBrowser, refreshBrowser } from '../workspace/files.js';
import { setFolderContentCache } from '../workspace/browser-model.js';
import { startPagePolls } from './polls.js';

export const INTRO_SHOW_MS = 2000;
export const INTRO_FADE_MS = 700;
export const INTRO_SKIP_REMOVE_MS = 600;

export function runIntro() {
  const splash = byId('introSplash');
  if (!splash) return;
  if (state.CFG && state.CFG.skip_intro) {
    splash.classList.add('hide');
    setTimeout(() => splash.remove(), INTRO_SKIP_REMOVE_MS);
    return;
  }
  setTimeout(() => {
    splash.classList.add('hide');
    setTimeout(() => splash.remove(), INTRO_FADE_MS);
  }, INTRO_SHOW_MS);
}

// The first screen with the settings applied (the login screen or the main
// view) is on the display once the frame after it has begun; the start-up
// benchmark reads this console line.
let FIRST_SCREEN_MARKED = false;
export function markFirstScreen() {
  if (FIRST_SCREEN_MARKED) return;
  FIRST_SCREEN_MARKED = true;
  benchMarkAfterFrame('first screen drawn');
}
// A settings load chose the first screen.
on('settings-loaded', () => markFirstScreen());

// The switch shows what is on disk after each change: the host runs start
// at login's calls in the order made, so the read after the last change
// tells its outcome; a read overtaken by a newer change is not shown.
let startAtLoginChanges = 0;
function showStartAtLogin(change) {
  return Promise.resolve()
    .then(() => isAutostartEnabled())
    .then((enabled) => {
      const toggle = byId('startAtLogin');
      if (toggle && change === startAtLoginChanges) toggle.checked = Boolean(enabled);
    })
    .catch(() => {});
}

export function bindStartAtLogin() {
  const toggle = byId('startAtLogin');
  if (!toggle) return;
  toggle.addEventListener('change', () => {
    const change = ++startAtLoginChanges;
    const request = toggle.checked ? enableAutostart() : disableAutostart();
    Promise.resolve(request).catch(() => {}).then(() => showStartAtLogin(change));
  });
}

export function listenTo(name, handler) {
  const wrapped = (event) => {
    try {
      const result = handler(event ? event.payload : undefined);
      if (result && typeof result.catch === 'function') result.catch((err) => log('[' + name + '] ' + errorText(err)));
    } catch (err) {
      log('[' + name + '] ' + errorText(err));
    }
  };
  Promise.resolve()
    .then(() => listen(name, wrapped))
    .catch((err) => log('[bind] ' + name + ' listener failed: ' + errorText(err)));
}

export function syncLogLine(payload) {
  return payload === null || payload === undefined ? '' : String(payload);
}

export async function onSyncExitLine(payload) {
  const line = syncLogLine(payload);
  if (!line.includes('[sync-exit]')) return;
  if (state.SYNC_DESIRED || state.SYNC_RUNNING) handleSyncExit(line);
  // A failed read keeps the state held; the browser, cache and estimate follow all the same.
  await refreshStateCopy();
  Promise.resolve()
    .then(() => refreshBrowser(state.currentFolder))
    .catch(() => {});
  setFolderContentCache(new Map());
  updateSyncEstimate(true);
}

export async function onTray(payload) {
  if (payload === 'start') {
    await startSyncFromUI({ interactive: true });
    return;
  }
  if (payload !== 'stop') return;
  setSyncDesired(false);
  clearSyncRestart();
  try {
    await invoke('stop_sync', {});
    setSyncRunning(false);
    noteSyncPaused();
    updatePauseButton();
  } catch (err) {
    log('[tray] ' + errorText(err));
  }
}

export async function onTrayAutostart() {
  const change = ++startAtLoginChanges;
  try {
    if (await isAutostartEnabled()) await disableAutostart();
    else await enableAutostart();
  } catch (_) {
    /* the read below shows what is on disk either way */
  }
  await showStartAtLogin(change);
}

export async function onAutorun(payload) {
  const settings = payload && typeof payload === 'object' ? payload : {};
  let roots = settings.root_paths;
  if (!Array.isArray(roots)) roots = getRootPaths();
  const budget = await confirmSyncBudget({ interactive: false });
  if (budget && budget.ok === false) return;
  const generateFeedback = budget ? budget.generate_feedback : true;
  try {
    await invoke('start_sync', {
      apiBase: settings.base_url,
      api_base: settings.base_url,
      rootPath: settings.root_path,
      root_path: settings.root_path,
      rootPaths: roots,
      root_paths: roots,
      notify: settings.notify,
      generateFeedback,
      generate_feedback: generateFeedback,
    });
    setSyncRunning(true);
    setSyncDesired(true);
    clearSyncRestart();
    updatePauseButton();
  } catch (err) {
    log('[autorun] ' + errorText(err));
  }
}

export function bindBackendEvents() {
  listenTo('close-policy-requested', () => showCloseBehaviorModal());
  listenTo('open-notifications', () => openNotificationsTab());
  listenTo('open-settings', () => selectTab('tab-settings'));
  listenTo('tray', onTray);
  listenTo('tray-autostart', onTrayAutostart);
  listenTo('autorun', onAutorun);
  listenTo('settings-notice', noteSettingsNotice);
}

export async function checkForUpdates() {
  try {
    await invoke('plugin:updater|check', {});
  } catch (err) {
    log('[update] ' + errorText(err));
  }
  toast('Updates are manual right now. Download the latest build from ' + PUBLIC_DOMAIN + '.', 'idle');
}

export async function copyLogToClipboard() {
  const text = redactLogForShare(logText());
  try {
    const clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('clipboard unavailable');
    await clipboard.writeText(text);
    toast('Logs copied (redacted)', 'ok');
  } catch (_) {
    toast('Copy failed', 'error');
  }
}

export function bootPage() {
  // Nothing dropped outside the page's drop targets is loaded.
  installDropGuard();
  // Pane bindings made while the script loads.
  bindSettingsSaveOnChange();
  bindAccountPane();
  initApiToggle();
  bindLoginScreen();
  bindResetPane();
  initSettingsNav();
  initHeaderElevation();
  bindStartAtLogin();
  bindCloseBehaviorModal();
  renderSetupStepper();

  listenTo('sync-log', (payload) => {
    const line = syncLogLine(payload);
    if (line) log(line);
  });
  log('[bind] sync-log listener bound');
  listenTo('sync-log', onSyncExitLine);

  applyTheme(THEME_DEFAULT);
  applyDensity(DENSITY_DEFAULT);
  applyAccent(ACCENT_DEFAULT);
  applyMotion(MOTION_DEFAULT);
  setAuthMode('signin');
  syncAccountProfileUi();
  updateOnboardingFocusState();
  loadSettings();
  SETTINGS_READ.then(runIntro);
  startConnPoll();
  initCollapsers();
  // Each pane's own show/hide controls.
  bindSyncCollapsers();
  bindActivityCollapser();
  bindFeedbackControls();
  bindFileViewControls();
  bindNotificationFilterToggle();
  bindGroupMetaToggle();
  initGroupCard();
  initInvites();
  initActivity();
  initDocumentPanes();
  initNotificationSummaryModal();
  // The file browser, its dialogs and actions, and the pending deletions.
  initFileBrowser();
  initFileDialogs();
  initFileActions();
  initPendingDeletes();
  initSetupUtility();
  startFeedbackPoll();
  startNotificationsPoll();

  startPagePolls();

  bindClick('checkUpdate', checkForUpdates);
  bindBackendEvents();
  bindClick('copyLog', copyLogToClipboard);
  bindClick('clearLog', () => {
    clearLogText();
    toast('Logs cleared', 'idle');
  });
  bindTabButtons();
  bindNotificationControls();
  const openWeb = byId('openWeb');
  if (openWeb) {
    openWeb.textContent = PUBLIC_DOMAIN;
    openWeb.addEventListener('click', openWebApp);
  }
  bindContextMenuHiding();
  bindDialogFocus();
  watchInputKind();
  bindFocusClearOfHeader();
  bindScrollingPanes();
}
