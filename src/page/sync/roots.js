// The roots list of the Storage section: the active root (the `root` field)
// first, then the other tracked folders. Every change is saved at once.
import { dialogOpen } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { log } from '../core/log.js';
import { activeRootText, normalizeRootPaths } from '../core/roots.js';
import { setRootPaths, state } from '../core/state.js';
import { saveSettings } from '../settings/settings-save.js';
import { toast } from '../frame/navigation.js';

// The list follows the roots a load rebuilt and every save.
on('roots-changed', () => renderRootList());
on('settings-saved', () => renderRootList());

export function renderRootList() {
  setRootPaths(normalizeRootPaths(state.ROOT_PATHS, activeRootText()));
  const list = byId('root-list');
  if (!list) return;
  list.replaceChildren();
  const active = state.ROOT_PATHS[0] || '';
  const removable = state.ROOT_PATHS.length > 1;
  for (const path of state.ROOT_PATHS) {
    const row = document.createElement('div');
    row.className = 'root-item';
    const label = document.createElement('span');
    label.className = 'root-path';
    label.textContent = path;
    label.title = path;
    row.appendChild(label);
    if (removable) {
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'btn btn-link root-remove';
      remove.textContent = 'Remove';
      remove.addEventListener('click', () => removeRoot(path, path === active));
      row.appendChild(remove);
    }
    list.appendChild(row);
  }
}

export function reloadBrowserAtTop() {
  Promise.resolve()
    .then(() => emit('files-changed', { folder: '' }))
    .catch(() => {});
}

export async function removeRoot(path, wasActive) {
  setRootPaths(state.ROOT_PATHS.filter((entry) => entry !== path));
  if (wasActive) {
    const field = byId('root');
    if (field) field.value = state.ROOT_PATHS[0] || '';
  }
  renderRootList();
  await saveSettings();
  reloadBrowserAtTop();
}

export function pickedPath(answer) {
  const value = Array.isArray(answer) ? answer[0] : answer;
  return typeof value === 'string' && value !== '' ? value : null;
}

// The folder dialog, else a typed path; nothing when both yield nothing.
export async function pickRootPath() {
  try {
    const chosen = pickedPath(await dialogOpen({ directory: true, multiple: false }));
    if (chosen) return chosen;
  } catch (err) {
    log('[warn] choose folder failed: ' + errorText(err));
  }
  const typed = window.prompt('Paste a folder path to use as a root:');
  if (typed === null || typed === undefined) return null;
  const trimmed = String(typed).trim();
  return trimmed || null;
}

export async function changeRoot() {
  try {
    const chosen = await pickRootPath();
    if (!chosen) return;
    const field = byId('root');
    if (field) field.value = chosen;
    renderRootList();
    await saveSettings();
    reloadBrowserAtTop();
  } catch (err) {
    log('[warn] choose folder failed: ' + errorText(err));
    toast('Folder selection cancelled', 'idle');
  }
}

export async function addRoot() {
  try {
    const chosen = await pickRootPath();
    if (!chosen) return;
    setRootPaths(normalizeRootPaths([...state.ROOT_PATHS, chosen], activeRootText()));
    renderRootList();
    await saveSettings();
  } catch (err) {
    log('[warn] add root failed: ' + errorText(err));
    toast('Folder selection cancelled', 'idle');
  }
}

export function bindRootButtons() {
  const change = byId('change-root');
  if (change) change.addEventListener('click', () => changeRoot());
  const add = byId('add-root');
  if (add) add.addEventListener('click', () => addRoot());
}
