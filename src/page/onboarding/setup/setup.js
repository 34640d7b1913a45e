// The set-up dialog's wiring: its buttons and fields, and what the page's
// events do to it (a sign-out closes it and forgets the last user's choices,
// the data reset puts its state back, a settings load may open it by itself).
import { byId, errorText } from '../../core/dom.js';
import { on } from '../../core/events.js';
import { log } from '../../core/log.js';
import { state } from '../../core/state.js';
import { bindModalBackdrop } from '../../frame/dialogs.js';
import { cancelSetupSearchTimers, closeSetupUtility, maybeAutoOpenSetupUtility, openSetupUtility, setSetupMode } from './dialog.js';
import {
  closeSetupExploreGroups,
  loadSetupExploreGroups,
  openSetupExploreGroups,
  queueSetupExploreSearch,
  renderSetupExploreList,
  setupExplorePages,
  syncSetupExploreFiltersFromInputs,
} from './explore.js';
import { addSetupFolders, renderSetupFolderList } from './folders.js';
import { stopSetupSyncMonitor } from './monitor.js';
import { refreshSetupImpactPreview } from './preview.js';
import { runSetupUtility } from './run.js';
import { createSetupGroup, loadSetupGroups, onSetupGroupSearchInput, renderSetupGroupList } from './search.js';
import { setSetupAutoPromptedFor, setSetupStatus, setupState } from './state.js';
import { renderSetupStepper, setSetupStep } from './stepper.js';

// Signed out, the dialog closes without marking anything dismissed, the
// monitor stops, and the next user may be offered the set-up again.
on('signed-out', () => {
  setSetupAutoPromptedFor('');
  closeSetupUtility(false);
  stopSetupSyncMonitor();
});
on('user-left', () => clearSetupOfLastUser());
on('data-reset', () => resetSetupUtilityState());
on('settings-applied', () => maybeAutoOpenSetupUtility());

// After the page's data reset: the selection, assignments, fresh folder,
// group list and filter, the run flag and the automatic-opening mark of
// this page load return to their first values, and the monitor stops.
export function resetSetupUtilityState() {
  setupState.SETUP_SOURCES = [];
  setupState.SETUP_FOLDER_ASSIGNMENTS = {};
  setupState.SETUP_FRESH_ROOT = '';
  setupState.SETUP_GROUPS = [];
  setupState.SETUP_GROUP_FILTER = '';
  state.SETUP_RUNNING = false;
  setSetupAutoPromptedFor('');
  stopSetupSyncMonitor();
}

// After a sign-out: the set-up flow's selection and groups, and the
// Explore dialog's last page, are the last user's and go.
export function clearSetupOfLastUser() {
  resetSetupUtilityState();
  setupState.SETUP_EXPLORE_ROWS = [];
  setupState.SETUP_EXPLORE_TOTAL = 0;
  setupState.SETUP_EXPLORE_PAGE = 1;
  setupState.SETUP_GROUP_SEARCH_SEQ += 1;
  cancelSetupSearchTimers();
  renderSetupGroupList();
  renderSetupExploreList();
}

export function initSetupUtility() {
  const bind = (id, type, handler) => {
    const node = byId(id);
    if (node) node.addEventListener(type, handler);
  };
  // The Storage section's "Velorin Setup…" button opens the set-up seeded
  // from the roots; the empty states' "Open Velorin Setup" buttons are wired
  // by their own panes.
  bind('openSetupUtility', 'click', () => openSetupUtility({ auto: false, seedFromRoots: true }));
  bind('closeSetup', 'click', () => closeSetupUtility());
  bindModalBackdrop('setupModal', () => closeSetupUtility());
  bindModalBackdrop('setupExploreGroupsModal', () => closeSetupExploreGroups());
  bind('setupChooseTrackRoots', 'click', () => {
    setSetupMode('track_roots');
    setSetupStatus('');
  });
  bind('setupChooseFresh', 'click', () => {
    setSetupMode('fresh_velorin');
    setSetupStatus('');
  });
  for (const chip of document.querySelectorAll('#setupModal [data-setup-step]')) {
    chip.addEventListener('click', () => setSetupStep(Number(chip.getAttribute('data-setup-step'))));
  }
  bind('setupBack', 'click', () => setSetupStep(setupState.SETUP_STEP - 1));
  bind('setupNext', 'click', () => setSetupStep(setupState.SETUP_STEP + 1));
  bind('setupAddFolders', 'click', () => addSetupFolders().catch((err) => log('[setup] ' + errorText(err))));
  bind('setupClearFolders', 'click', () => {
    setupState.SETUP_SOURCES = [];
    setupState.SETUP_FOLDER_ASSIGNMENTS = {};
    renderSetupFolderList();
    setSetupStatus('');
    renderSetupStepper();
  });
  bind('setupGroupSearch', 'input', onSetupGroupSearchInput);
  bind('setupCreateGroup', 'click', () => createSetupGroup());
  bind('setupRefreshGroups', 'click', () => loadSetupGroups({ silent: false }));
  bind('setupExploreGroups', 'click', openSetupExploreGroups);
  bind('closeSetupExploreGroups', 'click', closeSetupExploreGroups);
  bind('setupExploreCloseBottom', 'click', closeSetupExploreGroups);
  bind('setupExploreSearch', 'input', () => queueSetupExploreSearch(true));
  bind('setupExploreCategory', 'input', () => queueSetupExploreSearch(true));
  for (const id of ['setupExploreScope', 'setupExploreVisibility', 'setupExploreSort']) {
    bind(id, 'change', () => queueSetupExploreSearch(true));
  }
  bind('setupExploreAssignFolder', 'change', renderSetupExploreList);
  bind('setupExploreRefresh', 'click', () => {
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({ resetPage: true });
  });
  bind('setupExplorePrev', 'click', () => {
    if (setupState.SETUP_EXPLORE_LOADING || setupState.SETUP_EXPLORE_PAGE <= 1) return;
    setupState.SETUP_EXPLORE_PAGE -= 1;
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({});
  });
  bind('setupExploreNext', 'click', () => {
    if (setupState.SETUP_EXPLORE_LOADING || setupState.SETUP_EXPLORE_PAGE >= setupExplorePages()) return;
    setupState.SETUP_EXPLORE_PAGE += 1;
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({});
  });
  bind('setupRefreshImpact', 'click', () => refreshSetupImpactPreview());
  bind('runSetup', 'click', () => {
    const run = byId('runSetup');
    if (run && run.dataset.postrun === '1') closeSetupUtility(false);
    else runSetupUtility();
  });
}
