// The WinHTTP transport against the fake service running natively on the
// build machine (scripts/test-windows starts it on 127.0.0.1 and names it in
// VELORIN_FAKE_BASE and VELORIN_FAKE_CONTROL): answers, no redirect
// following, what goes on the wire, and the failures the client tells apart.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "service/transport.h"

namespace velorin::service {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fixture that uses one transport for two jobs: requests to base_ are the exchanges under test,
// while those to control_ tell the fake how to behave and read back what it received.
class WinHttpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* b = std::getenv("VELORIN_FAKE_BASE");
    const char* c = std::getenv("VELORIN_FAKE_CONTROL");
    if (b == nullptr || c == nullptr) GTEST_SKIP() << "no fake service named";
    base_ = b;
    control_ = c;
    ASSERT_EQ(control("/reset", json::object()).status, 200);
  }
  void TearDown() override {
    set_stall_limit_for_tests(std::nullopt);
    // TearDown also runs after SetUp has skipped the test, and control_ is still empty then, so
    // there is no service to reset.
    if (!control_.empty()) control("/reset", json::object());
  }

  WireReply control(const std::string& path, const json& body) {
    WireRequest r;
    r.method = Method::Post;
    r.url = control_ + path;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body.dump();
    auto reply = transport_->exchange(r);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the caller goes on with an empty reply.
    EXPECT_TRUE(reply) << path;
    return reply ? *reply : WireReply{};
  }
  json log() {
    WireRequest r;
    r.url = control_ + "/log";
    auto reply = transport_->exchange(r);
    // A failed exchange gives an empty list, so the callers' size checks fail instead of the
    // parser being handed nothing.
    return reply ? json::parse(reply->body) : json::array();
  }
  WireResult get(const std::string& path, bool status_only = false) {
    WireRequest r;
    r.url = base_ + path;
    r.status_only = status_only;
    return transport_->exchange(r);
  }

  std::shared_ptr<Transport> transport_ = default_transport();
  std::string base_;
  std::string control_;
};

TEST_F(WinHttpTransport, AnswersComeBackWholeAndRedirectsAreNotFollowed) {
  // The body holds a two-byte UTF-8 character and is compared byte for byte. The answer is set for
  // the bare path, though the request adds a query, and the header set as X-Test is looked up in
  // lower case.
  control("/answer", {{"path", "/t/plain"}, {"status", 201}, {"body", "h\xc3\xa9llo"},
                      {"content_type", "text/plain"}, {"headers", {{"X-Test", "v1"}}}});
  auto reply = get("/t/plain?q=1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "h\xc3\xa9llo");
  ASSERT_NE(reply->find("x-test"), nullptr);
  EXPECT_EQ(reply->find("x-test")->value, "v1");

  control("/redirect", {{"path", "/t/moved"}, {"status", 302}, {"location", "/t/plain"}});
  reply = get("/t/moved");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  ASSERT_NE(reply->find("Location"), nullptr);
  EXPECT_EQ(reply->find("Location")->value, "/t/plain");
  // The two entries are the first request for /t/plain and the one for /t/moved. A followed
  // redirect would add a third.
  EXPECT_EQ(log().size(), 2u) << "the redirect's target was not asked for";
}

TEST_F(WinHttpTransport, MethodHeadersAndBodyGoOutAsGiven) {
  control("/answer", {{"path", "/t/in"}, {"status", 200}, {"body", "{}"}});
  for (Method m : {Method::Post, Method::Delete}) {
    WireRequest r;
    r.method = m;
    r.url = base_ + "/t/in";
    r.headers = {{"Auth-Token", "tok"}, {"Content-Type", "application/json"}};
    // In a raw string the escape stays as six plain characters, so the comparison shows that the
    // body is sent without being decoded or rewritten.
    r.body = R"({"a":"\u00e9"})";
    auto reply = transport_->exchange(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  json requests = log();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[1]["method"], "DELETE");
  for (const auto& r : requests) {
    EXPECT_EQ(r["body"], R"({"a":"\u00e9"})");
    EXPECT_EQ(r["headers"]["auth-token"], "tok");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    // WinHTTP handles cookies on its own by default, so their absence has to be checked on the
    // wire.
    EXPECT_FALSE(r["headers"].contains("cookie"));
  }
}

TEST_F(WinHttpTransport, FailuresBeforeAndAfterTheHead) {
  control("/cut_body", {{"path", "/t/cut"}});
  auto cut = get("/t/cut");
  ASSERT_FALSE(cut);
  // The head had arrived before the body was cut, so this counts as a decoding failure and not as
  // a failed send.
  EXPECT_EQ(cut.error(), WireFailure::Decode);

  // The head alone is enough when only the status is wanted.
  control("/answer", {{"path", "/t/held"}, {"status", 200}, {"body", "later"}});
  // While the body is held a full read could not finish, so the reply below can only rest on the
  // head. The body is released afterwards, so that the fake does not keep the exchange open.
  control("/hold_body", {{"path", "/t/held"}});
  auto head = get("/t/held", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  control("/release_body", {{"path", "/t/held"}});

  WireRequest bad;
  // A scheme other than HTTP or HTTPS is refused while the request is being built, before anything
  // is sent.
  bad.url = "ftp://127.0.0.1/x";
  auto built = transport_->exchange(bad);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), WireFailure::Build);
}

TEST_F(WinHttpTransport, ASilentServiceFailsTheExchangeAfterTheStallLimit) {
  control("/silent", {{"on", true}});
  set_stall_limit_for_tests(1500ms);
  auto start = std::chrono::steady_clock::now();
  auto reply = get("/t/silent");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), WireFailure::Send);
  // The bounds are wide around the 1.5 s limit: the lower one shows that the transport really
  // waited, the upper one that the limit and not some longer default ended the wait.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 20s);
  set_stall_limit_for_tests(std::nullopt);
  control("/silent", {{"on", false}, {"answer_held", false}});
}

// The test CA joins the prefix's trusted roots (the tests' own step; the
// transport reads no CA file on Windows).
bool trust_test_ca(const std::string& pem_file) {
  std::ifstream in(pem_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  DWORD size = 0;
  // The first call has no output buffer and only reports the decoded size. The second fills a
  // buffer of that size with the DER bytes.
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return false;
  }
  HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (root == nullptr) return false;
  // Replacing an existing entry lets the test run repeatedly on the same prefix without failing on
  // a certificate that is already there.
  bool added = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                  size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(root, 0);
  return added;
}

TEST(WinHttpTransportTls, ATestCaInThePrefixsRootsIsTrusted) {
  const char* base = std::getenv("VELORIN_FAKE_TLS_BASE");
  const char* ca = std::getenv("VELORIN_FAKE_TLS_CA");
  if (base == nullptr || ca == nullptr) GTEST_SKIP() << "no TLS fake service named";
  // Before the first TLS exchange: the system reads its roots once.
  ASSERT_TRUE(trust_test_ca(ca));
  // By its DNS name: Wine matches no IP address in a certificate.
  std::string url = std::string(base) + "/t/tls";
  if (auto at = url.find("127.0.0.1"); at != std::string::npos) url.replace(at, 9, "localhost");
  WireRequest r;
  r.url = url;
  auto trusted = default_transport()->exchange(r);
  ASSERT_TRUE(trusted);
  // Any status will do, since getting an answer at all means that the TLS handshake accepted the
  // certificate.
  EXPECT_GT(trusted->status, 0);
}

}  // namespace
}  // namespace velorin::service
