// The page's own log: plain text, redacted as it is written so that no
// sign-in secret is ever on screen or copied. It keeps the last
// LOG_MAX_LINES lines (what Copy and the diagnostics take), a text node each,
// in blocks of LOG_BLOCK_LINES that the style sheet lets the engine skip
// while out of view: a new line changes the last block and the oldest line
// the first, so appending costs the same however long the log, shown or
// not, and the box follows its end once per frame, not once per line.
import { storageGet } from './storage.js';

export const logNode = document.getElementById('log');
export const DEBUG_HIGHLIGHT = (() => {
  const stored = storageGet('debugHighlight', null);
  return stored === null || stored === '1';
})();
export const REDACT_TOKEN_CHARS = '[A-Za-z0-9._\\-+/=~]+';
export const REDACT_RULES = [
  [new RegExp('(bearer\\s+)' + REDACT_TOKEN_CHARS, 'gi'), '$1[REDACTED]'],
  [
    new RegExp('(Auth-Token|Authorization|auth_token|authToken)\\s*[:=]\\s*' + REDACT_TOKEN_CHARS, 'gi'),
    '$1: [REDACTED]',
  ],
  [/("auth_token"\s*:\s*")(?:[^"\\]|\\.)*(")/gi, '$1[REDACTED]$2'],
  [new RegExp('(token=)' + REDACT_TOKEN_CHARS, 'gi'), '$1[REDACTED]'],
  // The user part of an address (https://ann:secret@host/...): up to the
  // last "@" before the host ends.
  [/(\b[a-z][a-z0-9+.-]*:\/\/)[^\s/?#\\]*@/gi, '$1[REDACTED]@'],
];

export function redactLogForShare(text) {
  let out = text === null || text === undefined ? '' : String(text);
  for (const [pattern, replacement] of REDACT_RULES) out = out.replace(pattern, replacement);
  return out;
}

export const LOG_MAX_LINES = 5000;
export const LOG_BLOCK_LINES = 100;

// Every block but the first and the last is full, and lines leave the first
// block from its front only, so the count needs no walk over the lines.
function keptLines() {
  const first = logNode.firstElementChild;
  if (!first) return 0;
  const last = logNode.lastElementChild;
  if (first === last) return first.childNodes.length;
  return first.childNodes.length + (logNode.childElementCount - 2) * LOG_BLOCK_LINES + last.childNodes.length;
}

function openBlock() {
  const last = logNode.lastElementChild;
  if (last && last.childNodes.length < LOG_BLOCK_LINES) return last;
  const block = document.createElement('div');
  logNode.appendChild(block);
  return block;
}

function dropOldestLine() {
  const first = logNode.firstElementChild;
  if (!first) return;
  if (first.firstChild) first.firstChild.remove();
  if (!first.firstChild) first.remove();
}

let followPending = false;

// Scrolls the box to its end at the next frame: one layout however many
// lines came meanwhile. A block scrolled into view takes its real height
// in place of the estimate only then, so the end is followed for a frame or
// two more until it holds. A window that draws no frames keeps it pending.
export function followLogEnd() {
  if (!logNode || followPending) return;
  followPending = true;
  let frames = 0;
  const follow = () => {
    logNode.scrollTop = logNode.scrollHeight;
    const short = logNode.scrollHeight - logNode.clientHeight - logNode.scrollTop > 1;
    if (short && ++frames < 4) nextFrame(follow);
    else followPending = false;
  };
  nextFrame(follow);
}

function nextFrame(fn) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
  else setTimeout(fn, 16);
}

export function log(message) {
  if (!logNode) return;
  const line = redactLogForShare(message === undefined ? '' : message) + '\n';
  if (keptLines() >= LOG_MAX_LINES) dropOldestLine();
  openBlock().appendChild(document.createTextNode(line));
  followLogEnd();
}

// The kept lines as one text, each ending in a line feed.
export function logText() {
  return logNode ? logNode.textContent || '' : '';
}

export function logHighlight(message) {
  if (DEBUG_HIGHLIGHT) log('[highlight] ' + message);
}

export function clearLogText() {
  if (logNode) logNode.textContent = '';
}
