// The settings pane's one table: each field of the stored record the page
// saves, in the record's order, with the control that shows it and its
// kind. The load fills the controls from it, the snapshot reads them back
// into a record in this order, and the save listens on every control in it.
// A field without a control is kept from the remembered settings; a control
// without a field lives on this device only.
import { setApiAdvancedVisible } from '../account/login.js';
import { setAccountProfileAvatar } from '../account/account.js';
import {
  ACCENT_DEFAULT,
  ACCOUNT_ANIMALS,
  DENSITY_DEFAULT,
  MOTION_DEFAULT,
  SKIP_GROUP_DELETE_KEY,
  THEME_DEFAULT,
} from '../core/config.js';
import { byId } from '../core/dom.js';
import { emit } from '../core/events.js';
import { getRootPaths, normalizeRootPath, normalizeRootPaths } from '../core/roots.js';
import { isCustomApi } from '../core/session.js';
import { setRootPaths, state } from '../core/state.js';
import { storageGet } from '../core/storage.js';
import { appearanceValue, applyAppearance } from '../frame/appearance.js';

export const NOTIF_BUNDLE_WINDOW = { fallback: 120, min: 30, max: 3600 };
export const NOTIF_POPUP_COOLDOWN = { fallback: 1200, min: 60, max: 86400 };

// key: the record's field (null: a control of this device only); id: its
// control (null: none); kind: how it is shown and read (SETTING_KINDS);
// fallback: the value an absent field shows; remembered: the load also
// writes the value it showed back into the remembered settings, which
// other panes read.
export const SETTINGS_FIELDS = Object.freeze([
  { key: 'base_url', id: 'api', kind: 'api' },
  { key: 'root_path', id: 'root', kind: 'root' },
  { key: 'root_paths', id: null, kind: 'roots' },
  { key: 'notify', id: 'notify', kind: 'check', fallback: false },
  { key: 'include_own_activities', id: 'includeOwnActivity', kind: 'check', fallback: false },
  { key: 'auto_start_sync', id: 'startSyncOnLaunch', kind: 'check', fallback: false },
  { key: 'minimize_on_launch', id: 'minimizeOnLaunch', kind: 'check', fallback: false },
  { key: 'close_behavior', id: 'closeBehavior', kind: 'choice', fallback: 'ask', remembered: true },
  { key: 'close_behavior_prompted', id: null, kind: 'prompted', remembered: true },
  { key: 'notif_aggregate_enabled', id: 'notifAggregateEnabled', kind: 'check', fallback: true, remembered: true },
  { key: 'notif_os_summary_enabled', id: 'notifOsSummaryEnabled', kind: 'check', fallback: true, remembered: true },
  { key: 'notif_bundle_window_sec', id: null, kind: 'window', range: NOTIF_BUNDLE_WINDOW, remembered: true },
  { key: 'notif_popup_cooldown_sec', id: null, kind: 'window', range: NOTIF_POPUP_COOLDOWN, remembered: true },
  { key: 'analytics_opt_in', id: 'analyticsOptIn', kind: 'check', fallback: false, remembered: true },
  { key: 'diagnostics_opt_in', id: 'diagnosticsOptIn', kind: 'check', fallback: true, remembered: true },
  { key: 'use_sidecar', id: null, kind: 'kept', fallback: true },
  { key: 'mirror_remote_deletes', id: 'mirrorRemoteDeletes', kind: 'check', fallback: true },
  { key: 'confirm_remote_deletes', id: 'confirmRemoteDeletes', kind: 'check', fallback: false },
  { key: 'delete_to_trash', id: 'deleteToTrash', kind: 'check', fallback: true },
  { key: 'include_own_documents_in_feedback', id: 'includeOwnDocs', kind: 'check', fallback: true },
  { key: 'default_publish', id: 'defaultPublish', kind: 'check', fallback: true },
  { key: 'skip_intro', id: 'skipIntro', kind: 'check', fallback: false },
  { key: 'theme', id: 'theme', kind: 'look', fallback: THEME_DEFAULT },
  { key: 'density', id: 'density', kind: 'look', fallback: DENSITY_DEFAULT },
  { key: 'accent', id: 'accent', kind: 'look', fallback: ACCENT_DEFAULT },
  { key: 'motion', id: 'motion', kind: 'look', fallback: MOTION_DEFAULT },
  { key: 'avatar_emoji', id: 'accountAvatarEmoji', kind: 'avatar', remembered: true },
  { key: 'use_keychain', id: 'useKeychain', kind: 'check', fallback: true },
  { key: null, id: 'skipGroupDeleteConfirm', kind: 'device', storageKey: SKIP_GROUP_DELETE_KEY },
]);

export function setChecked(id, value) {
  const node = byId(id);
  if (node) node.checked = !!value;
}
export function setValue(id, value) {
  const node = byId(id);
  if (node) node.value = value === null || value === undefined ? '' : String(value);
}
export function isChecked(id) {
  const node = byId(id);
  return !!(node && node.checked);
}
export function controlText(id, whenMissing = '') {
  const node = byId(id);
  return node ? String(node.value === null || node.value === undefined ? '' : node.value) : whenMissing;
}
export function flagOr(value, whenAbsent) {
  return value === undefined || value === null ? whenAbsent : !!value;
}
export function positiveNumberOr(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 && value !== null && value !== '' ? n : fallback;
}
export function clampedWindow(value, range) {
  const n = Math.round(positiveNumberOr(value, range.fallback));
  return Math.min(range.max, Math.max(range.min, n));
}
export function allowedAvatar(value) {
  const avatar = String(value || '').trim();
  return ACCOUNT_ANIMALS.includes(avatar) ? avatar : '';
}

export function rebuildRootPaths(cfg) {
  const roots = Array.isArray(cfg.root_paths) ? cfg.root_paths : [];
  setRootPaths(normalizeRootPaths(roots, cfg.root_path || ''));
}

// Per kind: shown(row, cfg), the value a stored record shows; show(row,
// cfg), filling the control; read(row, snapshot), the value to save (the
// snapshot so far, in the table's order, for a value that depends on an
// earlier one).
export const SETTING_KINDS = {
  api: {
    show: (row, cfg) => {
      setValue(row.id, cfg[row.key] || '');
      setApiAdvancedVisible(isCustomApi(cfg[row.key] || ''));
    },
    // Without the login screen's field the remembered base is kept, rather
    // than an empty base that would reset it to the built-in one.
    read: (row) => controlText(row.id, state.CFG[row.key] || ''),
  },
  root: {
    show: (row, cfg) => setValue(row.id, cfg[row.key] || ''),
    read: (row) => normalizeRootPath(controlText(row.id)),
  },
  // The active root first, then the earlier roots (kept in ROOT_PATHS).
  roots: {
    show: (_row, cfg) => {
      rebuildRootPaths(cfg);
      emit('roots-changed');
    },
    read: () => getRootPaths(),
  },
  kept: {
    read: (row) => flagOr(state.CFG[row.key], row.fallback),
  },
  check: {
    shown: (row, cfg) => flagOr(cfg[row.key], row.fallback),
    show: (row, cfg) => setChecked(row.id, flagOr(cfg[row.key], row.fallback)),
    read: (row) => isChecked(row.id),
  },
  choice: {
    shown: (row, cfg) => cfg[row.key] || row.fallback,
    show: (row, cfg) => setValue(row.id, cfg[row.key] || row.fallback),
    read: (row) => appearanceValue(controlText(row.id), row.fallback),
  },
  // Going back to "ask" must let the first-close question appear again.
  prompted: {
    shown: (row, cfg) => !!cfg[row.key],
    read: (row, snapshot) => {
      const remembered = appearanceValue(state.CFG.close_behavior, 'ask');
      if (snapshot.close_behavior === 'ask' && remembered !== 'ask') return false;
      return flagOr(state.CFG[row.key], false);
    },
  },
  window: {
    shown: (row, cfg) => positiveNumberOr(cfg[row.key], row.range.fallback),
    read: (row) => clampedWindow(state.CFG[row.key], row.range),
  },
  look: {
    show: (row, cfg) => setValue(row.id, appearanceValue(cfg[row.key], row.fallback)),
    read: (row) => appearanceValue(controlText(row.id), row.fallback),
  },
  avatar: {
    shown: (row, cfg) => allowedAvatar(cfg[row.key]),
    show: (row, cfg) => {
      setValue(row.id, cfg[row.key]);
      setAccountProfileAvatar(cfg[row.key]);
    },
    read: (row) => {
      const avatar = controlText(row.id);
      return ACCOUNT_ANIMALS.includes(avatar) ? avatar : '';
    },
  },
  device: {
    show: (row) => setChecked(row.id, storageGet(row.storageKey, '0') === '1'),
  },
};

// The controls a change of which saves the pane.
export const SETTINGS_SAVE_IDS = SETTINGS_FIELDS.filter((row) => row.id).map((row) => row.id);

// The look the record asks for, as the appearance takes it.
export function lookOf(cfg) {
  const look = {};
  for (const row of SETTINGS_FIELDS) if (row.kind === 'look') look[row.key] = appearanceValue(cfg[row.key], row.fallback);
  return look;
}

// Writes what the load shows back into the remembered settings, for the
// fields other panes read from there.
export function rememberShownSettings(cfg) {
  for (const row of SETTINGS_FIELDS) if (row.remembered) cfg[row.key] = SETTING_KINDS[row.kind].shown(row, cfg);
}

// Fills every control from the record, and puts its look on the page.
export function showSettings(cfg) {
  for (const row of SETTINGS_FIELDS) {
    const kind = SETTING_KINDS[row.kind];
    if (kind.show) kind.show(row, cfg);
  }
  applyAppearance(lookOf(cfg));
}

// Read synchronously, before any await, so a later edit cannot mix into it.
export function readSettingsSnapshot() {
  const snapshot = {};
  for (const row of SETTINGS_FIELDS) if (row.key) snapshot[row.key] = SETTING_KINDS[row.kind].read(row, snapshot);
  return snapshot;
}
