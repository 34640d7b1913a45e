#pragma once
// Group invitations: inviting by e-mail address (which also opens the group
// to the organisation), the invitations waiting for the user, and accepting
// one. Nothing local changes.

#include <string>
#include <vector>

#include "shell/command.h"

namespace velorin::collab {

// Null whatever the service answers to the invitations.
Reply send_group_invites(const std::string& group_id, const std::vector<std::string>& emails);
// The service's answer, unchanged.
Reply list_pending_group_invites();
Reply accept_group_invite(const std::string& token);

}  // namespace velorin::collab
