// The page's variables that panes of several folders read: the settings and
// the state copy, the roots, the sync run flags, the place the file browser
// and the document pane show. A pane's own variables live with the pane, in
// a state object of its own (pageState); each pane puts its own back on the
// data reset, and resetPageState() these.
import { DEFAULT_API_BASE, WEB_APP_BASE } from './config.js';

// A state object of the page: its fields are the page's variables, and under
// automation each is reachable on window by its name (test-surface.js).
const PAGE_STATES = new WeakSet();
export function pageState(fields) {
  PAGE_STATES.add(fields);
  return fields;
}
export function isPageState(value) {
  return PAGE_STATES.has(value);
}

export const state = pageState({
  // The settings as last read or saved, and the copy of the state file.
  CFG: { web_base_url: WEB_APP_BASE, base_url: DEFAULT_API_BASE },
  STATE: { files: {}, groups: {} },
  ROOT_PATHS: [],

  // The sync run: what the agent does and what the user wants, the pending
  // restart, and the agent's last status (the connection badge, the
  // banner and the pending deletions read them).
  SYNC_RUNNING: false,
  SYNC_DESIRED: false,
  SYNC_RESTART_TIMER: null,
  SYNC_RESTART_BACKOFF: 0,
  SYNC_RESTART_AT: 0,
  LAST_AGENT_STATUS: '',
  LAST_AGENT_MODE: '',
  LAST_AGENT_ERROR: '',
  PENDING_REMOTE_DELETES: 0,

  // Where the user works: the file browser's view, folder and selection and
  // the open file, which the group card names.
  ALL_ROOTS_MODE: false,
  currentFolder: '',
  currentRelPath: null,
  selected: { row: null, rel: null, isDir: false },

  // Set while the set-up flow runs: the settings it saves say nothing.
  SETUP_RUNNING: false,
});

export function setSyncRestartTimer(value) {
  state.SYNC_RESTART_TIMER = value;
}
export function setSyncRestartAt(value) {
  state.SYNC_RESTART_AT = value;
}
export function setSyncRestartBackoff(value) {
  state.SYNC_RESTART_BACKOFF = value;
}
export function setSyncDesired(value) {
  state.SYNC_DESIRED = value;
}
export function setState(value) {
  state.STATE = value;
}
export function setAllRootsMode(value) {
  state.ALL_ROOTS_MODE = value;
}
export function setRootPaths(value) {
  state.ROOT_PATHS = value;
}
export function setSyncRunning(value) {
  state.SYNC_RUNNING = value;
}

// These variables after a data reset.
export function resetPageState() {
  state.ROOT_PATHS = [];
  state.STATE = { files: {}, groups: {}, tasks: {} };
  state.currentFolder = '';
  state.currentRelPath = null;
  state.SETUP_RUNNING = false;
  state.SYNC_RUNNING = false;
  state.SYNC_DESIRED = false;
  state.LAST_AGENT_STATUS = '';
  state.LAST_AGENT_MODE = '';
  state.LAST_AGENT_ERROR = '';
}
