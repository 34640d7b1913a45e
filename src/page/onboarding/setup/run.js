// The set-up run: the folders saved as the roots (a failed save ends it),
// each folder bound to its group (a group made for it when asked), the
// state repaired and read again, the files listed, and the first sync
// started with its monitor, or the dialog closed.
import { invoke } from '../../core/bridge.js';
import { byId, errorText } from '../../core/dom.js';
import { basenameFromPath, sanitizeGroupFolderBase } from '../../core/file-names.js';
import { log } from '../../core/log.js';
import { getRootPaths, normalizeRootPath } from '../../core/roots.js';
import { apiBase, isSignedIn } from '../../core/session.js';
import { refreshStateCopy } from '../../core/state-copy.js';
import { setRootPaths, state } from '../../core/state.js';
import { saveSettingsOrFail } from '../../settings/settings-save.js';
import { renderRootList } from '../../sync/roots.js';
import { markOnboardingTimestamp, renderOnboardingUI, setSetupUtilityDismissed } from '../onboarding-state.js';
import { closeSetupUtility, setSetupRunButton } from './dialog.js';
import { renderSetupFolderList, setSetupFreshRootPath } from './folders.js';
import { renderSetupSyncProgress, startSetupSyncMonitor, stopSetupSyncMonitor, summarizeSetupSyncRoots } from './monitor.js';
import { normalizeSetupGroups, renderSetupGroupList } from './search.js';
import {
  assignmentForFolder,
  normalizeSetupSources,
  setSetupStatus,
  setupRootMode,
  setSetupAutoPromptedFor,
  setupState,
  setupTrimmed,
  setupUserId,
  suggestedSetupFreshRoot,
} from './state.js';
import { renderSetupStepper, setSetupStep } from './stepper.js';
import { confirmSyncBudget } from '../../sync/sync-estimate.js';
import { toast } from '../../frame/navigation.js';
import { refreshBrowser } from '../../workspace/files.js';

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
  renderRootList();
  // A save that fails ends the run before any group, mapping or sync.
  await saveSettingsOrFail();
  return list;
}

export function setupChecked(id) {
  const node = byId(id);
  return !!(node && node.checked);
}

export async function confirmSetupSync() {
  return confirmSyncBudget({ interactive: false, preview: true });
}

export async function runSetupUtility() {
  if (state.SETUP_RUNNING) return;
  if (!isSignedIn()) {
    setSetupStatus('Sign in first to run setup.');
    toast('Sign in first', 'error');
    return;
  }
  if (!setupState.SETUP_MODE_SELECTED) {
    setSetupStatus('Choose how you want to set up folders first.');
    return;
  }
  const mode = setupRootMode();
  if (mode === 'track_roots' && !setupState.SETUP_SOURCES.length) {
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
      if (!setupState.SETUP_FRESH_ROOT) {
        const suggestion = suggestedSetupFreshRoot();
        if (!suggestion) {
          setSetupStatus('Could not determine the default Velorin folder.');
          return;
        }
        setSetupFreshRootPath(suggestion);
      }
      roots = await applySetupRoots([setupState.SETUP_FRESH_ROOT]);
    } else {
      roots = await applySetupRoots(setupState.SETUP_SOURCES);
      setSetupStatus('Applying folder to group mappings...');
      for (let i = 0; i < roots.length; i++) {
        const root = roots[i];
        let assigned = assignmentForFolder(root);
        const base = basenameFromPath(root);
        if (!assigned && autoCreate) {
          const name = sanitizeGroupFolderBase(base || 'Group ' + (i + 1));
          const answer = await invoke('create_group_for_setup', { name });
          const gid = setupTrimmed(answer && answer.group_id);
          const gname = setupTrimmed(answer && answer.name) || name;
          if (gid) {
            created += 1;
            setupState.SETUP_GROUPS = normalizeSetupGroups([...setupState.SETUP_GROUPS, { group_id: gid, name: gname }]);
            setupState.SETUP_FOLDER_ASSIGNMENTS[normalizeRootPath(root)] = { group_id: gid, name: gname };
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
    // The copy read right after the repair (a failed read keeps the last).
    const stateAfter = (await refreshStateCopy()) ? state.STATE : null;
    try {
      await refreshBrowser('');
    } catch (err) {
      log('[setup] ' + errorText(err));
    }
    let syncStarted = false;
    // The roots, groups and markers are applied by now: a sync that cannot
    // start is the sync's failure, said with its reason, not the set-up's.
    let syncError = null;
    if (runSync) {
      setSetupStatus('Setup complete. Starting sync...');
      const budget = (await confirmSetupSync()) || {};
      if (budget.ok) {
        const rootInput = byId('root');
        try {
          await invoke('sync_once', {
            apiBase: apiBase(),
            rootPath: rootInput ? rootInput.value : roots[0],
            rootPaths: getRootPaths(),
            generateFeedback: budget.generate_feedback,
          });
          syncStarted = true;
          startSetupSyncMonitor(roots);
        } catch (err) {
          syncError = errorText(err) || 'unknown error';
          log('[setup-sync] ' + syncError);
        }
      }
    }
    if (mode === 'fresh_velorin') toast('Setup complete. Velorin folder ready at ' + roots[0] + '.', 'ok');
    else {
      toast(
        'Setup complete: ' + roots.length + ' folders added, ' + mapped + ' folders mapped, ' + created +
          ' groups created.',
        'ok',
      );
    }
    markOnboardingTimestamp('setup_completed_at', 'onboarding_setup_completed', {
      mode,
      roots: roots.length,
      mapped,
      created_groups: created,
    });
    setSetupUtilityDismissed(true);
    setupState.SETUP_SOURCES = roots.slice();
    setSetupAutoPromptedFor(setupUserId());
    if (syncStarted) {
      setSetupRunButton(true);
      setSetupStatus('Setup applied. Initial sync is running; monitor progress by folder below.');
      setSetupStep(3);
      renderSetupSyncProgress(summarizeSetupSyncRoots(stateAfter || state.STATE || {}, roots), { syncing: true });
    } else if (syncError !== null) {
      // The dialog stays open on what was done and why the sync did not start.
      state.SETUP_RUNNING = false;
      setSetupStatus(
        'Setup applied: ' + roots.length + ' folders added, ' + mapped + ' folders mapped, ' + created +
          ' groups created. The first sync did not start: ' + syncError,
      );
      toast('Failed to sync: ' + syncError, 'error');
    } else {
      state.SETUP_RUNNING = false;
      closeSetupUtility(false);
    }
    renderOnboardingUI();
  } catch (err) {
    const text = errorText(err);
    setSetupStatus('Setup failed: ' + text);
    toast('Setup failed', 'error');
    log('[setup] ' + text);
  } finally {
    state.SETUP_RUNNING = false;
    setSetupControlsDisabled(false);
    renderSetupStepper();
  }
}
