// File names and contents the page writes into a root: safe names, unique
// names within a folder, text as Base64, and the document id of a tracked file.
import { invoke } from './bridge.js';
import { byId, errorText } from './dom.js';
import { log } from './log.js';
import { state } from './state.js';

export const FILE_NAME_MAX_CHARS = 120;
export const UNIQUE_NAME_MAX_N = 999;

export function sanitizeFileName(name) {
  let out = String(name === null || name === undefined ? '' : name).trim();
  out = out.replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_');
  out = out.replace(/\s+/g, ' ').trim();
  const chars = Array.from(out);
  if (chars.length > FILE_NAME_MAX_CHARS) out = chars.slice(0, FILE_NAME_MAX_CHARS).join('').trim();
  return out;
}

export function encodeBase64(text) {
  const bytes = new TextEncoder().encode(text === null || text === undefined ? '' : String(text));
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

// The first name not taken in the listing (ignoring case): the name itself,
// else "{base} ({n}){ext}" for n up to 999; null when all are taken.
export function firstFreeName(takenNames, filename) {
  const taken = new Set(takenNames.map((n) => String(n).toLowerCase()));
  if (!taken.has(filename.toLowerCase())) return filename;
  const dot = filename.lastIndexOf('.');
  const base = dot > 0 ? filename.slice(0, dot) : filename;
  const ext = dot > 0 ? filename.slice(dot) : '';
  for (let n = 2; n <= UNIQUE_NAME_MAX_N; n++) {
    const candidate = base + ' (' + n + ')' + ext;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
  return null;
}

// A folder name not taken in the listing (ignoring case): the name itself,
// else "{name} {n}" for n from 2 up to 999, in the characters a group
// folder's name keeps; null when all are taken.
export function firstFreeFolderName(takenNames, name) {
  const taken = new Set(takenNames.map((n) => String(n).toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; n <= UNIQUE_NAME_MAX_N; n++) {
    const candidate = name + ' ' + n;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
  return null;
}

export async function listedNames(dirRel) {
  const answer = await invoke('list_dir', { path: dirRel });
  const items = answer && Array.isArray(answer.items) ? answer.items : [];
  return items.map((item) => (item && item.name !== undefined && item.name !== null ? String(item.name) : ''));
}

// A name the folder does not hold yet, compared without regard to case:
// "Plan.md" becomes "Plan (2).md", "Plan (3).md" and so on. Rejects when the
// folder cannot be listed or every name up to (999) is taken: a name that
// may be taken is never answered, so no caller writes over a file.
export async function ensureUniqueName(dirRel, filename) {
  const name = String(filename === null || filename === undefined ? '' : filename);
  let names;
  try {
    names = await listedNames(dirRel || '');
  } catch (err) {
    log('[save-local] list_dir failed: ' + errorText(err));
    throw err;
  }
  const free = firstFreeName(names, name);
  if (free === null) {
    const text = 'No free name for ' + name;
    log('[save-local] ' + text);
    throw new Error(text);
  }
  return free;
}

export function normalizeSlashPath(path) {
  let out = String(path === null || path === undefined ? '' : path)
    .replace(/\\/g, '/')
    .replace(/\/{2,}/g, '/');
  if (out.endsWith('/')) out = out.slice(0, -1);
  return out;
}

// The document id the agent recorded in STATE.files for a path relative to
// a root (the active root unless one is given).
export function getDocIdForRel(relPath, rootOverride) {
  const rel = normalizeSlashPath(relPath);
  if (!rel) return null;
  let root = rootOverride;
  if (root === null || root === undefined || root === '') {
    const field = byId('root');
    root = field && field.value ? field.value : state.CFG && state.CFG.root_path ? state.CFG.root_path : '';
  }
  root = normalizeSlashPath(root);
  const key = root ? root + '/' + rel : rel;
  const files = state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? state.STATE.files : {};
  const entry = Object.prototype.hasOwnProperty.call(files, key) ? files[key] : null;
  if (!entry || typeof entry !== 'object') return null;
  const id = entry.document_id !== undefined && entry.document_id !== null ? entry.document_id : entry.documentId;
  return id === undefined || id === null || id === '' ? null : String(id);
}

// Only ASCII letters and digits, "_", "-", "[", "]" and blanks stay; any
// other run becomes one "_", and each other white-space character "_", as
// the back end names group folders.
export function sanitizeGroupFolderBase(name) {
  const text = String(name === null || name === undefined ? '' : name).trim();
  if (!text) return 'Group';
  const cleaned = text
    .replace(/[^A-Za-z0-9_\-\s[\]]+/g, '_')
    .replace(/[^\S ]/g, '_')
    .trim();
  return cleaned || 'Group';
}

export function basenameFromPath(path) {
  if (path === null || path === undefined || path === '') return '';
  const trimmed = String(path).replace(/[/\\]+$/, '');
  const parts = trimmed.split(/[/\\]/);
  return parts[parts.length - 1] || '';
}
