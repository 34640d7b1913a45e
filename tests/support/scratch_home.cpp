#include "tests/support/scratch_home.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "platform/path_utf8.h"

namespace velorin::testing {
namespace {

using EnvText = std::filesystem::path::string_type;

#ifdef _WIN32
// The wide forms: the narrow ones take the ANSI code page, which spoils a
// non-ASCII HOME. An empty value removes the variable.
std::optional<EnvText> get_home() {
  const wchar_t* home = ::_wgetenv(L"HOME");
  return home ? std::optional<EnvText>(home) : std::nullopt;
}
void set_home(const EnvText& value) { ::_wputenv_s(L"HOME", value.c_str()); }
void unset_home() { ::_wputenv_s(L"HOME", L""); }
#else
std::optional<EnvText> get_home() {
  const char* home = std::getenv("HOME");
  return home ? std::optional<EnvText>(home) : std::nullopt;
}
void set_home(const EnvText& value) { ::setenv("HOME", value.c_str(), 1); }
void unset_home() { ::unsetenv("HOME"); }
#endif

}  // namespace

ScratchHome::ScratchHome(std::string_view suffix) {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         platform::path_from_utf8("velorin-test-" + std::to_string(rd()) + std::to_string(rd()) + std::string(suffix));
  std::filesystem::create_directories(dir_);
  old_home_ = get_home();
  set_home(dir_.native());
}

ScratchHome::~ScratchHome() {
  if (old_home_) set_home(*old_home_); else unset_home();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path ScratchHome::at(std::string_view relative) const {
  return dir_ / platform::path_from_utf8(relative);
}

void ScratchHome::write(std::string_view relative, const std::string& bytes) const {
  auto target = at(relative);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << bytes;
}

std::string ScratchHome::read(std::string_view relative) const {
  std::ifstream in(at(relative), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::expected<void, std::string> RecordingApp::emit(const std::string& name, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({name, payload});
  return {};
}

std::expected<void, std::string> RecordingApp::set_menu_bar(const std::vector<MenuSection>& sections) {
  if (!menu_bar_error.empty()) return std::unexpected(menu_bar_error);
  menu_bar = sections;
  return {};
}

std::expected<void, std::string> RecordingApp::create_tray(const std::vector<TrayItem>& items, MenuHandler on_item) {
  if (!tray_error.empty()) return std::unexpected(tray_error);
  tray_items = items;
  tray_handler = std::move(on_item);
  return {};
}

std::vector<EmittedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace velorin::testing
