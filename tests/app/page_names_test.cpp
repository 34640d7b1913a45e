// The page names commands and events by text; nothing but this test ties
// those texts to the back end. A page call to a command no one answers, a
// listener for an event no one sends, or a page event no module emits fails
// here, not in a user's hands.

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/register_all.h"
#include "host/special_names.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = VELORIN_SOURCE_DIR;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of every file with one of the endings below `dir`, skipping
// the folders named.
std::string sources(const fs::path& dir, std::set<std::string> endings, std::set<std::string> skipped = {}) {
  std::string all;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && skipped.contains(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && endings.contains(it->path().extension().string()))
      all += read_text(it->path()) + "\n";
  }
  return all;
}

// Each first capture of `pattern` in `text`.
std::set<std::string> captures(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
    for (std::size_t i = 1; i < m->size(); ++i)
      if ((*m)[i].matched) found.insert((*m)[i].str());
  return found;
}

std::string page_sources() { return sources(kSource / "src" / "page", {".js"}); }

// The back end's own sources, tests and build folders aside.
std::string back_end_sources() {
  std::string all;
  for (const char* dir : {"app", "shell", "context", "host", "platform", "url", "request", "service", "agent",
                          "workspace", "collab", "telemetry"})
    all += sources(kSource / dir, {".cpp", ".h"}, {"injected"});
  return all;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The plug-ins the host routes "plugin:NAME|..." to (registered or not: an
// unregistered one answers as such, by design).
const std::set<std::string> kPluginNames = {"autostart", "dialog", "notification", "updater"};

TEST(PageNames, EveryCommandThePageCallsIsAnswered) {
  const std::string page = page_sources();
  // invoke('name', ...), invokeBytes('name', ...), invokeEarly('name', ...) and invoke(cond ? 'a' : 'b', ...).
  std::set<std::string> called = captures(page, std::regex(R"(\binvoke(?:Bytes|Early)?\(\s*'([^']+)')"));
  for (const auto& n : captures(page, std::regex(R"(\binvoke(?:Bytes|Early)?\([^,;()]*\?\s*'([^']+)'\s*:\s*'([^']+)')")))
    called.insert(n);
  ASSERT_GT(called.size(), 20u) << "the page's calls were not found: " << joined(called);
  // A name this test cannot read (a variable, a template) would escape it.
  std::set<std::string> unread;
  static const std::regex call(R"((function\s+)?\binvoke(?:Bytes|Early)?\(\s*([^)\n]{0,200}))");
  static const std::regex readable(R"(('[^']+'|[^,;()]*\?\s*'[^']+'\s*:\s*'[^']+')\s*(,[\s\S]*)?)");
  for (std::sregex_iterator m(page.begin(), page.end(), call), end; m != end; ++m)
    if (!(*m)[1].matched && !std::regex_match((*m)[2].str(), readable)) unread.insert((*m)[2].str());
  EXPECT_TRUE(unread.empty()) << "the page calls commands by names not written out: " << joined(unread);

  std::set<std::string> answered;
  for (const auto& n : build_command_table().names()) answered.insert(n);
  for (auto n : host::kHostAnsweredCommands) answered.insert(std::string(n));

  std::set<std::string> unknown;
  for (const auto& name : called) {
    static const std::regex plugin(R"(plugin:([a-z_]+)\|[a-z_]+)");
    std::smatch m;
    if (std::regex_match(name, m, plugin) ? kPluginNames.contains(m[1].str()) : answered.contains(name)) continue;
    unknown.insert(name);
  }
  EXPECT_TRUE(unknown.empty()) << "the page calls commands nothing answers: " << joined(unknown);
}

TEST(PageNames, EveryBackEndEventThePageHearsIsSent) {
  std::set<std::string> heard = captures(page_sources(), std::regex(R"(\blistenTo\(\s*'([^']+)')"));
  ASSERT_FALSE(heard.empty());
  // app.emit("name", ...), show_then_emit(app, "name", ...).
  std::set<std::string> sent =
      captures(back_end_sources(), std::regex(R"(\b\w*emit\((?:[a-z_]+,\s*)?\"([a-z][a-z-]*)\")"));
  std::set<std::string> unsent;
  for (const auto& name : heard)
    if (!sent.contains(name)) unsent.insert(name);
  EXPECT_TRUE(unsent.empty()) << "the page listens to events the back end never sends: " << joined(unsent)
                              << " (sent: " << joined(sent) << ")";
}

TEST(PageNames, EveryDeclaredPageEventIsEmittedAndHeard) {
  const std::string page = page_sources();
  const std::string events = read_text(kSource / "src" / "page" / "core" / "events.js");
  std::smatch list;
  ASSERT_TRUE(std::regex_search(events, list, std::regex(R"(PAGE_EVENTS = Object\.freeze\(\[([^\]]*)\]\))")));
  // The list's own comments name events too; only its quoted entries count.
  std::string entries;
  std::istringstream lines(list[1].str());
  for (std::string line; std::getline(lines, line);)
    if (line.find("//") == std::string::npos) entries += line + "\n";
  std::set<std::string> declared = captures(entries, std::regex(R"('([a-z][a-z-]*)')"));
  ASSERT_FALSE(declared.empty());
  std::set<std::string> emitted = captures(page, std::regex(R"(\bemit\(\s*'([^']+)')"));
  // Page events are kebab-case; `on('someId', ...)` of the DOM helpers is not one.
  std::set<std::string> subscribed = captures(page, std::regex(R"(\bon\(\s*'([a-z]+(?:-[a-z]+)+)')"));
  std::set<std::string> silent, undeclared;
  for (const auto& name : declared)
    if (!emitted.contains(name)) silent.insert(name);
  for (const auto& name : emitted)
    if (!declared.contains(name)) undeclared.insert(name);
  for (const auto& name : subscribed)
    if (!declared.contains(name)) undeclared.insert(name);
  EXPECT_TRUE(silent.empty()) << "page events nothing emits: " << joined(silent);
  EXPECT_TRUE(undeclared.empty()) << "page events used but not declared: " << joined(undeclared);
}

}  // namespace
}  // namespace velorin
