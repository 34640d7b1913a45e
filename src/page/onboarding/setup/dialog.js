// The set-up dialog itself: the two ways to start, which sections each
// shows, opening (seeded from the roots, or by itself once per user and page
// load) and closing, with the dismissal of a dialog that opened by itself.
import { byId, errorText } from '../../core/dom.js';
import { on } from '../../core/events.js';
import { log } from '../../core/log.js';
import { getRootPaths } from '../../core/roots.js';
import { isSignedIn } from '../../core/session.js';
import { filesCount } from '../../core/state-index.js';
import { state } from '../../core/state.js';
import { closeModal, openModal } from '../../frame/dialogs.js';
import { canTakeFocus } from '../../frame/keys.js';
import { shouldShowGetStartedLauncher, showGetStartedModal, updateOnboardingFocusState } from '../onboarding-dialogs.js';
import { isSetupUtilityDismissed, recordOnboardingMetric, setSetupUtilityDismissed } from '../onboarding-state.js';
import { closeSetupExploreGroups, setSetupExploreStatus } from './explore.js';
import {
  renderSetupExploreAssignFolders,
  renderSetupFolderList,
  setSetupFreshRootPath,
} from './folders.js';
import { stopSetupSyncMonitor } from './monitor.js';
import { refreshSetupImpactPreview } from './preview.js';
import { loadSetupGroups, renderSetupGroupList } from './search.js';
import {
  inferSetupAssignmentsFromState,
  normalizeSetupSources,
  setSetupStatus,
  setupRootMode,
  setSetupAutoPromptedFor,
  setupState,
  setupUserId,
  suggestedSetupFreshRoot,
} from './state.js';
import { renderSetupStepper, setSetupStep } from './stepper.js';

on('setup-requested', (options) => openSetupUtility(options));

export function setSetupMode(mode, options) {
  const userSelected = !(options && options.userSelected === false);
  setupState.SETUP_MODE = mode === 'fresh_velorin' ? 'fresh_velorin' : 'track_roots';
  if (userSelected) setupState.SETUP_MODE_SELECTED = true;
  const modal = byId('setupModal');
  if (modal) modal.setAttribute('data-mode-selected', setupState.SETUP_MODE_SELECTED ? '1' : '0');
  for (const [id, cardMode] of [['setupChooseTrackRoots', 'track_roots'], ['setupChooseFresh', 'fresh_velorin']]) {
    const card = byId(id);
    if (!card) continue;
    const active = setupState.SETUP_MODE_SELECTED && setupState.SETUP_MODE === cardMode;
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
  if (!setupState.SETUP_MODE_SELECTED) {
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

export function cancelSetupSearchTimers() {
  if (setupState.SETUP_GROUP_SEARCH_TIMER) clearTimeout(setupState.SETUP_GROUP_SEARCH_TIMER);
  if (setupState.SETUP_EXPLORE_SEARCH_TIMER) clearTimeout(setupState.SETUP_EXPLORE_SEARCH_TIMER);
  setupState.SETUP_GROUP_SEARCH_TIMER = null;
  setupState.SETUP_EXPLORE_SEARCH_TIMER = null;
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
  if (opts.resetSelection) setupState.SETUP_SOURCES = [];
  if (opts.seedFromRoots) {
    setupState.SETUP_SOURCES = normalizeSetupSources(getRootPaths());
    inferSetupAssignmentsFromState();
  }
  const modal = byId('setupModal');
  if (modal) modal.dataset.auto = opts.auto ? '1' : '0';
  openModal('setupModal');
  updateOnboardingFocusState();
  if (opts.mode === 'fresh_velorin' || opts.mode === 'track_roots') setSetupMode(opts.mode);
  else {
    setupState.SETUP_MODE_SELECTED = false;
    setSetupMode(setupState.SETUP_MODE, { userSelected: false });
  }
  recordOnboardingMetric('setup_utility_opened', { auto: !!opts.auto, mode: opts.mode || setupState.SETUP_MODE });
  setSetupFreshRootPath(suggestedSetupFreshRoot());
  setSetupStatus(opts.auto ? 'Choose how you want to set up folders.' : '');

  setupState.SETUP_GROUP_FILTER = '';
  setupState.SETUP_GROUP_SEARCH_SEQ += 1;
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
  const first = !setupState.SETUP_MODE_SELECTED
    ? byId('setupChooseTrackRoots')
    : setupRootMode() === 'track_roots' && !setupState.SETUP_SOURCES.length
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
  if (dismissAuto === true || (dismissAuto !== false && wasAuto)) setSetupUtilityDismissed(true);
  if (modal) modal.dataset.auto = '0';
  closeModal('setupModal');
  closeSetupExploreGroups();
  updateOnboardingFocusState();
  stopSetupSyncMonitor();
  setSetupRunButton(false);
  setupState.SETUP_MODE_SELECTED = false;
  setupState.SETUP_STEP = 1;
  setupState.SETUP_GROUP_SEARCH_SEQ += 1;
  cancelSetupSearchTimers();
  renderSetupStepper();
}

export function shouldAutoOpenSetupUtility() {
  if (!isSignedIn()) return false;
  const uid = setupUserId();
  if (!uid || setupState.SETUP_AUTO_PROMPTED_FOR === uid) return false;
  if (isSetupUtilityDismissed()) return false;
  const groups = state.STATE && state.STATE.groups && typeof state.STATE.groups === 'object' ? Object.keys(state.STATE.groups).length : 0;
  const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? filesCount(state.STATE.files) : 0;
  return groups === 0 && files === 0;
}

export function maybeAutoOpenSetupUtility() {
  if (!shouldAutoOpenSetupUtility()) return;
  setSetupAutoPromptedFor(setupUserId());
  if (shouldShowGetStartedLauncher()) {
    showGetStartedModal({ auto: true });
    return;
  }
  openSetupUtility({ auto: true, seedFromRoots: true });
}
