// The page's entry: fills the ports (the few requests up a layer) and the
// hooks before anything runs; then the pane bindings that come before the
// boot, the boot itself, and under automation (WebDriver) the test surface.
// What the panes do when something happens they arrange themselves, through
// the page-wide events (core/events.js), as their modules load.
import { bootPage } from './boot/boot.js';
import { clampText } from './core/dom.js';
import { hooks } from './core/hooks.js';
import { bindErrorMetrics, recordClientMetric, recordIssueOnce } from './core/metrics.js';
import { ports } from './core/ports.js';
import { toast } from './frame/navigation.js';
import { appendNotifTimePills, computeNotifRank, formatWhen, notifIntentLabel } from './notifications/notif-model.js';
import {
  markNotificationsReviewed,
  openNotificationsForReview,
  renderNotifications,
  setNotifTab,
} from './notifications/notifications.js';
import {
  bindOnboardingDialogs,
  confirmFirstSync,
  shouldShowGetStartedLauncher,
} from './onboarding/onboarding-dialogs.js';
import { bindOnboardingControls, renderDemoNotificationCards } from './onboarding/onboarding-state.js';
import { openSetupUtility, shouldAutoOpenSetupUtility } from './onboarding/setup/dialog.js';
import { bindPrivacySection } from './settings/privacy.js';
import { loadSettings } from './settings/settings-load.js';
import { saveSettings } from './settings/settings-save.js';
import { bindRootButtons } from './sync/roots.js';
import { confirmSyncBudget } from './sync/sync-estimate.js';
import { bindSyncControls, renderStatusBanner } from './sync/sync.js';
import { refreshBrowser } from './workspace/files.js';
// Last: the surface's module list loads every module, after the entry's own.
import { installTestSurface } from './test-surface.js';

Object.assign(ports, { loadSettings, renderDemoNotificationCards, confirmFirstSync });
Object.assign(hooks, {
  recordClientMetric,
  recordIssueOnce,
  toast,
  renderStatusBanner,
  refreshBrowser,
  computeNotifRank,
  notifIntentLabel,
  clampText,
  formatWhen,
  appendNotifTimePills,
  setNotifTab,
  renderNotifications,
  markNotificationsReviewed,
  openSetupUtility,
  openNotificationsForReview,
  shouldShowGetStartedLauncher,
  shouldAutoOpenSetupUtility,
  saveSettings,
  confirmSyncBudget,
});

bindErrorMetrics();
bindRootButtons();
bindSyncControls();
bindPrivacySection();
bindOnboardingControls();
bindOnboardingDialogs();
bootPage();
if (navigator.webdriver === true) installTestSurface();
