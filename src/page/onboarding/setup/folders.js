// The set-up dialog's folders: the fresh Velorin folder's place, the chosen
// folders with the group each is bound to (picker, Clear, Remove), and the
// Explore dialog's choice among them.
import { dialogOpen } from '../../core/bridge.js';
import { actionButton, byId, errorText, keepOrReplaceChildren, setText, textElement } from '../../core/dom.js';
import { log } from '../../core/log.js';
import { normalizeRootPath, rootDisplayName } from '../../core/roots.js';
import { refreshSetupImpactPreview } from './preview.js';
import {
  assignmentForFolder,
  groupLabelById,
  normalizeSetupSources,
  sanitizeSetupAssignments,
  setSetupStatus,
  setupGroupName,
  setupGroupWholeName,
  setupRootMode,
  setupState,
} from './state.js';
import { renderSetupStepper } from './stepper.js';

export function setSetupFreshRootPath(path) {
  setupState.SETUP_FRESH_ROOT = normalizeRootPath(path);
  setText(byId('setupFreshRootPath'), setupState.SETUP_FRESH_ROOT || 'No location selected yet.');
  refreshSetupImpactPreview();
}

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
  setupState.SETUP_SOURCES = normalizeSetupSources([...setupState.SETUP_SOURCES, ...picked]);
  renderSetupFolderList();
  setSetupStatus('');
  renderSetupStepper();
}

export function assignFolderToGroup(path, group) {
  const key = normalizeRootPath(path);
  if (!key) return;
  if (!group || !group.group_id) delete setupState.SETUP_FOLDER_ASSIGNMENTS[key];
  else setupState.SETUP_FOLDER_ASSIGNMENTS[key] = { group_id: group.group_id, name: group.name || group.group_id };
  renderSetupFolderList();
  refreshSetupImpactPreview();
}

export function renderSetupFolderList() {
  sanitizeSetupAssignments();
  const list = byId('setupFolderList');
  // Rows are kept or replaced by folder, so a changed group keeps the focus
  // on the same row's picker, and a removed row hands it to the next one.
  const fallback = () => byId('setupAddFolders');
  if (!setupState.SETUP_SOURCES.length) {
    if (list) keepOrReplaceChildren(list, [textElement('div', 'muted', 'No folders selected yet.')], { fallback });
    renderSetupExploreAssignFolders();
    refreshSetupImpactPreview();
    return;
  }
  const rows = [];
  for (const folder of setupState.SETUP_SOURCES) {
    if (!list) break;
    const assigned = assignmentForFolder(folder);
    const row = textElement('div', 'setup-folder-item');
    row.dataset.path = folder;
    row.dataset.key = folder;
    row.appendChild(textElement('span', 'setup-folder-path', folder));
    const badge = textElement('span', 'badge', 'Group: ' + (assigned ? groupLabelById(assigned.group_id) : 'Unassigned'));
    const assignedWhole = assigned ? setupGroupWholeName(assigned.group_id) : '';
    if (assignedWhole) badge.title = 'Group: ' + assignedWhole;
    row.appendChild(badge);
    const picker = textElement('select', 'setup-folder-picker');
    picker.setAttribute('aria-label', 'Group for ' + folder);
    const none = textElement('option', '', 'Unassigned');
    none.value = '';
    picker.appendChild(none);
    for (const group of setupState.SETUP_GROUPS) {
      const option = textElement('option', '', setupGroupName(group));
      option.value = group.group_id;
      // A cut name is whole on hover and to a screen reader.
      const whole = setupGroupWholeName(group.group_id);
      if (whole) {
        option.title = whole;
        option.setAttribute('aria-label', whole);
      }
      picker.appendChild(option);
    }
    picker.value = assigned ? assigned.group_id : '';
    picker.addEventListener('change', () => {
      const group = setupState.SETUP_GROUPS.find((g) => g.group_id === picker.value);
      assignFolderToGroup(folder, group || null);
    });
    const clear = actionButton('Clear', () => assignFolderToGroup(folder, null));
    clear.className = 'btn btn-sm btn-outline setup-folder-clear';
    clear.setAttribute('aria-label', 'Clear group of ' + folder);
    const remove = actionButton('Remove', () => {
      setupState.SETUP_SOURCES = setupState.SETUP_SOURCES.filter((p) => p !== folder);
      delete setupState.SETUP_FOLDER_ASSIGNMENTS[folder];
      renderSetupFolderList();
      renderSetupStepper();
    });
    remove.className = 'btn btn-sm btn-outline setup-folder-remove';
    remove.setAttribute('aria-label', 'Remove ' + folder);
    row.append(picker, clear, remove);
    rows.push(row);
  }
  if (list) keepOrReplaceChildren(list, rows, { fallback });
  renderSetupExploreAssignFolders();
  refreshSetupImpactPreview();
}

export function setupExploreCandidates() {
  if (setupState.SETUP_MODE_SELECTED && setupRootMode() === 'fresh_velorin') {
    return setupState.SETUP_FRESH_ROOT ? [normalizeRootPath(setupState.SETUP_FRESH_ROOT)] : [];
  }
  return normalizeSetupSources(setupState.SETUP_SOURCES);
}

export function renderSetupExploreAssignFolders() {
  const select = byId('setupExploreAssignFolder');
  if (!select) return;
  const before = select.value;
  const candidates = setupExploreCandidates();
  select.replaceChildren();
  const first = textElement('option', '', candidates.length ? 'Select a folder...' : 'No folders selected');
  first.value = '';
  select.appendChild(first);
  for (const path of candidates) {
    const option = textElement('option', '', rootDisplayName(path) || path);
    option.value = path;
    option.title = path;
    select.appendChild(option);
  }
  if (before && candidates.includes(before)) select.value = before;
  else select.value = candidates.length === 1 ? candidates[0] : '';
}

export function currentSetupExploreFolder() {
  const select = byId('setupExploreAssignFolder');
  return normalizeRootPath(select ? select.value : '');
}
