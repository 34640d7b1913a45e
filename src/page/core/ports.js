// The requests that point up a layer and cannot be an event: the caller
// waits for an answer that only a higher pane can give. The entry fills
// every slot before the boot; what merely happened goes out as a page-wide
// event (events.js) instead.
export const ports = {
  // Sign-in and the data reset read the settings again and wait for the
  // load (settings/ sits beside account/ and imports it).
  loadSettings: null,
  // The notifications pane asks the onboarding whether its demo cards take
  // the empty list's place; true when they were drawn.
  renderDemoNotificationCards: null,
  // The sync estimate asks the onboarding whether the first sync's preview
  // is due and, when it is, for the user's answer (true: go ahead).
  confirmFirstSync: null,
};
