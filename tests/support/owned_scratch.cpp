/*
 * Makes a private scratch folder for a test and, outside Windows, runs shell scripts as another
 * user. The constructor checks the temporary folder first; if that gives a reason against it, no
 * folder is made and dir_ stays empty, which tells the destructor there is nothing to remove.
 */
#include "tests/support/owned_scratch.h"

#include <cstdlib>
#include <random>

#include "platform/owned_path.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velorin::testing {

namespace fs = std::filesystem;

OwnedScratch::OwnedScratch() {
  fs::path base = fs::temp_directory_path();
  // Checked as a folder passed through, as it is on the way to ours.
  if (auto why = platform::path_open_to_others(base / ".")) {
    unusable_ = "the temporary folder is not the user's alone: " + *why;
    return;
  }
  std::random_device rd;
  dir_ = base / ("owned-scratch-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all);
}

OwnedScratch::~OwnedScratch() {
  if (dir_.empty()) return;
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

#ifndef _WIN32
bool other_user_available() { return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0; }

int run_as_other_user(const std::string& script) {
  std::string quoted = "'";
  // A single quote closes the quoting, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  int status = std::system(("setpriv --reuid=nobody --regid=nogroup --clear-groups /bin/sh -c " + quoted).c_str());
  return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}
#else
bool other_user_available() { return false; }
int run_as_other_user(const std::string&) { return -1; }
#endif

}  // namespace velorin::testing
