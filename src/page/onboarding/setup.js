// Set-up dialog: the two ways to start (existing folders or one fresh
// Velorin folder), the three steps, the chosen folders and the group each is
// bound to, the group search and the Explore dialog, the preview, the set-up
// run and the progress of the first sync it starts.

import { dialogOpen, invoke } from '../core/bridge.js';
import { SETUP_DISMISS_PREFIX, SETUP_EXPLORE_PAGE_SIZE, SETUP_STEP_COUNT, SETUP_STEP_TITLES } from '../core/config.js';
import { byId, clampText, displayText, errorText, keepOrReplaceChildren } from '../core/dom.js';
import { basenameFromPath, sanitizeGroupFolderBase } from '../core/file-names.js';
import { iterGroupPaths } from '../core/group-paths.js';
import { hooks } from '../core/hooks.js';
import { log } from '../core/log.js';
import { getRootPaths, normalizeRootPath, rootDisplayName } from '../core/roots.js';
import { apiBase, isSignedIn } from '../core/session.js';
import { setRootPaths, setSetupAutoPromptedFor, setState, state } from '../core/state.js';
import { bindModalBackdrop, closeModal, openModal } from '../frame/dialogs.js';
import { canTakeFocus, focusElement, moveFocusTo, tabbables } from '../frame/keys.js';
import { saveSettingsOrFail } from '../settings/settings-save.js';
import { renderRootList } from '../sync/roots.js';
import { showGetStartedModal, updateOnboardingFocusState } from './onboarding-dialogs.js';
import {
  isSetupUtilityDismissed,
  markOnboardingTimestamp,
  renderOnboardingUI,
  setSetupUtilityDismissed,
} from './onboarding-state.js';

// ---- helpers shared with the roots pane (its own forms win when present) ----
export function setupNormalizePath(path) {
  if (typeof normalizeRootPath === 'function') return normalizeRootPath(path);
  let out = String(path === null || path === undefined ? '' : path).trim();
  while (out.length > 1 && (out.endsWith('/') || out.endsWith('\\'))) out = out.slice(0, -1);
  return out;
}

export function setupRootName(path) {
  if (typeof rootDisplayName === 'function') return rootDisplayName(path);
  const normal = setupNormalizePath(path);
  if (!normal) return '';
  const parts = normal.split(/[\\/]/).filter((part) => part);
  return parts.length ? parts[parts.length - 1] : normal;
}

export function setupBaseName(path) {
  if (typeof basenameFromPath === 'function') return basenameFromPath(path);
  const text = String(path === null || path === undefined ? '' : path);
  if (!text) return '';
  const parts = text.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1];
}

export function setupGroupFolderBase(name) {
  if (typeof sanitizeGroupFolderBase === 'function') return sanitizeGroupFolderBase(name);
  const first = String(name === null || name === undefined ? '' : name).trim();
  if (!first) return 'Group';
  const out = first.replace(/[^A-Za-z0-9_\-\s[\]]+/g, '_').trim();
  return out || 'Group';
}

export function setupConfiguredRoots() {
  if (typeof getRootPaths === 'function') return getRootPaths();
  return Array.isArray(state.ROOT_PATHS) ? state.ROOT_PATHS.slice() : [];
}

export function setupGroupPairs() {
  return typeof iterGroupPaths === 'function' ? iterGroupPaths() : [];
}

export function setupHasToken() {
  return typeof isSignedIn === 'function' ? isSignedIn() : !!(state.CFG && state.CFG.auth_token);
}

export function setupUserId() {
  return String((state.CFG && state.CFG.user_id) || '').trim();
}

export function setupDismissKey() {
  return SETUP_DISMISS_PREFIX + (setupUserId() || 'anonymous');
}

export function setupIsDismissed() {
  if (typeof isSetupUtilityDismissed === 'function') return !!isSetupUtilityDismissed();
  try {
    return window.localStorage.getItem(setupDismissKey()) === '1';
  } catch (_) {
    return false;
  }
}

export function setupMarkDismissed() {
  if (typeof setSetupUtilityDismissed === 'function') {
    setSetupUtilityDismissed(true);
    return;
  }
  try {
    window.localStorage.setItem(setupDismissKey(), '1');
  } catch (_) {
    /* the mark is best effort */
  }
}

export function setupFocusChanged() {
  if (typeof updateOnboardingFocusState === 'function') updateOnboardingFocusState();
}

export function setupMetric(name, payload) {
  if (typeof hooks.recordClientMetric === 'function') {
    try {
      hooks.recordClientMetric('usage', name, payload);
    } catch (_) {
      /* metrics never break the flow */
    }
  }
}

export function setupText(node, text) {
  if (node) node.textContent = text === null || text === undefined ? '' : String(text);
}

export function setupElement(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

export function setupButton(text, className) {
  const button = setupElement('button', className || 'btn btn-sm btn-outline', text);
  button.type = 'button';
  return button;
}

// ---- dialog state ----

export function normalizeSetupSources(list) {
  const out = [];
  for (const path of Array.isArray(list) ? list : [list]) {
    const normal = setupNormalizePath(path);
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
  return state.SETUP_MODE === 'fresh_velorin' ? 'fresh_velorin' : 'track_roots';
}

export function setupFreshFlow() {
  return state.SETUP_MODE_SELECTED && setupRootMode() === 'fresh_velorin';
}

export function setupStepLabel(step) {
  const n = Math.min(SETUP_STEP_COUNT, Math.max(1, Math.floor(Number(step)) || 1));
  return SETUP_STEP_TITLES[n - 1];
}

export function groupLabelById(gid) {
  const found = state.SETUP_GROUPS.find((g) => g.group_id === gid);
  return found ? setupGroupName(found) : clampText(gid, SETUP_GROUP_ID_MAX);
}

export function sanitizeSetupAssignments() {
  for (const key of Object.keys(state.SETUP_FOLDER_ASSIGNMENTS)) {
    if (!state.SETUP_SOURCES.includes(key)) delete state.SETUP_FOLDER_ASSIGNMENTS[key];
  }
}

export function assignmentForFolder(path) {
  const key = setupNormalizePath(path);
  return key && Object.prototype.hasOwnProperty.call(state.SETUP_FOLDER_ASSIGNMENTS, key) ? state.SETUP_FOLDER_ASSIGNMENTS[key] : null;
}

export function assignFolderToGroup(path, group) {
  const key = setupNormalizePath(path);
  if (!key) return;
  if (!group || !group.group_id) delete state.SETUP_FOLDER_ASSIGNMENTS[key];
  else state.SETUP_FOLDER_ASSIGNMENTS[key] = { group_id: group.group_id, name: group.name || group.group_id };
  renderSetupFolderList();
  refreshSetupImpactPreview();
}

export function inferSetupAssignmentsFromState() {
  const next = {};
  const pairs = setupGroupPairs();
  for (const folder of state.SETUP_SOURCES) {
    const key = setupNormalizePath(folder);
    const hit = pairs.find(([, path]) => setupNormalizePath(path) === key);
    if (hit) next[key] = { group_id: hit[0], name: groupLabelById(hit[0]) };
  }
  state.SETUP_FOLDER_ASSIGNMENTS = next;
}

export function setSetupStatus(text) {
  setupText(byId('setupStatus'), text || '');
}

export function setSetupFreshRootPath(path) {
  state.SETUP_FRESH_ROOT = setupNormalizePath(path);
  setupText(byId('setupFreshRootPath'), state.SETUP_FRESH_ROOT || 'No location selected yet.');
  refreshSetupImpactPreview();
}

// The fresh folder suggested from the settings pane's active root, or ''.
export function suggestedSetupFreshRoot() {
  const input = byId('root');
  const root = setupNormalizePath(input ? input.value : '');
  if (!root) return '';
  if (setupRootName(root).toLowerCase() === 'velorin') return root;
  return setupNormalizePath(joinPath(root, 'Velorin'));
}

// ---- modes, stepper and sections ----

export function setSetupMode(mode, options) {
  const userSelected = !(options && options.userSelected === false);
  state.SETUP_MODE = mode === 'fresh_velorin' ? 'fresh_velorin' : 'track_roots';
  if (userSelected) state.SETUP_MODE_SELECTED = true;
  const modal = byId('setupModal');
  if (modal) modal.setAttribute('data-mode-selected', state.SETUP_MODE_SELECTED ? '1' : '0');
  for (const [id, cardMode] of [['setupChooseTrackRoots', 'track_roots'], ['setupChooseFresh', 'fresh_velorin']]) {
    const card = byId(id);
    if (!card) continue;
    const active = state.SETUP_MODE_SELECTED && state.SETUP_MODE === cardMode;
    card.setAttribute('data-active', active ? '1' : '0');
    card.setAttribute('aria-pressed', active ? 'true' : 'false');
  }
  setSetupModeVisibility();
}

export function setSetupModeVisibility() {
  const roots = byId('setupRootsSection');
  const fresh = byId('setupFreshSection');
  const hint = byId('setupMapHint');
  const modes = byId('setupRootModesSection');
  if (!state.SETUP_MODE_SELECTED) {
    for (const node of [roots, fresh, hint]) if (node) node.hidden = true;
    if (modes) modes.setAttribute('data-mode-selected', '0');
    renderSetupStepper();
    return;
  }
  if (modes) modes.setAttribute('data-mode-selected', '1');
  const isFresh = setupRootMode() === 'fresh_velorin';
  if (roots) roots.hidden = isFresh;
  if (fresh) fresh.hidden = !isFresh;
  if (hint) hint.hidden = !isFresh;
  renderSetupExploreAssignFolders();
  renderSetupStepper();
  refreshSetupImpactPreview();
}

export function renderSetupStepper() {
  const modal = byId('setupModal');
  const fresh = setupFreshFlow();
  const step = state.SETUP_STEP;
  if (modal) {
    modal.setAttribute('data-step', String(step));
    modal.setAttribute('data-mode-selected', state.SETUP_MODE_SELECTED ? '1' : '0');
    modal.setAttribute('data-fresh-flow', fresh ? '1' : '0');
  }
  const total = fresh ? 2 : SETUP_STEP_COUNT;
  const shown = fresh ? (step === 3 ? 2 : 1) : step;
  setupText(byId('setupStepHint'), 'Step ' + shown + ' of ' + total + ': ' + setupStepLabel(step));
  let intro;
  if (!state.SETUP_MODE_SELECTED) intro = 'Choose one option to get started.';
  else if (fresh) intro = 'Start simple with one default Velorin folder. You can add more folders later.';
  else if (step === 1) intro = 'Choose the folders you want Velorin to track.';
  else if (step === 2) intro = 'Pick a group for each folder, then continue.';
  else intro = 'Review what will happen, then start setup.';
  setupText(byId('setupIntroText'), intro);

  const back = byId('setupBack');
  if (back) back.hidden = step < 2;
  const next = byId('setupNext');
  if (next) {
    next.hidden = step >= 3;
    const previewStep = fresh ? 1 : 2;
    next.textContent = step === previewStep ? 'Preview' : 'Next';
    next.disabled =
      state.SETUP_RUNNING ||
      (step === 1 && (!state.SETUP_MODE_SELECTED || (setupRootMode() === 'track_roots' && state.SETUP_SOURCES.length === 0)));
  }
  const run = byId('runSetup');
  if (run) run.hidden = step !== 3;
  const stepper = byId('setupStepper');
  if (stepper) stepper.setAttribute('data-steps', fresh ? '2' : '3');
  for (const chip of document.querySelectorAll('#setupModal [data-setup-step]')) {
    const n = Number(chip.getAttribute('data-setup-step'));
    if (n === 2) chip.hidden = fresh;
    if (n === 3) chip.textContent = (fresh ? '2' : '3') + '. Preview and run';
    chip.setAttribute('aria-selected', n === step ? 'true' : 'false');
    chip.setAttribute('data-active', n === step ? '1' : '0');
    chip.setAttribute('data-complete', n < step ? '1' : '0');
  }
}

export function setSetupStep(requested) {
  let target = Math.floor(Number(requested));
  if (!Number.isFinite(target)) target = 1;
  target = Math.min(SETUP_STEP_COUNT, Math.max(1, target));
  if (setupFreshFlow() && target === 2) target = state.SETUP_STEP >= 3 ? 1 : 3;
  if (target > 1 && !state.SETUP_MODE_SELECTED) {
    target = 1;
    setSetupStatus('Choose how you want to set up folders first.');
  } else if (target > 1 && setupRootMode() === 'track_roots' && state.SETUP_SOURCES.length === 0) {
    target = 1;
    setSetupStatus('Add at least one folder before continuing.');
  }
  state.SETUP_STEP = target;
  renderSetupStepper();
  settleSetupFocus();
  if (target === 3) refreshSetupImpactPreview();
}

// After a step change inside the dialog: a focused control that the step
// hid hands the focus to the step's next action; the focused control is
// brought into view either way.
export function settleSetupFocus() {
  const modal = byId('setupModal');
  if (!modal || !modal.classList.contains('show')) return;
  const active = document.activeElement;
  if (active && modal.contains(active) && canTakeFocus(active)) {
    focusElement(active);
    return;
  }
  if (active && active !== document.body && !modal.contains(active)) return;
  moveFocusTo(byId('runSetup'), byId('setupNext'), byId('setupBack'), tabbables(modal)[0]);
}

// ---- folders ----

export async function pickSetupFolders() {
  let picked;
  try {
    picked = await dialogOpen({ directory: true, multiple: true });
  } catch (err) {
    log('[warn] setup folder selection failed: ' + errorText(err));
    const typed = window.prompt('Paste one or more folder paths (one per line):');
    if (!typed || !String(typed).trim()) return [];
    return normalizeSetupSources(String(typed).split(/\r?\n/).map((line) => line.trim()).filter((line) => line));
  }
  if (picked === null || picked === undefined) return [];
  return normalizeSetupSources(Array.isArray(picked) ? picked : [picked]);
}

export async function addSetupFolders() {
  const picked = await pickSetupFolders();
  if (!picked.length) return;
  state.SETUP_SOURCES = normalizeSetupSources([...state.SETUP_SOURCES, ...picked]);
  renderSetupFolderList();
  setSetupStatus('');
  renderSetupStepper();
}

export function renderSetupFolderList() {
  sanitizeSetupAssignments();
  const list = byId('setupFolderList');
  // Rows are kept or replaced by folder, so a changed group keeps the focus
  // on the same row's picker, and a removed row hands it to the next one.
  const fallback = () => byId('setupAddFolders');
  if (!state.SETUP_SOURCES.length) {
    if (list) keepOrReplaceChildren(list, [setupElement('div', 'muted', 'No folders selected yet.')], { fallback });
    renderSetupExploreAssignFolders();
    refreshSetupImpactPreview();
    return;
  }
  const rows = [];
  for (const folder of state.SETUP_SOURCES) {
    if (!list) break;
    const assigned = assignmentForFolder(folder);
    const row = setupElement('div', 'setup-folder-item');
    row.dataset.path = folder;
    row.dataset.key = folder;
    row.appendChild(setupElement('span', 'setup-folder-path', folder));
    row.appendChild(setupElement('span', 'badge', 'Group: ' + (assigned ? groupLabelById(assigned.group_id) : 'Unassigned')));
    const picker = setupElement('select', 'setup-folder-picker');
    picker.setAttribute('aria-label', 'Group for ' + folder);
    const none = setupElement('option', '', 'Unassigned');
    none.value = '';
    picker.appendChild(none);
    for (const group of state.SETUP_GROUPS) {
      const option = setupElement('option', '', setupGroupName(group));
      option.value = group.group_id;
      picker.appendChild(option);
    }
    picker.value = assigned ? assigned.group_id : '';
    picker.addEventListener('change', () => {
      const group = state.SETUP_GROUPS.find((g) => g.group_id === picker.value);
      assignFolderToGroup(folder, group || null);
    });
    const clear = setupButton('Clear', 'btn btn-sm btn-outline setup-folder-clear');
    clear.setAttribute('aria-label', 'Clear group of ' + folder);
    clear.addEventListener('click', () => assignFolderToGroup(folder, null));
    const remove = setupButton('Remove', 'btn btn-sm btn-outline setup-folder-remove');
    remove.setAttribute('aria-label', 'Remove ' + folder);
    remove.addEventListener('click', () => {
      state.SETUP_SOURCES = state.SETUP_SOURCES.filter((p) => p !== folder);
      delete state.SETUP_FOLDER_ASSIGNMENTS[folder];
      renderSetupFolderList();
      renderSetupStepper();
    });
    row.append(picker, clear, remove);
    rows.push(row);
  }
  if (list) keepOrReplaceChildren(list, rows, { fallback });
  renderSetupExploreAssignFolders();
  refreshSetupImpactPreview();
}

// ---- opening and closing ----

export function cancelSetupSearchTimers() {
  if (state.SETUP_GROUP_SEARCH_TIMER) clearTimeout(state.SETUP_GROUP_SEARCH_TIMER);
  if (state.SETUP_EXPLORE_SEARCH_TIMER) clearTimeout(state.SETUP_EXPLORE_SEARCH_TIMER);
  state.SETUP_GROUP_SEARCH_TIMER = null;
  state.SETUP_EXPLORE_SEARCH_TIMER = null;
}

export function setSetupRunButton(postrun) {
  const run = byId('runSetup');
  if (!run) return;
  run.dataset.postrun = postrun ? '1' : '0';
  run.textContent = postrun ? 'Close Setup' : "Let's Do This";
}

export function openSetupUtility(options) {
  const opts = options || {};
  stopSetupSyncMonitor();
  setSetupRunButton(false);
  if (opts.resetSelection) state.SETUP_SOURCES = [];
  if (opts.seedFromRoots) {
    state.SETUP_SOURCES = normalizeSetupSources(setupConfiguredRoots());
    inferSetupAssignmentsFromState();
  }
  const modal = byId('setupModal');
  if (modal) modal.dataset.auto = opts.auto ? '1' : '0';
  openModal('setupModal');
  setupFocusChanged();
  if (opts.mode === 'fresh_velorin' || opts.mode === 'track_roots') setSetupMode(opts.mode);
  else {
    state.SETUP_MODE_SELECTED = false;
    setSetupMode(state.SETUP_MODE, { userSelected: false });
  }
  setupMetric('setup_utility_opened', { auto: !!opts.auto, mode: opts.mode || state.SETUP_MODE });
  setSetupFreshRootPath(suggestedSetupFreshRoot());
  setSetupStatus(opts.auto ? 'Choose how you want to set up folders.' : '');

  state.SETUP_GROUP_FILTER = '';
  state.SETUP_GROUP_SEARCH_SEQ += 1;
  cancelSetupSearchTimers();
  const search = byId('setupGroupSearch');
  if (search) search.value = '';
  setSetupExploreStatus('');

  setSetupModeVisibility();
  renderSetupFolderList();
  renderSetupExploreAssignFolders();
  renderSetupGroupList();
  setSetupStep(1);
  refreshSetupImpactPreview();
  // The focus starts on the first choice still to make.
  const first = !state.SETUP_MODE_SELECTED
    ? byId('setupChooseTrackRoots')
    : setupRootMode() === 'track_roots' && !state.SETUP_SOURCES.length
      ? byId('setupAddFolders')
      : byId('setupNext');
  openModal('setupModal', { focus: first && canTakeFocus(first) ? first : undefined });
  loadSetupGroups({ silent: true }).catch((err) => log('[setup-groups] ' + errorText(err)));
}

// `dismissAuto`: true marks the automatic set-up dismissed, false never
// does; absent, only a dialog that opened by itself is marked.
export function closeSetupUtility(dismissAuto) {
  if (state.SETUP_RUNNING) return;
  const modal = byId('setupModal');
  const wasAuto = !!(modal && modal.dataset.auto === '1');
  if (dismissAuto === true || (dismissAuto !== false && wasAuto)) setupMarkDismissed();
  if (modal) modal.dataset.auto = '0';
  closeModal('setupModal');
  closeSetupExploreGroups();
  setupFocusChanged();
  stopSetupSyncMonitor();
  setSetupRunButton(false);
  state.SETUP_MODE_SELECTED = false;
  state.SETUP_STEP = 1;
  state.SETUP_GROUP_SEARCH_SEQ += 1;
  cancelSetupSearchTimers();
  renderSetupStepper();
}

export function shouldAutoOpenSetupUtility() {
  if (!setupHasToken()) return false;
  const uid = setupUserId();
  if (!uid || state.SETUP_AUTO_PROMPTED_FOR === uid) return false;
  if (setupIsDismissed()) return false;
  const groups = state.STATE && state.STATE.groups && typeof state.STATE.groups === 'object' ? Object.keys(state.STATE.groups).length : 0;
  const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? Object.keys(state.STATE.files).length : 0;
  return groups === 0 && files === 0;
}

export function maybeAutoOpenSetupUtility() {
  if (!hooks.shouldAutoOpenSetupUtility()) return;
  setSetupAutoPromptedFor(setupUserId());
  if (typeof hooks.shouldShowGetStartedLauncher === 'function' && hooks.shouldShowGetStartedLauncher() &&
      typeof showGetStartedModal === 'function') {
    showGetStartedModal({ auto: true });
    return;
  }
  hooks.openSetupUtility({ auto: true, seedFromRoots: true });
}

// ---- groups pane and search ----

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
export const SETUP_GROUP_DESCRIPTION_MAX = 300;

export function setupGroupName(group) {
  return clampText(group && group.name, SETUP_GROUP_NAME_MAX);
}

export function setupServiceText(tag, className, text, maxLen) {
  const node = setupElement(tag, className, clampText(text, maxLen));
  node.dir = 'auto';
  return node;
}

// The first `size` entries of an answer's list: no page holds more than
// was asked for. An answer without a list is not one of this endpoint's.
export function setupAnswerGroups(answer, size) {
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.groups)) {
    throw new Error('The answer holds no list of groups');
  }
  return answer.groups.slice(0, size);
}

export function setupCount(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function normalizeSetupGroups(list) {
  const seen = new Set();
  const out = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (!entry || typeof entry !== 'object') continue;
    const gid = setupTrimmed(entry.group_id);
    if (!gid || seen.has(gid)) continue;
    seen.add(gid);
    const group = {
      group_id: gid,
      name: setupTrimmed(entry.name) || gid,
      visibility: setupTrimmed(entry.visibility).toLowerCase(),
      category: setupTrimmed(entry.category),
      description: setupTrimmed(entry.description),
      datetime_created: setupTrimmed(entry.datetime_created),
    };
    const users = setupCount(entry.user_count);
    const docs = setupCount(entry.document_count);
    if (users !== undefined) group.user_count = users;
    if (docs !== undefined) group.document_count = docs;
    out.push(group);
  }
  out.sort((a, b) => a.name.localeCompare(b.name));
  return out;
}

export function renderSetupLists() {
  renderSetupGroupList();
  renderSetupFolderList();
}

export async function loadSetupGroups(options) {
  const opts = options || {};
  const ownOnly = opts.ownOnly !== false;
  const query = setupTrimmed(opts.query);
  const page = Math.max(1, Math.floor(Number(opts.page)) || 1);
  let pageSize = opts.pageSize === undefined || opts.pageSize === null ? (query ? 40 : 500) : Number(opts.pageSize);
  pageSize = Number.isFinite(pageSize) ? Math.min(500, Math.max(1, Math.floor(pageSize))) : 100;
  if (!setupHasToken()) {
    state.SETUP_GROUPS = [];
    renderSetupLists();
    return { groups: [], total_count: 0 };
  }
  if (!opts.silent) setSetupStatus(query ? 'Searching groups for "' + query + '"...' : 'Loading groups...');
  try {
    const answer = await invoke('list_setup_groups', {
      ownOnly,
      own_only: ownOnly,
      query: query || null,
      page,
      pageSize,
      page_size: pageSize,
    });
    if (opts.searchSeq !== undefined && opts.searchSeq !== state.SETUP_GROUP_SEARCH_SEQ) {
      return { groups: [], total_count: 0, stale: true };
    }
    const groups = normalizeSetupGroups(setupAnswerGroups(answer, pageSize));
    state.SETUP_GROUPS = opts.append ? normalizeSetupGroups([...state.SETUP_GROUPS, ...groups]) : groups;
    renderSetupLists();
    if (!opts.silent) setSetupStatus('');
    const total = answer && Number(answer.total_count) > 0 ? Number(answer.total_count) : groups.length;
    return { groups, total_count: total };
  } catch (err) {
    const text = errorText(err);
    if (!opts.append) state.SETUP_GROUPS = [];
    renderSetupLists();
    if (!opts.silent) setSetupStatus('Failed to load groups: ' + text);
    log('[setup-groups] ' + text);
    return { groups: [], total_count: 0, error: text };
  }
}

export async function runSetupGroupSearch(text) {
  const query = setupTrimmed(text);
  state.SETUP_GROUP_SEARCH_SEQ += 1;
  const seq = state.SETUP_GROUP_SEARCH_SEQ;
  if (!query) {
    await loadSetupGroups({ silent: true, pageSize: 500 });
    if (seq === state.SETUP_GROUP_SEARCH_SEQ) setSetupStatus('');
    return;
  }
  state.SETUP_GROUPS = [];
  renderSetupLists();
  setSetupStatus('Searching groups for "' + query + '"...');
  const pageSize = 40;
  let total = Infinity;
  let seen = 0;
  for (let page = 1; page <= 6 && seen < total; page++) {
    const answer = await loadSetupGroups({
      silent: true,
      ownOnly: false,
      query,
      append: page > 1,
      searchSeq: seq,
      page,
      pageSize,
    });
    if (seq !== state.SETUP_GROUP_SEARCH_SEQ) return;
    const count = answer.groups.length;
    seen += count;
    if (Number(answer.total_count) > 0) total = Number(answer.total_count);
    if (count === 0 || count < pageSize) break;
  }
  if (seq !== state.SETUP_GROUP_SEARCH_SEQ) return;
  const held = state.SETUP_GROUPS.length;
  if (!held) setSetupStatus('No groups found for "' + query + '".');
  else if (Number.isFinite(total) && total > held) setSetupStatus('Showing ' + held + ' of ' + total + ' matching groups.');
  else setSetupStatus('Found ' + held + ' matching group' + (held === 1 ? '' : 's') + '.');
}

export function onSetupGroupSearchInput() {
  const box = byId('setupGroupSearch');
  state.SETUP_GROUP_FILTER = box ? box.value : '';
  renderSetupGroupList();
  if (state.SETUP_GROUP_SEARCH_TIMER) clearTimeout(state.SETUP_GROUP_SEARCH_TIMER);
  const text = state.SETUP_GROUP_FILTER;
  state.SETUP_GROUP_SEARCH_TIMER = setTimeout(() => {
    state.SETUP_GROUP_SEARCH_TIMER = null;
    runSetupGroupSearch(text).catch((err) => log('[setup-group-search] ' + errorText(err)));
  }, 220);
}

export function renderSetupGroupList() {
  const list = byId('setupGroupList');
  const filter = setupTrimmed(state.SETUP_GROUP_FILTER).toLowerCase();
  const shown = state.SETUP_GROUPS.filter(
    (g) => !filter || g.name.toLowerCase().includes(filter) || g.group_id.toLowerCase().includes(filter),
  );
  if (list) {
    const cards = [];
    if (!shown.length) {
      cards.push(
        setupElement('div', 'muted', state.SETUP_GROUPS.length ? 'No groups match this search.' : 'No groups available yet.'),
      );
    }
    for (const group of shown) {
      const card = setupElement('div', 'setup-group-card');
      card.dataset.gid = group.group_id;
      card.dataset.key = group.group_id;
      card.appendChild(setupServiceText('div', 'setup-group-name', group.name, SETUP_GROUP_NAME_MAX));
      card.appendChild(setupServiceText('div', 'muted setup-folder-path', group.group_id, SETUP_GROUP_ID_MAX));
      const facts = [group.visibility, group.category].filter((v) => v).map((v) => clampText(v, SETUP_GROUP_CHIP_MAX));
      if (facts.length) card.appendChild(setupServiceText('div', 'muted', facts.join(' • '), 2 * SETUP_GROUP_CHIP_MAX + 3));
      cards.push(card);
    }
    keepOrReplaceChildren(list, cards, { fallback: () => byId('setupGroupSearch') });
  }
  refreshSetupImpactPreview();
}

export function mergeSetupGroups(groups) {
  const merged = normalizeSetupGroups([...state.SETUP_GROUPS, ...(Array.isArray(groups) ? groups : [])]);
  if (merged.length === state.SETUP_GROUPS.length) return;
  state.SETUP_GROUPS = merged;
  renderSetupLists();
}

export async function createSetupGroup() {
  const typed = setupTrimmed(window.prompt('New group name:'));
  if (!typed) return null;
  setSetupStatus('Creating group...');
  try {
    const answer = await invoke('create_group_for_setup', { name: typed });
    const group = {
      group_id: setupTrimmed(answer && answer.group_id),
      name: setupTrimmed(answer && answer.name) || typed,
    };
    if (group.group_id) {
      state.SETUP_GROUPS = normalizeSetupGroups([...state.SETUP_GROUPS, group]);
      renderSetupLists();
    }
    setSetupStatus('Created group "' + setupGroupName(group) + '".');
    return group.group_id ? group : null;
  } catch (err) {
    const text = errorText(err);
    setSetupStatus('Failed to create group: ' + text);
    log('[setup-create-group] ' + text);
    return null;
  }
}

// ---- Explore dialog ----

export function setSetupExploreStatus(text) {
  setupText(byId('setupExploreStatus'), text || '');
}

export function setupExploreCandidates() {
  if (state.SETUP_MODE_SELECTED && setupRootMode() === 'fresh_velorin') {
    return state.SETUP_FRESH_ROOT ? [setupNormalizePath(state.SETUP_FRESH_ROOT)] : [];
  }
  return normalizeSetupSources(state.SETUP_SOURCES);
}

export function renderSetupExploreAssignFolders() {
  const select = byId('setupExploreAssignFolder');
  if (!select) return;
  const before = select.value;
  const candidates = setupExploreCandidates();
  select.replaceChildren();
  const first = setupElement('option', '', candidates.length ? 'Select a folder...' : 'No folders selected');
  first.value = '';
  select.appendChild(first);
  for (const path of candidates) {
    const option = setupElement('option', '', setupRootName(path) || path);
    option.value = path;
    option.title = path;
    select.appendChild(option);
  }
  if (before && candidates.includes(before)) select.value = before;
  else select.value = candidates.length === 1 ? candidates[0] : '';
}

export function currentSetupExploreFolder() {
  const select = byId('setupExploreAssignFolder');
  return setupNormalizePath(select ? select.value : '');
}

export function syncSetupExploreFiltersFromInputs() {
  const value = (id) => {
    const node = byId(id);
    return node ? String(node.value || '') : '';
  };
  state.SETUP_EXPLORE_QUERY = value('setupExploreSearch').trim();
  state.SETUP_EXPLORE_SCOPE = value('setupExploreScope') === 'mine' ? 'mine' : 'all';
  state.SETUP_EXPLORE_VISIBILITY = value('setupExploreVisibility').trim().toLowerCase() || 'all';
  state.SETUP_EXPLORE_CATEGORY = value('setupExploreCategory').trim();
  state.SETUP_EXPLORE_SORT = value('setupExploreSort').trim();
}

export function setupExplorePages() {
  return Math.max(1, Math.ceil(state.SETUP_EXPLORE_TOTAL / SETUP_EXPLORE_PAGE_SIZE));
}

export function openSetupExploreGroups() {
  renderSetupExploreAssignFolders();
  const put = (id, v) => {
    const node = byId(id);
    if (node) node.value = v;
  };
  put('setupExploreSearch', state.SETUP_EXPLORE_QUERY);
  put('setupExploreScope', state.SETUP_EXPLORE_SCOPE);
  put('setupExploreVisibility', state.SETUP_EXPLORE_VISIBILITY);
  put('setupExploreCategory', state.SETUP_EXPLORE_CATEGORY);
  put('setupExploreSort', state.SETUP_EXPLORE_SORT);
  openModal('setupExploreGroupsModal');
  if (!state.SETUP_EXPLORE_ROWS.length) {
    loadSetupExploreGroups({ resetPage: true }).catch((err) => log('[setup-explore-groups] ' + errorText(err)));
  } else {
    renderSetupExploreList();
  }
}

export function closeSetupExploreGroups() {
  closeModal('setupExploreGroupsModal');
}

export async function loadSetupExploreGroups(options) {
  if (!setupHasToken()) {
    state.SETUP_EXPLORE_ROWS = [];
    state.SETUP_EXPLORE_TOTAL = 0;
    renderSetupExploreList();
    return;
  }
  if (options && options.resetPage) state.SETUP_EXPLORE_PAGE = 1;
  state.SETUP_EXPLORE_LOADING = true;
  renderSetupExploreList();
  setSetupExploreStatus(
    state.SETUP_EXPLORE_QUERY ? 'Searching groups for "' + state.SETUP_EXPLORE_QUERY + '"...' : 'Loading groups...',
  );
  try {
    const visibility = state.SETUP_EXPLORE_VISIBILITY && state.SETUP_EXPLORE_VISIBILITY !== 'all' ? state.SETUP_EXPLORE_VISIBILITY : null;
    const ownOnly = state.SETUP_EXPLORE_SCOPE === 'mine';
    const answer = await invoke('list_setup_groups', {
      ownOnly,
      own_only: ownOnly,
      query: state.SETUP_EXPLORE_QUERY || null,
      page: state.SETUP_EXPLORE_PAGE,
      pageSize: SETUP_EXPLORE_PAGE_SIZE,
      page_size: SETUP_EXPLORE_PAGE_SIZE,
      visibility,
      category: state.SETUP_EXPLORE_CATEGORY || null,
      sort: state.SETUP_EXPLORE_SORT || null,
    });
    state.SETUP_EXPLORE_ROWS = normalizeSetupGroups(setupAnswerGroups(answer, SETUP_EXPLORE_PAGE_SIZE));
    const total = answer ? Number(answer.total_count) : 0;
    state.SETUP_EXPLORE_TOTAL = Math.max(0, total > 0 ? total : state.SETUP_EXPLORE_ROWS.length);
    state.SETUP_EXPLORE_PAGE = Math.min(state.SETUP_EXPLORE_PAGE, setupExplorePages());
    if (!state.SETUP_EXPLORE_ROWS.length) setSetupExploreStatus('No groups match these filters.');
    else {
      setSetupExploreStatus(
        'Showing ' + state.SETUP_EXPLORE_ROWS.length + ' groups from ' +
          (state.SETUP_EXPLORE_SCOPE === 'mine' ? 'your groups' : 'all groups') + '.',
      );
    }
  } catch (err) {
    const text = errorText(err);
    state.SETUP_EXPLORE_ROWS = [];
    state.SETUP_EXPLORE_TOTAL = 0;
    setSetupExploreStatus('Failed to load groups: ' + text);
    log('[setup-explore-groups] ' + text);
  }
  state.SETUP_EXPLORE_LOADING = false;
  renderSetupExploreList();
}

export function queueSetupExploreSearch(resetPage) {
  if (state.SETUP_EXPLORE_SEARCH_TIMER) clearTimeout(state.SETUP_EXPLORE_SEARCH_TIMER);
  const reset = resetPage !== false;
  state.SETUP_EXPLORE_SEARCH_TIMER = setTimeout(() => {
    state.SETUP_EXPLORE_SEARCH_TIMER = null;
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({ resetPage: reset }).catch((err) => log('[setup-explore-search] ' + errorText(err)));
  }, 220);
}

export function setupFolderLabel(path) {
  return setupRootName(path) || path;
}

export function renderSetupExploreList() {
  const pages = setupExplorePages();
  let pageText = 'Page ' + state.SETUP_EXPLORE_PAGE + ' of ' + pages + ' • ' + state.SETUP_EXPLORE_ROWS.length + ' shown';
  if (state.SETUP_EXPLORE_TOTAL !== 0) pageText += ' / ' + state.SETUP_EXPLORE_TOTAL + ' total';
  setupText(byId('setupExplorePageText'), pageText);
  const prev = byId('setupExplorePrev');
  if (prev) prev.disabled = state.SETUP_EXPLORE_LOADING || state.SETUP_EXPLORE_PAGE <= 1;
  const next = byId('setupExploreNext');
  if (next) next.disabled = state.SETUP_EXPLORE_LOADING || state.SETUP_EXPLORE_PAGE >= pages;
  const list = byId('setupExploreList');
  if (!list) return;
  // Cards are kept or replaced by group, so "Use in picker" and "Assign"
  // keep the focus on their card.
  const fallback = () => byId('setupExploreSearch');
  if (state.SETUP_EXPLORE_LOADING) {
    keepOrReplaceChildren(list, [setupElement('div', 'muted', 'Loading groups...')], { fallback });
    return;
  }
  if (!state.SETUP_EXPLORE_ROWS.length) {
    keepOrReplaceChildren(list, [setupElement('div', 'muted', 'No groups match these filters.')], { fallback });
    return;
  }
  const target = currentSetupExploreFolder();
  const cards = [];
  for (const group of state.SETUP_EXPLORE_ROWS) {
    const card = setupElement('div', 'setup-group-card');
    card.dataset.gid = group.group_id;
    card.dataset.key = group.group_id;
    card.appendChild(setupServiceText('div', 'setup-group-name', group.name, SETUP_GROUP_NAME_MAX));
    card.appendChild(setupServiceText('div', 'muted setup-folder-path', group.group_id, SETUP_GROUP_ID_MAX));
    const chips = [];
    if (group.visibility) chips.push(clampText(group.visibility, SETUP_GROUP_CHIP_MAX));
    if (group.category) chips.push(clampText(group.category, SETUP_GROUP_CHIP_MAX));
    if (typeof group.user_count === 'number' && group.user_count >= 0) chips.push(group.user_count + ' members');
    if (typeof group.document_count === 'number' && group.document_count >= 0) chips.push(group.document_count + ' docs');
    if (chips.length) {
      const row = setupElement('div', 'row compact');
      for (const chip of chips) row.appendChild(setupServiceText('span', 'chip', chip, SETUP_GROUP_CHIP_MAX));
      card.appendChild(row);
    }
    if (group.description) {
      card.appendChild(setupServiceText('div', 'muted', group.description, SETUP_GROUP_DESCRIPTION_MAX));
    }
    const use = setupButton('Use in picker');
    use.setAttribute('aria-label', 'Use ' + group.name + ' in picker');
    use.addEventListener('click', () => {
      mergeSetupGroups([group]);
      const text = 'Added "' + setupGroupName(group) + '" to the group picker.';
      setSetupStatus(text);
      setSetupExploreStatus(text);
    });
    const assign = setupButton('Assign', 'btn btn-sm btn-primary');
    assign.setAttribute('aria-label', 'Assign ' + group.name);
    assign.disabled = !target;
    assign.addEventListener('click', () => {
      const folder = currentSetupExploreFolder();
      if (!folder) {
        setSetupExploreStatus('Choose a folder to assign first.');
        return;
      }
      mergeSetupGroups([group]);
      assignFolderToGroup(folder, group);
      const text = 'Assigned "' + setupFolderLabel(folder) + '" to "' + setupGroupName(group) + '".';
      setSetupStatus(text);
      setSetupExploreStatus(text);
    });
    const actions = setupElement('div', 'row compact');
    actions.append(use, assign);
    card.appendChild(actions);
    cards.push(card);
  }
  keepOrReplaceChildren(list, cards, { fallback });
}

// ---- preview ----

export function setupNumberText(value) {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '--';
}

export async function refreshSetupImpactPreview() {
  const put = (id, text) => setupText(byId(id), text);
  if (!state.SETUP_MODE_SELECTED) {
    put('setupImpactRoots', '0');
    put('setupImpactMapped', '0');
    put('setupImpactMode', 'Choose a folder setup option first.');
    put('setupImpactFiles', '--');
    put('setupImpactFeedback', '--');
    put('setupImpactStatus', 'Pick an option above to preview impact.');
    return;
  }
  const fresh = setupRootMode() === 'fresh_velorin';
  const roots = fresh ? (state.SETUP_FRESH_ROOT ? [state.SETUP_FRESH_ROOT] : []) : normalizeSetupSources(state.SETUP_SOURCES);
  const mapped = roots.filter((root) => {
    const a = assignmentForFolder(root);
    return !!(a && a.group_id);
  }).length;
  put('setupImpactRoots', String(roots.length));
  put('setupImpactMapped', String(mapped));
  put('setupImpactMode', fresh ? 'Fresh Velorin folder setup' : 'Track selected folders');
  put('setupImpactFiles', '--');
  put('setupImpactFeedback', '--');
  put('setupImpactStatus', 'Estimating sync impact...');
  try {
    const est = (await invoke('estimate_sync', {})) || {};
    const files = est.candidate_count === undefined || est.candidate_count === null ? 0 : est.candidate_count;
    let feedback = est.feedback_count;
    if (feedback === undefined || feedback === null) {
      const part = (v) => (v === undefined || v === null ? 0 : v);
      feedback = part(est.new_count) + part(est.changed_count);
    }
    put('setupImpactFiles', setupNumberText(files));
    put('setupImpactFeedback', setupNumberText(feedback));
    put('setupImpactStatus', 'Estimate based on your current settings. Final values update after setup is applied.');
  } catch (err) {
    put('setupImpactStatus', 'Estimate unavailable: ' + errorText(err));
  }
}

// ---- initial-sync progress ----

export function setupSlashPath(path) {
  return setupNormalizePath(path).replace(/\\/g, '/');
}

// A function from a path to the root that holds it (the longest; the first
// listed among equal ones), or null. Roots are prepared once.
export function setupRootMatcher(roots) {
  const prepared = [];
  for (const root of Array.isArray(roots) ? roots : []) {
    const r = setupSlashPath(root);
    if (r) prepared.push([r, root]);
  }
  return (path) => {
    const p = setupSlashPath(path);
    if (!p) return null;
    let best = null;
    let bestLength = -1;
    for (const [r, root] of prepared) {
      if (r.length > bestLength && (p === r || (p.length > r.length && p[r.length] === '/' && p.startsWith(r)))) {
        best = root;
        bestLength = r.length;
      }
    }
    return best;
  };
}

/* exported setupTaskRootMatch -- one path's root; the rows use the prepared matcher above */
export function setupTaskRootMatch(path, roots) {
  return setupRootMatcher(roots)(path);
}

export function summarizeSetupSyncRoots(state, roots) {
  const list = Array.isArray(roots) ? roots : [];
  const rows = list.map((root) => ({ root, total: 0, active: 0, completed: 0, failed: 0 }));
  const rowOf = new Map();
  rows.forEach((row) => {
    if (!rowOf.has(row.root)) rowOf.set(row.root, row);
  });
  const matchRoot = setupRootMatcher(list);
  const files = state && state.files && typeof state.files === 'object' ? state.files : {};
  const pathOfDoc = new Map();
  for (const [path, record] of Object.entries(files)) {
    if (!record || typeof record !== 'object') continue;
    const raw = record.document_id !== undefined && record.document_id !== null ? record.document_id : record.documentId;
    const id = raw === undefined || raw === null ? '' : String(raw).trim();
    if (id) pathOfDoc.set(id, path);
  }
  const tasks = state && state.tasks && typeof state.tasks === 'object' ? state.tasks : {};
  for (const [docId, task] of Object.entries(tasks)) {
    const t = task && typeof task === 'object' ? task : {};
    const status = t.status === undefined || t.status === null ? 'queued' : String(t.status).toLowerCase();
    const rawPath = t.path !== undefined && t.path !== null && t.path !== '' ? t.path : pathOfDoc.get(docId);
    const path = rawPath === undefined || rawPath === null ? '' : String(rawPath).trim();
    const root = matchRoot(path);
    if (root === null) continue;
    const row = rowOf.get(root);
    row.total += 1;
    if (status === 'completed') row.completed += 1;
    else if (status === 'failed' || status === 'error') row.failed += 1;
    else row.active += 1;
  }
  return rows;
}

export function setupProgressText(row, syncing) {
  if (row.active > 0) return row.completed + '/' + row.total + ' complete • ' + row.active + ' in progress';
  if (row.failed > 0) return row.completed + '/' + row.total + ' complete • ' + row.failed + ' failed';
  if (row.total > 0) return 'Completed (' + row.total + ' docs)';
  return syncing ? 'Waiting for changes...' : 'No changed docs';
}

export function renderSetupSyncProgress(rows, options) {
  const syncing = !!(options && options.syncing);
  const card = byId('setupSyncProgressCard');
  const list = byId('setupSyncProgressList');
  if (card) card.hidden = false;
  if (!list) return;
  list.replaceChildren();
  for (const row of Array.isArray(rows) ? rows : []) {
    const line = setupElement('div', 'setup-sync-row');
    const name = setupElement('span', 'setup-sync-name', setupRootName(row.root) || row.root);
    name.title = row.root;
    line.append(name, setupElement('span', 'setup-sync-state', setupProgressText(row, syncing)));
    list.appendChild(line);
  }
}

export function stopSetupSyncMonitor(options) {
  if (state.SETUP_SYNC_MONITOR_TIMER) clearInterval(state.SETUP_SYNC_MONITOR_TIMER);
  state.SETUP_SYNC_MONITOR_TIMER = null;
  state.SETUP_SYNC_MONITOR_ROOTS = [];
  state.SETUP_SYNC_MONITOR_STARTED_AT = 0;
  state.SETUP_SYNC_MONITOR_IDLE_TICKS = 0;
  if (options && options.keepCard) return;
  const card = byId('setupSyncProgressCard');
  if (card) card.hidden = true;
  const list = byId('setupSyncProgressList');
  if (list) list.replaceChildren();
}

export function startSetupSyncMonitor(roots) {
  stopSetupSyncMonitor();
  state.SETUP_SYNC_MONITOR_ROOTS = normalizeSetupSources(roots);
  state.SETUP_SYNC_MONITOR_STARTED_AT = Date.now();
  state.SETUP_SYNC_MONITOR_IDLE_TICKS = 0;
  if (!state.SETUP_SYNC_MONITOR_ROOTS.length) return;
  renderSetupSyncProgress(summarizeSetupSyncRoots({}, state.SETUP_SYNC_MONITOR_ROOTS), { syncing: true });
  tickSetupSyncMonitor();
  state.SETUP_SYNC_MONITOR_TIMER = setInterval(tickSetupSyncMonitor, 2500);
}

export async function tickSetupSyncMonitor() {
  if (!state.SETUP_SYNC_MONITOR_ROOTS.length) return;
  // The run this poll belongs to: an answer for a stopped or restarted
  // monitor is dropped.
  const startedAt = state.SETUP_SYNC_MONITOR_STARTED_AT;
  const roots = state.SETUP_SYNC_MONITOR_ROOTS;
  const current = () => state.SETUP_SYNC_MONITOR_ROOTS === roots && state.SETUP_SYNC_MONITOR_STARTED_AT === startedAt;
  let copy;
  let status;
  try {
    [copy, status] = await Promise.all([invoke('get_state', {}), invoke('get_status', {})]);
  } catch (err) {
    if (!current()) return;
    const list = byId('setupSyncProgressList');
    if (list) list.replaceChildren(setupElement('div', 'muted', 'Progress unavailable: ' + (errorText(err) || 'unknown error')));
    return;
  }
  if (!current()) return;
  const rows = summarizeSetupSyncRoots(copy || {}, roots);
  const agent = status && status.status !== undefined && status.status !== null ? String(status.status).toLowerCase() : '';
  const syncing = agent === 'syncing' || agent === 'processing';
  const active = rows.reduce((sum, row) => sum + row.active, 0);
  state.SETUP_SYNC_MONITOR_IDLE_TICKS = !syncing && active === 0 ? state.SETUP_SYNC_MONITOR_IDLE_TICKS + 1 : 0;
  renderSetupSyncProgress(rows, { syncing });
  if (state.SETUP_SYNC_MONITOR_IDLE_TICKS >= 2 || Date.now() - startedAt > 1200000) stopSetupSyncMonitor({ keepCard: true });
}

// ---- the set-up run ----

export const SETUP_CONTROL_IDS = [
  'closeSetup', 'setupChooseTrackRoots', 'setupChooseFresh', 'setupAddFolders', 'setupClearFolders',
  'setupCreateGroup', 'setupRefreshGroups', 'setupGroupSearch', 'setupBack', 'setupNext', 'setupRefreshImpact',
  'runSetup',
];

export function setSetupControlsDisabled(disabled) {
  for (const id of SETUP_CONTROL_IDS) {
    const node = byId(id);
    if (node) node.disabled = !!disabled;
  }
}

export async function applySetupRoots(paths) {
  const list = normalizeSetupSources(paths);
  if (!list.length) throw new Error('No folders selected');
  setRootPaths(list.slice());
  const input = byId('root');
  if (input) input.value = list[0];
  if (typeof renderRootList === 'function') renderRootList();
  // A save that fails ends the run before any group, mapping or sync.
  if (typeof saveSettingsOrFail === 'function') await saveSettingsOrFail();
  else await hooks.saveSettings();
  return list;
}

export function setupChecked(id) {
  const node = byId(id);
  return !!(node && node.checked);
}

export async function confirmSetupSync() {
  if (typeof hooks.confirmSyncBudget === 'function') return hooks.confirmSyncBudget({ interactive: false, preview: true });
  return { ok: true, generate_feedback: true };
}

export async function runSetupUtility() {
  if (state.SETUP_RUNNING) return;
  if (!setupHasToken()) {
    setSetupStatus('Sign in first to run setup.');
    hooks.toast('Sign in first', 'error');
    return;
  }
  if (!state.SETUP_MODE_SELECTED) {
    setSetupStatus('Choose how you want to set up folders first.');
    return;
  }
  const mode = setupRootMode();
  if (mode === 'track_roots' && !state.SETUP_SOURCES.length) {
    setSetupStatus('Add at least one folder.');
    return;
  }
  const runSync = setupChecked('setupRunSync');
  const autoCreate = setupChecked('setupAutoCreateGroups');
  state.SETUP_RUNNING = true;
  stopSetupSyncMonitor();
  setSetupControlsDisabled(true);
  setSetupStatus('Preparing setup...');
  let roots = [];
  let mapped = 0;
  let created = 0;
  try {
    if (mode === 'fresh_velorin') {
      if (!state.SETUP_FRESH_ROOT) {
        const suggestion = suggestedSetupFreshRoot();
        if (!suggestion) {
          setSetupStatus('Could not determine the default Velorin folder.');
          return;
        }
        setSetupFreshRootPath(suggestion);
      }
      roots = await applySetupRoots([state.SETUP_FRESH_ROOT]);
    } else {
      roots = await applySetupRoots(state.SETUP_SOURCES);
      setSetupStatus('Applying folder to group mappings...');
      for (let i = 0; i < roots.length; i++) {
        const root = roots[i];
        let assigned = assignmentForFolder(root);
        const base = setupBaseName(root);
        if (!assigned && autoCreate) {
          const name = setupGroupFolderBase(base || 'Group ' + (i + 1));
          const answer = await invoke('create_group_for_setup', { name });
          const gid = setupTrimmed(answer && answer.group_id);
          const gname = setupTrimmed(answer && answer.name) || name;
          if (gid) {
            created += 1;
            state.SETUP_GROUPS = normalizeSetupGroups([...state.SETUP_GROUPS, { group_id: gid, name: gname }]);
            state.SETUP_FOLDER_ASSIGNMENTS[setupNormalizePath(root)] = { group_id: gid, name: gname };
            assigned = assignmentForFolder(root);
          }
        }
        if (!assigned) continue;
        setSetupStatus('Mapping ' + (i + 1) + '/' + roots.length + ': ' + (base || root));
        await invoke('map_folder_to_group', {
          folderPath: root,
          groupId: assigned.group_id,
          groupName: assigned.name || '',
        });
        mapped += 1;
      }
      renderSetupGroupList();
      renderSetupFolderList();
    }
    try {
      await invoke('repair_state_cmd', {
        apiBase: apiBase(),
        processMissing: false,
        useSidecar: state.CFG ? state.CFG.use_sidecar : undefined,
      });
    } catch (err) {
      log('[setup-repair] ' + errorText(err));
    }
    let stateAfter = null;
    try {
      const copy = await invoke('get_state', {});
      if (copy && typeof copy === 'object') {
        setState(copy);
        stateAfter = copy;
      }
    } catch (_) {
      /* the previous copy stays */
    }
    if (typeof hooks.refreshBrowser === 'function') {
      try {
        await hooks.refreshBrowser('');
      } catch (err) {
        log('[setup] ' + errorText(err));
      }
    }
    let syncStarted = false;
    if (runSync) {
      setSetupStatus('Setup complete. Starting sync...');
      const budget = (await confirmSetupSync()) || {};
      if (budget.ok) {
        const rootInput = byId('root');
        await invoke('sync_once', {
          apiBase: apiBase(),
          rootPath: rootInput ? rootInput.value : roots[0],
          rootPaths: setupConfiguredRoots(),
          generateFeedback: budget.generate_feedback,
        });
        syncStarted = true;
        startSetupSyncMonitor(roots);
      }
    }
    if (mode === 'fresh_velorin') hooks.toast('Setup complete. Velorin folder ready at ' + roots[0] + '.', 'ok');
    else {
      hooks.toast(
        'Setup complete: ' + roots.length + ' folders added, ' + mapped + ' folders mapped, ' + created +
          ' groups created.',
        'ok',
      );
    }
    if (typeof markOnboardingTimestamp === 'function') {
      markOnboardingTimestamp('setup_completed_at', 'onboarding_setup_completed', {
        mode,
        roots: roots.length,
        mapped,
        created_groups: created,
      });
    }
    setupMarkDismissed();
    state.SETUP_SOURCES = roots.slice();
    setSetupAutoPromptedFor(setupUserId());
    if (syncStarted) {
      setSetupRunButton(true);
      setSetupStatus('Setup applied. Initial sync is running; monitor progress by folder below.');
      setSetupStep(3);
      renderSetupSyncProgress(summarizeSetupSyncRoots(stateAfter || state.STATE || {}, roots), { syncing: true });
    } else {
      state.SETUP_RUNNING = false;
      closeSetupUtility(false);
    }
    if (typeof renderOnboardingUI === 'function') renderOnboardingUI();
  } catch (err) {
    const text = errorText(err);
    setSetupStatus('Setup failed: ' + text);
    hooks.toast('Setup failed', 'error');
    log('[setup] ' + text);
  } finally {
    state.SETUP_RUNNING = false;
    setSetupControlsDisabled(false);
    renderSetupStepper();
  }
}

// After the page's data reset: the selection, assignments, fresh folder,
// group list and filter, the run flag and the automatic-opening mark of
// this page load return to their first values, and the monitor stops.
export function resetSetupUtilityState() {
  state.SETUP_SOURCES = [];
  state.SETUP_FOLDER_ASSIGNMENTS = {};
  state.SETUP_FRESH_ROOT = '';
  state.SETUP_GROUPS = [];
  state.SETUP_GROUP_FILTER = '';
  state.SETUP_RUNNING = false;
  setSetupAutoPromptedFor('');
  stopSetupSyncMonitor();
}

// After a sign-out: the set-up flow's selection and groups, and the
// Explore dialog's last page, are the last user's and go.
export function clearSetupOfLastUser() {
  resetSetupUtilityState();
  state.SETUP_EXPLORE_ROWS = [];
  state.SETUP_EXPLORE_TOTAL = 0;
  state.SETUP_EXPLORE_PAGE = 1;
  state.SETUP_GROUP_SEARCH_SEQ += 1;
  cancelSetupSearchTimers();
  renderSetupGroupList();
  renderSetupExploreList();
}

// ---- bindings ----

export function initSetupUtility() {
  const on = (id, type, handler) => {
    const node = byId(id);
    if (node) node.addEventListener(type, handler);
  };
  // The Storage section's "Velorin Setup…" button opens the set-up seeded
  // from the roots; the empty states' "Open Velorin Setup" buttons are wired
  // by their own panes.
  on('openSetupUtility', 'click', () => hooks.openSetupUtility({ auto: false, seedFromRoots: true }));
  on('closeSetup', 'click', () => closeSetupUtility());
  if (typeof bindModalBackdrop === 'function') {
    bindModalBackdrop('setupModal', () => closeSetupUtility());
    bindModalBackdrop('setupExploreGroupsModal', () => closeSetupExploreGroups());
  }
  on('setupChooseTrackRoots', 'click', () => {
    setSetupMode('track_roots');
    setSetupStatus('');
  });
  on('setupChooseFresh', 'click', () => {
    setSetupMode('fresh_velorin');
    setSetupStatus('');
  });
  for (const chip of document.querySelectorAll('#setupModal [data-setup-step]')) {
    chip.addEventListener('click', () => setSetupStep(Number(chip.getAttribute('data-setup-step'))));
  }
  on('setupBack', 'click', () => setSetupStep(state.SETUP_STEP - 1));
  on('setupNext', 'click', () => setSetupStep(state.SETUP_STEP + 1));
  on('setupAddFolders', 'click', () => addSetupFolders().catch((err) => log('[setup] ' + errorText(err))));
  on('setupClearFolders', 'click', () => {
    state.SETUP_SOURCES = [];
    state.SETUP_FOLDER_ASSIGNMENTS = {};
    renderSetupFolderList();
    setSetupStatus('');
    renderSetupStepper();
  });
  on('setupGroupSearch', 'input', onSetupGroupSearchInput);
  on('setupCreateGroup', 'click', () => createSetupGroup());
  on('setupRefreshGroups', 'click', () => loadSetupGroups({ silent: false }));
  on('setupExploreGroups', 'click', openSetupExploreGroups);
  on('closeSetupExploreGroups', 'click', closeSetupExploreGroups);
  on('setupExploreCloseBottom', 'click', closeSetupExploreGroups);
  on('setupExploreSearch', 'input', () => queueSetupExploreSearch(true));
  on('setupExploreCategory', 'input', () => queueSetupExploreSearch(true));
  for (const id of ['setupExploreScope', 'setupExploreVisibility', 'setupExploreSort']) {
    on(id, 'change', () => queueSetupExploreSearch(true));
  }
  on('setupExploreAssignFolder', 'change', renderSetupExploreList);
  on('setupExploreRefresh', 'click', () => {
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({ resetPage: true });
  });
  on('setupExplorePrev', 'click', () => {
    if (state.SETUP_EXPLORE_LOADING || state.SETUP_EXPLORE_PAGE <= 1) return;
    state.SETUP_EXPLORE_PAGE -= 1;
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({});
  });
  on('setupExploreNext', 'click', () => {
    if (state.SETUP_EXPLORE_LOADING || state.SETUP_EXPLORE_PAGE >= setupExplorePages()) return;
    state.SETUP_EXPLORE_PAGE += 1;
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({});
  });
  on('setupRefreshImpact', 'click', () => refreshSetupImpactPreview());
  on('runSetup', 'click', () => {
    const run = byId('runSetup');
    if (run && run.dataset.postrun === '1') closeSetupUtility(false);
    else runSetupUtility();
  });
}
