// The page's copy of the local state file (get_state) and the readers of
// its file records.
import { invoke } from './bridge.js';
import { setState, state } from './state.js';

export function stateFiles() {
  return state.STATE && state.STATE.files && typeof state.STATE.files === 'object' ? state.STATE.files : {};
}

// Keeps the answer of a get_state call in STATE and answers true; a failure
// keeps the previous copy and answers false.
export async function takeStateCopy(request) {
  try {
    const copy = await request;
    if (copy && typeof copy === 'object') setState(copy);
    return true;
  } catch (_) {
    /* the previous copy stays */
    return false;
  }
}

// Every read of the state file goes through here.
export function requestStateCopy() {
  return invoke('get_state', {});
}

export function refreshStateCopy() {
  return takeStateCopy(requestStateCopy());
}

export function fileDocumentId(entry) {
  if (!entry || typeof entry !== 'object') return '';
  const id = entry.document_id !== undefined && entry.document_id !== null ? entry.document_id : entry.documentId;
  return id === undefined || id === null ? '' : String(id);
}
