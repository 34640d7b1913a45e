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

export function metaText(meta, keys) {
  const record = meta && typeof meta === 'object' ? meta : {};
  for (const key of keys) {
    const value = record[key];
    if (value !== undefined && value !== null && value !== '') return String(value);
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
export function clampText(text, maxLen) {
  const trimmed = text === null || text === undefined ? '' : String(text).trim();
  if (!trimmed) return '';
  const chars = Array.from(trimmed);
  if (chars.length <= maxLen) return trimmed;
  return chars.slice(0, Math.max(1, maxLen - 3)).join('') + '...';
}

export function bindClick(id, handler) {
  const node = byId(id);
  if (node) node.addEventListener('click', handler);
}
