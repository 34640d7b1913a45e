// The set-up dialog's group listing and creation against the fake service.
#include "collab/setup_groups.h"
#include "tests/collab/collab_fixture.h"
#include "tests/fake_service/group_routes.h"

namespace velorin::collab {
namespace {

using testing::Canned;
using testing::Pairs;

// Tests the set-up dialog's two commands: one lists groups through /load_groups, the other creates
// one through /create_group. The listing is checked from arguments to query pairs and from service
// records to short summaries, the creation from name to form and from reply to id and name. Tables
// of cases drive most tests; where a case needs its own failure, a small function arranges it
// after config and canned answers are reset. The config file is read anew by later calls, so
// configure() can change the user in the middle of a test.
class SetupGroups : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    configure(Json("u1"));
  }
  void configure(const Json& user_id) {
    Json cfg = {{"use_keychain", false}, {"base_url", fake.base_url() + "/"}, {"auth_token", "tok-1"}};
    if (!user_id.is_null()) cfg["user_id"] = user_id;
    home.write(".velorin-desktop/config.json", cfg.dump());
  }
  static std::string text_of(const Reply& r) { return r ? r->dump() : "error: " + r.error(); }
  // Gives an empty list when nothing was sent, so a missing request shows up as a failed
  // comparison and back() is not called on an empty log.
  Pairs last_query() {
    auto sent = fake.requests_to("/load_groups");
    return sent.empty() ? Pairs{} : sent.back().query_pairs();
  }

  testing::GroupRoutes groups{fake, "tok-1"};
};

TEST_F(SetupGroups, QueryPairsFollowTheArguments) {
  const Pairs base = {{"user_id", "u1"}, {"own_groups_only", "true"}, {"page", "1"}, {"page_size", "500"}};
  // Builds the expected pairs: the four fixed ones first, then the optional filters in the order
  // query, category, visibility, sort.
  auto with = [&](Pairs tail, const char* own = "true", const char* page = "1", const char* size = "500") {
    Pairs p = {{"user_id", "u1"}, {"own_groups_only", own}, {"page", page}, {"page_size", size}};
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  struct Case { Json args; Pairs sent; };
  // Null means the default, and the snake_case spellings are ignored. Page and size 0 are raised
  // to 1, and a size of 501 or more is lowered to 500. Filters are trimmed and dropped when blank.
  // "All" in any case drops category and visibility, but as a sort it is an ordinary value and is
  // sent. Other values keep their case, as " PRIVATE " becomes "PRIVATE".
  const Case cases[] = {
      {Json::object(), base},
      {{{"ownOnly", nullptr}, {"page", nullptr}}, base},
      {{{"ownOnly", false}, {"own_only", true}, {"page_size", 3}}, with({}, "false")},
      {{{"page", 0}, {"pageSize", 0}}, with({}, "true", "1", "1")},
      {{{"page", 7}, {"pageSize", 500}}, with({}, "true", "7", "500")},
      {{{"pageSize", 501}}, base},
      {{{"pageSize", 4294967295u}}, base},
      {{{"query", "  "}, {"category", " \t"}, {"visibility", ""}, {"sort", "  "}}, base},
      {{{"category", " ALL "}, {"visibility", "All"}, {"sort", "all"}}, with({{"sort", "all"}})},
      {{{"query", " plan a "}, {"category", " Research "}, {"visibility", " PRIVATE "}, {"sort", " popular "}},
       with({{"query", "plan a"}, {"category", "Research"}, {"visibility", "PRIVATE"}, {"sort", "popular"}})},
      {{{"query", "a&b=c"}}, with({{"query", "a&b=c"}})},
  };
  for (const auto& c : cases) {
    auto r = call("list_setup_groups", c.args);
    EXPECT_TRUE(r) << c.args.dump() << ": " << r.error();
    EXPECT_EQ(last_query(), c.sent) << c.args.dump();
  }
  // Values of the wrong kind never reach the command.
  for (const Json& args : {Json{{"page", "1"}}, Json{{"page", -1}}, Json{{"pageSize", 2.5}}, Json{{"query", 5}},
                           Json{{"page", 4294967296u}}}) {
    fake.clear_log();
    auto r = call("list_setup_groups", args);
    EXPECT_FALSE(r) << args.dump();
    // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
    }
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST_F(SetupGroups, RecordsBecomeSummariesInTheServiceOrder) {
  // Seven records go in and four come out: the numeric id, the missing id and the bare text are
  // skipped, while the empty id and the repeated g2 stay. A null or missing name is replaced by
  // the id, but an empty name is kept. Counts such as "3", -1, 2.0 and 1e2 are left out, as is a
  // visibility that is not text. The total of 9 is the service's own, not a count of the result.
  fake.merge_model({{"setup_total", 9},
                    {"setup_groups",
                     Json::array({{{"group_id", "g2"}, {"name", "Beta"}, {"visibility", "private"}, {"category", "Team"},
                                   {"description", "d"}, {"datetime_created", "2024-01-01"}, {"user_count", 3},
                                   {"document_count", 0}, {"extra", 1}},
                                  {{"group_id", 7}, {"name", "numeric id"}},
                                  {{"name", "no id"}},
                                  "text",
                                  {{"group_id", "g3"}, {"name", nullptr}, {"user_count", "3"}, {"document_count", -1},
                                   {"visibility", 1}},
                                  {{"group_id", ""}, {"user_count", 2.0}, {"document_count", 1e2}},
                                  {{"group_id", "g2"}, {"name", ""}}})}});
  EXPECT_EQ(text_of(call("list_setup_groups")),
            Json({{"groups", Json::array({{{"category", "Team"}, {"datetime_created", "2024-01-01"}, {"description", "d"},
                                           {"document_count", 0}, {"group_id", "g2"}, {"name", "Beta"},
                                           {"user_count", 3}, {"visibility", "private"}},
                                          {{"group_id", "g3"}, {"name", "g3"}},
                                          {{"group_id", ""}, {"name", ""}},
                                          {{"group_id", "g2"}, {"name", ""}}})},
                  {"total_count", 9}})
                .dump());

  // total_count only as a whole number of zero or more; groups only as a list.
  struct Case { const char* body; const char* answer; };
  // A bad total falls back to 0 and the page still counts, but a bad or absent list fails the
  // whole call.
  const Case cases[] = {
      {R"({"groups":[],"total_count":"5"})", R"({"groups":[],"total_count":0})"},
      {R"({"groups":[],"total_count":2.5})", R"({"groups":[],"total_count":0})"},
      {R"({"groups":[],"total_count":-3})", R"({"groups":[],"total_count":0})"},
      // A reply without its list is no page of groups.
      {R"({"groups":{"group_id":"x"},"total_count":4})",
       R"(error: The service answered with an unexpected reply (HTTP 200, an object under "groups" where a list is due))"},
      {R"({"total_count":1})",
       R"(error: The service answered with an unexpected reply (HTTP 200, an object where an object with a list under "groups" is due))"},
      {R"([{"group_id":"x"}])",
       R"(error: The service answered with an unexpected reply (HTTP 200, a list where an object with a list under "groups" is due))"},
  };
  for (const auto& c : cases) {
    fake.answer("/load_groups", Canned(200, c.body));
    EXPECT_EQ(text_of(call("list_setup_groups")), c.answer) << c.body;
  }
}

TEST_F(SetupGroups, ListFailures) {
  struct Case { std::function<void()> arrange; std::string error; };
  // A canned 302 is reported as a plain status, while a real redirect loop has its own message.
  // The "boom" detail is not repeated here, unlike in the creation command's errors.
  const Case cases[] = {
      {[&] { fake.answer("/load_groups", Canned(200, "")); }, "error decoding response body"},
      {[&] { fake.answer("/load_groups", Canned(500, R"({"detail":"boom"})")); },
       "list_setup_groups failed: 500 Internal Server Error"},
      {[&] { fake.answer("/load_groups", Canned(302, "")); }, "list_setup_groups failed: 302 Found"},
      {[&] { fake.redirect("/load_groups", 302, fake.url("/load_groups")); }, "Too many redirects"},
      {[&] { configure(nullptr); }, "Missing user_id"},
  };
  for (const auto& c : cases) {
    // The reset has to come before arrange(), which may itself rewrite the config or set a canned
    // answer.
    configure(Json("u1"));
    fake.clear_switches();
    c.arrange();
    EXPECT_EQ(text_of(call("list_setup_groups")), "error: " + c.error);
  }
  // An empty stored user id is sent as it is.
  configure(Json(""));
  fake.clear_switches();
  ASSERT_TRUE(call("list_setup_groups"));
  // An empty id is a value, so it does not give the "Missing user_id" error that an absent key
  // does.
  EXPECT_EQ(last_query().front(), (std::pair<std::string, std::string>{"user_id", ""}));
}

TEST_F(SetupGroups, ListFollowsARedirectWithItsPairsAndKeepsTheTokenHome) {
  fake.answer("/moved", Canned(200, R"({"groups":[{"group_id":"g1","name":"One"}],"total_count":1})"));
  // The new address carries no query of its own, so the pairs seen at /moved show that the client
  // sent them along again.
  fake.redirect("/load_groups", 307, "https://localhost:" + std::to_string(fake.port()) + "/moved");
  EXPECT_EQ(text_of(call("list_setup_groups", {{"query", "one"}})),
            R"({"groups":[{"group_id":"g1","name":"One"}],"total_count":1})");
  auto moved = fake.requests_to("/moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].param("query"), "one");
  EXPECT_EQ(moved[0].param("page_size"), "500");
  EXPECT_EQ(fake.requests_to("/load_groups").at(0).header("Auth-Token"), "tok-1");
  EXPECT_EQ(moved[0].header("Auth-Token"), std::nullopt) << "another origin gets no token";
}

TEST_F(SetupGroups, CreateSendsTheTrimmedNameAndReadsTheReply) {
  EXPECT_EQ(text_of(call("create_group_for_setup", {{"name", "  Field Notes \t"}})),
            R"({"group_id":"grp-1","name":"Field Notes"})");
  auto sent = fake.requests_to("/create_group");
  ASSERT_EQ(sent.size(), 1u);
  // Only the name and the user id in the description vary; category and visibility are fixed by
  // the command.
  EXPECT_EQ(sent[0].form_pairs(), (Pairs{{"name", "Field Notes"}, {"category", "Other"},
                                         {"description", "Created from desktop setup by u1"}, {"visibility", "private"}}));
  EXPECT_EQ(sent[0].header("Auth-Token"), "tok-1");

  struct Case { const char* body; std::string answer; };
  // The requested name fills in for a missing or null one, but an empty name from the service is
  // kept. The group_id must be text, though it may be empty. A body that is not JSON gives the
  // parser's message with its position, not the listing's general decoding error.
  const Case cases[] = {
      {R"({"group_id":"g9"})", R"({"group_id":"g9","name":"Plans"})"},
      {R"({"group_id":"","name":null})", R"({"group_id":"","name":"Plans"})"},
      {R"({"group_id":"g9","name":""})", R"({"group_id":"g9","name":""})"},
      {R"({"group_id":9})", "error: group_id missing"},
      {R"(["g9"])", "error: group_id missing"},
      {"ok", "error: expected value at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    fake.answer("/create_group", Canned(200, c.body));
    EXPECT_EQ(text_of(call("create_group_for_setup", {{"name", "Plans"}})), c.answer) << c.body;
  }
  // The brackets nest 200 deep and reading stops at the 129th, so 128 levels are let through. The
  // limit keeps a hostile or broken reply from driving the parser ever deeper.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  fake.answer("/create_group", Canned(200, deep));
  auto r = call("create_group_for_setup", {{"name", "Plans"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(" at line 1 column 129")) << r.error();
}

TEST_F(SetupGroups, CreateFailures) {
  struct Case { std::function<void()> arrange; Json name; std::string error; std::size_t requests; };
  // The first case lacks both a name and a user, which shows that the name is checked first. A
  // JSON "detail" becomes the error text, while other bodies, such as "moved", are quoted whole.
  // The loop ends after the first request and three redirects, hence 4.
  const Case cases[] = {
      {[&] { configure(nullptr); }, " \t ", "Group name cannot be empty", 0},
      {[&] { configure(nullptr); }, "Plans", "Missing user_id", 0},
      {[&] { fake.answer("/create_group", Canned(409, R"({"detail":"Name taken"})")); }, "Plans",
       "create_group_for_setup failed (409 Conflict): Name taken", 1},
      {[&] { fake.answer("/create_group", Canned(302, "moved")); }, "Plans", "create_group_for_setup failed (302 Found): moved", 1},
      {[&] { fake.redirect("/create_group", 308, fake.url("/create_group")); }, "Plans", "Too many redirects", 4},
  };
  for (const auto& c : cases) {
    configure(Json("u1"));
    fake.clear_switches();
    // Makes the request count below belong to this case alone.
    fake.clear_log();
    c.arrange();
    EXPECT_EQ(text_of(call("create_group_for_setup", {{"name", c.name}})), "error: " + c.error);
    EXPECT_EQ(fake.requests().size(), c.requests) << c.error;
  }
  // Every redirected request is a POST with the same form.
  for (const auto& sent : fake.requests()) {
    // The log still holds the last case, four requests through a 308, which must repeat method and
    // body. Reordering the table would change what is checked here.
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.form_pairs().front().second, "Plans");
  }
  configure(Json(""));
  fake.clear_switches();
  fake.clear_log();
  ASSERT_TRUE(call("create_group_for_setup", {{"name", "X"}}));
  // Index 2 is the description pair; with an empty user id it ends in "by " and the creation still
  // goes ahead.
  EXPECT_EQ(fake.requests_to("/create_group").at(0).form_pairs()[2].second, "Created from desktop setup by ");
}

}  // namespace
}  // namespace velorin::collab
