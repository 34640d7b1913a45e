// The polls that run from the boot until the page goes away; each pane's
// own poll starter lives with its pane.
import { PAGE_POLL_TIMERS } from '../core/config.js';
import { refreshActivity } from '../groups/activity.js';
import { refreshInvites } from '../groups/invites.js';
import { refreshStatus, refreshSyncProgress } from '../sync/sync.js';
import { refreshPendingDeletes, refreshPendingGroupDeletes } from '../workspace/deletions.js';

export const ACTIVITY_POLL_MS = 30000;
export const STATUS_POLL_MS = 5000;
export const SYNC_PROGRESS_POLL_MS = 5000;
export const INVITES_POLL_MS = 20000;
export const REMOTE_DELETES_POLL_MS = 8000;
export const GROUP_DELETES_POLL_MS = 10000;

// The polls that run from script load until the page goes away.
export function startPagePolls() {
  const polls = [
    [() => refreshActivity(), ACTIVITY_POLL_MS],
    [() => refreshStatus(), STATUS_POLL_MS],
    [() => refreshSyncProgress(), SYNC_PROGRESS_POLL_MS],
    [() => refreshInvites(), INVITES_POLL_MS],
    [() => refreshPendingDeletes(), REMOTE_DELETES_POLL_MS],
    [() => refreshPendingGroupDeletes(), GROUP_DELETES_POLL_MS],
  ];
  for (const [tick, period] of polls) {
    tick();
    PAGE_POLL_TIMERS.push(setInterval(tick, period));
  }
}
