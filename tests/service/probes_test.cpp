// The connection and session probes against the fake service over TLS:
// only the final status code comes back, the body is never waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "request/transport.h"
#include "service/probes.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin::service {
namespace {

using testing::Canned;
using testing::FakeService;

class Probes : public ::testing::Test {
 protected:
  velorin::testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Https};
  std::string base = fake.base_url();

  void SetUp() override { request::set_test_ca_file(testing::test_certificates().ca_file); }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }
};

TEST_F(Probes, EveryStatusClassIsAnsweredAsItsCode) {
  struct Case {
    Canned answer;
    long code;
  };
  const std::vector<Case> cases = {
      {{200, R"({"api_version":1})"}, 200}, {{204, ""}, 204},   {{401, R"({"detail":"no"})"}, 401},
      {{404, "missing"}, 404},               {{503, ""}, 503},   {{304, ""}, 304},
      // A 3xx the client cannot follow (no Location) is answered as it is.
      {{302, "", "text/plain"}, 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fake.answer("/capabilities", c.answer);
    fake.answer("/load_session", c.answer);
    EXPECT_EQ(check_capabilities(base, std::nullopt), Json(c.code));
    EXPECT_EQ(check_auth_status(base, "tok"), Json(c.code));
  }
}

// A captive portal answers in the service's place, itself or after
// redirecting there: its page is no answer of the service's, so both
// probes fail and the page shows "Offline".
TEST_F(Probes, APortalsPageIsNoAnswer) {
  FakeService portal{FakeService::Scheme::Https};
  portal.answer("/login", {200, "<html>Accept the terms</html>", "text/html;charset=UTF-8"});
  const std::string page = "The service answered with an unexpected page (HTTP 200, text/html)";
  fake.answer_every(Canned{200, "<html>Accept the terms</html>", "text/html"});
  EXPECT_EQ(check_capabilities(base, std::nullopt), fail(page));
  EXPECT_EQ(check_auth_status(base, "tok"), fail(page));
  fake.answer_every(Canned{302, "", "text/plain", {{"Location", portal.url("/login")}}});
  EXPECT_EQ(check_capabilities(base, "tok"), fail(page));
  // The session probe carries its token in the address: it never goes
  // to the portal's origin.
  EXPECT_EQ(check_auth_status(base, "tok"),
            fail("error following redirect for url (" + base +
                 "/load_session?auth_token=REDACTED): credentials are not sent to another origin (" +
                 portal.url("/login") + ")"));
  EXPECT_TRUE(portal.requests_to("/login").size() == 1u) << "only the capabilities probe reached the portal";
  // The service's own refusals stay codes, a page or not.
  fake.answer_every(Canned{403, "<html>Forbidden</html>", "text/html"});
  EXPECT_EQ(check_auth_status(base, "tok"), Json(403));
}

TEST_F(Probes, RequestsCarryTheTokenInTheirForms) {
  ASSERT_TRUE(check_capabilities(base + "/", std::nullopt));
  ASSERT_TRUE(check_capabilities(base, " t k "));
  ASSERT_TRUE(check_auth_status(base, " t k "));
  ASSERT_TRUE(check_auth_status(base, ""));
  auto caps = fake.requests_to("/capabilities");
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].method, "GET");
  EXPECT_FALSE(caps[0].header("Auth-Token"));
  EXPECT_EQ(caps[0].query, "");
  EXPECT_EQ(caps[1].header("Auth-Token"), "t k");  // the server trims header values it logs
  auto sessions = fake.requests_to("/load_session");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].query_pairs(), (testing::Pairs{{"auth_token", " t k "}}));
  EXPECT_TRUE(sessions[0].header("Auth-Token"));
  // An empty token is no refusal: the pair goes out empty.
  EXPECT_EQ(sessions[1].query_pairs(), (testing::Pairs{{"auth_token", ""}}));
}

TEST_F(Probes, ControlBytesAndMissingTokens) {
  EXPECT_EQ(check_auth_status(base, std::nullopt), fail("missing auth_token"));
  EXPECT_TRUE(fake.requests().empty());

  // Checked form: the header is left off, the query pair still goes.
  EXPECT_EQ(check_auth_status(base, "tok\nen"), Json(401));
  auto sent = fake.requests_to("/load_session");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Auth-Token"));
  EXPECT_EQ(sent[0].param("auth_token"), "tok\nen");

  // Builder form: the send fails before anything goes out.
  EXPECT_EQ(check_capabilities(base, "tok\nen"), fail("builder error"));
  EXPECT_TRUE(fake.requests_to("/capabilities").empty());
}

TEST_F(Probes, RedirectsAreFollowedThreeTimesAtMost) {
  fake.redirect("/capabilities", 302, "/r1");
  fake.redirect("/r1", 307, "/r2");
  fake.redirect("/r2", 301, "/r3");
  fake.answer("/r3", {418, ""});
  EXPECT_EQ(check_capabilities(base, std::nullopt), Json(418));

  fake.redirect("/r3", 308, "/r4");
  EXPECT_EQ(check_capabilities(base, std::nullopt), fail("error following redirect for url (" + base + "/r3)"));
  EXPECT_TRUE(fake.requests_to("/r4").empty());
}

TEST_F(Probes, TransportFailureIsTheClientsTextAndItsCause) {
  std::string closed = "https://127.0.0.1:" + std::to_string(FakeService::unused_port());
  // The client's text, then the cause.
  EXPECT_TRUE(check_capabilities(closed, std::nullopt)
                  .error()
                  .starts_with("error sending request for url (" + closed + "/capabilities): could not connect"));
  const std::string session = check_auth_status(closed, "secret").error();
  EXPECT_TRUE(session.starts_with("error sending request for url (" + closed +
                                  "/load_session?auth_token=REDACTED): could not connect"))
      << session;
  EXPECT_EQ(session.find("secret"), std::string::npos);
  // A typed http address was made https, and the text says so.
  std::string typed = "HTTP://127.0.0.1:" + std::to_string(FakeService::unused_port());
  EXPECT_TRUE(check_capabilities(typed, std::nullopt).error().ends_with(" (the address was changed to https)"));
  EXPECT_EQ(check_capabilities("   ", std::nullopt), fail("builder error"));
}

TEST_F(Probes, AHeldBodyDoesNotHoldTheProbe) {
  fake.answer("/capabilities", {200, std::string(4096, 'x'), "text/plain"});
  fake.answer("/load_session", {403, std::string(4096, 'y'), "text/plain"});
  fake.hold_body("/capabilities");
  fake.hold_body("/load_session");
  auto caps = std::async(std::launch::async, [&] { return check_capabilities(base, std::nullopt); });
  auto session = std::async(std::launch::async, [&] { return check_auth_status(base, "tok"); });
  bool caps_ready = caps.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  bool session_ready = session.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  fake.release_body("/capabilities");
  fake.release_body("/load_session");
  ASSERT_TRUE(caps_ready);
  ASSERT_TRUE(session_ready);
  EXPECT_EQ(caps.get(), Json(200));
  EXPECT_EQ(session.get(), Json(403));
}

}  // namespace
}  // namespace velorin::service
