// Document pane: opening a local file or a service document by id, its
// header and the publish switch. Each open takes a new generation; replies of
// an older open are dropped so they never replace the newer document.

let DOC_OPEN_GEN = 0;

function beginDocOpen() {
  DOC_OPEN_GEN += 1;
  const gen = DOC_OPEN_GEN;
  return () => gen === DOC_OPEN_GEN;
}

function primaryRootField() {
  const field = byId('root');
  let root = field && typeof field.value === 'string' ? field.value : '';
  if (root.endsWith('/')) root = root.slice(0, -1);
  return root;
}

function localAbsPath(relPath) {
  const root = primaryRootField();
  return root ? root + '/' + relPath : String(relPath);
}

// isPathInGroup (a path inside a group folder) belongs to the file browser.

function metaPublished(meta) {
  if (!meta || typeof meta !== 'object') return false;
  const value = meta.is_published !== undefined && meta.is_published !== null ? meta.is_published : meta.isPublished;
  return value === true;
}

// The title under any of the names the service uses for it.
function docTitleOf(meta) {
  return metaText(meta, ['title', 'document_title', 'documentTitle']);
}

function rememberDocTitle(docId, meta) {
  const title = clampText(docTitleOf(meta), 80);
  if (title) DOC_TITLE_CACHE.set(String(docId), title);
}

function renderPublishToggle(docId, isPublished) {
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

function renderDocHeader(relPath, meta) {
  const slot = byId('docMeta');
  if (!slot) return;
  const m = meta && typeof meta === 'object' ? meta : {};
  const row = document.createElement('div');
  row.className = 'doc-head';
  const left = document.createElement('div');
  const lastPart = relPath ? String(relPath).split('/').pop() : '';
  left.appendChild(textElement('div', 'doc-title', docTitleOf(m) || lastPart || 'Untitled'));
  const user = m.user && typeof m.user === 'object' ? m.user : {};
  const author = firstPresent(user.name, user.username);
  const groups = Array.isArray(m.groups) ? m.groups : [];
  const names = groups
    .map((g) => (g && typeof g === 'object' ? stripGroupId(firstPresent(g.name, g.group_id, g.groupId)).trim() : ''))
    .filter(Boolean);
  let line = author ? 'by ' + author : '';
  if (names.length) line += (line ? ' · ' : '') + names.join(', ');
  if (line) left.appendChild(textElement('div', 'muted', line));
  const right = document.createElement('div');
  right.className = 'row compact';
  if (!relPath) {
    right.appendChild(textElement('span', 'pill', 'Remote'));
    // The open document's metadata as loaded (an empty record when it failed).
    right.appendChild(actionButton('Save local copy', () => saveRemoteCopy(currentDocMeta || {})));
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

function markFeedbackPaneActive() {
  const pane = byId('feedback');
  if (pane) pane.classList.add('active');
}

// A failed fetch shows the document's own cached list, never another's.
function showFeedbackFallback(docId) {
  const cached = FEEDBACK_CACHE.get(docId);
  if (Array.isArray(cached)) renderFeedbackList(cached, null);
  else feedbackListMessage('Feedback unavailable.');
}

async function showFeedbackForFile(relPath, options = {}) {
  const targetChunkId = options && options.targetChunkId ? options.targetChunkId : null;
  const isCurrent = beginDocOpen();
  try {
    await refreshStateCopy();
    if (!isCurrent()) return;
    const abs = localAbsPath(relPath);
    const files = stateFiles();
    const docId = Object.prototype.hasOwnProperty.call(files, abs) ? fileDocumentId(files[abs]) || null : null;
    const inGroup = isPathInGroup(abs);
    currentRelPath = relPath;
    currentDocId = docId;
    if (typeof highlightOpenFile === 'function') highlightOpenFile(relPath);
    if (typeof renderGroupMetaHeader === 'function') renderGroupMetaHeader();
    currentDocMeta = null;
    renderDocHeader(relPath, null);
    renderPublishToggle(null);
    if (feedbackListNode()) feedbackListNode().replaceChildren();
    await previewFile(relPath, isCurrent);
    if (!isCurrent()) return;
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
      currentDocMeta = meta;
      renderPublishToggle(docId, metaPublished(meta));
      renderDocHeader(relPath, meta);
      rememberDocTitle(docId, meta);
    } catch (_) {
      if (!isCurrent()) return;
      renderPublishToggle(docId, false);
      renderDocHeader(relPath, null);
    }
    const cached = FEEDBACK_CACHE.get(docId);
    if (Array.isArray(cached)) renderFeedbackList(cached, targetChunkId);
    try {
      const answer = await invoke('get_document_feedback', { docId });
      if (!isCurrent()) return;
      const list = answer && Array.isArray(answer.feedback) ? answer.feedback : [];
      FEEDBACK_CACHE.set(docId, list);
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

async function showFeedbackForDocId(docId, options = {}) {
  if (!docId) return;
  const id = String(docId);
  const targetChunkId = options && options.targetChunkId ? options.targetChunkId : null;
  const isCurrent = beginDocOpen();
  try {
    await refreshStateCopy();
    if (!isCurrent()) return;
    currentRelPath = null;
    currentDocId = id;
    if (typeof highlightOpenFile === 'function') highlightOpenFile(null);
    if (typeof renderGroupMetaHeader === 'function') renderGroupMetaHeader();
    currentDocMeta = null;
    renderDocHeader(null, null);
    renderPublishToggle(id, false);
    if (feedbackListNode()) feedbackListNode().replaceChildren();
    try {
      const meta = await invoke('get_document_meta', { docId: id });
      if (!isCurrent()) return;
      currentDocMeta = meta;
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
    let answer;
    try {
      answer = await invoke('get_document_feedback', { docId: id });
    } catch (err) {
      if (!isCurrent()) return;
      showFeedbackFallback(id);
      throw err;
    }
    if (!isCurrent()) return;
    const list = answer && Array.isArray(answer.feedback) ? answer.feedback : [];
    FEEDBACK_CACHE.set(id, list);
    renderFeedbackList(list, targetChunkId);
    markFeedbackPaneActive();
    selectTab('tab-main');
  } catch (err) {
    log('[feedback] ' + errorText(err));
  }
}

// The feedback poll renders a list only while the open local file's entry in
// the reloaded state carries that same document id.
function openFileCarriesDoc(files, docId) {
  if (!currentRelPath || !docId) return false;
  const abs = localAbsPath(currentRelPath);
  const map = files && typeof files === 'object' ? files : {};
  return Object.prototype.hasOwnProperty.call(map, abs) && fileDocumentId(map[abs]) === String(docId);
}

function showDocPlaceholders() {
  const docMeta = byId('docMeta');
  if (docMeta) docMeta.replaceChildren(textElement('div', 'placeholder', 'Select a file to see details.'));
  const slot = resetPreviewSlot();
  if (slot) slot.appendChild(previewPlaceholder('Select a file to preview.'));
  renderPublishToggle(null);
  feedbackListMessage('Select a file to view feedback.');
}

// Back to the start after a data reset: poll stopped, caches emptied,
// highlight and preview reset, no current document.
function resetDocumentPanes() {
  if (feedbackPoll) clearInterval(feedbackPoll);
  feedbackPoll = null;
  DOC_OPEN_GEN += 1;
  FEEDBACK_CACHE = new Map();
  FEEDBACK_DETAILS_STATE = new Map();
  clearNotificationHighlight();
  currentRelPath = null;
  currentDocId = null;
  currentDocMeta = null;
  showDocPlaceholders();
  if (typeof highlightOpenFile === 'function') highlightOpenFile(null);
}

function initDocumentPanes() {
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    PREVIEW_STATE.locked = false;
    focusFeedbackCard(null);
    clearPreviewHighlights();
  });
}
