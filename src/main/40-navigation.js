// Header tabs, signed-in gating, the single toast and the service addresses.
const TAB_IDS = ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings'];
const TOAST_MS = 2200;

function toast(message, variant = 'idle') {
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

function showPane(id) {
  const pane = byId(id);
  if (pane) pane.classList.add('active');
}

function setDisplayed(id, shown) {
  const node = byId(id);
  if (node) node.hidden = !shown;
}

function selectTab(which) {
  ACTIVE_TAB = which;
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
    if (typeof renderGroupMetaHeader === 'function') renderGroupMetaHeader();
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
    if (typeof settingsNavUpdate === 'function') settingsNavUpdate();
  }
  if (typeof closeAccountMenu === 'function') closeAccountMenu();
  if (typeof renderUtilityStatusLine === 'function') renderUtilityStatusLine();
  if (typeof renderOnboardingStrip === 'function') renderOnboardingStrip();
  if (typeof updateOnboardingAttentionLayout === 'function') updateOnboardingAttentionLayout();
}

function isSignedIn() {
  const token = CFG && CFG.auth_token;
  return token !== null && token !== undefined && String(token) !== '';
}

function updateLoginState() {
  const signedIn = isSignedIn();
  if (signedIn) AUTH_EXPIRED_HANDLED = false;
  for (const id of ['mainShell', 'notifications', 'activity-pane']) {
    const node = byId(id);
    if (node) node.classList.toggle('disabled', !signedIn);
  }
  if (typeof setLoginScreenVisible === 'function') setLoginScreenVisible(!signedIn);
  if (signedIn) {
    selectTab('tab-notifications');
    if (typeof renderNotificationReviewMeta === 'function') renderNotificationReviewMeta();
    if (typeof refreshAccountProfile === 'function') refreshAccountProfile({ silent: true });
    if (CFG.analytics_opt_in || CFG.diagnostics_opt_in) startMetricsUploadTimer();
    if (typeof renderOnboardingUI === 'function') renderOnboardingUI();
    return;
  }
  if (typeof NOTIF_REVIEW !== 'undefined' && NOTIF_REVIEW) {
    NOTIF_REVIEW.initialized = false;
    NOTIF_REVIEW.lastUnreadIds = new Set();
  }
  if (typeof clearPendingNotificationBundle === 'function') clearPendingNotificationBundle();
  selectTab('tab-main');
  SETUP_AUTO_PROMPTED_FOR = '';
  if (typeof closeSetupUtility === 'function') closeSetupUtility(false);
  stopMetricsUploadTimer();
  if (typeof resetOnboardingState === 'function') resetOnboardingState();
  ONBOARDING_PROGRESS_LAST = '';
  if (typeof normalizeAccountProfile === 'function') {
    ACCOUNT_PROFILE = normalizeAccountProfile({ signed_in: false });
  }
  if (typeof syncAccountProfileUi === 'function') syncAccountProfileUi();
  if (typeof setAccountProfileStatus === 'function') setAccountProfileStatus('');
  if (typeof closeAccountMenu === 'function') closeAccountMenu();
  if (typeof stopSetupSyncMonitor === 'function') stopSetupSyncMonitor();
  if (typeof renderOnboardingUI === 'function') renderOnboardingUI();
}

function firstPresent(...values) {
  for (const value of values) {
    if (value !== null && value !== undefined && String(value) !== '') return String(value);
  }
  return '';
}

function webBase() {
  const value = firstPresent(CFG && CFG.web_base_url, CFG && CFG.webBase);
  if (!value) return WEB_APP_BASE;
  return value.endsWith('/') ? value.slice(0, -1) : value;
}

function apiBase() {
  const value = firstPresent(CFG && CFG.base_url, CFG && CFG.api_base, CFG && CFG.apiBase) || DEFAULT_API_BASE;
  return value.endsWith('/') ? value.slice(0, -1) : value;
}

async function openWebApp() {
  const url = webBase();
  if (!url) return;
  try {
    await invoke('open_url', { url });
  } catch (err) {
    log('[openweb] ' + errorText(err));
  }
}

// The Notifications tab button and the open-notifications event act alike.
function openNotificationsTab() {
  if (typeof openNotificationsForReview === 'function') openNotificationsForReview();
  else selectTab('tab-notifications');
  if (
    typeof NOTIF_REVIEW !== 'undefined' &&
    NOTIF_REVIEW &&
    NOTIF_REVIEW.bundlePendingPrompt &&
    NOTIF_REVIEW.lastBundle &&
    typeof showNotificationSummaryModal === 'function'
  ) {
    showNotificationSummaryModal(NOTIF_REVIEW.lastBundle);
  }
}

function bindTabButtons() {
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
      if (typeof setNotifTab === 'function') setNotifTab(tab);
    });
  }
  bind(
    'notif-intent-filter',
    (event) => {
      if (typeof NOTIF_STATE === 'undefined' || !NOTIF_STATE) return;
      NOTIF_STATE.intent = event.target.value || 'all';
      if (typeof renderNotifications === 'function') renderNotifications();
    },
    'change',
  );
  bind(
    'notif-sort',
    (event) => {
      if (typeof NOTIF_STATE === 'undefined' || !NOTIF_STATE) return;
      NOTIF_STATE.sort = event.target.value || 'rank';
      if (typeof renderNotifications === 'function') renderNotifications();
    },
    'change',
  );
  bind('notif-refresh', () => {
    if (typeof refreshNotifications === 'function') refreshNotifications();
  });
}

