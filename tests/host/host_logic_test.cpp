/*
 * Checks the host's decision logic without a window or a web page: event names, the text form of a
 * page call, reload limits, held events, plug-in routing, the updater rule, the large-stack thread
 * and the memory that carries large answers. Most tests run a table of cases or a short sequence
 * of calls on one object, where each expectation depends on the calls before it. Times are passed
 * in as values, so nothing waits for a real clock. Only the thread and memory tests touch the
 * operating system.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/stack_thread.h"
#include "host/answer_memory.h"
#include "host/event_name.h"
#include "host/page_call.h"
#include "host/page_watch.h"
#include "host/pending_events.h"
#include "host/plugin_router.h"

namespace velorin::host {
namespace {

// The whole name has to match, not just a part of it: "line\n" fails for its final line break
// alone, and the two UTF-8 bytes at the end of the caf name show that letters beyond ASCII are
// refused.
TEST(EventName, AcceptsOnlyTheNamingRule) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"sync-log", true},        {"close-policy-requested", true}, {"a/b:c_d", true}, {"Tray2", true},
      {"", false},               {"sync log", false},              {"sync.log", false},
      {"x'); alert(1); //", false}, {"caf\xc3\xa9", false},        {"line\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
}

// The bridge's one-text call: the key alone before anything is read, the
// arguments whole (line breaks and all), and a text of any other shape
// refused rather than read in part.
TEST(PageCall, ReadsTheBridgesText) {
  // The key is whatever precedes the first line break. Without a break it is the whole text, and
  // an empty text gives an empty key.
  EXPECT_EQ(page_call_key("k3y\nget_state\n\n\n{}"), "k3y");
  EXPECT_EQ(page_call_key("no line at all"), "no line at all");
  EXPECT_EQ(page_call_key(""), "");

  // Four line breaks part the five fields: key, command, flags, known revision, arguments. The \\n
  // inside the JSON is a backslash and an n, not a break, while the two real breaks at the end
  // belong to the arguments and must survive.
  auto call = parse_page_call("k\nread_file\nmrf\nrev-1\n{\"a\":\"x\\ny\"}\n\n");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "read_file");
  EXPECT_EQ(call->known, "rev-1");
  EXPECT_EQ(call->args, "{\"a\":\"x\\ny\"}\n\n");
  EXPECT_TRUE(call->memory && call->bytes_road && call->fresh);
  EXPECT_FALSE(call->bytes);

  // The shortest valid form: all four breaks are there, with the revision and the arguments empty.
  // The single flag b sets bytes and leaves the other three off.
  auto bare = parse_page_call("k\nx\nb\n\n");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->bytes && !bare->memory && !bare->bytes_road && !bare->fresh);
  EXPECT_EQ(bare->args, "");
  EXPECT_EQ(bare->known, "");

  // The third text has only three breaks, so its arguments field is absent rather than empty. The
  // last two have every field, but a character that is no flag, z or a space, refuses the whole
  // call.
  for (const char* bad : {"", "k", "k\nx\nm\n", "k\nx\nmz\n\n{}", "k\nx\n m\n\n{}"}) {
    EXPECT_FALSE(parse_page_call(bad)) << bad;
  }
}

TEST(PageWatch, ReloadsUntilThreeEndsFallWithinAMinute) {
  using namespace std::chrono_literals;
  using Next = PageWatch::Next;
  PageWatch watch;
  // A made-up start time; the offsets below are exact and the test never sleeps.
  const auto t0 = PageWatch::Clock::time_point{} + 1h;
  // Ends spread wider than the window are each reloaded.
  EXPECT_EQ(watch.ended(t0), Next::reload);
  EXPECT_EQ(watch.ended(t0 + 40s), Next::reload);
  EXPECT_EQ(watch.ended(t0 + 80s), Next::reload);   // the first has left the window
  // At 80 s the end at 0 s is too old, leaving 40 and 80. At 95 s the ends at 40, 80 and 95 span
  // 55 s, which makes three.
  EXPECT_EQ(watch.ended(t0 + 95s), Next::give_up);  // three within 60 s
  // A reload by hand starts the count over.
  watch.reset();
  // Without the reset, the ends at 80, 95 and 101 s would already be three within the window.
  EXPECT_EQ(watch.ended(t0 + 101s), Next::reload);
  EXPECT_EQ(watch.ended(t0 + 102s), Next::reload);
}

// Taking a name empties that name only: "tray" still holds its one event after "autorun" has been
// taken. A name never held gives an empty list, not an error.
TEST(PendingEvents, HandsOverInOrderOnceAndForgets) {
  PendingEvents pending;
  EXPECT_TRUE(pending.hold("autorun", "1"));
  EXPECT_TRUE(pending.hold("autorun", "2"));
  EXPECT_TRUE(pending.hold("tray", "\"start\""));
  EXPECT_EQ(pending.take("autorun"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(pending.take("autorun").empty());
  EXPECT_EQ(pending.held_count("tray"), 1u);
  EXPECT_TRUE(pending.take("never-sent").empty());
}

TEST(PendingEvents, BoundedPerNameDroppingTheOldest) {
  PendingEvents pending;
  for (std::size_t i = 0; i < PendingEvents::kPerName; ++i) EXPECT_TRUE(pending.hold("sync-log", std::to_string(i)));
  // False here means that something was lost, not that the new event was refused: "0" is dropped
  // from the front and "last" is stored, so the count stays at kPerName.
  EXPECT_FALSE(pending.hold("sync-log", "last"));
  auto held = pending.take("sync-log");
  ASSERT_EQ(held.size(), PendingEvents::kPerName);
  EXPECT_EQ(held.front(), "1");
  EXPECT_EQ(held.back(), "last");
}

TEST(PendingEvents, BoundedInNames) {
  PendingEvents pending;
  for (std::size_t i = 0; i < PendingEvents::kNames; ++i) EXPECT_TRUE(pending.hold("e" + std::to_string(i), "0"));
  // With the names used up, false does mean refused: nothing is stored for the new name, and no
  // held name is pushed out to make room.
  EXPECT_FALSE(pending.hold("one-too-many", "0"));
  EXPECT_EQ(pending.held_count("one-too-many"), 0u);
  // A name already held still takes more.
  EXPECT_TRUE(pending.hold("e0", "1"));
}

// The third field of the caller is true for the app's own page and false for a remote one. The
// empty plug-in list makes a granted plug-in command end in a refusal.
class PluginRouting : public ::testing::Test {
 protected:
  context::PluginCaller page{"main", "main", true};
  std::vector<HostPlugin> none;
};

// Two refusals are told apart by their text. A name outside the grant is quoted whole with "not
// allowed by ACL"; a granted one that nothing handles gives only the bare command with "not
// found". The grant is per command and case-sensitive: window|title is granted while window|close
// is not, and Autostart differs from autostart.
TEST_F(PluginRouting, RefusalsOfTheGrantAndOfUnregisteredPlugins) {
  struct Case {
    const char* name;
    const char* refusal;
  };
  const Case cases[] = {
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:Autostart|enable", "Command plugin:Autostart|enable not allowed by ACL"},
      {"plugin:autostart", "Command plugin:autostart not allowed by ACL"},
      {"plugin:updater|check", "Command check not found"},
      {"plugin:autostart|enable", "Command enable not found"},
      {"plugin:autostart|is_enabled", "Command is_enabled not found"},
      {"plugin:dialog|open", "Command open not found"},
      {"plugin:notification|notify", "Command notify not found"},
      // Granted core commands this host does not provide.
      {"plugin:window|title", "Command title not found"},
  };
  for (const Case& c : cases) {
    PluginRoute route = route_plugin_call(c.name, page, none);
    EXPECT_EQ(route.kind, PluginRoute::Kind::refused) << c.name;
    EXPECT_EQ(route.refusal, c.refusal) << c.name;
  }
}

// The same name reaches a host module for the local page, so the refusal comes from the caller
// alone.
TEST_F(PluginRouting, RemotePageIsRefusedEvenForGrantedNames) {
  context::PluginCaller remote{"main", "main", false};
  PluginRoute route = route_plugin_call("plugin:event|listen", remote, none);
  EXPECT_EQ(route.kind, PluginRoute::Kind::refused);
  EXPECT_EQ(route.refusal, "Command plugin:event|listen not allowed by ACL");
}

TEST_F(PluginRouting, HostModulesAndRegisteredPlugins) {
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:app|version", "plugin:app|name",
                           "plugin:app|bundle_type"}) {
    EXPECT_EQ(route_plugin_call(name, page, none).kind, PluginRoute::Kind::host_module) << name;
  }
  std::vector<HostPlugin> registered{{"autostart", [](const std::string&, const Json&, shell::CommandEnv&) -> Reply {
                                        return Json(true);
                                      }, nullptr}};
  PluginRoute route = route_plugin_call("plugin:autostart|is_enabled", page, registered);
  ASSERT_EQ(route.kind, PluginRoute::Kind::plugin);
  // The route points into the caller's vector instead of holding a copy, so that vector must
  // outlive the route and must not be changed while the route is in use.
  EXPECT_EQ(route.plugin, &registered[0]);
  EXPECT_EQ(route.command, "is_enabled");
}

// The key has to be a string inside an object. Of the values of active, only the boolean false
// blocks registration; the text "false" does not.
TEST(UpdaterRule, RegistersOnlyForAPublicKeyAndNoExplicitFalse) {
  struct Case {
    std::optional<Json> updater;
    bool registers;
  };
  const Case cases[] = {
      {Json{{"active", false}}, false},                      // the shipped configuration
      {Json{{"active", true}}, false},                       // no pubkey
      {Json{{"pubkey", "KEY"}}, true},                       // active absent
      {Json{{"active", "false"}, {"pubkey", "KEY"}}, true},  // active not a boolean
      {Json{{"active", true}, {"pubkey", "KEY"}}, true},
      {Json{{"active", false}, {"pubkey", "KEY"}}, false},
      {Json{{"active", true}, {"pubkey", 7}}, false},  // pubkey not a string
      {Json::array({"pubkey"}), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_register_updater(c.updater), c.registers) << (c.updater ? c.updater->dump() : "absent");
  }
}

TEST(StackThread, RunsOnTheRequestedStackAndReportsFailure) {
  constexpr std::size_t kEightMiB = 8u * 1024 * 1024;
  std::size_t seen = 0;
  // The thread asks the system for its own stack size. The result is written through a reference
  // to a local and read right after the call, so the runner must have waited for the thread.
  EXPECT_EQ(run_on_stack_thread(kEightMiB, [&] {
              pthread_attr_t attr;
              pthread_getattr_np(pthread_self(), &attr);
              pthread_attr_getstacksize(&attr, &seen);
              pthread_attr_destroy(&attr);
            }),
            StackThreadResult::finished);
  // At least, not exactly, as the system may give more than was asked for.
  EXPECT_GE(seen, kEightMiB);
  // An exception that escapes a thread's function would end the whole process, so the runner has
  // to catch it and turn it into a result.
  EXPECT_EQ(run_on_stack_thread(kEightMiB, [] { throw std::runtime_error("broken"); }), StackThreadResult::failed);
}

// The memory a large answer is handed over in holds its text, whole, from
// the start, and is not passed on to programs the host starts.
TEST(AnswerMemory, HoldsTheTextAndStaysWithThisProcess) {
  // 3145745 bytes, which is no whole number of 4096-byte pages. The differing first and last bytes
  // expose a copy that is shifted or cut short.
  std::string text(3 * 1024 * 1024 + 17, 'x');
  text[0] = '{';
  text.back() = '}';
  // The empty text must yield a valid descriptor too, of size 0.
  for (std::string_view sample : {std::string_view(text), std::string_view()}) {
    auto fd = memory_file_with(sample);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_NE(fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    struct stat st {};
    ASSERT_EQ(fstat(*fd, &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), sample.size());
    std::string back(sample.size(), '\0');
    EXPECT_EQ(pread(*fd, back.data(), back.size(), 0), static_cast<ssize_t>(sample.size()));
    EXPECT_EQ(back, sample);
    // Sealed: a web process holding it cannot change what another one reads.
    EXPECT_LT(pwrite(*fd, "!", 1, 0), 0);
    // Growing by one byte has to fail as well as overwriting. For the empty sample the write above
    // would itself have been a growth.
    EXPECT_NE(ftruncate(*fd, static_cast<off_t>(sample.size()) + 1), 0);
    close(*fd);
  }
}

// The memory made ahead is handed out once, only for its own revision; the
// same revision is not made again, and the next one replaces it.
TEST(AnswerMemory, MadeAheadServesItsOwnRevisionOnceOnly) {
  AnswerMemoryAhead ahead;
  EXPECT_FALSE(ahead.take("1"));
  ahead.prepare("1", "{\"a\":1}");
  // A request for another revision, or for none, gets nothing and does not use up what was
  // prepared for "1".
  EXPECT_FALSE(ahead.take("2"));
  EXPECT_FALSE(ahead.take(""));
  auto fd = ahead.take("1");
  ASSERT_TRUE(fd);
  char back[7] = {};
  EXPECT_EQ(pread(*fd, back, 7, 0), 7);
  EXPECT_EQ(std::string(back, 7), "{\"a\":1}");
  // Taking passes the descriptor to the caller, who has to close it.
  close(*fd);
  EXPECT_FALSE(ahead.take("1"));
  // A reading of the unchanged file makes nothing anew.
  ahead.prepare("1", "{\"a\":1}");
  // The revision stays remembered after its memory has been handed out; otherwise this second
  // prepare would make it again.
  EXPECT_FALSE(ahead.take("1"));
  ahead.prepare("2", "[]");
  fd = ahead.take("2");
  ASSERT_TRUE(fd);
  close(*fd);
}
}  // namespace
}  // namespace velorin::host
