// The account profile, its change and the feedback flags against the fake
// service over TLS.
#include <gtest/gtest.h>

#include "request/transport.h"
#include "service/account.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin::service {
namespace {

using testing::Canned;
using testing::FakeService;

// The cases call the service functions, which find the base address, token and user id in the
// config.json of a scratch home. The fake answers from its model of one user, ann, unless a case
// puts a canned answer on a path.
class Account : public ::testing::Test {
 protected:
  velorin::testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Https};

  void SetUp() override {
    request::set_test_ca_file(testing::test_certificates().ca_file);
    // These values are what the expected profiles below compare with, so a change here has to be
    // repeated in the cases.
    fake.merge_model({{"users",
                       {{"ann",
                         {{"password", "pw"},
                          {"auth_token", "tok-ann"},
                          {"user_id", "u-ann"},
                          {"name", "Ann Lee"},
                          {"role", "Editor"},
                          {"status", "active"},
                          {"profile_image_url", "https://img.example/ann.png"}}}}}});
    settings(Json("tok-ann"), Json("u-ann"));
  }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  // The token stays in config.json so no credential store is involved.
  void settings(const Json& token, const Json& user_id) {
    // A null argument leaves its key out of the file, while a blank string is written as it is.
    // The signed-out cases need both forms.
    Json cfg = {{"use_keychain", false}, {"base_url", fake.base_url()}};
    if (!token.is_null()) cfg["auth_token"] = token;
    if (!user_id.is_null()) cfg["user_id"] = user_id;
    home.write(".velorin-desktop/config.json", cfg.dump());
  }

  // Builds the whole expected object. Comparing it with a reply checks every field at once, and a
  // missing or additional key fails the comparison too.
  static Json profile(std::string username, std::string name, std::string role, std::string status,
                      std::string image, bool signed_in = true, std::string user_id = "u-ann") {
    return {{"signed_in", signed_in}, {"user_id", user_id}, {"username", username}, {"name", name},
            {"role", role},           {"status", status},   {"profile_image_url", image}};
  }
};

TEST_F(Account, ProfileComesFromThreeReadsInOrder) {
  Reply got = load_account_profile(std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, profile("ann", "Ann Lee", "Editor", "active", "https://img.example/ann.png"));

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/load_user_by_id?user_id=u-ann");
  // The user is named by the query, so this read carries no token; the two after it name no user
  // and do carry it.
  EXPECT_FALSE(log[0].header("Auth-Token"));
  EXPECT_EQ(log[1].target, "/load_user_status");
  EXPECT_EQ(log[2].target, "/get_profile_image?variant=avatar");
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(log[i].header("Auth-Token"), "tok-ann");
  for (const auto& r : log) EXPECT_EQ(r.method, "GET");
}

// Fields missing or of the wrong type become empty text, and a status read that gives nothing
// usable leaves the record's status standing. In the first row the username 5 and the status 3 are
// dropped, the name N is kept, the absent role is empty, and the {} from the status read supplies
// no replacement.
TEST_F(Account, EachReadContributesOnlyWhatItCan) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Canned>> answers;
    Json expected;
  };
  const std::string image = "https://img.example/ann.png";
  const Case cases[] = {
      {"user record of odd types",
       {{"/load_user_by_id", {200, R"({"username":5,"name":"N","status":3})"}}, {"/load_user_status", {200, "{}"}}},
       profile("", "N", "", "", image)},
      {"status a bare string", {{"/load_user_status", {200, R"("away")"}}}, profile("ann", "Ann Lee", "Editor", "away", image)},
      {"status a number", {{"/load_user_status", {200, "42"}}}, profile("ann", "Ann Lee", "Editor", "42", image)},
      {"status true", {{"/load_user_status", {200, "true"}}}, profile("ann", "Ann Lee", "Editor", "true", image)},
      {"status null keeps the record's",
       {{"/load_user_by_id", {200, R"({"username":"ann","status":"from record"})"}}, {"/load_user_status", {200, "null"}}},
       profile("ann", "", "", "from record", image)},
      {"image without a text url", {{"/get_profile_image", {200, R"({"url":7})"}}}, profile("ann", "Ann Lee", "Editor", "active", "")},
      {"status and photo refused or unreadable",
       {{"/load_user_status", {200, "not json"}}, {"/get_profile_image", {302, ""}}},
       profile("ann", "Ann Lee", "Editor", "active", "")},
  };
  for (const auto& c : cases) {
    // Drops the canned answers of the row before. Paths a row does not name are then answered from
    // the model, which is where Ann Lee, Editor and active come from in most expectations.
    fake.clear_switches();
    for (const auto& [path, canned] : c.answers) fake.answer(path, canned);
    Reply got = fetch_account_profile(std::nullopt);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    // The number 42 and the value true are shown as their JSON text, and a bare string without its
    // quotes.
    EXPECT_EQ(*got, c.expected) << c.what;
  }
}

TEST_F(Account, SignedOutProfilesSendNothing) {
  struct Case {
    Json token, user_id;
  };
  // A value of spaces only counts as missing, for the token as well as for the user id; either one
  // missing is enough to be signed out.
  const Case cases[] = {{Json("tok-ann"), Json(nullptr)}, {Json("tok-ann"), Json("  ")}, {Json(" "), Json("u-ann")},
                        {Json(nullptr), Json("u-ann")}};
  for (const auto& c : cases) {
    settings(c.token, c.user_id);
    Reply got = load_account_profile(std::nullopt);
    ASSERT_TRUE(got) << got.error();
    // The stored user id comes back untrimmed: the row with two spaces expects two spaces, and the
    // row without an id expects empty text.
    EXPECT_EQ(*got, profile("", "", "", "", "", false, c.user_id.is_null() ? "" : c.user_id.get<std::string>()));
  }
  // Checked once after the loop, as nothing clears the log between rows, so a request from one of
  // the four would show here.
  EXPECT_TRUE(fake.requests().empty());
}

// The fields come from the user record: when it is not read, or when a web
// page answers any read in the service's place, the refresh fails, so the
// page keeps what it showed and never sends back fields it did not get.
TEST_F(Account, ARefreshWithoutTheServicesRecordFails) {
  // It answers with status 200, so the status alone would let it pass as a good read. The word
  // hotel is there to be searched for in the error below.
  const Canned portal{200, "<html><body>Sign in to the hotel Wi-Fi</body></html>", "text/html"};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Canned>> answers;
    std::string error_part;
  };
  // The last row has no content type, so the page has to be recognised from its body, past the
  // leading spaces and with the doctype in lower case. The status and photo rows fail although the
  // user record itself was read, unlike the refused or unreadable answers that
  // EachReadContributesOnlyWhatItCan lets through.
  const Case cases[] = {
      {"record refused", {{"/load_user_by_id", {500, R"({"detail":"down"})"}}}, "500 Internal Server Error down"},
      {"record not JSON", {{"/load_user_by_id", {200, "ok"}}}, "invalid JSON from"},
      {"record a list", {{"/load_user_by_id", {200, "[]"}}}, "a list where an object is due"},
      {"record a portal page", {{"/load_user_by_id", portal}}, "unexpected page (HTTP 200, text/html)"},
      {"status a portal page", {{"/load_user_status", portal}}, "unexpected page (HTTP 200, text/html)"},
      {"photo a page without type", {{"/get_profile_image", {200, "  <!doctype html><p>x", ""}}},
       "unexpected page (HTTP 200, no content type)"},
  };
  for (const auto& c : cases) {
    fake.clear_switches();
    for (const auto& [path, canned] : c.answers) fake.answer(path, canned);
    Reply got = load_account_profile(std::nullopt);
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().starts_with("Profile read failed")) << got.error();
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.what << ": " << got.error();
    EXPECT_EQ(got.error().find("hotel"), std::string::npos) << "never the page's text";
  }
}

TEST_F(Account, AnEmptyBaseArgumentCountsAsGiven) {
  // An optional holding empty text is not the same as nullopt: it does not fall back to the base
  // address in the settings, so no URL can be built and nothing is sent.
  EXPECT_EQ(load_account_profile(std::string()), fail("Profile read failed: builder error"));
  EXPECT_TRUE(fake.requests().empty());
  // A bad token fails only the two reads that carry it.
  settings(Json("tok\nann"), Json("u-ann"));
  // The user record is read without the token and still succeeds, so the status is the record's
  // and only the photo is empty. That read is the one request in the log.
  EXPECT_EQ(load_account_profile(std::nullopt), profile("ann", "Ann Lee", "Editor", "active", ""));
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Account, ProfileChangeSendsTheGivenFieldsTrimmedAndReadsAgain) {
  // The role is nullopt, so the form must not mention it; the Editor in the reply comes from
  // reading the profile again.
  Reply got = update_account_profile(std::nullopt, std::string("  Ann B. Lee \t"), std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["name"], "Ann B. Lee");
  EXPECT_EQ((*got)["role"], "Editor");
  auto sent = fake.requests_to("/update_user");
  ASSERT_EQ(sent.size(), 1u);
  // The outer spaces and the tab are gone, and the inner spaces are form-encoded as plus signs.
  EXPECT_EQ(sent[0].body, "name=Ann+B.+Lee");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("Auth-Token"), "tok-ann");
  EXPECT_EQ(fake.requests().size(), 4u) << "the update, then the three reads";

  fake.clear_log();
  ASSERT_TRUE(update_account_profile(std::nullopt, std::string(" "), std::string("Lead")));
  // A blank name is trimmed to empty text and still sent, which clears the field. Leaving a field
  // alone takes nullopt, not an empty string.
  EXPECT_EQ(fake.requests_to("/update_user").at(0).form_pairs(), (testing::Pairs{{"name", ""}, {"role", "Lead"}}));
}

TEST_F(Account, ProfileChangeFailures) {
  fake.answer("/update_user", {400, R"({"detail":"Name too long"})"});
  // The text is the detail member of the JSON answer, not the whole body.
  EXPECT_EQ(update_account_profile(std::nullopt, std::string("x"), std::nullopt),
            fail("Failed to update profile (400 Bad Request): Name too long"));
  // Forgets the refused update above, so the empty log at the end speaks for the three failures
  // that follow, each of which must stop before sending.
  fake.clear_log();
  EXPECT_EQ(update_account_profile(std::nullopt, std::nullopt, std::nullopt), fail("No profile fields to update."));
  settings(Json("  "), Json("u-ann"));
  // A blank token counts as signed out, while a token with a line feed counts as present and fails
  // only when the request is built.
  EXPECT_EQ(update_account_profile(std::nullopt, std::string("x"), std::nullopt), fail("Not signed in."));
  settings(Json("tok\nann"), Json("u-ann"));
  EXPECT_EQ(update_account_profile(std::nullopt, std::string("x"), std::nullopt), fail("builder error"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Account, AProfileSaveAnsweredByAPageIsNoSave) {
  fake.answer("/update_user", {200, "<html>portal</html>", "text/html; charset=utf-8"});
  // Status 200 is not enough for a save to count. The message gives the type without its charset
  // parameter.
  EXPECT_EQ(update_account_profile(std::nullopt, std::string("Ann"), std::string("Lead")),
            fail("Failed to update profile: The service answered with an unexpected page (HTTP 200, text/html)"));
  EXPECT_EQ(update_user_flags(true, true),
            fail("Failed to update settings: The service answered with an unexpected page (HTTP 200, text/html)"));
  // The canned page stood in for the model's own handling of the path, so the stored name is
  // untouched, as it would be behind a real portal.
  EXPECT_EQ(fake.model()["users"]["ann"]["name"], "Ann Lee");
}

TEST_F(Account, ASaveThatCannotBeReadBackAnswersWhatWasSaved) {
  // Only the reading back is made to fail; the update still reaches the model, so the save is real
  // and must not be reported as an error.
  fake.answer("/load_user_by_id", {503, ""});
  Reply got = update_account_profile(std::nullopt, std::string(" Ann B "), std::nullopt);
  ASSERT_TRUE(got) << got.error();
  // With no record to read, the reply is made from the trimmed value that was sent. The role was
  // neither sent nor read, so it stays empty.
  EXPECT_EQ((*got)["name"], "Ann B");
  EXPECT_EQ((*got)["role"], "") << "not read, not sent";
  EXPECT_EQ((*got)["signed_in"], true);
  EXPECT_EQ(fake.model()["users"]["ann"]["name"], "Ann B");
}

TEST_F(Account, FlagsPushAndTheirFailureTexts) {
  // Success is a JSON null, not an object.
  ASSERT_EQ(update_user_flags(true, false), Json(nullptr));
  auto sent = fake.requests_to("/update_user");
  ASSERT_EQ(sent.size(), 1u);
  // Both flags go out in one form, in this order, as the words true and false.
  EXPECT_EQ(sent[0].body, "include_own_documents_in_feedback=true&default_publish=false");
  EXPECT_EQ(sent[0].header("Auth-Token"), "tok-ann");
  EXPECT_EQ(fake.model()["users"]["ann"]["default_publish"], false);

  struct Case {
    Canned answer;
    std::string error;
  };
  // The body is trimmed and added to the status, and a blank one adds nothing. JSON is quoted
  // whole here, where a profile change picks out its detail. A web page is only named as such, and
  // long text is cut: of 1000 characters 300 remain, followed by an ellipsis.
  const Case cases[] = {
      {{500, ""}, "Failed to update settings: 500 Internal Server Error"},
      {{500, " \n "}, "Failed to update settings: 500 Internal Server Error"},
      {{500, "  busy now \n", "text/plain"}, "Failed to update settings: 500 Internal Server Error busy now"},
      {{403, R"({"detail":"no"})"}, R"(Failed to update settings: 403 Forbidden {"detail":"no"})"},
      {{502, "<html><h1>Bad gateway</h1></html>", "text/html"},
       "Failed to update settings: 502 Bad Gateway (an unexpected page)"},
      {{500, std::string(1000, 'x'), "text/plain"},
       "Failed to update settings: 500 Internal Server Error " + std::string(300, 'x') + "…"},
  };
  for (const auto& c : cases) {
    fake.answer("/update_user", c.answer);
    EXPECT_EQ(update_user_flags(false, true), fail(c.error));
  }

  // Without a stored token the push goes out bare; a token the header
  // cannot carry fails the send.
  fake.clear_switches();
  // With the canned answers also gone, the model itself judges the next push, and at(0) below is
  // that push and not one from the table above.
  fake.clear_log();
  settings(Json(nullptr), Json(nullptr));
  EXPECT_EQ(update_user_flags(false, false), fail("Failed to update settings: 401 Unauthorized " +
                                                  std::string(R"({"detail":"Not authenticated"})")));
  // A missing token does not stop this push, unlike a profile change, which answers "Not signed
  // in." without sending.
  EXPECT_FALSE(fake.requests_to("/update_user").at(0).header("Auth-Token"));
  settings(Json("tok\rann"), Json("u-ann"));
  EXPECT_EQ(update_user_flags(false, false), fail("builder error"));
}

TEST_F(Account, FlagsTokenNeverFollowsARedirectElsewhere) {
  FakeService other{FakeService::Scheme::Https};
  // A 307 keeps the method and the body, so the form arrives at the other service. That one
  // listens on another port and is therefore another origin, for which the token must be dropped.
  fake.redirect("/update_user", 307, other.url("/update_user"));
  // The reply is not looked at; what counts is what the other service received.
  update_user_flags(true, true);
  auto there = other.requests_to("/update_user");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].body, "include_own_documents_in_feedback=true&default_publish=true");
  EXPECT_FALSE(there[0].header("Auth-Token"));
}

}  // namespace
}  // namespace velorin::service
