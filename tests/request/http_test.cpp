// The request layer against the fake service over plain HTTP: the hand
// loop, the client's own redirect handling in each policy, the client's
// failure texts and the Auth-Token header forms.
#include <gtest/gtest.h>

#include <thread>

#include "request/http.h"
#include "tests/fake_service/fake_service.h"

namespace velorin::request {
namespace {

using testing::Canned;
using testing::FakeService;

// A loopback peer that answers one connection with bytes that are not HTTP.
class NotHttpPeer {
 public:
  // The thread is started in the body rather than the initialiser list, because its lambda uses
  // listener_, which has to be built by then. The text it answers with has no status line, so a
  // client cannot take it for an HTTP reply.
  NotHttpPeer() : listener_(1) {
    thread_ = std::thread([this] { listener_.answer_next("garbage here\r\n\r\n"); });
  }
  // The listener is shut before the join, since the thread may still be waiting in answer_next for
  // a connection that no test makes. With the two calls swapped, the join could wait for that
  // connection.
  ~NotHttpPeer() {
    listener_.shut();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
  }

 private:
  testing::LoopbackListener listener_;
  std::thread thread_;
};

// Gives each test its own pair of fake services. A redirect within fake stays on one origin, while
// one from fake to other changes the port and so crosses origins, which is what the tests on
// tokens and credentials rely on.
class RequestLayer : public ::testing::Test {
 protected:
  FakeService fake;
  FakeService other;  // another origin (another port)

  // Registers the common end point of the redirect chains. It is also called by hand in the middle
  // of a test that clears the service between rounds, so it has to stay repeatable.
  void SetUp() override { fake.answer("/done", {200, R"({"ok":true})"}); }

  // /r1 -> /r2 -> ... -> /rN -> /done
  void chain(int redirects, int status = 302) {
    // Only the last link points at /done: chain(3) registers /r1 to /r2, /r2 to /r3 and /r3 to
    // /done, so a client that follows them all makes four requests.
    for (int i = 1; i <= redirects; ++i)
      fake.redirect("/r" + std::to_string(i), status, i == redirects ? "/done" : "/r" + std::to_string(i + 1));
  }

  static Request post(std::string url, Json body = Json{{"name", "x"}}) {
    Request r;
    r.method = Method::Post;
    r.url = std::move(url);
    r.body = std::move(body);
    return r;
  }
  // Leaves the method at the default of Request. Tests that need DELETE start from this helper and
  // overwrite the method afterwards.
  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
};

// Three redirects are the most the hand loop follows, so this is the longest chain that still
// succeeds. It uses 303 because that is the status after which HTTP clients commonly switch to
// GET, which must not happen here.
TEST_F(RequestLayer, HandLoopFollowsThreeRedirectsRepeatingTheFirstRequest) {
  chain(3, 303);
  Client client(RedirectPolicy::Manual);
  auto reply = post_json_following_redirects(client, fake.url("/r1"), Json{{"b", 2}, {"a", 1}}, "Login");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->url.href(), fake.url("/done"));
  EXPECT_EQ(reply->body, R"({"ok":true})");
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "POST");  // 303 included: the first request is repeated
    // The body was built with b before a and is expected with a first: the text sent follows the
    // key order of the Json type, not the order of writing.
    EXPECT_EQ(r.body, R"({"a":1,"b":2})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.header("User-Agent"));
    EXPECT_FALSE(r.header("Auth-Token"));
  }
}

// One link more than the loop accepts: /r1 to /r4 are requested, and the answer of /r4 is a
// redirect again. The loop stops there, so /done is not asked and the log holds four requests, not
// five.
TEST_F(RequestLayer, HandLoopGivesUpWhenTheFourthRequestIsRedirected) {
  chain(4);
  Client client(RedirectPolicy::Manual);
  auto reply = post_json_following_redirects(client, fake.url("/r1"), Json::object(), "Login");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Login failed: too many redirects");
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(RequestLayer, HandLoopNeedsAUsableLocation) {
  // A missing Location and an unusable one give the same error. The first two cases have no such
  // header, the third has the control byte 0x01 in its value and the fourth the non-ASCII bytes C3
  // A9. The second field is the status text expected inside the message.
  const std::pair<Canned, std::string> cases[] = {
      {{304, ""}, "304 Not Modified"},
      {{302, "", "text/plain", {}}, "302 Found"},
      {{301, "", "text/plain", {{"Location", "/done\x01"}}}, "301 Moved Permanently"},
      {{307, "", "text/plain", {{"Location", "/d\xC3\xA9"}}}, "307 Temporary Redirect"},
  };
  for (const auto& [canned, status] : cases) {
    fake.answer("/bad", canned);
    Client client(RedirectPolicy::Manual);
    auto reply = post_json_following_redirects(client, fake.url("/bad"), Json::object(), "Sign-up");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Sign-up redirect (" + status + ") from " + fake.url("/bad") + " with no Location header");
  }
}

// The target is resolved against the URL that sent the redirect: from /a/b the base folder is /a/,
// the two dots climb to the root, and ../done?x=1 becomes /done?x=1. The 201 shows that the final
// status is handed through and not turned into 200.
TEST_F(RequestLayer, HandLoopResolvesRelativeTargetsAndRequestsUnresolvableOnesAsGiven) {
  fake.redirect("/a/b", 302, "../done?x=1");
  fake.answer("/done", {201, "{}"});
  Client client(RedirectPolicy::Manual);
  auto reply = post_json_following_redirects(client, fake.url("/a/b"), Json::object(), "Login");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->url.href(), fake.url("/done?x=1"));
  EXPECT_EQ(reply->status, 201);

  // The bracket opens an IPv6 host that is not closed, so this target cannot be parsed or
  // resolved. The loop still tries it as it stands, and the failure is the client's own builder
  // error, not the missing Location text.
  fake.redirect("/a/b", 302, "http://[oops");
  reply = post_json_following_redirects(client, fake.url("/a/b"), Json::object(), "Login");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "builder error");
}

TEST_F(RequestLayer, HandLoopAppendsTheQueryToEveryRequestTargetQueriesIncluded) {
  // The second target carries a query of its own, the third already holds
  // our pairs: both keep what they have and get the pairs after it.
  fake.redirect("/start", 302, "/next");
  fake.redirect("/next", 307, "/again?page=9");
  fake.redirect("/again", 303, "/done?page=1&q=a+b%26c");
  Request request = get(fake.url("/start"));
  // The pairs are form-encoded when appended: the space in "a b&c" becomes a plus sign and the
  // ampersand %26, giving q=a+b%26c. Unencoded, the ampersand would split the value into two
  // pairs.
  request.query = {{"page", "1"}, {"q", "a b&c"}};
  Client client(RedirectPolicy::Manual);
  auto reply = send_following_redirects(client, request, "Reset");
  ASSERT_TRUE(reply) << reply.error();
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/start?page=1&q=a+b%26c");
  EXPECT_EQ(log[1].target, "/next?page=1&q=a+b%26c");
  EXPECT_EQ(log[2].target, "/again?page=9&page=1&q=a+b%26c");
  EXPECT_EQ(log[3].target, "/done?page=1&q=a+b%26c&page=1&q=a+b%26c");
  EXPECT_EQ(reply->url.href(), fake.url("/done?page=1&q=a+b%26c&page=1&q=a+b%26c"));
}

// The path is /same to /hop on one origin, then /done on the other. The token has to survive the
// first redirect and be gone after the second, so dropping it at every redirect would fail here as
// much as keeping it throughout.
TEST_F(RequestLayer, HandLoopKeepsTheTokenOnItsOwnOrigin) {
  other.answer("/done", {200, "{}"});
  fake.redirect("/same", 302, "/hop");
  fake.redirect("/hop", 302, other.url("/done"));
  Request request = get(fake.url("/same"));
  request.token = AuthToken{"tok-1", TokenForm::Checked};
  request.headers = {{"X-Kind", "probe"}};
  Client client(RedirectPolicy::Manual);
  auto reply = send_following_redirects(client, request, "Reset");
  ASSERT_TRUE(reply) << reply.error();
  auto mine = fake.requests();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].header("Auth-Token"), "tok-1");
  EXPECT_EQ(mine[1].header("Auth-Token"), "tok-1");
  auto theirs = other.requests();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_FALSE(theirs[0].header("Auth-Token"));
  // Only the token is withheld from the other origin; ordinary headers of the request still travel
  // with it.
  EXPECT_EQ(theirs[0].header("X-Kind"), "probe");
}

// A token header can be left off and the redirect followed, but the loop repeats the body
// unchanged, so a body with a password makes it stop with an error instead. The empty log of the
// other service shows that the refusal comes before any request to it.
TEST_F(RequestLayer, HandLoopDoesNotCarryAPasswordToAnotherOrigin) {
  fake.redirect("/login", 307, other.url("/login"));
  Client client(RedirectPolicy::Manual);
  auto reply = post_json_following_redirects(client, fake.url("/login"),
                                             Json{{"username", "ann"}, {"password", "pw"}}, "Login");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Login redirect from " + fake.url("/login") + " to " + other.url("/login") +
                               " refused: credentials are not sent to another origin");
  EXPECT_TRUE(other.requests().empty());
  // The message quotes both URLs, so it is checked that the password value is not quoted with
  // them. The value "pw" does not occur in the expected text by chance, which keeps the search
  // meaningful.
  EXPECT_EQ(reply.error().find("pw"), std::string::npos);
}

TEST_F(RequestLayer, ClientPoliciesFollowUpToTheirLimit) {
  struct Case {
    RedirectPolicy policy;
    int redirects;
    bool ok;
  };
  // Each policy is tried at its limit and one past it: three and four redirects for Limited3, ten
  // and eleven for ClientDefault.
  const Case cases[] = {
      {RedirectPolicy::Limited3, 3, true},     {RedirectPolicy::Limited3, 4, false},
      {RedirectPolicy::ClientDefault, 10, true}, {RedirectPolicy::ClientDefault, 11, false},
  };
  for (const auto& c : cases) {
    // All rounds share one service, so the leftovers of the previous chain and its log are cleared
    // first. SetUp follows to register /done again, and only then is the new chain laid; the
    // request counts below depend on the empty log.
    fake.clear_switches();
    fake.clear_log();
    SetUp();
    chain(c.redirects);
    Client client(c.policy);
    auto reply = client.send(get(fake.url("/r1")));
    SCOPED_TRACE(c.redirects);
    if (c.ok) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->url.href(), fake.url("/done"));
      EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(c.redirects + 1));
    } else {
      // A chain that is too long fails at its last link. With Limited3 and four redirects, /r1 to
      // /r4 are requested and the redirect from /r4 is refused, so the error names /r4 and four
      // requests are logged.
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(),
                "error following redirect for url (" + fake.url("/r" + std::to_string(c.redirects)) + ")");
      EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(c.redirects));
    }
  }
}

// Under Manual a redirect is a successful reply and not an error. The hand loop builds on this: it
// needs to see the 302 itself to decide about the next request.
TEST_F(RequestLayer, ManualClientReturnsTheRedirectItself) {
  chain(1);
  Client client(RedirectPolicy::Manual);
  auto reply = client.send(get(fake.url("/r1")));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(fake.requests().size(), 1u);
}

// A write is never turned into a body-less GET: every redirect status
// re-sends it with its method and body, as the hand loop does.
TEST_F(RequestLayer, ClientRedirectsResendAWriteAsItIs) {
  Client client(RedirectPolicy::Limited3);
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // Each status gets its own pair of paths, so that the log of the target holds just the one
    // request of this round.
    const std::string from = "/moved" + std::to_string(status);
    const std::string to = "/done" + std::to_string(status);
    fake.redirect(from, status, to);
    ASSERT_TRUE(client.send(post(fake.url(from))));
    auto log = fake.requests_to(to);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, R"({"name":"x"})");
  }
  fake.redirect("/gone", 302, "/done");
  Request removal = get(fake.url("/gone"));
  removal.method = Method::Delete;
  ASSERT_TRUE(client.send(removal));
  // The first entry is the right one to look at, because the rounds above ended at paths such as
  // /done301 and none of them asked /done itself.
  EXPECT_EQ(fake.requests_to("/done").at(0).method, "DELETE");
}

// Covers both ways the client protects secrets at an origin change: a token header is left off and
// the redirect followed, while a body with a credential makes the client refuse the redirect.
TEST_F(RequestLayer, ClientRedirectDropsTheTokenAtAnotherOrigin) {
  other.answer("/done", {200, "{}"});
  fake.redirect("/go", 302, other.url("/done"));
  Request request = get(fake.url("/go"));
  request.token = AuthToken{"tok-2", TokenForm::Builder};
  Client client(RedirectPolicy::ClientDefault);
  ASSERT_TRUE(client.send(request));
  EXPECT_EQ(fake.requests().at(0).header("Auth-Token"), "tok-2");
  EXPECT_FALSE(other.requests().at(0).header("Auth-Token"));

  fake.redirect("/go", 307, other.url("/done"));
  // The key "token" in the body is enough to count as a credential. The error names the
  // redirecting URL first and the refused target in brackets, unlike the hand loop's sentence,
  // which starts with the action's name.
  Request secret = post(fake.url("/go"), Json{{"token", "reset-me"}});
  auto refused = client.send(secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error following redirect for url (" + fake.url("/go") +
                                 "): credentials are not sent to another origin (" + other.url("/done") + ")");
}

TEST_F(RequestLayer, ClientFailureTexts) {
  Client client(RedirectPolicy::Manual);
  // An address that cannot be parsed is not quoted in the error. The ftp address does parse and
  // fails only for its scheme, so that message names it.
  EXPECT_EQ(client.send(get("")).error(), "builder error");
  EXPECT_EQ(client.send(get("not a url")).error(), "builder error");
  EXPECT_EQ(client.send(get("ftp://127.0.0.1/x")).error(), "builder error for url (ftp://127.0.0.1/x)");

  // Nothing listens on this port, so the connection fails at once. The query carries a secret to
  // show that the URL in the message keeps the auth_token key but has its value replaced.
  std::string closed = "http://127.0.0.1:" + std::to_string(FakeService::unused_port());
  Request probe = get(closed + "/load_session");
  probe.query = {{"auth_token", "s3cret"}};
  // Each text goes on with its cause, which names no secret.
  const std::string refused = client.send(probe).error();
  EXPECT_TRUE(refused.starts_with("error sending request for url (" + closed +
                                  "/load_session?auth_token=REDACTED): could not connect"))
      << refused;
  EXPECT_EQ(refused.find("s3cret"), std::string::npos);

  fake.cut_body("/cut");
  // This peer answers a single connection, so only one request may be sent to it in this test.
  NotHttpPeer peer;
#ifdef _WIN32
  EXPECT_TRUE(client.send(get(fake.url("/cut"))).error().starts_with("error decoding response body for url (" +
                                                                      fake.url("/cut") + ")"));
  EXPECT_TRUE(client.send(get(peer.url("/x"))).error().starts_with("error sending request for url (" + peer.url("/x") + ")"));
#else
  EXPECT_EQ(client.send(get(fake.url("/cut"))).error(),
            "error decoding response body for url (" + fake.url("/cut") + "): the connection closed before the answer's end");
  EXPECT_EQ(client.send(get(peer.url("/x"))).error(),
            "error sending request for url (" + peer.url("/x") + "): the answer is not HTTP");
#endif
}

// An answer past the request's limit is refused while it arrives, in
// every policy and on every hop, with a text that says so.
TEST_F(RequestLayer, AnAnswerPastItsLimitIsRefused) {
  // The limit is inclusive: 65536 bytes are read in full and 65537 are refused.
  fake.answer("/big", {200, std::string(64 * 1024 + 1, 'x'), "text/plain"});
  fake.answer("/just", {200, std::string(64 * 1024, 'x'), "text/plain"});
  fake.redirect("/to-big", 302, "/big");
  for (RedirectPolicy policy : {RedirectPolicy::Manual, RedirectPolicy::Limited3, RedirectPolicy::ClientDefault}) {
    // A Manual client would return the redirect itself, so it asks /big directly while the other
    // two policies arrive there through /to-big. The error names /big in all three, the URL that
    // gave the answer and not the one first asked.
    Request big = get(fake.url(policy == RedirectPolicy::Manual ? "/big" : "/to-big"));
    big.max_body = 64 * 1024;
    auto refused = send_request(policy, big, "Load");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The service's answer is larger than the 64 KiB allowed for url (" + fake.url("/big") + ")");
    Request just = get(fake.url("/just"));
    just.max_body = 64 * 1024;
    auto read = send_request(policy, just, "Load");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->body.size(), 64u * 1024);
  }
  // The unit is spelled by size: 1 takes the singular, 1000 stays in bytes, and 16 << 20 is
  // 16777216 bytes, which is 16 MiB.
  EXPECT_EQ(byte_size_text(1), "1 byte");
  EXPECT_EQ(byte_size_text(1000), "1000 bytes");
  EXPECT_EQ(byte_size_text(16 << 20), "16 MiB");
}

// A refusal with Retry-After keeps the client from asking that endpoint
// again before the time named: the same refusal is answered without a
// request, and the next answer after the wait is the service's.
TEST_F(RequestLayer, RetryAfterIsHonouredAtItsEndpoint) {
  // The two answers are given out in order, one per request that reaches the service. If the
  // second call below were really sent, it would use up the 200, so getting 429 again shows that
  // the client answered by itself.
  fake.script("", "/busy", {Canned{429, R"({"detail":"slow down"})", "application/json", {{"Retry-After", "1"}}},
                            Canned{200, R"({"ok":true})"}});
  Request busy = get(fake.url("/busy"));
  busy.query = {{"page", "1"}};
  Client client(RedirectPolicy::Manual);
  EXPECT_EQ(client.send(busy)->status, 429);
  // The changed query shows that the wait belongs to the endpoint's path: page 2 is held back by
  // the refusal that page 1 received.
  busy.query = {{"page", "2"}};
  EXPECT_EQ(client.send(busy)->status, 429);
  EXPECT_EQ(fake.requests_to("/busy").size(), 1u) << "not asked again while it said to wait";
  EXPECT_EQ(client.send(get(fake.url("/done")))->status, 200) << "other endpoints are asked";
  // Slightly more than the one second named by Retry-After, so that the wait has surely ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(client.send(busy)->status, 200);
  EXPECT_EQ(fake.requests_to("/busy").size(), 2u);
  // A date, or a 500, names no wait that is kept.
  fake.answer("/odd", {503, "", "text/plain", {{"Retry-After", "Wed, 21 Oct 2065 07:28:00 GMT"}}});
  // Both calls have to reach the service, because a Retry-After given as a date is not kept as a
  // wait. The replies themselves do not matter here, only the count.
  client.send(get(fake.url("/odd")));
  client.send(get(fake.url("/odd")));
  EXPECT_EQ(fake.requests_to("/odd").size(), 2u);
}

TEST_F(RequestLayer, TokenFormsApplyTheByteTest) {
  struct Case {
    std::string token;
    TokenForm form;
    std::optional<std::string> sent;  // nullopt: not sent
    bool fails;
  };
  // The two forms differ in what a forbidden byte does. With Checked the header is left out and
  // the request still goes; with Builder the whole request fails. A tab is accepted, while a line
  // feed, 0x7F and NUL are not. The NUL case gives its length, as the literal would otherwise end
  // after "a".
  const Case cases[] = {
      {"abc", TokenForm::Checked, "abc", false},
      {"a\tb", TokenForm::Builder, "a\tb", false},
      {"line\nbreak", TokenForm::Checked, std::nullopt, false},
      {"del\x7f", TokenForm::Checked, std::nullopt, false},
      {"line\nbreak", TokenForm::Builder, std::nullopt, true},
      {std::string("a\0b", 3), TokenForm::Builder, std::nullopt, true},
  };
  for (const auto& c : cases) {
    fake.clear_log();
    Request request = get(fake.url("/done"));
    request.token = AuthToken{c.token, c.form};
    auto reply = Client(RedirectPolicy::Manual).send(request);
    if (c.fails) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "builder error");
      // The failure comes while the request is being built, so nothing may have reached the
      // service.
      EXPECT_TRUE(fake.requests().empty());
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(fake.requests().size(), 1u);
    // The expected value is optional, so this one comparison covers both outcomes: the exact
    // token, or no header at all.
    EXPECT_EQ(fake.requests()[0].header("Auth-Token"), c.sent);
  }
}

TEST_F(RequestLayer, SlowAnswerIsWaitedFor) {
  // The client must not give up on an answer that takes a second and a half. A shorter timeout in
  // the client would break this test.
  fake.delay("/done", std::chrono::milliseconds(1500));
  auto reply = Client(RedirectPolicy::Manual).send(get(fake.url("/done")));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

TEST_F(RequestLayer, FormBodiesAndDeleteGoOutAsGiven) {
  Request form = post(fake.url("/done"));
  // Replaces the JSON body set by post(). The content type follows from the kind of body, and
  // spaces and ampersands are encoded, so "A & B" goes out as A+%26+B.
  form.body = FormBody{{{"name", "A & B"}, {"role", "x"}}};
  ASSERT_TRUE(send_request(RedirectPolicy::ClientDefault, form, "Create"));
  Request del = get(fake.url("/done"));
  del.method = Method::Delete;
  del.query = {{"group_id", "g 1"}};
  ASSERT_TRUE(send_request(RedirectPolicy::Manual, del, "Delete"));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0].body, "name=A+%26+B&role=x");
  EXPECT_EQ(log[1].method, "DELETE");
  EXPECT_EQ(log[1].target, "/done?group_id=g+1");
}

}  // namespace
}  // namespace velorin::request
