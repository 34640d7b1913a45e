// The Explore dialog: every group the user may join, searched and filtered
// (scope, visibility, category, sort) a page at a time, each card putting
// its group into the picker or assigning it to the chosen folder.
import { invoke } from '../../core/bridge.js';
import { SETUP_EXPLORE_PAGE_SIZE } from '../../core/config.js';
import {
  actionButton,
  byId,
  clampText,
  errorText,
  keepOrReplaceChildren,
  serviceTextElement,
  setText,
  textElement,
} from '../../core/dom.js';
import { log } from '../../core/log.js';
import { rootDisplayName } from '../../core/roots.js';
import { isSignedIn } from '../../core/session.js';
import { closeModal, openModal } from '../../frame/dialogs.js';
import { assignFolderToGroup, currentSetupExploreFolder, renderSetupExploreAssignFolders } from './folders.js';
import { mergeSetupGroups, normalizeSetupGroups, setupAnswerGroups } from './search.js';
import {
  SETUP_GROUP_CHIP_MAX,
  SETUP_GROUP_DESCRIPTION_MAX,
  SETUP_GROUP_ID_MAX,
  setupGroupNameElement,
  setSetupStatus,
  setupGroupName,
  setupState,
} from './state.js';

export function setSetupExploreStatus(text) {
  setText(byId('setupExploreStatus'), text || '');
}

export function syncSetupExploreFiltersFromInputs() {
  const value = (id) => {
    const node = byId(id);
    return node ? String(node.value || '') : '';
  };
  setupState.SETUP_EXPLORE_QUERY = value('setupExploreSearch').trim();
  setupState.SETUP_EXPLORE_SCOPE = value('setupExploreScope') === 'mine' ? 'mine' : 'all';
  setupState.SETUP_EXPLORE_VISIBILITY = value('setupExploreVisibility').trim().toLowerCase() || 'all';
  setupState.SETUP_EXPLORE_CATEGORY = value('setupExploreCategory').trim();
  setupState.SETUP_EXPLORE_SORT = value('setupExploreSort').trim();
}

export function setupExplorePages() {
  return Math.max(1, Math.ceil(setupState.SETUP_EXPLORE_TOTAL / SETUP_EXPLORE_PAGE_SIZE));
}

export function openSetupExploreGroups() {
  renderSetupExploreAssignFolders();
  const put = (id, v) => {
    const node = byId(id);
    if (node) node.value = v;
  };
  put('setupExploreSearch', setupState.SETUP_EXPLORE_QUERY);
  put('setupExploreScope', setupState.SETUP_EXPLORE_SCOPE);
  put('setupExploreVisibility', setupState.SETUP_EXPLORE_VISIBILITY);
  put('setupExploreCategory', setupState.SETUP_EXPLORE_CATEGORY);
  put('setupExploreSort', setupState.SETUP_EXPLORE_SORT);
  openModal('setupExploreGroupsModal');
  if (!setupState.SETUP_EXPLORE_ROWS.length) {
    loadSetupExploreGroups({ resetPage: true }).catch((err) => log('[setup-explore-groups] ' + errorText(err)));
  } else {
    renderSetupExploreList();
  }
}

export function closeSetupExploreGroups() {
  closeModal('setupExploreGroupsModal');
}

export async function loadSetupExploreGroups(options) {
  if (!isSignedIn()) {
    setupState.SETUP_EXPLORE_ROWS = [];
    setupState.SETUP_EXPLORE_TOTAL = 0;
    renderSetupExploreList();
    return;
  }
  if (options && options.resetPage) setupState.SETUP_EXPLORE_PAGE = 1;
  setupState.SETUP_EXPLORE_LOADING = true;
  renderSetupExploreList();
  setSetupExploreStatus(
    setupState.SETUP_EXPLORE_QUERY ? 'Searching groups for "' + setupState.SETUP_EXPLORE_QUERY + '"...' : 'Loading groups...',
  );
  try {
    const visibility = setupState.SETUP_EXPLORE_VISIBILITY && setupState.SETUP_EXPLORE_VISIBILITY !== 'all' ? setupState.SETUP_EXPLORE_VISIBILITY : null;
    const ownOnly = setupState.SETUP_EXPLORE_SCOPE === 'mine';
    const answer = await invoke('list_setup_groups', {
      ownOnly,
      own_only: ownOnly,
      query: setupState.SETUP_EXPLORE_QUERY || null,
      page: setupState.SETUP_EXPLORE_PAGE,
      pageSize: SETUP_EXPLORE_PAGE_SIZE,
      page_size: SETUP_EXPLORE_PAGE_SIZE,
      visibility,
      category: setupState.SETUP_EXPLORE_CATEGORY || null,
      sort: setupState.SETUP_EXPLORE_SORT || null,
    });
    setupState.SETUP_EXPLORE_ROWS = normalizeSetupGroups(setupAnswerGroups(answer, SETUP_EXPLORE_PAGE_SIZE));
    const total = answer ? Number(answer.total_count) : 0;
    setupState.SETUP_EXPLORE_TOTAL = Math.max(0, total > 0 ? total : setupState.SETUP_EXPLORE_ROWS.length);
    setupState.SETUP_EXPLORE_PAGE = Math.min(setupState.SETUP_EXPLORE_PAGE, setupExplorePages());
    if (!setupState.SETUP_EXPLORE_ROWS.length) setSetupExploreStatus('No groups match these filters.');
    else {
      setSetupExploreStatus(
        'Showing ' + setupState.SETUP_EXPLORE_ROWS.length + ' groups from ' +
          (setupState.SETUP_EXPLORE_SCOPE === 'mine' ? 'your groups' : 'all groups') + '.',
      );
    }
  } catch (err) {
    const text = errorText(err);
    setupState.SETUP_EXPLORE_ROWS = [];
    setupState.SETUP_EXPLORE_TOTAL = 0;
    setSetupExploreStatus('Failed to load groups: ' + text);
    log('[setup-explore-groups] ' + text);
  }
  setupState.SETUP_EXPLORE_LOADING = false;
  renderSetupExploreList();
}

export function queueSetupExploreSearch(resetPage) {
  if (setupState.SETUP_EXPLORE_SEARCH_TIMER) clearTimeout(setupState.SETUP_EXPLORE_SEARCH_TIMER);
  const reset = resetPage !== false;
  setupState.SETUP_EXPLORE_SEARCH_TIMER = setTimeout(() => {
    setupState.SETUP_EXPLORE_SEARCH_TIMER = null;
    syncSetupExploreFiltersFromInputs();
    loadSetupExploreGroups({ resetPage: reset }).catch((err) => log('[setup-explore-search] ' + errorText(err)));
  }, 220);
}

export function setupFolderLabel(path) {
  return rootDisplayName(path) || path;
}

export function renderSetupExploreList() {
  const pages = setupExplorePages();
  let pageText = 'Page ' + setupState.SETUP_EXPLORE_PAGE + ' of ' + pages + ' • ' + setupState.SETUP_EXPLORE_ROWS.length + ' shown';
  if (setupState.SETUP_EXPLORE_TOTAL !== 0) pageText += ' / ' + setupState.SETUP_EXPLORE_TOTAL + ' total';
  setText(byId('setupExplorePageText'), pageText);
  const prev = byId('setupExplorePrev');
  if (prev) prev.disabled = setupState.SETUP_EXPLORE_LOADING || setupState.SETUP_EXPLORE_PAGE <= 1;
  const next = byId('setupExploreNext');
  if (next) next.disabled = setupState.SETUP_EXPLORE_LOADING || setupState.SETUP_EXPLORE_PAGE >= pages;
  const list = byId('setupExploreList');
  if (!list) return;
  // Cards are kept or replaced by group, so "Use in picker" and "Assign"
  // keep the focus on their card.
  const fallback = () => byId('setupExploreSearch');
  if (setupState.SETUP_EXPLORE_LOADING) {
    keepOrReplaceChildren(list, [textElement('div', 'muted', 'Loading groups...')], { fallback });
    return;
  }
  if (!setupState.SETUP_EXPLORE_ROWS.length) {
    keepOrReplaceChildren(list, [textElement('div', 'muted', 'No groups match these filters.')], { fallback });
    return;
  }
  const target = currentSetupExploreFolder();
  const cards = [];
  for (const group of setupState.SETUP_EXPLORE_ROWS) {
    const card = textElement('div', 'setup-group-card');
    card.dataset.gid = group.group_id;
    card.dataset.key = group.group_id;
    card.appendChild(setupGroupNameElement(group));
    card.appendChild(serviceTextElement('div', 'muted setup-folder-path', group.group_id, SETUP_GROUP_ID_MAX));
    const chips = [];
    if (group.visibility) chips.push(clampText(group.visibility, SETUP_GROUP_CHIP_MAX));
    if (group.category) chips.push(clampText(group.category, SETUP_GROUP_CHIP_MAX));
    if (typeof group.user_count === 'number' && group.user_count >= 0) chips.push(group.user_count + ' members');
    if (typeof group.document_count === 'number' && group.document_count >= 0) chips.push(group.document_count + ' docs');
    if (chips.length) {
      const row = textElement('div', 'row compact');
      for (const chip of chips) row.appendChild(serviceTextElement('span', 'chip', chip, SETUP_GROUP_CHIP_MAX));
      card.appendChild(row);
    }
    if (group.description) {
      card.appendChild(serviceTextElement('div', 'muted', group.description, SETUP_GROUP_DESCRIPTION_MAX));
    }
    const use = actionButton('Use in picker', () => {
      mergeSetupGroups([group]);
      const text = 'Added "' + setupGroupName(group) + '" to the group picker.';
      setSetupStatus(text);
      setSetupExploreStatus(text);
    });
    use.className = 'btn btn-sm btn-outline';
    use.setAttribute('aria-label', 'Use ' + group.name + ' in picker');
    const assign = actionButton('Assign', () => {
      const folder = currentSetupExploreFolder();
      if (!folder) {
        setSetupExploreStatus('Choose a folder to assign first.');
        return;
      }
      mergeSetupGroups([group]);
      assignFolderToGroup(folder, group);
      const text = 'Assigned "' + setupFolderLabel(folder) + '" to "' + setupGroupName(group) + '".';
      setSetupStatus(text);
      setSetupExploreStatus(text);
    });
    assign.className = 'btn btn-sm btn-primary';
    assign.setAttribute('aria-label', 'Assign ' + group.name);
    assign.disabled = !target;
    const actions = textElement('div', 'row compact');
    actions.append(use, assign);
    card.appendChild(actions);
    cards.push(card);
  }
  keepOrReplaceChildren(list, cards, { fallback });
}
