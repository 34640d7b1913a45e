// Invitations and the activity feed against the fake service.
#include "shell/state.h"
#include "tests/collab/collab_fixture.h"
#include "tests/fake_service/group_routes.h"

namespace velorin::collab {
namespace {

using testing::Canned;

// Runs the invitation and activity commands through call() and checks both ends: the reply turned
// to text, and the requests or model the fake service kept. Each test begins signed in as u1, and
// several rewrite config.json or state.json halfway, with the next call expected to obey the new
// file. Canned answers and redirects then stand in for the service's own, to show which failures
// reach the caller.
class Invites : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    // The base ends in two slashes, yet the tests look for paths such as /load_groups, so the
    // surplus must not matter.
    configure(fake.base_url() + "//", Json("u1"), false);
  }
  void configure(const std::string& base, const Json& user_id, bool own) {
    Json cfg = {{"use_keychain", false}, {"base_url", base}, {"auth_token", "tok-1"}, {"include_own_activities", own}};
    // A null id leaves the key out of the file, which is how tests get the "Missing user_id"
    // answers.
    if (!user_id.is_null()) cfg["user_id"] = user_id;
    home.write(".velorin-desktop/config.json", cfg.dump());
  }
  static std::string text_of(const Reply& r) { return r ? r->dump() : "error: " + r.error(); }

  testing::GroupRoutes groups{fake, "tok-1"};
};

// Of the four entries the two blank ones are skipped and the rest trimmed but not deduplicated:
// two addresses with two posts each make four invites, in that order. The group id, unlike the
// addresses, keeps its spaces.
TEST_F(Invites, SendInvitesEachAddressTwiceThenOpensTheGroup) {
  EXPECT_EQ(text_of(call("send_group_invites", {{"groupId", " g1 "}, {"emails", {" a@x.io\t", "", " ", "a@x.io"}}})), "null");
  auto invites = fake.model()["invites"];
  const Json member = {{"admin_id", "u1"}, {"group_id", " g1 "}, {"username", "a@x.io"}};
  const Json fresh = {{"admin_id", "u1"}, {"email", "a@x.io"}, {"group_id", " g1 "}};
  EXPECT_EQ(invites, (Json::array({{{"path", "/admin/invite_member"}, {"body", member}},
                                   {{"path", "/admin/invite_new_user"}, {"body", fresh}},
                                   {{"path", "/admin/invite_member"}, {"body", member}},
                                   {{"path", "/admin/invite_new_user"}, {"body", fresh}}})));
  auto update = fake.requests_to("/admin/update_group");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].form_pairs(), (testing::Pairs{{"group_id", " g1 "}, {"admin_id", "u1"}, {"visibility", "internal"}}));

  // Refusals and redirect loops of the service change nothing in the answer.
  fake.clear_log();
  fake.answer("/admin/invite_member", Canned(500, "{}"));
  fake.redirect("/admin/invite_new_user", 302, fake.url("/admin/invite_new_user"));
  fake.answer("/admin/update_group", Canned(403, "{}"));
  EXPECT_EQ(text_of(call("send_group_invites", {{"groupId", "g1"}, {"emails", {"b@x.io"}}})), "null");
  // The address redirects to itself, so one request plus three followed redirects make four before
  // the client gives up. That failure is swallowed like the 500 and the 403.
  EXPECT_EQ(fake.requests_to("/admin/invite_new_user").size(), 4u);

  fake.clear_log();
  EXPECT_EQ(text_of(call("send_group_invites", {{"groupId", "g1"}, {"emails", Json::array()}})), "null");
  // clear_log() leaves the canned 403 in place, so this lone update is refused too and the answer
  // is still null.
  EXPECT_EQ(fake.requests().size(), 1u) << "only the visibility update";
}

TEST_F(Invites, ListAndAccept) {
  // The space and ampersand in the token would break a form or query that was not encoded.
  fake.merge_model({{"pending_invites", Json::array({{{"group_id", "g5"}, {"name", "Five"}, {"token", "t 5&x"}}})}});
  auto listed = call("list_pending_group_invites");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["groups"][0]["group_id"], "g5");
  auto sent = fake.requests_to("/load_groups").at(0);
  EXPECT_EQ(sent.query_pairs(), (testing::Pairs{{"user_id", "u1"}, {"own_groups_only", "true"}, {"filter_type", "pending"},
                                                {"page", "1"}, {"page_size", "50"}}));

  EXPECT_EQ(text_of(call("accept_group_invite", {{"token", "t 5&x"}})), "null");
  EXPECT_EQ(fake.model()["accepted"][0]["group_id"], "g5");
  // The first accept used the invitation up, so the same token is now unknown to the service.
  EXPECT_EQ(text_of(call("accept_group_invite", {{"token", "t 5&x"}})), "error: accept failed: 404 Not Found");

  fake.answer("/load_groups", Canned(200, "not json"));
  EXPECT_EQ(text_of(call("list_pending_group_invites")), "error: error decoding response body");
  fake.answer("/load_groups", Canned(500, "{}"));
  EXPECT_EQ(text_of(call("list_pending_group_invites")), "error: list_invites failed: 500 Internal Server Error");

  fake.clear_log();
  configure(fake.base_url(), nullptr, false);
  EXPECT_EQ(text_of(call("list_pending_group_invites")), "error: Missing user_id");
  EXPECT_EQ(text_of(call("send_group_invites", {{"groupId", "g1"}, {"emails", {"a@x.io"}}})), "error: Missing user_id");
  // The id is checked before anything is sent, so neither command leaves a trace.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Invites, ActivityComesFromTheStateWhileItHoldsAnyElse) {
  const Json entry = {{"user", "Ann"}, {"action", "edited"}, {"object_name", "Plan.md"}};
  configure(fake.base_url(), nullptr, false);  // no sign-in needed for the agent's list
  home.write(".velorin-desktop/state.json", Json{{"activities", {entry}}}.dump());
  EXPECT_EQ(text_of(call("get_activity")), Json({{"activities", {entry}}, {"source", "state"}}).dump());
  EXPECT_TRUE(fake.requests().empty());
  // With entries in the state the apiBase argument changes nothing; the last check of this test
  // shows it failing once the service is needed.
  EXPECT_EQ(text_of(call("get_activity")), text_of(call("get_activity", {{"apiBase", ""}})));

  fake.merge_model({{"activities", Json::array({{{"user", "Bo"}}})}});
  // An empty list, an object in its place, a missing key and an unreadable file all count as no
  // activity and lead to the service.
  for (const char* state : {R"({"activities":[]})", R"({"activities":{"a":1}})", "{}", "not json"}) {
    home.write(".velorin-desktop/state.json", state);
    configure(fake.base_url(), nullptr, false);
    EXPECT_EQ(text_of(call("get_activity")), "error: Missing user_id. Please sign in.") << state;
    // The flag is true for the third state alone, which is why sent[2] is the request that carries
    // "true" below.
    configure(fake.base_url(), Json("u1"), std::string(state) == "{}");
    EXPECT_EQ(text_of(call("get_activity")), R"({"activities":[{"user":"Bo"}],"source":"api"})") << state;
  }
  auto sent = fake.requests_to("/get_activity_feed");
  // One request per state: the calls without a user id stopped before sending.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].query_pairs(), (testing::Pairs{{"user_id", "u1"}, {"page", "1"}, {"page_size", "20"},
                                                   {"include_own_activities", "false"}}));
  EXPECT_EQ(sent[2].param("include_own_activities"), "true");

  fake.answer("/get_activity_feed", Canned(200, "[1]"));
  EXPECT_EQ(text_of(call("get_activity")), "error: The service answered with an unexpected reply (HTTP 200, a list "
                                           "where an object with a list under \"activities\" is due)");
  fake.answer("/get_activity_feed", Canned(404, "{}"));
  EXPECT_EQ(text_of(call("get_activity")), "error: Activity failed: 404 Not Found");
  EXPECT_EQ(text_of(call("get_activity", {{"apiBase", ""}})), "error: builder error");
}

}  // namespace
}  // namespace velorin::collab
