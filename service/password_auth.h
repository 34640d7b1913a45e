#pragma once
// Password sign-in, sign-up, the two password-reset steps and sign-out.
// The session (token and user id) lives only in the settings record.

#include <string>

#include "shell/command.h"

namespace velorin::service {

Reply login_user(const std::string& api_base, const std::string& username, const std::string& password);
Reply signup_user(const std::string& api_base, const std::string& username, const std::string& name,
                  const std::string& password);
Reply request_password_reset(const std::string& api_base, const std::string& email);
Reply reset_password_user(const std::string& api_base, const std::string& token, const std::string& new_password);
Reply logout_user();

}  // namespace velorin::service
