// Activity feed: one row per collaborator action, linked to the object's
// page in the web app; the empty state points at the notifications.
import { localDateTime } from '../core/time-format.js';
import { answerOrder } from '../core/answers.js';
import { invoke } from '../core/bridge.js';
import { byId, errorText, isolatedText, keepOrReplaceChildren } from '../core/dom.js';
import { on } from '../core/events.js';
import { log } from '../core/log.js';
import { apiBase, firstPresent, webBase } from '../core/session.js';
import { state } from '../core/state.js';
import { openNotificationsForReview, openYesterdayChangesView } from '../notifications/notifications.js';

export const ACTIVITY_LOG_EVERY_MS = 60000;
// The pane shows at most this many entries (the agent's list may be long),
// and each entry's texts clamped.
export const ACTIVITY_ROWS_MAX = 200;
export const ACTIVITY_NAME_MAX = 80;
export const ACTIVITY_ACTION_MAX = 120;
export const ACTIVITY_TOOLTIP_MAX = 200;
export let ACTIVITY_LOG_TS = 0;
// Every run starts its own call; an overtaken answer is not drawn.
export const ACTIVITY_ANSWERS = answerOrder();

export function activityLink(entry) {
  const id = firstPresent(entry.object_id);
  const type = firstPresent(entry.object_type).toLowerCase();
  if (!id || !type) return '';
  const segment = encodeURIComponent(id);
  if (type.includes('document')) return webBase() + '/workspace/' + segment;
  if (type.includes('group')) return webBase() + '/group/' + segment;
  if (type.includes('user')) return webBase() + '/user/' + segment;
  return '';
}

// A stamp that is no date shows no time (not "Invalid Date").
export function activityTime(stamp) {
  if (typeof stamp !== 'string' && typeof stamp !== 'number') return '';
  if (stamp === '' || stamp === 0) return '';
  return localDateTime(stamp);
}

export function activityEmptyCard() {
  const card = document.createElement('div');
  card.className = 'activity-empty';
  const title = document.createElement('div');
  title.textContent = 'No recent team activity yet.';
  const text = document.createElement('div');
  text.className = 'muted';
  text.textContent = 'After sync runs, teammate changes and your own review-worthy updates will appear here.';
  const actions = document.createElement('div');
  actions.className = 'row compact';
  const review = document.createElement('button');
  review.type = 'button';
  review.className = 'btn btn-sm btn-outline';
  review.textContent = 'Open Notifications';
  review.addEventListener('click', () => openNotificationsForReview());
  const yesterday = document.createElement('button');
  yesterday.type = 'button';
  yesterday.className = 'btn btn-sm';
  yesterday.textContent = 'What changed since yesterday?';
  yesterday.addEventListener('click', () => openYesterdayChangesView());
  actions.append(review, yesterday);
  card.append(title, text, actions);
  return card;
}

export function activityRow(entry) {
  const e = entry && typeof entry === 'object' ? entry : {};
  const who = firstPresent(e.user);
  const action = firstPresent(e.action);
  const object = firstPresent(e.object_name, e.object);
  const row = document.createElement('div');
  row.className = 'activity-row';
  const dot = document.createElement('span');
  dot.className = 'activity-dot';
  dot.setAttribute('aria-hidden', 'true');
  const body = document.createElement('div');
  const first = document.createElement('div');
  first.className = 'activity-text';
  const link = activityLink(e);
  // The button reads its address through here: a row kept across a poll
  // opens the latest answer's address.
  row._bound = { link };
  // Who, what and the object are each a run of its own direction.
  if (link) {
    first.append(isolatedText(who, ACTIVITY_NAME_MAX), ' ', isolatedText(action, ACTIVITY_ACTION_MAX), ' ');
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'link-btn';
    open.appendChild(isolatedText(object, ACTIVITY_NAME_MAX));
    open.addEventListener('click', () => {
      invoke('open_url', { url: row._bound.link }).catch((err) => log('[open] ' + errorText(err)));
    });
    first.append(open);
  } else {
    // Joined by single blanks, the line's ends trimmed.
    const parts = [
      [who, ACTIVITY_NAME_MAX],
      [action, ACTIVITY_ACTION_MAX],
      [object, ACTIVITY_NAME_MAX],
    ];
    const filled = parts.map(([text]) => text.trim() !== '');
    const from = filled.indexOf(true);
    const to = filled.lastIndexOf(true);
    for (let i = from; from >= 0 && i <= to; i += 1) {
      if (i > from) first.append(' ');
      first.append(isolatedText(parts[i][0], parts[i][1]));
    }
  }
  const second = document.createElement('div');
  second.className = 'muted activity-meta';
  const tooltip = firstPresent(e.tooltip);
  second.append(activityTime(e.timestamp));
  if (tooltip) second.append(' — ', isolatedText(tooltip, ACTIVITY_TOOLTIP_MAX));
  body.append(first, second);
  row.append(dot, body);
  return row;
}

export function setActivity(list) {
  const node = byId('activity-list');
  if (!node) return;
  if (!Array.isArray(list) || !list.length) {
    keepOrReplaceChildren(node, [activityEmptyCard()], { fallback: () => byId('activityRefresh') });
    return;
  }
  keepOrReplaceChildren(node, list.slice(0, ACTIVITY_ROWS_MAX).map(activityRow), { fallback: () => byId('activityRefresh') });
}

// After a sign-out: the last user's entries go, and an answer still out
// does not bring them back.
on('user-left', () => clearActivityOfLastUser());

export function clearActivityOfLastUser() {
  ACTIVITY_ANSWERS.forget();
  setActivity([]);
}

// A timer tick waits for the previous run; "Refresh" always runs.
export async function refreshActivity(options) {
  const forced = !!(options && options.forceLog);
  const now = Date.now();
  if (forced || now - ACTIVITY_LOG_TS > ACTIVITY_LOG_EVERY_MS) {
    const own = state.CFG && state.CFG.include_own_activities === true;
    log('[activity] GET ' + apiBase() + '/get_activity_feed include_own_activities=' + (own ? 'true' : 'false'));
    ACTIVITY_LOG_TS = now;
  }
  const ticket = ACTIVITY_ANSWERS.start();
  let answer;
  try {
    answer = await invoke('get_activity', {});
  } catch (_) {
    return;
  }
  if (!ACTIVITY_ANSWERS.mayDraw(ticket)) return;
  // An answer without a list of entries changes nothing, as a failure.
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.activities)) return;
  setActivity(answer.activities);
}

export function initActivity() {
  const refresh = byId('activityRefresh');
  if (refresh) refresh.addEventListener('click', () => refreshActivity({ forceLog: true }));
}

// The activity feed's show/hide toggle, shown at start.
export function bindActivityCollapser() {
  const activityToggle = byId('toggleActivity');
  const activityBody = byId('activityBody');
  if (activityToggle && activityBody) {
    activityBody.hidden = false;
    activityToggle.textContent = 'Hide Activity';
    activityToggle.addEventListener('click', () => {
      const collapsed = !activityBody.hidden;
      activityBody.hidden = collapsed;
      activityToggle.textContent = collapsed ? 'Show Activity' : 'Hide Activity';
    });
  }
}
