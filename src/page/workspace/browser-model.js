// What the file browser shows, apart from drawing it: its state, the back
// end's file filters, the probe of whether a folder holds an eligible file,
// and the filtering and sorting of a folder's items.
import { invoke } from '../core/bridge.js';
import { HIDE_EMPTY_FOLDERS_KEY, SHOW_INELIGIBLE_KEY } from '../core/config.js';
import { errorText } from '../core/dom.js';
import { getDocIdForRel } from '../core/file-names.js';
import { log } from '../core/log.js';
import { normalizeRootPath } from '../core/roots.js';
import { pageState } from '../core/state.js';
import { storageGet } from '../core/storage.js';
import { getLatestFeedbackTs } from '../documents/feedback.js';
import { getNotifScoreForDoc } from '../notifications/notif-model.js';
import { slicePacer } from '../core/turns.js';
import { browserRootField } from './paths.js';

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

export const FILE_VIEW = { sort: 'name', filter: 'all' };
export const FOLDER_CHECK_DEPTH = 3;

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

// Texts by their last character, so a name is compared only with those
// that could end it (a listing of 100,000 names is checked in a few ms,
// where endsWith against every pattern and a slice of each extension
// took tens); made once for each list of the filters.
const SUFFIX_TABLES = new WeakMap();
// The last table of each of the two lists: a name is checked against both in
// turn, so one slot for both missed at every name (two WeakMap reads and an
// object made per name).
const IGNORED_SUFFIXES = { list: null, table: null };
const ALLOWED_SUFFIXES = { list: null, table: null };
function suffixTable(list, slot) {
  if (slot.list === list) return slot.table;
  let table = SUFFIX_TABLES.get(list);
  if (!table) {
    table = new Map();
    for (const text of list) {
      const suffix = String(text);
      if (!suffix) continue;
      const last = suffix.charCodeAt(suffix.length - 1);
      if (!table.has(last)) table.set(last, []);
      table.get(last).push(suffix);
    }
    SUFFIX_TABLES.set(list, table);
  }
  slot.list = list;
  slot.table = table;
  return table;
}

function endsWithText(text, suffix) {
  const from = text.length - suffix.length;
  if (from < 0) return false;
  for (let i = suffix.length - 1; i >= 0; i--) if (text.charCodeAt(from + i) !== suffix.charCodeAt(i)) return false;
  return true;
}

export function isAllowedFileName(name) {
  const lower = String(name === null || name === undefined ? '' : name).toLowerCase();
  // Not hidden ('.') and no Office lock file ('~$').
  const first = lower.charCodeAt(0);
  if (!lower || first === 46 || (first === 126 && lower.charCodeAt(1) === 36)) return false;
  const last = lower.charCodeAt(lower.length - 1);
  const ignored = suffixTable(filesState.IGNORED_FILE_PATTERNS, IGNORED_SUFFIXES).get(last);
  if (ignored) for (const pattern of ignored) if (endsWithText(lower, pattern)) return false;
  const dot = lower.lastIndexOf('.');
  if (dot < 0) return false;
  // The text from the last dot is one of the allowed extensions.
  const allowed = suffixTable(filesState.ALLOWED_EXTENSIONS, ALLOWED_SUFFIXES).get(last);
  if (allowed) for (const ext of allowed) if (ext.length === lower.length - dot && endsWithText(lower, ext)) return true;
  return false;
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

// The items shown of a listing, with how many ignored files and empty
// folders were left out. A large listing is gone through in slices, the
// page's thread given back between them. While every entry is kept the
// answer's `items` is the listing's own array (a folder of 100,000 notes
// is not copied); from the first one left out, a new array.
export async function filterBrowserItemsAsync(items, rootOverride) {
  const list = Array.isArray(items) ? items : [];
  const root = rootOverride || browserRootField();
  // Only folders are probed, all at once; everything else counts as holding files.
  let empty = null;
  if (filesState.HIDE_EMPTY_FOLDERS) {
    const probed = list.filter((item) => item && typeof item === 'object' && item.is_dir && !shouldSkipDirName(item.name));
    const found = await Promise.all(probed.map((item) => folderHasEligibleFiles(item.rel || item.name, { root })));
    empty = new Set(probed.filter((_, k) => !found[k]));
  }
  // The listing's own array stands until an entry is left out (and when it
  // cannot be changed: it is copied whole then).
  const pass = {
    list,
    kept: Object.isExtensible(list) ? null : [],
    empty,
    showIneligible: filesState.SHOW_INELIGIBLE,
    hiddenFiles: 0,
    hiddenEmpty: 0,
  };
  // Each slice runs in a plain function: the loop inside an async one runs
  // about twice as long.
  const pacer = slicePacer();
  for (let from = 0; from < list.length; from += FILTER_SLICE) {
    if (from) await pacer.pace();
    filterSlice(pass, from, Math.min(list.length, from + FILTER_SLICE));
  }
  return { items: pass.kept === null ? list : pass.kept, hiddenFiles: pass.hiddenFiles, hiddenEmpty: pass.hiddenEmpty };
}

const FILTER_SLICE = 1024;

// The same filter over a few entries at once, without the probe of empty
// folders (its caller draws nothing while that filter is on): for the first
// rows of a large listing, drawn ahead of the rest.
export function filterBrowserItemsNow(items) {
  const list = Array.isArray(items) ? items : [];
  const pass = {
    list,
    kept: Object.isExtensible(list) ? null : [],
    empty: null,
    showIneligible: filesState.SHOW_INELIGIBLE,
    hiddenFiles: 0,
    hiddenEmpty: 0,
  };
  filterSlice(pass, 0, list.length);
  return { items: pass.kept === null ? list : pass.kept, hiddenFiles: pass.hiddenFiles, hiddenEmpty: 0 };
}

function filterSlice(pass, from, to) {
  const { list, empty, showIneligible } = pass;
  for (let i = from; i < to; i++) {
    const item = list[i];
    let keep = true;
    if (!item || typeof item !== 'object') {
      keep = false;
    } else if (item.is_dir) {
      if (shouldSkipDirName(item.name)) keep = false;
      else if (empty && empty.has(item)) {
        pass.hiddenEmpty += 1;
        keep = false;
      }
    } else if (!isAllowedFileName(item.name)) {
      // Only an ignored file shown is marked (a mark on each of 100,000
      // entries costs each a larger object).
      if (showIneligible) item.eligible = false;
      else {
        pass.hiddenFiles += 1;
        keep = false;
      }
    } else if (item.eligible === false) {
      delete item.eligible;
    }
    if (!keep) {
      if (pass.kept === null) pass.kept = list.slice(0, i);
    } else if (pass.kept !== null) {
      pass.kept.push(item);
    }
  }
}

// The filter's and the order check's code run once over a listing of the
// back end's shape while the page is idle after its start, so that the
// first large folder opened runs them warm (cold, the first open of 20,000
// entries took 16 to 28 ms longer) and finds the collator made.
export const WARM_LISTING_ENTRIES = 4096;
export function warmListingCode() {
  const parts = [];
  for (let i = 0; i < WARM_LISTING_ENTRIES; i++) {
    const name = (i % 16 === 0 ? 'Folder ' : i % 7 === 0 ? '~$Note ' : 'Note ') + String(i).padStart(5, '0') + (i % 16 === 0 ? '' : i % 5 === 0 ? '.tmp' : '.md');
    parts.push('{"is_dir":' + (i % 16 === 0) + ',"name":' + JSON.stringify(name) + ',"rel":' + JSON.stringify('w/' + name) + ',"size":' + i + '}');
  }
  // Never a probe of folders: only the filter's own loop.
  const kept = filterBrowserItemsNow(JSON.parse('[' + parts.join(',') + ']')).items;
  inOrderBetween(kept, byFolderThenName, 1, kept.length);
  return kept.length;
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
  return inOrderBetween(list, compare, 1, list.length);
}

// The same check of a large list in slices, the page's thread given back
// between them; `live()` false stops it (the list is no longer shown),
// answering true.
export async function inOrderInSlices(list, compare, live = () => true) {
  const pacer = slicePacer();
  // Each slice in a plain function, as the filter's.
  for (let from = 1; from < list.length; from += ORDER_SLICE) {
    if (from > 1) {
      await pacer.pace();
      if (!live()) return true;
    }
    if (!inOrderBetween(list, compare, from, Math.min(list.length, from + ORDER_SLICE))) return false;
  }
  return true;
}

const ORDER_SLICE = 512;

function inOrderBetween(list, compare, from, to) {
  for (let i = from; i < to; i++) if (compare(list[i - 1], list[i]) > 0) return false;
  return true;
}

// The order of the view by name: folders first, then names as the
// collator orders them.
export function byFolderThenName(a, b) {
  if (!!a.is_dir !== !!b.is_dir) return a.is_dir ? -1 : 1;
  return compareFileNames(String(a.name || ''), String(b.name || ''));
}

// Lists longer than this are taken in the back end's order for their first
// drawing and checked after it.
export const ORDER_CHECK_LATER_MIN = 2000;

// With `trustOrder`, a view by name takes the items in the order they came
// (the back end's, in the collator's locale): the caller checks it later.
// With `inPlace`, `items` is the caller's to reorder: a view of all by name
// is that array itself, no copy.
export function applyFileView(items, root, { trustOrder = false, inPlace = false } = {}) {
  const own = inPlace && Array.isArray(items) && Object.isExtensible(items);
  const list = own ? items : Array.isArray(items) ? items.slice() : [];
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
    if (trustOrder) return kept;
    return inOrder(kept, byFolderThenName) ? kept : kept.sort(byFolderThenName);
  }
  const decorated = kept.map((item) => ({ item, key: keyOf(item) }));
  decorated.sort((a, b) => {
    if (!!a.item.is_dir !== !!b.item.is_dir) return a.item.is_dir ? -1 : 1;
    if (sort !== 'name' && !a.item.is_dir && b.key !== a.key) return b.key - a.key;
    return byName(a.item, b.item);
  });
  return decorated.map((entry) => entry.item);
}
