/*
 * Points HOME at a fresh temporary folder for the life of an object and restores the old value
 * afterwards; relative names are read and written under that folder. The recording app handle
 * keeps emitted events behind a mutex, while menu and tray data are plain members set without it.
 */
#include "tests/support/scratch_home.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "platform/env_var.h"
#include "platform/path_utf8.h"
#include "tests/support/environment.h"

namespace velorin::testing {
ScratchHome::ScratchHome(std::string_view suffix) {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         platform::path_from_utf8("velorin-test-" + std::to_string(rd()) + std::to_string(rd()) + std::string(suffix));
  std::filesystem::create_directories(dir_);
  // The old value must be taken before the next line overwrites it.
  old_home_ = platform::env_var("HOME");
  set_env("HOME", platform::path_to_utf8(dir_));
}

ScratchHome::~ScratchHome() {
  // A HOME that was absent is removed again rather than left empty. Nested objects must end in
  // reverse order for this to restore the right value.
  if (old_home_) set_env("HOME", *old_home_); else unset_env("HOME");
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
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
  // A file that cannot be opened yields an empty string, so a test cannot tell it from an empty
  // file here.
  out << in.rdbuf();
  return out.str();
}

std::expected<void, std::string> RecordingApp::emit(const std::string& name, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({name, payload});
  return {};
}

std::expected<void, std::string> RecordingApp::set_menu_bar(const std::vector<shell::MenuSection>& sections) {
  // The error returns before anything is stored, so a failed call leaves the earlier sections in
  // place.
  if (!menu_bar_error.empty()) return std::unexpected(menu_bar_error);
  menu_bar = sections;
  return {};
}

std::expected<void, std::string> RecordingApp::create_tray(const std::vector<shell::TrayItem>& items, shell::MenuHandler on_item) {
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
