#pragma once
// A temporary tree under a scratch HOME, laid out to tempt a resolver:
//   x/Docs            the root: sub/file.txt, "a b é.txt", links in and out
//   x/Docs2           sibling whose name extends the root's
//   x/outside         what no command may read or change
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/scratch_home.h"

namespace velorin::testing {

class WorkspaceTree {
 public:
  WorkspaceTree() {
    namespace fs = std::filesystem;
    base = home.path() / "x";
    root = (base / "Docs").string();
    sibling = (base / "Docs2").string();
    outside = (base / "outside").string();
    put(root + "/sub/file.txt", "inside");
    put(root + "/a b \xC3\xA9.txt", "blank and accent");
    put(sibling + "/secret.txt", "SECRET-SIBLING");
    put(outside + "/secret.txt", "SECRET-OUTSIDE");
    fs::create_directories(outside + "/dir");
    fs::create_directory_symlink(outside + "/dir", root + "/link_out");
    fs::create_symlink(outside + "/secret.txt", root + "/link_file_out");
    fs::create_symlink(outside + "/never-made", root + "/dangling");
    fs::create_symlink("../outside/never-made-dir/x", root + "/dangling_rel");
    fs::create_directory_symlink(root + "/sub", root + "/link_in");
    fs::create_symlink(root + "/sub/file.txt", root + "/link_file_in");
    fs::create_symlink(root + "/loop", root + "/loop");
  }

  static void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Every entry below `dir` (links not followed) with its content.
  static std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      out[e.path().string()] = e.is_symlink() ? "->" + std::filesystem::read_symlink(e.path()).string()
                               : e.is_regular_file() ? read(e.path().string()) : "<dir>";
    }
    return out;
  }

  // Everything under x/ but the root itself.
  std::map<std::string, std::string> outside_snapshot() const {
    auto all = snapshot(base.string());
    std::erase_if(all, [&](const auto& kv) { return kv.first.starts_with(root + "/") || kv.first == root; });
    return all;
  }

  ScratchHome home;
  std::filesystem::path base;
  std::string root, sibling, outside;
};

}  // namespace velorin::testing
