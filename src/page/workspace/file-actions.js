// Actions of the Files pane that change the active root: the row and
// background menus, rename, delete, moves by dragging, dropped and picked
// files, the folder import, and opening an entry in the web app. Each change
// lists the folder again; added files and imports start one sync pass.
import { dialogOpen, invoke } from '../core/bridge.js';
import { SKIP_GROUP_DELETE_KEY } from '../core/config.js';
import { byId, errorText } from '../core/dom.js';
import {
  basenameFromPath,
  ensureUniqueName,
  firstFreeFolderName,
  listedNames,
  sanitizeGroupFolderBase,
} from '../core/file-names.js';
import { groupIdForRel, isGroupFolder, iterGroupPaths, stripGroupId } from '../core/group-paths.js';
import { log } from '../core/log.js';
import { isSignedIn, webBase } from '../core/session.js';
import { fileDocumentId, refreshStateCopy } from '../core/state-copy.js';
import { state } from '../core/state.js';
import { setStorageFlag, storageGet } from '../core/storage.js';
import { showContextMenu, uiConfirm } from '../frame/dialogs.js';
import { acceptDropsOn } from '../frame/drop-guard.js';
import {
  openNewFolderModal,
  openNewNoteModal,
  readClipboardText,
  safeGroupFolderName,
  syncAfterChange,
} from './file-dialogs.js';
import { refreshBrowser } from './files.js';
import { rowItemOf } from './row-keys.js';
import { browserRootField, isInGroupFolder, joinRel } from './paths.js';
import { toast } from '../frame/navigation.js';

export const REL_DRAG_TYPE = 'text/rel';

export function skipGroupDeleteFlag() {
  return storageGet(SKIP_GROUP_DELETE_KEY, '0') === '1';
}

export function setSkipGroupDeleteFlag(flag) {
  setStorageFlag(SKIP_GROUP_DELETE_KEY, !!flag);
}

export async function maybeConfirmGroupDelete(name) {
  if (skipGroupDeleteFlag()) {
    log('[delete-confirm] skipped (user preference)');
    return true;
  }
  log("[delete-confirm] prompt for group='" + name + "'");
  const res = await uiConfirm('Deleting a group will delete its documents. Delete "' + name + '"?');
  log('[delete-confirm] result=' + res);
  return res;
}

export function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result || '');
      const comma = text.indexOf(',');
      resolve(comma >= 0 ? text.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error || new Error('File read failed'));
    reader.readAsDataURL(file);
  });
}

export function lastSegment(rel) {
  const text = String(rel === null || rel === undefined ? '' : rel);
  return text.slice(text.lastIndexOf('/') + 1);
}

// --- rename ---

export async function renameEntry(rel, name, isDir) {
  const gid = isDir ? groupIdForRel(rel) : null;
  const proposed = gid ? stripGroupId(name) : name;
  const answer = window.prompt('New name', proposed);
  if (answer === null || answer === undefined || answer === '') return;
  let newName = answer;
  if (gid) {
    const trimmed = String(answer).trim();
    newName = trimmed.endsWith('[' + gid + ']') ? trimmed : safeGroupFolderName(trimmed, gid);
  }
  try {
    await invoke('rename_entry', { relPath: rel, newName });
    await refreshBrowser(state.currentFolder);
  } catch (err) {
    const text = errorText(err);
    toast('Rename failed: ' + text, 'error');
    log('[rename] ' + text);
  }
}

export function renameSelectedEntry() {
  if (!state.selected || !state.selected.rel) {
    toast('Select an item first', 'error');
    return;
  }
  return renameEntry(state.selected.rel, lastSegment(state.selected.rel), state.selected.isDir);
}

// --- delete ---

// tag: "[delete-ctx]" from the row menu, "[delete-btn]" from the toolbar.
export async function deleteEntry(rel, name, isDir, tag) {
  const groupFolder = !!isDir && isGroupFolder(rel);
  log(tag + " rel='" + rel + "' isDir=" + !!isDir + ' groupFolder=' + groupFolder);
  if (tag === '[delete-ctx]' || groupFolder) await refreshStateCopy();
  let ok;
  if (groupFolder) {
    ok = await maybeConfirmGroupDelete(stripGroupId(name));
    log(tag + ' confirm result=' + ok);
  } else {
    ok = window.confirm('Delete ' + name + '?');
    log(tag + ' non-group confirm result=' + ok);
  }
  if (!ok) return;
  try {
    await invoke('delete_entry', { relPath: rel, rel_path: rel });
    await refreshBrowser(isDir ? '' : state.currentFolder);
    await refreshStateCopy();
    toast('Deleted', 'ok');
  } catch (err) {
    toast('Delete failed', 'error');
    log('[delete] ' + errorText(err));
  }
}

export function deleteSelectedEntry() {
  if (!state.selected || !state.selected.rel) {
    toast('Select an item first', 'error');
    return;
  }
  return deleteEntry(state.selected.rel, lastSegment(state.selected.rel), state.selected.isDir, '[delete-btn]');
}

// --- adding outside files ---

// Writes the files one after the other into a folder; a failed file is
// reported and the next one follows. A name the folder holds already gets
// the note dialog's next free form ("b (2).md"), and the write itself never
// replaces a file.
export async function writeDroppedFiles(files, folder, failTag) {
  for (const file of files) {
    try {
      const dataBase64 = await fileToBase64(file);
      const relPath = joinRel(folder, await ensureUniqueName(folder, file.name));
      await invoke('write_file', {
        relPath,
        dataBase64,
        createNew: true,
        rel_path: relPath,
        data_base64: dataBase64,
        create_new: true,
      });
    } catch (err) {
      log(failTag + errorText(err));
      toast('Failed to add ' + file.name, 'error');
    }
  }
}

export function droppedFiles(event) {
  const transfer = event.dataTransfer;
  return transfer && transfer.files ? Array.from(transfer.files) : [];
}

export function draggedRel(event) {
  const transfer = event.dataTransfer;
  if (!transfer) return '';
  const types = Array.from(transfer.types || []);
  if (!types.includes(REL_DRAG_TYPE)) return '';
  return transfer.getData(REL_DRAG_TYPE) || '';
}

export async function dropOnFolderRow(event, item) {
  const dest = joinRel(state.currentFolder, item.name);
  const rel = draggedRel(event);
  if (rel) {
    try {
      await invoke('move_entry', { relSrc: rel, relDstDir: dest });
      await refreshBrowser(state.currentFolder);
    } catch (err) {
      const text = errorText(err);
      log('[move] ' + text);
      toast('Move failed: ' + text, 'error');
    }
    return;
  }
  const files = droppedFiles(event);
  if (!files.length) return;
  await writeDroppedFiles(files, dest, '[drop-folder] ');
  await refreshBrowser(state.currentFolder);
  await syncAfterChange('[sync-after-drop-folder] ');
}

export async function dropOnBackground(event) {
  if (!isInGroupFolder()) {
    toast('Open a group folder first', 'error');
    return;
  }
  const files = droppedFiles(event);
  if (!files.length) return;
  const folder = state.currentFolder;
  await writeDroppedFiles(files, folder, '[drop] ');
  await refreshBrowser(folder);
  await syncAfterChange('[sync-after-drop] ');
}

export function openFilePicker() {
  const picker = byId('filePicker');
  if (!picker) return;
  picker.value = '';
  picker.click();
}

export async function onFilesPicked() {
  const picker = byId('filePicker');
  const files = picker && picker.files ? Array.from(picker.files) : [];
  if (!files.length) return;
  const folder = state.currentFolder;
  await writeDroppedFiles(files, folder, '[write] ');
  await refreshBrowser(folder);
  await syncAfterChange('[sync-after-add] ');
}

export function addFilesFromToolbar() {
  if (!isInGroupFolder()) {
    toast('Open a group folder first', 'error');
    return;
  }
  openFilePicker();
}

// --- folder import ---

export async function importFolderIntoRoot() {
  if (!isSignedIn()) {
    toast('Sign in to import folders.', 'error');
    return;
  }
  let picked;
  try {
    picked = await dialogOpen({ directory: true, multiple: false });
  } catch (err) {
    log('[import-folder] ' + errorText(err));
    return;
  }
  if (Array.isArray(picked)) picked = picked[0];
  if (!picked) return;
  const sourcePath = String(picked);
  // The import gets a folder of its own: the name proposed, and the one
  // used, is one the root's top folder does not hold yet, and the folder
  // is made new (never one the user already had).
  let taken;
  try {
    taken = await listedNames('');
  } catch (err) {
    const text = errorText(err);
    toast('Import failed: ' + text, 'error');
    log('[import-folder] ' + text);
    return;
  }
  const picked0 = sanitizeGroupFolderBase(basenameFromPath(sourcePath) || 'Imported Folder');
  const proposed = firstFreeFolderName(taken, picked0) || '';
  const answer = window.prompt('Name for imported folder:', proposed);
  if (answer === null || answer === undefined || answer === '') return;
  const cleaned = sanitizeGroupFolderBase(answer);
  const base = cleaned ? firstFreeFolderName(taken, cleaned) : '';
  if (!base) {
    toast('Invalid folder name.', 'error');
    return;
  }
  try {
    await invoke('create_folder', { name: base, parent: '', createNew: true });
    const gid = await invoke('create_group_for_folder', { name: base, parent: '' });
    const destFolder = safeGroupFolderName(base, gid);
    const result = await invoke('import_folder', {
      sourcePath,
      destFolder,
      source_path: sourcePath,
      dest_folder: destFolder,
    });
    const copied = result && Number.isFinite(Number(result.copied)) ? Number(result.copied) : 0;
    toast('Imported ' + copied + ' files', 'ok');
  } catch (err) {
    // The back end's text says how many files were copied and why it stopped.
    const text = errorText(err);
    toast('Import failed: ' + text, 'error');
    log('[import-folder] ' + text);
    await refreshBrowser('');
    return;
  }
  await refreshBrowser('');
  await syncAfterChange('[sync-after-import] ');
}

export async function newNoteFromClipboard() {
  const content = await readClipboardText();
  openNewNoteModal(state.currentFolder, { title: '', content });
}

// --- open in the web app ---

export function openWebForEntry(rel, isDir) {
  const base = webBase();
  if (!base) return;
  const full = browserRootField() + '/' + rel;
  let url = '';
  if (isDir) {
    let gid = null;
    for (const [id, folder] of iterGroupPaths()) {
      if (folder === full) {
        gid = id;
        break;
      }
    }
    if (!gid) {
      const tag = /\[([A-Za-z0-9_-]+)\]$/.exec(String(rel));
      gid = tag ? tag[1] : null;
    }
    if (gid) url = base + '/group/' + encodeURIComponent(gid);
  } else {
    const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? state.STATE.files : {};
    const entry = Object.prototype.hasOwnProperty.call(files, full) ? files[full] : null;
    const docId = fileDocumentId(entry);
    if (docId) url = base + '/workspace/' + encodeURIComponent(docId);
  }
  if (!url) return;
  invoke('open_url', { url }).catch((err) => log('[openweb] ' + errorText(err)));
}

// --- menus and the hooks into the rows ---

export function rowMenuItems(item) {
  const rel = item.rel;
  const isDir = !!item.is_dir;
  return [
    { label: 'Open in Web App', action: () => openWebForEntry(rel, isDir) },
    { label: 'Rename', action: () => renameEntry(rel, item.name, isDir) },
    { label: 'Delete', action: () => deleteEntry(rel, item.name, isDir, '[delete-ctx]') },
  ];
}

export function backgroundMenuItems() {
  return [
    { label: 'New Folder', action: () => openNewFolderModal(state.currentFolder) },
    { label: 'New Note', action: () => openNewNoteModal(state.currentFolder) },
    { label: 'New Note from Clipboard', action: () => newNoteFromClipboard() },
    { label: 'Import Folder…', action: () => importFolderIntoRoot() },
    { label: 'Add Files…', action: () => openFilePicker() },
  ];
}

export function initFileActions() {
  const pane = byId('browser');
  if (pane) {
    // One set of listeners serves the rows (found through rowItemOf) and
    // the background.
    pane.addEventListener('contextmenu', (event) => {
      const found = rowItemOf(event.target);
      if (!found && (state.ALL_ROOTS_MODE || (event.target.closest && event.target.closest('.entry')))) return;
      event.preventDefault();
      const label = found ? 'Actions for ' + lastSegment(found.item.rel) : 'Folder actions';
      showContextMenu(event.clientX, event.clientY, found ? rowMenuItems(found.item) : backgroundMenuItems(), {
        label,
        opener: found ? found.row : null,
      });
    });
    pane.addEventListener('dragstart', (event) => {
      const found = rowItemOf(event.target);
      if (found && !found.item.is_dir && event.dataTransfer) event.dataTransfer.setData(REL_DRAG_TYPE, found.item.rel);
    });
    acceptDropsOn(pane);
    pane.addEventListener('dragover', (event) => event.preventDefault());
    pane.addEventListener('drop', (event) => {
      event.preventDefault();
      const found = rowItemOf(event.target);
      if (found && found.item.is_dir) dropOnFolderRow(event, found.item);
      else dropOnBackground(event);
    });
  }
  const bind = (id, handler) => {
    const node = byId(id);
    if (node) node.addEventListener('click', handler);
  };
  bind('newNote', () => openNewNoteModal(state.currentFolder));
  bind('newFolder', () => openNewFolderModal(state.currentFolder));
  bind('addFiles', () => addFilesFromToolbar());
  bind('importFolder', () => importFolderIntoRoot());
  bind('importClipboard', () => newNoteFromClipboard());
  bind('renameSelected', () => renameSelectedEntry());
  bind('deleteSelected', () => deleteSelectedEntry());
  const picker = byId('filePicker');
  if (picker) picker.addEventListener('change', () => onFilesPicked());
}
