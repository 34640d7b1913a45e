// The set-up dialog's preview of what the run will do: the folders, how many
// are mapped to a group, and the files and feedback the sync estimates.
import { invoke } from '../../core/bridge.js';
import { byId, errorText, setText } from '../../core/dom.js';
import { getRootPaths } from '../../core/roots.js';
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
  // The estimate counts the roots tracked now: folders the run has yet to
  // make roots are not in it, and a count for them would read 0.
  const tracked = new Set(getRootPaths().map((path) => String(path).replace(/\/+$/, '')));
  const untracked = roots.filter((root) => !tracked.has(String(root).replace(/\/+$/, ''))).length;
  if (untracked > 0) {
    put('setupImpactFiles', 'not yet known');
    put('setupImpactFeedback', 'not yet known');
    put('setupImpactStatus', 'Files and feedback are counted once setup has applied these folders; the first sync shows its preview before it starts.');
    return;
  }
  try {
    const est = (await invoke('estimate_sync', {})) || {};
    const files = est.candidate_count === undefined || est.candidate_count === null ? null : est.candidate_count;
    let feedback = est.feedback_count;
    if (feedback === undefined || feedback === null) {
      const part = (v) => (v === undefined || v === null ? 0 : v);
      feedback = part(est.new_count) + part(est.changed_count);
    }
    const estimate = (value) => (setupNumberText(value) === '--' ? '--' : '~' + setupNumberText(value));
    put('setupImpactFiles', estimate(files));
    put('setupImpactFeedback', estimate(feedback));
    put('setupImpactStatus', 'Estimate based on your current settings. Final values update after setup is applied.');
  } catch (err) {
    put('setupImpactStatus', 'Estimate unavailable: ' + errorText(err));
  }
}
