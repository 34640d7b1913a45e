// Page-wide state: the variables every pane may read, in one object. A
// variable written from more than one folder has one writer below; the
// data reset puts the variables back with resetPageState().
import {
  DEFAULT_API_BASE,
  HIDE_EMPTY_FOLDERS_KEY,
  ONBOARDING_DEFAULT,
  SHOW_INELIGIBLE_KEY,
  WEB_APP_BASE,
} from './config.js';
import { storageGet } from './storage.js';

export const state = {
  // Shell state.
  CFG: { web_base_url: WEB_APP_BASE, base_url: DEFAULT_API_BASE },
  STATE: { files: {}, groups: {} },
  ROOT_PATHS: [],
  ACTIVE_TAB: 'tab-notifications',
  syncSectionExpanded: false,
  settingsNavUpdate: null,
  MOTION_MODE: 'system',
  motionMqlBound: false,

  // Sign-in and account.
  AUTH_EXPIRED_HANDLED: false,
  AUTH_MODE: 'signin',
  GOOGLE_OAUTH_PENDING: null,
  GOOGLE_OAUTH_POLL_TIMER: null,
  connPoll: null,
  CONNECTION_STATUS: 'off',
  ACCOUNT_PROFILE: {
    name: '',
    username: '',
    role: '',
    status: '',
    profile_image_url: '',
    avatar_emoji: '',
  },

  // Sync control.
  SYNC_ESTIMATE: null,
  SYNC_ESTIMATE_TS: 0,
  LAST_SYNC_TS: 0,
  SYNC_RUNNING: false,
  SYNC_DESIRED: false,
  SYNC_RESTART_TIMER: null,
  SYNC_RESTART_BACKOFF: 0,
  SYNC_RESTART_AT: 0,
  SYNC_STOP_TIMER: null,
  SYNC_STOP_REASON: '',
  LAST_AGENT_STATUS: '',
  LAST_AGENT_MODE: '',
  LAST_AGENT_ERROR: '',

  // Files.
  ALL_ROOTS_MODE: false,
  LAST_FOLDER_BEFORE_ALL: '',
  SHOW_INELIGIBLE: storageGet(SHOW_INELIGIBLE_KEY, '0') === '1',
  HIDE_EMPTY_FOLDERS: storageGet(HIDE_EMPTY_FOLDERS_KEY, '0') === '1',
  FOLDER_CONTENT_CACHE: new Map(),
  currentFolder: '',
  currentRelPath: null,
  PENDING_REMOTE_DELETES: 0,

  // Documents, feedback and notifications.
  currentDocId: null,
  currentDocMeta: null,
  FEEDBACK_DETAILS_STATE: new Map(),
  ACTIVE_FEEDBACK_CARD: null,
  NOTIF_HIGHLIGHT: { docId: null, chunkId: null, until: 0, timer: null },
  PREVIEW_STATE: { container: null, text: '', locked: false },
  HIGHLIGHT_LOG_TS: 0,

  // Metrics.
  METRICS_UPLOAD_TIMER: null,
  METRICS_UPLOAD_IN_FLIGHT: false,
  ONBOARDING: { ...ONBOARDING_DEFAULT },
  ONBOARDING_PROGRESS_LAST: '',
  FIRST_VALUE_VISIBLE: false,

  // Set-up flow.
  SETUP_SOURCES: [],
  SETUP_GROUPS: [],
  SETUP_GROUP_FILTER: '',
  SETUP_GROUP_SEARCH_TIMER: null,
  SETUP_GROUP_SEARCH_SEQ: 0,
  SETUP_EXPLORE_QUERY: '',
  SETUP_EXPLORE_SCOPE: 'all',
  SETUP_EXPLORE_VISIBILITY: 'all',
  SETUP_EXPLORE_CATEGORY: '',
  SETUP_EXPLORE_SORT: '',
  SETUP_EXPLORE_PAGE: 1,
  SETUP_EXPLORE_TOTAL: 0,
  SETUP_EXPLORE_ROWS: [],
  SETUP_EXPLORE_LOADING: false,
  SETUP_EXPLORE_SEARCH_TIMER: null,
  SETUP_FOLDER_ASSIGNMENTS: {},
  SETUP_FRESH_ROOT: '',
  SETUP_MODE: 'track_roots',
  SETUP_MODE_SELECTED: false,
  SETUP_RUNNING: false,
  SETUP_AUTO_PROMPTED_FOR: '',
  SETUP_STEP: 1,
  SETUP_SYNC_MONITOR_TIMER: null,
  SETUP_SYNC_MONITOR_ROOTS: [],
  SETUP_SYNC_MONITOR_STARTED_AT: 0,
  SETUP_SYNC_MONITOR_IDLE_TICKS: 0,

  // Polls of the page (handles of the timers the shell starts).
  notifPoll: null,
  feedbackPoll: null,
  // Feedback lists by document id, filled by the feedback poll.
  FEEDBACK_CACHE: new Map(),
  // Set once a settings load has filled the controls; until then a save
  // would send markup defaults over the stored settings.
  SETTINGS_LOADED: false,

  // Kept by one pane each, and set by name under automation: the connection
  // badge's probed state, the file browser's selection and its filters.
  // The badge state of the last finished run before the "Reconnecting"
  // override, for the sync restarts that need the plain connection state.
  // Runs are not serialised, and whichever run ends last sets the badge: when
  // every probe outlasts the interval, each one still draws as it ends.
  CONNECTION_STATUS_PROBED: 'off',
  selected: { row: null, rel: null, isDir: false },
  IGNORED_DIR_NAMES: new Set([
    '.git',
    '.hg',
    '.svn',
    '.idea',
    '.vscode',
    'node_modules',
    '__pycache__',
    '.venv',
    'venv',
    'dist',
    'build',
    'target',
    '.velorin-trash',
  ]),
  IGNORED_FILE_PATTERNS: ['.ds_store', '~$', '.swp', '.swx', '.tmp'],
  ALLOWED_EXTENSIONS: new Set([
    '.txt', '.md', '.mdx', '.rtf', '.rtfd', '.html', '.htm', '.csv', '.json', '.yaml', '.yml', '.tex', '.py', '.js',
    '.jsx', '.ts', '.tsx', '.java', '.c', '.cpp', '.cs', '.go', '.rb', '.rs', '.xml', '.ini', '.cfg', '.toml', '.sql',
    '.ipynb', '.pdf', '.doc', '.docx', '.ppt', '.pptx', '.xls', '.xlsx', '.odt', '.ods', '.odp', '.pages', '.numbers',
    '.key',
  ]),
};

export function setAuthExpiredHandled(value) {
  state.AUTH_EXPIRED_HANDLED = value;
}
export function setSetupAutoPromptedFor(value) {
  state.SETUP_AUTO_PROMPTED_FOR = value;
}
export function setOnboardingProgressLast(value) {
  state.ONBOARDING_PROGRESS_LAST = value;
}
export function setAccountProfile(value) {
  state.ACCOUNT_PROFILE = value;
}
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
export function setSyncSectionExpanded(value) {
  state.syncSectionExpanded = value;
}
export function setState(value) {
  state.STATE = value;
}
export function setAllRootsMode(value) {
  state.ALL_ROOTS_MODE = value;
}
export function setShowIneligible(value) {
  state.SHOW_INELIGIBLE = value;
}
export function setFolderContentCache(value) {
  state.FOLDER_CONTENT_CACHE = value;
}
export function setRootPaths(value) {
  state.ROOT_PATHS = value;
}
export function setSyncRunning(value) {
  state.SYNC_RUNNING = value;
}
export function setOnboarding(value) {
  state.ONBOARDING = value;
}

// The page's variables after a data reset, in the order the reset has
// always cleared them; the panes' own routines run around it.
export function resetPageState() {
  state.ONBOARDING_PROGRESS_LAST = '';
  state.FIRST_VALUE_VISIBLE = false;
  state.SHOW_INELIGIBLE = false;
  state.HIDE_EMPTY_FOLDERS = false;
  state.ROOT_PATHS = [];
  state.STATE = { files: {}, groups: {}, tasks: {} };
  state.FOLDER_CONTENT_CACHE = new Map();
  state.FEEDBACK_DETAILS_STATE = new Map();
  state.FEEDBACK_CACHE = new Map();
  state.currentFolder = '';
  state.currentRelPath = null;
  state.LAST_FOLDER_BEFORE_ALL = '';
  state.currentDocId = null;
  state.currentDocMeta = null;
  state.SETUP_SOURCES = [];
  state.SETUP_GROUPS = [];
  state.SETUP_GROUP_FILTER = '';
  state.SETUP_FOLDER_ASSIGNMENTS = {};
  state.SETUP_FRESH_ROOT = '';
  state.SETUP_RUNNING = false;
  state.SETUP_AUTO_PROMPTED_FOR = '';
  state.AUTH_EXPIRED_HANDLED = false;
  state.LAST_SYNC_TS = 0;
  state.SYNC_RUNNING = false;
  state.SYNC_DESIRED = false;
  state.LAST_AGENT_STATUS = '';
  state.LAST_AGENT_MODE = '';
  state.LAST_AGENT_ERROR = '';
  state.connPoll = null;
  state.notifPoll = null;
  state.feedbackPoll = null;
}
