// Settings scroll-spy, the header's raised look, the rail pin and the
// show/hide toggles of the panes.
import { invoke } from '../core/bridge.js';
import { COMPACT_NAV_MAX, HIDE_EMPTY_FOLDERS_KEY, NAV_PINNED_KEY, SHOW_INELIGIBLE_KEY } from '../core/config.js';
import { byId, errorText } from '../core/dom.js';
import { hooks } from '../core/hooks.js';
import { log } from '../core/log.js';
import { ports } from '../core/ports.js';
import {
  setAllRootsMode,
  setFolderContentCache,
  setShowIneligible,
  setState,
  setSyncSectionExpanded,
  state,
} from '../core/state.js';
import { setStorageFlag, storageGet } from '../core/storage.js';
import { isGroupMetaCollapsed, setGroupMetaCollapsed } from '../frame/pane-basics.js';

export function requestFrame(fn) {
  if (typeof window.requestAnimationFrame === 'function') return window.requestAnimationFrame(fn);
  return setTimeout(fn, 16);
}

export function initSettingsNav() {
  const buttons = Array.from(document.querySelectorAll('[data-settings-jump]'));
  const entries = [];
  for (const button of buttons) {
    const section = byId(button.getAttribute('data-settings-jump'));
    entries.push({ button, section });
  }
  const sections = entries.filter((entry) => entry.section);
  const headerOffset = () => {
    const header = document.querySelector('.app-header');
    const height = header ? header.getBoundingClientRect().height : 0;
    return Math.max(16, Math.round(height + 12));
  };
  const markActive = (button) => {
    for (const entry of entries) entry.button.classList.toggle('active', entry.button === button);
  };
  const update = () => {
    const pane = byId('settings');
    if (!pane || !pane.classList.contains('active') || sections.length === 0) return;
    const offset = headerOffset();
    let passed = null;
    let upcoming = null;
    for (const entry of sections) {
      const top = entry.section.getBoundingClientRect().top - offset;
      if (top <= 0) {
        if (!passed || top >= passed.top) passed = { entry, top };
      } else if (!upcoming || top < upcoming.top) {
        upcoming = { entry, top };
      }
    }
    const current = (passed || upcoming || { entry: sections[0] }).entry;
    markActive(current.button);
  };
  for (const entry of entries) {
    entry.button.addEventListener('click', (event) => {
      event.preventDefault();
      if (!entry.section) return;
      const top = Math.max(0, (window.scrollY || 0) + entry.section.getBoundingClientRect().top - headerOffset());
      try {
        window.scrollTo({ top, behavior: 'smooth' });
      } catch (_) {
        /* no scrolling available */
      }
      markActive(entry.button);
    });
  }
  window.addEventListener('scroll', () => requestFrame(update), { passive: true });
  window.addEventListener('resize', () => requestFrame(update));
  state.settingsNavUpdate = update;
  update();
}

export function initHeaderElevation() {
  const header = document.querySelector('.app-header');
  if (!header) return;
  const watched = [
    byId('preview'),
    byId('feedbackBody'),
    document.querySelector('.nav-body'),
    byId('activityBody'),
    byId('log'),
    byId('notifications-list'),
  ].filter(Boolean);
  let pending = false;
  const check = () => {
    pending = false;
    const scrolled = (window.scrollY || 0) > 6 || watched.some((node) => node.scrollTop > 6);
    header.classList.toggle('is-scrolled', scrolled);
  };
  const schedule = () => {
    if (pending) return;
    pending = true;
    requestFrame(check);
  };
  window.addEventListener('scroll', schedule, { passive: true });
  document.addEventListener('scroll', schedule, { capture: true, passive: true });
  window.addEventListener('resize', schedule);
  check();
}

export function isNavPinned() {
  return storageGet(NAV_PINNED_KEY, '1') !== '0';
}

export function setNavPinned(pinned) {
  setStorageFlag(NAV_PINNED_KEY, pinned);
}

export function applyNavPinned(pinned) {
  document.body.classList.toggle('nav-expanded', !!pinned);
  const toggle = byId('sidebarToggle');
  if (!toggle) return;
  toggle.textContent = pinned ? '‹' : '›';
  toggle.title = pinned ? 'Collapse files' : 'Expand files';
  toggle.setAttribute('aria-label', pinned ? 'Collapse file panel' : 'Expand file panel');
  toggle.setAttribute('aria-expanded', pinned ? 'true' : 'false');
}

export function enforceCompactNav() {
  if (window.innerWidth <= COMPACT_NAV_MAX) {
    setNavPinned(false);
    applyNavPinned(false);
  } else {
    applyNavPinned(isNavPinned());
  }
}

// A hidden panel opens, a shown one closes.
export function bindPanelToggle(controlId, targetId, hiddenLabel, shownLabel) {
  const control = byId(controlId);
  const target = byId(targetId);
  if (!control || !target) return;
  control.addEventListener('click', () => {
    const open = target.hidden;
    target.hidden = !open;
    control.textContent = open ? shownLabel : hiddenLabel;
    control.setAttribute('aria-expanded', open ? 'true' : 'false');
  });
}

export function bindSelect(id, onValue) {
  const select = byId(id);
  if (!select) return null;
  select.addEventListener('change', () => onValue(select.value));
  return select;
}

export function initCollapsers() {
  const syncToggle = byId('toggleSyncSection');
  const syncWrap = byId('syncProgressWrap');
  if (syncToggle && syncWrap) {
    setSyncSectionExpanded(true);
    syncWrap.hidden = false;
    syncToggle.textContent = 'Hide Status';
    syncToggle.addEventListener('click', () => {
      setSyncSectionExpanded(!state.syncSectionExpanded);
      syncWrap.hidden = !state.syncSectionExpanded;
      syncToggle.textContent = state.syncSectionExpanded ? 'Hide Status' : 'Show Status';
    });
  }

  const activityToggle = byId('toggleActivity');
  const activityBody = byId('activityBody');
  if (activityToggle && activityBody) {
    activityBody.hidden = false;
    activityToggle.textContent = 'Hide Activity';
    activityToggle.addEventListener('click', () => {
      const collapsed = !activityBody.hidden;
      activityBody.hidden = collapsed;
      activityToggle.textContent = collapsed ? 'Show Activity' : 'Hide Activity';
    });
  }

  const clearTasks = byId('clearTasks');
  if (clearTasks) {
    clearTasks.addEventListener('click', async () => {
      try {
        await invoke('clear_tasks', {});
        // The copy from get_state is shared and frozen: a new one replaces it.
        if (state.STATE && 'tasks' in state.STATE) setState(Object.assign({}, state.STATE, { tasks: {} }));
        if (typeof ports.renderSyncProgress === 'function') ports.renderSyncProgress();
        hooks.toast('Cleared tasks', 'ok');
      } catch (err) {
        hooks.toast('Failed to clear', 'error');
        log('[clear] ' + errorText(err));
      }
    });
  }

  const feedbackToggle = byId('toggleFeedback');
  const feedbackBody = byId('feedbackBody');
  if (feedbackToggle && feedbackBody) {
    feedbackBody.hidden = false;
    feedbackToggle.textContent = 'Hide';
    feedbackToggle.addEventListener('click', () => {
      const hidden = feedbackBody.hidden;
      feedbackBody.hidden = !hidden;
      feedbackToggle.textContent = hidden ? 'Hide' : 'Show';
    });
  }

  const viewAll = byId('viewAllRoots');
  if (viewAll) {
    viewAll.addEventListener('click', async () => {
      if (state.ALL_ROOTS_MODE) return;
      setAllRootsMode(true);
      state.LAST_FOLDER_BEFORE_ALL = state.currentFolder;
      if (typeof ports.renderAllRoots === 'function') await ports.renderAllRoots();
      if (typeof ports.updateAllRootsToggle === 'function') ports.updateAllRootsToggle();
    });
  }
  const viewRoot = byId('viewRoot');
  if (viewRoot) {
    viewRoot.addEventListener('click', async () => {
      if (!state.ALL_ROOTS_MODE) return;
      setAllRootsMode(false);
      if (typeof hooks.refreshBrowser === 'function') await hooks.refreshBrowser(state.LAST_FOLDER_BEFORE_ALL || '');
      if (typeof ports.updateAllRootsToggle === 'function') ports.updateAllRootsToggle();
    });
  }

  bindPanelToggle('filesFiltersToggle', 'filesFilters', 'Filters', 'Hide Filters');
  bindPanelToggle('filesActionsToggle', 'filesActions', 'Actions', 'Hide Actions');
  bindPanelToggle('filesMoreToggle', 'filesMoreActions', 'More', 'Less');
  bindPanelToggle('notif-filters-toggle', 'notif-filters-panel', 'Filters', 'Hide Filters');
  bindPanelToggle('feedbackFiltersToggle', 'feedbackFilters', 'Filters', 'Hide Filters');

  const feedbackView = () => (typeof ports.FEEDBACK_VIEW !== 'undefined' && ports.FEEDBACK_VIEW ? ports.FEEDBACK_VIEW : null);
  const fileView = () => (typeof ports.FILE_VIEW !== 'undefined' && ports.FILE_VIEW ? ports.FILE_VIEW : null);
  const refreshFeedback = () => {
    if (typeof ports.refreshFeedbackView === 'function') ports.refreshFeedbackView();
  };
  const refreshFiles = () => {
    if (typeof hooks.refreshBrowser === 'function') hooks.refreshBrowser(state.currentFolder);
  };
  const showCurrent = (id, view, key) => {
    const select = byId(id);
    if (select && view && view[key]) select.value = view[key];
  };
  showCurrent('feedbackSort', feedbackView(), 'sort');
  showCurrent('feedbackFilter', feedbackView(), 'notif');
  showCurrent('feedbackIntentFilter', feedbackView(), 'intent');
  showCurrent('fileSort', fileView(), 'sort');
  showCurrent('fileFilter', fileView(), 'filter');
  bindSelect('feedbackSort', (value) => {
    if (feedbackView()) feedbackView().sort = value || 'newest';
    refreshFeedback();
  });
  bindSelect('feedbackFilter', (value) => {
    if (feedbackView()) feedbackView().notif = value || 'all';
    refreshFeedback();
  });
  bindSelect('feedbackIntentFilter', (value) => {
    if (feedbackView()) feedbackView().intent = value || 'all';
    refreshFeedback();
  });
  bindSelect('fileSort', (value) => {
    if (fileView()) fileView().sort = value || 'name';
    refreshFiles();
  });
  bindSelect('fileFilter', (value) => {
    if (fileView()) fileView().filter = value || 'all';
    refreshFiles();
  });

  const eligible = byId('toggleEligibleFiles');
  if (eligible) {
    eligible.addEventListener('click', async () => {
      setShowIneligible(!state.SHOW_INELIGIBLE);
      setStorageFlag(SHOW_INELIGIBLE_KEY, state.SHOW_INELIGIBLE);
      if (typeof hooks.refreshBrowser === 'function') await hooks.refreshBrowser(state.currentFolder);
      if (typeof ports.updateAllRootsToggle === 'function') ports.updateAllRootsToggle();
    });
  }
  const emptyFolders = byId('toggleEmptyFolders');
  if (emptyFolders) {
    emptyFolders.addEventListener('click', async () => {
      state.HIDE_EMPTY_FOLDERS = !state.HIDE_EMPTY_FOLDERS;
      setStorageFlag(HIDE_EMPTY_FOLDERS_KEY, state.HIDE_EMPTY_FOLDERS);
      setFolderContentCache(new Map());
      if (typeof hooks.refreshBrowser === 'function') await hooks.refreshBrowser(state.currentFolder);
      if (typeof ports.updateAllRootsToggle === 'function') ports.updateAllRootsToggle();
    });
  }

  const sidebarToggle = byId('sidebarToggle');
  if (sidebarToggle) {
    enforceCompactNav();
    sidebarToggle.addEventListener('click', () => {
      const pinned = !isNavPinned();
      setNavPinned(pinned);
      applyNavPinned(pinned);
    });
  }
  window.addEventListener('resize', () => enforceCompactNav());

  const groupToggle = byId('groupMetaToggle');
  if (groupToggle) {
    ports.applyGroupMetaCollapsed(isGroupMetaCollapsed());
    groupToggle.addEventListener('click', () => {
      // The flipped value is shown even when storage refuses to keep it.
      const collapsed = !isGroupMetaCollapsed();
      setGroupMetaCollapsed(collapsed);
      ports.applyGroupMetaCollapsed(collapsed);
    });
  }
}
