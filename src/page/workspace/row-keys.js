// The file browser's rows by keys: each row's display item, the rows'
// roles, Return, Space and the menu key on a row, and the focus kept across
// a redraw.
import { focusElement, isMenuKey, setRovingStop } from '../frame/keys.js';
import { keepRowAt, rowPlace, rowWindowOf } from '../frame/row-window.js';

// The display item of each folder-view row; the pane's own listeners find a
// row's item here (one set of listeners for all rows).
export const BROWSER_ROW_ITEMS = new WeakMap();

export function rowItemOf(node) {
  const row = node && node.closest ? node.closest('.entry') : null;
  const item = row ? BROWSER_ROW_ITEMS.get(row) : null;
  return item ? { row, item } : null;
}

export function setRowRoles(row, label, isDir) {
  row.setAttribute('role', 'row');
  row.setAttribute('tabindex', '-1');
  row.setAttribute('aria-selected', 'false');
  if (label) row.setAttribute('aria-label', isDir ? label + ', folder' : label);
}

// Return opens a folder (as a click on its name does) and previews a file;
// Space selects a row as a click beside its name does; the menu key and
// shift+F10 open the row's menu with the focus in it.
export function onBrowserRowKey(event, row) {
  if (event.target !== row || event.altKey || event.ctrlKey || event.metaKey) return;
  if (isMenuKey(event)) {
    event.preventDefault();
    const r = row.getBoundingClientRect();
    row.dispatchEvent(
      new MouseEvent('contextmenu', {
        bubbles: true,
        cancelable: true,
        clientX: Math.round(r.left + Math.min(24, r.width / 2)),
        clientY: Math.round(r.bottom),
      }),
    );
    return;
  }
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  if (row.classList.contains('root-group')) {
    row.click();
    return;
  }
  const found = rowItemOf(row);
  if (!found) return;
  const name = row.querySelector('.name');
  if (event.key === 'Enter' && found.item.is_dir && name) name.click();
  else row.click();
}

// Where the browser's focus was before a redraw: on a row (its rel, its
// list among the pane's and its place there), or anywhere else inside, or
// lost because a control of the pane was just removed. Null when the focus
// is elsewhere on the page.
export function browserHeldFocus(pane) {
  const active = document.activeElement;
  if (active && pane.contains(active)) {
    const row = active.closest('.entry');
    const group = row ? row.parentElement : null;
    const groups = group ? [...pane.querySelectorAll('[aria-rowcount]')] : [];
    const index = row ? Math.max(0, Number(row.getAttribute('aria-rowindex')) - 1 || 0) : 0;
    return {
      rel: row ? row.dataset.rel : null,
      group: Math.max(0, groups.indexOf(group)),
      index,
      onRow: active === row,
      place: rowPlace(row),
    };
  }
  return null;
}

// The place in a list of [count, relAt] of the held row: the same row by
// rel, else the row now at its place (the next one after a deletion), else
// the last.
export function browserFocusIndex([count, relAt], held) {
  if (!count) return -1;
  if (held.rel) {
    for (let i = 0; i < count; i++) if (relAt(i) === held.rel) return i;
  }
  return Math.min(Math.max(0, held.index || 0), count - 1);
}

// The held row in the lists of `scope`, drawn if it was not.
export function browserFocusRow(scope, held) {
  const groups = [...scope.querySelectorAll('[aria-rowcount]')];
  if (!groups.length) return null;
  if (held.rel) {
    for (const group of groups) {
      const list = rowWindowOf(group);
      const at = list ? list.find(held.rel) : -1;
      if (at >= 0) return list.rowAt(at);
    }
  }
  const group = groups[Math.min(held.group || 0, groups.length - 1)];
  const list = rowWindowOf(group);
  if (!list || !list.count) return null;
  return list.rowAt(Math.min(Math.max(0, held.index || 0), list.count - 1));
}

export function restoreBrowserFocus(pane, held) {
  const row = browserFocusRow(pane, held);
  if (row) {
    setRovingStop(row.parentElement, row);
    focusElement(row);
    // Kept where it was on screen, even when the new listing moved it.
    if (held.rel && row.dataset.rel === held.rel) keepRowAt(row, held.place);
    return;
  }
  const first = pane.querySelector('button');
  if (first) focusElement(first);
}
