#pragma once
// The data folder, the atomic writer and the local state file state.json,
// which the program shares with the sync agent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/answer_ahead.h"
#include "shell/command.h"
#include "shell/json_text.h"

namespace velorin::shell {

struct DesktopConfig;

std::filesystem::path profile_dir();  // $HOME, "." when unknown
std::filesystem::path data_dir();     // profile/.velorin-desktop; not created
std::string default_root_path();      // profile/Velorin; not created

// Temporary sibling, then rename over the target. The data folder is made
// 0700 and written files 0600 (config.json may hold the session token).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes);

// Removes the temporaries that earlier, ended writers of `target` left
// beside it (killed or cut off mid-save): siblings of our exact name form
// ".NAME.PID.NANOS.tmp" whose process no longer runs, or that are older
// than the process now holding that id. Nothing else is touched. Answers
// how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);
// The same for config.json and state.json in the data folder; run at start-up.
void tidy_data_folder();

// The default document: {"files":{},"groups":{},"tasks":{}}.
Json default_state();

// One reading of state.json. While the file stays the same file (device,
// inode, size and modification time, checked on every read) all readers
// share one copy, parsed once; a replaced, changed or removed file is read
// again at the next call. A copy is kept for later calls only once the
// file's time is older than a step of the file system's clock (2 s for a
// time of whole seconds, else 100 ms), so a rewrite within one step is seen
// too. A copy is never written back.
class StateCopy {
 public:
  enum class Source { missing, unreadable, invalid, parsed };

  // A file that is missing, unreadable or invalid: the default document.
  explicit StateCopy(Source source);
  // A file whose text was valid: the text its document writes out, with
  // its members' depths (written_json).
  explicit StateCopy(WrittenJson written);
  StateCopy(const StateCopy&) = delete;
  StateCopy& operator=(const StateCopy&) = delete;

  Source source() const { return source_; }
  // The parsed document, or the default document when it did not parse.
  // Built once, on first use.
  const Json& document() const;
  // One top-level member of the document; nullptr when the document is not
  // an object or has no such member. A reader of one small member (the
  // agent's status, the pending lists) does not have the whole file built.
  const Json* member(std::string_view key) const;
  // The written text (written_json's form); nullptr for a copy made
  // without one.
  const std::string* text() const { return text_.get(); }
  const JsonMemberDepths& depths() const { return depths_; }
  // get_state's answer under a revision no other copy of this process has:
  // the written text, or the default document's.
  const SharedAnswer& answer() const;

 private:
  Source source_;
  std::shared_ptr<const std::string> text_;  // parsed copies only
  JsonMemberDepths depths_;
  std::uint64_t serial_;
  mutable std::once_flag document_once_;
  mutable Json document_;
  mutable std::atomic<bool> document_built_{false};
  mutable std::mutex members_mutex_;
  mutable std::optional<std::vector<JsonMemberText>> member_texts_;  // views into text_
  mutable std::map<std::string, std::optional<Json>, std::less<>> members_;
  mutable std::once_flag answer_once_;
  mutable SharedAnswer answer_;
};

std::shared_ptr<const StateCopy> read_state();
// Times state.json was read and parsed since start (the copies above).
std::uint64_t state_parse_count();
// How long until a copy of state.json as it is now would be kept (its time
// older than one step of the file system's clock); zero when it would be
// kept at once, or there is no file.
std::chrono::milliseconds state_settles_in();

// Never fails: the default document for a missing or invalid file.
Json load_state();
std::expected<void, std::string> save_state(const Json& state);

// Read-change-write of state.json under the program's one state lock. The
// change sees the parsed document; a file that exists but does not parse is
// retried briefly and then reported, never replaced by the default document.
std::expected<void, std::string> update_state(const std::function<std::expected<void, std::string>(Json&)>& change);
// The same with a change that can answer Unchanged: then nothing is written,
// and a missing file stays missing.
enum class StateEdit { Changed, Unchanged };
using StateChange = std::function<std::expected<StateEdit, std::string>(Json&)>;
std::expected<void, std::string> update_state(const StateChange& change);

// Why edit_state wrote nothing: `unusable` when state.json exists but could
// not be read or parsed (it was left as it is, and the change never ran),
// else the change's or the write's own text.
struct StateRefusal {
  bool unusable = false;
  std::string text;
};
// update_state with that told apart, for callers that treat a file they
// cannot use differently from a failed write.
std::expected<void, StateRefusal> edit_state(const StateChange& change);

// A change of the `files` records' keys (and of the `groups` member) made
// on the state file's text, under the program's state lock, for renames and
// moves: `new_key` answers the key a record moves to, or nothing for one
// that stays; `change_groups`, when given, changes the parsed `groups`
// object and answers whether it did. Moved records keep their text, the
// others are not read past their keys, and the file is written in
// save_state's form (the bytes a read, change and save_state of the whole
// document would give) only when something changed. Refusals as edit_state's.
struct RecordRekey {
  std::function<std::optional<std::string>(std::string_view key)> new_key;
  std::function<bool(Json& groups)> change_groups;
};
std::expected<void, StateRefusal> rekey_state_records(const RecordRekey& rekey);

// save_state's form of a value from its compact written text (written_json's
// form, valid): the same bytes as state_to_text of the parsed value, in one
// pass over the text.
std::string state_text_from_written(std::string_view written);

// For the data reset alone: under the program's state lock, runs `prepare`
// (which empties and re-creates the data folder), then writes `document` as
// state.json whatever the old file held. The error is save_state's.
std::expected<void, std::string> replace_state_for_reset(const std::function<void()>& prepare, const Json& document);

// The pretty form written by save_state: sorted keys, two spaces, no final newline.
std::string state_to_text(const Json& state);

// Folder list of one `groups` entry: a text gives one, a list its texts.
std::vector<std::string> group_folder_list(const Json& value);

std::vector<std::string> collect_group_folders(const DesktopConfig& cfg, const Json& state);

struct KnownFile {
  std::optional<std::uint64_t> size;
  std::optional<double> mtime;
};
// The agent's `files` records by full path text; looked up once per file a
// scan finds, so a hash map that takes a string_view key.
struct KnownFileKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
using KnownFilesIndex = std::unordered_map<std::string, KnownFile, KnownFileKeyHash, std::equal_to<>>;
// Empty when state.json is missing, invalid or holds no `files` object.
KnownFilesIndex known_files_index();

void register_state_commands(CommandTable& table);
// get_state's answer made again as state.json changes, for the host.
AnswerAhead state_answer_ahead();

}  // namespace velorin::shell
