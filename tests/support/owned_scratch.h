#pragma once
// A scratch folder that is the user's alone on the whole way down, for
// tests of what the program takes only from such a place (the agent, its
// package folder): a private folder in the system's temporary folder, which
// is sticky.

#include <filesystem>
#include <optional>
#include <string>

namespace velorin::testing {

class OwnedScratch {
 public:
  OwnedScratch();
  ~OwnedScratch();
  OwnedScratch(const OwnedScratch&) = delete;
  OwnedScratch& operator=(const OwnedScratch&) = delete;

  // Why the temporary folder is no such place (a test then skips); nothing when
  // path() is usable.
  const std::optional<std::string>& unusable() const { return unusable_; }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> unusable_;
};

// Runs `script` with /bin/sh as the user nobody (setpriv), the other local
// user of the attacks tests make; its exit status, or -1 when it could not
// run. Only root can do this: `other_user_available()` says whether it can.
bool other_user_available();
int run_as_other_user(const std::string& script);

}  // namespace velorin::testing
