// Path confinement under hostile relative paths: every path the resolver
// accepts must, after following links, lie inside the root that accepted it.
// The oracle is realpath(3) of the nearest existing ancestor, compared with
// the root's. The fixture root holds links in and out, a dangling link, a
// loop, and a sibling folder whose name extends the root's; besides it, two
// more roots lie inside it: a plain folder, and a link to another folder.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/real_paths.h"
#include "workspace/resolve.h"

namespace fs = std::filesystem;
using fuzz_oracle::inside;
using fuzz_oracle::real_of_nearest_ancestor;
using fuzz_oracle::real_path;

namespace {

std::string g_base;
std::string g_root;
std::vector<std::string> g_roots;  // the first is g_root

void remove_fixture() {
  std::error_code ec;
  fs::remove_all(g_base, ec);
}

void make_fixture() {
  char base_template[] = "/tmp/velorin-fuzz-resolve-XXXXXX";
  const char* base = ::mkdtemp(base_template);
  if (base == nullptr) std::abort();
  fs::path root = fs::path(base) / "root";
  fs::create_directories(root / "docs" / "deep");
  fs::create_directories(fs::path(base) / "outside");
  fs::create_directories(fs::path(base) / "rootextended" / "x");
  std::FILE* f = std::fopen((root / "docs" / "note.md").c_str(), "w");
  if (f != nullptr) std::fclose(f);
  fs::create_symlink("docs", root / "link-in");
  fs::create_symlink("../outside", root / "link-out");
  fs::create_symlink(fs::path(base) / "outside", root / "docs" / "abs-out");
  fs::create_symlink("missing-target", root / "dangling");
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  fs::create_symlink("../rootextended", root / "sibling");
  fs::create_symlink("../../root/docs", root / "docs" / "deep" / "up-in");
  fs::create_directories(fs::path(base) / "otherdisk" / "inner");
  fs::create_symlink("../otherdisk", root / "shared");
  g_base = base;
  std::atexit(remove_fixture);
  g_root = root.string();
  g_roots = {g_root, (root / "shared").string(), (root / "docs").string()};
}

void check_inside(const std::string& rel, const std::string& root, const std::string& resolved) {
  std::string real = real_of_nearest_ancestor(fs::path(resolved));
  std::string real_root = real_path(root);
  if (real.empty() || real_root.empty() || !inside(real, real_root)) {
    std::fprintf(stderr, "escaped the root %s: %s -> %s (%s)\n", root.c_str(), rel.c_str(), resolved.c_str(),
                 real.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string rel(reinterpret_cast<const char*>(data), size);
  // The page's relative path joined to the root, as the commands do; an
  // absolute text stands alone.
  std::string candidate = (!rel.empty() && rel[0] == '/') ? rel : g_root + "/" + rel;
  if (auto resolved = velorin::workspace::resolve_in_root(g_root, candidate)) check_inside(rel, g_root, *resolved);
  // Each root on its own, and the first root that takes the path.
  for (const auto& root : g_roots) {
    std::string joined = (!rel.empty() && rel[0] == '/') ? rel : root + "/" + rel;
    if (auto resolved = velorin::workspace::resolve_in_root(root, joined)) check_inside(rel, root, *resolved);
  }
  if (auto found = velorin::workspace::find_root_for_path(candidate, g_roots)) {
    check_inside(rel, found->first, found->second);
  }
  return 0;
}
