#pragma once
// Google sign-in by the service's device flow: the start hands back a
// browser address and a poll token; polls tell whether the user finished.

#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::service {

// The start's failure when the browser address it answered is not one:
// the page never opens it.
inline constexpr const char* kNotASignInAddress =
    "Google OAuth start answered a sign-in address that is not an https address";

// An https address with a host, as both the URL parser and the desktop's
// opener read it: never a mail link (which can attach a file), a local file
// or a script.
bool is_sign_in_address(std::string_view address);

// The service's start reply as it stands, when its browser address is a
// sign-in address (or is missing, for the page to report); nothing is stored.
Reply start_google_oauth(const std::string& api_base);
// The poll reply as it stands; a "complete" one stores the session first.
Reply poll_google_oauth(const std::string& api_base, const std::string& poll_token);

}  // namespace velorin::service
