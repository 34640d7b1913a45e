#pragma once
// The fuzz oracles' own view of where a path lies: realpath(3), never the
// code under test.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_oracle {

inline std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  return out;
}

inline std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// realpath of the longest existing prefix, with the missing rest appended.
inline std::string real_of_nearest_ancestor(std::filesystem::path path) {
  std::filesystem::path rest;
  while (!path.empty()) {
    std::string real = real_path(path.string());
    if (!real.empty()) return without_trailing_slashes((std::filesystem::path(real) / rest).lexically_normal().string());
    rest = path.filename() / rest;
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return {};
}

// `path` is `dir` or lies below it, part by part.
inline bool inside(const std::string& path_text, const std::string& dir) {
  std::string p = without_trailing_slashes(path_text);
  return p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/');
}

}  // namespace fuzz_oracle
