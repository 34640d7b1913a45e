// Group card: names the service group of the place the user works in (the
// listed folder, else the selected row, else the previewed file), links to
// its page in the web app and opens the share dialog for it.

// A folder name's trailing "[tag]" of letters, digits, "_" and "-".
const GROUP_TAG_RE = /^(.*)\[([A-Za-z0-9_-]+)\]$/s;

function groupTagOf(name) {
  const m = GROUP_TAG_RE.exec(name === null || name === undefined ? '' : String(name));
  return m ? { before: m[1], tag: m[2] } : null;
}

function stripGroupId(name) {
  const text = name === null || name === undefined ? '' : String(name);
  const found = groupTagOf(text);
  if (!found) return text;
  return found.before.trim() || found.tag;
}

// [group id, absolute folder] pairs of the `groups` map, in map order.
function iterGroupPaths() {
  const out = [];
  const groups = STATE && typeof STATE.groups === 'object' && STATE.groups ? STATE.groups : {};
  for (const [gid, value] of Object.entries(groups)) {
    const folders = typeof value === 'string' ? [value] : Array.isArray(value) ? value : [];
    for (const folder of folders) if (typeof folder === 'string') out.push([gid, folder]);
  }
  return out;
}

// The id of the group a folder (relative to the primary root) belongs to:
// its name's tag, else the first group listing exactly that folder.
function groupIdForRel(rel) {
  const last = String(rel).split('/').pop();
  const found = groupTagOf(last);
  const abs = primaryRootField() + '/' + rel;
  for (const [gid, folder] of iterGroupPaths()) if (folder === abs) return gid;
  return found ? found.tag : null;
}

function isGroupFolder(rel) {
  return !!groupIdForRel(rel);
}

function displayRelPath(relPath) {
  const parts = String(relPath === null || relPath === undefined ? '' : relPath).split('/');
  return parts.map((part, i) => (isGroupFolder(parts.slice(0, i + 1).join('/')) ? stripGroupId(part) : part)).join('/');
}

function groupInfoForPath(path) {
  if (!path) return null;
  const parts = String(path).split('/');
  let prefix = '';
  for (const part of parts) {
    prefix = prefix ? prefix + '/' + part : part;
    const tagged = groupTagOf(part);
    if (tagged) return { gid: tagged.tag, name: tagged.before.trim() || tagged.tag, rel: prefix };
    const gid = groupIdForRel(prefix);
    if (gid) return { gid, name: part, rel: prefix };
  }
  try {
    const root = primaryRootField();
    const abs = root ? root + '/' + path : String(path);
    for (const [gid, folder] of iterGroupPaths()) {
      if (!folder || !(abs === folder || abs.startsWith(folder + '/'))) continue;
      const last = folder.split('/').pop() || gid;
      const rel = root && abs.startsWith(root + '/') ? abs.slice(root.length + 1) : String(path);
      return { gid, name: stripGroupId(last).trim() || gid, rel };
    }
  } catch (_) {
    return null;
  }
  return null;
}

// Ids go into web addresses as one encoded path segment.
function groupWebUrl(gid) {
  return webBase() + '/group/' + encodeURIComponent(gid);
}

function applyGroupMetaCollapsed(collapsed) {
  const card = byId('groupMeta');
  if (!card) return;
  card.setAttribute('data-collapsed', collapsed ? 'true' : 'false');
  const toggle = byId('groupMetaToggle');
  if (!toggle) return;
  toggle.textContent = collapsed ? 'Details' : 'Hide details';
  toggle.title = collapsed ? 'Show folder + invitations' : 'Hide folder + invitations';
  toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
}

let GROUP_META_GID = null;

function currentGroupPlace() {
  const row = typeof selected !== 'undefined' && selected ? selected.rel : '';
  return currentFolder || row || currentRelPath || '';
}

function renderGroupMetaHeader() {
  const card = byId('groupMeta');
  if (!card) return;
  card.hidden = false;
  const link = byId('groupMetaLink');
  const pathNode = byId('groupMetaPath');
  const share = byId('groupMetaShare');
  const toggle = byId('groupMetaToggle');
  const place = currentGroupPlace();
  const info = place ? groupInfoForPath(place) : null;
  GROUP_META_GID = info ? info.gid : null;
  if (!info) {
    card.setAttribute('data-mode', ALL_ROOTS_MODE ? 'all_roots' : 'files');
    if (link) {
      link.textContent = ALL_ROOTS_MODE ? 'All Roots' : 'Files';
      link.removeAttribute('href');
      link.classList.remove('group-meta-link');
      link.setAttribute('aria-disabled', 'true');
    }
    if (pathNode) pathNode.textContent = '';
    if (share) share.hidden = true;
    if (toggle) toggle.hidden = true;
    card.setAttribute('data-collapsed', 'true');
    return;
  }
  card.setAttribute('data-mode', 'group');
  if (link) {
    link.textContent = stripGroupId(info.name) || 'Group';
    link.setAttribute('href', groupWebUrl(info.gid));
    link.classList.add('group-meta-link');
    link.removeAttribute('aria-disabled');
  }
  if (pathNode) pathNode.textContent = displayRelPath(info.rel);
  if (share) share.hidden = false;
  if (toggle) toggle.hidden = false;
  applyGroupMetaCollapsed(isGroupMetaCollapsed());
}

function initGroupCard() {
  const link = byId('groupMetaLink');
  if (link) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      if (!GROUP_META_GID) return;
      invoke('open_url', { url: groupWebUrl(GROUP_META_GID) }).catch(() => {});
    });
  }
  const share = byId('groupMetaShare');
  if (share) share.addEventListener('click', () => GROUP_META_GID && openShareDialog(GROUP_META_GID));
  renderGroupMetaHeader();
}
