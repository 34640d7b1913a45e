// The page's only replaceable calls; everything else is imported and called
// by its own name. Two are stand-in points for the page tests (the test
// surface sets them by name under automation; a normal run leaves them
// null and the real function runs), two are requests up a layer that wait
// for an answer only a higher pane can give (the entry fills them before
// the boot). What merely happened goes out as a page-wide event (events.js).
export const seams = {
  // Toasts replace each other and fade: a test reads every one in order.
  toast: null,
  // Metrics leave the page only with the user's opt-ins: a test reads each.
  recordClientMetric: null,
  // The notifications pane asks the onboarding (which imports it) whether
  // its demo cards took the empty list's place; true when they were drawn.
  renderDemoNotificationCards: null,
  // The sync estimate asks the onboarding whether the first sync's preview
  // is due and, when it is, for the user's answer (true: go ahead).
  confirmFirstSync: null,
};

// The two seams a test may fill, each with the name of the function that
// does the work behind it (frame/navigation.js, core/metrics.js); the rest
// are the entry's.
export const STAND_IN_SEAMS = Object.freeze({ toast: 'showToast', recordClientMetric: 'journalClientMetric' });
