#pragma once
// Google sign-in by the service's device flow: the start hands back a
// browser address and a poll token; polls tell whether the user finished.

#include <string>

#include "shell/command.h"

namespace velorin::service {

// The service's start reply as it stands; nothing is stored.
Reply start_google_oauth(const std::string& api_base);
// The poll reply as it stands; a "complete" one stores the session first.
Reply poll_google_oauth(const std::string& api_base, const std::string& poll_token);

}  // namespace velorin::service
