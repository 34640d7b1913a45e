// A list of rows that draws only what the window shows, plus a margin on
// each side: the rows beyond are stood in for by spacers of their height,
// so the scrollbar and the page's length stay those of the whole list. Rows
// still in the window are kept as the user scrolls; only rows coming in are
// built. The roving stop's row is always drawn (the focus stays on it while
// the user scrolls away), and the keys reach any row by its place.
import { setRowSource, setRovingStop } from './keys.js';

// Lists up to this length are drawn whole.
export const ROW_WINDOW_MIN = 200;
// Rows drawn beyond each edge of the window.
export const ROW_WINDOW_MARGIN = 12;
// A row's height with its gap before any row has been measured (and where
// nothing is laid out).
export const ROW_STRIDE_GUESS = 30;

// Rows left behind by a scroll kept for the next ones to come in.
export const ROW_SPARES_MAX = 200;

// The windowed list of each group.
const WINDOWS = new WeakMap();
// The last row height measured for lists of each kind (their class), so a
// list drawn again starts as long as it will be and its scroll box keeps
// its place.
const STRIDES = new Map();

export function rowWindowOf(group) {
  return (group && WINDOWS.get(group)) || null;
}

// The lists on screen, each drawn again after a scroll or a resize.
const LIVE_WINDOWS = new Set();
let FRAME_ASKED = false;
let LISTENING = false;

function redrawLive() {
  FRAME_ASKED = false;
  for (const list of LIVE_WINDOWS) {
    if (!list.group.isConnected) {
      LIVE_WINDOWS.delete(list);
      if (list.sizeWatch) list.sizeWatch.disconnect();
    }
    else list.draw();
  }
}

function askRedraw() {
  if (FRAME_ASKED) return;
  FRAME_ASKED = true;
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(redrawLive);
  else setTimeout(redrawLive, 0);
}

function listen() {
  if (LISTENING) return;
  LISTENING = true;
  // Capture: a scroll of any scrolling ancestor moves the window too.
  window.addEventListener('scroll', askRedraw, { passive: true, capture: true });
  // A new width may wrap names differently: the rows are measured again.
  window.addEventListener(
    'resize',
    () => {
      for (const list of LIVE_WINDOWS) list.stride = 0;
      askRedraw();
    },
    { passive: true },
  );
}

// `group` holds the rows (role grid); `count` rows, `build(i)` makes the
// row at place i (0-based). The group carries aria-rowcount and each row
// aria-rowindex, so a screen reader hears the whole list's size and place.
export class RowWindow {
  constructor(group, count, build, options = {}) {
    this.group = group;
    this.count = count;
    this.build = build;
    // The key of the row at a place (its rel), to find a row not drawn.
    this.keyOf = options.keyOf || null;
    // With `recycle`, build(i, spare) is handed a function giving a row
    // that left the window (or null), to fill instead of making a new one:
    // a fling through 100,000 rows then makes no garbage of rows.
    this.spares = options.recycle ? [] : null;
    this.spare = () => (this.spares && this.spares.length ? this.spares.pop() : null);
    this.min = options.min === undefined ? ROW_WINDOW_MIN : options.min;
    this.margin = options.margin === undefined ? ROW_WINDOW_MARGIN : options.margin;
    this.stride = 0;
    this.kind = group.className || '';
    this.rows = new Map();
    this.pinned = -1;
    this.extra = -1;
    this.drawn = '';
    this.sizeWatch = null;
    group.setAttribute('aria-rowcount', String(count));
    setRowSource(group, this);
    WINDOWS.set(group, this);
    LIVE_WINDOWS.add(this);
    listen();
  }

  // The place of a drawn row, or -1.
  indexOf(row) {
    const at = row ? Number(row.getAttribute('aria-rowindex')) - 1 : -1;
    return Number.isInteger(at) && at >= 0 && this.rows.get(at) === row ? at : -1;
  }

  // The place of the row whose key is `key`, or -1.
  find(key) {
    if (!this.keyOf) return -1;
    for (let i = 0; i < this.count; i++) if (this.keyOf(i) === key) return i;
    return -1;
  }

  // The row at place i, drawn (and kept drawn as the stop) if it was not.
  rowAt(i) {
    if (!(i >= 0 && i < this.count)) return null;
    if (!this.rows.has(i)) {
      // Drawn beside the current stop until the stop moves to it.
      this.extra = i;
      this.draw(true);
    }
    return this.rows.get(i) || null;
  }

  // The list is now `count` rows long, its rows so far kept where they are
  // (rows are only ever added at its end).
  grow(count) {
    this.count = count;
    this.group.setAttribute('aria-rowcount', String(count));
    this.draw(true);
  }

  // How many rows a Page Up or Page Down moves.
  pageSize() {
    const stride = this.stride || ROW_STRIDE_GUESS;
    return Math.max(1, Math.floor((window.innerHeight || 0) / stride) - 1);
  }

  // The roving stop moved to `row` (null: the first row).
  stopMoved(row) {
    const at = this.indexOf(row);
    this.pinned = at >= 0 ? at : -1;
    this.extra = -1;
  }

  // The window's rows in the group's own coordinates, from the viewport.
  visibleRange() {
    if (this.count <= this.min) return [0, this.count];
    const stride = this.stride || ROW_STRIDE_GUESS;
    const box = this.group.getBoundingClientRect();
    const view = window.innerHeight || 0;
    const top = Math.max(0, -box.top);
    const bottom = Math.max(top, view - box.top);
    const start = Math.max(0, Math.min(this.count, Math.floor(top / stride) - this.margin));
    const end = Math.max(start, Math.min(this.count, Math.ceil(bottom / stride) + this.margin));
    return [start, end];
  }

  // The row's height with its gap, from the rows drawn side by side.
  measure() {
    const first = this.group.querySelector(':scope > [aria-rowindex]');
    if (!first) return;
    let last = first;
    let n = 0;
    for (let node = first.nextElementSibling; node && n < 50; node = node.nextElementSibling) {
      if (!node.hasAttribute('aria-rowindex')) break;
      last = node;
      n += 1;
    }
    if (!n) return;
    const span = last.getBoundingClientRect().top - first.getBoundingClientRect().top;
    if (span > 0) {
      this.stride = span / n;
      STRIDES.set(this.kind, this.stride);
    }
  }

  gap() {
    const style = window.getComputedStyle(this.group);
    return parseFloat(style.rowGap) || 0;
  }

  spacer(rows, gap) {
    const node = document.createElement('div');
    node.className = 'row-spacer';
    node.setAttribute('aria-hidden', 'true');
    node.style.height = Math.max(0, rows * (this.stride || ROW_STRIDE_GUESS) - gap) + 'px';
    return node;
  }

  // Draws the window's rows; `force` draws even when the window is the same.
  draw(force) {
    const [start, end] = this.visibleRange();
    const outside = [...new Set([this.pinned, this.extra])]
      .filter((i) => i >= 0 && i < this.count && (i < start || i >= end))
      .sort((a, b) => a - b);
    const key = [start, end, this.stride, ...outside].join(':');
    if (!force && key === this.drawn) {
      this.lift();
      return;
    }
    const wanted = outside.filter((i) => i < start);
    for (let i = start; i < end; i++) wanted.push(i);
    for (const i of outside) if (i >= end) wanted.push(i);
    const keep = new Set(wanted);
    for (const node of [...this.group.children]) {
      if (!node.hasAttribute('aria-rowindex')) node.remove();
    }
    const focused = document.activeElement;
    for (const [i, row] of this.rows) {
      if (keep.has(i)) continue;
      this.rows.delete(i);
      row.remove();
      // Never the tab stop, a selected row or the focus's row: whoever
      // holds them keeps them.
      if (this.spares && this.spares.length < ROW_SPARES_MAX && row.getAttribute('tabindex') !== '0' &&
          row.getAttribute('aria-selected') !== 'true' && !(focused && row.contains(focused))) {
        this.spares.push(row);
      }
    }
    let next = this.group.firstChild;
    for (const i of wanted) {
      const have = this.rows.get(i);
      if (have) {
        next = have.nextSibling;
        continue;
      }
      const row = this.spares ? this.build(i, this.spare) : this.build(i);
      row.setAttribute('aria-rowindex', String(i + 1));
      this.group.insertBefore(row, next);
      this.rows.set(i, row);
    }
    // Spacers for the rows not drawn: before, between and after.
    if (this.count > wanted.length) {
      const gap = this.gap();
      let before = 0;
      for (const i of wanted) {
        if (i > before) this.group.insertBefore(this.spacer(i - before, gap), this.rows.get(i));
        before = i + 1;
      }
      if (before < this.count) this.group.appendChild(this.spacer(this.count - before, gap));
    }
    this.drawn = key;
    if (!this.stride && wanted.length > 1) {
      this.measure();
      if (this.stride) this.draw(true);
    }
    this.lift();
  }

  // A windowed list is lifted out of the page's flow into a holder as
  // tall as the list: rows coming and going as the user scrolls then lay
  // out the list alone. In the flow, each change laid out the pane and the
  // page around it again, and without the GPU a frame that lays out the
  // page's flow repaints all of it: 40 to 90 ms a frame in a fling, not 16.
  // Until the list is laid out (a hidden pane), it stays in the flow.
  lift() {
    const group = this.group;
    const holder = group.parentElement;
    if (this.count <= this.min || !holder || !holder.classList.contains(ROW_WINDOW_HOLDER)) return;
    // Rows that change height without a scroll (a new density, names
    // wrapped anew) resize the holder too, before the frame is drawn.
    if (!this.sizeWatch && typeof ResizeObserver === 'function') {
      this.sizeWatch = new ResizeObserver(() => this.lift());
      this.sizeWatch.observe(group);
    }
    if (!group.getClientRects().length) return;
    const height = Math.round(group.getBoundingClientRect().height * 100) / 100;
    if (!(height > 0)) return;
    if (Math.abs((parseFloat(holder.style.height) || 0) - height) >= 0.01) holder.style.height = height + 'px';
    group.classList.add(ROW_WINDOW_LIFTED);
  }
}

// The holder around a windowed list, and the lifted list's class (see
// RowWindow.lift and the style sheet).
export const ROW_WINDOW_HOLDER = 'row-window-holder';
export const ROW_WINDOW_LIFTED = 'row-window-lifted';

// Puts `group` in a holder of its own, where it stands (once).
function holdGroup(group) {
  const parent = group.parentElement;
  if (!parent || parent.classList.contains(ROW_WINDOW_HOLDER)) return;
  const holder = document.createElement('div');
  holder.className = ROW_WINDOW_HOLDER;
  parent.insertBefore(holder, group);
  holder.appendChild(group);
}

// Makes `group` a windowed list and draws it; the stop is the row at place
// `stopAt` (or the first).
export function windowRows(group, count, build, stopAt, options) {
  const list = new RowWindow(group, count, build, options);
  list.pinned = stopAt >= 0 && stopAt < count ? stopAt : -1;
  if (count > list.min) holdGroup(group);
  // The list's whole length stands in while the window is worked out: laid
  // out empty, it would pull its scroll box back to the top.
  if (count > list.min) {
    const guess = STRIDES.get(list.kind) || ROW_STRIDE_GUESS;
    const stand = document.createElement('div');
    stand.className = 'row-spacer';
    stand.setAttribute('aria-hidden', 'true');
    stand.style.height = count * guess + 'px';
    group.appendChild(stand);
  }
  list.draw(true);
  const stop = list.pinned >= 0 ? list.rows.get(list.pinned) : null;
  setRovingStop(group, stop || null);
  return list;
}

// The nearest box around `el` that scrolls up and down, or null for the
// window.
export function scrollingBoxOf(el) {
  for (let node = el ? el.parentElement : null; node && node !== document.body; node = node.parentElement) {
    const overflow = window.getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

// Where `row` sits in its scrolling box (or the window), to put it back
// there once its list is drawn again.
export function rowPlace(row) {
  if (!row || !row.isConnected) return null;
  const box = scrollingBoxOf(row);
  const base = box ? box.getBoundingClientRect().top : 0;
  return { box, top: row.getBoundingClientRect().top - base };
}

// Scrolls the box of `place` so `row` is where it was: a redraw or a new
// order moves neither the focused row nor the list under the user.
export function keepRowAt(row, place) {
  if (!row || !place || !row.isConnected) return;
  const box = place.box && place.box.isConnected ? place.box : null;
  const base = box ? box.getBoundingClientRect().top : 0;
  const by = row.getBoundingClientRect().top - base - place.top;
  if (Math.abs(by) < 1) return;
  try {
    if (box) box.scrollTop += by;
    else window.scrollBy({ top: by, behavior: 'instant' });
  } catch (_) {
    /* no scrolling here */
  }
}
