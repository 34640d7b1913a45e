// The wire transport's handle cache: clients made one after another reuse
// one connection and the CA store read for it, exchanges on different
// threads do not wait for each other, and a connection made under one CA
// file setting never serves another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "request/http.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin::request {
namespace {

using testing::FakeService;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

class TransportReuse : public ::testing::Test {
 protected:
  void SetUp() override { set_test_ca_file(::velorin::testing::test_certificates().ca_file); }
  void TearDown() override { set_test_ca_file(std::nullopt); }
};

TEST_F(TransportReuse, ClientsInTurnShareOneConnection) {
  for (auto scheme : {FakeService::Scheme::Http, FakeService::Scheme::Https}) {
    FakeService fake(scheme);
    fake.answer("/a", {200, R"({"n":1})"});
    fake.answer("/b", {200, R"({"n":2})"});
    for (const char* path : {"/a", "/b", "/a"}) {
      Client client(RedirectPolicy::ClientDefault);
      auto reply = client.send(get(fake.url(path)));
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, 200);
    }
    auto log = fake.requests();
    ASSERT_EQ(log.size(), 3u);
    SCOPED_TRACE(fake.base_url());
    EXPECT_GT(log[0].peer_port, 0);
    EXPECT_EQ(log[1].peer_port, log[0].peer_port);
    EXPECT_EQ(log[2].peer_port, log[0].peer_port);
  }
}

TEST_F(TransportReuse, TheCaFileIsReadOnceForItsSetting) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's HTTP stack reads no CA file: it trusts the machine's roots";
#endif
  ::velorin::testing::ScratchHome scratch;
  std::ifstream in(::velorin::testing::test_certificates().ca_file);
  scratch.write("ca.crt", std::string(std::istreambuf_iterator<char>(in), {}));
  const std::string copy = (scratch.path() / "ca.crt").string();
  FakeService first(FakeService::Scheme::Https), second(FakeService::Scheme::Https);
  first.answer("/x", {200, "{}"});
  second.answer("/x", {200, "{}"});
  auto reply = Client(RedirectPolicy::Manual, make_curl_transport(copy)).send(get(first.url("/x")));
  ASSERT_TRUE(reply) << reply.error();

  // Another client's new connection, to another server, still verifies
  // against the roots read for the first one.
  std::filesystem::remove(copy);
  reply = Client(RedirectPolicy::Manual, make_curl_transport(copy)).send(get(second.url("/x")));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(second.requests().size(), 1u);
}

TEST_F(TransportReuse, AStalledExchangeDoesNotHoldAnotherThread) {
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/held", {200, R"({"held":true})"});
  fake.answer("/done", {200, R"({"ok":true})"});
  fake.hold_body("/held");

  std::atomic<bool> held_done = false;
  SendResult held;
  std::thread slow([&] {
    held = Client(RedirectPolicy::ClientDefault).send(get(fake.url("/held")));
    held_done = true;
  });
  // The held request has reached the fake (its head is on its way) before
  // the other one starts.
  for (int i = 0; i < 2000 && fake.requests_to("/held").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fake.requests_to("/held").size(), 1u);

  auto other = Client(RedirectPolicy::ClientDefault).send(get(fake.url("/done")));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->body, R"({"ok":true})");
  EXPECT_FALSE(held_done) << "the second exchange waited for the held one";

  fake.release_body("/held");
  slow.join();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->body, R"({"held":true})");
  EXPECT_NE(fake.requests_to("/held")[0].peer_port, fake.requests_to("/done")[0].peer_port);
}

TEST_F(TransportReuse, AConnectionNeverOutlivesItsCaFileSetting) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's HTTP stack reads no CA file: it trusts the machine's roots";
#endif
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/x", {200, "{}"});
  const std::string url = fake.url("/x");
  ASSERT_TRUE(Client(RedirectPolicy::Manual).send(get(url)));

  // The system roots do not know the test CA: a new connection is refused,
  // and the one verified under the test CA must not be taken instead.
  set_test_ca_file(std::nullopt);
  auto refused = Client(RedirectPolicy::Manual).send(get(url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (" + url + "): the server's certificate is not from a trusted authority");

  set_test_ca_file(::velorin::testing::test_certificates().ca_file);
  ASSERT_TRUE(Client(RedirectPolicy::Manual).send(get(url)));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);  // the refused handshake never became a request
  EXPECT_EQ(log[1].peer_port, log[0].peer_port);
}

}  // namespace
}  // namespace velorin::request
