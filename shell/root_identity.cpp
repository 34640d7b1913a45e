/*
 * Keeps a record of device, inode and link flag for each root path and compares it whenever the
 * root is opened. choose_roots updates the records when the list of roots changes,
 * open_checked_root compares or fills in a missing one, and usable_roots filters a list through
 * that check. The records live in one JSON file, read afresh for each operation and guarded by one
 * mutex.
 */
#include "shell/root_identity.h"

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "platform/path_utf8.h"
#include "shell/json_text.h"
#include "shell/state.h"
#include "shell/trace.h"

namespace velorin::shell {
namespace {

namespace fs = std::filesystem;

struct Recorded {
  platform::Folder::Identity id;
  bool link = false;
};

// Held from read_store to write_store, or two threads recording different roots could each write
// back a copy lacking the other's. It is not recursive, so code holding it must not call
// open_checked_root, which takes it too.
std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

fs::path store_path() { return data_dir() / kRootIdentityFile; }

// The kept identities; none when the file is missing or unreadable.
Json read_store() {
  auto bytes = platform::read_stamped_file(store_path());
  if (!bytes) return Json::object();
  Json doc = parse_json_text(bytes->bytes);
  if (!doc.is_object() || !doc.contains("roots") || !doc["roots"].is_object()) return Json::object();
  return doc["roots"];
}

// A failed save is only traced; the caller goes on with its result.
void write_store(const Json& roots) {
  if (auto written = write_file_atomic(store_path(), Json{{"roots", roots}}.dump()); !written) {
    print_line("[roots] identities not saved: " + plain_form(written.error()));
  }
}

// A record whose device or inode is missing or not an unsigned number counts as no record. An
// absent link flag reads as false.
std::optional<Recorded> recorded(const Json& roots, const std::string& root) {
  auto it = roots.find(root);
  if (it == roots.end() || !it->is_object()) return std::nullopt;
  const Json& r = *it;
  if (!r.contains("device") || !r.contains("inode") || !r["device"].is_number_unsigned() ||
      !r["inode"].is_number_unsigned()) {
    return std::nullopt;
  }
  return Recorded{{r["device"].get<std::uint64_t>(), r["inode"].get<std::uint64_t>()},
                  r.value("link", false)};
}

// symlink_status examines the path itself instead of following it. A path that cannot be examined
// counts as no link.
bool names_a_link(const std::string& root) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(platform::path_from_utf8(root), ec));
}

Json record_of(const platform::Folder::Identity& id, bool link) {
  return Json{{"device", id.device}, {"inode", id.inode}, {"link", link}};
}

}  // namespace

std::string root_replaced_text(const std::string& root) { return "Root " + root + " was replaced; choose it again"; }

std::string root_unavailable_text(const std::string& root, const std::string& reason) {
  return "Root " + root + " is not available: " + reason;
}

std::expected<platform::Folder, std::string> open_checked_root(const std::string& root) {
  auto opened = platform::Folder::open(root);
  if (!opened && root == default_root_path()) {
    // The default root is ours to make, on first use.
    if (auto made = platform::create_dirs(platform::path_from_utf8(root), 0777); made) opened = platform::Folder::open(root);
  }
  if (!opened) return std::unexpected(root_unavailable_text(root, opened.error()));
  // The identity is read from the folder just opened, and that same opened folder is returned, so
  // the comparison concerns what the caller will use.
  auto id = opened->identity();
  if (!id) return std::unexpected(root_unavailable_text(root, id.error()));
  const bool link = names_a_link(root);

  std::lock_guard lock(store_lock());
  Json roots = read_store();
  // With link kept as false, a path that is now a link is refused even if it leads to the same
  // device and inode. With link kept as true, only the identity decides.
  if (auto kept = recorded(roots, root)) {
    // A folder chosen as itself is never reached through a link later.
    if (kept->id != *id || (link && !kept->link)) return std::unexpected(root_replaced_text(root));
    return opened;
  }
  roots[root] = record_of(*id, link);
  write_store(roots);
  return opened;
}

std::vector<std::string> choose_roots(const std::vector<std::string>& now, const std::vector<std::string>& before) {
  std::vector<std::string> out;
  std::lock_guard lock(store_lock());
  Json roots = read_store();
  bool changed = false;
  for (const auto& root : before) {
    // With before {A, B} and now {B, C}, A's record is erased here, B's is left alone and C is
    // recorded below.
    if (std::ranges::find(now, root) == now.end() && roots.erase(root) > 0) changed = true;
  }
  for (std::string root : now) {
    // Decided on the path as given, before a link is resolved. The record is then stored under the
    // resolved path, so the caller must keep the returned list, not `now`.
    const bool chosen = std::ranges::find(before, root) == before.end();
    if (chosen && names_a_link(root)) {
      std::error_code ec;
      fs::path real = fs::canonical(platform::path_from_utf8(root), ec);
      if (!ec) root = platform::path_to_utf8(real);
    }
    // A newly chosen root overwrites an older record, which is how a replaced folder gets accepted
    // again. One that was already in the list keeps its record.
    if (chosen || !recorded(roots, root)) {
      if (auto opened = platform::Folder::open(root)) {
        if (auto id = opened->identity()) {
          roots[root] = record_of(*id, false);
          changed = true;
        }
      }
    }
    // A root that could not be opened is still answered, keeping the list one for one.
    out.push_back(std::move(root));
  }
  if (changed) write_store(roots);
  return out;
}

std::vector<std::string> usable_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    // The check can have effects of its own: it may create the default root or record a first
    // identity.
    if (auto opened = open_checked_root(root); !opened) {
      print_line("[roots] not handed to the agent: " + plain_form(opened.error()));
      continue;
    }
    out.push_back(root);
  }
  return out;
}

}  // namespace velorin::shell
