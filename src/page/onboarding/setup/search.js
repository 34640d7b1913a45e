// The set-up dialog's groups: the picker's list (the user's own groups), the
// search as the user types (up to six pages of matches), a new group, and
// the normalised form every list of groups takes.
import { invoke } from '../../core/bridge.js';
import { byId, clampText, errorText, keepOrReplaceChildren, serviceTextElement, textElement } from '../../core/dom.js';
import { log } from '../../core/log.js';
import { isSignedIn } from '../../core/session.js';
import { renderSetupFolderList } from './folders.js';
import { refreshSetupImpactPreview } from './preview.js';
import {
  SETUP_GROUP_CHIP_MAX,
  SETUP_GROUP_ID_MAX,
  setupGroupNameElement,
  setSetupStatus,
  setupGroupName,
  setupState,
  setupTrimmed,
} from './state.js';

// The first `size` entries of an answer's list: no page holds more than
// was asked for. An answer without a list is not one of this endpoint's.
export function setupAnswerGroups(answer, size) {
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.groups)) {
    throw new Error('The answer holds no list of groups');
  }
  return answer.groups.slice(0, size);
}

export function setupCount(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function normalizeSetupGroups(list) {
  const seen = new Set();
  const out = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (!entry || typeof entry !== 'object') continue;
    const gid = setupTrimmed(entry.group_id);
    if (!gid || seen.has(gid)) continue;
    seen.add(gid);
    const group = {
      group_id: gid,
      name: setupTrimmed(entry.name) || gid,
      visibility: setupTrimmed(entry.visibility).toLowerCase(),
      category: setupTrimmed(entry.category),
      description: setupTrimmed(entry.description),
      datetime_created: setupTrimmed(entry.datetime_created),
    };
    const users = setupCount(entry.user_count);
    const docs = setupCount(entry.document_count);
    if (users !== undefined) group.user_count = users;
    if (docs !== undefined) group.document_count = docs;
    out.push(group);
  }
  out.sort((a, b) => a.name.localeCompare(b.name));
  return out;
}

export function renderSetupLists() {
  renderSetupGroupList();
  renderSetupFolderList();
}

export async function loadSetupGroups(options) {
  const opts = options || {};
  const ownOnly = opts.ownOnly !== false;
  const query = setupTrimmed(opts.query);
  const page = Math.max(1, Math.floor(Number(opts.page)) || 1);
  let pageSize = opts.pageSize === undefined || opts.pageSize === null ? (query ? 40 : 500) : Number(opts.pageSize);
  pageSize = Number.isFinite(pageSize) ? Math.min(500, Math.max(1, Math.floor(pageSize))) : 100;
  if (!isSignedIn()) {
    setupState.SETUP_GROUPS = [];
    renderSetupLists();
    return { groups: [], total_count: 0 };
  }
  if (!opts.silent) setSetupStatus(query ? 'Searching groups for "' + query + '"...' : 'Loading groups...');
  try {
    const answer = await invoke('list_setup_groups', {
      ownOnly,
      own_only: ownOnly,
      query: query || null,
      page,
      pageSize,
      page_size: pageSize,
    });
    if (opts.searchSeq !== undefined && opts.searchSeq !== setupState.SETUP_GROUP_SEARCH_SEQ) {
      return { groups: [], total_count: 0, stale: true };
    }
    const groups = normalizeSetupGroups(setupAnswerGroups(answer, pageSize));
    setupState.SETUP_GROUPS = opts.append ? normalizeSetupGroups([...setupState.SETUP_GROUPS, ...groups]) : groups;
    renderSetupLists();
    if (!opts.silent) setSetupStatus('');
    const total = answer && Number(answer.total_count) > 0 ? Number(answer.total_count) : groups.length;
    return { groups, total_count: total };
  } catch (err) {
    const text = errorText(err);
    if (!opts.append) setupState.SETUP_GROUPS = [];
    renderSetupLists();
    if (!opts.silent) setSetupStatus('Failed to load groups: ' + text);
    log('[setup-groups] ' + text);
    return { groups: [], total_count: 0, error: text };
  }
}

export async function runSetupGroupSearch(text) {
  const query = setupTrimmed(text);
  setupState.SETUP_GROUP_SEARCH_SEQ += 1;
  const seq = setupState.SETUP_GROUP_SEARCH_SEQ;
  if (!query) {
    await loadSetupGroups({ silent: true, pageSize: 500 });
    if (seq === setupState.SETUP_GROUP_SEARCH_SEQ) setSetupStatus('');
    return;
  }
  setupState.SETUP_GROUPS = [];
  renderSetupLists();
  setSetupStatus('Searching groups for "' + query + '"...');
  const pageSize = 40;
  let total = Infinity;
  let seen = 0;
  for (let page = 1; page <= 6 && seen < total; page++) {
    const answer = await loadSetupGroups({
      silent: true,
      ownOnly: false,
      query,
      append: page > 1,
      searchSeq: seq,
      page,
      pageSize,
    });
    if (seq !== setupState.SETUP_GROUP_SEARCH_SEQ) return;
    const count = answer.groups.length;
    seen += count;
    if (Number(answer.total_count) > 0) total = Number(answer.total_count);
    if (count === 0 || count < pageSize) break;
  }
  if (seq !== setupState.SETUP_GROUP_SEARCH_SEQ) return;
  const held = setupState.SETUP_GROUPS.length;
  if (!held) setSetupStatus('No groups found for "' + query + '".');
  else if (Number.isFinite(total) && total > held) setSetupStatus('Showing ' + held + ' of ' + total + ' matching groups.');
  else setSetupStatus('Found ' + held + ' matching group' + (held === 1 ? '' : 's') + '.');
}

export function onSetupGroupSearchInput() {
  const box = byId('setupGroupSearch');
  setupState.SETUP_GROUP_FILTER = box ? box.value : '';
  renderSetupGroupList();
  if (setupState.SETUP_GROUP_SEARCH_TIMER) clearTimeout(setupState.SETUP_GROUP_SEARCH_TIMER);
  const text = setupState.SETUP_GROUP_FILTER;
  setupState.SETUP_GROUP_SEARCH_TIMER = setTimeout(() => {
    setupState.SETUP_GROUP_SEARCH_TIMER = null;
    runSetupGroupSearch(text).catch((err) => log('[setup-group-search] ' + errorText(err)));
  }, 220);
}

export function renderSetupGroupList() {
  const list = byId('setupGroupList');
  const filter = setupTrimmed(setupState.SETUP_GROUP_FILTER).toLowerCase();
  const shown = setupState.SETUP_GROUPS.filter(
    (g) => !filter || g.name.toLowerCase().includes(filter) || g.group_id.toLowerCase().includes(filter),
  );
  if (list) {
    const cards = [];
    if (!shown.length) {
      cards.push(
        textElement('div', 'muted', setupState.SETUP_GROUPS.length ? 'No groups match this search.' : 'No groups available yet.'),
      );
    }
    for (const group of shown) {
      const card = textElement('div', 'setup-group-card');
      card.dataset.gid = group.group_id;
      card.dataset.key = group.group_id;
      card.appendChild(setupGroupNameElement(group));
      card.appendChild(serviceTextElement('div', 'muted setup-folder-path', group.group_id, SETUP_GROUP_ID_MAX));
      const facts = [group.visibility, group.category].filter((v) => v).map((v) => clampText(v, SETUP_GROUP_CHIP_MAX));
      if (facts.length) card.appendChild(serviceTextElement('div', 'muted', facts.join(' • '), 2 * SETUP_GROUP_CHIP_MAX + 3));
      cards.push(card);
    }
    keepOrReplaceChildren(list, cards, { fallback: () => byId('setupGroupSearch') });
  }
  refreshSetupImpactPreview();
}

export function mergeSetupGroups(groups) {
  const merged = normalizeSetupGroups([...setupState.SETUP_GROUPS, ...(Array.isArray(groups) ? groups : [])]);
  if (merged.length === setupState.SETUP_GROUPS.length) return;
  setupState.SETUP_GROUPS = merged;
  renderSetupLists();
}

export async function createSetupGroup() {
  const typed = setupTrimmed(window.prompt('New group name:'));
  if (!typed) return null;
  setSetupStatus('Creating group...');
  try {
    const answer = await invoke('create_group_for_setup', { name: typed });
    const group = {
      group_id: setupTrimmed(answer && answer.group_id),
      name: setupTrimmed(answer && answer.name) || typed,
    };
    if (group.group_id) {
      setupState.SETUP_GROUPS = normalizeSetupGroups([...setupState.SETUP_GROUPS, group]);
      renderSetupLists();
    }
    setSetupStatus('Created group "' + setupGroupName(group) + '".');
    return group.group_id ? group : null;
  } catch (err) {
    const text = errorText(err);
    setSetupStatus('Failed to create group: ' + text);
    log('[setup-create-group] ' + text);
    return null;
  }
}
