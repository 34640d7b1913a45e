// The New Folder dialog (a folder and, at once, a group on the service for
// it) and the New Note dialog (a Markdown note in the current group folder,
// then one sync pass), with the small naming helpers they share.
import { VELORIN_HOST, invoke } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { encodeBase64, ensureUniqueName, sanitizeFileName, sanitizeGroupFolderBase } from '../core/file-names.js';
import { log } from '../core/log.js';
import { getRootPaths } from '../core/roots.js';
import { apiBase } from '../core/session.js';
import { state } from '../core/state.js';
import { closeModal, openModal } from '../frame/dialogs.js';
import { refreshBrowserChecked } from './files.js';
import { isInGroupFolder } from './paths.js';
import { confirmSyncBudget } from '../sync/sync-estimate.js';
import { toast } from '../frame/navigation.js';

export function defaultNoteTitle() {
  const iso = new Date().toISOString().slice(0, 16);
  return 'Note ' + iso.replace('T', ' ').replace(/:/g, '-');
}

export function safeGroupFolderName(name, groupId) {
  return sanitizeGroupFolderBase(name) + ' [' + groupId + ']';
}

// The host reads the clipboard itself: the web view's own read misses text
// that other programs offer only under X11's text targets.
export async function readClipboardText() {
  const clipboard = navigator.clipboard;
  const viaHost = VELORIN_HOST !== null;
  if (!viaHost && (!clipboard || typeof clipboard.readText !== 'function')) return '';
  try {
    const text = viaHost ? await invoke('read_clipboard_text') : await clipboard.readText();
    return text === null || text === undefined ? '' : String(text);
  } catch (err) {
    log('[clipboard] read failed: ' + errorText(err));
    return '';
  }
}

// The same check the back end makes of a new entry's name.
export function entryNameProblem(name) {
  const trimmed = String(name === null || name === undefined ? '' : name).trim();
  if (!trimmed) return 'Name cannot be empty';
  if (trimmed === '.' || trimmed === '..') return 'Invalid name';
  if (trimmed.includes('/') || trimmed.includes('\\')) return 'Name must not contain path separators';
  return '';
}

export function setStatusText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

// The budget answer of a pass nobody asked for in person.
export async function syncBudgetAnswer() {
  return confirmSyncBudget({ interactive: false });
}

// One sync pass after the roots changed; failures are only logged.
export async function syncAfterChange(tag) {
  try {
    const budget = await syncBudgetAnswer();
    if (!budget || budget.ok === false) return;
    const roots = getRootPaths();
    const rootField = byId('root');
    const rootPath = rootField ? rootField.value : state.CFG.root_path || '';
    const generateFeedback = budget.generate_feedback;
    await invoke('sync_once', {
      apiBase: apiBase(),
      api_base: apiBase(),
      rootPath,
      root_path: rootPath,
      rootPaths: roots,
      root_paths: roots,
      generateFeedback,
      generate_feedback: generateFeedback,
    });
  } catch (err) {
    log(tag + errorText(err));
  }
}

export function openNewFolderModal(parent) {
  const modal = byId('newFolderModal');
  const input = byId('newFolderName');
  const status = byId('newFolderStatus');
  if (!modal || !input || !status) return;
  modal.dataset.parent = parent === null || parent === undefined ? '' : String(parent);
  input.value = '';
  status.textContent = '';
  openModal('newFolderModal', { focus: input });
}

export async function createNewFolderFromModal() {
  const modal = byId('newFolderModal');
  const input = byId('newFolderName');
  if (!modal || !input) return;
  const parent = modal.dataset.parent || '';
  const name = String(input.value || '').trim();
  if (!name) {
    setStatusText('newFolderStatus', 'Enter a name');
    return;
  }
  // Checked before any call: the service group would otherwise be made
  // before the back end refuses the name.
  const problem = entryNameProblem(name);
  if (problem) {
    setStatusText('newFolderStatus', problem);
    return;
  }
  setStatusText('newFolderStatus', 'Creating...');
  log("[new-folder modal] parent='" + parent + "' name='" + name + "'");
  try {
    await invoke('create_folder', { name, parent });
    const gid = await invoke('create_group_for_folder', { name, parent });
    log('[new-folder modal] created group ' + (gid === null || gid === undefined ? '' : gid));
    await refreshBrowserChecked(parent);
    toast('Folder created', 'ok');
    closeModal('newFolderModal');
  } catch (err) {
    const text = errorText(err);
    setStatusText('newFolderStatus', 'Failed: ' + text);
    toast('Create folder failed: ' + text, 'error');
    log('[new-folder modal] ' + text);
  }
}

export function openNewNoteModal(parent, options) {
  const modal = byId('newNoteModal');
  const title = byId('newNoteTitle');
  const content = byId('newNoteContent');
  const status = byId('newNoteStatus');
  if (!modal || !title || !content || !status) return;
  const opts = options && typeof options === 'object' ? options : {};
  modal.dataset.parent = parent === null || parent === undefined ? '' : String(parent);
  title.value = opts.title === null || opts.title === undefined ? '' : String(opts.title);
  content.value = opts.content === null || opts.content === undefined ? '' : String(opts.content);
  status.textContent = '';
  openModal('newNoteModal', { focus: title });
}

export async function createNewNoteFromModal() {
  const modal = byId('newNoteModal');
  const titleField = byId('newNoteTitle');
  const contentField = byId('newNoteContent');
  if (!modal || !titleField || !contentField) return;
  const parent = modal.dataset.parent || '';
  const title = String(titleField.value || '').trim();
  const content = String(contentField.value === null || contentField.value === undefined ? '' : contentField.value);
  if (!isInGroupFolder()) {
    setStatusText('newNoteStatus', 'Open a group folder first.');
    toast('Open a group folder first.', 'error');
    return;
  }
  setStatusText('newNoteStatus', 'Creating...');
  try {
    let fileName = sanitizeFileName(title || defaultNoteTitle());
    if (!fileName.toLowerCase().endsWith('.md')) fileName += '.md';
    // No free name known (the folder unlisted, every suffix taken) fails
    // here, and the write only ever makes a new file: no file is replaced.
    fileName = await ensureUniqueName(parent, fileName);
    const relPath = parent ? parent + '/' + fileName : fileName;
    const dataBase64 = encodeBase64(content);
    await invoke('write_file', {
      relPath,
      dataBase64,
      createNew: true,
      rel_path: relPath,
      data_base64: dataBase64,
      create_new: true,
    });
    toast('Note created', 'ok');
    closeModal('newNoteModal');
    await refreshBrowserChecked(parent);
  } catch (err) {
    const text = errorText(err);
    setStatusText('newNoteStatus', 'Failed: ' + text);
    toast('Create note failed: ' + text, 'error');
    log('[new-note] ' + text);
    return;
  }
  await syncAfterChange('[sync-after-note] ');
}

export function initFileDialogs() {
  const bind = (id, handler) => {
    const node = byId(id);
    if (node) node.addEventListener('click', handler);
  };
  bind('closeNewFolder', () => closeModal('newFolderModal'));
  bind('createNewFolder', () => createNewFolderFromModal());
  bind('closeNewNote', () => closeModal('newNoteModal'));
  bind('createNewNote', () => createNewNoteFromModal());
  bind('pasteNoteClipboard', async () => {
    const text = await readClipboardText();
    const content = byId('newNoteContent');
    if (content) content.value = text;
  });
}
