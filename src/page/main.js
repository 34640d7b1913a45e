// The page's entry. Every port and hook is filled before anything runs;
// then the pane bindings that come before the boot, the boot itself, and
// under automation (WebDriver) the test surface last.
import {
  normalizeAccountProfile,
  refreshAccountProfile,
  setAccountProfileStatus,
  syncAccountProfileUi,
} from './account/account.js';
import { bootPage, markFirstScreen } from './boot/boot.js';
import { clearLastUserPanes } from './boot/last-user.js';
import { clampText } from './core/dom.js';
import { hooks } from './core/hooks.js';
import { bindErrorMetrics, recordClientMetric, recordIssueOnce } from './core/metrics.js';
import { ports } from './core/ports.js';
import { resetDocumentPanes } from './documents/documents.js';
import { startFeedbackPoll } from './documents/feedback-poll.js';
import { toast } from './frame/navigation.js';
import { renderGroupMetaHeader } from './groups/group-card.js';
import { clearPendingNotificationBundle, showNotificationSummaryModal } from './notifications/notif-bundle.js';
import {
  DOC_TITLE_CACHE,
  NOTIF_STATE,
  appendNotifTimePills,
  computeNotifRank,
  findRelPathByDocId,
  formatWhen,
  getNotifEntryForChunk,
  notifIntensity,
  notifIntentClass,
  notifIntentLabel,
  notifRootPath,
} from './notifications/notif-model.js';
import {
  NOTIF_REVIEW,
  markNotificationsReviewed,
  openNotificationsForReview,
  refreshNotifications,
  renderNotificationReviewMeta,
  renderNotifications,
  resetNotificationsState,
  setNotifTab,
  startNotificationsPoll,
} from './notifications/notifications.js';
import {
  bindOnboardingDialogs,
  maybeShowFirstValueModal,
  shouldShowGetStartedLauncher,
  showFirstSyncPreviewDialog,
  updateOnboardingFocusState,
} from './onboarding/onboarding-dialogs.js';
import {
  bindOnboardingControls,
  hasFirstSyncComplete,
  loadOnboardingState,
  markOnboardingTimestamp,
  openYesterdayChangesView,
  renderDemoNotificationCards,
  renderOnboardingStrip,
  renderOnboardingUI,
  renderUtilityStatusLine,
  resetOnboardingState,
  shouldShowDemoModePrompt,
  shouldShowOnboardingUx,
  updateOnboardingAttentionLayout,
} from './onboarding/onboarding-state.js';
import {
  closeSetupUtility,
  maybeAutoOpenSetupUtility,
  openSetupUtility,
  resetSetupUtilityState,
  shouldAutoOpenSetupUtility,
  stopSetupSyncMonitor,
} from './onboarding/setup.js';
import { bindPrivacySection, startMetricsUploadTimer, stopMetricsUploadTimer } from './settings/privacy.js';
import { loadSettings } from './settings/settings-load.js';
import { saveSettings } from './settings/settings-save.js';
import { bindRootButtons, renderRootList } from './sync/roots.js';
import { confirmSyncBudget, updateSyncEstimate } from './sync/sync-estimate.js';
import { bindSyncControls, renderStatusBanner } from './sync/sync.js';
import { installTestSurface } from './test-surface.js';
import { refreshPendingDeletes, refreshPendingGroupDeletes } from './workspace/deletions.js';
import { setSkipGroupDeleteFlag } from './workspace/file-actions.js';
import {
  highlightOpenFile,
  loadFileFilters,
  refreshBrowser,
  renderAllRoots,
  updateAllRootsToggle,
} from './workspace/files.js';

Object.assign(ports, {
  DOC_TITLE_CACHE,
  NOTIF_REVIEW,
  NOTIF_STATE,
  clearLastUserPanes,
  clearPendingNotificationBundle,
  closeSetupUtility,
  findRelPathByDocId,
  getNotifEntryForChunk,
  hasFirstSyncComplete,
  highlightOpenFile,
  loadFileFilters,
  loadOnboardingState,
  loadSettings,
  markFirstScreen,
  markOnboardingTimestamp,
  maybeAutoOpenSetupUtility,
  maybeShowFirstValueModal,
  normalizeAccountProfile,
  notifIntensity,
  notifIntentClass,
  notifRootPath,
  openYesterdayChangesView,
  refreshAccountProfile,
  refreshNotifications,
  refreshPendingDeletes,
  refreshPendingGroupDeletes,
  renderAllRoots,
  renderDemoNotificationCards,
  renderGroupMetaHeader,
  renderNotificationReviewMeta,
  renderOnboardingStrip,
  renderOnboardingUI,
  renderRootList,
  renderUtilityStatusLine,
  resetDocumentPanes,
  resetNotificationsState,
  resetOnboardingState,
  resetSetupUtilityState,
  setAccountProfileStatus,
  setSkipGroupDeleteFlag,
  shouldShowDemoModePrompt,
  shouldShowOnboardingUx,
  showFirstSyncPreviewDialog,
  showNotificationSummaryModal,
  startFeedbackPoll,
  startMetricsUploadTimer,
  startNotificationsPoll,
  stopMetricsUploadTimer,
  stopSetupSyncMonitor,
  syncAccountProfileUi,
  updateAllRootsToggle,
  updateOnboardingAttentionLayout,
  updateOnboardingFocusState,
  updateSyncEstimate,
});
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
