// Page-wide events: a module says what happened (emit) and each pane that
// reacts to it has subscribed (on), so no lower module calls up into the
// panes above it. Listeners run at once, in the order they subscribed. Panes
// subscribe when their module loads, and a module's imports load before it:
// a listener that reads another pane's state (it imports that pane) runs
// after that pane's own listener. A listener that draws from what all the
// others made of the event (the onboarding's redraw) subscribes with
// { last: true } and runs after them. Where an order matters beyond that,
// the emitter sends successive events.
const LISTENERS = new Map();

// Every event of the page, with what it tells and who sends it; a name
// outside this list is a mistake.
export const PAGE_EVENTS = Object.freeze([
  // frame/navigation.js, updateLoginState: the page stopped showing a
  // signed-in user (the last user's content goes); it shows a signed-in
  // user, the notifications tab chosen; it shows the signed-out page, the
  // Main tab chosen.
  'user-left',
  'signed-in',
  'signed-out',
  // frame/navigation.js: a header tab was selected ({ tab }).
  'tab-shown',
  // settings/settings-load.js, in this order: the stored settings are in
  // CFG; the roots are rebuilt from them; the first screen is chosen (the
  // load waits for the listeners' promises); the repair ran and the state
  // copy is read again.
  'settings-read',
  'roots-changed',
  'settings-loaded',
  'settings-applied',
  // account/login.js, account/reset.js: the stored settings changed under
  // the page (a sign-in, a data reset); settings/settings-load.js reads them
  // again (the emitter waits for the load).
  'settings-stale',
  // settings/settings-save.js: a save went through ({ saved }).
  'settings-saved',
  // account/reset.js: the data reset cleared the page (every pane puts its
  // own state back); then, the settings read again, the panes it stopped
  // start over (the reset waits for them).
  'data-reset',
  'reset-reloaded',
  // notifications/notifications.js: the pane drew its list; a refresh took
  // a new answer; an event was acknowledged or dismissed ({ action,
  // event_id }); an event was shared ({ event_id }).
  'notifications-shown',
  'notifications-refreshed',
  'notification-triaged',
  'notification-shared',
  // A notification's card or a feedback reference chose a document to open
  // ({ relPath: its local file or null, docId, chunkId: the passage or null}).
  'document-chosen',
  // documents/documents.js: another document is open ({ relPath: its local
  // file or null}); documents/preview.js: a new preview replaces the old one.
  'document-opened',
  'preview-replaced',
  // sync/sync.js: the agent's status was read and drawn ({ lastSyncTs }).
  'sync-changed',
  // workspace/files.js: the file browser drew a view.
  'files-shown',
  // What is on disk under a folder changed (a root removed, an invite
  // joined, a copy saved, the repair after the settings load): the file
  // browser shows the folder again ({ folder }; the emitter may wait).
  'files-changed',
  // account/connection.js: the connection's state changed; the status
  // banner (sync/sync.js) is drawn again.
  'connection-changed',
  // A pane's button or the onboarding asks for the set-up utility (the
  // options of openSetupUtility, onboarding/setup/dialog.js).
  'setup-requested',
]);

function listenersOf(name) {
  if (!PAGE_EVENTS.includes(name)) throw new Error('no page event ' + name);
  if (!LISTENERS.has(name)) LISTENERS.set(name, { first: [], last: [] });
  return LISTENERS.get(name);
}

export function on(name, listener, options = {}) {
  const listeners = listenersOf(name);
  (options.last ? listeners.last : listeners.first).push(listener);
}

// Answers a promise that settles once every listener's own answer has, for
// the emitters that wait for the reactions (the settings load waits for the
// file filters, the data reset for the pending deletions).
export function emit(name, detail) {
  const { first, last } = listenersOf(name);
  const answers = [];
  for (const listener of [...first, ...last]) answers.push(listener(detail));
  return Promise.all(answers);
}
