// The set-up dialog's preview of what the run will do: the folders, how many
// are mapped to a group, and the files and feedback the sync estimates.
import { invoke } from '../../core/bridge.js';
import { byId, errorText, setText } from '../../core/dom.js';
import { assignmentForFolder, normalizeSetupSources, setupRootMode, setupState } from './state.js';

export function setupNumberText(value) {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '--';
}

export async function refreshSetupImpactPreview() {
  const put = (id, text) => setText(byId(id), text);
  if (!setupState.SETUP_MODE_SELECTED) {
    put('setupImpactRoots', '0');
    put('setupImpactMapped', '0');
    put('setupImpactMode', 'Choose a folder setup option first.');
    put('setupImpactFiles', '--');
    put('setupImpactFeedback', '--');
    put('setupImpactStatus', 'Pick an option above to preview impact.');
    return;
  }
  const fresh = setupRootMode() === 'fresh_velorin';
  const roots = fresh ? (setupState.SETUP_FRESH_ROOT ? [setupState.SETUP_FRESH_ROOT] : []) : normalizeSetupSources(setupState.SETUP_SOURCES);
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
