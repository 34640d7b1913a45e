// Google device sign-in against the fake service over TLS: the start, the
// polls and the session a completed poll stores.
#include <gtest/gtest.h>

#include "request/transport.h"
#include "service/google_auth.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin::service {
namespace {

using testing::Canned;
using testing::FakeService;

// Runs the two calls of Google device sign-in against a fake HTTPS service and checks what they
// send, answer and store. The start call yields a poll token and a browser address; the poll call
// asks with that token and, once the reply says complete, writes the session to config.json. Tests
// script the fake's reply for a path, make the call, then look at the fake's request log and the
// config file. The config text saved during setup is the baseline for calls that must store
// nothing.
class GoogleAuth : public ::testing::Test {
 protected:
  velorin::testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Https};
  // Members are initialised in declaration order, so fake has to stay above this line.
  std::string base = fake.base_url();
  std::string config_before;

  void SetUp() override {
    // The fake's certificate comes from the test CA; the client has to trust it before the first
    // request.
    request::set_test_ca_file(testing::test_certificates().ca_file);
    // With the keychain off the token lands in config.json, where config() can read it back.
    home.write(".velorin-desktop/config.json", R"({"use_keychain": false, "user_id": "u-old"})");
    config_before = home.read(".velorin-desktop/config.json");
  }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  Json config() { return Json::parse(home.read(".velorin-desktop/config.json")); }
  void poll_answers(const std::string& body, int status = 200) {
    fake.answer("/auth/google/device/poll", {status, body});
  }
};

TEST_F(GoogleAuth, StartPostsAnEmptyObjectAndAnswersTheReply) {
  // An address typed without a scheme and with a trailing slash still has to reach the TLS service
  // at the exact path.
  Reply reply = start_google_oauth("127.0.0.1:" + std::to_string(fake.port()) + "/");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["poll_token"], "poll-1");
  EXPECT_TRUE((*reply)["auth_url"].is_string());
  auto sent = fake.requests_to("/auth/google/device/start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("Auth-Token"));
  // Starting stores nothing, not even the base address; that waits for a completed poll.
  EXPECT_EQ(home.read(".velorin-desktop/config.json"), config_before);
}

TEST_F(GoogleAuth, StartFailuresAreWorded) {
  const std::string url = base + "/auth/google/device/start";
  fake.answer("/auth/google/device/start", {503, R"({"detail":"Google is off"})"});
  EXPECT_EQ(start_google_oauth(base), fail("Google OAuth start failed at " + url + ": 503 Service Unavailable Google is off"));
  fake.answer("/auth/google/device/start", {200, ""});
  EXPECT_EQ(start_google_oauth(base), fail("Invalid JSON from " + url + ": EOF while parsing a value at line 1 column 0"));
  // Without a Location there is nowhere to go, so the 302 gets its own message instead of the
  // status wording used for the 503.
  fake.answer("/auth/google/device/start", {302, "", "text/plain"});
  EXPECT_EQ(start_google_oauth(base),
            fail("Google OAuth start redirect (302 Found) from " + url + " with no Location header"));
}

// The service names the address the page opens in the user's browser: a
// mail link attaching a file, a plain web address or a script never gets
// that far.
TEST_F(GoogleAuth, StartRefusesABrowserAddressThatIsNotHttps) {
  struct Case {
    const char* auth_url;  // JSON
    bool handed_on;
  };
  const Case cases[] = {
      {R"j("https://accounts.example.test/device?user_code=X")j", true},
      {R"j("  HTTPS://accounts.example.test/device ")j", true},
      {R"j("")j", true},      // incomplete: the page says so
      {R"j("   ")j", true},
      {"null", true},
      {R"j("mailto:ann@example.test?attach=/etc/passwd")j", false},
      {R"j("http://accounts.example.test/device")j", false},
      {R"j("http://127.0.0.1:8080/device")j", false},
      {R"j("file:///etc/passwd")j", false},
      {R"j("javascript:alert(1)")j", false},
      {R"j("https:")j", false},
      {R"j("//accounts.example.test/device")j", false},
      {R"j(["mailto:ann@example.test?attach=/etc/passwd"])j", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth_url);
    // The value is spliced in as raw JSON, which lets null and a list stand where a text belongs.
    const std::string body = std::string(R"({"poll_token":"p1","auth_url":)") + c.auth_url + "}";
    fake.answer("/auth/google/device/start", {200, body});
    Reply reply = start_google_oauth(base);
    if (c.handed_on) {
      // The reply comes back as sent: the padded address keeps its spaces and capitals.
      EXPECT_EQ(reply, Reply(Json::parse(body)));
    } else {
      EXPECT_EQ(reply, fail(kNotASignInAddress));
    }
  }
}

TEST_F(GoogleAuth, PendingAndOtherStatusesStoreNothing) {
  // A denial and a reply without a status both count as successful calls; the caller gets the
  // object and reads the outcome from it.
  for (const char* body : {R"({"status":"pending"})", R"({"status":"denied","error":"no"})", R"({"other":1})"}) {
    SCOPED_TRACE(body);
    poll_answers(body);
    EXPECT_EQ(poll_google_oauth(base, "p1"), Json::parse(body));
  }
  // A reply that is no object is not the poll's answer.
  poll_answers("[1]");
  EXPECT_EQ(poll_google_oauth(base, "p1"),
            fail("The service answered with an unexpected reply (HTTP 200, a list where an object is due)"));
  EXPECT_EQ(home.read(".velorin-desktop/config.json"), config_before);
  // The log holds all four polls, the one answered with a list included; the token travels in the
  // query, not in a header.
  for (const auto& r : fake.requests_to("/auth/google/device/poll")) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.query_pairs(), (testing::Pairs{{"poll_token", "p1"}}));
    EXPECT_FALSE(r.header("Auth-Token"));
  }
}

TEST_F(GoogleAuth, CompleteStoresTheTrimmedSession) {
  // The status is matched in any letter case: COMPLETE here, complete in the loop below.
  poll_answers(R"({"status":"COMPLETE","auth_token":" tok-g ","user_id":" u-g "})");
  Reply reply = poll_google_oauth(base + "/", "  p1 ");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["auth_token"], " tok-g ");  // the reply itself is handed on unchanged
  Json cfg = config();
  EXPECT_EQ(cfg["base_url"], base);
  EXPECT_EQ(cfg["auth_token"], "tok-g");
  EXPECT_EQ(cfg["user_id"], "u-g");
  EXPECT_EQ(fake.requests_to("/auth/google/device/poll").at(0).param("poll_token"), "p1");

  // A blank or missing user id keeps the stored one.
  for (const char* body : {R"({"status":"complete","auth_token":"t2","user_id":"  "})",
                           R"({"status":"complete","auth_token":"t3","user_id":5})"}) {
    poll_answers(body);
    ASSERT_TRUE(poll_google_oauth(base, "p1"));
    // The id kept is the one the first poll stored, not the u-old from setup.
    EXPECT_EQ(config()["user_id"], "u-g");
  }
  EXPECT_EQ(config()["auth_token"], "t3");
}

TEST_F(GoogleAuth, PollFailuresAreWordedAndStoreNothing) {
  const std::string url = base + "/auth/google/device/poll";
  // The token is trimmed before it is checked, so spaces and a tab count as empty and no request
  // goes out.
  EXPECT_EQ(poll_google_oauth(base, " \t "), fail("poll_token is required"));
  EXPECT_TRUE(fake.requests().empty());

  struct Case {
    Canned answer;
    std::string error;
  };
  // A complete status does not suffice: a blank or numeric token fails. The empty 500 body leaves
  // a message that ends in a colon and a space. The page is recognised by its body, since its
  // content type says JSON.
  const std::vector<Case> cases = {
      {{200, R"({"status":"complete","auth_token":"   "})"}, "Google OAuth completed without auth token"},
      {{200, R"({"status":"complete","auth_token":7})"}, "Google OAuth completed without auth token"},
      {{403, R"({"detail":"Poll token revoked"})"}, "Google OAuth poll failed (403 Forbidden): Poll token revoked"},
      {{500, ""}, "Google OAuth poll failed (500 Internal Server Error): "},
      // The URL as formed, without the secret query.
      {{200, "oops"}, "Invalid JSON from " + url + ": expected value at line 1 column 1"},
      // A page in the poll's place is named, not parsed.
      {{200, "<html>"}, "The service answered with an unexpected page (HTTP 200, application/json)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake.answer("/auth/google/device/poll", c.answer);
    // The comparison is exact, so p-secret showing up anywhere in an error would fail it.
    EXPECT_EQ(poll_google_oauth(base, "p-secret"), fail(c.error));
  }
  EXPECT_EQ(home.read(".velorin-desktop/config.json"), config_before);
}

// The poll carries its token in the address: a redirect to another origin
// (plain http on another port, with the query kept, as nginx's `return 301`
// does) is refused before anything is sent there.
TEST_F(GoogleAuth, ThePollTokenNeverFollowsARedirectToAnotherOrigin) {
  // The first target differs in scheme and port, the second in port alone; either makes it another
  // origin.
  FakeService plain(FakeService::Scheme::Http);
  FakeService other(FakeService::Scheme::Https);
  for (const FakeService* target : {&plain, &other}) {
    // The Location repeats the token, so following it would hand the token over.
    const std::string to = target->url("/auth/google/device/poll?poll_token=p-1");
    fake.redirect("/auth/google/device/poll", 301, to);
    Reply reply = poll_google_oauth(base, "p-1");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "error following redirect for url (" + base +
                                 "/auth/google/device/poll?poll_token=REDACTED): credentials are not sent to another "
                                 "origin (" +
                                 target->url("/auth/google/device/poll?poll_token=REDACTED") + ")");
    EXPECT_TRUE(target->requests().empty());
  }
  EXPECT_EQ(home.read(".velorin-desktop/config.json"), config_before);
}

}  // namespace
}  // namespace velorin::service
