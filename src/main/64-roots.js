// The roots list of the Storage section: the active root (the `root` field)
// first, then the other tracked folders. Every change is saved at once.

function normalizeRootPath(path) {
  let out = String(path === null || path === undefined ? '' : path).trim();
  while (out.length > 1 && (out.endsWith('/') || out.endsWith('\\'))) out = out.slice(0, -1);
  return out;
}

// The active root first (when given), then the list's entries in order;
// no empty text, no repeat (exact comparison: case and separators count).
function normalizeRootPaths(list, activeRoot) {
  const out = [];
  const active = normalizeRootPath(activeRoot);
  if (active) out.push(active);
  for (const entry of Array.isArray(list) ? list : []) {
    const normal = normalizeRootPath(entry);
    if (normal && !out.includes(normal)) out.push(normal);
  }
  return out;
}

function rootDisplayName(path) {
  const normal = normalizeRootPath(path);
  const parts = normal.split(/[\\/]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : normal;
}

function activeRootText() {
  const field = byId('root');
  return field ? String(field.value === null || field.value === undefined ? '' : field.value) : '';
}

// Every other part of the page asks for the roots here.
function getRootPaths() {
  ROOT_PATHS = normalizeRootPaths(ROOT_PATHS, activeRootText());
  return ROOT_PATHS;
}

function renderRootList() {
  ROOT_PATHS = normalizeRootPaths(ROOT_PATHS, activeRootText());
  const list = byId('root-list');
  if (!list) return;
  list.replaceChildren();
  const active = ROOT_PATHS[0] || '';
  const removable = ROOT_PATHS.length > 1;
  for (const path of ROOT_PATHS) {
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

function reloadBrowserAtTop() {
  if (typeof refreshBrowser === 'function') {
    Promise.resolve()
      .then(() => refreshBrowser(''))
      .catch(() => {});
  }
}

async function removeRoot(path, wasActive) {
  ROOT_PATHS = ROOT_PATHS.filter((entry) => entry !== path);
  if (wasActive) {
    const field = byId('root');
    if (field) field.value = ROOT_PATHS[0] || '';
  }
  renderRootList();
  await saveSettings();
  reloadBrowserAtTop();
}

function pickedPath(answer) {
  const value = Array.isArray(answer) ? answer[0] : answer;
  return typeof value === 'string' && value !== '' ? value : null;
}

// The folder dialog, else a typed path; nothing when both yield nothing.
async function pickRootPath() {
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

async function changeRoot() {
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

async function addRoot() {
  try {
    const chosen = await pickRootPath();
    if (!chosen) return;
    ROOT_PATHS = normalizeRootPaths([...ROOT_PATHS, chosen], activeRootText());
    renderRootList();
    await saveSettings();
  } catch (err) {
    log('[warn] add root failed: ' + errorText(err));
    toast('Folder selection cancelled', 'idle');
  }
}

function bindRootButtons() {
  const change = byId('change-root');
  if (change) change.addEventListener('click', () => changeRoot());
  const add = byId('add-root');
  if (add) add.addEventListener('click', () => addRoot());
  const setup = byId('openSetupUtility');
  if (setup) {
    setup.addEventListener('click', () => {
      // The element shares its id with the set-up flow's opener: only a
      // function counts.
      if (typeof openSetupUtility === 'function') openSetupUtility({ auto: false, seedFromRoots: true });
    });
  }
}

bindRootButtons();
