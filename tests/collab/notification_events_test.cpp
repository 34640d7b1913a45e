// The notification-event commands: what each sends, what it answers, and
// the window routine behind open_notifications_view.
#include "tests/collab/collab_fixture.h"

namespace velorin::collab {
namespace {

using testing::Canned;

// Checks the notification-event commands by the exact request each one sends and by the answer it
// makes of the reply. SetUp() stores one open, one acknowledged and one dismissed event in the
// fake service, so listings can be told apart by their counts. Triage calls change those stored
// events, while canned answers take the place of the routes where a test needs a failure or an odd
// body. The last test leaves the service alone and watches the app's window and its events
// instead.
class NotificationEvents : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    // The default listing shows e1 alone; with both include flags it counts three, and group g1
    // with dismissed events counts two, e1 and e3.
    routes.add_event({{"event_id", "e1"}, {"group_id", "g1"}, {"title", "<b>New</b> feedback"}});
    routes.add_event({{"event_id", "e2"}, {"group_id", "g2"}, {"acknowledged_at", "2026-01-02T03:04:05Z"}});
    routes.add_event({{"event_id", "e3"}, {"group_id", "g1"}, {"dismissed_at", "2026-01-02T03:04:05Z"}});
  }
};

TEST_F(NotificationEvents, ListingSendsTheDefaultQueryAndKeepsTwoKeys) {
  Reply r = call("get_notification_events");
  ASSERT_TRUE(r) << r.error();
  // The service's "page" key is dropped; the text comes back as it was.
  EXPECT_EQ(*r, (Json{{"events", {{{"event_id", "e1"}, {"group_id", "g1"}, {"title", "<b>New</b> feedback"}}}},
                      {"total_count", 1}}));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // The whole target is compared, so the order of the parameters and the two flags sent as "false"
  // are part of what is held fixed.
  EXPECT_EQ(log[0].target,
            "/notification_events?page=1&page_size=100&include_acknowledged=false&include_dismissed=false");
  EXPECT_EQ(log[0].header("Auth-Token"), "tok-1");
  EXPECT_EQ(log[0].body, "");
}

TEST_F(NotificationEvents, ListingQueryFollowsTheArguments) {
  // Zero is passed on as given, and 4294967295 is the largest unsigned 32-bit value. An empty
  // groupId is left out but a single space is kept, encoded as "+". A null flag counts as absent
  // and falls back to false.
  const std::pair<Json, std::string> cases[] = {
      {{{"page", 0}, {"pageSize", 0}}, "page=0&page_size=0&include_acknowledged=false&include_dismissed=false"},
      {{{"pageSize", 4294967295u}}, "page=1&page_size=4294967295&include_acknowledged=false&include_dismissed=false"},
      {{{"groupId", ""}}, "page=1&page_size=100&include_acknowledged=false&include_dismissed=false"},
      {{{"groupId", " "}}, "page=1&page_size=100&group_id=+&include_acknowledged=false&include_dismissed=false"},
      {{{"groupId", "g&1=x"}, {"includeAcknowledged", nullptr}, {"includeDismissed", true}},
       "page=1&page_size=100&group_id=g%261%3Dx&include_acknowledged=false&include_dismissed=true"},
      {{{"page", 2}, {"pageSize", 200}, {"includeAcknowledged", true}, {"includeDismissed", false}},
       "page=2&page_size=200&include_acknowledged=true&include_dismissed=false"},
  };
  for (const auto& [args, query] : cases) {
    // Without this, at(0) would keep returning the request of the first case.
    fake.clear_log();
    ASSERT_TRUE(call("get_notification_events", args)) << args;
    EXPECT_EQ(fake.requests().at(0).query, query) << args;
  }
}

TEST_F(NotificationEvents, ListingFiltersAreTheService) {
  Reply all = call("get_notification_events", {{"includeAcknowledged", true}, {"includeDismissed", true}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["total_count"], 3);
  Reply g1 = call("get_notification_events", {{"groupId", "g1"}, {"includeDismissed", true}});
  ASSERT_TRUE(g1) << g1.error();
  EXPECT_EQ((*g1)["total_count"], 2);
}

TEST_F(NotificationEvents, ListingReplyShapes) {
  // Events are passed through unread and total_count keeps its kind, here the text "7"; just the
  // unknown key "extra" is dropped.
  fake.answer("/notification_events", {200, R"({"events":[{"x":1.5}],"extra":true,"total_count":"7"})"});
  EXPECT_EQ(call("get_notification_events"), Json({{"events", {{{"x", 1.5}}}}, {"total_count", "7"}}));
  // A reply without a list of events is no page of them (an empty one
  // would empty the pane).
  const std::pair<std::string, std::string> refused[] = {
      {R"([1,2])", "a list where an object with a list under \"events\" is due"},
      {R"({"total_count":3})", "an object where an object with a list under \"events\" is due"},
      {R"({"events":"odd"})", "a text under \"events\" where a list is due"},
  };
  for (const auto& [body, why] : refused) {
    fake.answer("/notification_events", {200, body});
    EXPECT_EQ(call("get_notification_events"), fail("The service answered with an unexpected reply (HTTP 200, " + why + ")"))
        << body;
  }
}

TEST_F(NotificationEvents, ArgumentsOfTheWrongKindSendNothing) {
  // 4294967296 is one more than an unsigned 32-bit number can hold. An eventId that is null is
  // refused like one that is absent, whereas optional arguments accept null.
  const std::pair<std::string, Json> cases[] = {
      {"get_notification_events", {{"page", -1}}},
      {"get_notification_events", {{"page", 1.5}}},
      {"get_notification_events", {{"pageSize", 4294967296u}}},
      {"get_notification_events", {{"groupId", 5}}},
      {"get_notification_events", {{"includeDismissed", "true"}}},
      {"acknowledge_notification_event", Json::object()},
      {"dismiss_notification_event", {{"eventId", nullptr}}},
      {"share_notification_event", {{"eventId", "e1"}, {"note", 3}}},
  };
  for (const auto& [name, args] : cases) {
    Reply r = call(name, args);
    ASSERT_FALSE(r) << name << args;
    // Only the command's name is looked for, so the rest of the message may change freely.
    EXPECT_NE(r.error().find(name), std::string::npos) << r.error();
  }
  // The log is not cleared inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(NotificationEvents, TriageCallsPostToTheEventAndAnswerTheReply) {
  const std::pair<std::string, std::string> cases[] = {
      {"acknowledge_notification_event", "acknowledge"},
      {"dismiss_notification_event", "dismiss"},
  };
  for (const auto& [name, action] : cases) {
    fake.clear_log();
    Reply r = call(name, {{"eventId", "e1"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"event_id", "e1"}, {"status", action}}));
    auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/notification_events/e1/" + action);
    // These posts have neither a body nor a Content-Type, unlike the share command, which sends
    // JSON.
    EXPECT_EQ(log[0].body, "");
    EXPECT_FALSE(log[0].header("Content-Type"));
    EXPECT_EQ(log[0].header("Auth-Token"), "tok-1");
  }
  // Both calls went to e1, and the later dismissal did not remove the earlier acknowledgement.
  EXPECT_TRUE(routes.event("e1")["acknowledged_at"].is_string());
  EXPECT_TRUE(routes.event("e1")["dismissed_at"].is_string());
}

TEST_F(NotificationEvents, TriageAnswers) {
  struct Case {
    std::string name;
    Canned answer;
    Reply expected;
  };
  const std::string path = "/notification_events/e1/";
  // An empty body on success is a null answer for acknowledge and dismiss, whatever the 2xx status
  // here, but a decoding error for share. Text that is not JSON fails even for acknowledge. A
  // failing status is reported by action and status, without the service's detail.
  const Case cases[] = {
      {"acknowledge_notification_event", {204, ""}, Json(nullptr)},
      {"dismiss_notification_event", {200, ""}, Json(nullptr)},
      {"share_notification_event", {204, ""}, fail("error decoding response body")},
      {"acknowledge_notification_event", {200, "not json"}, fail("error decoding response body")},
      {"acknowledge_notification_event", {404, R"({"detail":"x"})"}, fail("Acknowledge failed: 404 Not Found")},
      {"dismiss_notification_event", {409, "{}"}, fail("Dismiss failed: 409 Conflict")},
      {"share_notification_event", {500, "{}"}, fail("Share failed: 500 Internal Server Error")},
  };
  for (const auto& c : cases) {
    // The part before the first underscore is also the last path segment:
    // "share_notification_event" gives "share".
    std::string action = c.name.substr(0, c.name.find('_'));
    // Drops the previous case's canned answer, so each case runs with its own alone.
    fake.clear_switches();
    fake.answer(path + action, c.answer);
    EXPECT_EQ(call(c.name, {{"eventId", "e1"}}), c.expected) << c.name << " " << c.answer.status;
  }
}

TEST_F(NotificationEvents, ShareSendsTheNoteAsGiven) {
  // A missing note and a null one both go out as an explicit null. Blanks are neither trimmed nor
  // treated as missing, and quotes are escaped by the JSON writer.
  const std::pair<Json, std::string> cases[] = {
      {{{"eventId", "e1"}}, R"({"note":null})"},
      {{{"eventId", "e1"}, {"note", nullptr}}, R"({"note":null})"},
      {{{"eventId", "e1"}, {"note", "  "}}, R"({"note":"  "})"},
      {{{"eventId", "e1"}, {"note", "see \"this\""}}, R"({"note":"see \"this\""})"},
  };
  for (const auto& [args, body] : cases) {
    fake.clear_log();
    Reply r = call("share_notification_event", args);
    ASSERT_TRUE(r) << r.error();
    auto sent = fake.requests().at(0);
    EXPECT_EQ(sent.target, "/notification_events/e1/share");
    EXPECT_EQ(sent.body, body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
  }
  // Each share overwrites the note before it, so the value left is that of the last case.
  EXPECT_EQ(routes.event("e1")["shared_note"], "see \"this\"");
}

TEST_F(NotificationEvents, EventIdStaysInItsOwnSegment) {
  // Unescaped, the slash, question mark, hash and percent sign in these ids would change the path
  // or start a query or fragment. The empty id has to stay last, because the check after the loop
  // reads the log it leaves.
  for (const std::string id : {"../delete_user", "a/b?c#d", "50%", ""}) {
    // The event is stored under the raw id, so the reply shows that the service decoded the
    // segment back to the same text.
    routes.add_event({{"event_id", id}});
    fake.clear_log();
    Reply r = call("acknowledge_notification_event", {{"eventId", id}});
    ASSERT_TRUE(r) << id << ": " << r.error();
    EXPECT_EQ(*r, (Json{{"event_id", id}, {"status", "acknowledge"}}));
    EXPECT_EQ(fake.requests().at(0).target,
              "/notification_events/" + testing::CollabRoutes::encode_segment(id) + "/acknowledge");
  }
  EXPECT_EQ(fake.requests().at(0).target, "/notification_events//acknowledge");

  // The parser reads even "%2E%2E" as "..", so a dot id is refused unsent.
  fake.clear_log();
  // "../delete_user" passed above because its escaped slash makes it one ordinary segment; an id
  // that is nothing but ".." has no such cover.
  Reply r = call("dismiss_notification_event", {{"eventId", ".."}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "eventId \"..\" cannot be used as a path segment");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(NotificationEvents, OpenNotificationsViewShowsTheWindowThenTellsThePage) {
  Reply r = call("open_notifications_view");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(env.app.shown, 1);
  auto events = env.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "open-notifications");
  EXPECT_EQ(events[0].payload, (Json{{"source", "command"}}));
  EXPECT_TRUE(fake.requests().empty());

  // Without a window the command fails before its other effects: the counts checked below stay at
  // one from the first call.
  env.app.window_exists = false;
  r = call("open_notifications_view");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Main window unavailable");
  EXPECT_EQ(env.app.shown, 1);
  EXPECT_EQ(env.app.events().size(), 1u);
}

}  // namespace
}  // namespace velorin::collab
