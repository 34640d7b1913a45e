// Header tabs, signed-in gating, the single toast and the service addresses.
import { invoke } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { emit } from '../core/events.js';
import { log } from '../core/log.js';
import { seams } from '../core/seams.js';
import { isSignedIn, webBase } from '../core/session.js';
import { pageState } from '../core/state.js';
import { closeUserDialogs } from './dialogs.js';
import { bindTabList } from './keys.js';
import { closeAccountMenu, setLoginScreenVisible } from './pane-basics.js';

export const navigationState = pageState({ ACTIVE_TAB: 'tab-notifications' });

export const TAB_IDS = ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings'];
export const TOAST_MS = 2200;

// A test's stand-in, when one is set, takes the arguments as given.
export function toast(...args) {
  if (seams.toast) return seams.toast(...args);
  return showToast(...args);
}

export function showToast(message, variant = 'idle') {
  const node = byId('toast');
  if (!node) return;
  node.textContent = message === null || message === undefined ? '' : String(message);
  node.setAttribute('data-variant', variant || 'idle');
  node.classList.add('show');
  if (node._hideTimer) clearTimeout(node._hideTimer);
  node._hideTimer = setTimeout(() => {
    node.classList.remove('show');
    node._hideTimer = null;
  }, TOAST_MS);
}

export function showPane(id) {
  const pane = byId(id);
  if (pane) pane.classList.add('active');
}

export function setDisplayed(id, shown) {
  const node = byId(id);
  if (node) node.hidden = !shown;
}

export function selectTab(which) {
  navigationState.ACTIVE_TAB = which;
  const header = document.querySelector('.app-header');
  if (header) header.classList.toggle('tab-settings-active', which === 'tab-settings');
  for (const id of TAB_IDS) {
    const button = byId(id);
    if (button) button.setAttribute('aria-selected', id === which ? 'true' : 'false');
  }
  document.querySelectorAll('.pane').forEach((pane) => pane.classList.remove('active'));
  if (which === 'tab-main') {
    setDisplayed('mainShell', true);
    setDisplayed('sidebar', true);
    showPane('files');
    showPane('document');
    showPane('feedback');
  } else if (which === 'tab-notifications') {
    setDisplayed('mainShell', false);
    showPane('notifications');
  } else if (which === 'tab-activity') {
    setDisplayed('mainShell', false);
    showPane('activity-pane');
  } else if (which === 'tab-settings') {
    setDisplayed('mainShell', false);
    showPane('settings');
    if ((window.scrollY || 0) > 8) {
      try {
        window.scrollTo({ top: 0, behavior: 'instant' });
      } catch (_) {
        /* no scrolling available */
      }
    }
  }
  closeAccountMenu();
  // The group card (Main), the settings' scroll-spy (Settings) and the
  // onboarding's status line and strip follow the tab.
  emit('tab-shown', { tab: which });
}

// Whether the page last showed a signed-in user: the step to signed out,
// whichever road it comes by, closes that user's dialogs and content.
export let SHOWN_SIGNED_IN = false;

// The steps keep their order: the dialogs close and the last user's content
// goes before anything redraws; signed in, the notifications tab is chosen
// before the panes react (the review line, the silent profile refresh, the
// metrics upload timer, the onboarding); signed out, the Main tab before
// the panes drop the session's state (the review record and bundle, the
// set-up flow and its monitor, the upload timer, the onboarding record, the
// profile and its status line) and the onboarding redraws.
export function updateLoginState() {
  const signedIn = isSignedIn();
  const leaving = SHOWN_SIGNED_IN && !signedIn;
  SHOWN_SIGNED_IN = signedIn;
  if (leaving) {
    closeUserDialogs();
    emit('user-left');
  }
  for (const id of ['mainShell', 'notifications', 'activity-pane']) {
    const node = byId(id);
    if (node) node.classList.toggle('disabled', !signedIn);
  }
  setLoginScreenVisible(!signedIn);
  if (signedIn) {
    selectTab('tab-notifications');
    emit('signed-in');
    return;
  }
  selectTab('tab-main');
  emit('signed-out');
}

export async function openWebApp() {
  const url = webBase();
  if (!url) return;
  try {
    await invoke('open_url', { url });
  } catch (err) {
    log('[openweb] ' + errorText(err));
  }
}

export function bindTabButtons() {
  // Every tab list of the page: one tab stop, arrows, Home and End.
  for (const list of document.querySelectorAll('[role="tablist"]')) bindTabList(list);
  for (const id of ['tab-main', 'tab-settings', 'tab-activity']) {
    const node = byId(id);
    if (node) node.addEventListener('click', () => selectTab(id));
  }
}
