// The entry commands under hostile arguments: delete_entry, rename_entry,
// move_entry and import_folder, a few calls per input, with paths built from
// the fixture's names, "..", ".", empty parts and separators. Oracle, after
// every call: each root still exists, and nothing changed but the entries the
// call named (a whole snapshot of the fixture, what lies outside the roots
// included, compared before and after). Where an entry lies is worked out
// here with realpath(3), not with the code under test.
//
// Fixture, rebuilt for every input so that runs are independent:
//   Docs/                 the primary root: docs/note.md, sub/, "Notes [g1]/"
//   Docs/Team/            a second root inside the primary one
//   Docs/Shared -> disk   a third root, a link to another folder
//   Docs/in -> docs, Docs/out -> outside, Docs/back -> Docs
//   disk/, outside/       what no call may change

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/state.h"
#include "tests/fuzz/real_paths.h"
#include "workspace/entries.h"
#include "workspace/import.h"

namespace fs = std::filesystem;
using fuzz_oracle::inside;
using fuzz_oracle::real_of_nearest_ancestor;
using fuzz_oracle::real_path;

namespace {

std::string g_home;  // HOME, with the data folder; outside the fixture
std::string g_base;  // the fixture
std::string g_root, g_team, g_shared;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void build_fixture() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_base, ec)) fs::remove_all(entry.path(), ec);
  const fs::path root = g_root;
  put(root / "docs" / "note.md", "note");
  put(root / "docs" / "deep" / "a.txt", "a");
  put(root / "sub" / "b.md", "b");
  put(root / "Notes [g1]" / "n.md", "n");
  put(root / "Team" / "t.md", "team");
  put(root / "plain.md", "plain");
  put(fs::path(g_base) / "disk" / "d.md", "disk");
  put(fs::path(g_base) / "outside" / "secret.md", "secret");
  fs::create_directory_symlink("../disk", root / "Shared");
  fs::create_directory_symlink("docs", root / "in");
  fs::create_directory_symlink("../outside", root / "out");
  fs::create_directory_symlink(g_root, root / "back");
  velorin::Json files = velorin::Json::object();
  for (const char* rel : {"docs/note.md", "sub/b.md", "Notes [g1]/n.md", "Team/t.md"}) files[g_root + "/" + rel] = 1;
  (void)velorin::shell::save_state(velorin::Json{{"files", files}, {"groups", {{"g1", g_root + "/Notes [g1]"}}}});
}

// Every entry below the fixture, links not followed: link target, file
// content, or a folder mark.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(g_base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    fs::file_status own = it->symlink_status(ec);
    if (fs::is_symlink(own)) {
      out[path] = "->" + fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_directory(own)) {
      out[path] = "<dir>";
    } else {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[path] = "=" + bytes.str();
    }
  }
  return out;
}

// What may change: whole subtrees, and (for an import) folders made above one.
struct Allowed {
  std::vector<std::string> trees;
  std::vector<std::string> made_above;
};

bool allowed_change(const Allowed& allowed, const std::string& path, bool added_folder) {
  for (const auto& tree : allowed.trees) {
    if (inside(path, tree)) return true;
  }
  if (added_folder) {
    for (const auto& below : allowed.made_above) {
      if (inside(below, path)) return true;
    }
  }
  return false;
}

void check(const char* what, const std::string& args, const std::map<std::string, std::string>& before,
           Allowed allowed) {
  // The commands work in the primary root: nothing beyond it may change,
  // wherever a path led.
  std::erase_if(allowed.trees, [](const std::string& tree) { return !inside(tree, g_root); });
  std::erase_if(allowed.made_above, [](const std::string& below) { return !inside(below, g_root); });
  for (const std::string& root : {g_root, g_team, g_shared}) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(root, ec))) {
      std::fprintf(stderr, "%s %s: the root %s is gone\n", what, args.c_str(), root.c_str());
      std::abort();
    }
  }
  auto after = snapshot();
  auto report = [&](const std::string& path, const char* how) {
    std::fprintf(stderr, "%s %s: %s %s, outside what the call named\n", what, args.c_str(), path.c_str(), how);
    for (const auto& tree : allowed.trees) std::fprintf(stderr, "  allowed: %s\n", tree.c_str());
    std::abort();
  };
  for (const auto& [path, was] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      if (!allowed_change(allowed, path, false)) report(path, "removed");
    } else if (now->second != was && !allowed_change(allowed, path, false)) {
      report(path, "changed");
    }
  }
  for (const auto& [path, is] : after) {
    if (!before.contains(path) && !allowed_change(allowed, path, is == "<dir>")) report(path, "added");
  }
}

// The argument decoder: a path is a count byte, that many part bytes and a
// flags byte (absolute, trailing separator).
class Input {
 public:
  Input(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }

  std::string path() {
    static const char* const kParts[] = {"docs", "note.md", "sub",    "new",   "Team", "Notes [g1]", "Shared", "in",
                                         "out",  "back",    "Docs",   "..",    ".",    "",           "deep",   "b.md",
                                         "disk", "outside", "d.md",   "plain.md"};
    unsigned count = byte() % 6;
    std::string out;
    for (unsigned k = 0; k < count; ++k) {
      if (k > 0) out += '/';
      out += kParts[byte() % std::size(kParts)];
    }
    unsigned flags = byte();
    if (flags & 1) out = g_root + "/" + out;
    if (flags & 2) out += '/';
    return out;
  }
  std::string name() {
    static const char* const kNames[] = {"x", "note.md", "Docs", "Shared", "Team", "Notes [g2]", "..",  ".",
                                         "",  "a/b",     "back", "in",     "sub",  "deep",       "x.md", " "};
    return kNames[byte() % std::size(kNames)];
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string without_trailing(std::string path) {
  for (;;) {  // trailing separators and "." parts name the same entry
    if (path.size() > 1 && path.ends_with('/')) path.pop_back();
    else if (path.ends_with("/.")) path.resize(path.size() - 2);
    else return path;
  }
}

// The text of the entry a command acts on for `rel` (the primary root
// joined with it): as written while it exists, else with ".." folded by
// text, as the resolution defines a missing path.
std::string named_text(const std::string& rel) {
  std::string path = rel.starts_with('/') ? rel : g_root + "/" + rel;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) path = fs::path(path).lexically_normal().string();
  return without_trailing(path);
}

// Where the folder entry of that text lies: its parent's real folder and
// its last name, not followed. None when it names no entry or its folder
// does not exist.
std::optional<std::string> location_of(const std::string& text) {
  std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = text.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  std::string parent = real_path(slash == 0 ? "/" : text.substr(0, slash));
  if (parent.empty()) return std::nullopt;
  return parent == "/" ? "/" + name : parent + "/" + name;
}

std::optional<std::string> entry_location(const std::string& rel) { return location_of(named_text(rel)); }


velorin::shell::DesktopConfig config() {
  velorin::shell::DesktopConfig cfg;
  cfg.root_path = g_root;
  cfg.root_paths = {g_root, g_team, g_shared};
  // A group deletion is refused at once: nothing listens there.
  cfg.base_url = "https://127.0.0.1:1";
  cfg.auth_token = "fuzz";
  return cfg;
}

void run_one(Input& in) {
  const velorin::shell::DesktopConfig cfg = config();
  const auto before = snapshot();
  Allowed allowed;
  // What a call names is worked out before it runs: afterwards it is gone.
  switch (in.byte() % 4) {
    case 0: {
      std::string rel = in.path();
      auto at = entry_location(rel);
      if (velorin::workspace::delete_entry(cfg, rel) && at) allowed.trees.push_back(*at);
      check("delete_entry", rel, before, allowed);
      break;
    }
    case 1: {
      std::string rel = in.path();
      std::string name = in.name();
      const std::string text = named_text(rel);
      std::vector<std::string> named;
      if (auto at = location_of(text)) {
        named.push_back(*at);
        named.push_back(fs::path(*at).parent_path().string() + "/" + name);
        // A missing target is folded by text too.
        if (auto folded = location_of(named_text(fs::path(text).parent_path().string() + "/" + name))) {
          named.push_back(*folded);
        }
      }
      if (velorin::workspace::rename_entry(cfg, rel, name)) allowed.trees = named;
      check("rename_entry", rel + " -> " + name, before, allowed);
      break;
    }
    case 2: {
      std::string src = in.path();
      std::string dst = in.path();
      auto at = entry_location(src);
      std::string dir = real_path(named_text(dst));
      std::vector<std::string> named;
      if (at && !dir.empty()) named = {*at, dir + "/" + fs::path(*at).filename().string()};
      if (velorin::workspace::move_entry(cfg, src, dst)) allowed.trees = named;
      check("move_entry", src + " -> " + dst, before, allowed);
      break;
    }
    default: {
      std::string source = g_base + "/" + in.path();
      std::string dest = in.path();
      bool subfolders = in.byte() & 1;
      // Only sources within the fixture: a climb above it would copy the machine.
      std::string real_source = real_path(source);
      if (real_source.empty() || !inside(real_source, g_base)) return;
      // Copies land below the destination (folders made above it); a failed
      // import keeps what it copied before the failure.
      std::string trimmed = dest;
      while (trimmed.starts_with('/')) trimmed.erase(0, 1);
      while (trimmed.ends_with('/')) trimmed.pop_back();
      std::string at = real_of_nearest_ancestor(named_text(trimmed));
      allowed.trees.push_back(at);
      allowed.made_above.push_back(at);
      (void)velorin::workspace::import_folder(cfg, source, dest, subfolders);
      check("import_folder", source + " -> " + dest, before, allowed);
      break;
    }
  }
}

void remove_fixture() {
  std::error_code ec;
  fs::remove_all(g_base, ec);
  fs::remove_all(g_home, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is such a folder: every input rebuilds the
  // fixture and saves state.json, each save forced to disk.
  std::error_code ec;
  const std::string tmp = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string home_template = tmp + "/velorin-fuzz-entries-home-XXXXXX";
  std::string base_template = tmp + "/velorin-fuzz-entries-XXXXXX";
  if (::mkdtemp(home_template.data()) == nullptr || ::mkdtemp(base_template.data()) == nullptr) std::abort();
  g_home = home_template;
  g_base = real_path(base_template);
  ::setenv("HOME", g_home.c_str(), 1);
  g_root = g_base + "/Docs";
  g_team = g_root + "/Team";
  g_shared = g_root + "/Shared";
  std::atexit(remove_fixture);
  // The commands' trace lines would drown the fuzzer's own report.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  build_fixture();
  Input in(data, size);
  for (int call = 0; call < 4 && !in.empty(); ++call) run_one(in);
  return 0;
}
