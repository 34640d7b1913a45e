/*
 * Binds command names to the service functions. The handlers read their arguments by camelCase
 * keys, pass them on and hand back the Reply unchanged; they capture nothing, so what they need
 * comes from the arguments or the environment. A new command that waits on the service has to be
 * both added here and named in the calls_service list at the end.
 */
#include "service/commands.h"

#include "service/account.h"
#include "service/google_auth.h"
#include "service/probes.h"
#include "service/reset_data.h"
#include "service/password_auth.h"

namespace velorin::service {

void register_service_commands(shell::CommandTable& table) {
  table.add("login_user", [](const Args& a, shell::CommandEnv&) -> Reply {
    // Reading into locals fixes the order in which the arguments are read; written inside the
    // call, C++ would leave that order open.
    auto api_base = a.text("apiBase");
    auto username = a.text("username");
    auto password = a.text("password");
    return service::login_user(api_base, username, password);
  });
  table.add("signup_user", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.text("apiBase");
    auto username = a.text("username");
    auto name = a.text("name");
    auto password = a.text("password");
    return service::signup_user(api_base, username, name, password);
  });
  table.add("request_password_reset", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.text("apiBase");
    auto email = a.text("email");
    return service::request_password_reset(api_base, email);
  });
  table.add("reset_password_user", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.text("apiBase");
    auto token = a.text("token");
    auto new_password = a.text("newPassword");
    return service::reset_password_user(api_base, token, new_password);
  });
  // Takes no arguments: the session to end is the one in the settings.
  table.add("logout_user", [](const Args&, shell::CommandEnv&) -> Reply { return service::logout_user(); });
  table.add("load_account_profile", [](const Args& a, shell::CommandEnv&) -> Reply {
    // opt_text keeps an absent apiBase apart from an empty one; only the absent one falls back to
    // the base in the settings.
    return service::load_account_profile(a.opt_text("apiBase"));
  });
  table.add("update_account_profile", [](const Args& a, shell::CommandEnv&) -> Reply {
    // An absent name or role stays absent, which is how the update knows not to send it.
    auto api_base = a.opt_text("apiBase");
    auto name = a.opt_text("name");
    auto role = a.opt_text("role");
    return service::update_account_profile(api_base, name, role);
  });
  table.add("update_user_flags", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto include_own = a.flag("includeOwnDocumentsInFeedback");
    auto publish = a.flag("defaultPublish");
    return service::update_user_flags(include_own, publish);
  });

  // Google device sign-in and the connection and session probes.
  table.add("start_google_oauth", [](const Args& a, shell::CommandEnv&) -> Reply {
    return service::start_google_oauth(a.text("apiBase"));
  });
  table.add("poll_google_oauth", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.text("apiBase");
    auto poll_token = a.text("pollToken");
    return service::poll_google_oauth(api_base, poll_token);
  });
  table.add("check_capabilities", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.text("apiBase");
    return service::check_capabilities(api_base, a.opt_text("authToken"));
  });
  table.add("check_auth_status", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.text("apiBase");
    // An absent authToken is refused by this probe with "missing auth_token", whereas
    // check_capabilities goes on without a token.
    return service::check_auth_status(api_base, a.opt_text("authToken"));
  });

  // The reset of the app's data; `opts` keeps its snake_case keys.
  table.add("reset_user_data", [](const Args& a, shell::CommandEnv& env) -> Reply {
    // Passes the JSON itself, since the options may come as an object, an array or null.
    auto options = service::reset_options_from_json(a.raw("opts"));
    // The next line dereferences `options`, so this relies on reject not returning.
    if (!options) a.reject("opts", options.error());
    return service::reset_user_data(*options, env.sync);
  });
  // Everything here but the sign-out waits on the service.
  table.calls_service({"login_user", "signup_user", "request_password_reset", "reset_password_user",
                       "load_account_profile", "update_account_profile", "update_user_flags", "start_google_oauth",
                       "poll_google_oauth", "check_capabilities", "check_auth_status", "reset_user_data"});
}

}  // namespace velorin::service
