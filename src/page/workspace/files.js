// File browser: the all-roots view (one section per root with its group
// folders) and the folder view of the active root, with breadcrumbs, the
// filters of ignored and empty entries, sorting, selection and Up. The
// actions that change the roots hook into the rows built here.
import { invoke } from '../core/bridge.js';
import { HIDE_EMPTY_FOLDERS_KEY, ROOT_COLLAPSED_PREFIX, SHOW_INELIGIBLE_KEY } from '../core/config.js';
import { byId, errorText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { getDocIdForRel } from '../core/file-names.js';
import { groupIdForRel, isGroupFolder, stripGroupId } from '../core/group-paths.js';
import { hooks } from '../core/hooks.js';
import { log } from '../core/log.js';
import { getRootPaths, normalizeRootPath, rootDisplayName } from '../core/roots.js';
import { refreshStateCopy } from '../core/state-copy.js';
import { pageState, setAllRootsMode, state } from '../core/state.js';
import { setStorageFlag, storageGet, storageSet } from '../core/storage.js';
import { showFeedbackForFile } from '../documents/documents.js';
import { getLatestFeedbackTs } from '../documents/feedback.js';
import { renderGroupMetaHeader } from '../groups/group-card.js';
import { openShareDialog } from '../groups/invites.js';
import { getNotifScoreForDoc } from '../notifications/notif-model.js';
import { bindRovingKeys, focusElement, isMenuKey, setRovingStop } from '../frame/keys.js';
import { rowWindowOf, windowRows } from '../frame/row-window.js';
import { bindPanelToggle, bindSelect } from '../settings/settings-nav.js';
import { renderSyncProgress } from '../sync/sync.js';
import { browserRootField, isGroupFolderName, joinRel } from './paths.js';

export const filesState = pageState({
  // The folder shown before the all-roots view, for the way back.
  LAST_FOLDER_BEFORE_ALL: '',
  // The two filters, kept in local storage.
  SHOW_INELIGIBLE: storageGet(SHOW_INELIGIBLE_KEY, '0') === '1',
  HIDE_EMPTY_FOLDERS: storageGet(HIDE_EMPTY_FOLDERS_KEY, '0') === '1',
  // Whether a folder holds an eligible file, by root and folder.
  FOLDER_CONTENT_CACHE: new Map(),
  // The back end's file filters (get_file_filters), these until it answers.
  IGNORED_DIR_NAMES: new Set([
    '.git',
    '.hg',
    '.svn',
    '.idea',
    '.vscode',
    'node_modules',
    '__pycache__',
    '.venv',
    'venv',
    'dist',
    'build',
    'target',
    '.velorin-trash',
  ]),
  IGNORED_FILE_PATTERNS: ['.ds_store', '~$', '.swp', '.swx', '.tmp'],
  ALLOWED_EXTENSIONS: new Set([
    '.txt', '.md', '.mdx', '.rtf', '.rtfd', '.html', '.htm', '.csv', '.json', '.yaml', '.yml', '.tex', '.py', '.js',
    '.jsx', '.ts', '.tsx', '.java', '.c', '.cpp', '.cs', '.go', '.rb', '.rs', '.xml', '.ini', '.cfg', '.toml', '.sql',
    '.ipynb', '.pdf', '.doc', '.docx', '.ppt', '.pptx', '.xls', '.xlsx', '.odt', '.ods', '.odp', '.pages', '.numbers',
    '.key',
  ]),
});

export function setShowIneligible(value) {
  filesState.SHOW_INELIGIBLE = value;
}
export function setFolderContentCache(value) {
  filesState.FOLDER_CONTENT_CACHE = value;
}

// A load fills the toggles and reads the filters (the load waits for them);
// a save redraws the all-roots view; the open document's row is marked.
on('roots-changed', () => updateAllRootsToggle());
on('settings-loaded', () => loadFileFilters());
on('settings-saved', () => {
  if (state.ALL_ROOTS_MODE) renderAllRoots();
});
on('document-opened', ({ relPath }) => highlightOpenFile(relPath));
on('data-reset', () => {
  filesState.SHOW_INELIGIBLE = false;
  filesState.HIDE_EMPTY_FOLDERS = false;
  filesState.FOLDER_CONTENT_CACHE = new Map();
  filesState.LAST_FOLDER_BEFORE_ALL = '';
});

export const FILE_VIEW = { sort: 'name', filter: 'all' };
export const FOLDER_CHECK_DEPTH = 3;

// Bumped by every view change; an all-roots render that was overtaken stops
// adding sections.
export let BROWSER_VIEW_SEQ = 0;

// The toolbar controls that only act inside a root.
export const FOLDER_VIEW_CONTROL_IDS = [
  'filesActionsToggle',
  'fileSort',
  'fileFilter',
  'up',
  'newFolder',
  'newNote',
  'renameSelected',
  'deleteSelected',
  'addFiles',
  'importClipboard',
  'importFolder',
  'filesMoreToggle',
];

// --- filters ---

export function normalizeFilterList(list) {
  if (!Array.isArray(list) || list.length === 0) return null;
  return list.map((entry) => String(entry === null || entry === undefined ? '' : entry).toLowerCase());
}

export async function loadFileFilters() {
  try {
    const answer = await invoke('get_file_filters', {});
    const dirs = normalizeFilterList(answer && answer.ignored_dir_names);
    const patterns = normalizeFilterList(answer && answer.ignored_file_patterns);
    const exts = normalizeFilterList(answer && answer.allowed_extensions);
    if (dirs) filesState.IGNORED_DIR_NAMES = new Set(dirs);
    if (patterns) filesState.IGNORED_FILE_PATTERNS = patterns;
    if (exts) filesState.ALLOWED_EXTENSIONS = new Set(exts);
    return true;
  } catch (err) {
    log('[filters] load failed: ' + errorText(err));
    return false;
  }
}

export function shouldSkipDirName(name) {
  const lower = String(name === null || name === undefined ? '' : name).toLowerCase();
  return lower.startsWith('.') || filesState.IGNORED_DIR_NAMES.has(lower);
}

export function isAllowedFileName(name) {
  const lower = String(name === null || name === undefined ? '' : name).toLowerCase();
  if (!lower || lower.startsWith('.') || lower.startsWith('~$')) return false;
  for (const pattern of filesState.IGNORED_FILE_PATTERNS) if (pattern && lower.endsWith(pattern)) return false;
  const dot = lower.lastIndexOf('.');
  if (dot < 0) return false;
  return filesState.ALLOWED_EXTENSIONS.has(lower.slice(dot));
}

// --- collapse state of the root sections ---

export function collapseKey(root) {
  return ROOT_COLLAPSED_PREFIX + root;
}

export function isRootCollapsed(root) {
  return storageGet(collapseKey(root), '0') === '1';
}

export function setRootCollapsed(root, collapsed) {
  setStorageFlag(collapseKey(root), collapsed);
}

// --- the folder-content probe ---

// Whether a folder holds an eligible file within `depth` levels below it.
// Options: { root, depth }; a root text may also be passed directly.
export async function folderHasEligibleFiles(relPath, options, depthArg) {
  const opts = typeof options === 'string' ? { root: options, depth: depthArg } : options || {};
  const root = normalizeRootPath(opts.root ? opts.root : browserRootField());
  const rel = String(relPath === null || relPath === undefined ? '' : relPath);
  const key = root + '::' + rel;
  if (filesState.FOLDER_CONTENT_CACHE.has(key)) return filesState.FOLDER_CONTENT_CACHE.get(key);
  const depth = Number.isFinite(opts.depth) ? opts.depth : FOLDER_CHECK_DEPTH;
  let listing;
  try {
    listing = await invoke('list_dir', { path: rel, rootPath: root, root_path: root });
  } catch (err) {
    log('[folder-check] ' + errorText(err));
    return true;
  }
  const items = listing && Array.isArray(listing.items) ? listing.items : [];
  for (const item of items) {
    if (!item) continue;
    if (item.is_dir) {
      if (shouldSkipDirName(item.name)) continue;
      if (depth > 0) {
        const childRel = item.rel ? item.rel : rel + '/' + item.name;
        if (await folderHasEligibleFiles(childRel, { root, depth: depth - 1 })) {
          filesState.FOLDER_CONTENT_CACHE.set(key, true);
          return true;
        }
      }
    } else if (isAllowedFileName(item.name)) {
      filesState.FOLDER_CONTENT_CACHE.set(key, true);
      return true;
    }
  }
  filesState.FOLDER_CONTENT_CACHE.set(key, false);
  return false;
}

// --- filtering and sorting of a folder's items ---

export async function filterBrowserItemsAsync(items, rootOverride) {
  const list = Array.isArray(items) ? items.filter((item) => item && typeof item === 'object') : [];
  const root = rootOverride || browserRootField();
  // Only folders are probed, all at once; everything else counts as holding files.
  const answers = filesState.HIDE_EMPTY_FOLDERS ? new Array(list.length).fill(true) : null;
  if (answers) {
    const probed = [];
    list.forEach((item, i) => {
      if (item.is_dir && !shouldSkipDirName(item.name)) probed.push(i);
    });
    const found = await Promise.all(probed.map((i) => folderHasEligibleFiles(list[i].rel || list[i].name, { root })));
    probed.forEach((i, k) => {
      answers[i] = found[k];
    });
  }
  const kept = [];
  let hiddenFiles = 0;
  let hiddenEmpty = 0;
  list.forEach((item, i) => {
    if (item.is_dir) {
      if (shouldSkipDirName(item.name)) return;
      if (answers && !answers[i]) {
        hiddenEmpty += 1;
        return;
      }
      kept.push(item);
      return;
    }
    // Only an ignored file shown is marked (a mark on each of 100,000
    // entries costs each a larger object).
    if (!isAllowedFileName(item.name)) {
      if (!filesState.SHOW_INELIGIBLE) {
        hiddenFiles += 1;
        return;
      }
      item.eligible = false;
    } else if (item.eligible === false) {
      delete item.eligible;
    }
    kept.push(item);
  });
  return { items: kept, hiddenFiles, hiddenEmpty };
}

export function rowFeedbackTs(item, root) {
  if (item.is_dir) return 0;
  const docId = getDocIdForRel(item.rel, root);
  return docId ? Number(getLatestFeedbackTs(docId)) || 0 : 0;
}

export function rowNotifScore(item, root) {
  if (item.is_dir) return 0;
  const docId = getDocIdForRel(item.rel, root);
  return docId ? Number(getNotifScoreForDoc(docId)) || 0 : 0;
}

// The locale-aware order of names (what localeCompare gives), made once at
// the first sort: making a collator loads the locale's collation data, about
// 6 ms that the page's start would otherwise spend before its first command.
export let FILE_NAME_COLLATOR = null;
export function compareFileNames(a, b) {
  if (!FILE_NAME_COLLATOR) FILE_NAME_COLLATOR = new Intl.Collator();
  return FILE_NAME_COLLATOR.compare(a, b);
}

// The locale of that order, for list_dir to answer in it (the page then
// only checks the order instead of sorting).
export function fileNameCollation() {
  if (!FILE_NAME_COLLATOR) FILE_NAME_COLLATOR = new Intl.Collator();
  return FILE_NAME_COLLATOR.resolvedOptions().locale;
}

// Whether `list` is already in the order of `compare`: one pass, where a
// sort of 100,000 names takes the better part of a second.
export function inOrder(list, compare) {
  for (let i = 1; i < list.length; i++) if (compare(list[i - 1], list[i]) > 0) return false;
  return true;
}

export function applyFileView(items, root) {
  const list = Array.isArray(items) ? items.slice() : [];
  const filter = FILE_VIEW.filter || 'all';
  let kept = list;
  if (filter === 'files') kept = list.filter((item) => !item.is_dir);
  else if (filter === 'folders') kept = list.filter((item) => item.is_dir);
  else if (filter === 'with_feedback') kept = list.filter((item) => !item.is_dir && rowFeedbackTs(item, root) > 0);
  else if (filter === 'with_notif') kept = list.filter((item) => !item.is_dir && rowNotifScore(item, root) > 0);
  const sort = FILE_VIEW.sort || 'name';
  const byName = (a, b) => compareFileNames(String(a.name || ''), String(b.name || ''));
  const keyOf = (item) => {
    if (sort === 'size') return Number(item.size) || 0;
    if (sort === 'feedback') return rowFeedbackTs(item, root);
    if (sort === 'notif') return rowNotifScore(item, root);
    return 0;
  };
  // By name the items (a copy already) sort as they are: no key to carry,
  // for 100,000 items a copy fewer and quicker.
  if (sort === 'name') {
    const order = (a, b) => {
      if (!!a.is_dir !== !!b.is_dir) return a.is_dir ? -1 : 1;
      return byName(a, b);
    };
    return inOrder(kept, order) ? kept : kept.sort(order);
  }
  const decorated = kept.map((item) => ({ item, key: keyOf(item) }));
  decorated.sort((a, b) => {
    if (!!a.item.is_dir !== !!b.item.is_dir) return a.item.is_dir ? -1 : 1;
    if (sort !== 'name' && !a.item.is_dir && b.key !== a.key) return b.key - a.key;
    return byName(a.item, b.item);
  });
  return decorated.map((entry) => entry.item);
}

// --- small builders ---

export function makeEl(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

export function makeLinkButton(text, onClick) {
  const button = makeEl('button', 'btn btn-link', text);
  button.type = 'button';
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick(event);
  });
  return button;
}

export function openSetupFromBrowser() {
  hooks.openSetupUtility({ auto: false, seedFromRoots: true });
}

export function emptyCard(title, text, withImport) {
  const card = makeEl('div', 'card empty-card');
  card.appendChild(makeEl('div', 'empty-title', title));
  card.appendChild(makeEl('div', 'muted', text));
  const actions = makeEl('div', 'row compact');
  const setup = makeEl('button', 'btn btn-sm btn-primary', 'Open Velorin Setup');
  setup.type = 'button';
  setup.addEventListener('click', openSetupFromBrowser);
  actions.appendChild(setup);
  if (withImport) {
    const importButton = makeEl('button', 'btn btn-sm', 'Import Folder');
    importButton.type = 'button';
    // The toolbar's Import Folder (file-actions.js) does the import.
    importButton.addEventListener('click', () => {
      const toolbar = byId('importFolder');
      if (toolbar) toolbar.click();
    });
    actions.appendChild(importButton);
  }
  card.appendChild(actions);
  return card;
}

export function refreshBrowserExtras() {
  renderGroupMetaHeader();
  emit('files-shown');
}

// --- the all-roots view ---

export async function enterAllRootsView() {
  setAllRootsMode(true);
  await renderAllRoots();
  updateAllRootsToggle();
}

export async function openRootFolder(root, rel) {
  await setActiveRoot(root);
  setAllRootsMode(false);
  updateAllRootsToggle();
  await hooks.refreshBrowser(rel || '');
}

// How long a root may take to list before its section says it does not answer.
const ROOT_ANSWER_WAIT_MS = 3000;

export async function renderRootSection(pane, root, seq) {
  const section = makeEl('div', 'root-section');
  section.dataset.root = root;
  const head = makeEl('div', 'root-head row compact');
  const collapsed = isRootCollapsed(root);
  const toggle = makeEl('button', 'btn btn-sm root-collapse', collapsed ? '+' : '–');
  toggle.type = 'button';
  const rootName = rootDisplayName(root);
  const title = makeEl('span', 'root-title', rootName);
  const meta = makeEl('span', 'muted root-meta', '');
  const open = makeLinkButton('Open', () => openRootFolder(root, ''));
  open.setAttribute('aria-label', 'Open ' + rootName);
  head.append(toggle, title, meta, open);
  const body = makeEl('div', 'root-items');
  body.id = 'root-items-' + (++ROOT_SECTION_SEQ);
  body.hidden = collapsed;
  toggle.setAttribute('aria-label', rootName);
  toggle.setAttribute('aria-controls', body.id);
  toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
  toggle.addEventListener('click', () => {
    const now = !isRootCollapsed(root);
    setRootCollapsed(root, now);
    body.hidden = now;
    toggle.textContent = now ? '+' : '–';
    toggle.setAttribute('aria-expanded', now ? 'false' : 'true');
  });
  section.append(head, body);
  if (seq !== BROWSER_VIEW_SEQ) return false;
  pane.appendChild(section);

  // A root that does not answer (a hung share) is marked as such and
  // holds back no other root's section.
  const slow = setTimeout(() => {
    section.classList.add('root-slow');
    meta.textContent = 'Not answering';
  }, ROOT_ANSWER_WAIT_MS);
  let listing;
  try {
    listing = await invoke('list_dir', { path: '', rootPath: root, root_path: root });
  } catch (err) {
    meta.textContent = 'Unable to read root';
    body.appendChild(makeEl('div', 'muted', errorText(err)));
    return seq === BROWSER_VIEW_SEQ;
  } finally {
    clearTimeout(slow);
    section.classList.remove('root-slow');
  }
  const items = listing && Array.isArray(listing.items) ? listing.items : [];
  let folders = items.filter(
    (item) => item && item.is_dir && !shouldSkipDirName(item.name) && isGroupFolderName(item.name),
  );
  let hiddenEmpty = 0;
  if (filesState.HIDE_EMPTY_FOLDERS && folders.length) {
    const answers = await Promise.all(
      folders.map((item) => folderHasEligibleFiles(item.rel || item.name, { root })),
    );
    const before = folders.length;
    folders = folders.filter((_, i) => answers[i]);
    hiddenEmpty = before - folders.length;
  }
  let metaText = folders.length ? folders.length + ' group folders' : 'No group folders yet';
  if (hiddenEmpty > 0) metaText += ' • ' + hiddenEmpty + ' empty hidden';
  meta.textContent = metaText;
  const buildGroupRow = (i) => {
    const item = folders[i];
    const row = makeEl('div', 'entry root-group');
    row.dataset.rel = item.rel || item.name;
    row.dataset.dir = '1';
    const shown = stripGroupId(item.name);
    setRowRoles(row, shown, true);
    const icon = makeEl('span', 'icon', '📁');
    icon.setAttribute('aria-hidden', 'true');
    const name = makeEl('span', 'name folder', shown);
    name.setAttribute('role', 'gridcell');
    row.append(icon, name);
    row.addEventListener('click', () => openRootFolder(root, item.rel || item.name));
    return row;
  };
  if (folders.length) {
    body.setAttribute('role', 'grid');
    body.setAttribute('aria-label', 'Group folders in ' + rootName);
    windowRows(body, folders.length, buildGroupRow, -1, { keyOf: (i) => folders[i].rel || folders[i].name });
  }
  return seq === BROWSER_VIEW_SEQ;
}

export async function renderAllRoots() {
  const seq = ++BROWSER_VIEW_SEQ;
  state.currentFolder = '';
  const pane = byId('browser');
  if (!pane) return;
  const refocus = browserHeldFocus(pane);
  pane.replaceChildren();
  const roots = getRootPaths();
  if (!roots.length) {
    const card = makeEl('div', 'card empty-card');
    card.appendChild(makeEl('div', 'empty-title', 'No folders configured.'));
    card.appendChild(makeEl('div', 'muted', 'Run Velorin Setup to select folders and map them to groups.'));
    const setup = makeEl('button', 'btn btn-sm btn-primary', 'Open Velorin Setup');
    setup.type = 'button';
    setup.addEventListener('click', openSetupFromBrowser);
    card.appendChild(setup);
    pane.appendChild(card);
    emit('files-shown');
    return;
  }
  // Every section is placed in order at once and filled as its root answers.
  const drawn = await Promise.all(roots.map((root) => renderRootSection(pane, root, seq)));
  if (!drawn.every(Boolean)) return;
  if (refocus) restoreBrowserFocus(pane, refocus);
  refreshBrowserExtras();
}

// --- the folder view ---

export function buildBreadcrumbs(root, path) {
  const line = makeEl('div', 'muted breadcrumbs');
  let rootText = String(root || '');
  if (rootText.endsWith('/')) rootText = rootText.slice(0, -1);
  line.appendChild(makeLinkButton(rootDisplayName(rootText), () => enterAllRootsView()));
  const segments = path ? path.split('/') : [];
  segments.forEach((segment, i) => {
    const upTo = segments.slice(0, i + 1).join('/');
    const label = isGroupFolder(upTo) ? stripGroupId(segment) : segment;
    line.appendChild(document.createTextNode(' / '));
    if (i === segments.length - 1) line.appendChild(makeEl('span', 'crumb-current', label));
    else line.appendChild(makeLinkButton(label, () => hooks.refreshBrowser(upTo)));
  });
  return line;
}

export function buildHiddenNote(hiddenFiles, hiddenEmpty) {
  const showEmpty = filesState.HIDE_EMPTY_FOLDERS && hiddenEmpty > 0;
  if (!hiddenFiles && !showEmpty) return null;
  const parts = [];
  if (hiddenFiles) parts.push(hiddenFiles + ' ignored files hidden');
  if (showEmpty) parts.push(hiddenEmpty + ' empty folders hidden');
  const note = makeEl('div', 'muted hidden-note', parts.join(' • ') + '. ');
  if (hiddenFiles) {
    note.appendChild(
      makeLinkButton('Show ignored files', () => {
        setShowIneligible(true);
        storageSet(SHOW_INELIGIBLE_KEY, '1');
        hooks.refreshBrowser(state.currentFolder);
        updateAllRootsToggle();
      }),
    );
  }
  return note;
}

// The display item of each folder-view row; the pane's own listeners find a
// row's item here (one set of listeners for all rows).
export const BROWSER_ROW_ITEMS = new WeakMap();

export function rowItemOf(node) {
  const row = node && node.closest ? node.closest('.entry') : null;
  const item = row ? BROWSER_ROW_ITEMS.get(row) : null;
  return item ? { row, item } : null;
}

// Row skeletons, cloned for each row: icon, name and the actions area.
export const ROW_TEMPLATES = new Map();

export function rowTemplate(isDir) {
  let template = ROW_TEMPLATES.get(isDir);
  if (!template) {
    template = makeEl('div', 'entry');
    const icon = makeEl('span', 'icon', isDir ? '📁' : '📄');
    icon.setAttribute('aria-hidden', 'true');
    const name = makeEl('span', isDir ? 'name folder' : 'name');
    name.setAttribute('role', 'gridcell');
    const actions = makeEl('span', 'entry-actions');
    actions.setAttribute('role', 'gridcell');
    template.append(icon, name, actions);
    setRowRoles(template, '', isDir);
    ROW_TEMPLATES.set(isDir, template);
  }
  return template;
}

// A row of the same kind, without controls, left by a scroll: emptied of
// what a row for another item set.
export function refillableRow(spare, isDir) {
  const row = spare ? spare() : null;
  if (!row || row.dataset.dir !== (isDir ? '1' : '0') || row.querySelector('button') || row.children.length !== 3) {
    return null;
  }
  row.className = 'entry';
  row.setAttribute('tabindex', '-1');
  row.setAttribute('aria-selected', 'false');
  row.removeAttribute('draggable');
  row.children[2].replaceChildren();
  return row;
}

export function buildRow(item, folder, spare) {
  const rel = item.rel || joinRel(folder, item.name);
  const isDir = !!item.is_dir;
  const row = refillableRow(spare, isDir) || rowTemplate(isDir).cloneNode(true);
  row.setAttribute('data-rel', rel);
  row.setAttribute('data-dir', isDir ? '1' : '0');
  const name = row.children[1];
  const actions = row.children[2];
  const gid = isDir ? groupIdForRel(rel) : null;
  name.textContent = gid && isGroupFolder(rel) ? stripGroupId(item.name) : item.name;
  row.setAttribute('aria-label', isDir ? name.textContent + ', folder' : name.textContent);
  if (!isDir) {
    row.draggable = true;
    if (item.eligible === false) {
      row.classList.add('entry-ignored');
      row.setAttribute('aria-label', name.textContent + ', ignored');
      const pill = makeEl('span', 'pill badge-ignored', 'ignored');
      pill.setAttribute('aria-hidden', 'true');
      name.appendChild(pill);
    }
    if (state.currentRelPath && rel === state.currentRelPath) row.classList.add('open');
  }
  if (gid) {
    const share = makeEl('button', 'btn btn-sm', 'Share');
    share.type = 'button';
    share.setAttribute('aria-label', 'Share ' + name.textContent);
    // Tab reaches it from its own row only (the row's roving stop).
    share.setAttribute('tabindex', '-1');
    share.addEventListener('click', (event) => {
      event.stopPropagation();
      openShareDialog(gid);
    });
    actions.appendChild(share);
  }
  item.rel = rel;
  item.is_dir = isDir;
  BROWSER_ROW_ITEMS.set(row, item);
  return row;
}

export function onBrowserRowClick(event) {
  const found = rowItemOf(event.target);
  if (!found) return;
  const { row, item } = found;
  selectRow(row, item.rel, item.is_dir);
  if (item.is_dir) {
    const name = row.querySelector('.name');
    if (name && name.contains(event.target)) hooks.refreshBrowser(joinRel(state.currentFolder, item.name));
  } else {
    showFeedbackForFile(item.rel, { reveal: true });
  }
}

export async function refreshBrowser(path = '') {
  try {
    await refreshBrowserChecked(path);
  } catch (err) {
    log('[browser] ' + errorText(err));
  }
}

// refreshBrowser with its failure passed on to the caller (the dialogs
// report a failed listing as their own failure).
export async function refreshBrowserChecked(path = '') {
  if (state.ALL_ROOTS_MODE) {
    renderGroupMetaHeader();
    await renderAllRoots();
    return;
  }
  const folder = path === null || path === undefined ? '' : String(path);
  let listing;
  try {
    listing = await invoke('list_dir', { path: folder, collation: fileNameCollation() });
  } catch (err) {
    // A folder that cannot be read shows why, never an empty folder or the last one.
    const pane = byId('browser');
    if (pane) {
      state.currentFolder = folder;
      state.selected = { row: null, rel: null, isDir: false };
      const card = makeEl('div', 'card empty-card');
      card.setAttribute('role', 'alert');
      card.appendChild(makeEl('div', 'empty-title', 'This folder cannot be read.'));
      card.appendChild(makeEl('div', 'muted', errorText(err)));
      pane.replaceChildren(buildBreadcrumbs(browserRootField(), folder), card);
    }
    throw err;
  }
  await refreshStateCopy();
  BROWSER_VIEW_SEQ += 1;
  state.currentFolder = folder;
  const pane = byId('browser');
  if (!pane) return;
  const root = listing && listing.root !== undefined ? String(listing.root) : browserRootField();
  const refocus = browserHeldFocus(pane);
  const content = document.createDocumentFragment();
  content.appendChild(buildBreadcrumbs(root, folder));
  const filtered = await filterBrowserItemsAsync(listing && listing.items, root);
  const rows = applyFileView(filtered.items, root);
  const note = buildHiddenNote(filtered.hiddenFiles, filtered.hiddenEmpty);
  if (note) content.appendChild(note);
  if (!rows.length) {
    content.appendChild(
      folder
        ? emptyCard('No files in this folder yet.', 'Add files or create a note here, then run sync.', true)
        : emptyCard(
            'No files tracked yet.',
            'Use Velorin Setup to map folders to groups, or import a folder to get started quickly.',
            true,
          ),
    );
  }
  // A listing's entries carry their rel; one without is given it when needed.
  const relAt = (i) => rows[i].rel || (rows[i].rel = joinRel(folder, rows[i].name));
  const selectedAt = state.selected.rel ? rows.findIndex((_, i) => relAt(i) === state.selected.rel) : -1;
  const grid = makeEl('div', 'entry-list');
  // Only the rows on screen are built, each as it comes into the window.
  const buildAt = (i, spare) => {
    const row = buildRow(rows[i], folder, spare);
    if (state.selected.rel && row.dataset.rel === state.selected.rel) {
      row.classList.add('selected');
      row.setAttribute('aria-selected', 'true');
      state.selected.row = row;
    }
    return row;
  };
  if (rows.length) {
    grid.setAttribute('role', 'grid');
    const segments = folder ? folder.split('/') : [];
    const place = segments.length ? stripGroupId(segments[segments.length - 1]) : rootDisplayName(root);
    grid.setAttribute('aria-label', 'Files in ' + place);
    content.appendChild(grid);
  }
  // A selection survives a new listing only while its row is still listed.
  state.selected = selectedAt < 0 ? { row: null, rel: null, isDir: false } : { ...state.selected, row: null };
  pane.replaceChildren(content);
  if (rows.length) {
    const stopAt = refocus ? browserFocusIndex([rows.length, relAt], refocus) : selectedAt;
    windowRows(grid, rows.length, buildAt, stopAt, { keyOf: relAt, recycle: true });
  }
  if (refocus) restoreBrowserFocus(pane, refocus);
  renderSyncProgress();
  refreshBrowserExtras();
}

// --- toolbar, selection and the active root ---

export function updateAllRootsToggle() {
  const all = !!state.ALL_ROOTS_MODE;
  const viewAll = byId('viewAllRoots');
  const viewRoot = byId('viewRoot');
  if (viewAll) viewAll.setAttribute('aria-selected', all ? 'true' : 'false');
  if (viewRoot) viewRoot.setAttribute('aria-selected', all ? 'false' : 'true');
  const eligible = byId('toggleEligibleFiles');
  if (eligible) eligible.textContent = filesState.SHOW_INELIGIBLE ? 'Show Eligible Only' : 'Eligible Only';
  const empty = byId('toggleEmptyFolders');
  if (empty) empty.textContent = filesState.HIDE_EMPTY_FOLDERS ? 'With Content' : 'All Folders';
  for (const id of FOLDER_VIEW_CONTROL_IDS) {
    const node = byId(id);
    if (node) node.disabled = all;
  }
  if (all) {
    for (const [panelId, toggleId, label] of [
      ['filesActions', 'filesActionsToggle', 'Actions'],
      ['filesMoreActions', 'filesMoreToggle', 'More'],
    ]) {
      const panel = byId(panelId);
      if (panel) panel.hidden = true;
      const toggle = byId(toggleId);
      if (toggle) {
        toggle.textContent = label;
        toggle.setAttribute('aria-expanded', 'false');
      }
    }
  }
}

export function selectRow(row, rel, isDir) {
  const pane = byId('browser');
  if (pane) {
    pane.querySelectorAll('.entry.selected').forEach((node) => {
      node.classList.remove('selected');
      node.setAttribute('aria-selected', 'false');
    });
  }
  if (row) {
    row.classList.add('selected');
    row.setAttribute('aria-selected', 'true');
  }
  state.selected = { row: row || null, rel: rel === undefined ? null : rel, isDir: !!isDir };
  renderGroupMetaHeader();
}

export function highlightOpenFile(rel) {
  const pane = byId('browser');
  if (!pane) return;
  const want = rel === null || rel === undefined ? '' : String(rel);
  pane.querySelectorAll('.entry').forEach((row) => {
    row.classList.toggle('open', !!want && row.dataset.dir === '0' && row.dataset.rel === want);
  });
}

export async function setActiveRoot(root) {
  const field = byId('root');
  if (field) field.value = root === null || root === undefined ? '' : String(root);
  await hooks.saveSettings();
}

export async function browserUp() {
  if (!state.currentFolder) return;
  const parts = String(state.currentFolder).split('/');
  parts.pop();
  const parent = parts.join('/');
  if (!parent) {
    await enterAllRootsView();
    return;
  }
  await hooks.refreshBrowser(parent);
}

export function initFileBrowser() {
  const up = byId('up');
  if (up) up.addEventListener('click', () => browserUp());
  const pane = byId('browser');
  if (pane) {
    pane.addEventListener('click', onBrowserRowClick);
    bindRovingKeys(pane, '.entry', onBrowserRowKey);
  }
  updateAllRootsToggle();
}

// --- the rows by keys ---

export let ROOT_SECTION_SEQ = 0;

export function setRowRoles(row, label, isDir) {
  row.setAttribute('role', 'row');
  row.setAttribute('tabindex', '-1');
  row.setAttribute('aria-selected', 'false');
  if (label) row.setAttribute('aria-label', isDir ? label + ', folder' : label);
}

// Return opens a folder (as a click on its name does) and previews a file;
// Space selects a row as a click beside its name does; the menu key and
// shift+F10 open the row's menu with the focus in it.
export function onBrowserRowKey(event, row) {
  if (event.target !== row || event.altKey || event.ctrlKey || event.metaKey) return;
  if (isMenuKey(event)) {
    event.preventDefault();
    const r = row.getBoundingClientRect();
    row.dispatchEvent(
      new MouseEvent('contextmenu', {
        bubbles: true,
        cancelable: true,
        clientX: Math.round(r.left + Math.min(24, r.width / 2)),
        clientY: Math.round(r.bottom),
      }),
    );
    return;
  }
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  if (row.classList.contains('root-group')) {
    row.click();
    return;
  }
  const found = rowItemOf(row);
  if (!found) return;
  const name = row.querySelector('.name');
  if (event.key === 'Enter' && found.item.is_dir && name) name.click();
  else row.click();
}

// Where the browser's focus was before a redraw: on a row (its rel, its
// list among the pane's and its place there), or anywhere else inside, or
// lost because a control of the pane was just removed. Null when the focus
// is elsewhere on the page.
export function browserHeldFocus(pane) {
  const active = document.activeElement;
  if (active && pane.contains(active)) {
    const row = active.closest('.entry');
    const group = row ? row.parentElement : null;
    const groups = group ? [...pane.querySelectorAll('[aria-rowcount]')] : [];
    const index = row ? Math.max(0, Number(row.getAttribute('aria-rowindex')) - 1 || 0) : 0;
    return { rel: row ? row.dataset.rel : null, group: Math.max(0, groups.indexOf(group)), index, onRow: active === row };
  }
  return null;
}

// The place in a list of [count, relAt] of the held row: the same row by
// rel, else the row now at its place (the next one after a deletion), else
// the last.
export function browserFocusIndex([count, relAt], held) {
  if (!count) return -1;
  if (held.rel) {
    for (let i = 0; i < count; i++) if (relAt(i) === held.rel) return i;
  }
  return Math.min(Math.max(0, held.index || 0), count - 1);
}

// The held row in the lists of `scope`, drawn if it was not.
export function browserFocusRow(scope, held) {
  const groups = [...scope.querySelectorAll('[aria-rowcount]')];
  if (!groups.length) return null;
  if (held.rel) {
    for (const group of groups) {
      const list = rowWindowOf(group);
      const at = list ? list.find(held.rel) : -1;
      if (at >= 0) return list.rowAt(at);
    }
  }
  const group = groups[Math.min(held.group || 0, groups.length - 1)];
  const list = rowWindowOf(group);
  if (!list || !list.count) return null;
  return list.rowAt(Math.min(Math.max(0, held.index || 0), list.count - 1));
}

export function restoreBrowserFocus(pane, held) {
  const row = browserFocusRow(pane, held);
  if (row) {
    setRovingStop(row.parentElement, row);
    focusElement(row);
    return;
  }
  const first = pane.querySelector('button');
  if (first) focusElement(first);
}

// The Files pane's view controls: all roots or one, the filters, actions
// and more panels, the sort and filter selects, and the ignored-files and
// empty-folders toggles.
export function bindFileViewControls() {
  const viewAll = byId('viewAllRoots');
  if (viewAll) {
    viewAll.addEventListener('click', async () => {
      if (state.ALL_ROOTS_MODE) return;
      setAllRootsMode(true);
      filesState.LAST_FOLDER_BEFORE_ALL = state.currentFolder;
      await renderAllRoots();
      updateAllRootsToggle();
    });
  }
  const viewRoot = byId('viewRoot');
  if (viewRoot) {
    viewRoot.addEventListener('click', async () => {
      if (!state.ALL_ROOTS_MODE) return;
      setAllRootsMode(false);
      await hooks.refreshBrowser(filesState.LAST_FOLDER_BEFORE_ALL || '');
      updateAllRootsToggle();
    });
  }

  bindPanelToggle('filesFiltersToggle', 'filesFilters', 'Filters', 'Hide Filters');
  bindPanelToggle('filesActionsToggle', 'filesActions', 'Actions', 'Hide Actions');
  bindPanelToggle('filesMoreToggle', 'filesMoreActions', 'More', 'Less');

  const refreshFiles = () => hooks.refreshBrowser(state.currentFolder);
  const showCurrent = (id, key) => {
    const select = byId(id);
    if (select && FILE_VIEW[key]) select.value = FILE_VIEW[key];
  };
  showCurrent('fileSort', 'sort');
  showCurrent('fileFilter', 'filter');
  bindSelect('fileSort', (value) => {
    FILE_VIEW.sort = value || 'name';
    refreshFiles();
  });
  bindSelect('fileFilter', (value) => {
    FILE_VIEW.filter = value || 'all';
    refreshFiles();
  });

  const eligible = byId('toggleEligibleFiles');
  if (eligible) {
    eligible.addEventListener('click', async () => {
      setShowIneligible(!filesState.SHOW_INELIGIBLE);
      setStorageFlag(SHOW_INELIGIBLE_KEY, filesState.SHOW_INELIGIBLE);
      await hooks.refreshBrowser(state.currentFolder);
      updateAllRootsToggle();
    });
  }
  const emptyFolders = byId('toggleEmptyFolders');
  if (emptyFolders) {
    emptyFolders.addEventListener('click', async () => {
      filesState.HIDE_EMPTY_FOLDERS = !filesState.HIDE_EMPTY_FOLDERS;
      setStorageFlag(HIDE_EMPTY_FOLDERS_KEY, filesState.HIDE_EMPTY_FOLDERS);
      setFolderContentCache(new Map());
      await hooks.refreshBrowser(state.currentFolder);
      updateAllRootsToggle();
    });
  }
}
