// Passage highlighting: finds a feedback passage in the text preview and marks
// it, trying a ladder of candidate texts and patterns, anchors, the best block
// alone, and at last outlining the block that shares most of its words.
import { on } from '../core/events.js';
import { DEBUG_HIGHLIGHT, logHighlight } from '../core/log.js';
import { pageState } from '../core/state.js';
import { completePreviewBuild, previewState } from './preview.js';

// The feedback card whose passage shows, and when a hover last logged.
export const highlightState = pageState({ ACTIVE_FEEDBACK_CARD: null, HIGHLIGHT_LOG_TS: 0 });

export const PREVIEW_INDEX_CACHE = { raw: null, norm: '' };

// A new preview: the old one's marks go, its search text is forgotten, and
// no card stays focused.
on('preview-replaced', () => {
  clearPreviewHighlights();
  PREVIEW_INDEX_CACHE.raw = null;
  PREVIEW_INDEX_CACHE.norm = '';
  focusFeedbackCard(null);
});
export const HIGHLIGHT_LOG_GAP_MS = 2000;
export const LINEAR_BLOCK_TAGS = new Set(['P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'BLOCKQUOTE']);
export const BEST_BLOCK_SELECTOR = 'p, li, pre, blockquote, h1, h2, h3, h4, h5, h6';

export function collapseSpaces(text) {
  return String(text === null || text === undefined ? '' : text)
    .replace(/\s+/g, ' ')
    .trim();
}

export function splitTokens(text) {
  return String(text).split(' ').filter(Boolean);
}

export function normalizeForSearch(text) {
  return String(text === null || text === undefined ? '' : text)
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .replace(/[^A-Za-z0-9_\s]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export function stripMarkdown(text) {
  let out = String(text === null || text === undefined ? '' : text);
  out = out.replace(/```([\s\S]*?)```/g, '$1');
  out = out.replace(/`([^`]*)`/g, '$1');
  out = out.replace(/!\[[^\]]*\]\([^)]*\)/g, ' ');
  out = out.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
  out = out.replace(/(^|\s)[*_~>#-]{1,3}\s+/g, '$1');
  out = out.replace(/[>*_~#]/g, ' ');
  return collapseSpaces(out);
}

export function uniqueInOrder(list) {
  const seen = new Set();
  const out = [];
  for (const item of list) {
    if (seen.has(item)) continue;
    seen.add(item);
    out.push(item);
  }
  return out;
}

export function buildHighlightCandidates(snippet) {
  const raw = snippet === null || snippet === undefined ? '' : String(snippet);
  const cleaned = collapseSpaces(raw);
  if (!cleaned) return [];
  const out = [cleaned];
  const blocks = raw
    .split(/\n{2,}/)
    .map((b) => b.trim())
    .filter(Boolean)
    .sort((a, b) => b.length - a.length);
  for (const block of blocks.slice(0, 2)) {
    const flat = collapseSpaces(block);
    if (flat && flat !== cleaned) out.push(flat);
    const stripped = stripMarkdown(block);
    if (stripped) out.push(stripped);
  }
  const words = cleaned.split(' ');
  for (const count of [18, 6, 10]) if (words.length > count) out.push(words.slice(0, count).join(' '));
  if (cleaned.length > 160) out.push(cleaned.slice(0, 160));
  const soft = collapseSpaces(cleaned.replace(/[^A-Za-z0-9_\s]/g, ''));
  if (soft && soft !== cleaned) out.push(soft);
  const md = stripMarkdown(raw);
  if (md && md !== cleaned) out.push(md);
  const tokens = splitTokens(md || cleaned);
  const n = tokens.length;
  const anchor = (start, count) => {
    const part = tokens.slice(start, start + count);
    if (part.length >= 5) out.push(part.join(' '));
  };
  if (n >= 12) {
    anchor(0, 12);
    anchor(Math.max(0, Math.floor(n / 2) - 6), 12);
    anchor(n - 12, 12);
  }
  if (n >= 8) {
    anchor(0, 8);
    anchor(n - 8, 8);
  }
  if (n >= 6) anchor(0, 6);
  return uniqueInOrder(out);
}

export function orderHighlightCandidates(candidates) {
  return candidates
    .map((text, i) => ({ text, i, at: getPassageIndex(text) }))
    .sort((a, b) => b.text.length - a.text.length || a.at - b.at || a.i - b.i)
    .map((c) => c.text);
}

export function isPrimaryCandidate(text) {
  return text.length >= 40 || splitTokens(text).length >= 8;
}

export function buildAnchorSegments(snippet) {
  const tokens = splitTokens(stripMarkdown(snippet));
  const n = tokens.length;
  if (n < 6) return [];
  const out = [];
  const take = (start, count) => out.push(tokens.slice(start, start + count).join(' '));
  for (const len of [Math.min(14, n), Math.min(10, n), Math.min(8, n)]) {
    take(0, len);
    if (n > 2 * len) take(Math.max(0, Math.floor(n / 2) - Math.floor(len / 2)), len);
    take(Math.max(0, n - len), len);
  }
  return uniqueInOrder(out);
}

export function escapeRegex(text) {
  return String(text).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function buildMatchPattern(needle, mode) {
  const gap = mode === 'loose' ? '[\\s\\W]+' : '\\s+';
  const source = String(needle)
    .split(/(\s+)/)
    .map((piece) => (/^\s+$/.test(piece) ? gap : escapeRegex(piece)))
    .join('');
  return new RegExp(source, 'i');
}

export function getBlockAncestor(node, container) {
  for (let el = node.parentNode; el; el = el.parentNode) {
    if (el.nodeType === 1 && LINEAR_BLOCK_TAGS.has(el.tagName)) return el;
    if (el === container) break;
  }
  return node.parentNode;
}

export function textNodesOf(element) {
  const out = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) out.push(node);
  return out;
}

// The element's text as one line: text nodes in order, one space between two
// blocks that would otherwise run together. Each node keeps its offset.
export function buildLinearTextMap(container) {
  let text = '';
  const nodes = [];
  let prevBlock = null;
  for (const node of textNodesOf(container)) {
    const data = node.data;
    if (!data) continue;
    const block = getBlockAncestor(node, container);
    if (text && block && prevBlock && block !== prevBlock && !/\s$/.test(text) && !/^\s/.test(data)) text += ' ';
    nodes.push({ node, start: text.length });
    text += data;
    prevBlock = block;
  }
  return { text, nodes };
}

export function wrapTextRange(node, from, to) {
  previewState.PREVIEW_STATE.marked = true;
  const middle = node.splitText(from);
  middle.splitText(to - from);
  const mark = document.createElement('mark');
  mark.className = 'passage-highlight';
  middle.parentNode.replaceChild(mark, middle);
  mark.appendChild(middle);
}

export function highlightAcrossNodes(element, pattern) {
  const map = buildLinearTextMap(element);
  const found = pattern.exec(map.text);
  if (!found || !found[0]) return false;
  const start = found.index;
  const end = start + found[0].length;
  const parts = [];
  for (const { node, start: at } of map.nodes) {
    const from = Math.max(start, at);
    const to = Math.min(end, at + node.data.length);
    if (from < to) parts.push([node, from - at, to - at]);
  }
  for (const [node, from, to] of parts) wrapTextRange(node, from, to);
  return parts.length > 0;
}

export function highlightInNodes(element, pattern) {
  for (const node of textNodesOf(element)) {
    const found = pattern.exec(node.data);
    if (!found || !found[0]) continue;
    wrapTextRange(node, found.index, found.index + found[0].length);
    return true;
  }
  return false;
}

export function highlightInContainer(element, needle) {
  if (!element || !needle) return false;
  const strict = buildMatchPattern(needle, 'strict');
  const loose = buildMatchPattern(needle, 'loose');
  return (
    highlightAcrossNodes(element, strict) ||
    highlightAcrossNodes(element, loose) ||
    highlightInNodes(element, strict) ||
    highlightInNodes(element, loose)
  );
}

export function highlightAnchorSegments(segments) {
  const container = previewContainer();
  for (const segment of segments) if (highlightInContainer(container, segment)) return true;
  return false;
}

export function getPreviewSearchText() {
  const container = previewContainer();
  const raw = container ? buildLinearTextMap(container).text : String(previewState.PREVIEW_STATE.text || '');
  if (raw !== PREVIEW_INDEX_CACHE.raw) {
    PREVIEW_INDEX_CACHE.raw = raw;
    PREVIEW_INDEX_CACHE.norm = normalizeForSearch(raw);
  }
  return PREVIEW_INDEX_CACHE.norm;
}

export function getPassageIndex(snippet) {
  const preview = getPreviewSearchText();
  const norm = normalizeForSearch(snippet);
  if (!preview || !norm) return Number.MAX_SAFE_INTEGER;
  const at = preview.indexOf(norm.slice(0, 200));
  return at < 0 ? Number.MAX_SAFE_INTEGER : at;
}

export function findAnchorInPreview(snippet) {
  const preview = getPreviewSearchText();
  if (!preview) return null;
  const tokens = splitTokens(normalizeForSearch(stripMarkdown(snippet)));
  const n = tokens.length;
  if (n < 5) return null;
  for (let len = Math.min(12, n); len >= 5; len--) {
    const step = len >= 10 ? 4 : 2;
    for (let start = 0; start <= n - len; start += step) {
      const run = tokens.slice(start, start + len).join(' ');
      if (preview.includes(run)) return run;
    }
  }
  return null;
}

export function scoreOverlap(needle, text) {
  const pieces = uniqueInOrder(String(needle).split(' ').filter((w) => w.length > 3)).slice(0, 16);
  if (pieces.length === 0) return 0;
  const hay = String(text);
  return pieces.filter((w) => hay.includes(w)).length / pieces.length;
}

export function findBestPreviewBlock(snippet) {
  const container = previewContainer();
  if (!container) return null;
  const needle = normalizeForSearch(stripMarkdown(snippet));
  if (!needle) return null;
  const blocks = container.querySelectorAll(BEST_BLOCK_SELECTOR);
  if (blocks.length === 0) return container;
  let best = null;
  let bestScore = 0;
  for (const block of blocks) {
    const text = normalizeForSearch(block.textContent);
    if (!text) continue;
    const score = scoreOverlap(needle, text);
    if (score > bestScore) {
      best = block;
      bestScore = score;
    }
  }
  return bestScore > 0 ? best : null;
}

export function outlinePreviewPassage(snippet) {
  if (!previewState.PREVIEW_STATE.container || !collapseSpaces(snippet)) return false;
  const block = findBestPreviewBlock(snippet);
  if (!block) return false;
  previewState.PREVIEW_STATE.marked = true;
  block.classList.add('preview-outline');
  return true;
}

// Only marks and outlines this engine made are removed; a preview that was
// never marked is not walked at all.
export function clearPreviewHighlights() {
  const container = previewState.PREVIEW_STATE.container;
  if (!container || !previewState.PREVIEW_STATE.marked) return;
  previewState.PREVIEW_STATE.marked = false;
  for (const mark of container.querySelectorAll('mark.passage-highlight')) {
    mark.replaceWith(document.createTextNode(mark.textContent));
  }
  container.classList.remove('preview-outline');
  for (const el of container.querySelectorAll('.preview-outline')) el.classList.remove('preview-outline');
  container.normalize();
}

export function focusFeedbackCard(card) {
  if (highlightState.ACTIVE_FEEDBACK_CARD) highlightState.ACTIVE_FEEDBACK_CARD.classList.remove('focused');
  highlightState.ACTIVE_FEEDBACK_CARD = card || null;
  if (highlightState.ACTIVE_FEEDBACK_CARD) highlightState.ACTIVE_FEEDBACK_CARD.classList.add('focused');
}

// The preview's container with all its text built (see completePreviewBuild).
export function previewContainer() {
  completePreviewBuild();
  return previewState.PREVIEW_STATE.container;
}

export function highlightPassage(snippet, options = {}) {
  const opts = options || {};
  const source = opts.source || 'click';
  let logging = !!opts.log && DEBUG_HIGHLIGHT;
  if (logging) {
    const now = Date.now();
    if (source === 'hover' && now - highlightState.HIGHLIGHT_LOG_TS < HIGHLIGHT_LOG_GAP_MS) logging = false;
    else highlightState.HIGHLIGHT_LOG_TS = now;
  }
  const say = (message) => {
    if (logging) logHighlight(message);
  };
  const container = previewContainer();
  const text = snippet === null || snippet === undefined ? '' : String(snippet);
  if (!container) {
    say('no preview container');
    return false;
  }
  const candidates = buildHighlightCandidates(text);
  if (logging) {
    const previewLen = (container.textContent || previewState.PREVIEW_STATE.text || '').length;
    say(
      'attempt (' + source + '): snippet=' + text.slice(0, 120) + ' len=' + text.length +
        ' candidates=' + candidates.length + ' preview_len=' + previewLen,
    );
  }
  if (candidates.length === 0) {
    say('no match found');
    return false;
  }
  const done = (message) => {
    say(message);
    if (opts.lock) previewState.PREVIEW_STATE.locked = true;
    return true;
  };
  const ordered = orderHighlightCandidates(candidates);
  const primary = ordered.filter(isPrimaryCandidate);
  const rest = ordered.filter((c) => !isPrimaryCandidate(c));
  const segments = buildAnchorSegments(text);
  clearPreviewHighlights();
  for (const needle of [...primary, ...rest]) if (highlightInContainer(container, needle)) return done('match found');
  if (highlightAnchorSegments(segments)) return done('anchor segment match found');
  const block = findBestPreviewBlock(text);
  if (block && block !== container) {
    for (const needle of [...primary, ...rest]) if (highlightInContainer(block, needle)) return done('match found in block');
  }
  const anchor = findAnchorInPreview(text);
  if (anchor) {
    say('anchor retry: ' + anchor.slice(0, 120));
    if (highlightInContainer(container, anchor)) return done('anchor match found');
  }
  if (outlinePreviewPassage(text)) return done('outline match found');
  say('no match found');
  return false;
}
