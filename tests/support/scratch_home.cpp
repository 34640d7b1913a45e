#include "tests/support/scratch_home.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace velorin::testing {
namespace {

#ifdef _WIN32
// The C runtime's form; an empty value removes the variable.
void set_env(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
void unset_env(const char* name) { ::_putenv_s(name, ""); }
#else
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }
#endif

}  // namespace

ScratchHome::ScratchHome() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("velorin-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  if (const char* home = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = home;
  }
  set_env("HOME", dir_.string());
}

ScratchHome::~ScratchHome() {
  if (had_home_) set_env("HOME", old_home_); else unset_env("HOME");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ScratchHome::write(const std::filesystem::path& relative, const std::string& bytes) const {
  auto target = dir_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << bytes;
}

std::string ScratchHome::read(const std::filesystem::path& relative) const {
  std::ifstream in(dir_ / relative, std::ios::binary);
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
