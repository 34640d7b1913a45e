// Dialogs: every .modal shows with class "show". The confirmation overlay and
// the context menu are built on demand, their texts always set as text.
import { byId } from '../core/dom.js';

export function openModal(id) {
  const modal = byId(id);
  if (modal) modal.classList.add('show');
  return modal;
}

export function closeModal(id) {
  const modal = byId(id);
  if (modal) modal.classList.remove('show');
}

// The dialogs that show or act for the user signed in. Every sign-out,
// chosen or forced, closes them: none stays over the login screen with
// the last user's content. The reset dialog keeps its report, and the
// close question is the program's own.
export const USER_DIALOG_IDS = [
  'newFolderModal',
  'newNoteModal',
  'shareModal',
  'notifSummaryModal',
  'getStartedModal',
  'firstSyncPreviewModal',
  'firstValueModal',
  'setupExploreGroupsModal',
  'setupModal',
];

export function closeUserDialogs() {
  for (const id of USER_DIALOG_IDS) {
    const modal = byId(id);
    if (!modal) continue;
    // A dialog that waits for its answer gets "no".
    if (typeof modal._previewAnswer === 'function') modal._previewAnswer(false, null);
    modal.classList.remove('show');
  }
  const firstValue = byId('firstValueList');
  if (firstValue) firstValue.replaceChildren();
  // A pending confirmation answers "no", as a click beside it does.
  for (const overlay of document.querySelectorAll('.confirm-overlay')) {
    overlay.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  }
  hideContextMenu();
}

export function isModalOpen(id) {
  const modal = byId(id);
  return !!(modal && modal.classList.contains('show'));
}

// A click on the backdrop itself (not the content box) runs the owner's close.
export function bindModalBackdrop(id, onBackdrop) {
  const modal = byId(id);
  if (!modal) return;
  modal.addEventListener('click', (event) => {
    if (event.target === modal) onBackdrop(event);
  });
}

export function uiConfirm(message) {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'confirm-overlay';
    const box = document.createElement('div');
    box.className = 'confirm-box';
    const text = document.createElement('div');
    text.className = 'confirm-text';
    text.textContent = message === null || message === undefined ? '' : String(message);
    const actions = document.createElement('div');
    actions.className = 'confirm-actions';
    const no = document.createElement('button');
    no.type = 'button';
    no.className = 'btn btn-outline';
    no.textContent = 'No';
    const yes = document.createElement('button');
    yes.type = 'button';
    yes.className = 'btn btn-primary';
    yes.textContent = 'Yes';
    actions.append(no, yes);
    box.append(text, actions);
    overlay.appendChild(box);
    const answer = (value) => {
      overlay.remove();
      resolve(value);
    };
    yes.addEventListener('click', () => answer(true));
    no.addEventListener('click', () => answer(false));
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) answer(false);
    });
    document.body.appendChild(overlay);
  });
}

export function hideContextMenu() {
  const holder = byId('ctx');
  if (!holder) return;
  holder.hidden = true;
  holder.replaceChildren();
}

export function showContextMenu(x, y, items) {
  const holder = byId('ctx');
  if (!holder) return;
  holder.replaceChildren();
  const menu = document.createElement('div');
  menu.className = 'ctx-menu';
  for (const item of items || []) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn btn-link';
    button.textContent = item && item.label !== undefined ? String(item.label) : '';
    button.addEventListener('click', (event) => {
      // The window-wide click would hide it anyway; hide first, then act.
      event.stopPropagation();
      hideContextMenu();
      if (item && typeof item.action === 'function') item.action();
    });
    menu.appendChild(button);
  }
  holder.appendChild(menu);
  holder.style.left = x + 'px';
  holder.style.top = y + 'px';
  holder.hidden = false;
}

export function bindContextMenuHiding() {
  window.addEventListener('click', () => hideContextMenu());
  window.addEventListener('blur', () => hideContextMenu());
}
