// The request frame: base choice, the token header set, the hand redirect
// loop and the failure texts, seen through get_notification_events and
// the triage commands (the loop's every user behaves alike).
#include "collab/request_frame.h"
#include "tests/collab/collab_fixture.h"

namespace velorin::collab {
namespace {

using testing::Canned;
using testing::FakeService;

// The pairs get_notification_events sends when called without filters. The redirect loop appends
// them whole to its targets, so the tests build the expected targets from this text.
const std::string kQuery = "page=1&page_size=100&include_acknowledged=false&include_dismissed=false";

class Frame : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    routes.add_event({{"event_id", "e1"}});
  }
  Reply list() { return call("get_notification_events"); }
};

TEST_F(Frame, FourRedirectsEndTheCallWithoutAFifthRequest) {
  fake.redirect("/notification_events", 302, "/r1");
  for (int i = 1; i <= 4; ++i) fake.redirect("/r" + std::to_string(i), 302, "/r" + std::to_string(i + 1));
  Reply r = list();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many redirects");
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  // The requests go to /notification_events, /r1, /r2 and /r3. The answer of /r3 is the fourth
  // redirect, and it ends the call before /r4 is asked.
  EXPECT_EQ(log[3].path, "/r3");
}

TEST_F(Frame, RedirectWithoutAUsableLocationIsTheFinalAnswer) {
  // The second Location holds the two UTF-8 bytes of é unencoded, the third a control byte. Both
  // count as no Location, so the 3xx itself becomes the failure after one request.
  const std::pair<Canned, std::string> cases[] = {
      {{302, "", "text/plain"}, "302 Found"},
      {{301, "", "text/plain", {{"Location", "/d\xC3\xA9"}}}, "301 Moved Permanently"},
      {{307, "", "text/plain", {{"Location", "/a\x01"}}}, "307 Temporary Redirect"},
  };
  for (const auto& [canned, status] : cases) {
    fake.clear_log();
    fake.answer("/notification_events", canned);
    Reply r = list();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Notifications failed: " + status);
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

TEST_F(Frame, EveryRedirectTargetGetsTheQueryAfterItsOwn) {
  // An absolute path keeps scheme, host and port of the answer; a target
  // that already holds the pairs gets them twice.
  fake.answer("/notification_events", {302, "", "text/plain", {{"Location", "/moved"}}});
  fake.answer("/moved", {302, "", "text/plain", {{"Location", fake.url("/again?page=7")}}});
  fake.answer("/again", {302, "", "text/plain", {{"Location", "/last?" + kQuery}}});
  fake.answer("/last", {200, R"({"events":[],"total_count":0})"});
  Reply r = list();
  ASSERT_TRUE(r) << r.error();
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/notification_events?" + kQuery);
  EXPECT_EQ(log[1].target, "/moved?" + kQuery);
  // The target has a query already, so the pairs join it with & instead of ?. Its page=7 stays in
  // front and page=1 follows; nothing is merged.
  EXPECT_EQ(log[2].target, "/again?page=7&" + kQuery);
  EXPECT_EQ(log[3].target, "/last?" + kQuery + "&" + kQuery);
  for (const auto& req : log) EXPECT_EQ(req.header("Auth-Token"), "tok-1");
}

TEST_F(Frame, A303KeepsThePostAndItsBody) {
  // Clients commonly turn a POST into a GET on a 303. This loop repeats method, body and content
  // type instead; as a GET the note would be lost.
  fake.answer("/notification_events/e1/share", {303, "", "text/plain", {{"Location", "/shared"}}});
  fake.answer("/shared", {200, R"({"ok":1})"});
  Reply r = call("share_notification_event", {{"eventId", "e1"}, {"note", "hi"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"ok", 1}}));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& req : log) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, R"({"note":"hi"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
  }
}

TEST_F(Frame, TheTokenStaysOnItsOwnOriginAndOffPlainHttp) {
  FakeService other{FakeService::Scheme::Https};
  FakeService plain{FakeService::Scheme::Http};
  other.answer("/elsewhere", {200, R"({"events":[]})"});
  plain.answer("/clear", {200, R"({"events":[]})"});
  for (auto* target : {&other, &plain}) {
    std::string path = target == &other ? "/elsewhere" : "/clear";
    fake.clear_log();
    // The first hop stays on the fake and keeps the token. The second goes to a service on another
    // port, which makes it another origin even over HTTPS: the query goes along, the token does
    // not.
    fake.redirect("/notification_events", 302, "/hop");
    fake.redirect("/hop", 307, target->url(path));
    Reply r = list();
    ASSERT_TRUE(r) << r.error();
    auto mine = fake.requests();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[1].header("Auth-Token"), "tok-1");
    auto theirs = target->requests();
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_FALSE(theirs[0].header("Auth-Token")) << path;
    EXPECT_EQ(theirs[0].target, path + "?" + kQuery);
  }
  // Once off, the token does not come back when the chain returns home.
  fake.clear_log();
  other.clear_log();
  other.redirect("/elsewhere", 302, fake.url("/home"));
  fake.answer("/home", {200, R"({"events":[]})"});
  // The chain runs from the fake to the other service and back to /home. A check of the hop's
  // origin alone would add the token again there, so the loop has to remember that it was taken
  // off.
  fake.redirect("/notification_events", 302, other.url("/elsewhere"));
  ASSERT_TRUE(list());
  EXPECT_FALSE(fake.requests_to("/home").at(0).header("Auth-Token"));
}

// A reply object whose `events` nests arrays to `depth` levels in all.
std::string nested(std::size_t depth) {
  // The object counts as one level, so nested(127) holds 126 arrays. depth must be at least 2: at
  // 1 events has no value at all, and at 0 the unsigned subtraction wraps around.
  return R"({"events":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(Frame, StatusBoundaries) {
  struct Case {
    Canned answer;
    std::optional<std::string> error;  // nothing: success
  };
  // Success ends at 299; a 300 without a Location is a failure. The bare word html fails as JSON,
  // while a body that opens a tag is reported as a page, with its status and content type. Nesting
  // is accepted at 127 levels and refused at 128.
  const Case cases[] = {
      {{299, R"({"events":[1]})"}, std::nullopt},
      {{300, "", "text/plain"}, "Notifications failed: 300 Multiple Choices"},
      {{599, "{}"}, "Notifications failed: 599 <unknown status code>"},
      {{502, "{}"}, "Notifications failed: 502 Bad Gateway"},
      {{200, ""}, "error decoding response body"},
      {{200, "html"}, "error decoding response body"},
      {{200, "<html>"}, "The service answered with an unexpected page (HTTP 200, application/json)"},
      // As deep as a JSON decoder takes, and far deeper (refused, not a crash).
      {{200, nested(127)}, std::nullopt},
      {{200, nested(128)}, "error decoding response body"},
      {{200, nested(200000)}, "error decoding response body"},
  };
  for (const auto& c : cases) {
    fake.answer("/notification_events", c.answer);
    Reply r = list();
    SCOPED_TRACE(c.answer.status);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
    }
  }
  // 300 with a Location is followed like any redirect.
  fake.answer("/notification_events", {300, "", "text/plain", {{"Location", "/x"}}});
  fake.answer("/x", {200, R"({"events":[]})"});
  EXPECT_TRUE(list());
}

TEST_F(Frame, BlankBaseAndUnresolvableTargetGiveBuilderError) {
  // A blank apiBase does not fall back to the configured base: the fake there would have answered,
  // yet its log stays empty.
  for (const char* base : {"", "   "}) {
    Reply r = call("get_notification_events", {{"apiBase", base}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "builder error");
  }
  EXPECT_TRUE(fake.requests().empty());

  // The bracket opens an IPv6 host that is not closed, so no URL comes out. The error arises while
  // following, after a first request that did go out.
  fake.redirect("/notification_events", 302, "http://[oops");
  Reply r = list();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "builder error");
}

TEST_F(Frame, ApiBaseArgumentIsNormalisedAndWinsOverTheSettings) {
  settings("https://127.0.0.1:1", Json("tok-1"));
  // The argument lacks a scheme and ends in a slash. The fake speaks TLS, so its answer shows that
  // https was filled in.
  Reply r = call("get_notification_events", {{"apiBase", "127.0.0.1:" + std::to_string(fake.port()) + "/"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Frame, ATokenThatIsNoHeaderValueIsLeftOffSilently) {
  // A line break cannot stand in a header value. This request goes out without the header and gets
  // the service's 401, whereas the document commands stop with "builder error" on a token of this
  // kind.
  settings(fake.base_url(), Json("tok\n1"));
  Reply r = list();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Notifications failed: 401 Unauthorized");
  EXPECT_FALSE(fake.requests().at(0).header("Auth-Token"));

  settings(fake.base_url(), nullptr);
  r = call("acknowledge_notification_event", {{"eventId", "e1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Acknowledge failed: 401 Unauthorized");
  EXPECT_FALSE(fake.requests().at(1).header("Auth-Token"));
}

TEST_F(Frame, RefusedConnectionNamesTheRequestUrl) {
  std::string base = "https://127.0.0.1:" + std::to_string(FakeService::unused_port());
  Reply r = call("get_notification_events", {{"apiBase", base}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (" + base + "/notification_events?" + kQuery +
                                    "): could not connect"))
      << r.error();
}

TEST_F(Frame, GroupRequestReturnsTheFinalStatusWithoutReadingTheBody) {
  request::Client client(request::RedirectPolicy::Manual);
  auto token = request::AuthToken{"tok-1", request::TokenForm::Checked};
  // A 422 with a body that is no JSON still counts as a result: the caller gets the bare status
  // and has to judge it. An error is left for calls without a final answer, such as the loop
  // below.
  fake.answer("/invites", {422, "not json"});
  auto status = send_group_request_following_redirects(client, fake.url("/invites"), token, Json{{"a", 1}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 422);
  auto sent = fake.requests_to("/invites").at(0);
  EXPECT_EQ(sent.body, R"({"a":1})");
  EXPECT_EQ(sent.header("Auth-Token"), "tok-1");

  fake.answer("/invites", {302, "", "text/plain"});
  EXPECT_EQ(send_group_request_following_redirects(client, fake.url("/invites"), token, Json::object()), 302);

  fake.redirect("/invites", 307, "/invites");
  auto looped = send_group_request_following_redirects(client, fake.url("/invites"), token, Json::object());
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Too many redirects");
}

// What reaches the transport for each token form.
class RecordingTransport : public request::Transport {
 public:
  // Keeps a copy of the request and answers 200 without opening a connection, so nothing has to
  // listen on the URL used below.
  request::WireResult exchange(const request::WireRequest& request) override {
    sent.push_back(request);
    request::WireReply reply;
    reply.status = 200;
    reply.body = "{}";
    return reply;
  }
  std::vector<request::WireRequest> sent;
};

TEST(TokenForms, WhatEachFormPutsOnTheWire) {
  // No header and an empty one must stay apart, hence the optional. The return type is written out
  // because the two returns, a string and nullopt, would otherwise clash.
  auto auth_header = [](const request::WireRequest& r) -> std::optional<std::string> {
    for (const auto& h : r.headers)
      if (h.name == "Auth-Token") return h.value;
    return std::nullopt;
  };
  struct Case {
    std::optional<std::string> stored;
    std::optional<request::AuthToken> (*form)(const shell::DesktopConfig&);
    std::optional<std::string> header;  // nothing: no header
    bool sent = true;
  };
  auto always = [](const shell::DesktopConfig& cfg) -> std::optional<request::AuthToken> {
    return request_header_token_always(cfg);
  };
  // A tab is allowed in a header value, a newline or DEL is not. header_set_token then drops the
  // header and the request still goes out; request_header_token lets the send fail. With nothing
  // stored these two add no header, while always sends an empty one.
  const Case cases[] = {
      {"t\t1", header_set_token, "t\t1"},
      {"", header_set_token, ""},
      {"t\n1", header_set_token, std::nullopt},
      {std::nullopt, header_set_token, std::nullopt},
      {"t1", request_header_token, "t1"},
      {std::nullopt, request_header_token, std::nullopt},
      {"t\x7F", request_header_token, std::nullopt, false},
      {std::nullopt, always, ""},
      {"t1", always, "t1"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<RecordingTransport>();
    request::Client client(request::RedirectPolicy::Manual, transport);
    shell::DesktopConfig cfg;
    cfg.auth_token = c.stored;
    request::Request request;
    request.url = "https://127.0.0.1:1/x";
    request.token = c.form(cfg);
    auto reply = client.send(request);
    SCOPED_TRACE(c.stored.value_or("(none)"));
    if (!c.sent) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "builder error");
      EXPECT_TRUE(transport->sent.empty());
      continue;
    }
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(auth_header(transport->sent[0]), c.header);
  }
}

TEST(PathSegment, KeepsEveryIdInsideOneSegment) {
  // The percent sign becomes %25, or a %2F typed in an id would be decoded as a slash. A space is
  // %20 here, not the plus of form encoding. An empty id is accepted and stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"../delete_user", "..%2Fdelete_user"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"x;y=z&w", "x%3By%3Dz%26w"},
      {"ü ~._-", "%C3%BC%20~._-"},
      {"", ""},
  };
  for (const auto& [id, encoded] : cases) EXPECT_EQ(path_segment("docId", id), encoded) << id;
  for (const char* dots : {".", ".."}) {
    auto refused = path_segment("docId", dots);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("docId \"") + dots + "\" cannot be used as a path segment");
  }
}

}  // namespace
}  // namespace velorin::collab
