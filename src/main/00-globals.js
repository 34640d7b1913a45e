'use strict';
// Page-wide declarations: every pane reads these, each pane writes its own.

// Deployment settings of the page. The service's application host is a
// build setting: the build writes it in place of the marker, from the same
// value the back end's built-in API base is made of.
const SERVICE_APP_HOST = '@VELORIN_SERVICE_APP_HOST@';
const WEB_APP_BASE = 'https://' + SERVICE_APP_HOST;
const PUBLIC_DOMAIN = 'velorin.example';

const DEFAULT_API_BASE = WEB_APP_BASE + '/api';

// Guarded local storage: a failed read yields the default, a failed write is
// ignored (storage may be missing or refuse access).
function storageGet(key, fallback = null) {
  try {
    const value = window.localStorage.getItem(key);
    return value === null ? fallback : value;
  } catch (_) {
    return fallback;
  }
}
function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
  } catch (_) {
    /* lost write: storage unavailable */
  }
}
function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch (_) {
    /* storage unavailable */
  }
}
function storageClear() {
  try {
    window.localStorage.clear();
  } catch (_) {
    /* storage unavailable */
  }
}
function storageFlag(key, whenMissing = false) {
  const value = storageGet(key, null);
  if (value === null) return whenMissing;
  return value === '1';
}
function setStorageFlag(key, on) {
  storageSet(key, on ? '1' : '0');
}
// The id per-user keys end in: the signed-in user's id, else "anonymous".
function storageUserId() {
  const raw = (CFG && (CFG.user_id || CFG.userId)) || '';
  const id = String(raw).trim();
  return id || 'anonymous';
}
function userStorageKey(prefix) {
  return prefix + storageUserId();
}

// Shell state.
let CFG = { web_base_url: WEB_APP_BASE, base_url: DEFAULT_API_BASE };
let STATE = { files: {}, groups: {} };
let ROOT_PATHS = [];
const logNode = document.getElementById('log');
let ACTIVE_TAB = 'tab-notifications';
const NAV_PINNED_KEY = 'navPinned';
const COMPACT_NAV_MAX = 1100;
let syncSectionExpanded = false;
let settingsNavUpdate = null;
const DEBUG_HIGHLIGHT = (() => {
  const stored = storageGet('debugHighlight', null);
  return stored === null || stored === '1';
})();
const SIMPLE_EMAIL_RE = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;
const RESET_CONFIRM_TOKEN = 'DELETE';

// Storage keys shared by several panes.
const NOTIF_LAST_REVIEWED_KEY = 'notifLastReviewedAt';
const SKIP_GROUP_DELETE_KEY = 'skipGroupDeleteConfirm';
const ROOT_COLLAPSED_PREFIX = 'rootCollapsed:';
const ONBOARDING_STATE_PREFIX = 'onboardingState:';

// Appearance.
const THEME_DEFAULT = 'system';
const DENSITY_DEFAULT = 'compact';
const ACCENT_DEFAULT = 'blue';
const MOTION_DEFAULT = 'system';
let MOTION_MODE = 'system';
let motionMqlBound = false;

// Sign-in and account.
let AUTH_EXPIRED_HANDLED = false;
let AUTH_MODE = 'signin';
let GOOGLE_OAUTH_PENDING = null;
let GOOGLE_OAUTH_POLL_TIMER = null;
let connPoll = null;
let CONNECTION_STATUS = 'off';
const ACCOUNT_ANIMALS = ['🦊', '🦉', '🐼', '🐳', '🦦', '🐢', '🦁', '🐬'];
const ACCOUNT_ANIMAL_OPTIONS = [
  { emoji: '🦊', label: 'Fox' },
  { emoji: '🦉', label: 'Owl' },
  { emoji: '🐼', label: 'Panda' },
  { emoji: '🐳', label: 'Whale' },
  { emoji: '🦦', label: 'Otter' },
  { emoji: '🐢', label: 'Turtle' },
  { emoji: '🦁', label: 'Lion' },
  { emoji: '🐬', label: 'Dolphin' },
];
let ACCOUNT_PROFILE = {
  name: '',
  username: '',
  role: '',
  status: '',
  profile_image_url: '',
  avatar_emoji: '',
};

// Sync control.
let SYNC_ESTIMATE = null;
let SYNC_ESTIMATE_TS = 0;
let LAST_SYNC_TS = 0;
let SYNC_RUNNING = false;
let SYNC_DESIRED = false;
let SYNC_RESTART_TIMER = null;
let SYNC_RESTART_BACKOFF = 0;
let SYNC_RESTART_AT = 0;
let SYNC_STOP_TIMER = null;
let SYNC_STOP_REASON = '';
const SYNC_STOP_GRACE_MS = 15000;
let LAST_AGENT_STATUS = '';
let LAST_AGENT_MODE = '';
let LAST_AGENT_ERROR = '';

// Files.
let ALL_ROOTS_MODE = false;
let LAST_FOLDER_BEFORE_ALL = '';
const SHOW_INELIGIBLE_KEY = 'showIneligibleFiles';
let SHOW_INELIGIBLE = storageGet(SHOW_INELIGIBLE_KEY, '0') === '1';
const HIDE_EMPTY_FOLDERS_KEY = 'hideEmptyFolders';
let HIDE_EMPTY_FOLDERS = storageGet(HIDE_EMPTY_FOLDERS_KEY, '0') === '1';
let FOLDER_CONTENT_CACHE = new Map();
let currentFolder = '';
let currentRelPath = null;
let PENDING_REMOTE_DELETES = 0;

// Documents, feedback and notifications.
let currentDocId = null;
let currentDocMeta = null;
let FEEDBACK_DETAILS_STATE = new Map();
const GROUP_META_COLLAPSED_KEY = 'groupMetaCollapsed';
let ACTIVE_FEEDBACK_CARD = null;
const NOTIF_HIGHLIGHT_MS = 10000;
let NOTIF_HIGHLIGHT = { docId: null, chunkId: null, until: 0, timer: null };
let PREVIEW_STATE = { container: null, text: '', locked: false };
let HIGHLIGHT_LOG_TS = 0;

// Metrics.
let METRICS_UPLOAD_TIMER = null;
let METRICS_UPLOAD_IN_FLIGHT = false;

// Onboarding.
const ONBOARDING_DEFAULT = Object.freeze({
  get_started_seen_at: null,
  setup_completed_at: null,
  first_sync_completed_at: null,
  first_triage_completed_at: null,
  first_value_seen_at: null,
  demo_mode_enabled: false,
});
let ONBOARDING = { ...ONBOARDING_DEFAULT };
let ONBOARDING_PROGRESS_LAST = '';
let FIRST_VALUE_VISIBLE = false;
const ONBOARDING_STRIP_DISMISS_PREFIX = 'onboardingStripDismissed:';
const SETUP_DISMISS_PREFIX = 'setupUtilityDismissed:';

// Set-up flow.
let SETUP_SOURCES = [];
let SETUP_GROUPS = [];
let SETUP_GROUP_FILTER = '';
let SETUP_GROUP_SEARCH_TIMER = null;
let SETUP_GROUP_SEARCH_SEQ = 0;
let SETUP_EXPLORE_QUERY = '';
let SETUP_EXPLORE_SCOPE = 'all';
let SETUP_EXPLORE_VISIBILITY = 'all';
let SETUP_EXPLORE_CATEGORY = '';
let SETUP_EXPLORE_SORT = '';
let SETUP_EXPLORE_PAGE = 1;
let SETUP_EXPLORE_TOTAL = 0;
let SETUP_EXPLORE_ROWS = [];
let SETUP_EXPLORE_LOADING = false;
let SETUP_EXPLORE_SEARCH_TIMER = null;
const SETUP_EXPLORE_PAGE_SIZE = 30;
let SETUP_FOLDER_ASSIGNMENTS = {};
let SETUP_FRESH_ROOT = '';
let SETUP_MODE = 'track_roots';
let SETUP_MODE_SELECTED = false;
let SETUP_RUNNING = false;
let SETUP_AUTO_PROMPTED_FOR = '';
let SETUP_STEP = 1;
let SETUP_SYNC_MONITOR_TIMER = null;
let SETUP_SYNC_MONITOR_ROOTS = [];
let SETUP_SYNC_MONITOR_STARTED_AT = 0;
let SETUP_SYNC_MONITOR_IDLE_TICKS = 0;
const SETUP_STEP_COUNT = 3;
const SETUP_STEP_TITLES = ['Choose folders', 'Map groups', 'Preview and run'];

// Polls of the page (handles of the timers the shell starts).
let notifPoll = null;
let feedbackPoll = null;
// Feedback lists by document id, filled by the feedback poll.
let FEEDBACK_CACHE = new Map();
const PAGE_POLL_TIMERS = [];
// Set once a settings load has filled the controls; until then a save
// would send markup defaults over the stored settings.
let SETTINGS_LOADED = false;

// Small helpers used everywhere.
function byId(id) {
  return document.getElementById(id);
}
function errorText(err) {
  if (err === null || err === undefined) return '';
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (typeof err.message === 'string') return err.message;
  try {
    return JSON.stringify(err);
  } catch (_) {
    return String(err);
  }
}
