// What the collaboration commands make of answers that are not the
// service's: a captive portal's page, JSON of the wrong shape, and more
// entries than a page was asked for.
#include <filesystem>

#include "tests/collab/collab_fixture.h"

namespace velorin::collab {
namespace {

namespace fs = std::filesystem;
using testing::Canned;

class Answers : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    home.write(".velorin-desktop/config.json",
               Json{{"use_keychain", false}, {"base_url", fake.base_url()}, {"auth_token", "tok-1"}, {"user_id", "u1"}}
                   .dump());
    routes.add_event({{"event_id", "e1"}});
    routes.add_document({{"document_id", "d1"}, {"title", "Plan"}}, {{"feedback", Json::array()}});
  }
  static std::string text_of(const Reply& r) { return r ? r->dump() : "error: " + r.error(); }
};

struct Command {
  const char* name;
  Json args;
};

const Command kEveryReader[] = {
    {"get_notification_events", Json::object()},
    {"acknowledge_notification_event", {{"eventId", "e1"}}},
    {"dismiss_notification_event", {{"eventId", "e1"}}},
    {"share_notification_event", {{"eventId", "e1"}, {"note", "see"}}},
    {"get_activity", Json::object()},
    {"list_setup_groups", Json::object()},
    {"create_group_for_setup", {{"name", "Team"}}},
    {"send_group_invites", {{"groupId", "g1"}, {"emails", {"a@example.com"}}}},
    {"list_pending_group_invites", Json::object()},
    {"accept_group_invite", {{"token", "inv-1"}}},
    {"get_document_meta", {{"docId", "d1"}}},
    {"get_document_feedback", {{"docId", "d1"}}},
    {"set_document_publish", {{"docId", "d1"}, {"isPublished", true}}},
};

// A portal answers 200 with its sign-in page, itself or after a redirect:
// every command that reads an answer fails with one short text, never the
// page's markup, and none reports a success.
TEST_F(Answers, APortalPageFailsEveryReader) {
  testing::FakeService portal{testing::FakeService::Scheme::Https};
  const std::string markup = "<!DOCTYPE html><html><body><h1>Welcome to Airport Wi-Fi</h1></body></html>";
  portal.answer("/portal", Canned(200, markup, "text/html; charset=utf-8"));
  const std::string page = "The service answered with an unexpected page (HTTP 200, text/html)";
  const std::pair<Canned, std::string> answers[] = {
      {Canned(200, markup, "text/html"), page},
      {Canned(302, "", "text/plain", {{"Location", portal.url("/portal")}}), page},
      {Canned(200, "  " + markup, "text/plain"), "unexpected page (HTTP 200, text/plain)"},
  };
  for (const auto& [answer, text] : answers) {
    fake.answer_every(answer);
    const bool redirected = answer.status == 302;
    for (const auto& c : kEveryReader) {
      std::string got = text_of(call(c.name, c.args));
      EXPECT_TRUE(got.starts_with("error: ")) << c.name << " took the page for a success: " << got;
      // An invitation's token is in its address: it never goes to the
      // portal's origin at all.
      const bool secret_in_address = std::string_view(c.name) == "accept_group_invite";
      const std::string due = redirected && secret_in_address ? "credentials are not sent to another origin" : text;
      EXPECT_NE(got.find(due), std::string::npos) << c.name << ": " << got;
      EXPECT_EQ(got.find("Airport"), std::string::npos) << c.name;
    }
  }
  EXPECT_FALSE(routes.event("e1").contains("acknowledged_at"));
}

// JSON of another shape than the endpoint gives is no empty list: the
// command fails, so the pane keeps what it showed.
TEST_F(Answers, AWrongShapeIsAFailureNotAnEmptyList) {
  struct Case {
    const char* command;
    Json args;
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"get_notification_events", Json::object(), "/notification_events", "[]"},
      {"get_notification_events", Json::object(), "/notification_events", R"({"events":{"e1":{}}})"},
      {"get_notification_events", Json::object(), "/notification_events", R"({"total_count":3})"},
      {"get_activity", Json::object(), "/get_activity_feed", R"([{"user":"a"}])"},
      {"get_activity", Json::object(), "/get_activity_feed", R"({"activities":"none"})"},
      {"list_setup_groups", Json::object(), "/load_groups", R"({"groups":{"g1":{}}})"},
      {"list_pending_group_invites", Json::object(), "/load_groups", "[]"},
      {"list_pending_group_invites", Json::object(), "/load_groups", R"({"groups":7})"},
      {"get_document_meta", {{"docId", "d1"}}, "/load_document_by_id", R"(["d1"])"},
      {"get_document_feedback", {{"docId", "d1"}}, "/documents/d1/feedback", R"([])"},
      {"get_document_feedback", {{"docId", "d1"}}, "/documents/d1/feedback", R"({"feedback":"none"})"},
  };
  for (const auto& c : cases) {
    fake.clear_switches();
    fake.answer(c.path, Canned(200, c.body));
    std::string got = text_of(call(c.command, c.args));
    EXPECT_TRUE(got.starts_with("error: The service answered with an unexpected reply (HTTP 200, "))
        << c.command << " " << c.body << ": " << got;
  }
  // A document without feedback may leave the list out.
  fake.clear_switches();
  fake.answer("/documents/d1/feedback", Canned(200, R"({"doc":"d1"})"));
  EXPECT_EQ(text_of(call("get_document_feedback", {{"docId", "d1"}})), R"({"doc":"d1"})");
}

// No answer holds more entries than the page asked for, however many the
// service sends: 100,000 become the page's own size.
TEST_F(Answers, ListsAreCutToThePageAskedFor) {
  auto many = [](std::size_t n, const char* key) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(Json{{key, "id-" + std::to_string(i)}});
    return list;
  };
  const Json events = many(100000, "event_id");
  fake.answer("/notification_events", Canned(200, Json{{"events", events}, {"total_count", 100000}}.dump()));
  Reply page = call("get_notification_events", {{"page", 1}, {"pageSize", 200}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["events"].size(), 200u);
  EXPECT_EQ((*page)["events"][199]["event_id"], "id-199");
  EXPECT_EQ((*page)["total_count"], 100000);

  fake.answer("/load_groups", Canned(200, Json{{"groups", many(100000, "group_id")}}.dump()));
  Reply explore = call("list_setup_groups", {{"ownOnly", false}, {"pageSize", 30}});
  ASSERT_TRUE(explore) << explore.error();
  EXPECT_EQ((*explore)["groups"].size(), 30u);
  Reply invites = call("list_pending_group_invites");
  ASSERT_TRUE(invites) << invites.error();
  EXPECT_EQ((*invites)["groups"].size(), 50u);

  fake.answer("/get_activity_feed", Canned(200, Json{{"activities", many(100000, "user")}}.dump()));
  Reply feed = call("get_activity");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ((*feed)["activities"].size(), 20u);
  // The agent's own list is answered up to its bound, its first entries.
  home.write(".velorin-desktop/state.json", Json{{"activities", many(100000, "user")}}.dump());
  Reply agent = call("get_activity");
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_EQ((*agent)["source"], "state");
  EXPECT_EQ((*agent)["activities"].size(), 200u);
  EXPECT_EQ((*agent)["activities"][0]["user"], "id-0");

  Json items = Json::array();
  for (int i = 0; i < 100000; ++i) items.push_back(Json{{"feedback_id", i}, {"references", i == 0 ? many(1000, "title") : Json::array()}});
  fake.answer("/documents/d1/feedback", Canned(200, Json{{"feedback", items}}.dump()));
  Reply feedback = call("get_document_feedback", {{"docId", "d1"}});
  ASSERT_TRUE(feedback) << feedback.error();
  EXPECT_EQ((*feedback)["feedback"].size(), 500u);
  EXPECT_EQ((*feedback)["feedback"][0]["references"].size(), 50u);
}

// An answer past what its endpoint can hold is refused while it arrives.
TEST_F(Answers, AnAnswerPastItsLimitIsRefused) {
  fake.answer("/notification_events",
              Canned(200, R"({"events":[{"event_id":")" + std::string(17 << 20, 'e') + R"("}]})"));
  EXPECT_EQ(text_of(call("get_notification_events")),
            "error: The service's answer is larger than the 16 MiB allowed for url (" + fake.base_url() +
                "/notification_events?page=1&page_size=100&include_acknowledged=false&include_dismissed=false)");
  fake.answer("/accept_group_invitation", Canned(200, std::string(2 << 20, ' ')));
  EXPECT_TRUE(text_of(call("accept_group_invite", {{"token", "t"}})).starts_with("error: The service's answer is larger than the 1 MiB"));
}

}  // namespace
}  // namespace velorin::collab
