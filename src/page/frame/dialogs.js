// Dialogs: every .modal shows with class "show". While one is open it holds
// the focus (the rest of the page is inert and Tab wraps inside it); closing
// it gives the focus back to the control that opened it, or to a sensible
// neighbour when that control is gone. The confirmation overlay and the
// context menu are built on demand, their texts always set as text.
import { byId } from '../core/dom.js';
import {
  bindMenuKeys,
  canTakeFocus,
  focusElement,
  focusIsLost,
  menuItems,
  moveFocusTo,
  sensibleFocusTarget,
  tabbables,
} from './keys.js';

// Open dialogs, the top one last: { modal, opener }.
const OPEN_DIALOGS = [];
// The elements this module made inert, to be given back.
const MADE_INERT = new Set();

// A dialog that the login screen covers (it shows over every dialog of a
// signed-in page) holds nothing while the login screen is up.
function coveredByLogin(modal) {
  if (!document.body.classList.contains('login-visible')) return false;
  const screen = byId('loginScreen');
  if (!screen || screen.contains(modal)) return false;
  const layer = (el) => Number(window.getComputedStyle(el).zIndex) || 0;
  return layer(modal) < layer(screen);
}

function topDialog() {
  for (let i = OPEN_DIALOGS.length - 1; i >= 0; i--) {
    const entry = OPEN_DIALOGS[i];
    if (!entry.modal.isConnected || !(entry.modal.classList.contains('show') || entry.overlay)) OPEN_DIALOGS.splice(i, 1);
  }
  for (let i = OPEN_DIALOGS.length - 1; i >= 0; i--) {
    if (!coveredByLogin(OPEN_DIALOGS[i].modal)) return OPEN_DIALOGS[i];
  }
  return null;
}

// Whether an open dialog holds the focus now (one above the login screen
// while that shows).
export function dialogHoldsFocus() {
  return !!topDialog();
}

// The login screen came or went: the dialogs under it hold the focus again
// or stop holding it.
export function refreshDialogLayers() {
  applyInert();
}

// Everything beside the top dialog's branch becomes inert; the toast stays
// live so that its outcomes are still heard.
function applyInert() {
  for (const el of MADE_INERT) el.removeAttribute('inert');
  MADE_INERT.clear();
  const top = topDialog();
  if (!top) return;
  for (let node = top.modal; node && node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.id === 'toast' || sibling.tagName === 'SCRIPT') continue;
      if (sibling.hasAttribute('inert')) continue;
      sibling.setAttribute('inert', '');
      MADE_INERT.add(sibling);
    }
  }
}

function dialogFocusTarget(modal, preferred) {
  const wanted = typeof preferred === 'string' ? byId(preferred) : preferred;
  if (wanted && modal.contains(wanted) && canTakeFocus(wanted)) return wanted;
  const marked = modal.querySelector('[data-initial-focus]');
  if (marked && canTakeFocus(marked)) return marked;
  return tabbables(modal)[0] || null;
}

function registerDialog(modal, overlay) {
  const active = document.activeElement;
  const existing = OPEN_DIALOGS.findIndex((entry) => entry.modal === modal);
  let opener = active && active !== document.body && !modal.contains(active) ? active : null;
  if (existing >= 0) {
    opener = OPEN_DIALOGS[existing].opener || opener;
    OPEN_DIALOGS.splice(existing, 1);
  }
  OPEN_DIALOGS.push({ modal, opener, overlay: !!overlay });
}

// Options: `focus`, the control (or its id) that takes the focus; without
// it, the dialog's [data-initial-focus] control, else its first control.
export function openModal(id, options = {}) {
  const modal = byId(id);
  if (!modal) return modal;
  const wasOpen = modal.classList.contains('show') && OPEN_DIALOGS.some((entry) => entry.modal === modal);
  modal.classList.add('show');
  registerDialog(modal, false);
  applyInert();
  if (!wasOpen || !modal.contains(document.activeElement) || options.focus) {
    const target = dialogFocusTarget(modal, options.focus);
    if (target) focusElement(target);
  }
  return modal;
}

// Gives the focus back at once when the opener can take it; otherwise once
// the closing code has run to its end, since that code may show the page
// again first (an onboarding stage hides the header while it is open).
function restoreFocus(entry, fallback) {
  if (topDialog() || (entry.opener && canTakeFocus(entry.opener))) {
    giveFocusBack(entry, fallback);
    return;
  }
  queueMicrotask(() => {
    // Unless the closing code put the focus somewhere itself meanwhile.
    const active = document.activeElement;
    const nowhere = !active || active === document.body || active === document.documentElement;
    if (nowhere || (entry.modal.contains(active) && !entry.modal.classList.contains('show'))) {
      giveFocusBack(entry, fallback);
    }
  });
}

function giveFocusBack(entry, fallback) {
  const top = topDialog();
  if (top) {
    if (top.modal.contains(document.activeElement) && canTakeFocus(document.activeElement)) return;
    const inside = entry && entry.opener && top.modal.contains(entry.opener) ? entry.opener : null;
    moveFocusTo(inside, dialogFocusTarget(top.modal));
    return;
  }
  moveFocusTo(entry ? entry.opener : null, fallback || null, sensibleFocusTarget());
}

// Options: `fallback`, the control (or its id) that takes the focus when the
// opener is gone or off screen.
export function closeModal(id, options = {}) {
  const modal = typeof id === 'string' ? byId(id) : id;
  if (!modal) return;
  const hadFocus = modal.contains(document.activeElement);
  modal.classList.remove('show');
  const at = OPEN_DIALOGS.findIndex((entry) => entry.modal === modal);
  const entry = at >= 0 ? OPEN_DIALOGS.splice(at, 1)[0] : null;
  applyInert();
  if (entry && (hadFocus || focusIsLost())) restoreFocus(entry, options.fallback);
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
  applyInert();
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

// Tab and shift+Tab wrap inside the top dialog, and focus that lands
// outside it (a click the inert rest did not stop) is brought back.
export function bindDialogFocus() {
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
      const top = topDialog();
      if (!top) return;
      const controls = tabbables(top.modal);
      if (!controls.length) {
        event.preventDefault();
        return;
      }
      const first = controls[0];
      const last = controls[controls.length - 1];
      const active = document.activeElement;
      if (!top.modal.contains(active) || !canTakeFocus(active)) {
        event.preventDefault();
        focusElement(event.shiftKey ? last : first);
      } else if (event.shiftKey && active === first) {
        event.preventDefault();
        focusElement(last);
      } else if (!controls.includes(active)) {
        // The focus is on a part outside the Tab order (the title or the
        // box a dialog focused first): the engine's own step from there
        // can leave the dialog for a stop on nothing; go to the control
        // before or after it instead.
        const after = controls.findIndex((el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
        const next = after < 0 ? controls.length : after;
        event.preventDefault();
        focusElement(event.shiftKey ? controls[next - 1] || last : controls[next] || first);
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        focusElement(first);
      }
    },
    true,
  );
  document.addEventListener('focusin', (event) => {
    const top = topDialog();
    if (!top || top.modal.contains(event.target)) return;
    const target = dialogFocusTarget(top.modal);
    if (target) focusElement(target);
  });
}

export function uiConfirm(message) {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'confirm-overlay';
    overlay.setAttribute('role', 'alertdialog');
    overlay.setAttribute('aria-modal', 'true');
    const box = document.createElement('div');
    box.className = 'confirm-box';
    const text = document.createElement('div');
    text.className = 'confirm-text';
    text.id = 'confirm-text-' + (OPEN_DIALOGS.length + 1) + '-' + Date.now();
    text.textContent = message === null || message === undefined ? '' : String(message);
    overlay.setAttribute('aria-labelledby', text.id);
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
      const hadFocus = overlay.contains(document.activeElement);
      overlay.remove();
      const at = OPEN_DIALOGS.findIndex((entry) => entry.modal === overlay);
      const entry = at >= 0 ? OPEN_DIALOGS.splice(at, 1)[0] : null;
      applyInert();
      if (entry && (hadFocus || focusIsLost())) restoreFocus(entry);
      resolve(value);
    };
    yes.addEventListener('click', () => answer(true));
    no.addEventListener('click', () => answer(false));
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) answer(false);
    });
    registerDialog(overlay, true);
    document.body.appendChild(overlay);
    applyInert();
    focusElement(no);
  });
}

// The control that opened the context menu, given back its focus when the
// menu closes by key or runs an item.
let CONTEXT_MENU_OPENER = null;

export function hideContextMenu(options = {}) {
  const holder = byId('ctx');
  if (!holder) return;
  const hadFocus = holder.contains(document.activeElement);
  const wasOpen = !holder.hidden;
  holder.hidden = true;
  holder.replaceChildren();
  const opener = CONTEXT_MENU_OPENER;
  CONTEXT_MENU_OPENER = null;
  if (wasOpen && (hadFocus || options.returnFocus) && opener && canTakeFocus(opener)) focusElement(opener);
  else if (wasOpen && hadFocus) moveFocusTo(sensibleFocusTarget());
}

// Options: `opener`, the control focus goes back to (the focused one when
// not given).
export function showContextMenu(x, y, items, options = {}) {
  const holder = byId('ctx');
  if (!holder) return;
  const active = document.activeElement;
  const opener = options.opener || (active && active !== document.body && !holder.contains(active) ? active : null);
  holder.replaceChildren();
  const menu = document.createElement('div');
  menu.className = 'ctx-menu';
  menu.setAttribute('role', 'menu');
  if (options.label) menu.setAttribute('aria-label', String(options.label));
  for (const item of items || []) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn btn-link';
    button.setAttribute('role', 'menuitem');
    button.tabIndex = -1;
    button.textContent = item && item.label !== undefined ? String(item.label) : '';
    button.addEventListener('click', (event) => {
      // The window-wide click would hide it anyway; hide first, then act.
      event.stopPropagation();
      hideContextMenu({ returnFocus: true });
      if (item && typeof item.action === 'function') item.action();
    });
    menu.appendChild(button);
  }
  bindMenuKeys(menu, () => hideContextMenu({ returnFocus: true }));
  holder.appendChild(menu);
  holder.style.left = x + 'px';
  holder.style.top = y + 'px';
  holder.hidden = false;
  // Near the window's right or bottom edge the menu opens toward the inside,
  // so that every item stays on screen.
  const box = holder.getBoundingClientRect();
  const width = window.innerWidth || 0;
  const height = window.innerHeight || 0;
  if (width && box.right > width) holder.style.left = Math.max(0, Math.min(x - box.width, width - box.width)) + 'px';
  if (height && box.bottom > height) holder.style.top = Math.max(0, Math.min(y - box.height, height - box.height)) + 'px';
  CONTEXT_MENU_OPENER = opener;
  const first = menuItems(menu)[0];
  if (first) focusElement(first);
}

export function bindContextMenuHiding() {
  window.addEventListener('click', () => hideContextMenu());
  window.addEventListener('blur', () => hideContextMenu());
}
