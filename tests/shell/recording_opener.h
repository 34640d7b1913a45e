#pragma once
// An opener that records what it is asked to open and opens nothing.

#include <string>
#include <vector>

#include "platform/opener.h"

namespace velorin::testing {

class RecordingOpener : public platform::Opener {
 public:
  std::expected<void, std::string> open_path(const std::string& path) override {
    paths.push_back(path);
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    uris.push_back(uri);
    if (!error.empty()) return std::unexpected(error);
    return {};
  }

  std::vector<std::string> paths;
  std::vector<std::string> uris;
  std::string error;  // answered by every call when set
};

}  // namespace velorin::testing
