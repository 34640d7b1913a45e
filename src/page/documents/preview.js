// Document preview: a local file by its kind, or the service's copy of a
// document that is not synced here; and saving that copy into the root.
import { answerBlob, invoke, invokeBytes } from '../core/bridge.js';
import { byId, errorText, metaText } from '../core/dom.js';
import { emit } from '../core/events.js';
import { encodeBase64, ensureUniqueName, sanitizeFileName } from '../core/file-names.js';
import { log } from '../core/log.js';
import { apiBase, firstPresent } from '../core/session.js';
import { refreshStateCopy } from '../core/state-copy.js';
import { pageState, state } from '../core/state.js';
import { notifRootPath } from '../notifications/notif-model.js';
import { toast } from '../frame/navigation.js';

// The preview's text container (the highlighting's target) and its text;
// `locked` while a chosen passage stays marked, `marked` once a mark is in.
export const previewState = pageState({ PREVIEW_STATE: { container: null, text: '', locked: false } });

// The title under any of the names the service uses for it.
export function docTitleOf(meta) {
  return metaText(meta, ['title', 'document_title', 'documentTitle']);
}

// A new container replaces the old one: the highlighting lets go of the old
// one's marks and the focused card first.
export function setPreviewState(container, text) {
  emit('preview-replaced');
  const preview = previewState.PREVIEW_STATE;
  preview.container = container || null;
  // Marks come only from the highlighting, so a new container holds none yet.
  preview.marked = false;
  preview.text = text === null || text === undefined ? '' : String(text);
  preview.locked = false;
}

export const PREVIEW_MAX_BYTES = 1000000;
// The back end's answer for an image, PDF or binary over its preview limit.
export const PREVIEW_TOO_LARGE = 'File too large to preview';
export const OFFICE_EXTENSIONS = new Set(['doc', 'docx', 'ppt', 'pptx', 'xls', 'xlsx', 'pages', 'numbers', 'key']);
export const MARKDOWN_EXTENSIONS = new Set(['md', 'markdown']);
export let PREVIEW_PDF_URL = null;
// The image's in-memory address while it is shown, revoked with the preview.
export let PREVIEW_IMAGE_URL = null;
// A large Markdown preview (over 32 KB) shows its first lines at once and
// builds the rest a slice per frame, so the view lays out and paints a screenful
// instead of the whole file before it shows anything; PREVIEW_BUILD is the
// rest still to build (completePreviewBuild finishes it at once).
export const MARKDOWN_AT_ONCE_CHARS = 32768;
export const MARKDOWN_LINES_PER_SLICE = 1000;
export let PREVIEW_BUILD = null;

export function previewSlot() {
  return byId('preview');
}

function revokeObjectUrl(url) {
  try {
    URL.revokeObjectURL(url);
  } catch (_) {
    /* already gone */
  }
}

export function revokePreviewPdf() {
  if (PREVIEW_PDF_URL) revokeObjectUrl(PREVIEW_PDF_URL);
  PREVIEW_PDF_URL = null;
}

export function revokePreviewImage() {
  if (PREVIEW_IMAGE_URL) revokeObjectUrl(PREVIEW_IMAGE_URL);
  PREVIEW_IMAGE_URL = null;
}

// Every preview starts from an empty slot and no highlighting container.
export function resetPreviewSlot() {
  PREVIEW_BUILD = null;
  revokePreviewPdf();
  revokePreviewImage();
  const slot = previewSlot();
  if (slot) slot.replaceChildren();
  setPreviewState(null, '');
  return slot;
}

export function previewPlaceholder(text) {
  const node = document.createElement('div');
  node.className = 'placeholder';
  node.textContent = text;
  return node;
}

export function extensionOf(name) {
  const text = String(name === null || name === undefined ? '' : name);
  return text.slice(text.lastIndexOf('.') + 1).toLowerCase();
}

export function previewButton(label, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-sm';
  button.textContent = label;
  button.style.marginTop = '6px';
  button.addEventListener('click', onClick);
  return button;
}

export function openPreviewPath(relPath, tag) {
  invoke('open_path', { rel_path: relPath, relPath }).catch((err) => log('[' + tag + '] ' + errorText(err)));
}

export function base64Bytes(data) {
  const binary = atob(String(data || ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A text preview: Markdown rendered into an md-preview container, anything
// else as preformatted text. The container becomes the highlighting target.
export function showTextPreview(slot, text, markdown) {
  let container;
  let build = null;
  let blocks = false;
  if (markdown) {
    container = document.createElement('div');
    container.className = 'md-preview';
    if (text.length <= MARKDOWN_AT_ONCE_CHARS) {
      renderMarkdown(text, container);
    } else {
      build = markdownBuild(text, container);
      if (build(MARKDOWN_LINES_PER_SLICE)) build = null;
    }
  } else {
    container = document.createElement('pre');
    blocks = text.length > PREVIEW_TEXT_AT_ONCE_CHARS;
    if (blocks) appendTextBlocks(container, text);
    else container.textContent = text;
  }
  slot.appendChild(container);
  setPreviewState(container, text);
  if (build) continuePreviewBuild(build);
  if (blocks) sizeTextBlocks(container);
}

// A large plain text goes in blocks of about PREVIEW_TEXT_BLOCK_CHARS,
// each ending at a line's end where one is near, each one text node that
// the style sheet marks `content-visibility: auto`: the engine lays out and
// paints the blocks in view instead of the whole text before anything shows
// (1 MB of wrapped text took it seconds), and the container's text, which
// the highlighting reads node by node, is the same.
export const PREVIEW_TEXT_AT_ONCE_CHARS = 65536;
export const PREVIEW_TEXT_BLOCK_CHARS = 16384;
export const PREVIEW_TEXT_BLOCK_CLASS = 'preview-text-block';

export function textBlockEnds(text, size = PREVIEW_TEXT_BLOCK_CHARS) {
  const ends = [];
  let from = 0;
  while (from < text.length) {
    let end = Math.min(text.length, from + size);
    if (end < text.length) {
      const line = text.indexOf('\n', end);
      if (line >= 0 && line - end < size) {
        end = line + 1;
      } else {
        // No line's end near: cut between two characters, never inside one.
        const code = text.charCodeAt(end - 1);
        if (code >= 0xd800 && code <= 0xdbff) end += 1;
      }
    }
    ends.push(end);
    from = end;
  }
  return ends;
}

export function appendTextBlocks(container, text) {
  let from = 0;
  for (const end of textBlockEnds(text)) {
    const block = document.createElement('span');
    block.className = PREVIEW_TEXT_BLOCK_CLASS;
    block.textContent = text.slice(from, end);
    container.appendChild(block);
    from = end;
  }
}

// Each block out of view stands in at about its height (its lines, long
// ones wrapped at the container's width), so the scroll bar is about right
// before the engine has laid it out; once drawn, it keeps its real height.
export function sizeTextBlocks(container) {
  const probe = document.createElement('span');
  probe.textContent = 'x'.repeat(100);
  probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre;';
  container.appendChild(probe);
  const rect = probe.getBoundingClientRect();
  const lineHeight = rect.height;
  const charWidth = rect.width / 100;
  probe.remove();
  const columns = charWidth > 0 ? Math.max(1, Math.floor(container.clientWidth / charWidth)) : 0;
  if (!(lineHeight > 0) || columns === 0) return;
  for (const block of container.children) {
    const text = block.textContent;
    let lines = 0;
    for (let at = 0; at < text.length;) {
      let end = text.indexOf('\n', at);
      if (end < 0) end = text.length;
      lines += Math.max(1, Math.ceil((end - at) / columns));
      at = end + 1;
    }
    block.style.containIntrinsicHeight = 'auto ' + Math.ceil(lines * lineHeight) + 'px';
  }
}

// A window that draws no frames (no requestAnimationFrame) takes a short timer.
export function nextPreviewSlice(fn) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
  else setTimeout(fn, 16);
}

export function continuePreviewBuild(build) {
  PREVIEW_BUILD = build;
  const slice = () => {
    if (PREVIEW_BUILD !== build) return; // a new preview, or finished by a reader
    if (build(MARKDOWN_LINES_PER_SLICE)) PREVIEW_BUILD = null;
    else nextPreviewSlice(slice);
  };
  nextPreviewSlice(slice);
}

// Whatever reads the preview's text (highlighting, passage order) needs all of it.
export function completePreviewBuild() {
  const build = PREVIEW_BUILD;
  PREVIEW_BUILD = null;
  if (build) build(Infinity);
}

// `data`: the file's bytes (a Blob) or their Base64 text.
export function showPdfPreview(slot, data, relPath) {
  const object = document.createElement('object');
  object.type = 'application/pdf';
  object.style.width = '100%';
  object.style.height = '420px';
  if (typeof URL.createObjectURL === 'function') {
    // The engine's viewer takes the blob by its type, whatever the bytes
    // were served as; wrapping a Blob copies nothing.
    const blob = new Blob([data instanceof Blob ? data : base64Bytes(data)], { type: 'application/pdf' });
    PREVIEW_PDF_URL = URL.createObjectURL(blob);
    object.data = PREVIEW_PDF_URL;
  }
  object.appendChild(previewPlaceholder('PDF preview not supported. Use Open PDF to view.'));
  slot.appendChild(object);
  slot.appendChild(previewButton('Open PDF', () => openPreviewPath(relPath, 'open-pdf')));
}

// What a preview answer with its bytes apart (`url`) holds there: the text
// of a text file, the bytes of a PDF or an image as a Blob; null for an
// answer that carries its bulk inline, and for an image whose bytes the host
// does not hand over in memory (the engine then reads its address itself).
// A large image or PDF through the address comes in thousands of the
// engine's small messages, and every answer the page waits for meanwhile
// queues behind them; in memory it is one.
export async function previewBulk(answer) {
  if (answer === null || typeof answer !== 'object' || typeof answer.url !== 'string') return null;
  if (answer.kind !== 'text' && answer.kind !== 'pdf' && answer.kind !== 'image') return null;
  if (answer.kind !== 'text' && answerBlob) {
    const blob = await answerBlob(answer.url, answer.kind === 'pdf' ? 'application/pdf' : String(answer.mime || ''));
    if (blob) return blob;
  }
  if (answer.kind === 'image') return null;
  const response = await fetch(answer.url);
  if (!response.ok) throw new Error('the preview could not be read');
  return answer.kind === 'text' ? response.text() : response.blob();
}

// isCurrent: false once another document was opened, so a late answer is
// dropped instead of replacing the newer preview.
export async function previewFile(relPath, isCurrent = () => true) {
  if (!resetPreviewSlot()) return;
  let answer;
  let bulk = null;
  try {
    const args = { rel_path: relPath, relPath, max_bytes: PREVIEW_MAX_BYTES, maxBytes: PREVIEW_MAX_BYTES };
    // Where the host hands the file's bytes over apart, they never go
    // through Base64 or a script string.
    answer = await (invokeBytes ? invokeBytes('read_file', args) : invoke('read_file', args));
    bulk = await previewBulk(answer);
  } catch (err) {
    if (!isCurrent()) return;
    const slot = resetPreviewSlot();
    if (!slot) return;
    const text = errorText(err);
    slot.appendChild(previewPlaceholder('Preview unavailable: ' + text));
    // A file too large to show here can still be opened with the system.
    if (text.startsWith(PREVIEW_TOO_LARGE)) slot.appendChild(previewButton('Open File', () => openPreviewPath(relPath, 'open-file')));
    return;
  }
  if (!isCurrent()) return;
  const slot = resetPreviewSlot();
  if (!slot) return;
  const result = answer && typeof answer === 'object' ? answer : {};
  const kind = result.kind || 'text';
  const ext = extensionOf(relPath);
  try {
    if (kind === 'image') {
      const img = document.createElement('img');
      if (bulk instanceof Blob) {
        PREVIEW_IMAGE_URL = URL.createObjectURL(bulk);
        img.src = PREVIEW_IMAGE_URL;
      } else {
        img.src = typeof result.url === 'string'
          ? result.url
          : 'data:' + (result.mime || 'image/*') + ';base64,' + String(result.data_base64 || '');
      }
      img.alt = result.name === undefined || result.name === null ? '' : String(result.name);
      slot.appendChild(img);
    } else if (kind === 'pdf') {
      showPdfPreview(slot, bulk !== null ? bulk : result.data_base64, relPath);
    } else if (kind === 'text') {
      const given = bulk !== null ? bulk : result.text;
      const text = given === undefined || given === null ? '' : String(given);
      showTextPreview(slot, text, MARKDOWN_EXTENSIONS.has(ext));
    } else {
      slot.appendChild(
        previewPlaceholder(OFFICE_EXTENSIONS.has(ext) ? 'Preview not available for this file type.' : 'Preview not available.'),
      );
      const open = previewButton('Open File', () => openPreviewPath(relPath, 'open-file'));
      open.style.marginLeft = '8px';
      slot.appendChild(open);
    }
  } catch (err) {
    resetPreviewSlot();
    slot.appendChild(previewPlaceholder('Preview unavailable: ' + errorText(err)));
  }
}

// The service's copy is shown up to as much text as a local preview reads
// (its first 1,000,000 characters); "Save local copy" still writes it all.
export const REMOTE_PREVIEW_MAX_CHARS = 1000000;

export function previewRemoteDocument(meta) {
  const slot = resetPreviewSlot();
  if (!slot) return;
  const content = metaText(meta, ['content', 'document_content']).trim().slice(0, REMOTE_PREVIEW_MAX_CHARS);
  const type = metaText(meta, ['doc_type', 'docType']).toLowerCase();
  const title = docTitleOf(meta);
  const ext = type || extensionOf(title);
  const note = document.createElement('div');
  note.className = 'muted';
  note.style.fontSize = '12px';
  note.textContent = 'Remote document (not synced locally).';
  slot.appendChild(note);
  if (!content) {
    slot.appendChild(previewPlaceholder('No content available for this document.'));
    return;
  }
  showTextPreview(slot, content, MARKDOWN_EXTENSIONS.has(ext));
}

// Inline forms of one line: `code`, then **strong**, then *emphasis*; none
// nested. Every piece goes in as a text node. Each level scans its piece
// from lastIndex, which every call resets, so no slice of the rest is made;
// a level only ever recurses into the levels after it.
export const MARKDOWN_INLINE_FORMS = [
  [/`([^`]+)`/g, 'code'],
  [/\*\*([^*]+)\*\*/g, 'strong'],
  [/\*([^*]+)\*/g, 'em'],
];
export const MARKDOWN_HEADING = /^(#{1,4})\s+(.*)$/;
export const MARKDOWN_ITEM = /^[-*]\s+(.*)$/;
export const MARKDOWN_HEADING_TAGS = ['h1', 'h2', 'h3', 'h4'];

export function appendMarkdownPieces(parent, piece, level) {
  if (level === MARKDOWN_INLINE_FORMS.length) {
    parent.append(piece);
    return;
  }
  const [pattern, tag] = MARKDOWN_INLINE_FORMS[level];
  pattern.lastIndex = 0;
  let at = 0;
  for (let found = pattern.exec(piece); found; found = pattern.exec(piece)) {
    if (found.index > at) appendMarkdownPieces(parent, piece.slice(at, found.index), level + 1);
    const el = document.createElement(tag);
    el.textContent = found[1];
    parent.appendChild(el);
    at = pattern.lastIndex;
  }
  if (at < piece.length) appendMarkdownPieces(parent, at ? piece.slice(at) : piece, level + 1);
}

export function markdownBlock(tag, text) {
  const el = document.createElement(tag);
  // Most lines carry no marker at all: one text node.
  if (text.indexOf('`') < 0 && text.indexOf('*') < 0) {
    if (text) el.textContent = text;
  } else {
    appendMarkdownPieces(el, text, 0);
  }
  return el;
}

// Printable ASCII is never white space, so most lines skip the trim.
export function isBlankLine(line) {
  if (!line) return true;
  const first = line.charCodeAt(0);
  if (first > 32 && first < 127) return false;
  return line.trim() === '';
}

// A small line-by-line Markdown converter that builds nodes: headings 1 to 4,
// paragraphs, bullet lists and fenced code. No attribute, link or image is
// ever made; everything else stays text. A code block's lines become one
// text node. The nodes go into `parent` (a new fragment when none is given)
// and it is returned: the preview builds straight into its container, since
// a large file holds tens of thousands of blocks and moving them out of a
// fragment again costs about a fifth of building them.
export function renderMarkdown(text, parent = document.createDocumentFragment()) {
  markdownBuild(text, parent)(Infinity);
  return parent;
}

// The converter above in steps: the answer builds up to `count` more lines
// into `parent` and answers whether the whole text is built.
export function markdownBuild(text, parent) {
  let source = String(text === null || text === undefined ? '' : text);
  if (source.indexOf('\r') >= 0) source = source.replace(/\r\n/g, '\n');
  const lines = source.split('\n');
  let next = 0;
  let list = null;
  let code = null;
  let codeFrom = 0;
  let produced = false;
  const closeCode = (end) => {
    if (end > codeFrom) code.textContent = lines.slice(codeFrom, end).join('\n') + '\n';
    code = null;
  };
  return (count) => {
    if (next > lines.length) return true;
    const end = Math.min(lines.length, next + count);
    let i = next;
    for (; i < end; i++) {
      const line = lines[i];
      const first = line.charCodeAt(0);
      if (first === 96 /* ` */ && line.startsWith('```')) {
        if (code) {
          closeCode(i);
        } else {
          list = null;
          const pre = document.createElement('pre');
          code = document.createElement('code');
          codeFrom = i + 1;
          pre.appendChild(code);
          parent.appendChild(pre);
          produced = true;
        }
        continue;
      }
      if (code) continue;
      if (isBlankLine(line)) {
        list = null;
        continue;
      }
      if (first === 35 /* # */) {
        const heading = MARKDOWN_HEADING.exec(line);
        if (heading) {
          list = null;
          parent.appendChild(markdownBlock(MARKDOWN_HEADING_TAGS[heading[1].length - 1], heading[2]));
          produced = true;
          continue;
        }
      } else if (first === 45 /* - */ || first === 42 /* * */) {
        const item = MARKDOWN_ITEM.exec(line);
        if (item) {
          if (!list) {
            list = document.createElement('ul');
            parent.appendChild(list);
          }
          list.appendChild(markdownBlock('li', item[1]));
          produced = true;
          continue;
        }
      }
      list = null;
      parent.appendChild(markdownBlock('p', line));
      produced = true;
    }
    next = i;
    if (next < lines.length) return false;
    next = lines.length + 1; // done: a later call adds nothing
    if (code) closeCode(lines.length);
    if (!produced) parent.appendChild(markdownBlock('p', source));
    return true;
  };
}

export function inferDocExtension(meta) {
  const type = metaText(meta, ['doc_type', 'docType']).trim().toLowerCase();
  if (!type) return 'txt';
  if (type === 'md' || type === 'markdown') return 'md';
  if (type === 'txt' || type === 'text' || type === 'plain') return 'txt';
  if (['html', 'htm', 'json', 'csv', 'tsv', 'yaml', 'yml', 'rst'].includes(type)) return type;
  if (/^[a-z0-9]{1,5}$/.test(type)) return type;
  return 'txt';
}

export function metaAuthorId(meta) {
  const direct = metaText(meta, ['author_id', 'authorId', 'user_id', 'userId']);
  if (direct) return direct;
  const user = meta && typeof meta === 'object' && meta.user && typeof meta.user === 'object' ? meta.user : {};
  return metaText(user, ['user_id', 'userId']);
}

// An owner's copy goes into the first of the document's groups bound to a
// folder under the primary root, relative to that root; else none.
export function ownerTargetFolder(meta) {
  const root = notifRootPath();
  if (!root) return '';
  const groups = meta && Array.isArray(meta.groups) ? meta.groups : [];
  const bound = state.STATE && state.STATE.groups && typeof state.STATE.groups === 'object' ? state.STATE.groups : {};
  for (const group of groups) {
    const gid = metaText(group, ['group_id', 'groupId']);
    if (!gid || !Object.prototype.hasOwnProperty.call(bound, gid)) continue;
    const value = bound[gid];
    const first = typeof value === 'string' ? value : Array.isArray(value) ? value[0] : null;
    if (typeof first !== 'string') continue;
    const folder = first.replace(/\\/g, '/');
    if (folder.startsWith(root + '/') && folder.length > root.length + 1) return folder.slice(root.length + 1);
  }
  return '';
}

export async function saveRemoteCopy(meta) {
  const docId = metaText(meta, ['document_id', 'documentId']);
  if (!docId) {
    toast('Missing document id.', 'error');
    return;
  }
  const content = metaText(meta, ['content', 'document_content']).trim();
  if (!content) {
    toast('No content available to save.', 'error');
    return;
  }
  const userId = firstPresent(state.CFG && state.CFG.user_id, state.CFG && state.CFG.userId);
  const authorId = metaAuthorId(meta);
  const owner = !!userId && !!authorId && userId === authorId;
  await refreshStateCopy();
  let folder = owner ? ownerTargetFolder(meta) : '';
  if (!folder) {
    folder = 'Remote';
    try {
      await invoke('create_folder', { name: folder });
    } catch (_) {
      /* it may exist; the write makes missing folders itself */
    }
  }
  const ext = inferDocExtension(meta);
  const fallback = 'document-' + docId.slice(0, 8);
  const title = docTitleOf(meta) || fallback;
  let name = sanitizeFileName(title) || fallback;
  if (!name.toLowerCase().endsWith('.' + ext)) name += '.' + ext;
  // Only a name the listing showed free is written, and the write itself
  // never replaces a file: an existing file is never replaced.
  let free;
  try {
    free = await ensureUniqueName(folder, name);
  } catch (_) {
    toast('Save failed.', 'error'); // the naming logged why
    return;
  }
  try {
    await invoke('write_file', {
      rel_path: folder + '/' + free,
      relPath: folder + '/' + free,
      data_base64: encodeBase64(content),
      dataBase64: encodeBase64(content),
      createNew: true,
      create_new: true,
    });
  } catch (err) {
    toast('Save failed.', 'error');
    log('[save-local] ' + errorText(err));
    return;
  }
  toast(owner ? 'Saved local copy.' : 'Saved read-only copy.', 'ok');
  try {
    await emit('files-changed', { folder: state.currentFolder });
  } catch (_) {
    /* the browser logs its own failures */
  }
  if (!owner) return;
  try {
    await invoke('repair_state_cmd', {
      apiBase: apiBase(),
      processMissing: false,
      useSidecar: state.CFG ? state.CFG.use_sidecar : undefined,
    });
  } catch (err) {
    log('[save-local repair] ' + errorText(err));
  }
}
