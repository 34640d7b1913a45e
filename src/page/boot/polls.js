// The polls that run from the boot until the page goes away; each pane's
// own poll starter lives with its pane. A tick whose pane function is not
// present does nothing.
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
    [
      () => {
        if (typeof refreshActivity === 'function') refreshActivity();
      },
      ACTIVITY_POLL_MS,
    ],
    [
      () => {
        if (typeof refreshStatus === 'function') refreshStatus();
      },
      STATUS_POLL_MS,
    ],
    [() => refreshSyncProgress(), SYNC_PROGRESS_POLL_MS],
    [
      () => {
        if (typeof refreshInvites === 'function') refreshInvites();
      },
      INVITES_POLL_MS,
    ],
    [
      () => {
        if (typeof refreshPendingDeletes === 'function') refreshPendingDeletes();
      },
      REMOTE_DELETES_POLL_MS,
    ],
    [
      () => {
        if (typeof refreshPendingGroupDeletes === 'function') refreshPendingGroupDeletes();
      },
      GROUP_DELETES_POLL_MS,
    ],
  ];
  for (const [tick, period] of polls) {
    tick();
    PAGE_POLL_TIMERS.push(setInterval(tick, period));
  }
}
