/*
 * Runs telemetry commands by name for the tests: SetUp fills the table, settings writes the
 * scratch configuration, and call finds a body and runs it against the test environment. A derived
 * SetUp must call this one, or lookups find nothing.
 */
#pragma once
// Telemetry commands through the command table, in a scratch HOME.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/dispatch.h"
#include "telemetry/commands.h"
#include "tests/support/scratch_home.h"

namespace velorin::telemetry {

class TelemetryFixture : public ::testing::Test {
 protected:
  testing::ScratchHome home;
  testing::TestEnv env;
  shell::CommandTable table;

  void SetUp() override { telemetry::register_telemetry_commands(table); }

  void settings(Json cfg) {
    // Set last, so a caller's configuration cannot turn the keychain on.
    cfg["use_keychain"] = false;
    home.write(".velorin-desktop/config.json", cfg.dump());
  }

  Reply call(const std::string& name, Json args = Json::object()) {
    const shell::CommandBody* body = table.find(name);
    if (body == nullptr) return fail("not registered: " + name);
    Args a(name, std::move(args));
    return run_command(*body, a, env.env);
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

}  // namespace velorin::telemetry
