// The session as the page sees it: signed in or not, the service's API and
// web addresses from the settings, and the per-user storage keys.
import { DEFAULT_API_BASE, WEB_APP_BASE } from './config.js';
import { displayText } from './dom.js';
import { state } from './state.js';

// The id per-user keys end in: the signed-in user's id, else "anonymous".
export function storageUserId() {
  const raw = (state.CFG && (state.CFG.user_id || state.CFG.userId)) || '';
  const id = String(raw).trim();
  return id || 'anonymous';
}
export function userStorageKey(prefix) {
  return prefix + storageUserId();
}

export function isSignedIn() {
  const token = state.CFG && state.CFG.auth_token;
  return token !== null && token !== undefined && String(token) !== '';
}

// The first value that is a non-empty text (or a number); objects and
// lists are passed over, never shown as "[object Object]".
export function firstPresent(...values) {
  for (const value of values) {
    const text = displayText(value);
    if (text !== '') return text;
  }
  return '';
}

export function webBase() {
  const value = firstPresent(state.CFG && state.CFG.web_base_url, state.CFG && state.CFG.webBase);
  if (!value) return WEB_APP_BASE;
  return value.endsWith('/') ? value.slice(0, -1) : value;
}

export function apiBase() {
  const value = firstPresent(state.CFG && state.CFG.base_url, state.CFG && state.CFG.api_base, state.CFG && state.CFG.apiBase) || DEFAULT_API_BASE;
  return value.endsWith('/') ? value.slice(0, -1) : value;
}

export function authText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// A base in the page's comparison form: trimmed, one trailing "/" removed.
export function apiComparisonForm(base) {
  const text = authText(base).trim();
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

export function isCustomApi(base) {
  const form = apiComparisonForm(base);
  return form !== '' && form !== apiComparisonForm(DEFAULT_API_BASE);
}
