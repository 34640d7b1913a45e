#pragma once
// Folders held open by the OS (a descriptor here, a handle on Windows) and
// the file steps taken relative to them. A path checked inside a root is
// walked once, name by name, into such a folder, and every later step names
// one entry of it: whatever is renamed, swapped for a link or moved after
// the check, nothing is followed again and nothing outside is touched. A
// lost race answers an error.
//
// Names are single path components; none of these calls follows a link at
// the name it is given (a link is an entry like a file), except where said.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_reader.h"  // EntryKind
#include "platform/files.h"       // CopyStep

namespace velorin::platform {

struct EntryInfo {
  EntryKind kind = EntryKind::unknown;
  std::uint64_t size = 0;
  unsigned mode = 0;  // the permission bits; 0 on Windows
};

class ReadableFile;

// The deepest tree the recursive walks (removal, import) go into: each
// level holds a descriptor open, so a deeper tree is refused whole before
// anything is done, with kTooDeep.
inline constexpr int kMostFolderDepth = 256;
inline constexpr const char* kTooDeep = "Folder too deep (more than 256 levels inside); nothing was done";
// A removal refused because the tree holds another file system.
inline constexpr const char* kHoldsFileSystem = "The folder holds another file system (a mount point); nothing was deleted";
// copy_in's answer when a different file already has the name.
inline constexpr const char* kTargetExists = "A different file of that name is already there; it was kept";
// What a step answers when the entry it was checking changed under it
// before it could act: the user may simply try again.
inline std::string changed_meanwhile_text(std::string_view name) {
  return std::string(name) + " changed while it was being used; try again";
}

class Folder {
 public:
  // The folder at `path`, links followed (a root is the user's own choice).
  static std::expected<Folder, std::string> open(const std::string& path);

  // Where the folder is now, links resolved, in the OS's own spelling.
  std::expected<std::string, std::string> real_place() const;

  // Which folder this is: its device and inode (volume and file index on
  // Windows), the same for as long as the folder exists.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  std::expected<Identity, std::string> identity() const;

  // The entry's own kind, size and mode; none when it cannot be seen
  // (missing, no access, a name the system refuses). With `follow` a link
  // is followed to what it names, which is only looked at.
  std::optional<EntryInfo> look(std::string_view name, bool follow = false) const;
  // look() that tells an entry that is not there (none) from one the
  // system could not look at: an I/O error, no access (the OS's text).
  std::expected<std::optional<EntryInfo>, std::string> find(std::string_view name) const;
  // The folder `name` in this one; a link there fails with ELOOP's text.
  // ".." is the folder's parent.
  std::expected<Folder, std::string> open_folder(std::string_view name) const;
  // What the link `name` holds: a path from `start` ("" for this folder,
  // else a path to open), then names ("." dropped, ".." kept).
  struct LinkTarget {
    std::string start;
    std::vector<std::string> names;
  };
  // A link that is no link any more by the time it is read (a lost race)
  // answers changed_meanwhile_text.
  std::expected<LinkTarget, std::string> read_link(std::string_view name) const;

  // Makes the folder `name` unless one is there: a link there fails with
  // ELOOP's text, any other entry with ENOTDIR's.
  std::expected<void, std::string> make_folder(std::string_view name) const;
  // Makes the folder `name`; any entry there fails it with EEXIST's text.
  std::expected<void, std::string> make_new_folder(std::string_view name) const;
  // Creates the file `name` exclusively, writes every byte, forces them to
  // disk; `mode` set exactly when given (else 0666 less the umask). On a
  // failure the file is removed.
  std::expected<void, std::string> write_new(std::string_view name, std::string_view bytes,
                                             std::optional<unsigned> mode = std::nullopt) const;
  // Renames `name` to `to_name` in `to`. Without `replace` an entry there
  // is never replaced (EEXIST's text); with it a file there is.
  std::expected<void, std::string> rename(std::string_view name, const Folder& to, std::string_view to_name,
                                          bool replace) const;
  // Renames the folder `name` (never a link) to `to_name` in `to`, never
  // over an entry there, and checks afterwards that the folder now at
  // `to_name` is the one that was at `name` when the step began: another
  // program that swapped it meanwhile (for a link to elsewhere) gets it
  // back under `name`, and the answer is changed_meanwhile_text.
  std::expected<void, std::string> rename_folder(std::string_view name, const Folder& to,
                                                 std::string_view to_name) const;
  // The rename above without replacing; where the two folders lie on
  // different file systems a regular file is copied instead (made
  // exclusively, every step checked, sizes compared, forced to disk) and
  // only then removed. On any failure `name` stays and no copy is left.
  std::expected<void, std::string> move_file(std::string_view name, const Folder& to, std::string_view to_name,
                                             CopyStep step = kernel_copy_step) const;
  // Forces the folder's entries to disk; the OS's text when that failed.
  std::optional<std::string> sync() const;
  // Removes a file, a link or an empty folder.
  std::expected<void, std::string> remove(std::string_view name) const;
  // Removes the folder `name` with everything in it, never through a link
  // (a link inside goes, its target stays); a file or link there goes alone.
  // The whole tree is looked over first: one that holds another file
  // system (a mount point at any depth) or lies deeper than
  // kMostFolderDepth is refused before anything is removed.
  std::expected<void, std::string> remove_tree(std::string_view name) const;
  // The regular file `name`, opened for reading.
  std::expected<ReadableFile, std::string> open_file(std::string_view name) const;
  // Copies the regular file `from_name` of `from` (never through a link)
  // onto `name` here. The bytes go to a temporary sibling first, which
  // takes the name only when whole and never replaces an entry there: a
  // file already holding the same bytes counts as copied, anything else
  // answers kTargetExists. The copy gets the mode of a new file (0666
  // less the umask), never the source's. On a failure no copy is left.
  std::expected<void, std::string> copy_in(std::string_view name, const Folder& from, std::string_view from_name,
                                           CopyStep step = kernel_copy_step) const;

  // Each entry but "." and "..", in the OS's order: its name, its kind as
  // the listing tells it (a link never followed) and, for a regular file,
  // its size. `each` answers false to stop. The OS's text on a failure.
  struct Listed {
    std::string_view name;
    EntryKind kind;
    std::uint64_t size;
  };
  std::expected<void, std::string> list(const std::function<bool(const Listed&)>& each) const;

  struct Handle;

 private:
  explicit Folder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
#ifdef _WIN32
  // The removal's own steps there: the volume's serial number, the look
  // over the tree, the removal one level down.
  unsigned long volume() const;
  std::expected<void, std::string> survey(unsigned long volume, int depth) const;
  std::expected<void, std::string> remove_walk(std::string_view name, int depth) const;
#endif
  std::shared_ptr<const Handle> handle_;
};

// `place` is `folder` or lies below it, both real places as real_place
// spells them.
bool place_within(std::string_view place, std::string_view folder);

// A regular file open for reading.
class ReadableFile {
 public:
  ReadableFile(ReadableFile&&) noexcept;
  ReadableFile& operator=(ReadableFile&&) noexcept;
  ~ReadableFile();
  // Up to `room` bytes; 0 at the end.
  std::expected<std::size_t, std::string> read(char* into, std::size_t room);
  // Back to the first byte.
  std::expected<void, std::string> rewind();
  // The size now, from the open file; 0 when it cannot be told.
  std::uint64_t size() const;

  struct Handle;
  explicit ReadableFile(std::unique_ptr<Handle> handle);

 private:
  std::unique_ptr<Handle> handle_;
};

// A name in a folder held open: `name` empty stands for the folder itself.
struct Spot {
  Folder folder;
  std::string name;
};

// How a walk treats links: each followed where the OS would follow it, or
// every link refused (ELOOP's text).
enum class Links { follow, refuse };

// A walk from `root` through `names` ("." dropped; ".." a step up), links
// followed as the OS follows them. It ends when every name was found
// (`complete`), or at the first entry that is missing or no folder while
// names follow. Every folder it answers lies inside `root` by its real
// place, checked on the open folder whenever the walk left the root's own
// descent (through a link or a step above it); the walk starts in `start`
// when given (an absolute path elsewhere), else in `root`.
struct Walked {
  bool complete = false;
  // complete: the last name as written, its own link not followed (name
  // empty when the names end in ".." or there are none).
  Spot entry;
  // complete: where the entry leads, links followed; else the entry that
  // is missing, or no folder, and `rest` the index of the first name after it.
  Spot target;
  std::optional<EntryInfo> info;  // of the target; none when missing
  std::size_t rest = 0;
};
enum class WalkFault {
  outside,   // a folder reached lies outside the root
  dangling,  // a link leads to nothing (or through a file)
  loop,      // links lead round (more than 40 followed)
  linked,    // a link met with Links::refuse
  failed,    // the OS refused a step; `text` says why
};
struct WalkError {
  WalkFault fault;
  std::string text;
  bool found = false;  // outside: every name had been found
};
std::expected<Walked, WalkError> walk_below(const Folder& root, const std::vector<std::string_view>& names, Links links,
                                            const std::optional<Folder>& start = std::nullopt);

}  // namespace velorin::platform
