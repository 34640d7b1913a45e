// The document commands: metadata with its hand loop over the client's own
// redirects, feedback with its always-sent token, and publishing with its
// fallback.
#include "tests/collab/collab_fixture.h"

namespace velorin::collab {
namespace {

using testing::Canned;

// The first test compares the whole object, so the odd values count: big is 2^64 - 1, which
// neither a signed 64-bit integer nor a double holds exactly, and the markup in the group name
// must come back unescaped.
const Json kMeta = {{"document_id", "d1"},
                    {"title", "notes.md"},
                    {"is_published", false},
                    {"ratio", 0.25},
                    {"big", 18446744073709551615u},
                    {"groups", {{{"group_id", "g1"}, {"name", "<i>Team</i>"}}}}};
const Json kFeedback = {{"feedback", {{{"feedback_id", 7}, {"chunk_id", "c1"}, {"references", Json::array()}}}}};

class Documents : public CollabFixture {
 protected:
  void SetUp() override {
    // This override hides the base version from the framework, so it must be called by hand;
    // without it the command table stays empty and call() answers "not registered".
    CollabFixture::SetUp();
    routes.add_document(kMeta, kFeedback);
  }
};

TEST_F(Documents, MetaIsTheServiceValueUnchanged) {
  Reply r = call("get_document_meta", {{"docId", "d1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, kMeta);
  auto sent = fake.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/load_document_by_id?document_id=d1");
  EXPECT_EQ(sent.header("Auth-Token"), "tok-1");

  // The id is a form-encoded query value, never a second pair.
  routes.add_document({{"document_id", "a&b=c d"}}, Json::object());
  fake.clear_log();
  ASSERT_TRUE(call("get_document_meta", {{"docId", "a&b=c d"}}));
  // The id's & becomes %26, its = becomes %3D and the space a plus. Sent raw, it would read as
  // document_id=a followed by a pair b=c d.
  EXPECT_EQ(fake.requests().at(0).query, "document_id=a%26b%3Dc+d");
}

// The fake cannot see a header with an empty value (its parser drops it);
// the empty Auth-Token itself is checked on the wire request in frame_test.
TEST_F(Documents, WithoutATokenBothAreRefusedByTheService) {
  settings(fake.base_url(), nullptr);
  Reply meta = call("get_document_meta", {{"docId", "d1"}});
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error(), "Load document failed: 401 Unauthorized");
  Reply feedback = call("get_document_feedback", {{"docId", "d1"}});
  ASSERT_FALSE(feedback);
  EXPECT_EQ(feedback.error(), "Feedback failed: 401 Unauthorized");
  auto log = fake.requests();
  // Both requests did go out: the refusal is the service's 401, not a check made before sending.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].header("Auth-Token"));
}

TEST_F(Documents, ATokenThatIsNoHeaderValueFailsTheRequestHeaderForms) {
  // The CR LF would end the header line and turn the rest into a header X of its own, so the three
  // commands must stop before sending; the empty log at the end shows that they do.
  settings(fake.base_url(), Json("tok\r\nX: 1"));
  for (const auto& [name, args] : {std::pair<std::string, Json>{"get_document_meta", {{"docId", "d1"}}},
                                   {"get_document_feedback", {{"docId", "d1"}}},
                                   {"set_document_publish", {{"docId", "d1"}, {"isPublished", true}}}}) {
    Reply r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "builder error") << name;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Documents, MetaFollowsTheClientsRedirectsAndThenByHand) {
  // 302 is the client's own to follow; 300 comes back to the hand loop.
  fake.redirect("/load_document_by_id", 302, "/m1");
  fake.redirect("/m1", 300, "/m2");
  fake.answer("/m2", {200, R"({"via":"m2"})"});
  Reply r = call("get_document_meta", {{"docId", "d1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"via", "m2"}}));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].target, "/m1");  // the client's own hop goes where Location says
  // The hand loop appends document_id to the target it follows, while the client's hop to /m1 went
  // without it.
  EXPECT_EQ(log[2].target, "/m2?document_id=d1");

  fake.clear_log();
  for (int i = 0; i < 5; ++i) fake.redirect("/h" + std::to_string(i), 300, "/h" + std::to_string(i + 1));
  fake.redirect("/load_document_by_id", 300, "/h0");
  r = call("get_document_meta", {{"docId", "d1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many redirects");
  // The requests go to /load_document_by_id, /h0, /h1 and /h2; the fourth redirect in a row ends
  // the call, so /h3 is not asked although it would answer.
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(Documents, ReadingFailures) {
  struct Case {
    std::string name;
    std::string path;
    Canned answer;
    std::string error;
  };
  // A failing status decides the outcome, so the valid {} of the 404 and 503 rows plays no part. A
  // 200 with an empty or broken body gets the decoding text without the command's prefix.
  const Case cases[] = {
      {"get_document_meta", "/load_document_by_id", {302, "", "text/plain"}, "Load document failed: 302 Found"},
      {"get_document_meta", "/load_document_by_id", {404, "{}"}, "Load document failed: 404 Not Found"},
      {"get_document_meta", "/load_document_by_id", {200, ""}, "error decoding response body"},
      {"get_document_feedback", "/documents/d1/feedback", {503, "{}"}, "Feedback failed: 503 Service Unavailable"},
      {"get_document_feedback", "/documents/d1/feedback", {200, "{oops"}, "error decoding response body"},
  };
  for (const auto& c : cases) {
    fake.clear_switches();
    fake.answer(c.path, c.answer);
    Reply r = call(c.name, {{"docId", "d1"}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Documents, FeedbackKeepsTheIdInsideItsSegment) {
  Reply r = call("get_document_feedback", {{"docId", "d1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, kFeedback);
  EXPECT_EQ(fake.requests().at(0).target, "/documents/d1/feedback");
  EXPECT_EQ(fake.requests().at(0).header("Auth-Token"), "tok-1");

  // Left raw, /documents/../delete_user/feedback would resolve to /delete_user/feedback. With the
  // slash as %2F the dots are no segment of their own; ? and # are encoded too, or they would
  // start a query and a fragment.
  const std::pair<std::string, std::string> cases[] = {
      {"../delete_user", "/documents/..%2Fdelete_user/feedback"},
      {"a/b?c=1#f", "/documents/a%2Fb%3Fc%3D1%23f/feedback"},
  };
  for (const auto& [id, target] : cases) {
    Json own = {{"feedback", {{{"feedback_id", id}}}}};
    routes.add_document({{"document_id", id}}, own);
    fake.clear_log();
    Reply got = call("get_document_feedback", {{"docId", id}});
    ASSERT_TRUE(got) << id << ": " << got.error();
    EXPECT_EQ(*got, own);
    auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, target);
  }

  fake.clear_log();
  // Encoding cannot help a lone dot, since URL parsers read %2E as a dot segment too; the id is
  // refused before any request.
  Reply dots = call("get_document_feedback", {{"docId", "."}});
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error(), "docId \".\" cannot be used as a path segment");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Documents, PublishPostsAFormAndAnswersNull) {
  Reply r = call("set_document_publish", {{"docId", "d1"}, {"isPublished", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(routes.document("d1")["is_published"], true);
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/update_doc");
  EXPECT_EQ(log[0].body, "doc_id=d1&is_published=true");
  EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0].header("Auth-Token"), "tok-1");
}

TEST_F(Documents, PublishFallsBackOnlyFor404And405) {
  for (int status : {404, 405}) {
    fake.clear_log();
    fake.answer("/update_doc", {status, "gone"});
    // The document starts published again in each round. As /update_doc has a canned answer, it
    // takes the fallback to turn the flag to false.
    routes.add_document({{"document_id", "d 1&x"}, {"is_published", true}}, Json::object());
    Reply r = call("set_document_publish", {{"docId", "d 1&x"}, {"isPublished", false}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(routes.document("d 1&x")["is_published"], false);
    auto fallback = fake.requests_to("/publish_doc");
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback.back().method, "GET");
    EXPECT_EQ(fallback.back().query, "doc_id=d+1%26x&is_published=false");
    EXPECT_EQ(fallback.back().header("Auth-Token"), "tok-1");
  }

  fake.clear_log();
  fake.answer("/update_doc", {403, "  not yours \n"});
  Reply r = call("set_document_publish", {{"docId", "d1"}, {"isPublished", true}});
  ASSERT_FALSE(r);
  // The detail is the body with its outer blanks trimmed. A 403 is a refusal, not a missing route,
  // so one request is all.
  EXPECT_EQ(r.error(), "Publish update failed: 403 Forbidden - not yours");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Documents, PublishFailureDetails) {
  struct Case {
    Canned update;
    std::optional<Canned> fallback;
    std::string error;
  };
  // A body of blanks trims to nothing and drops the dash with it. The byte 0xFF is not valid UTF-8
  // and turns into U+FFFD, the bytes EF BF BD. Once the fallback has run, its status and body are
  // reported in place of the first; 599 has no reason phrase.
  const Case cases[] = {
      {{500, " \n\t "}, std::nullopt, "Publish update failed: 500 Internal Server Error"},
      {{422, "bad \xFF"}, std::nullopt, "Publish update failed: 422 Unprocessable Content - bad \xEF\xBF\xBD"},
      {{404, "x"}, Canned{502, "down"}, "Publish update failed: 502 Bad Gateway - down"},
      {{405, "x"}, Canned{599, ""}, "Publish update failed: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    fake.clear_switches();
    fake.answer("/update_doc", c.update);
    if (c.fallback) fake.answer("/publish_doc", *c.fallback);
    Reply r = call("set_document_publish", {{"docId", "d1"}, {"isPublished", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Documents, PublishTransportFailureHasNoFallback) {
  settings("https://127.0.0.1:" + std::to_string(testing::FakeService::unused_port()), Json("tok-1"));
  Reply r = call("set_document_publish", {{"docId", "d1"}, {"isPublished", true}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
  // The URL in the text is still that of the first request; a fallback would have put /publish_doc
  // there. With no status received, nothing says that the route is missing.
  EXPECT_NE(r.error().find("/update_doc)"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace velorin::collab
