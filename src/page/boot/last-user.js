// What a sign-out clears of the panes, whichever road it comes by (the
// account's button, an expired session, another API base): every pane
// content of the last user. The dialogs close in the frame itself.
import { resetDocumentPanes } from '../documents/documents.js';
import { FEEDBACK_ANSWERS } from '../documents/feedback-poll.js';
import { clearActivityOfLastUser } from '../groups/activity.js';
import { clearInvitesOfLastUser } from '../groups/invites.js';
import { clearNotificationsOfLastUser } from '../notifications/notifications.js';
import { clearSetupOfLastUser } from '../onboarding/setup.js';

export function clearLastUserPanes() {
  clearNotificationsOfLastUser();
  clearActivityOfLastUser();
  clearInvitesOfLastUser();
  for (const order of FEEDBACK_ANSWERS.values()) order.forget();
  // The polls go on; while signed out they fetch nothing for anyone.
  resetDocumentPanes({ keepPoll: true });
  clearSetupOfLastUser();
}
