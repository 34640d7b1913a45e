// Keyboard roads shared by the panes: what can take focus and is on screen,
// moving focus without throwing it away, and the key patterns of tab lists,
// menus and lists of rows with one tab stop.

import { quietFocusOptions } from '../core/dom.js';

const FOCUSABLE =
  'button, [href], input:not([type="hidden"]), select, textarea, summary, [tabindex], [contenteditable="true"]';

// On screen as the style sheet has it: connected, outside every `hidden`
// or `inert` subtree, and displayed with all its ancestors.
export function isShown(el) {
  if (!el || el.nodeType !== 1 || !el.isConnected) return false;
  if (el.closest('[inert]')) return false;
  if (typeof el.checkVisibility === 'function') return el.checkVisibility({ visibilityProperty: true });
  const view = el.ownerDocument.defaultView;
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    if (node.hidden) return false;
    const style = view.getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
  }
  return true;
}

export function canTakeFocus(el) {
  return !!el && !el.disabled && el.getAttribute('aria-disabled') !== 'true' && isShown(el);
}

// The controls inside `root` that Tab reaches, in document order.
export function tabbables(root) {
  if (!root) return [];
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => {
    if (el.tabIndex < 0) return false;
    if (el.tagName === 'SUMMARY' && el.parentElement && el.parentElement.tagName !== 'DETAILS') return false;
    return canTakeFocus(el);
  });
}

// Focuses without the engine's own jump, then brings the control into
// view only as far as needed.
export function focusElement(el) {
  if (!el || typeof el.focus !== 'function') return false;
  try {
    el.focus(quietFocusOptions(el));
  } catch (_) {
    el.focus();
  }
  if (typeof el.scrollIntoView === 'function') {
    try {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    } catch (_) {
      /* no layout here */
    }
  }
  return el.ownerDocument.activeElement === el;
}

// Whether the keyboard focus is nowhere useful: on the body, or on a
// control that is gone or no longer on screen.
export function focusIsLost() {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement || !isShown(active);
}

// Where focus goes when nothing better is known: the selected header tab,
// else the first control Tab reaches on the page.
export function sensibleFocusTarget() {
  const tab = document.querySelector('.tabs-header [role="tab"][aria-selected="true"]');
  if (canTakeFocus(tab)) return tab;
  const login = document.body.classList.contains('login-visible') ? document.getElementById('loginScreen') : null;
  return tabbables(login || document.body)[0] || null;
}

// Puts focus on the first of `candidates` that can take it (elements or
// ids), else on the sensible target.
export function moveFocusTo(...candidates) {
  for (const candidate of candidates) {
    const el = typeof candidate === 'string' ? document.getElementById(candidate) : candidate;
    if (canTakeFocus(el) && focusElement(el)) return el;
  }
  const fallback = sensibleFocusTarget();
  if (fallback) focusElement(fallback);
  return fallback;
}

// ---- tab lists ----

function tabsOf(list) {
  return [...list.querySelectorAll('[role="tab"]')].filter((tab) => canTakeFocus(tab));
}

// One tab stop: the selected tab (or the first shown one) alone is reached
// by Tab; the others are reached by the arrow keys.
export function syncTabStops(list) {
  const all = [...list.querySelectorAll('[role="tab"]')];
  const shown = all.filter((tab) => !tab.hidden);
  const stop = shown.find((tab) => tab.getAttribute('aria-selected') === 'true') || shown[0];
  for (const tab of all) {
    const want = tab === stop ? '0' : '-1';
    if (tab.getAttribute('tabindex') !== want) tab.setAttribute('tabindex', want);
  }
}

// Arrows (both axes), Home and End move between the tabs; Return or Space
// select the focused one as a click does.
export function bindTabList(list) {
  if (!list || list._tabKeys) return;
  list._tabKeys = true;
  syncTabStops(list);
  if (typeof MutationObserver === 'function') {
    new MutationObserver(() => syncTabStops(list)).observe(list, {
      subtree: true,
      attributes: true,
      attributeFilter: ['aria-selected', 'hidden'],
    });
  }
  list.addEventListener('keydown', (event) => {
    const tab = event.target.closest ? event.target.closest('[role="tab"]') : null;
    if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
    const tabs = tabsOf(list);
    const at = tabs.indexOf(tab);
    if (at < 0) return;
    let next = null;
    if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = tabs[(at + 1) % tabs.length];
    else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = tabs[(at - 1 + tabs.length) % tabs.length];
    else if (event.key === 'Home') next = tabs[0];
    else if (event.key === 'End') next = tabs[tabs.length - 1];
    if (!next) return;
    event.preventDefault();
    focusElement(next);
  });
}

// ---- menus ----

export function menuItems(menu) {
  return [...menu.querySelectorAll('[role="menuitem"]')].filter((item) => canTakeFocus(item));
}

// Up and Down (wrapping), Home and End move between the items; Escape and
// Tab call `close` with the key's name.
export function bindMenuKeys(menu, close) {
  menu.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const items = menuItems(menu);
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'ArrowDown') next = items[(at + 1) % items.length];
    else if (event.key === 'ArrowUp') next = items[(at - 1 + items.length) % items.length];
    else if (event.key === 'Home') next = items[0];
    else if (event.key === 'End') next = items[items.length - 1];
    else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      event.stopPropagation();
      close(event.key);
      return;
    }
    if (!next) return;
    event.preventDefault();
    focusElement(next);
  });
}

// The context-menu key, or shift+F10, as a keyboard user asks for a menu.
export function isMenuKey(event) {
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey && !event.ctrlKey && !event.altKey);
}

// ---- rows with one tab stop ----

// A group of rows that draws only part of itself (row-window.js) answers
// for all of them: count, indexOf(row), rowAt(i), pageSize() and
// stopMoved(row).
const ROW_SOURCES = new WeakMap();
// The row of each group that carries tab index 0.
const ROVING_STOPS = new WeakMap();

export function setRowSource(group, source) {
  ROW_SOURCES.set(group, source);
}

function markStop(row, want) {
  if (row.getAttribute('tabindex') !== want) row.setAttribute('tabindex', want);
  // The controls of a row are reached by Tab from its own row only.
  for (const control of row.querySelectorAll('button, [href], input, select, textarea')) {
    if (control.getAttribute('tabindex') !== want) control.setAttribute('tabindex', want);
  }
}

function firstRow(group, selector) {
  return group.querySelector(':scope > ' + selector);
}

function lastRow(group, selector) {
  let node = group.lastElementChild;
  while (node && !node.matches(selector)) node = node.previousElementSibling;
  return node;
}

function stepRow(row, selector, forward, steps) {
  let found = row;
  let node = row;
  for (let n = 0; node && n < steps; ) {
    node = forward ? node.nextElementSibling : node.previousElementSibling;
    if (node && node.matches(selector)) {
      found = node;
      n += 1;
    }
  }
  return found;
}

// Rows of a group are built with tab index -1 on themselves and their
// controls; the stop alone carries 0. Only the old and the new stop change.
export function setRovingStop(group, current, selector = '.entry') {
  if (!group) return null;
  const stop = current && current.parentElement === group ? current : firstRow(group, selector);
  const old = ROVING_STOPS.get(group);
  if (old && old !== stop) markStop(old, '-1');
  if (stop) markStop(stop, '0');
  ROVING_STOPS.set(group, stop || null);
  const source = ROW_SOURCES.get(group);
  if (source) source.stopMoved(stop || null);
  return stop || null;
}

// How many rows a page key moves in a group drawn whole.
function pageOf(row) {
  const height = row.getBoundingClientRect().height;
  return height > 0 ? Math.max(1, Math.floor((window.innerHeight || 0) / height) - 1) : 10;
}

// The row a moving key leads to from `row`, or null for another key.
function rowForKey(key, group, row, selector) {
  const moves = ['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp'];
  if (!moves.includes(key)) return null;
  const source = ROW_SOURCES.get(group);
  if (source) {
    const at = source.indexOf(row);
    const last = source.count - 1;
    if (at < 0 || last < 0) return null;
    const page = source.pageSize();
    const to = {
      ArrowDown: at + 1,
      ArrowUp: at - 1,
      Home: 0,
      End: last,
      PageDown: at + page,
      PageUp: at - page,
    }[key];
    return source.rowAt(Math.max(0, Math.min(last, to)));
  }
  if (key === 'ArrowDown') return stepRow(row, selector, true, 1);
  if (key === 'ArrowUp') return stepRow(row, selector, false, 1);
  if (key === 'Home') return firstRow(group, selector);
  if (key === 'End') return lastRow(group, selector);
  return stepRow(row, selector, key === 'PageDown', pageOf(row));
}

// Keys that act on nothing where the focus is (modifiers held for the next
// key) or take the focus away.
const QUIET_KEYS = ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'Super', 'CapsLock', 'Tab'];

// Brings `el` wholly into view in its scrolling boxes and below the sticky
// header, moving nothing when it already shows.
export function revealFocused(el) {
  if (!el || typeof el.scrollIntoView !== 'function') return;
  try {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  } catch (_) {
    /* no layout here */
  }
  if (el.ownerDocument.activeElement === el) keepFocusClearOfHeader();
}

// Up, Down, Home, End, Page Up and Page Down move the tab stop and the
// focus between rows; anything else goes to `onKey(event, row)`.
export function bindRovingKeys(container, selector, onKey) {
  container.addEventListener('keydown', (event) => {
    const row = event.target.closest ? event.target.closest(selector) : null;
    if (!row || !container.contains(row)) return;
    // The focused row may have been scrolled away by the wheel or its list:
    // a key acts on it where the user sees it.
    if (!QUIET_KEYS.includes(event.key)) revealFocused(event.target);
    if (event.target === row && !event.altKey && !event.ctrlKey && !event.metaKey) {
      const group = row.parentElement;
      const next = rowForKey(event.key, group, row, selector);
      if (next) {
        event.preventDefault();
        setRovingStop(group, next, selector);
        focusElement(next);
        return;
      }
    }
    if (onKey) onKey(event, row);
  });
  container.addEventListener('focusin', (event) => {
    const row = event.target.closest ? event.target.closest(selector) : null;
    if (!row || !container.contains(row)) return;
    if (row.getAttribute('tabindex') !== '0') setRovingStop(row.parentElement, row, selector);
  });
}

// ---- the sticky header ----

// A control that takes the focus under the sticky header, or half below the
// window's edge (the engine stops scrolling once a part of it shows), is
// scrolled wholly into view between them.
export function keepFocusClearOfHeader() {
  const header = document.querySelector('.app-header');
  const el = document.activeElement;
  if (!el || el === document.body || (header && header.contains(el))) return;
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    if (window.getComputedStyle(node).position === 'fixed') return;
  }
  const top = header && isShown(header) ? header.getBoundingClientRect().bottom : 0;
  const bottom = window.innerHeight || 0;
  const box = el.getBoundingClientRect();
  let by = 0;
  if (box.top < top) by = box.top - top - 8;
  else if (bottom && box.bottom > bottom && box.height < bottom - top) by = box.bottom - bottom + 8;
  if (!by) return;
  try {
    window.scrollBy({ top: by, behavior: 'instant' });
  } catch (_) {
    /* no scrolling here */
  }
}

export function bindFocusClearOfHeader() {
  document.addEventListener('focusin', () => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(keepFocusClearOfHeader);
    else keepFocusClearOfHeader();
  });
}

// ---- boxes that scroll by themselves ----

// The panes that scroll inside the page, each with its name as a region.
const SCROLLING_PANES = [
  ['feedbackBody', 'Feedback'],
  ['activityBody', 'Activity'],
  ['pendingDeletesList', 'Remote deletions'],
  ['pendingGroupDeletesList', 'Group deletions'],
  ['log', 'Logs'],
  ['resetDataModalResult', 'Reset report'],
  ['setupGroupList', 'Groups found'],
  ['setupExploreList', 'Groups to explore'],
];

// Whether `el` holds more than its box shows.
function overflows(el) {
  return el.scrollHeight - el.clientHeight > 1 || el.scrollWidth - el.clientWidth > 1;
}

// A box that scrolls is a tab stop, so the arrow and page keys scroll it
// once it has the focus; a box that shows all it holds is no stop at all.
export function syncScrollStop(el) {
  if (overflows(el)) {
    if (el.getAttribute('tabindex') !== '0') el.setAttribute('tabindex', '0');
  } else if (el.hasAttribute('tabindex') && el.ownerDocument.activeElement !== el) {
    el.removeAttribute('tabindex');
  }
}

export function keyScrollable(el, label) {
  if (!el || el._keyScroll) return;
  el._keyScroll = true;
  if (!el.hasAttribute('role')) el.setAttribute('role', 'region');
  if (label && !el.hasAttribute('aria-label')) el.setAttribute('aria-label', label);
  let asked = false;
  const update = () => {
    asked = false;
    syncScrollStop(el);
  };
  // Changes come in bursts (a poll's redraw, a log's lines): one check a frame.
  const ask = () => {
    if (asked) return;
    asked = true;
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(update);
    else setTimeout(update, 0);
  };
  if (typeof MutationObserver === 'function') {
    new MutationObserver(ask).observe(el, {
      childList: true,
      subtree: true,
      characterData: true,
      attributeFilter: ['hidden', 'class', 'style'],
    });
  }
  // Shown, hidden or resized with the window.
  if (typeof ResizeObserver === 'function') new ResizeObserver(ask).observe(el);
  window.addEventListener('resize', ask, { passive: true });
  update();
}

export function bindScrollingPanes() {
  for (const [id, label] of SCROLLING_PANES) keyScrollable(document.getElementById(id), label);
}
