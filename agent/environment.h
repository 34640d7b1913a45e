#pragma once
// The Python environment check: can an interpreter import what the agent's
// Python form needs? Starts nothing else and changes nothing.

#include <optional>
#include <string>

#include "platform/process.h"
#include "shell/command.h"

namespace velorin::agent {

// "ok" when the interpreter (PATH's "python" when none is given) exits with
// 0; else its error output, or the OS error text when it cannot start.
Reply test_environment(const std::optional<std::string>& python_path);

// The agent inherits the program's environment; each proxy setting the
// program's requests use (https_proxy, http_proxy, all_proxy, no_proxy,
// lower case first) is set under both its names, so the agent goes the way
// the program goes whichever case it reads. Nothing is added that the user
// did not set, and the CA variables (SSL_CERT_FILE, SSL_CERT_DIR,
// CURL_CA_BUNDLE) pass through as they are.
void apply_network_env(platform::ProcessSpec& spec);

void register_environment_commands(shell::CommandTable& table);

}  // namespace velorin::agent
