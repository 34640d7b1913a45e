#pragma once
// The collaboration commands against the fake service over TLS, called
// through the command table so the argument readers run as in the program.

#include <gtest/gtest.h>

#include "collab/commands.h"
#include "request/transport.h"
#include "shell/dispatch.h"
#include "tests/fake_service/collab_routes.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin::collab {

class CollabFixture : public ::testing::Test {
 protected:
  testing::ScratchHome home;
  testing::FakeService fake{testing::FakeService::Scheme::Https};
  testing::CollabRoutes routes{fake, "tok-1"};
  testing::TestEnv env;
  shell::CommandTable table;

  void SetUp() override {
    request::set_test_ca_file(testing::test_certificates().ca_file);
    collab::register_collab_commands(table);
    settings(fake.base_url(), Json("tok-1"));
  }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  // The token stays in config.json so no credential store is involved.
  void settings(const std::string& base, const Json& token) {
    Json cfg = {{"use_keychain", false}, {"base_url", base}};
    if (!token.is_null()) cfg["auth_token"] = token;
    home.write(".velorin-desktop/config.json", cfg.dump());
  }

  Reply call(const std::string& name, Json args = Json::object()) {
    const shell::CommandBody* body = table.find(name);
    if (body == nullptr) return fail("not registered: " + name);
    Args a(name, std::move(args));
    return run_command(*body, a, env.env);
  }
};

}  // namespace velorin::collab
