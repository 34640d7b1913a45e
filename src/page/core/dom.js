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
