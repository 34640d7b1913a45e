// File browser: the all-roots view (one section per root with its group
// folders) and the folder view of the active root, with breadcrumbs, the
// filters of ignored and empty entries, sorting, selection and Up. The
// actions that change the roots hook into the rows built here.
import { invoke, invokeEarly } from '../core/bridge.js';
import { HIDE_EMPTY_FOLDERS_KEY, ROOT_COLLAPSED_PREFIX, SHOW_INELIGIBLE_KEY } from '../core/config.js';
import { byId, errorText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { groupIdForRel, isGroupFolder, stripGroupId } from '../core/group-paths.js';
import { log } from '../core/log.js';
import { getRootPaths, rootDisplayName } from '../core/roots.js';
import { refreshStateCopy } from '../core/state-copy.js';
import { setAllRootsMode, state } from '../core/state.js';
import { setStorageFlag, storageGet, storageSet } from '../core/storage.js';
import { showFeedbackForFile } from '../documents/documents.js';
import { renderGroupMetaHeader } from '../groups/group-card.js';
import { openShareDialog } from '../groups/invites.js';
import { bindRovingKeys } from '../frame/keys.js';
import { windowRows } from '../frame/row-window.js';
import { bindPanelToggle, bindSelect } from '../settings/settings-nav.js';
import { renderSyncProgress } from '../sync/sync.js';
import { browserRootField, isGroupFolderName, joinRel } from './paths.js';
import { saveSettings } from '../settings/settings-save.js';
import { filesState, setShowIneligible, setFolderContentCache, FILE_VIEW, loadFileFilters, shouldSkipDirName, folderHasEligibleFiles, filterBrowserItemsAsync, filterBrowserItemsNow, applyFileView, fileNameCollation, inOrder, inOrderInSlices, byFolderThenName, ORDER_CHECK_LATER_MIN, warmListingCode } from './browser-model.js';
import { BROWSER_ROW_ITEMS, rowItemOf, setRowRoles, onBrowserRowKey, browserHeldFocus, browserFocusIndex, restoreBrowserFocus } from './row-keys.js';

// A load fills the toggles and reads the filters (the load waits for them);
// a save redraws the all-roots view; the open document's row is marked.
on('roots-changed', () => updateAllRootsToggle());
on('files-changed', ({ folder }) => refreshBrowser(folder));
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
  emit('setup-requested', { auto: false, seedFromRoots: true });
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
  await refreshBrowser(rel || '');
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
    if (folders.length >= LONG_LIST_ROWS) markLongList(pane, folders.length);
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
  markLongList(pane, 0);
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

// The pane around a list this long is drawn for the list's sake (see the
// style sheet's long-list).
export const LONG_LIST_ROWS = 1000;
export function markLongList(pane, rows) {
  pane.classList.toggle('long-list', rows >= LONG_LIST_ROWS);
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
    else line.appendChild(makeLinkButton(label, () => refreshBrowser(upTo)));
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
        refreshBrowser(state.currentFolder);
        updateAllRootsToggle();
      }),
    );
  }
  return note;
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
  const actions = row ? row.querySelector('.entry-actions') : null;
  if (!row || row.dataset.dir !== (isDir ? '1' : '0') || row.querySelector('button') || !actions) return null;
  row.className = 'entry';
  row.setAttribute('tabindex', '-1');
  row.setAttribute('aria-selected', 'false');
  row.removeAttribute('draggable');
  actions.replaceChildren();
  return row;
}

export function buildRow(item, folder, spare) {
  const rel = item.rel || joinRel(folder, item.name);
  const isDir = !!item.is_dir;
  const row = refillableRow(spare, isDir) || rowTemplate(isDir).cloneNode(true);
  row.setAttribute('data-rel', rel);
  row.setAttribute('data-dir', isDir ? '1' : '0');
  const name = row.querySelector('.name');
  const actions = row.querySelector('.entry-actions');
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
    if (name && name.contains(event.target)) refreshBrowser(joinRel(state.currentFolder, item.name));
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
  // The view from now on: one asked for after it (another folder, all
  // roots) wins over this one whenever its listing comes.
  const seq = ++BROWSER_VIEW_SEQ;
  const live = () => seq === BROWSER_VIEW_SEQ;
  // The state copy (group folders, documents) is asked once the listing
  // answers, or as soon as a large one's first entries are in: then its
  // round trip runs beside the rest of the parse. It never fails; a failure
  // keeps the copy there was.
  let stateCopy = null;
  const askState = () => stateCopy || (stateCopy = refreshStateCopy());
  // A large listing's first rows, drawn as soon as they are parsed, with
  // the state copy the page holds; the rest joins them while that copy
  // stands (a new one draws the whole view again).
  let early = null;
  let whole = false;
  const onFirstItems = (first) => {
    askState();
    if (live() && !whole && !early) early = drawFirstRows(folder, first);
  };
  let listing;
  try {
    listing = await invokeEarly('list_dir', { path: folder, collation: fileNameCollation() }, onFirstItems);
  } catch (err) {
    // A folder that cannot be read shows why, never an empty folder or the last one.
    const pane = byId('browser');
    if (pane && live()) {
      state.currentFolder = folder;
      state.selected = { row: null, rel: null, isDir: false };
      const card = makeEl('div', 'card empty-card');
      card.setAttribute('role', 'alert');
      card.appendChild(makeEl('div', 'empty-title', 'This folder cannot be read.'));
      card.appendChild(makeEl('div', 'muted', errorText(err)));
      pane.replaceChildren(buildBreadcrumbs(browserRootField(), folder), card);
      markLongList(pane, 0);
    }
    throw err;
  } finally {
    whole = true;
  }
  await askState();
  if (!live()) return;
  state.currentFolder = folder;
  if (!byId('browser')) return;
  const root = listing && listing.root !== undefined ? String(listing.root) : browserRootField();
  const filtered = await filterBrowserItemsAsync(listing && listing.items, root);
  // Another view was asked for while a large listing was filtered.
  if (!live()) return;
  // By name, a large listing is drawn in the order it came and checked
  // after its first rows are on screen; out of order, it is sorted and
  // drawn again where the user is.
  const later = FILE_VIEW.sort === 'name' && filtered.items.length >= ORDER_CHECK_LATER_MIN;
  // The rest joins the first rows where they stand (a shorter listing's
  // order checked first, as the view would).
  const joins = early && root === early.root && state.STATE === early.copy && FILE_VIEW.sort === 'name' &&
    (later || inOrder(filtered.items, byFolderThenName));
  if (joins && addRestOfRows(early, filtered)) {
    if (later) checkFolderOrderLater(seq, folder, root, early.rows, filtered);
    return;
  }
  // The listing is this view's own: its array is filtered and ordered in place.
  const rows = applyFileView(filtered.items, root, { trustOrder: later, inPlace: true });
  drawFolderRows(folder, root, rows, filtered);
  if (later) checkFolderOrderLater(seq, folder, root, rows, filtered);
}

// The first rows of another folder than the one shown, in the view by
// name: the rest joins them as the listing is parsed and filtered. Null
// where they are not drawn ahead, and the whole listing is drawn at once:
// the folder shown drawn again (its selection, focus and place stay), or a
// focus held at a place past the first rows (it goes to the row at that
// place in the new listing, as it would in the whole one).
export const FIRST_ROWS_MIN = 200;
function drawFirstRows(folder, first) {
  const pane = byId('browser');
  if (!pane || FILE_VIEW.sort !== 'name' || (FILE_VIEW.filter || 'all') !== 'all') return null;
  if (filesState.HIDE_EMPTY_FOLDERS) return null;
  if (folder === state.currentFolder && pane.querySelector('[role="grid"]')) return null;
  const filtered = filterBrowserItemsNow(first);
  if (filtered.items.length < FIRST_ROWS_MIN) return null;
  const held = browserHeldFocus(pane);
  if (held && held.index >= filtered.items.length) return null;
  const root = browserRootField();
  state.currentFolder = folder;
  // Rows of their own: the rest is added to them at its end.
  const rows = filtered.items.slice();
  const list = drawFolderRows(folder, root, rows, filtered);
  if (!list) return null;
  // The count is told once it is known.
  list.group.setAttribute('aria-rowcount', '-1');
  return { root, rows, list, first: filtered.items.length, copy: state.STATE };
}

// The rest of the listing after its first rows, where those rows are the
// same entries the whole listing starts with; false where the whole view
// is to be drawn again.
function addRestOfRows(early, filtered) {
  const { rows, list } = early;
  const all = filtered.items;
  const pane = byId('browser');
  if (!pane || !list.group.isConnected || all.length < early.first || rows.length !== early.first) return false;
  for (let i = 0; i < early.first; i++) if (all[i] !== rows[i]) return false;
  for (let i = early.first; i < all.length; i++) rows.push(all[i]);
  const note = buildHiddenNote(filtered.hiddenFiles, filtered.hiddenEmpty);
  const had = pane.querySelector(':scope > .hidden-note');
  if (had && note) had.replaceWith(note);
  else if (had) had.remove();
  else if (note) pane.insertBefore(note, paneChildHolding(pane, list.group));
  markLongList(pane, rows.length);
  list.grow(rows.length);
  return true;
}

// The pane's own child that holds `node` (a windowed list stands in a
// holder of its own).
function paneChildHolding(pane, node) {
  let child = node;
  while (child.parentElement !== pane) child = child.parentElement;
  return child;
}

async function checkFolderOrderLater(seq, folder, root, rows, filtered) {
  const live = () => seq === BROWSER_VIEW_SEQ;
  if (await inOrderInSlices(rows, byFolderThenName, live)) return;
  if (!live()) return;
  rows.sort(byFolderThenName);
  drawFolderRows(folder, root, rows, filtered);
}

// The folder view of `rows` (filtered and in order) in the pane, the focus
// and the selection kept where they were; answers its windowed list (null
// without rows).
function drawFolderRows(folder, root, rows, filtered) {
  const pane = byId('browser');
  if (!pane) return;
  const refocus = browserHeldFocus(pane);
  const content = document.createDocumentFragment();
  content.appendChild(buildBreadcrumbs(root, folder));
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
  markLongList(pane, rows.length);
  let list = null;
  if (rows.length) {
    const stopAt = refocus ? browserFocusIndex([rows.length, relAt], refocus) : selectedAt;
    list = windowRows(grid, rows.length, buildAt, stopAt, { keyOf: relAt, recycle: true });
  }
  if (refocus) restoreBrowserFocus(pane, refocus);
  renderSyncProgress();
  refreshBrowserExtras();
  return list;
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
  await saveSettings();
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
  await refreshBrowser(parent);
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
  whenIdle(warmListingCode);
}

// Once the page has nothing else to do (soon after its start).
function whenIdle(run) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => run(), { timeout: 3000 });
  else setTimeout(run, 1000);
}

// --- the rows by keys ---

export let ROOT_SECTION_SEQ = 0;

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
      await refreshBrowser(filesState.LAST_FOLDER_BEFORE_ALL || '');
      updateAllRootsToggle();
    });
  }

  bindPanelToggle('filesFiltersToggle', 'filesFilters', 'Filters', 'Hide Filters');
  bindPanelToggle('filesActionsToggle', 'filesActions', 'Actions', 'Hide Actions');
  bindPanelToggle('filesMoreToggle', 'filesMoreActions', 'More', 'Less');

  const refreshFiles = () => refreshBrowser(state.currentFolder);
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
      await refreshBrowser(state.currentFolder);
      updateAllRootsToggle();
    });
  }
  const emptyFolders = byId('toggleEmptyFolders');
  if (emptyFolders) {
    emptyFolders.addEventListener('click', async () => {
      filesState.HIDE_EMPTY_FOLDERS = !filesState.HIDE_EMPTY_FOLDERS;
      setStorageFlag(HIDE_EMPTY_FOLDERS_KEY, filesState.HIDE_EMPTY_FOLDERS);
      setFolderContentCache(new Map());
      await refreshBrowser(state.currentFolder);
      updateAllRootsToggle();
    });
  }
}
