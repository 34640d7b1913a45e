#pragma once
// The signed-in user's account: the profile assembled from three reads of
// the service, the profile change (display name and role), and the push of
// the two account-wide feedback flags.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::service {

// {name, profile_image_url, role, signed_in, status, user_id, username}.
// `api_base` wins over the settings when given (the empty text counts).
// The user record must be read ("Profile read failed..." otherwise, so a
// refresh behind a captive portal never empties the fields); the status
// and photo reads that fail contribute nothing, unless a web page answered
// in the service's place.
Reply fetch_account_profile(const std::optional<std::string>& api_base);

Reply load_account_profile(const std::optional<std::string>& api_base);

// Sends only the given fields, trimmed; answers the profile read afresh,
// or, when it cannot be read back, the saved fields with the rest empty.
Reply update_account_profile(const std::optional<std::string>& api_base, const std::optional<std::string>& name,
                             const std::optional<std::string>& role);

// Null on success.
Reply update_user_flags(bool include_own_documents_in_feedback, bool default_publish);

}  // namespace velorin::service
