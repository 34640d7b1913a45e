// The injected scripts come from files of host/injected/ with marks the
// host fills in: a mark renamed in a file would leave the bridge without
// its key or flags.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "host/injected_scripts.h"
#include "host/web_process/answer_channel.h"

namespace velorin::host {
namespace {

TEST(InjectedScripts, TheBridgeCarriesTheRunsValuesAndNoMark) {
  const std::string key(64, 'a');
  const std::regex mark("@[A-Z_]+@");
  struct Case {
    bool automation;
    bool bench_phases;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "automation " << c.automation << ", bench " << c.bench_phases);
    const std::vector<std::string> scripts = injected_scripts(key, c.automation, c.bench_phases);
    ASSERT_EQ(scripts.size(), 6u);
    const std::string& bridge = scripts.front();
    EXPECT_NE(bridge.find("'" + key + "'"), std::string::npos);
    EXPECT_NE(bridge.find(answer_channel::kReceiverHook), std::string::npos);
    for (const std::string& script : scripts) {
      EXPECT_FALSE(script.empty());
      EXPECT_FALSE(std::regex_search(script, mark));
    }
  }
  // Each flag reaches the script.
  EXPECT_NE(injected_scripts(key, true, false).front(), injected_scripts(key, false, false).front());
  EXPECT_NE(injected_scripts(key, false, true).front(), injected_scripts(key, false, false).front());
  EXPECT_NE(injected_scripts(key, false, false, true).front(), injected_scripts(key, false, false).front());
  EXPECT_FALSE(std::regex_search(injected_scripts(key, false, false, true).front(), mark));
  EXPECT_FALSE(std::regex_search(std::string(frame_marker_script()), mark));
}

}  // namespace
}  // namespace velorin::host
