// The contract of every command that calls the service: run through the
// program's own command table against the fake, each row checks the
// request's method, path, query names in order, body kind and the
// `Auth-Token` header. A command that calls the service adds its rows here.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/register_all.h"
#include "request/transport.h"
#include "shell/dispatch.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin {
namespace {

using testing::Canned;
using testing::FakeService;

// What the request's body must be. None also means that no Content-Type is sent, while Json and
// Form each require their exact type.
enum class BodyKind { None, Json, Form };
// Absent: never sent. Checked: a token with a control byte is left off.
// Builder: such a token fails the send with "builder error".
enum class TokenForm { Absent, Checked, Builder };

// A row stands for one request, not one command: a command that sends several has a row for each,
// as load_account_profile has three. Each row runs its command afresh and looks for its own
// request only.
struct Row {
  const char* command;
  // The base address and the real token are not written here, since they are known only at run
  // time; run() fills them in.
  Json args;
  const char* method;
  const char* path;  // as sent, below the base
  // Names only, in the order they are sent; the values are not compared.
  std::vector<std::string> query;
  BodyKind body;
  TokenForm token;
  // Runs after the fake is reset. For example, the /publish_doc row answers /update_doc with 405,
  // which makes set_document_publish go on to its second request.
  std::function<void(FakeService&)> setup = {};  // answers a row needs to reach its request
};

// Answers that take the reset through every request of its clean-up, with
// or without a token the service knows: a document, a group it deletes
// (refused) and then leaves (refused), so the member removal goes too.
const Json kResetAll = {{"opts", {{"delete_remote_data", true}, {"delete_own_documents", true}, {"delete_account", true}}}};
// Canned answers do not depend on the token, so the clean-up also gets through all its steps when
// the token has a line feed and the header is left off.
void reset_answers(FakeService& f) {
  f.answer("/load_user_files", {200, R"({"files":[{"document_id":"d1"}],"total_count":1})"});
  f.answer("/delete_doc", {200, "{}"});
  f.answer("/load_groups", {200, R"({"groups":[{"group_id":"g1","user_count":1}],"total_count":1})"});
  f.answer("/delete_group", {403, R"({"detail":"no"})"});
  f.answer("/groups/leave", {403, R"({"detail":"no"})"});
  f.answer("/admin/remove_member", {200, "{}"});
  f.answer("/delete_user", {200, "{}"});
}

// Built on the first call and shared by both tests, so rows are handed out const and run() works
// on a copy of the arguments.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Sign-in.
      {"login_user", {{"username", "tab"}, {"password", "pw"}}, "POST", "/login", {}, BodyKind::Json, TokenForm::Absent},
      {"signup_user", {{"username", "new"}, {"name", "N"}, {"password", "pw"}}, "POST", "/sign-up", {}, BodyKind::Json,
       TokenForm::Absent},
      {"request_password_reset", {{"email", "tab@example.org"}}, "POST", "/forgot-password", {}, BodyKind::Json,
       TokenForm::Absent},
      {"reset_password_user", {{"token", "r1"}, {"newPassword", "pw2"}}, "POST", "/reset-password", {}, BodyKind::Json,
       TokenForm::Absent},
      // Account.
      {"load_account_profile", {}, "GET", "/load_user_by_id", {"user_id"}, BodyKind::None, TokenForm::Absent},
      {"load_account_profile", {}, "GET", "/load_user_status", {}, BodyKind::None, TokenForm::Builder},
      {"load_account_profile", {}, "GET", "/get_profile_image", {"variant"}, BodyKind::None, TokenForm::Builder},
      {"update_account_profile", {{"name", "N"}, {"role", "R"}}, "POST", "/update_user", {}, BodyKind::Form,
       TokenForm::Builder},
      {"update_user_flags", {{"includeOwnDocumentsInFeedback", true}, {"defaultPublish", false}}, "POST",
       "/update_user", {}, BodyKind::Form, TokenForm::Builder},
      // Documents and notification events.
      {"get_document_meta", {{"docId", "d1"}}, "GET", "/load_document_by_id", {"document_id"}, BodyKind::None,
       TokenForm::Builder},
      {"get_document_feedback", {{"docId", "d1"}}, "GET", "/documents/d1/feedback", {}, BodyKind::None,
       TokenForm::Builder},
      {"set_document_publish", {{"docId", "d1"}, {"isPublished", true}}, "POST", "/update_doc", {}, BodyKind::Form,
       TokenForm::Builder},
      {"set_document_publish", {{"docId", "d1"}, {"isPublished", true}}, "GET", "/publish_doc", {"doc_id", "is_published"},
       BodyKind::None, TokenForm::Builder, [](FakeService& f) { f.answer("/update_doc", {405, ""}); }},
      {"get_notification_events", {}, "GET", "/notification_events",
       {"page", "page_size", "include_acknowledged", "include_dismissed"}, BodyKind::None, TokenForm::Checked},
      {"acknowledge_notification_event", {{"eventId", "e1"}}, "POST", "/notification_events/e1/acknowledge", {},
       BodyKind::None, TokenForm::Checked},
      {"dismiss_notification_event", {{"eventId", "e1"}}, "POST", "/notification_events/e1/dismiss", {},
       BodyKind::None, TokenForm::Checked},
      {"share_notification_event", {{"eventId", "e1"}, {"note", "n"}}, "POST", "/notification_events/e1/share", {},
       BodyKind::Json, TokenForm::Checked},
      // Google device sign-in and the probes; a probe's "authToken" is the row's token.
      {"start_google_oauth", {}, "POST", "/auth/google/device/start", {}, BodyKind::Json, TokenForm::Absent},
      {"poll_google_oauth", {{"pollToken", "p1"}}, "GET", "/auth/google/device/poll", {"poll_token"}, BodyKind::None,
       TokenForm::Absent},
      {"check_capabilities", {{"authToken", nullptr}}, "GET", "/capabilities", {}, BodyKind::None, TokenForm::Builder},
      {"check_auth_status", {{"authToken", nullptr}}, "GET", "/load_session", {"auth_token"}, BodyKind::None,
       TokenForm::Checked},
      // The reset's clean-up, every request of it.
      {"reset_user_data", kResetAll, "GET", "/load_user_files", {"connection_id", "page", "page_size"}, BodyKind::None,
       TokenForm::Checked, reset_answers},
      {"reset_user_data", kResetAll, "GET", "/delete_doc", {"doc_id"}, BodyKind::None, TokenForm::Checked,
       reset_answers},
      {"reset_user_data", kResetAll, "GET", "/load_groups", {"user_id", "own_groups_only", "page", "page_size"},
       BodyKind::None, TokenForm::Checked, reset_answers},
      {"reset_user_data", kResetAll, "DELETE", "/delete_group", {"group_id"}, BodyKind::None, TokenForm::Checked,
       reset_answers},
      {"reset_user_data", kResetAll, "POST", "/groups/leave", {}, BodyKind::Json, TokenForm::Checked, reset_answers},
      {"reset_user_data", kResetAll, "POST", "/admin/remove_member", {}, BodyKind::Json, TokenForm::Checked,
       reset_answers},
      {"reset_user_data", kResetAll, "GET", "/delete_user", {}, BodyKind::None, TokenForm::Checked, reset_answers},
  };
  return table;
}

// One fake, home and command table serve all rows of a test, so prepare() must come before each
// run() to clear what the previous row left.
class EndpointTable : public ::testing::Test {
 protected:
  testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Https};
  shell::CommandTable table = build_command_table();
  testing::TestEnv env;
  // Kept from prepare() for run(), because the probes take the token as an argument and not from
  // the settings.
  std::string token_;

  void SetUp() override { request::set_test_ca_file(testing::test_certificates().ca_file); }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  void prepare(const Row& row, const std::string& token) {
    // sent() searches the whole log, so a request left from an earlier row with the same method
    // and path could pass for this row's.
    fake.reset();
    fake.add_user("tab", "pw", "tok-table", "u-table");
    fake.add_reset_token("r1", "tab");
    fake.merge_model({{"events", {{{"event_id", "e1"}}}},
                      {"documents", {{"d1", {{"document_id", "d1"}}}}},
                      {"feedback", {{"d1", {{"feedback", Json::array()}}}}}});
    // Comes after the reset and the model, so the row's own answers are the last ones set.
    if (row.setup) row.setup(fake);
    token_ = token;
    // The dump escapes a line feed in the token, so the command reads back the very byte the test
    // put in. The fake knows only tok-table, whatever token is written here.
    Json cfg = {{"use_keychain", false}, {"base_url", fake.base_url()}, {"auth_token", token}, {"user_id", "u-table"}};
    home.write(".velorin-desktop/config.json", cfg.dump());
  }

  Reply run(const Row& row) {
    // A copy, because the base and token are added to it and it is then moved into Args, while the
    // row must stay as it was.
    Json args = row.args;
    // Commands whose base is only an argument are given the fake's; the
    // others read it from the settings.
    static const std::set<std::string> base_argument_only = {"login_user", "signup_user", "request_password_reset",
                                                             "reset_password_user"};
    // Handled like the set above; a command in neither set gets no apiBase and must find the fake
    // through config.json.
    static const std::set<std::string> with_base_argument = {"start_google_oauth", "poll_google_oauth",
                                                             "check_capabilities", "check_auth_status"};
    if (base_argument_only.contains(row.command) || with_base_argument.contains(row.command))
      args["apiBase"] = fake.base_url();
    // Tests for the key and not its value, so the null in the probes' rows is a placeholder that
    // gets replaced here.
    if (args.contains("authToken")) args["authToken"] = token_;
    const shell::CommandBody* body = table.find(row.command);
    // A misspelt or unregistered command thus fails its row with its name in the message, instead
    // of a null body being run.
    if (body == nullptr) return fail(std::string("not registered: ") + row.command);
    Args a(row.command, std::move(args));
    return run_command(*body, a, env.env);
  }

  // Gives the first request with the row's method and path, the query left out of the match. It is
  // returned as a copy, so it stays valid after the loop's list is gone.
  std::optional<testing::LoggedRequest> sent(const Row& row) {
    for (const auto& r : fake.requests())
      if (r.method == row.method && r.path == row.path) return r;
    return std::nullopt;
  }
};

TEST_F(EndpointTable, EveryRowSendsItsRequest) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(row.command) + " " + row.method + " " + row.path);
    prepare(row, "tok-table");
    Reply reply = run(row);
    auto r = sent(row);
    // Only the sending is required. The reply may be an error, as the reset rows have refusals
    // built in, so it serves just to explain a missing request. A failed ASSERT ends the test, and
    // later rows are not run.
    ASSERT_TRUE(r) << "not sent; " << (reply ? reply->dump() : reply.error());
    // A command that can wait on the service must not hold local ones back.
    EXPECT_EQ(table.lane(row.command), shell::Lane::Service);

    std::vector<std::string> names;
    for (const auto& [k, v] : r->query_pairs()) names.push_back(k);
    // Compares the whole list, so an additional, missing or moved name fails the row.
    EXPECT_EQ(names, row.query);

    auto type = r->header("Content-Type");
    switch (row.body) {
      case BodyKind::None:
        EXPECT_EQ(r->body, "");
        // The message is evaluated only when the check fails, that is, when type holds a value, so
        // the dereference never meets an empty optional.
        EXPECT_FALSE(type) << *type;
        break;
      case BodyKind::Json:
        EXPECT_TRUE(r->json().is_object()) << r->body;
        EXPECT_EQ(type, "application/json");
        break;
      case BodyKind::Form:
        EXPECT_FALSE(r->form_pairs().empty()) << r->body;
        EXPECT_EQ(type, "application/x-www-form-urlencoded");
        break;
    }
    if (row.token == TokenForm::Absent) {
      EXPECT_FALSE(r->header("Auth-Token"));
    } else {
      // The exact stored token, for Checked and Builder alike: with a token the header can carry
      // the two do not differ. The next test tells them apart.
      EXPECT_EQ(r->header("Auth-Token"), "tok-table");
    }
  }
}

TEST_F(EndpointTable, ATokenWithALineFeedTellsTheFormsApart) {
  for (const Row& row : rows()) {
    // These requests carry no token, so a bad one changes nothing for them.
    if (row.token == TokenForm::Absent) continue;
    SCOPED_TRACE(std::string(row.command) + " " + row.method + " " + row.path);
    prepare(row, "tok\ntable");
    Reply reply = run(row);
    auto r = sent(row);
    if (row.token == TokenForm::Checked) {
      ASSERT_TRUE(r) << "not sent";
      // The request goes out all the same, without the header.
      EXPECT_FALSE(r->header("Auth-Token"));
    } else {
      EXPECT_FALSE(r) << "sent";
      // A reply without an error is allowed, because load_account_profile succeeds when only its
      // status and photo reads fail. The /publish_doc row is not sent either: its command already
      // stops at the first request.
      if (!reply) {
        EXPECT_EQ(reply.error(), "builder error");
      }
    }
  }
}

}  // namespace
}  // namespace velorin
