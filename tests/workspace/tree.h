#pragma once
// A temporary tree under a scratch HOME, laid out to tempt a resolver:
//   x/Docs            the root: sub/file.txt, "a b é.txt", links in and out
//   x/Docs2           sibling whose name extends the root's
//   x/outside         what no command may read or change
// Paths are UTF-8 text in the OS's own spelling (`at` writes the workspace's
// separator). Where the OS makes no symbolic links (Wine), the tree has none
// and `links` is false: the cases that need them skip.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/path_utf8.h"
#include "tests/support/scratch_home.h"
#include "workspace/path_text.h"

namespace velorin::testing {

inline constexpr const char* kNoLinks = "no symbolic links here (Wine makes none)";

class WorkspaceTree {
 public:
  WorkspaceTree() {
    namespace fs = std::filesystem;
    base = home.path() / "x";
    root = platform::path_to_utf8(base / "Docs");
    sibling = platform::path_to_utf8(base / "Docs2");
    outside = platform::path_to_utf8(base / "outside");
    put(at("sub/file.txt"), "inside");
    put(at("a b \xC3\xA9.txt"), "blank and accent");
    put(join(sibling, "secret.txt"), "SECRET-SIBLING");
    put(join(outside, "secret.txt"), "SECRET-OUTSIDE");
    fs::create_directories(path(join(outside, "dir")));
    std::error_code no_link;
    fs::create_directory_symlink(path(join(outside, "dir")), path(at("link_out")), no_link);
#ifndef _WIN32
    if (no_link) throw fs::filesystem_error("the tree's first link", no_link);
#endif
    links = !no_link;
    if (!links) return;
    fs::create_symlink(path(join(outside, "secret.txt")), path(at("link_file_out")));
    fs::create_symlink(path(join(outside, "never-made")), path(at("dangling")));
    fs::create_symlink(path(native("../outside/never-made-dir/x")), path(at("dangling_rel")));
    fs::create_directory_symlink(path(at("sub")), path(at("link_in")));
    fs::create_symlink(path(at("sub/file.txt")), path(at("link_file_in")));
    fs::create_symlink(path(at("loop")), path(at("loop")));
  }

  // `rel` written with "/" in the workspace's own separators.
  static std::string native(std::string_view rel) {
    std::string out(rel);
    for (char& c : out) {
      if (c == '/') c = workspace::kPathSeparator;
    }
    return out;
  }
  static std::string join(const std::string& dir, std::string_view rel) {
    return dir + workspace::kPathSeparator + native(rel);
  }
  // A path below the root.
  std::string at(std::string_view rel) const { return join(root, rel); }

  static std::filesystem::path path(const std::string& utf8) { return platform::path_from_utf8(utf8); }

  static void put(const std::string& file, const std::string& bytes) {
    std::filesystem::create_directories(path(file).parent_path());
    std::ofstream(path(file), std::ios::binary) << bytes;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(path(file), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Every entry below `dir` (links not followed) with its content.
  static std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path(dir))) {
      const std::string name = platform::path_to_utf8(e.path());
      out[name] = e.is_symlink() ? "->" + platform::path_to_utf8(std::filesystem::read_symlink(e.path()))
                  : e.is_regular_file() ? read(name) : "<dir>";
    }
    return out;
  }

  // Everything under x/ but the root itself (which is not walked: a long
  // path made inside it may be past what the OS lists).
  std::map<std::string, std::string> outside_snapshot() const {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(base)) {
      const std::string name = platform::path_to_utf8(e.path());
      if (name == root) continue;
      all[name] = e.is_symlink() ? "->" + platform::path_to_utf8(std::filesystem::read_symlink(e.path()))
                  : e.is_regular_file() ? read(name) : "<dir>";
      if (e.is_directory() && !e.is_symlink()) all.merge(snapshot(name));
    }
    return all;
  }

  ScratchHome home;
  std::filesystem::path base;
  std::string root, sibling, outside;
  bool links = false;
};

}  // namespace velorin::testing
