// The functions that stay replaceable for the page's own later calls: every
// caller goes through this object, which the entry fills before the boot.
export const hooks = {
  recordClientMetric: null,
  recordIssueOnce: null,
  toast: null,
  renderStatusBanner: null,
  refreshBrowser: null,
  computeNotifRank: null,
  notifIntentLabel: null,
  clampText: null,
  formatWhen: null,
  appendNotifTimePills: null,
  setNotifTab: null,
  renderNotifications: null,
  markNotificationsReviewed: null,
  openSetupUtility: null,
  openNotificationsForReview: null,
  shouldShowGetStartedLauncher: null,
  shouldAutoOpenSetupUtility: null,
  saveSettings: null,
  confirmSyncBudget: null,
};
