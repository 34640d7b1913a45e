// Group invitations: the share dialog that invites by e-mail address, and
// the list of invitations waiting for the user inside the group card.
import { answerOrder } from '../core/answers.js';
import { invoke } from '../core/bridge.js';
import { byId, displayText, errorText, keepOrReplaceChildren, serviceTextElement, setText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { log } from '../core/log.js';
import { firstPresent } from '../core/session.js';
import { closeModal, openModal } from '../frame/dialogs.js';
import { toast } from '../frame/navigation.js';

export function openShareDialog(gid) {
  const modal = byId('shareModal');
  if (!modal) return;
  modal.dataset.gid = gid;
  const status = byId('shareStatus');
  if (status) status.textContent = '';
  const emails = byId('shareEmails');
  if (emails) emails.value = '';
  openModal('shareModal');
}

// Addresses split at every run of white space and commas, order and repeats kept.
export function splitInviteEmails(text) {
  return String(text || '')
    .split(/[\s,]+/)
    .map((part) => part.trim())
    .filter((part) => part);
}

export async function sendShareInvites() {
  const modal = byId('shareModal');
  const gid = modal ? modal.dataset.gid : '';
  if (!gid) {
    toast('No group selected', 'error');
    return;
  }
  const emails = splitInviteEmails(byId('shareEmails') ? byId('shareEmails').value : '');
  if (!emails.length) {
    toast('Enter at least one email', 'error');
    return;
  }
  const status = byId('shareStatus');
  if (status) status.textContent = 'Sending...';
  try {
    await invoke('send_group_invites', { groupId: gid, emails });
    if (status) status.textContent = 'Invites sent.';
    toast('Invites sent', 'ok');
    closeModal('shareModal');
  } catch (err) {
    if (status) status.textContent = 'Failed: ' + errorText(err);
    toast('Invite failed', 'error');
  }
}

// The list holds what the page asks for; names are clamped as group
// names are everywhere.
export const INVITES_MAX = 50;
export const INVITE_NAME_MAX = 40;
export const INVITE_VISIBILITY_MAX = 40;

export function inviteTokenOf(group) {
  for (const key of ['token', 'invitation_token', 'invite_token']) {
    const value = displayText(group && group[key]);
    if (value !== '') return value;
  }
  return '';
}

export function renderInvites(groups) {
  const list = byId('invites-list');
  if (!list) return;
  const badge = byId('groupMetaInviteBadge');
  const card = byId('groupMeta');
  const fallback = () => byId('groupMetaToggle');
  if (!Array.isArray(groups) || !groups.length) {
    if (list.children.length) keepOrReplaceChildren(list, [], { fallback });
    setText(list, 'No pending invitations.');
    if (badge) {
      if (!badge.hidden) badge.hidden = true;
      setText(badge, 'Invites');
    }
    if (card && card.getAttribute('data-has-invites') !== 'false') card.setAttribute('data-has-invites', 'false');
    return;
  }
  const shown = groups.slice(0, INVITES_MAX);
  if (badge) {
    setText(badge, shown.length + (shown.length === 1 ? ' invite' : ' invites'));
    if (badge.hidden) badge.hidden = false;
  }
  if (card && card.getAttribute('data-has-invites') !== 'true') card.setAttribute('data-has-invites', 'true');
  // The placeholder text goes before the first row.
  for (const node of [...list.childNodes]) if (node.nodeType === 3) node.remove();
  const rows = [];
  for (const group of shown) {
    const row = document.createElement('div');
    row.className = 'entry invite-row';
    const key = firstPresent(group && group.group_id);
    if (key) row.dataset.key = key;
    const text = document.createElement('div');
    const name = serviceTextElement('div', 'invite-name', firstPresent(group && group.name, group && group.group_id) || 'Group', INVITE_NAME_MAX);
    const visibility = serviceTextElement('div', 'muted small', firstPresent(group && group.visibility), INVITE_VISIBILITY_MAX);
    text.append(name, visibility);
    row.append(text);
    const token = inviteTokenOf(group);
    // Read at the click: a row kept across a poll accepts the latest token.
    row._bound = { token };
    if (token) {
      const accept = document.createElement('button');
      accept.type = 'button';
      accept.className = 'btn btn-sm btn-primary';
      accept.textContent = 'Accept';
      accept.setAttribute('aria-label', 'Accept ' + name.textContent);
      accept.addEventListener('click', () => acceptInvite(row._bound.token));
      row.append(accept);
    }
    rows.push(row);
  }
  keepOrReplaceChildren(list, rows, { fallback });
}

export async function acceptInvite(token) {
  try {
    await invoke('accept_group_invite', { token });
    toast('Joined group', 'ok');
    refreshInvites();
    emit('files-changed', { folder: '' });
  } catch (err) {
    toast('Accept failed', 'error');
    log('[invite-accept] ' + errorText(err));
  }
}

// Every run starts its own call; an overtaken answer is not drawn.
export const INVITES_ANSWERS = answerOrder();

// After a sign-out: the last user's invitations go, and an answer still
// out does not bring them back.
on('user-left', () => clearInvitesOfLastUser());

export function clearInvitesOfLastUser() {
  INVITES_ANSWERS.forget();
  renderInvites([]);
}

// A timer tick waits for the previous run; other callers always run.
export async function refreshInvites() {
  const ticket = INVITES_ANSWERS.start();
  let answer;
  try {
    answer = await invoke('list_pending_group_invites', {});
  } catch (err) {
    log('[invites] ' + errorText(err));
    return;
  }
  if (!INVITES_ANSWERS.mayDraw(ticket)) return;
  // A list, or no list at all, is an answer; anything else is not what the
  // endpoint gives and leaves the list as it was.
  const isObject = !!answer && typeof answer === 'object' && !Array.isArray(answer);
  const groups = isObject ? answer.groups : undefined;
  if (!isObject || (groups !== undefined && groups !== null && !Array.isArray(groups))) {
    log('[invites] the answer holds no list of invitations');
    return;
  }
  renderInvites(groups);
}

export function initInvites() {
  const close = byId('shareClose');
  if (close) close.addEventListener('click', () => closeModal('shareModal'));
  const send = byId('sendInvites');
  if (send) send.addEventListener('click', () => sendShareInvites());
}
