// Small helpers used everywhere: elements by id, error texts, text nodes
// and small buttons.
// Small helpers used everywhere.
export function byId(id) {
  return document.getElementById(id);
}
export function errorText(err) {
  if (err === null || err === undefined) return '';
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (typeof err.message === 'string') return err.message;
  try {
    return JSON.stringify(err);
  } catch (_) {
    return String(err);
  }
}

// A small button on a card; its click stays with it, not with the card.
export function actionButton(label, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-sm';
  button.textContent = label;
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
  });
  return button;
}

// The first of the keys that holds a text (or a number); a value of
// another type is passed over.
export function metaText(meta, keys) {
  const record = meta && typeof meta === 'object' ? meta : {};
  for (const key of keys) {
    const text = displayText(record[key]);
    if (text !== '') return text;
  }
  return '';
}

export function plainText(value) {
  return value === null || value === undefined ? '' : String(value);
}

export function textElement(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.textContent = plainText(text);
  return el;
}

// Counted in characters (code points), so a clamp never splits a pair.
// Only the head of a long text is split into characters: a text of more
// than twice maxLen code units holds more than maxLen characters.
export function clampText(text, maxLen) {
  const trimmed = text === null || text === undefined ? '' : String(text).trim();
  if (!trimmed) return '';
  if (trimmed.length <= maxLen) return trimmed;
  const chars = Array.from(trimmed.length > 2 * maxLen ? trimmed.slice(0, 2 * maxLen) : trimmed);
  if (chars.length <= maxLen && trimmed.length <= 2 * maxLen) return trimmed;
  return chars.slice(0, Math.max(1, maxLen - 3)).join('') + '...';
}

// A value of the service's shown as text: a text as it is, a finite number
// or a boolean written out, anything else (an object, a list, null) as
// nothing, never "[object Object]".
export function displayText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'boolean') return String(value);
  return '';
}

// A text of the service's for a card: its display text clamped to maxLen
// characters, in an element whose direction follows the text alone, so a
// right-to-left text (or a stray direction override) never turns what
// stands around it.
export function serviceTextElement(tag, className, value, maxLen) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.dir = 'auto';
  el.textContent = clampText(displayText(value), maxLen);
  return el;
}

// The same as an isolated run inside a line of other text.
export function isolatedText(value, maxLen) {
  const el = document.createElement('bdi');
  el.textContent = clampText(displayText(value), maxLen);
  return el;
}

export function bindClick(id, handler) {
  const node = byId(id);
  if (node) node.addEventListener('click', handler);
}

// Writes a text only when it differs, so a redraw with the same text
// changes nothing that a screen reader or a selection would notice.
export function setText(node, text) {
  if (!node) return;
  const value = plainText(text);
  if (node.textContent !== value) node.textContent = value;
}

const FOCUS_TAKERS = 'button, [href], input, select, textarea, summary, [tabindex]';

function childPath(root, el) {
  const path = [];
  for (let node = el; node && node !== root; node = node.parentElement) {
    path.unshift(Array.prototype.indexOf.call(node.parentElement.children, node));
  }
  return path;
}

function followPath(root, path) {
  let node = root;
  for (const at of path) {
    node = node && node.children[at];
    if (!node) return null;
  }
  return node;
}

// The control of `item` that does what `el` did: same kind, same text.
function sameControl(item, el) {
  const text = el.textContent;
  for (const candidate of item.querySelectorAll(el.tagName)) {
    if (candidate.textContent === text && focusable(candidate)) return candidate;
  }
  return null;
}

function focusable(el) {
  return !!el && el.matches && el.matches(FOCUS_TAKERS) && !el.disabled && !el.closest('[hidden]');
}

// The person's last move, kept on the document element: "keys" after a key
// press, "pointer" after a pointer's press. A focus the page moves after a
// key shows its ring as a Tab would: the engine leaves the ring off a
// focus moved by script once the focused control was taken away (a
// listing redrawn under the focused row), and on every move after that.
export function watchInputKind(doc = document) {
  const root = doc.documentElement;
  doc.addEventListener('keydown', () => { root.dataset.input = 'keys'; }, true);
  doc.addEventListener('pointerdown', () => { root.dataset.input = 'pointer'; }, true);
}

// Focus options for a move the page makes: no jump, and the ring shown
// when the last move was a key (after a pointer the engine decides).
export function quietFocusOptions(el) {
  const root = el.ownerDocument.documentElement;
  return root.dataset.input === 'keys' ? { preventScroll: true, focusVisible: true } : { preventScroll: true };
}

function focusQuietly(el) {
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
}

// Puts `nodes` into `list` as its children, in order. Each node's key is its
// data-key (else its place). A present child with the same key and the same
// content as its replacement stays (and takes over the replacement's `_bound`
// data, which its listeners read), so a redraw that changes nothing changes
// no element and leaves focus and hover where they are. When the child
// holding the focus is replaced, the focus goes to the same control of its
// replacement; when its item is gone, to the same control of the item now
// at its place (the next one), else to `options.fallback` (an element or a
// function answering one). `options.same(old, fresh)` replaces the content
// comparison. Answers the kept children.
export function keepOrReplaceChildren(list, nodes, options = {}) {
  if (!list) return new Set();
  const keyOf = (node, i) => (node.dataset && node.dataset.key !== undefined ? 'k:' + node.dataset.key : 'i:' + i);
  const same = options.same || ((a, b) => a.isEqualNode(b));
  const old = new Map();
  [...list.children].forEach((child, i) => old.set(keyOf(child, i), child));
  const active = document.activeElement;
  let held = null;
  [...list.children].forEach((child, i) => {
    if (!held && active && child.contains(active)) held = { key: keyOf(child, i), index: i, path: childPath(child, active), el: active };
  });
  const kept = new Set();
  const result = nodes.map((fresh, i) => {
    const present = old.get(keyOf(fresh, i));
    if (present && !kept.has(present) && same(present, fresh)) {
      if (fresh._bound && present._bound) Object.assign(present._bound, fresh._bound);
      kept.add(present);
      return present;
    }
    return fresh;
  });
  const wanted = new Set(result);
  for (const child of [...list.children]) if (!wanted.has(child)) child.remove();
  result.forEach((node, i) => {
    if (list.children[i] !== node) list.insertBefore(node, list.children[i] || null);
  });
  if (held) {
    if (held.el.isConnected && list.contains(held.el)) {
      if (document.activeElement !== held.el) focusQuietly(held.el);
    } else {
      const byKey = result.find((node, i) => keyOf(node, i) === held.key);
      const item = byKey || result[Math.min(held.index, result.length - 1)] || null;
      let target = item ? (held.path.length && sameControl(item, held.el)) || followPath(item, held.path) : null;
      if (!focusable(target) && item) target = focusable(item) ? item : item.querySelector(FOCUS_TAKERS);
      if (!focusable(target)) target = typeof options.fallback === 'function' ? options.fallback() : options.fallback;
      if (target && typeof target.focus === 'function') focusQuietly(target);
    }
  }
  return kept;
}
