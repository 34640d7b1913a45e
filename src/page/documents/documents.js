// Document pane: opening a local file or a service document by id, its
// header and the publish switch. Each open takes a new generation; replies of
// an older open are dropped so they never replace the newer document.
import { invoke } from '../core/bridge.js';
import { actionButton, byId, clampText, errorText, isolatedText, serviceTextElement, textElement } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { groupTagOf, isPathInGroup, stripGroupId } from '../core/group-paths.js';
import { log } from '../core/log.js';
import { localAbsPath } from '../core/roots.js';
import { firstPresent } from '../core/session.js';
import { fileDocumentId, refreshStateCopy, stateFiles } from '../core/state-copy.js';
import { pageState, state } from '../core/state.js';
import { selectTab, toast } from '../frame/navigation.js';
import { renderGroupMetaHeader } from '../groups/group-card.js';
import { DOC_TITLE_CACHE } from '../notifications/notif-model.js';
import {
  clearNotificationHighlight,
  feedbackListMessage,
  feedbackListNode,
  feedbackListOf,
  feedbackState,
  renderFeedbackList,
  setNotificationHighlight,
  workspaceUrl,
} from './feedback.js';
import { stopFeedbackPoll } from './feedback-poll.js';
import { clearPreviewHighlights, focusFeedbackCard } from './highlight.js';
import {
  docTitleOf,
  previewFile,
  previewPlaceholder,
  previewRemoteDocument,
  previewState,
  resetPreviewSlot,
  saveRemoteCopy,
} from './preview.js';

// The open document's metadata as loaded (null until it is, or when it failed).
export const documentState = pageState({ currentDocMeta: null });

// A notification's card or a feedback reference chose a document: its local
// file when it is synced here, else the service's copy, with the chosen
// passage marked.
on('document-chosen', ({ relPath, docId, chunkId }) => {
  if (chunkId) setNotificationHighlight(docId, chunkId);
  if (relPath) showFeedbackForFile(relPath, { targetChunkId: chunkId, reveal: true });
  else showFeedbackForDocId(docId, { targetChunkId: chunkId, reveal: true });
});
// A sign-out empties the panes (the feedback poll goes on: signed out it
// fetches nothing); the data reset stops the poll too.
on('user-left', () => resetDocumentPanes({ keepPoll: true }));
on('data-reset', () => resetDocumentPanes());

export let DOC_OPEN_GEN = 0;

export function beginDocOpen() {
  DOC_OPEN_GEN += 1;
  const gen = DOC_OPEN_GEN;
  return () => gen === DOC_OPEN_GEN;
}

export function metaPublished(meta) {
  if (!meta || typeof meta !== 'object') return false;
  const value = meta.is_published !== undefined && meta.is_published !== null ? meta.is_published : meta.isPublished;
  return value === true;
}

// The header's texts are clamped like the titles; a document shared with
// many groups names the first of them.
export const DOC_TITLE_MAX = 80;
export const DOC_AUTHOR_MAX = 80;
export const DOC_GROUP_NAME_MAX = 40;
export const DOC_GROUPS_SHOWN = 12;

export function rememberDocTitle(docId, meta) {
  const title = clampText(docTitleOf(meta), 80);
  if (title) DOC_TITLE_CACHE.set(String(docId), title);
}

export function renderPublishToggle(docId, isPublished) {
  const slot = byId('publishToggle');
  if (!slot) return;
  slot.replaceChildren();
  if (!docId) return;
  const label = document.createElement('label');
  label.className = 'publish-toggle';
  label.appendChild(document.createTextNode('Publish'));
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'publishDocToggle';
  box.checked = isPublished === true;
  const word = document.createElement('span');
  const showWord = () => {
    word.textContent = box.checked ? 'Published' : 'Private';
  };
  showWord();
  label.append(box, word);
  slot.appendChild(label);
  box.addEventListener('change', async () => {
    const want = box.checked;
    try {
      await invoke('set_document_publish', { doc_id: docId, is_published: want, docId, isPublished: want });
      showWord();
      toast(want ? 'Document published' : 'Document unpublished', 'ok');
    } catch (err) {
      box.checked = !want;
      showWord();
      toast('Publish toggle failed', 'error');
      log('[publish] ' + errorText(err));
    }
  });
}

export function renderDocHeader(relPath, meta) {
  const slot = byId('docMeta');
  if (!slot) return;
  const m = meta && typeof meta === 'object' ? meta : {};
  const row = document.createElement('div');
  row.className = 'doc-head';
  const left = document.createElement('div');
  const lastPart = relPath ? String(relPath).split('/').pop() : '';
  left.appendChild(serviceTextElement('div', 'doc-title', docTitleOf(m) || lastPart || 'Untitled', DOC_TITLE_MAX));
  const user = m.user && typeof m.user === 'object' ? m.user : {};
  const author = clampText(firstPresent(user.name, user.username), DOC_AUTHOR_MAX);
  const groups = Array.isArray(m.groups) ? m.groups : [];
  const names = [];
  for (const g of groups) {
    const name = g && typeof g === 'object' ? stripGroupId(firstPresent(g.name, g.group_id, g.groupId)).trim() : '';
    if (name) names.push(clampText(name, DOC_GROUP_NAME_MAX));
    if (names.length > DOC_GROUPS_SHOWN) break;
  }
  if (names.length > DOC_GROUPS_SHOWN) names.splice(DOC_GROUPS_SHOWN, names.length, '…');
  // The author and each group name are runs of their own direction.
  const line = document.createElement('div');
  line.className = 'muted';
  if (author) line.append('by ', isolatedText(author, DOC_AUTHOR_MAX));
  names.forEach((name, i) => line.append(i === 0 ? (author ? ' · ' : '') : ', ', isolatedText(name, DOC_GROUP_NAME_MAX)));
  if (line.childNodes.length) left.appendChild(line);
  const right = document.createElement('div');
  right.className = 'row compact';
  if (!relPath) {
    right.appendChild(textElement('span', 'pill', 'Remote'));
    // The open document's metadata as loaded (an empty record when it failed).
    right.appendChild(actionButton('Save local copy', () => saveRemoteCopy(documentState.currentDocMeta || {})));
  }
  const docId = firstPresent(m.document_id, m.documentId);
  if (docId) {
    right.appendChild(
      actionButton('Open in Web', () => {
        invoke('open_url', { url: workspaceUrl(docId) }).catch((err) => log('[open-doc] ' + errorText(err)));
      }),
    );
  }
  row.append(left, right);
  slot.replaceChildren(row);
}

export function markFeedbackPaneActive() {
  const pane = byId('feedback');
  if (pane) pane.classList.add('active');
}

// A failed fetch shows the document's own cached list, never another's.
export function showFeedbackFallback(docId) {
  const cached = feedbackState.FEEDBACK_CACHE.get(docId);
  if (Array.isArray(cached)) renderFeedbackList(cached, null);
  else feedbackListMessage('Feedback unavailable.');
}

// The document pane brought into view below the sticky header unless it
// shows already (whole, or its top in the window's upper part), as in a
// one-column window where it sits under the file list.
export function revealDocumentPane() {
  // After the frames under way: a focus that moved just before (a click on
  // the row) has its own scroll into view first, and this one comes last.
  if (typeof window.requestAnimationFrame === 'function') {
    window.requestAnimationFrame(() => window.requestAnimationFrame(scrollToDocumentPane));
  } else {
    scrollToDocumentPane();
  }
}

export function scrollToDocumentPane() {
  const pane = byId('document');
  if (!pane || typeof pane.getBoundingClientRect !== 'function') return;
  const header = document.querySelector('.app-header');
  const headerBottom = header ? Math.max(0, header.getBoundingClientRect().bottom) : 0;
  const box = pane.getBoundingClientRect();
  const height = window.innerHeight || 0;
  if (!height || !box.height) return;
  const room = height - headerBottom;
  // Shown whole, or (taller than the room) with its top in the upper part.
  const topShown = box.top >= headerBottom - 1;
  if (topShown && box.bottom <= height + 1) return;
  if (box.height > room && topShown && box.top <= headerBottom + room / 4) return;
  try {
    window.scrollBy({ top: box.top - headerBottom - 8, behavior: 'instant' });
  } catch (_) {
    /* no scrolling here */
  }
}

// A folder on the way to the file whose name carries a group tag binds it
// to that group as the groups map would (the tag alone is a binding).
function inTaggedFolder(relPath) {
  const folders = String(relPath).replace(/\\/g, '/').split('/').slice(0, -1);
  return folders.some((name) => groupTagOf(name) !== null);
}

export async function showFeedbackForFile(relPath, options = {}) {
  const reveal = !!(options && options.reveal);
  const targetChunkId = options && options.targetChunkId ? options.targetChunkId : null;
  const isCurrent = beginDocOpen();
  try {
    await refreshStateCopy();
    if (!isCurrent()) return;
    const abs = localAbsPath(relPath);
    const files = stateFiles();
    const docId = Object.prototype.hasOwnProperty.call(files, abs) ? fileDocumentId(files[abs]) || null : null;
    const inGroup = isPathInGroup(abs) || inTaggedFolder(relPath);
    state.currentRelPath = relPath;
    feedbackState.currentDocId = docId;
    emit('document-opened', { relPath });
    renderGroupMetaHeader();
    documentState.currentDocMeta = null;
    renderDocHeader(relPath, null);
    renderPublishToggle(null);
    if (feedbackListNode()) feedbackListNode().replaceChildren();
    await previewFile(relPath, isCurrent);
    if (!isCurrent()) return;
    if (reveal) {
      selectTab('tab-main');
      revealDocumentPane();
    }
    if (!docId) {
      feedbackListMessage(
        inGroup
          ? 'No feedback yet for this file. Sync to fetch feedback.'
          : 'This file is outside any group folder, so it will not sync. Move it into a group folder to sync.',
      );
      selectTab('tab-main');
      markFeedbackPaneActive();
      renderPublishToggle(null);
      return;
    }
    try {
      const meta = await invoke('get_document_meta', { docId });
      if (!isCurrent()) return;
      documentState.currentDocMeta = meta;
      renderPublishToggle(docId, metaPublished(meta));
      renderDocHeader(relPath, meta);
      rememberDocTitle(docId, meta);
    } catch (_) {
      if (!isCurrent()) return;
      renderPublishToggle(docId, false);
      renderDocHeader(relPath, null);
    }
    const cached = feedbackState.FEEDBACK_CACHE.get(docId);
    if (Array.isArray(cached)) renderFeedbackList(cached, targetChunkId);
    try {
      const answer = await invoke('get_document_feedback', { docId });
      if (!isCurrent()) return;
      const list = feedbackListOf(answer);
      if (!list) throw new Error('The feedback answer holds no list of feedback');
      feedbackState.FEEDBACK_CACHE.set(docId, list);
      renderFeedbackList(list, targetChunkId);
    } catch (err) {
      if (!isCurrent()) return;
      log('[feedback] ' + errorText(err));
      if (!Array.isArray(cached)) feedbackListMessage('Feedback unavailable.');
    }
    markFeedbackPaneActive();
    selectTab('tab-main');
  } catch (err) {
    log('[feedback] ' + errorText(err));
  }
}

export async function showFeedbackForDocId(docId, options = {}) {
  if (!docId) return;
  const reveal = !!(options && options.reveal);
  const id = String(docId);
  const targetChunkId = options && options.targetChunkId ? options.targetChunkId : null;
  const isCurrent = beginDocOpen();
  try {
    await refreshStateCopy();
    if (!isCurrent()) return;
    state.currentRelPath = null;
    feedbackState.currentDocId = id;
    emit('document-opened', { relPath: null });
    renderGroupMetaHeader();
    documentState.currentDocMeta = null;
    renderDocHeader(null, null);
    renderPublishToggle(id, false);
    if (feedbackListNode()) feedbackListNode().replaceChildren();
    try {
      const meta = await invoke('get_document_meta', { docId: id });
      if (!isCurrent()) return;
      documentState.currentDocMeta = meta;
      renderPublishToggle(id, metaPublished(meta));
      renderDocHeader('', meta);
      rememberDocTitle(id, meta);
      previewRemoteDocument(meta);
    } catch (_) {
      if (!isCurrent()) return;
      renderPublishToggle(id, false);
      renderDocHeader('', null);
      previewRemoteDocument({});
    }
    if (reveal) {
      selectTab('tab-main');
      revealDocumentPane();
    }
    let list;
    try {
      list = feedbackListOf(await invoke('get_document_feedback', { docId: id }));
      if (!list) throw new Error('The feedback answer holds no list of feedback');
    } catch (err) {
      if (!isCurrent()) return;
      showFeedbackFallback(id);
      throw err;
    }
    if (!isCurrent()) return;
    feedbackState.FEEDBACK_CACHE.set(id, list);
    renderFeedbackList(list, targetChunkId);
    markFeedbackPaneActive();
    selectTab('tab-main');
  } catch (err) {
    log('[feedback] ' + errorText(err));
  }
}

export function showDocPlaceholders() {
  const docMeta = byId('docMeta');
  if (docMeta) docMeta.replaceChildren(textElement('div', 'placeholder', 'Select a file to see details.'));
  const slot = resetPreviewSlot();
  if (slot) slot.appendChild(previewPlaceholder('Select a file to preview.'));
  renderPublishToggle(null);
  feedbackListMessage('Select a file to view feedback.');
}

// Back to the start after a data reset: poll stopped, caches emptied,
// highlight and preview reset, no current document.
// A sign-out keeps the poll running (it answers nothing while signed out).
export function resetDocumentPanes(options) {
  if (!(options && options.keepPoll)) stopFeedbackPoll();
  DOC_OPEN_GEN += 1;
  feedbackState.FEEDBACK_CACHE = new Map();
  feedbackState.FEEDBACK_DETAILS_STATE = new Map();
  clearNotificationHighlight();
  state.currentRelPath = null;
  feedbackState.currentDocId = null;
  documentState.currentDocMeta = null;
  showDocPlaceholders();
  emit('document-opened', { relPath: null });
}

export function initDocumentPanes() {
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    previewState.PREVIEW_STATE.locked = false;
    focusFeedbackCard(null);
    clearPreviewHighlights();
  });
}
