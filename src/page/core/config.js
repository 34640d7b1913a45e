// Page-wide constants: the deployment settings, storage keys, defaults and
// the texts several panes share.

// Deployment settings of the page. The service's application host is a
// build setting: the build writes it in place of the marker, from the same
// value the back end's built-in API base is made of.
export const SERVICE_APP_HOST = '@VELORIN_SERVICE_APP_HOST@';
export const WEB_APP_BASE = 'https://' + SERVICE_APP_HOST;
export const PUBLIC_DOMAIN = 'velorin.example';

export const DEFAULT_API_BASE = WEB_APP_BASE + '/api';
export const NAV_PINNED_KEY = 'navPinned';
export const COMPACT_NAV_MAX = 1100;
export const SIMPLE_EMAIL_RE = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;
export const RESET_CONFIRM_TOKEN = 'DELETE';

// Storage keys shared by several panes.
export const NOTIF_LAST_REVIEWED_KEY = 'notifLastReviewedAt';
export const SKIP_GROUP_DELETE_KEY = 'skipGroupDeleteConfirm';
export const ROOT_COLLAPSED_PREFIX = 'rootCollapsed:';
export const ONBOARDING_STATE_PREFIX = 'onboardingState:';

// Appearance.
export const THEME_DEFAULT = 'system';
export const DENSITY_DEFAULT = 'compact';
export const ACCENT_DEFAULT = 'blue';
export const MOTION_DEFAULT = 'system';
export const ACCOUNT_ANIMALS = ['🦊', '🦉', '🐼', '🐳', '🦦', '🐢', '🦁', '🐬'];
export const ACCOUNT_ANIMAL_OPTIONS = [
  { emoji: '🦊', label: 'Fox' },
  { emoji: '🦉', label: 'Owl' },
  { emoji: '🐼', label: 'Panda' },
  { emoji: '🐳', label: 'Whale' },
  { emoji: '🦦', label: 'Otter' },
  { emoji: '🐢', label: 'Turtle' },
  { emoji: '🦁', label: 'Lion' },
  { emoji: '🐬', label: 'Dolphin' },
];
export const SYNC_STOP_GRACE_MS = 15000;
export const SHOW_INELIGIBLE_KEY = 'showIneligibleFiles';
export const HIDE_EMPTY_FOLDERS_KEY = 'hideEmptyFolders';
export const GROUP_META_COLLAPSED_KEY = 'groupMetaCollapsed';
export const NOTIF_HIGHLIGHT_MS = 10000;

// Onboarding.
export const ONBOARDING_DEFAULT = Object.freeze({
  get_started_seen_at: null,
  setup_completed_at: null,
  first_sync_completed_at: null,
  first_triage_completed_at: null,
  first_value_seen_at: null,
  demo_mode_enabled: false,
});
export const ONBOARDING_STRIP_DISMISS_PREFIX = 'onboardingStripDismissed:';
export const SETUP_DISMISS_PREFIX = 'setupUtilityDismissed:';
export const SETUP_EXPLORE_PAGE_SIZE = 30;
export const SETUP_STEP_COUNT = 3;
export const SETUP_STEP_TITLES = ['Choose folders', 'Map groups', 'Preview and run'];
export const PAGE_POLL_TIMERS = [];
