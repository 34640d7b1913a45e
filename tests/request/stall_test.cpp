// The stall rule of the transport: an exchange on which no byte moves for
// the stall limit fails with the client's texts and the cause, whatever
// phase it is in (TLS handshake, waiting for the head, reading the body),
// while a slow exchange that keeps moving is never cut.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "request/http.h"
#include "tests/fake_service/fake_service.h"

namespace velorin::request {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;

// Short, so the cases end soon; under Wine a TLS handshake alone can take
// several hundred milliseconds on a busy machine.
#ifdef _WIN32
constexpr auto kShortStall = 1500ms;
#else
constexpr auto kShortStall = 400ms;
#endif

class StallRule : public ::testing::Test {
 protected:
  void SetUp() override {
    set_test_ca_file(::velorin::testing::test_certificates().ca_file);
    set_stall_limit_for_tests(kShortStall);
  }
  void TearDown() override {
    set_stall_limit_for_tests(std::nullopt);
    set_test_ca_file(std::nullopt);
  }

  struct Timed {
    SendResult result;
    std::chrono::milliseconds took;
  };
  static Timed timed_get(const std::string& url, bool status_only = false) {
    Request r;
    r.url = url;
    r.status_only = status_only;
    auto start = std::chrono::steady_clock::now();
    SendResult result = Client(RedirectPolicy::ClientDefault).send(r);
    return {std::move(result),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }
};

TEST_F(StallRule, TheRuleIsTwoMinutesUnlessATestShortensIt) {
  EXPECT_EQ(kStallLimit, 120s);
  EXPECT_EQ(stall_limit(), kShortStall);
  set_stall_limit_for_tests(std::nullopt);
  // Without VELORIN_AUTOMATION=1 the environment cannot shorten it.
  EXPECT_EQ(stall_limit(), std::chrono::milliseconds(kStallLimit));
}

TEST_F(StallRule, ASilentPeerFailsTheExchangeInEveryPhase) {
  // Never accepted: a TLS peer that never answers the handshake.
  testing::LoopbackListener mute;
  FakeService silent(FakeService::Scheme::Https);
  silent.set_silent(true);
  FakeService held_body(FakeService::Scheme::Https);
  held_body.answer("/body", {200, R"({"late":true})"});
  held_body.hold_body("/body");

  struct Case {
    const char* phase;
    std::string url;
    bool status_only;
    const char* text;
  };
  const std::string mute_url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/capabilities";
  const Case cases[] = {
      {"TLS handshake never answered", mute_url, false, "error sending request"},
      {"TLS handshake, status only", mute_url, true, "error sending request"},
      {"request taken in, no answer head", silent.url("/capabilities"), false, "error sending request"},
      {"no answer head, status only", silent.url("/load_session"), true, "error sending request"},
      {"head sent, body never", held_body.url("/body"), false, "error decoding response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Timed t = timed_get(c.url, c.status_only);
    ASSERT_FALSE(t.result);
    EXPECT_EQ(t.result.error(), std::string(c.text) + " for url (" + c.url + "): no answer for " +
                                    std::to_string(kShortStall.count()) + " ms");
    EXPECT_GE(t.took, kShortStall - 50ms);  // libcurl's timers may fire a little early
    // Far below the rule's own two minutes, with room for a busy machine
    // (and for the Windows exchange's backstop, 5 s past the limit).
    EXPECT_LT(t.took, kShortStall + 20s);
  }
  silent.set_silent(false);
  held_body.release_body("/body");
}

TEST_F(StallRule, ASlowTransferThatKeepsMovingIsNeverCut) {
  FakeService fake(FakeService::Scheme::Https);
  constexpr int kChunks = 16;
  fake.on("GET", "/trickle", [](const httplib::Request&, httplib::Response& res) {
    // A type that is not compressed, so each byte goes out as it is made.
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= kChunks) {
        sink.done();
        return true;
      }
      // Each byte comes well inside the limit, with room for a busy
      // machine; all of them take far longer.
      std::this_thread::sleep_for(kShortStall / 4);
      sink.write("x", 1);
      return true;
    });
  });
  Timed t = timed_get(fake.url("/trickle"));
  ASSERT_TRUE(t.result) << t.result.error();
  EXPECT_EQ(t.result->body, std::string(kChunks, 'x'));
  EXPECT_GT(t.took, kShortStall * 3);
}

TEST_F(StallRule, AServiceThatAnswersAgainIsReachedAfterAStall) {
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/capabilities", {200, "{}"});
  ASSERT_TRUE(timed_get(fake.url("/capabilities")).result);
  fake.set_silent(true);
  // Out while the service answers again, on a connection that stays silent.
  std::thread stalled([&] { EXPECT_FALSE(timed_get(fake.url("/capabilities")).result); });
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (fake.requests().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fake.requests().size(), 2u) << "the stalled request reached the service";
  fake.set_silent(false, /*answer_held=*/false);
  Timed t = timed_get(fake.url("/capabilities"));
  stalled.join();
  ASSERT_TRUE(t.result) << t.result.error();
  EXPECT_EQ(t.result->status, 200);
}

}  // namespace
}  // namespace velorin::request
