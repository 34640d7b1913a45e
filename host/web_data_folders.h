#pragma once
// The web engine's own data (local storage with the user id and onboarding
// marks, its caches and HSTS list) belongs to the user alone: its folders
// are made 0700 before the engine first uses them, under any umask, and a
// folder or file left readable by an earlier run is tightened. The engine
// makes its own files and subfolders with the process's umask; inside a
// 0700 folder nobody else reaches them, and the next start tightens them.

#include <expected>
#include <string>

namespace velorin::host {

struct WebDataFolders {
  std::string data;   // the engine's base data folder
  std::string cache;  // its base cache folder
};

// Under `data_home` and `cache_home` (the user's XDG data and cache
// folders): velorin-desktop/webview in each, every folder of ours 0700. A
// missing XDG folder is made 0700 too. Fails when a folder of ours is not
// a folder the user owns.
std::expected<WebDataFolders, std::string> prepare_web_data_folders(const std::string& data_home,
                                                                     const std::string& cache_home);

// While it lives, files and folders are made for the user alone (umask
// 077). The engine's processes take the mask they start with; they are
// started inside it, before any command of the page can write the user's
// own files, which keep the user's mask. A process the engine starts again
// later (after a crash) takes the user's mask: its new files stay inside
// the 0700 folders and are tightened at the next start.
class PrivateFileMask {
 public:
  PrivateFileMask();
  ~PrivateFileMask();
  PrivateFileMask(const PrivateFileMask&) = delete;
  PrivateFileMask& operator=(const PrivateFileMask&) = delete;

 private:
  unsigned previous_;
};

}  // namespace velorin::host
