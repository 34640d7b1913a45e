#pragma once
// Test helpers: a temporary HOME for the duration of a test, and an
// AppHandle that records what the commands emit.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/sync_proc.h"

namespace velorin::testing {

class ScratchHome {
 public:
  // The folder's name ends in `suffix` (UTF-8): a non-ASCII one puts the
  // whole data folder under such a name.
  explicit ScratchHome(std::string_view suffix = "");
  ~ScratchHome();
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / ".velorin-desktop"; }
  // `relative` is UTF-8 text with "/" between names.
  std::filesystem::path at(std::string_view relative) const;
  void write(std::string_view relative, const std::string& bytes) const;
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_home_;
};

struct EmittedEvent {
  std::string name;
  Json payload;
};

class RecordingApp : public shell::AppHandle {
 public:
  std::expected<void, std::string> emit(const std::string& name, const Json& payload) override;
  bool has_main_window() override { return window_exists; }
  void show_main_window() override { ++shown; }
  void hide_main_window() override { ++hidden; }
  void request_exit(int code) override { exit_code = code; }
  platform::DesktopNotifier* desktop_notifier() override { return notifier; }

  void minimize_main_window() override { ++minimized; }
  std::optional<bool> main_window_maximized() override { return queries_fail ? std::nullopt : std::optional(maximized); }
  void set_main_window_maximized(bool on) override { maximized = on; }
  std::optional<bool> main_window_fullscreen() override { return queries_fail ? std::nullopt : std::optional(fullscreen); }
  void set_main_window_fullscreen(bool on) override { fullscreen = on; }
  void request_close_main_window() override { ++close_requests; }
  void run_script_in_main_window(const std::string& script) override { scripts.push_back(script); }
  void exit_now(int code) override { ended_at_once = code; }
  std::expected<void, std::string> set_menu_bar(const std::vector<shell::MenuSection>& sections) override;
  std::expected<void, std::string> create_tray(const std::vector<shell::TrayItem>& items, shell::MenuHandler on_item) override;

  std::vector<EmittedEvent> events() const;

  bool window_exists = true;
  int shown = 0;
  int hidden = 0;
  int exit_code = -1;
  int minimized = 0;
  int close_requests = 0;
  int ended_at_once = -1;
  bool maximized = false;
  bool fullscreen = false;
  bool queries_fail = false;
  std::vector<std::string> scripts;
  std::vector<shell::MenuSection> menu_bar;
  std::vector<shell::TrayItem> tray_items;
  shell::MenuHandler tray_handler;
  std::string menu_bar_error;  // set to make set_menu_bar fail
  std::string tray_error;      // set to make create_tray fail
  platform::DesktopNotifier* notifier = nullptr;

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

// Everything a command body needs, with recording fakes.
struct TestEnv {
  RecordingApp app;
  shell::SyncProc sync;
  shell::CommandEnv env{app, sync};
};

}  // namespace velorin::testing
