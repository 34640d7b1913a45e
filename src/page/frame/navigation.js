// Header tabs, signed-in gating, the single toast and the service addresses.
import { invoke } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { hooks } from '../core/hooks.js';
import { log } from '../core/log.js';
import { ports } from '../core/ports.js';
import { isSignedIn, webBase } from '../core/session.js';
import {
  setAccountProfile,
  setAuthExpiredHandled,
  setOnboardingProgressLast,
  setSetupAutoPromptedFor,
  state,
} from '../core/state.js';
import { closeUserDialogs } from './dialogs.js';
import { bindTabList } from './keys.js';
import { closeAccountMenu, setLoginScreenVisible } from './pane-basics.js';

export const TAB_IDS = ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings'];
export const TOAST_MS = 2200;

export function toast(message, variant = 'idle') {
  const node = byId('toast');
  if (!node) return;
  node.textContent = message === null || message === undefined ? '' : String(message);
  node.setAttribute('data-variant', variant || 'idle');
  node.classList.add('show');
  if (node._hideTimer) clearTimeout(node._hideTimer);
  node._hideTimer = setTimeout(() => {
    node.classList.remove('show');
    node._hideTimer = null;
  }, TOAST_MS);
}

export function showPane(id) {
  const pane = byId(id);
  if (pane) pane.classList.add('active');
}

export function setDisplayed(id, shown) {
  const node = byId(id);
  if (node) node.hidden = !shown;
}

export function selectTab(which) {
  state.ACTIVE_TAB = which;
  const header = document.querySelector('.app-header');
  if (header) header.classList.toggle('tab-settings-active', which === 'tab-settings');
  for (const id of TAB_IDS) {
    const button = byId(id);
    if (button) button.setAttribute('aria-selected', id === which ? 'true' : 'false');
  }
  document.querySelectorAll('.pane').forEach((pane) => pane.classList.remove('active'));
  if (which === 'tab-main') {
    setDisplayed('mainShell', true);
    setDisplayed('sidebar', true);
    showPane('files');
    showPane('document');
    showPane('feedback');
    if (typeof ports.renderGroupMetaHeader === 'function') ports.renderGroupMetaHeader();
  } else if (which === 'tab-notifications') {
    setDisplayed('mainShell', false);
    showPane('notifications');
  } else if (which === 'tab-activity') {
    setDisplayed('mainShell', false);
    showPane('activity-pane');
  } else if (which === 'tab-settings') {
    setDisplayed('mainShell', false);
    showPane('settings');
    if ((window.scrollY || 0) > 8) {
      try {
        window.scrollTo({ top: 0, behavior: 'instant' });
      } catch (_) {
        /* no scrolling available */
      }
    }
    if (typeof state.settingsNavUpdate === 'function') state.settingsNavUpdate();
  }
  if (typeof closeAccountMenu === 'function') closeAccountMenu();
  if (typeof ports.renderUtilityStatusLine === 'function') ports.renderUtilityStatusLine();
  if (typeof ports.renderOnboardingStrip === 'function') ports.renderOnboardingStrip();
  if (typeof ports.updateOnboardingAttentionLayout === 'function') ports.updateOnboardingAttentionLayout();
}

// Whether the page last showed a signed-in user: the step to signed out,
// whichever road it comes by, closes that user's dialogs and content.
export let SHOWN_SIGNED_IN = false;

export function updateLoginState() {
  const signedIn = isSignedIn();
  const leaving = SHOWN_SIGNED_IN && !signedIn;
  SHOWN_SIGNED_IN = signedIn;
  if (signedIn) setAuthExpiredHandled(false);
  if (leaving) {
    closeUserDialogs();
    state.FIRST_VALUE_VISIBLE = false;
    if (typeof ports.clearLastUserPanes === 'function') ports.clearLastUserPanes();
  }
  for (const id of ['mainShell', 'notifications', 'activity-pane']) {
    const node = byId(id);
    if (node) node.classList.toggle('disabled', !signedIn);
  }
  if (typeof setLoginScreenVisible === 'function') setLoginScreenVisible(!signedIn);
  if (signedIn) {
    selectTab('tab-notifications');
    if (typeof ports.renderNotificationReviewMeta === 'function') ports.renderNotificationReviewMeta();
    if (typeof ports.refreshAccountProfile === 'function') ports.refreshAccountProfile({ silent: true });
    if (state.CFG.analytics_opt_in || state.CFG.diagnostics_opt_in) ports.startMetricsUploadTimer();
    if (typeof ports.renderOnboardingUI === 'function') ports.renderOnboardingUI();
    return;
  }
  if (typeof ports.NOTIF_REVIEW !== 'undefined' && ports.NOTIF_REVIEW) {
    ports.NOTIF_REVIEW.initialized = false;
    ports.NOTIF_REVIEW.lastUnreadIds = new Set();
  }
  if (typeof ports.clearPendingNotificationBundle === 'function') ports.clearPendingNotificationBundle();
  selectTab('tab-main');
  setSetupAutoPromptedFor('');
  if (typeof ports.closeSetupUtility === 'function') ports.closeSetupUtility(false);
  ports.stopMetricsUploadTimer();
  if (typeof ports.resetOnboardingState === 'function') ports.resetOnboardingState();
  setOnboardingProgressLast('');
  if (typeof ports.normalizeAccountProfile === 'function') {
    setAccountProfile(ports.normalizeAccountProfile({ signed_in: false }));
  }
  if (typeof ports.syncAccountProfileUi === 'function') ports.syncAccountProfileUi();
  if (typeof ports.setAccountProfileStatus === 'function') ports.setAccountProfileStatus('');
  if (typeof closeAccountMenu === 'function') closeAccountMenu();
  if (typeof ports.stopSetupSyncMonitor === 'function') ports.stopSetupSyncMonitor();
  if (typeof ports.renderOnboardingUI === 'function') ports.renderOnboardingUI();
}

export async function openWebApp() {
  const url = webBase();
  if (!url) return;
  try {
    await invoke('open_url', { url });
  } catch (err) {
    log('[openweb] ' + errorText(err));
  }
}

// The Notifications tab button and the open-notifications event act alike.
export function openNotificationsTab() {
  if (typeof hooks.openNotificationsForReview === 'function') hooks.openNotificationsForReview();
  else selectTab('tab-notifications');
  if (
    typeof ports.NOTIF_REVIEW !== 'undefined' &&
    ports.NOTIF_REVIEW &&
    ports.NOTIF_REVIEW.bundlePendingPrompt &&
    ports.NOTIF_REVIEW.lastBundle &&
    typeof ports.showNotificationSummaryModal === 'function'
  ) {
    ports.showNotificationSummaryModal(ports.NOTIF_REVIEW.lastBundle);
  }
}

export function bindTabButtons() {
  // Every tab list of the page: one tab stop, arrows, Home and End.
  for (const list of document.querySelectorAll('[role="tablist"]')) bindTabList(list);
  const bind = (id, handler, type = 'click') => {
    const node = byId(id);
    if (node) node.addEventListener(type, handler);
  };
  bind('tab-main', () => selectTab('tab-main'));
  bind('tab-settings', () => selectTab('tab-settings'));
  bind('tab-activity', () => selectTab('tab-activity'));
  bind('tab-notifications', () => openNotificationsTab());
  for (const tab of ['priority', 'digest', 'history']) {
    bind('notif-tab-' + tab, () => {
      if (typeof hooks.setNotifTab === 'function') hooks.setNotifTab(tab);
    });
  }
  bind(
    'notif-intent-filter',
    (event) => {
      if (typeof ports.NOTIF_STATE === 'undefined' || !ports.NOTIF_STATE) return;
      ports.NOTIF_STATE.intent = event.target.value || 'all';
      if (typeof hooks.renderNotifications === 'function') hooks.renderNotifications();
    },
    'change',
  );
  bind(
    'notif-sort',
    (event) => {
      if (typeof ports.NOTIF_STATE === 'undefined' || !ports.NOTIF_STATE) return;
      ports.NOTIF_STATE.sort = event.target.value || 'rank';
      if (typeof hooks.renderNotifications === 'function') hooks.renderNotifications();
    },
    'change',
  );
  bind('notif-refresh', () => {
    if (typeof ports.refreshNotifications === 'function') ports.refreshNotifications();
  });
}
