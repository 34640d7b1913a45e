#pragma once
// The reset of the app's data: stop the watch-mode agent, optionally clean
// up the user's data on the service, remove the group markers, and start
// the data folder over with fresh settings and an empty state.

#include "shell/command.h"

namespace velorin::shell {
struct SyncProc;
}

namespace velorin::service {

struct ResetUserDataOptions {
  bool delete_remote_data = false;
  bool delete_own_documents = false;
  bool delete_account = false;
};

// Absent or null: a local reset (false, true, false). An object gives its
// three keys (missing ones false, others ignored), an array of at most three
// booleans gives them in order; anything else is refused with the reason.
std::expected<ResetUserDataOptions, std::string> reset_options_from_json(const Json* value);

// The report in its declared key order; the error only when the client for
// the clean-up cannot be built.
Reply reset_user_data(const ResetUserDataOptions& options, shell::SyncProc& sync);

}  // namespace velorin::service
