// The page's own log: plain text, one text node per line, redacted as it is
// written so that no sign-in secret is ever on screen or copied.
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

export function log(message) {
  if (!logNode) return;
  const line = redactLogForShare(message === undefined ? '' : message) + '\n';
  logNode.appendChild(document.createTextNode(line));
  logNode.scrollTop = logNode.scrollHeight;
}

export function logHighlight(message) {
  if (DEBUG_HIGHLIGHT) log('[highlight] ' + message);
}

export function clearLogText() {
  if (logNode) logNode.textContent = '';
}
