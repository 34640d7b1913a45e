// The set-up dialog's state: the way to start (existing folders or one fresh
// Velorin folder) and the step, the chosen folders and the group each is
// bound to, the groups of the picker and their search, the Explore dialog's
// filters and page, the first sync's monitor, and to whom the dialog opened
// by itself. The helpers every part of the dialog reads it with.
import { SETUP_STEP_COUNT, SETUP_STEP_TITLES } from '../../core/config.js';
import { byId, clampText, displayText, serviceTextElement, setText } from '../../core/dom.js';
import { iterGroupPaths } from '../../core/group-paths.js';
import { normalizeRootPath, rootDisplayName } from '../../core/roots.js';
import { pageState, state } from '../../core/state.js';

export const setupState = pageState({
  SETUP_MODE: 'track_roots',
  SETUP_MODE_SELECTED: false,
  SETUP_STEP: 1,
  SETUP_SOURCES: [],
  SETUP_FOLDER_ASSIGNMENTS: {},
  SETUP_FRESH_ROOT: '',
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
  SETUP_SYNC_MONITOR_TIMER: null,
  SETUP_SYNC_MONITOR_ROOTS: [],
  SETUP_SYNC_MONITOR_STARTED_AT: 0,
  SETUP_SYNC_MONITOR_IDLE_TICKS: 0,
  // The user to whom the dialog last opened by itself in this page load.
  SETUP_AUTO_PROMPTED_FOR: '',
});

export function setSetupAutoPromptedFor(value) {
  setupState.SETUP_AUTO_PROMPTED_FOR = value;
}

export function setupUserId() {
  return String((state.CFG && state.CFG.user_id) || '').trim();
}

// A value of the service's as text: objects and lists count as nothing.
export function setupTrimmed(value) {
  return displayText(value).trim();
}

// What a card, a picker or a status line shows of a group: its name
// clamped as group names are everywhere, its id, chips and description
// clamped too, each in an element of its own direction.
export const SETUP_GROUP_NAME_MAX = 40;
export const SETUP_GROUP_ID_MAX = 128;
export const SETUP_GROUP_CHIP_MAX = 40;

// A group's name as a card shows it, cut to SETUP_GROUP_NAME_MAX; a cut
// name is whole on hover and for a screen reader, so two groups whose
// names start alike can still be told apart.
export function setupGroupNameElement(group) {
  const el = serviceTextElement('div', 'setup-group-name', group && group.name, SETUP_GROUP_NAME_MAX);
  const whole = displayText(group && group.name).trim();
  if (whole && el.textContent !== whole) {
    el.title = whole;
    const shown = document.createElement('span');
    shown.setAttribute('aria-hidden', 'true');
    shown.textContent = el.textContent;
    const spoken = document.createElement('span');
    spoken.className = 'sr-only';
    spoken.textContent = whole;
    el.replaceChildren(shown, spoken);
  }
  return el;
}
export const SETUP_GROUP_DESCRIPTION_MAX = 300;

export function setupGroupName(group) {
  return clampText(group && group.name, SETUP_GROUP_NAME_MAX);
}

// The whole name of a listed group whose shown name is cut, else ''.
export function setupGroupWholeName(gid) {
  const found = setupState.SETUP_GROUPS.find((g) => g.group_id === gid);
  const whole = found ? displayText(found.name).trim() : '';
  return whole && whole !== setupGroupName(found) ? whole : '';
}

export function normalizeSetupSources(list) {
  const out = [];
  for (const path of Array.isArray(list) ? list : [list]) {
    const normal = normalizeRootPath(path);
    if (normal && !out.includes(normal)) out.push(normal);
  }
  return out;
}

export function joinPath(base, leaf) {
  const b = String(base === null || base === undefined ? '' : base);
  if (!b) return leaf;
  if (b.endsWith('/') || b.endsWith('\\')) return b + leaf;
  if (b.includes('\\') && !b.includes('/')) return b + '\\' + leaf;
  return b + '/' + leaf;
}

export function setupRootMode() {
  return setupState.SETUP_MODE === 'fresh_velorin' ? 'fresh_velorin' : 'track_roots';
}

export function setupFreshFlow() {
  return setupState.SETUP_MODE_SELECTED && setupRootMode() === 'fresh_velorin';
}

export function setupStepLabel(step) {
  const n = Math.min(SETUP_STEP_COUNT, Math.max(1, Math.floor(Number(step)) || 1));
  return SETUP_STEP_TITLES[n - 1];
}

export function groupLabelById(gid) {
  const found = setupState.SETUP_GROUPS.find((g) => g.group_id === gid);
  return found ? setupGroupName(found) : clampText(gid, SETUP_GROUP_ID_MAX);
}

export function sanitizeSetupAssignments() {
  for (const key of Object.keys(setupState.SETUP_FOLDER_ASSIGNMENTS)) {
    if (!setupState.SETUP_SOURCES.includes(key)) delete setupState.SETUP_FOLDER_ASSIGNMENTS[key];
  }
}

export function assignmentForFolder(path) {
  const key = normalizeRootPath(path);
  return key && Object.prototype.hasOwnProperty.call(setupState.SETUP_FOLDER_ASSIGNMENTS, key) ? setupState.SETUP_FOLDER_ASSIGNMENTS[key] : null;
}

export function inferSetupAssignmentsFromState() {
  const next = {};
  const pairs = iterGroupPaths();
  for (const folder of setupState.SETUP_SOURCES) {
    const key = normalizeRootPath(folder);
    const hit = pairs.find(([, path]) => normalizeRootPath(path) === key);
    if (hit) next[key] = { group_id: hit[0], name: groupLabelById(hit[0]) };
  }
  setupState.SETUP_FOLDER_ASSIGNMENTS = next;
}

export function setSetupStatus(text) {
  setText(byId('setupStatus'), text || '');
}

// The fresh folder suggested from the settings pane's active root, or ''.
export function suggestedSetupFreshRoot() {
  const input = byId('root');
  const root = normalizeRootPath(input ? input.value : '');
  if (!root) return '';
  if (rootDisplayName(root).toLowerCase() === 'velorin') return root;
  return normalizeRootPath(joinPath(root, 'Velorin'));
}
