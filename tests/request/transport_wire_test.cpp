// One exchange of the system's transport (libcurl here, WinHTTP on
// Windows) against the fake service: answers come back whole, redirects are
// not followed, what goes on the wire, and the failures the client tells
// apart (the addresses it gets are the client's, already checked).
#include <gtest/gtest.h>

#include <chrono>

#include "request/transport.h"
#include "tests/fake_service/fake_service.h"

namespace velorin::request {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;

// Each case drives a Transport directly with a WireRequest, with no Client in between, so failures
// arrive as bare WireFailure values and not as the client's texts.
class WireExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before default_transport() is called, so the transport is made with the test CA already
    // in force.
    set_test_ca_file(::velorin::testing::test_certificates().ca_file);
    transport_ = default_transport();
  }
  void TearDown() override {
    // One case shortens the stall limit, but it is put back here because TearDown also runs after
    // a failed ASSERT has left the test body early.
    set_stall_limit_for_tests(std::nullopt);
    set_test_ca_file(std::nullopt);
  }

  WireResult get(const std::string& url, bool status_only = false) {
    WireRequest r;
    r.url = url;
    r.status_only = status_only;
    return transport_->exchange(r);
  }

  std::shared_ptr<Transport> transport_;
  FakeService fake;
};

TEST_F(WireExchange, AnswersComeBackWholeAndRedirectsAreNotFollowed) {
  // The hex escape ends at the l, which is no hex digit, so the body is six bytes: h, the two
  // UTF-8 bytes of é, then llo.
  fake.answer("/t/plain", {201, "h\xc3\xa9llo", "text/plain", {{"X-Test", "v1"}}});
  auto reply = get(fake.url("/t/plain?q=1"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "h\xc3\xa9llo");
  // The header went out as X-Test and is asked for in lower case, so the lookup must not depend on
  // the spelling.
  ASSERT_NE(reply->find("x-test"), nullptr);
  EXPECT_EQ(reply->find("x-test")->value, "v1");

  fake.redirect("/t/moved", 302, "/t/plain");
  reply = get(fake.url("/t/moved"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  ASSERT_NE(reply->find("Location"), nullptr);
  EXPECT_EQ(reply->find("Location")->value, "/t/plain");
  // One request for /t/plain and one for /t/moved; following the redirect would make it three.
  EXPECT_EQ(fake.requests().size(), 2u) << "the redirect's target was not asked for";
}

TEST_F(WireExchange, MethodHeadersAndBodyGoOutAsGiven) {
  fake.answer("/t/in", {200, "{}"});
  for (Method m : {Method::Post, Method::Delete}) {
    WireRequest r;
    r.method = m;
    r.url = fake.url("/t/in");
    r.headers = {{"Auth-Token", "tok"}, {"Content-Type", "application/json"}};
    // In a raw string the escape stays six ASCII characters, and the same characters must arrive,
    // neither decoded nor encoded again.
    r.body = R"({"a":"\u00e9"})";
    auto reply = transport_->exchange(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "DELETE");
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, R"({"a":"\u00e9"})");
    EXPECT_EQ(r.header("Auth-Token"), "tok");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.header("Cookie"));
    EXPECT_FALSE(r.header("User-Agent")) << "no agent name of ours";
  }
}

TEST_F(WireExchange, FailuresBeforeAndAfterTheHead) {
  fake.cut_body("/t/cut");
  auto cut = get(fake.url("/t/cut"));
  ASSERT_FALSE(cut);
  // The head had arrived and the body broke off, which is Decode; a failure before the head, like
  // the refused connection below, is Send.
  EXPECT_EQ(cut.error(), WireFailure::Decode);

  // The head alone is enough when only the status is wanted.
  fake.answer("/t/held", {200, "later"});
  // The body is released only after get() has returned, so an exchange that waited for it despite
  // status_only would run into the stall limit and fail.
  fake.hold_body("/t/held");
  auto head = get(fake.url("/t/held"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  fake.release_body("/t/held");

  auto refused = get("http://127.0.0.1:" + std::to_string(FakeService::unused_port()) + "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WireFailure::Send);
}

TEST_F(WireExchange, ASilentServiceFailsTheExchangeAfterTheStallLimit) {
  fake.set_silent(true);
  set_stall_limit_for_tests(1500ms);
  auto start = std::chrono::steady_clock::now();
  auto reply = get(fake.url("/t/silent"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), WireFailure::Send);
  // The lower bound leaves half a second below the 1500 ms limit for early timers; the upper one
  // is far under the two-minute default, so it shows that the short limit was the one applied.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 20s);
  fake.set_silent(false, false);
}

TEST_F(WireExchange, TlsIsTrustedForTheTestCaOnlyAndByAddress) {
  FakeService ours(FakeService::Scheme::Https), stranger(FakeService::Scheme::HttpsStranger);
  ours.answer("/t/tls", {200, "{}"});
  stranger.answer("/t/tls", {200, "{}"});
  // By address and by name: the certificate names both.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto trusted = get(std::string("https://") + host + ":" + std::to_string(ours.port()) + "/t/tls");
    ASSERT_TRUE(trusted) << host;
    EXPECT_EQ(trusted->status, 200);
  }
  auto refused = get(stranger.url("/t/tls"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WireFailure::Send);
  // The handshake fails before any request is written, so the stranger's log stays empty.
  EXPECT_TRUE(stranger.requests().empty()) << "no request reaches a server the client does not trust";
}

}  // namespace
}  // namespace velorin::request
