#pragma once
// The connection and session probes: one GET each, answered with the final
// status code alone; the page decides what a code means.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::service {

// GET {base}/capabilities; the token, when given, in the builder form.
Reply check_capabilities(const std::string& api_base, const std::optional<std::string>& auth_token);
// GET {base}/load_session?auth_token=...; the header in the checked form.
// "missing auth_token" without a token, before anything is sent.
Reply check_auth_status(const std::string& api_base, const std::optional<std::string>& auth_token);

}  // namespace velorin::service
