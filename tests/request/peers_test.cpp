// The request layer against real peers on 127.0.0.1: slow links through a
// relay, each kind of transport failure with its cause, a real forward
// proxy (squid) read from the environment as Linux programs read it, the
// trust the environment names, and a real web server (nginx) that
// compresses and redirects.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "request/http.h"
#include "service/account.h"
#include "service/probes.h"
#include "service/password_auth.h"
#include "tests/fake_service/fake_service.h"
#include "tests/request/peers.h"
#include "tests/support/scratch_home.h"

namespace velorin::request {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Nginx;
using testing::Relay;
using testing::ScopedEnv;
using testing::ScriptedServer;
using testing::Squid;

constexpr auto kShortStall = 600ms;

SendResult get(const std::string& url) {
  Request r;
  r.url = url;
  return Client(RedirectPolicy::ClientDefault).send(r);
}

// No proxy variable of the machine's own reaches these tests unless a
// test sets one.
class NoProxyVariables {
 protected:
  ScopedEnv a{"http_proxy", nullptr}, b{"HTTP_PROXY", nullptr}, c{"https_proxy", nullptr},
      d{"HTTPS_PROXY", nullptr}, e{"all_proxy", nullptr}, f{"ALL_PROXY", nullptr}, g{"no_proxy", nullptr},
      h{"NO_PROXY", nullptr};
};

class Peers : public ::testing::Test, protected NoProxyVariables {
 protected:
  void SetUp() override { set_test_ca_file(::velorin::testing::test_certificates().ca_file); }
  void TearDown() override {
    set_stall_limit_for_tests(std::nullopt);
    set_test_ca_file(std::nullopt);
  }
};

TEST_F(Peers, ATransferThatKeepsMovingOnTheWireIsNeverCut) {
  set_stall_limit_for_tests(kShortStall);
  FakeService fake(FakeService::Scheme::Https);
  const std::string body(64, 'x');
  // A type the fake does not compress, so the whole body is on the wire.
  fake.answer("/capabilities", {200, body, "application/octet-stream"});
  Relay relay(fake.port());
  const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/capabilities";
  // The handshake at full speed, then the same connection slowed: the
  // answer's one TLS record takes many stall limits to arrive, a byte
  // at a time well inside the limit.
  ASSERT_TRUE(get(url)) << "first exchange";
  relay.set_pace(kShortStall / 12);
  auto start = std::chrono::steady_clock::now();
  std::size_t before = relay.bytes_to_client();
  SendResult slow = get(url);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(slow->body, body);
  EXPECT_GT(std::chrono::steady_clock::now() - start, kShortStall * 4);
  EXPECT_GT(relay.bytes_to_client() - before, body.size());
}

TEST_F(Peers, AHeaderLineThatTricklesInIsProgress) {
  set_stall_limit_for_tests(kShortStall);
  ScriptedServer server([](int fd) {
    char buffer[4096];
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    std::string head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(40, 'a') + "\r\nContent-Length: 2\r\n\r\n{}";
    for (char c : head) {
      ::send(fd, &c, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(kShortStall / 8);
    }
  });
  SendResult reply = get("http://127.0.0.1:" + std::to_string(server.port()) + "/x");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "{}");
}

TEST_F(Peers, ASilentPeerFailsAtTheBoundAndSaysSo) {
  set_stall_limit_for_tests(kShortStall);
  testing::LoopbackListener mute;  // never accepts: the handshake hears nothing
  const std::string url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/capabilities";
  auto start = std::chrono::steady_clock::now();
  SendResult r = get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + url + "): no answer for 600 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShortStall - 50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kShortStall + 20s);
}

// An HTTPS server with one of the test's faulty certificates.
class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) { start(); }
  ~TlsServer() {
    server_.stop();
    thread_.join();
  }
  // One that speaks TLS 1.0 and nothing later.
  struct Tls10Only {};
  TlsServer(const std::string& cert, const std::string& key, Tls10Only)
      : server_([&](SSL_CTX& ctx) {
          SSL_CTX_set_security_level(&ctx, 0);
          SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
          SSL_CTX_set_max_proto_version(&ctx, TLS1_VERSION);
          return SSL_CTX_use_certificate_file(&ctx, cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
                 SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
        }) {
    start();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void start() {
    server_.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_until([this] { return server_.is_running(); });
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Peers, EveryFailureNamesItsCause) {
  const auto& certs = ::velorin::testing::test_certificates();
  TlsServer expired(certs.expired_cert_file, certs.key_file);
  TlsServer other_name(certs.other_name_cert_file, certs.key_file);
  TlsServer self_signed(certs.self_signed_cert_file, certs.key_file);
  TlsServer stranger(certs.stranger_cert_file, certs.stranger_key_file);
  TlsServer old_tls(certs.cert_file, certs.key_file, TlsServer::Tls10Only{});
  ScriptedServer reset([](int fd) {
    char buffer[4096];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    linger hard{1, 0};  // closing sends a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  ScriptedServer huge_head([](int fd) {
    char buffer[4096];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    std::string head = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  });
  ScriptedServer nothing([](int fd) {
    char buffer[4096];
    (void)::recv(fd, buffer, sizeof buffer, 0);
  });
  const int closed = testing::free_loopback_port();
  auto plain = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/x"; };

  struct Case {
    std::string url;
    std::string cause;
  };
  const Case cases[] = {
      {expired.url(), "the server's certificate has expired"},
      {other_name.url(), "the certificate is for another name (other.example)"},
      {self_signed.url(), "the server's certificate is self-signed"},
      {stranger.url(), "the server's certificate is not from a trusted authority"},
      {old_tls.url(), "the server offers no TLS version of 1.2 or later"},
      {plain(reset.port()), "the connection was reset"},
      {plain(huge_head.port()), "the answer's header is too large"},
      {plain(nothing.port()), "the server closed the connection without an answer"},
      {"https://name.invalid/x", "the name could not be resolved (name.invalid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SendResult r = get(c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + c.url + "): " + c.cause);
  }
  SendResult refused = get(plain(closed));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request for url (" + plain(closed) + "): could not connect"))
      << refused.error();
}

TEST_F(Peers, AProxysRefusalNamesItsCauseAndNoPassword) {
  Squid open;
  Squid guarded("ann", "s3cret-pw");
  ASSERT_TRUE(open.started() && guarded.started()) << "squid did not start";
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/x", {200, "{}"});
  const int closed = testing::free_loopback_port();
  const std::string dead = "https://127.0.0.1:" + std::to_string(closed) + "/x";

  struct Case {
    std::string proxy;
    std::string url;
    std::string cause;
  };
  const std::string with_password = "http://ann:s3cret-pw@127.0.0.1:" + std::to_string(guarded.port());
  const std::string wrong_password = "http://ann:wrong-pw@127.0.0.1:" + std::to_string(guarded.port());
  const Case cases[] = {
      {guarded.address(), fake.url("/x"), "the proxy asks for a password (407)"},
      {wrong_password, fake.url("/x"), "the proxy refused its user name or password (407)"},
      {open.address(), dead, "the proxy could not reach the service (503)"},
      {"http://proxy.invalid:3128", fake.url("/x"), "the proxy's name could not be resolved (http://proxy.invalid:3128)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv proxy("https_proxy", c.proxy.c_str());
    SendResult r = get(c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + c.url + "): " + c.cause);
    EXPECT_EQ(r.error().find("pw"), std::string::npos);
  }
  {
    const std::string down = "http://127.0.0.1:" + std::to_string(closed);
    ScopedEnv proxy("https_proxy", down.c_str());
    SendResult r = get(fake.url("/x"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error sending request for url (" + fake.url("/x") +
                                      "): could not connect to the proxy (" + down + ")"))
        << r.error();
  }
  ScopedEnv proxy("https_proxy", with_password.c_str());
  SendResult through = get(fake.url("/x"));
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->body, "{}");
}

// Which proxy the environment's variables choose, as squid's own log shows.
TEST_F(Peers, ProxyVariablesAreReadInBothCasesLowerFirst) {
  Squid squid;
  ASSERT_TRUE(squid.started()) << "squid did not start";
  FakeService fake(FakeService::Scheme::Http);
  // Each answer closes its connection, so squid logs it at once.
  fake.answer("/x", {200, "{}", "application/json", {{"Connection", "close"}}});
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  const std::string port = std::to_string(fake.port());

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    bool through_proxy;
  };
  const Case cases[] = {
      {"lower case", {{"http_proxy", squid.address()}}, true},
      {"upper case", {{"HTTP_PROXY", squid.address()}}, true},
      {"lower before upper", {{"http_proxy", squid.address()}, {"HTTP_PROXY", dead}}, true},
      {"all_proxy", {{"all_proxy", squid.address()}}, true},
      {"ALL_PROXY under http_proxy", {{"ALL_PROXY", dead}, {"http_proxy", squid.address()}}, true},
      {"no_proxy by address", {{"http_proxy", dead}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY by address", {{"http_proxy", dead}, {"NO_PROXY", "example.com, 127.0.0.1"}}, false},
      {"no_proxy with this port", {{"http_proxy", dead}, {"no_proxy", "127.0.0.1:" + port}}, false},
      {"no_proxy for another port", {{"http_proxy", squid.address()}, {"no_proxy", "127.0.0.1:1"}}, true},
      {"no_proxy of a range", {{"http_proxy", dead}, {"no_proxy", "127.0.0.0/8"}}, false},
      {"no_proxy of another domain", {{"http_proxy", squid.address()}, {"no_proxy", "*.corp.example"}}, true},
  };
  int logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : c.env) set.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    const std::string url = fake.url("/x?case=" + std::to_string(logged));
    SendResult r = get(url);
    ASSERT_TRUE(r) << r.error();
    if (c.through_proxy) {
      EXPECT_TRUE(testing::wait_until([&] { return squid.access_log().find(url) != std::string::npos; }))
          << squid.access_log();
    } else {
      EXPECT_EQ(squid.access_log().find(url), std::string::npos);
    }
    ++logged;
  }
}

TEST(NoProxyList, TakesTheFormsCurlDoesNot) {
  struct Case {
    const char* list;
    std::uint16_t port;
    const char* out;
  };
  const Case cases[] = {
      {"*.corp.example", 443, ".corp.example"},
      {"[::1]", 443, "::1"},
      {"[::1]:8443, host:443", 8443, "::1"},
      {"host:8080,other", 443, "other"},
      {"host:443", 443, "host"},
      {"::1, fe80::1", 80, "::1,fe80::1"},
      {" a ,, b ", 80, "a,b"},
      {"*", 80, "*"},
      {"10.0.0.0/8", 80, "10.0.0.0/8"},
  };
  for (const Case& c : cases) EXPECT_EQ(no_proxy_for(c.list, c.port), c.out) << c.list;
}

// The trust of a CA that only SSL_CERT_FILE (CURL_CA_BUNDLE, SSL_CERT_DIR)
// names, with no test CA setting: the system's store alone refuses the
// fake service (tests/service), the named file lets it through. The store
// is read once per process: each test runs in a process of its own.
TEST(Trust, ACaNamedBySslCertFileIsTrusted) {
  NoProxyVariables none;
  ScopedEnv file("SSL_CERT_FILE", ::velorin::testing::test_certificates().ca_file.c_str());
  set_test_ca_file(std::nullopt);
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/x", {200, "{}"});
  SendResult r = get(fake.url("/x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "{}");
  FakeService stranger(FakeService::Scheme::HttpsStranger);
  EXPECT_FALSE(get(stranger.url("/x")));
}

TEST(Trust, ACaBundleNamedByCurlCaBundleIsTrusted) {
  NoProxyVariables none;
  ScopedEnv bundle("CURL_CA_BUNDLE", ::velorin::testing::test_certificates().ca_file.c_str());
  set_test_ca_file(std::nullopt);
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/x", {200, "{}"});
  SendResult r = get(fake.url("/x"));
  ASSERT_TRUE(r) << r.error();
}

TEST(Trust, ACaFolderNamedBySslCertDirIsTrusted) {
  NoProxyVariables none;
  testing::ScratchFolder dir;
  const auto& certs = ::velorin::testing::test_certificates();
  // OpenSSL finds a folder's certificates by their subject hash.
  std::string hash;
  if (FILE* p = ::popen(("openssl x509 -noout -subject_hash -in '" + certs.ca_file + "'").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p) != nullptr) hash = line;
    ::pclose(p);
  }
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  ASSERT_FALSE(hash.empty());
  std::filesystem::copy_file(certs.ca_file, dir.file(hash + ".0"));
  ScopedEnv folder("SSL_CERT_DIR", dir.path().c_str());
  FakeService fake(FakeService::Scheme::Https);
  fake.answer("/x", {200, "{}"});
  SendResult r = get(fake.url("/x"));
  ASSERT_TRUE(r) << r.error();
}

// nginx over TLS and HTTP/2 in front of the fake service, compressing and
// redirecting as a deployment does.
class ThroughNginx : public Peers {
 protected:
  void SetUp() override {
    Peers::SetUp();
    const auto& certs = ::velorin::testing::test_certificates();
    const std::string upstream = "http://127.0.0.1:" + std::to_string(fake.port());
    nginx = std::make_unique<Nginx>(
        "server {\n"
        "  listen 127.0.0.1:{port};\n"
        "  access_log {dir}/plain.log;\n"
        "  location / { return 200 'plain'; }\n"
        "}\n"
        "server {\n"
        "  listen 127.0.0.1:{tls_port} ssl http2;\n"
        "  ssl_certificate {cert};\n  ssl_certificate_key {key};\n"
        "  gzip on; gzip_types application/json; gzip_min_length 20;\n"
        // The answer comes uncompressed from the fake service; nginx
        // compresses it.
        "  proxy_set_header Accept-Encoding \"\";\n"
        "  location /gzip/ { gzip on; proxy_pass " + upstream + "/; }\n"
        "  location /br/ { gzip off; brotli on; brotli_types application/json; brotli_min_length 20; proxy_pass " +
            upstream + "/; }\n"
        "  location = /moved/api/update_user { return 301 /api/update_user; }\n"
        "  location = /moved/api/load_session { return 301 http://127.0.0.1:{port}$request_uri; }\n"
        "  location /moved/api/ { proxy_pass " + upstream + "/; }\n"
        "  location /api/ { proxy_pass " + upstream + "/; }\n"
        "}\n",
        certs.cert_file, certs.key_file);
    ASSERT_TRUE(nginx->started()) << nginx->error_log();
  }

  std::string tls(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(nginx->tls_port()) + path; }

  velorin::testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Http};
  std::unique_ptr<Nginx> nginx;
};

TEST_F(ThroughNginx, CompressedAnswersAreDecoded) {
  std::string big = "[";
  for (int i = 0; i < 2000; ++i) big += std::string(i ? "," : "") + R"({"id":"n)" + std::to_string(i) + R"(","read":false})";
  big += "]";
  fake.answer("/notification_events", {200, big});
  for (const char* coding : {"gzip", "br"}) {
    SCOPED_TRACE(coding);
    SendResult r = get(tls(std::string("/") + coding + "/notification_events"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, big);
    const Header* encoding = nullptr;
    for (const auto& h : r->headers)
      if (header_names_equal(h.name, "Content-Encoding")) encoding = &h;
    ASSERT_NE(encoding, nullptr) << "the answer came uncompressed";
    EXPECT_EQ(encoding->value, coding);
  }
}

TEST_F(ThroughNginx, AnUpperCaseSchemeIsHttps) {
  fake.add_user("ann", "pw", "tok-ann", "u-ann");
  home.write(".velorin-desktop/config.json", R"({"use_keychain": false})");
  for (const char* scheme : {"HTTPS://", "Https://"}) {
    SCOPED_TRACE(scheme);
    std::string typed = scheme + std::string("127.0.0.1:") + std::to_string(nginx->tls_port()) + "/api";
    ASSERT_EQ(service::login_user(typed, "ann", "pw"), Json(nullptr));
  }
  // An http address is made https, and a port that speaks plain HTTP
  // then fails with a text that says the address was changed.
  std::string typed = "HTTP://127.0.0.1:" + std::to_string(nginx->port()) + "/api";
  Reply r = service::login_user(typed, "ann", "pw");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (https://127.0.0.1:" + std::to_string(nginx->port()) +
                                    "/api/login): "))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(" (the address was changed to https)")) << r.error();
}

TEST_F(ThroughNginx, AWriteMovedBy301IsSentAgainAsTheWriteItIs) {
  fake.add_user("ann", "pw", "tok-ann", "u-ann");
  home.write(".velorin-desktop/config.json",
             R"({"use_keychain": false, "auth_token": "tok-ann", "base_url": ")" + tls("/moved/api") + R"("})");
  Reply r = service::update_account_profile(std::nullopt, std::string("Ann B"), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  auto writes = fake.requests_to("/update_user");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "POST");
  EXPECT_EQ(writes[0].body, "name=Ann+B");
}

TEST_F(ThroughNginx, TheSessionTokenInTheAddressNeverFollowsARedirectToHttp) {
  fake.add_user("ann", "pw", "tok-ann", "u-ann");
  Reply r = service::check_auth_status(tls("/moved/api"), std::string("tok-ann"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error following redirect for url (" + tls("/moved/api") +
                                    "/load_session?auth_token=REDACTED): credentials are not sent to another origin"))
      << r.error();
  EXPECT_EQ(r.error().find("tok-ann"), std::string::npos);
  // The plain port was never asked, so its log holds no token.
  EXPECT_TRUE(testing::wait_until([&] { return nginx->access_log().find("/moved/api/load_session") != std::string::npos; }));
  EXPECT_EQ(nginx->file("plain.log"), "");
  EXPECT_TRUE(fake.requests_to("/load_session").empty());
}

}  // namespace
}  // namespace velorin::request
