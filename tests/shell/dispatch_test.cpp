/*
 * Exercises command dispatch from end to end: a test registers bodies in a CommandTable, hands a
 * Call to dispatch_command with a task pool, and checks the reply that comes back through the
 * call's callback. The call helper turns that callback into a blocking wait, so a test can read as
 * request and answer. Two tests leave the pool out and get replies directly, through
 * answer_at_once or run_command. A refused name shows as a false or empty result, while a bad
 * argument or a throwing body shows as an error text inside the reply.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include "tests/support/latch.h"

#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/support/scratch_home.h"

namespace velorin::shell {
namespace {

using testing::TestEnv;

// Runs one call through the dispatcher and waits for its answer.
std::optional<Reply> call(const shell::CommandTable& table, shell::TaskPool& pool, TestEnv& t, std::string name, Json args) {
  std::promise<Reply> answered;
  auto future = answered.get_future();
  shell::Call c{std::move(name), std::move(args), std::nullopt, false, [&answered](Reply r) { answered.set_value(std::move(r)); }, {}};
  // A refused call does not run its callback, so waiting on the future would block forever; the
  // empty optional tells the test that no command took the name.
  if (!dispatch_command(table, pool, t.env, std::move(c))) return std::nullopt;
  return future.get();
}

TEST(Dispatch, NamesMatchByteForByte) {
  testing::ScratchHome home;
  shell::CommandTable table;
  register_state_commands(table);
  shell::TaskPool pool;
  TestEnv t;
  // Apart from the empty one, each name differs from get_state only in letter case or by one
  // space, so a lookup that trimmed or folded case would accept one of them and fail here.
  for (const char* name : {"Get_State", "get_state ", " get_state", "", "GET_STATE"}) {
    bool answered = false;
    shell::Call c{name, Json::object(), std::nullopt, false, [&](Reply) { answered = true; }, {}};
    EXPECT_FALSE(dispatch_command(table, pool, t.env, std::move(c))) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(shell::command_not_found("Get_State"), "Command Get_State not found");

  // Any argument keys are ignored by get_state.
  auto reply = call(table, pool, t, "get_state", Json{{"app", 1}, {"state", "x"}});
  ASSERT_TRUE(reply && reply->has_value());
  EXPECT_EQ(shell::answer_value(**reply), shell::default_state());
}

// A command declaring one argument of each kind, read in declaration order.
shell::CommandTable kinds_table() {
  shell::CommandTable table;
  table.add("kinds", [](const Args& a, shell::CommandEnv&) -> Reply {
    Json out;
    // The required argument is read first and its failure ends the body, so {"notify": 3} is
    // reported as a missing apiBase and the wrong kind of notify goes unseen.
    out["text"] = a.text("apiBase");
    // The optional readers give nothing for an absent key and for an explicit null alike, so a
    // field appears in the answer only when a value was read.
    if (auto v = a.opt_flag("notify")) out["flag"] = *v;
    if (auto v = a.opt_count("page")) out["count"] = *v;
    if (auto v = a.opt_size("maxBytes")) out["size"] = *v;
    if (auto v = a.opt_list("rootPaths")) out["list"] = *v;
    if (auto v = a.opt_any("payload")) out["any"] = *v;
    return out;
  });
  return table;
}

// A shared answer reaches a caller that takes one as the body's own text,
// uncopied; other callers get the text as a plain answer; a throw is an error.
TEST(Dispatch, SharedAnswers) {
  // The keys stand out of sorted order: parsing this text and writing it again would put a before
  // b, and the comparison with the plain answer below would notice.
  auto text = std::make_shared<const std::string>(R"({"b":1,"a":2})");
  shell::CommandTable table;
  table.add_shared("shared", [&](const Args& args, shell::CommandEnv&) -> shell::SharedReply {
    if (args.opt_flag("boom").value_or(false)) throw std::runtime_error("boom");
    return shell::SharedAnswer{"r1", text};
  });
  shell::TaskPool pool;
  TestEnv t;

  std::promise<shell::SharedReply> shared;
  shell::Call c{"shared", Json::object(), std::nullopt, false, [](Reply) { ADD_FAILURE() << "answered as a plain reply"; }, {}};
  // With shared_answer set the reply must come this way; the plain callback given above stays
  // unused and fails the test if it runs.
  c.shared_answer = [&](shell::SharedReply r) { shared.set_value(std::move(r)); };
  ASSERT_TRUE(dispatch_command(table, pool, t.env, std::move(c)));
  shell::SharedReply got = shared.get_future().get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->revision, "r1");
  // Both sides are shared pointers, so this compares addresses: an equal string in a new
  // allocation would fail.
  EXPECT_EQ(got->text, text);

  auto plain = call(table, pool, t, "shared", Json::object());
  ASSERT_TRUE(plain && plain->has_value());
  EXPECT_EQ(shell::answer_text(**plain), *text) << "the text as written, key order kept";

  auto thrown = call(table, pool, t, "shared", Json{{"boom", true}});
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->error(), "boom");

  table.add("shared", [](const Args&, shell::CommandEnv&) -> Reply { return Json(1); });
  EXPECT_EQ(table.find_shared("shared"), nullptr) << "a plain body replaces a shared one";
}

TEST(Dispatch, ArgumentKinds) {
  struct Case {
    Json args;
    std::string expect;  // JSON text of the answer, or the error text
  };
  const std::string prefix = "invalid args `";
  std::vector<Case> cases = {
      {{{"apiBase", "a"}}, R"({"text":"a"})"},
      {{{"apiBase", "a"}, {"api_base", "b"}}, R"({"text":"a"})"},
      {{{"api_base", "b"}},
       "invalid args `apiBase` for command `kinds`: command kinds missing required key apiBase"},
      {{{"apiBase", nullptr}},
       "invalid args `apiBase` for command `kinds`: invalid type: null, expected a string"},
      {{{"apiBase", "a"}, {"page", nullptr}, {"notify", nullptr}}, R"({"text":"a"})"},
      {{{"apiBase", "a"}, {"page", 4294967295u}}, R"({"count":4294967295,"text":"a"})"},
      {{{"apiBase", "a"}, {"page", 7}}, R"({"count":7,"text":"a"})"},
      {{{"apiBase", "a"}, {"page", -1}},
       "invalid args `page` for command `kinds`: invalid value: integer `-1`, expected u32"},
      {{{"apiBase", "a"}, {"page", 2.5}},
       "invalid args `page` for command `kinds`: invalid type: floating point `2.5`, expected u32"},
      {{{"apiBase", "a"}, {"page", 4294967296ull}},
       "invalid args `page` for command `kinds`: invalid value: integer `4294967296`, expected u32"},
      {{{"apiBase", "a"}, {"maxBytes", 18446744073709551615ull}},
       R"({"size":18446744073709551615,"text":"a"})"},
      {{{"apiBase", "a"}, {"notify", "true"}},
       "invalid args `notify` for command `kinds`: invalid type: string \"true\", expected a boolean"},
      {{{"apiBase", "a"}, {"rootPaths", Json::array({"x", 1})}},
       "invalid args `rootPaths` for command `kinds`: invalid type: integer `1`, expected a string"},
      {{{"apiBase", "a"}, {"payload", Json{{"k", 1}}}}, R"({"any":{"k":1},"text":"a"})"},
      // The first failing parameter ends the reading.
      {{{"notify", 3}}, "invalid args `apiBase` for command `kinds`: command kinds missing required key apiBase"},
  };
  shell::CommandTable table = kinds_table();
  shell::TaskPool pool;
  TestEnv t;
  for (const auto& c : cases) {
    auto reply = call(table, pool, t, "kinds", c.args);
    ASSERT_TRUE(reply);
    // The prefix decides which side of the reply is checked: an expectation that begins with it
    // must be an error, and any other must be the dump of a value.
    if (c.expect.starts_with(prefix)) {
      ASSERT_FALSE(reply->has_value()) << c.args.dump();
      EXPECT_EQ(reply->error(), c.expect);
    } else {
      ASSERT_TRUE(reply->has_value()) << c.args.dump() << " -> " << reply->error();
      // dump writes object keys in sorted order, so count comes before text in the expectations
      // although the body sets text first.
      EXPECT_EQ((*reply)->dump(), c.expect);
    }
  }
}

// Arguments can also arrive as unparsed text. Dispatch accepts the call whatever the text holds,
// and text that gives no object acts like an empty set of arguments: "not json", "[1,2]" and
// 200,000 nested brackets all end in the missing-key error for apiBase.
TEST(Dispatch, ArgumentTextIsParsedInTheTask) {
  shell::CommandTable table = kinds_table();
  shell::TaskPool pool;
  TestEnv t;
  struct Case {
    std::string text;
    std::string expect;
  };
  const std::string missing = "invalid args `apiBase` for command `kinds`: command kinds missing required key apiBase";
  std::vector<Case> cases = {
      {R"({"apiBase":"a","page":3})", R"({"count":3,"text":"a"})"},
      {"not json", missing},
      {"[1,2]", missing},
      {std::string(200000, '[') + std::string(200000, ']'), missing},
  };
  for (const auto& c : cases) {
    std::promise<Reply> answered;
    auto future = answered.get_future();
    shell::Call call{"kinds", Json(), c.text, false, [&answered](Reply r) { answered.set_value(std::move(r)); }, {}};
    ASSERT_TRUE(dispatch_command(table, pool, t.env, std::move(call)));
    Reply reply = future.get();
    EXPECT_EQ(reply ? reply->dump() : reply.error(), c.expect) << c.text.substr(0, 40);
  }
}

// A command marked to answer at once runs on the caller's thread, from the
// arguments' text as a task reads it; any other name is left to the pool.
TEST(Dispatch, AnswersAtOnceOnTheCallersThread) {
  shell::CommandTable table = kinds_table();
  std::thread::id ran_on;
  // The body records the thread it runs on, for comparison with the test's own after the loop. A
  // default-constructed id stands for no thread, so a body that was never run would fail that
  // check too.
  table.add("here", [&](const Args& a, shell::CommandEnv&) -> Reply {
    ran_on = std::this_thread::get_id();
    return Json(a.opt_text("say").value_or("-"));
  });
  table.answers_at_once({"here", "kinds"});
  EXPECT_THROW(table.answers_at_once({"nowhere"}), std::logic_error);
  table.add("later", [](const Args&, shell::CommandEnv&) -> Reply { return Json("later"); });
  TestEnv t;

  struct Case {
    std::string name, text;
    // With bytes set, the same absent key is reported as a bytes payload instead of a missing key,
    // though the text is "{}" in both rows.
    bool bytes;
    std::string expect;
  };
  std::vector<Case> cases = {
      {"here", R"({"say":"hi"})", false, R"("hi")"},
      {"here", "not json", false, R"("-")"},
      {"kinds", R"({"apiBase":"a","page":3})", false, R"({"count":3,"text":"a"})"},
      {"kinds", "{}", false, "invalid args `apiBase` for command `kinds`: command kinds missing required key apiBase"},
      {"kinds", "{}", true,
       "invalid args `apiBase` for command `kinds`: command kinds expected a value for key apiBase but the IPC call "
       "used a bytes payload"},
  };
  for (const auto& c : cases) {
    std::optional<Reply> reply = answer_at_once(table, t.env, c.name, c.text, c.bytes);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(*reply ? (*reply)->dump() : reply->error(), c.expect) << c.name << " " << c.text;
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // An empty result means "not answered here", which differs from an error reply: it covers a
  // known command without the mark as well as a name the table does not hold.
  EXPECT_FALSE(answer_at_once(table, t.env, "later", "{}"));
  EXPECT_FALSE(answer_at_once(table, t.env, "Here", "{}"));
}

TEST(Dispatch, BytesPayloadRejectsEveryKey) {
  shell::CommandTable table = kinds_table();
  TestEnv t;
  Args args("kinds", Json(), /*bytes_payload=*/true);
  Reply reply = run_command(*table.find("kinds"), args, t.env);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "invalid args `apiBase` for command `kinds`: command kinds expected a value for key apiBase but the "
            "IPC call used a bytes payload");
}

TEST(Dispatch, ThrowingBodyIsAnsweredWithItsText) {
  shell::CommandTable table;
  // get<int> on a JSON string throws the library's type error; only part of its message is matched
  // below, so the wording around it may change.
  table.add("throws", [](const Args&, shell::CommandEnv&) -> Reply { return Json(Json("x").get<int>()); });
  shell::TaskPool pool;
  TestEnv t;
  auto reply = call(table, pool, t, "throws", Json::object());
  ASSERT_TRUE(reply);
  ASSERT_FALSE(reply->has_value());
  EXPECT_NE(reply->error().find("type must be number"), std::string::npos) << reply->error();
}

TEST(Dispatch, BlockedCommandDoesNotHoldBackOthers) {
  testing::Latch release(1);
  shell::CommandTable table;
  table.add("blocked", [&](const Args&, shell::CommandEnv&) -> Reply {
    release.wait();
    return Json("late");
  });
  table.add("quick", [](const Args&, shell::CommandEnv&) -> Reply { return Json("now"); });
  shell::TaskPool pool;
  TestEnv t;
  std::promise<Reply> late;
  auto late_future = late.get_future();
  // Three bodies wait on the latch at once, so a pool limited to three threads or fewer would not
  // reach quick, and the call below would hang instead of failing.
  for (int i = 0; i < 3; ++i) {
    // Once released, all three calls answer, but a promise takes one value and a second set_value
    // throws, so only the first call passes its reply on.
    shell::Call c{"blocked", Json::object(), std::nullopt, false, [&late, i](Reply r) { if (i == 0) late.set_value(std::move(r)); }, {}};
    ASSERT_TRUE(dispatch_command(table, pool, t.env, std::move(c)));
  }
  auto quick = call(table, pool, t, "quick", Json::object());
  ASSERT_TRUE(quick && quick->has_value());
  EXPECT_EQ(**quick, "now");
  release.count_down();
  EXPECT_EQ(*late_future.get(), "late");
}

}  // namespace
}  // namespace velorin::shell
