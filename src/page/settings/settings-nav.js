// Settings scroll-spy, the header's raised look, the rail pin, and the
// helpers the panes bind their show/hide toggles and view selects with.
import { COMPACT_NAV_MAX, NAV_PINNED_KEY } from '../core/config.js';
import { byId } from '../core/dom.js';
import { on } from '../core/events.js';
import { pageState } from '../core/state.js';
import { setStorageFlag, storageGet } from '../core/storage.js';

// The scroll-spy's update, once the settings navigation is bound.
export const settingsNavState = pageState({ settingsNavUpdate: null });

on('tab-shown', ({ tab }) => {
  if (tab === 'tab-settings' && settingsNavState.settingsNavUpdate) settingsNavState.settingsNavUpdate();
});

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
  // The entry clicked last stays lit while the page scrolls to its section
  // and after, where the section cannot reach the top (the page ends
  // first), until the user scrolls by hand.
  let chosen = null;
  const scroller = () => document.scrollingElement || document.documentElement;
  const atPageEnd = () => {
    const page = scroller();
    return page.scrollHeight - (window.scrollY || 0) - window.innerHeight <= 2;
  };
  const update = () => {
    const pane = byId('settings');
    if (!pane || !pane.classList.contains('active') || sections.length === 0) return;
    if (chosen) {
      markActive(chosen.button);
      return;
    }
    const offset = headerOffset();
    // At the page's end the sections below the last one that reached the
    // top never can: the lowest one shown is lit.
    if (atPageEnd() && (window.scrollY || 0) > 0) {
      const shown = sections.filter((entry) => entry.section.getBoundingClientRect().top < window.innerHeight);
      if (shown.length > 0) {
        markActive(shown[shown.length - 1].button);
        return;
      }
    }
    let passed = null;
    let upcoming = null;
    for (const entry of sections) {
      // A section scrolled to lands at the offset, give or take a pixel of rounding.
      const top = entry.section.getBoundingClientRect().top - offset;
      if (top <= 2) {
        if (!passed || top >= passed.top) passed = { entry, top };
      } else if (!upcoming || top < upcoming.top) {
        upcoming = { entry, top };
      }
    }
    const current = (passed || upcoming || { entry: sections[0] }).entry;
    markActive(current.button);
  };
  const release = () => {
    if (!chosen) return;
    chosen = null;
    requestFrame(update);
  };
  for (const entry of entries) {
    entry.button.addEventListener('click', (event) => {
      event.preventDefault();
      if (!entry.section) return;
      const top = Math.max(0, (window.scrollY || 0) + entry.section.getBoundingClientRect().top - headerOffset());
      chosen = entry;
      markActive(entry.button);
      try {
        window.scrollTo({ top, behavior: 'smooth' });
      } catch (_) {
        /* no scrolling available */
      }
    });
  }
  // Scrolling by hand: the wheel, a touch, the scroll keys, the scroll bar.
  window.addEventListener('wheel', release, { passive: true });
  window.addEventListener('touchmove', release, { passive: true });
  document.addEventListener('keydown', (event) => {
    if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' '].includes(event.key) &&
      !(event.target && event.target.closest && event.target.closest('[data-settings-jump], input, select, textarea'))) release();
  });
  document.addEventListener('pointerdown', (event) => {
    if (event.target === document.documentElement) release();
  });
  on('tab-shown', ({ tab }) => {
    if (tab !== 'tab-settings') chosen = null;
  });
  window.addEventListener('scroll', () => requestFrame(update), { passive: true });
  window.addEventListener('resize', () => requestFrame(update));
  settingsNavState.settingsNavUpdate = update;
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

// The program's own window opens exactly COMPACT_NAV_MAX wide: that width
// counts as wide, so a fresh profile starts with the rail pinned there
// instead of storing the narrow choice on its first start.
export function enforceCompactNav() {
  if (window.innerWidth < COMPACT_NAV_MAX) {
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
  control.setAttribute('aria-controls', targetId);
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

// The shell's own toggles: the rail pin, and the compact rail of a narrow
// window. Each pane binds its own show/hide controls (bindSyncCollapsers,
// bindActivityCollapser, bindFeedbackControls, bindFileViewControls,
// bindNotificationFilterToggle).
export function initCollapsers() {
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

}
