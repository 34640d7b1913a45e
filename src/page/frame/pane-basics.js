// Small, fully specified pieces of panes built later (sign-in, account, sync
// control, group card) that the shell itself needs; their panes extend them.
import { GROUP_META_COLLAPSED_KEY } from '../core/config.js';
import { byId } from '../core/dom.js';
import { setSyncRestartAt, setSyncRestartBackoff, setSyncRestartTimer, state } from '../core/state.js';
import { setStorageFlag, storageGet } from '../core/storage.js';

export function setLoginScreenVisible(visible) {
  const body = document.body;
  if (visible) {
    body.classList.add('login-visible');
    body.classList.remove('onboarding-focus');
    const header = document.querySelector('.app-header');
    if (header) header.classList.remove('onboarding-attention');
  } else {
    body.classList.remove('login-visible');
  }
  const screen = byId('loginScreen');
  if (screen) screen.setAttribute('aria-hidden', visible ? 'false' : 'true');
}

export function closeAccountMenu() {
  const popover = byId('accountMenuPopover');
  if (popover) popover.classList.remove('show');
}

export function updatePauseButton() {
  const button = byId('pauseSync');
  const label = state.SYNC_RUNNING ? 'Pause' : 'Resume';
  if (button && button.textContent !== label) button.textContent = label;
}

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
