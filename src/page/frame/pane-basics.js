// Small pieces of higher panes (sign-in, account, sync control, group card)
// that the frame and the panes of several folders need.
import { GROUP_META_COLLAPSED_KEY } from '../core/config.js';
import { byId, setText } from '../core/dom.js';
import { dialogHoldsFocus, refreshDialogLayers } from './dialogs.js';
import { canTakeFocus, focusElement, focusIsLost, moveFocusTo, sensibleFocusTarget, tabbables } from './keys.js';
import { on } from '../core/events.js';
import { pageState, setSyncRestartAt, setSyncRestartBackoff, setSyncRestartTimer, state } from '../core/state.js';
import { setStorageFlag, storageGet } from '../core/storage.js';

export function setLoginScreenVisible(visible) {
  const body = document.body;
  if (visible) {
    body.classList.add('login-visible');
    body.classList.remove('onboarding-focus');
    const header = document.querySelector('.app-header');
    if (header) header.classList.remove('onboarding-attention');
  } else {
    const screenNow = byId('loginScreen');
    const hadFocus = !!screenNow && body.classList.contains('login-visible') && screenNow.contains(document.activeElement);
    body.classList.remove('login-visible');
    // The field that signed in is hidden now: once the signed-in page has
    // settled, the focus goes to its selected tab (unless a dialog took it).
    if (hadFocus) {
      queueMicrotask(() => {
        if (screenNow.contains(document.activeElement) || focusIsLost()) moveFocusTo(sensibleFocusTarget());
      });
    }
  }
  const screen = byId('loginScreen');
  if (screen) screen.setAttribute('aria-hidden', visible ? 'false' : 'true');
  refreshDialogLayers();
  // Whatever had the focus is hidden under the login screen now.
  if (visible && screen && !screen.contains(document.activeElement) && !dialogHoldsFocus()) {
    const first = tabbables(screen)[0];
    if (first) focusElement(first);
  }
}

export function closeAccountMenu() {
  const popover = byId('accountMenuPopover');
  if (!popover) return;
  const hadFocus = popover.contains(document.activeElement);
  popover.classList.remove('show');
  const button = byId('accountMenuButton');
  if (button) button.setAttribute('aria-expanded', 'false');
  if (hadFocus && button && canTakeFocus(button)) focusElement(button);
}

// Whether the sync was paused (the Pause button, the tray's stop, an agent
// reporting itself paused) since it last ran: only then is there something
// to resume; before any run the button starts the sync.
export const pauseState = pageState({ SYNC_PAUSED: false });

export function noteSyncPaused() {
  pauseState.SYNC_PAUSED = true;
}

export function updatePauseButton() {
  if (state.SYNC_RUNNING) pauseState.SYNC_PAUSED = false;
  setText(byId('pauseSync'), state.SYNC_RUNNING ? 'Pause' : pauseState.SYNC_PAUSED ? 'Resume' : 'Start Sync');
}

on('data-reset', () => {
  pauseState.SYNC_PAUSED = false;
});

export function clearSyncRestart() {
  if (state.SYNC_RESTART_TIMER) clearTimeout(state.SYNC_RESTART_TIMER);
  setSyncRestartTimer(null);
  setSyncRestartAt(0);
  setSyncRestartBackoff(0);
}

export function isGroupMetaCollapsed() {
  return storageGet(GROUP_META_COLLAPSED_KEY, '0') === '1';
}

export function setGroupMetaCollapsed(collapsed) {
  setStorageFlag(GROUP_META_COLLAPSED_KEY, collapsed);
}
