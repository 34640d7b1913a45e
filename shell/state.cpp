#include "shell/state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "shell/bench_marks.h"
#include "shell/trace.h"

namespace velorin::shell {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

fs::path state_path() { return data_dir() / "state.json"; }

std::atomic<std::uint64_t> state_parses{0};

// A write within the same step of the file system's clock leaves size and
// modification time as they were, so a copy is kept only once the file's
// time is older than one step: until then it serves its own readers and the
// next call reads again. A time of whole seconds comes from a clock that
// steps by one second or, as FAT's, by two; a finer one steps well within
// 100 ms.
constexpr std::int64_t kFineStepNs = 100'000'000;
constexpr std::int64_t kWholeSecondStepNs = 2'000'000'000;

std::int64_t wall_clock_ns() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

// `read_at` is the clock before the file was opened: a write after that
// moment with the same stamp must fall within the stamp's own step.
std::int64_t clock_step_ns(const platform::FileStamp& stamp) {
  return stamp.mtime_ns % 1'000'000'000 == 0 ? kWholeSecondStepNs : kFineStepNs;
}

bool settled(const platform::FileStamp& stamp, std::int64_t read_at) {
  return read_at - stamp.mtime_ns > clock_step_ns(stamp);
}

std::shared_ptr<const StateCopy> copy_of_absent_file(const fs::path& path) {
  std::error_code ec;
  bool present = fs::exists(path, ec) || ec;
  return std::make_shared<const StateCopy>(present ? StateCopy::Source::unreadable : StateCopy::Source::missing);
}

// Reads and parses the file once; `stamp` is that of the bytes actually read.
std::shared_ptr<const StateCopy> parse_state_file(const fs::path& path, std::optional<platform::FileStamp>& stamp,
                                                  std::int64_t& read_at) {
  read_at = wall_clock_ns();
  bench::phase("state read started");
  auto read = platform::read_stamped_file(path, kJsonReadAhead);
  bench::phase("state read");
  if (!read) {
    stamp.reset();
    return copy_of_absent_file(path);
  }
  stamp = read->stamp;
  state_parses.fetch_add(1, std::memory_order_relaxed);
  // Checked now, the document built when a reader needs it. The text kept
  // is the one the document writes out, get_state's answer as it stands;
  // the agent's own is indented, its keys in the order it found them.
  auto written = written_json(std::move(read->bytes));
  bench::phase("state checked and written");
  if (!written) return std::make_shared<const StateCopy>(StateCopy::Source::invalid);
  return std::make_shared<const StateCopy>(std::move(*written));
}

using SharedCopy = std::shared_ptr<const StateCopy>;

// Drops `copy` on a thread of its own when this was its last holder; at
// once when no thread can be had.
void release_apart(SharedCopy copy) {
  if (copy.use_count() != 1) return;
  try {
    std::thread([copy = std::move(copy)]() mutable { copy.reset(); }).detach();
  } catch (const std::system_error&) {
    copy.reset();
  }
}

// The kept copy and the reading in progress, if any. Readers that find a
// reading of the same stamp under way wait for it instead of starting theirs.
class StateCache {
 public:
  SharedCopy read(bool fresh) {
    bench::phase("state copy asked for");
    fs::path path = state_path();
    auto stamp = platform::file_stamp(path);
    std::unique_lock lock(mutex_);
    if (!stamp) {
      kept_.reset();
      lock.unlock();
      return copy_of_absent_file(path);
    }
    bool current = kept_ && kept_stamp_ == *stamp && kept_path_ == path;
    if (!current && kept_) {
      // The file changed: the old copy goes before the new one is read, so
      // two large copies are not held at once (readers keep theirs alive).
      // Its memory is given back on a thread of its own: freeing a copy
      // whose document was built takes about as long as reading the file,
      // and the reader waiting for the new one need not wait for that.
      SharedCopy stale = std::move(kept_);
      kept_.reset();
      lock.unlock();
      release_apart(std::move(stale));
      lock.lock();
    }
    if (!fresh) {
      if (kept_ && kept_stamp_ == *stamp && kept_path_ == path) return kept_;
      if (pending_ && pending_stamp_ == *stamp && pending_path_ == path) {
        auto result = pending_;
        lock.unlock();
        return result->get();
      }
    }
    std::promise<SharedCopy> promise;
    auto result = std::make_shared<std::shared_future<SharedCopy>>(promise.get_future().share());
    pending_ = result;
    pending_stamp_ = *stamp;
    pending_path_ = path;
    lock.unlock();

    std::optional<platform::FileStamp> read_stamp;
    std::int64_t read_at = 0;
    SharedCopy copy;
    try {
      copy = parse_state_file(path, read_stamp, read_at);
    } catch (...) {
      promise.set_exception(std::current_exception());
      finish(result, nullptr, path, std::nullopt, 0);
      throw;
    }
    promise.set_value(copy);
    finish(result, copy, path, read_stamp, read_at);
    return copy;
  }

  // The copy of what this process just wrote, under the stamp its bytes
  // had before they took the file's name: a later write by anyone (a new
  // file renamed over, or the same one changed) shows in another stamp.
  void keep_written(SharedCopy copy, const fs::path& path, const platform::FileStamp& stamp) {
    std::unique_lock lock(mutex_);
    SharedCopy stale = std::move(kept_);
    kept_ = std::move(copy);
    kept_stamp_ = stamp;
    kept_path_ = path;
    lock.unlock();
    release_apart(std::move(stale));
  }

 private:
  void finish(const std::shared_ptr<std::shared_future<SharedCopy>>& result, const SharedCopy& copy,
              const fs::path& path, const std::optional<platform::FileStamp>& stamp, std::int64_t read_at) {
    std::lock_guard lock(mutex_);
    if (pending_ == result) pending_.reset();
    if (copy && stamp && settled(*stamp, read_at)) {
      kept_ = copy;
      kept_stamp_ = *stamp;
      kept_path_ = path;
    } else if (copy) {
      kept_.reset();
    }
  }

  std::mutex mutex_;
  SharedCopy kept_;
  platform::FileStamp kept_stamp_;
  fs::path kept_path_;
  std::shared_ptr<std::shared_future<SharedCopy>> pending_;
  platform::FileStamp pending_stamp_;
  fs::path pending_path_;
};

StateCache& state_cache() {
  static StateCache cache;
  return cache;
}

// Serialises the program's own read-change-write cycles of state.json; the
// sync agent, another process, still writes whenever it likes.
std::mutex& state_file_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

fs::path profile_dir() {
  fs::path home = platform::home_dir();
  return home.empty() ? fs::path(".") : home;
}

fs::path data_dir() { return profile_dir() / ".velorin-desktop"; }

std::string default_root_path() { return platform::utf8_sanitize(platform::path_to_utf8(profile_dir() / "Velorin")); }

namespace {

std::string temporary_stem(const fs::path& target) {
  std::string name = platform::path_to_utf8(target.filename());
  std::string clean = platform::utf8_sanitize(name);
  return (clean.empty() || clean != name) ? std::string("tmp") : clean;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ".STEM.PID.NANOS.tmp" -> PID; nullopt for any other name.
std::optional<long> temporary_writer(std::string_view entry, std::string_view stem) {
  std::string prefix = "." + std::string(stem) + ".";
  constexpr std::string_view suffix = ".tmp";
  if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) || !entry.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  auto dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view pid = middle.substr(0, dot);
  if (!all_digits(pid) || !all_digits(middle.substr(dot + 1)) || pid.size() > 9) return std::nullopt;
  return std::stol(std::string(pid));
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& target) {
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::string stem = temporary_stem(target);
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = platform::path_to_utf8(it->path().filename());
    auto writer = temporary_writer(entry, stem);
    if (!writer) continue;
    std::error_code status_ec;
    if (!fs::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    bool stale = !platform::process_running(*writer);
    if (!stale) {
      // The id may have been given to a newer process: a file written before
      // that process started cannot be one it is still filling. The slack
      // covers the start time's one-second grain.
      constexpr std::int64_t kSlackNs = 2'000'000'000;
      auto started = platform::process_start_ns(*writer);
      auto stamp = platform::file_stamp(it->path());
      stale = started && stamp && stamp->mtime_ns + kSlackNs < *started;
    }
    if (stale && platform::remove_file(it->path())) ++removed;
  }
  return removed;
}

void tidy_data_folder() {
  remove_stale_temporaries(data_dir() / "config.json");
  remove_stale_temporaries(state_path());
}

namespace {

// write_file_atomic; `stamp`, when given, gets the written file's stamp as
// it stood just before the rename gave it the target's name.
std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes,
                                              std::optional<platform::FileStamp>* stamp) {
  fs::path parent = target.parent_path();
  fs::path name = target.filename();
  if (target.empty() || (parent.empty() && name.empty()) || target == target.root_path()) {
    return std::unexpected("Invalid path");
  }
  if (auto made = platform::create_dirs(parent, kPrivateDirMode); !made) return made;
  remove_stale_temporaries(target);

  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  fs::path temp = parent / platform::path_from_utf8("." + temporary_stem(target) + "." +
                                                     std::to_string(platform::process_id()) + "." +
                                                     std::to_string(nanos) + ".tmp");

  // A failed write removes its own file; a failed rename leaves ours here.
  if (auto written = platform::write_new_file(temp, bytes, kPrivateFileMode); !written) return written;
  if (stamp != nullptr) *stamp = platform::file_stamp(temp);
  auto replaced = platform::replace_file(temp, target);
  if (!replaced) {
    if (platform::file_stamp(temp)) platform::remove_file(temp);
    return std::unexpected(replaced.error());
  }
  // The target holds the new bytes: the save succeeded, only a power cut
  // right now could still bring back the old file.
  if (replaced->unsynced) {
    print_line("[write_file_atomic] " + quoted_form(platform::path_to_utf8(target)) + " saved, its folder not synced: " +
               *replaced->unsynced);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes) {
  return write_atomic(target, bytes, nullptr);
}

Json default_state() {
  return Json{{"files", Json::object()}, {"groups", Json::object()}, {"tasks", Json::object()}};
}

namespace {
std::atomic<std::uint64_t> state_copies{0};
// The size of a piece the page parses of a large member at a time: a few
// milliseconds of its parse.
constexpr std::size_t kStateCutEvery = 256 * 1024;
}  // namespace

StateCopy::StateCopy(Source source) : source_(source), serial_(state_copies.fetch_add(1) + 1) {}

StateCopy::StateCopy(WrittenJson written)
    : source_(Source::parsed),
      text_(std::make_shared<const std::string>(std::move(written.text))),
      depths_(std::move(written.depths)),
      serial_(state_copies.fetch_add(1) + 1) {}

const Json& StateCopy::document() const {
  std::call_once(document_once_, [this] {
    if (text_) document_ = parse_json_text(*text_);
    // The text was checked when read; a copy without one is the default.
    if (!text_ || document_.is_discarded()) document_ = default_state();
    document_built_.store(true, std::memory_order_release);
  });
  return document_;
}

const Json* StateCopy::member(std::string_view key) const {
  if (!text_ || document_built_.load(std::memory_order_acquire)) {
    const Json& doc = document();
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  }
  // Built alone, once per key, from one listing of the members' texts; map
  // nodes stay put, so the address holds.
  std::lock_guard lock(members_mutex_);
  auto it = members_.find(key);
  if (it == members_.end()) {
    if (!member_texts_) member_texts_ = written_json_members(*text_);
    it = members_.emplace(std::string(key), parse_member_text(*member_texts_, key)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const SharedAnswer& StateCopy::answer() const {
  std::call_once(answer_once_, [this] {
    answer_.revision = "state-" + std::to_string(serial_);
    answer_.text = text_ ? text_ : std::make_shared<const std::string>(answer_text(document()));
    if (!depths_.empty()) {
      Json depths = Json::object();
      for (const auto& [key, depth] : depths_) depths[key] = depth;
      // A large member (the files' records) with the places its text can
      // be cut between records: the page parses it a piece at a time and
      // stays free to draw meanwhile.
      if (text_ && text_->size() >= kStateCutEvery) {
        for (auto& member : json_member_cuts(*text_, kStateCutEvery)) {
          auto it = depths.find(member.key);
          if (it == depths.end() || !it->is_number()) continue;
          *it = Json{{"depth", *it}, {"cuts", std::move(member.cuts)}};
        }
      }
      answer_.depths = answer_text(depths);
    }
  });
  return answer_;
}

std::shared_ptr<const StateCopy> read_state() { return state_cache().read(/*fresh=*/false); }

std::uint64_t state_parse_count() { return state_parses.load(std::memory_order_relaxed); }

std::chrono::milliseconds state_settles_in() {
  auto stamp = platform::file_stamp(state_path());
  if (!stamp) return std::chrono::milliseconds(0);
  std::int64_t left = stamp->mtime_ns + clock_step_ns(*stamp) - wall_clock_ns();
  if (left < 0) return std::chrono::milliseconds(0);
  // A time ahead of the clock (another machine's, a restored backup) would
  // have the copy wait for ever; one step is as long as it waits.
  return std::chrono::milliseconds(std::min(left, clock_step_ns(*stamp)) / 1'000'000 + 1);
}

Json load_state() { return read_state()->document(); }

std::string state_to_text(const Json& state) { return state.dump(2, ' ', false, Json::error_handler_t::replace); }

std::expected<void, std::string> save_state(const Json& state) {
  return write_file_atomic(state_path(), state_to_text(state));
}

std::expected<void, std::string> update_state(
    const std::function<std::expected<void, std::string>(Json&)>& change) {
  return update_state([&](Json& state) -> std::expected<StateEdit, std::string> {
    if (auto done = change(state); !done) return std::unexpected(done.error());
    return StateEdit::Changed;
  });
}

std::expected<void, std::string> update_state(const StateChange& change) {
  auto edited = edit_state(change);
  if (!edited) return std::unexpected(std::move(edited.error().text));
  return {};
}

std::expected<void, StateRefusal> edit_state(const StateChange& change) {
  std::lock_guard guard(state_file_lock());
  Json state;
  // A file that exists but does not parse may be mid-write by the agent, or
  // damaged: read it again briefly, and never replace it with the default
  // document.
  constexpr int kAttempts = 5;
  for (int attempt = 0;; ++attempt) {
    auto copy = state_cache().read(/*fresh=*/attempt > 0);
    if (copy->source() == StateCopy::Source::parsed || copy->source() == StateCopy::Source::missing) {
      state = copy->document();
      break;
    }
    if (attempt + 1 >= kAttempts) {
      return std::unexpected(StateRefusal{true, copy->source() == StateCopy::Source::unreadable
                                                    ? "state.json could not be read; it was left unchanged"
                                                    : "state.json is not valid JSON; it was left unchanged"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto edit = change(state);
  if (!edit) return std::unexpected(StateRefusal{false, std::move(edit.error())});
  if (*edit == StateEdit::Unchanged) return {};
  if (auto saved = save_state(state); !saved) return std::unexpected(StateRefusal{false, std::move(saved.error())});
  return {};
}

namespace {

// How deeply a value nests, as JsonMemberDepths counts it.
int value_depth(const Json& value) {
  if (!value.is_structured()) return 0;
  int inner = 0;
  for (const Json& item : value) inner = std::max(inner, value_depth(item));
  return inner + 1;
}

// A state copy that is usable, read again briefly while it does not parse.
std::expected<SharedCopy, StateRefusal> usable_copy() {
  constexpr int kAttempts = 5;
  for (int attempt = 0;; ++attempt) {
    auto copy = state_cache().read(/*fresh=*/attempt > 0);
    if (copy->source() == StateCopy::Source::parsed || copy->source() == StateCopy::Source::missing) return copy;
    if (attempt + 1 >= kAttempts) {
      return std::unexpected(StateRefusal{true, copy->source() == StateCopy::Source::unreadable
                                                    ? "state.json could not be read; it was left unchanged"
                                                    : "state.json is not valid JSON; it was left unchanged"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string state_text_from_written(std::string_view written) {
  // Written through a raw cursor: room is made once per token, never per byte.
  std::string out;
  std::size_t size = 0;
  auto room = [&](std::size_t more) {
    if (size + more <= out.size()) return;
    std::size_t grown = std::max(out.size() + out.size() / 2, size + more + 4096);
    std::string larger;
    larger.resize_and_overwrite(grown, [&](char* data, std::size_t n) {
      std::memcpy(data, out.data(), size);
      return n;
    });
    out.swap(larger);
  };
  room(written.size() + written.size() / 2 + 64);
  auto put = [&](const char* from, std::size_t n) {
    room(n);
    std::memcpy(out.data() + size, from, n);
    size += n;
  };
  auto line = [&](int depth) {
    std::size_t n = 1 + static_cast<std::size_t>(depth) * 2;
    room(n);
    out[size] = '\n';
    std::memset(out.data() + size + 1, ' ', n - 1);
    size += n;
  };
  int depth = 0;
  const char* at = written.data();
  const char* end = at + written.size();
  while (at < end) {
    char c = *at;
    switch (c) {
      case '"': {
        // The string as it stands, escapes and all.
        const char* close = at + 1;
        for (;;) {
          const char* next = static_cast<const char*>(std::memchr(close, '"', static_cast<std::size_t>(end - close)));
          if (next == nullptr) {
            close = end;
            break;
          }
          std::size_t backslashes = 0;
          for (const char* b = next; b > close && b[-1] == '\\'; --b) ++backslashes;
          close = next + 1;
          if (backslashes % 2 == 0) break;
        }
        put(at, static_cast<std::size_t>(close - at));
        at = close;
        continue;
      }
      case '{':
      case '[':
        if (at + 1 < end && (at[1] == '}' || at[1] == ']')) {
          put(at, 2);
          at += 2;
          continue;
        }
        put(at, 1);
        line(++depth);
        break;
      case '}':
      case ']':
        line(--depth);
        put(at, 1);
        break;
      case ',':
        put(at, 1);
        line(depth);
        break;
      case ':': put(": ", 2); break;
      default: {
        // A number or a literal, to the next token.
        const char* stop = at + 1;
        while (stop < end && *stop != ',' && *stop != '}' && *stop != ']') ++stop;
        put(at, static_cast<std::size_t>(stop - at));
        at = stop;
        continue;
      }
    }
    ++at;
  }
  out.resize(size);
  return out;
}

std::expected<void, StateRefusal> rekey_state_records(const RecordRekey& rekey) {
  std::lock_guard guard(state_file_lock());
  auto copy = usable_copy();
  if (!copy) return std::unexpected(std::move(copy.error()));
  const std::string* text = (*copy)->text();
  // A missing file has no record to move, and stays missing.
  if ((*copy)->source() != StateCopy::Source::parsed || text == nullptr) return {};
  std::vector<JsonMemberText> members = written_json_members(*text);
  if (members.empty() || text->front() != '{') return {};

  struct Moved {
    std::string key;
    std::string_view value;
  };
  std::string files_text;
  bool files_changed = false;
  std::string groups_text;
  int groups_depth = 0;
  bool groups_changed = false;
  for (const JsonMemberText& member : members) {
    if (member.key == "files" && member.value.starts_with('{')) {
      std::size_t room = text->capacity() - static_cast<std::size_t>(member.value.data() - text->data());
      std::vector<JsonMemberText> records = json_members_within(member.value, room);
      std::vector<Moved> moved;
      std::vector<bool> stays(records.size(), true);
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (auto to = rekey.new_key(records[i].key)) {
          moved.push_back({std::move(*to), records[i].value});
          stays[i] = false;
        }
      }
      if (moved.empty()) continue;
      files_changed = true;
      // In key order, the last of a repeated new key standing, as the
      // records would be put back one by one.
      std::stable_sort(moved.begin(), moved.end(), [](const Moved& a, const Moved& b) { return a.key < b.key; });
      std::size_t kept = 0;
      for (std::size_t i = 0; i < moved.size(); ++i) {
        if (i + 1 < moved.size() && moved[i + 1].key == moved[i].key) continue;
        if (kept != i) moved[kept] = std::move(moved[i]);
        ++kept;
      }
      moved.resize(kept);
      // The records that stay are in key order already: the two runs merge.
      files_text.reserve(member.value.size() + 64);
      files_text.push_back('{');
      bool first = true;
      auto put = [&](std::string_view key, std::string_view value) {
        if (!first) files_text.push_back(',');
        first = false;
        append_json_string(files_text, key);
        files_text.push_back(':');
        files_text.append(value);
      };
      std::size_t m = 0;
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (!stays[i]) continue;
        const std::string& key = records[i].key;
        while (m < moved.size() && moved[m].key < key) {
          put(moved[m].key, moved[m].value);
          ++m;
        }
        if (m < moved.size() && moved[m].key == key) continue;  // replaced by the moved record
        put(key, records[i].value);
      }
      for (; m < moved.size(); ++m) put(moved[m].key, moved[m].value);
      files_text.push_back('}');
    } else if (member.key == "groups" && rekey.change_groups && member.value.starts_with('{')) {
      Json groups = parse_json_text(member.value);
      if (groups.is_object() && rekey.change_groups(groups)) {
        groups_changed = true;
        groups_text = answer_text(groups);
        groups_depth = value_depth(groups);
      }
    }
  }
  if (!files_changed && !groups_changed) return {};

  std::string written;
  written.reserve(text->size() + files_text.size() + groups_text.size() + kJsonReadAhead);
  written.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) written.push_back(',');
    append_json_string(written, members[i].key);
    written.push_back(':');
    if (files_changed && members[i].key == "files" && members[i].value.starts_with('{')) {
      written.append(files_text);
    } else if (groups_changed && members[i].key == "groups" && members[i].value.starts_with('{')) {
      written.append(groups_text);
    } else {
      written.append(members[i].value);
    }
  }
  written.push_back('}');
  files_text = std::string();

  std::optional<platform::FileStamp> stamp;
  const fs::path path = state_path();
  if (auto saved = write_atomic(path, state_text_from_written(written), &stamp); !saved) {
    return std::unexpected(StateRefusal{false, std::move(saved.error())});
  }
  JsonMemberDepths depths = (*copy)->depths();
  if (groups_changed) {
    for (auto& [key, depth] : depths) {
      if (key == "groups") depth = groups_depth;
    }
  }
  // What was written is what the next reader would read: kept, not read again.
  if (stamp) {
    copy->reset();
    state_cache().keep_written(std::make_shared<const StateCopy>(WrittenJson{std::move(written), std::move(depths)}),
                               path, *stamp);
  }
  return {};
}

std::expected<void, std::string> replace_state_for_reset(const std::function<void()>& prepare, const Json& document) {
  std::lock_guard guard(state_file_lock());
  prepare();
  return save_state(document);
}

std::vector<std::string> group_folder_list(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> collect_group_folders(const DesktopConfig& cfg, const Json& state) {
  std::vector<std::string> candidates;
  candidates.push_back(cfg.root_path);
  candidates.insert(candidates.end(), cfg.root_paths.begin(), cfg.root_paths.end());
  if (state.is_object()) {
    auto groups = state.find("groups");
    if (groups != state.end() && groups->is_object()) {
      // Json objects iterate in byte order of their keys.
      for (const auto& [id, value] : groups->items()) {
        for (auto& folder : group_folder_list(value)) candidates.push_back(std::move(folder));
      }
    }
  }
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    std::string trimmed(platform::trim_unicode(candidate));
    if (trimmed.empty()) continue;
    // Exact comparison: these file systems are case-sensitive.
    if (!seen.insert(trimmed).second) continue;
    result.push_back(std::move(trimmed));
  }
  return result;
}

KnownFilesIndex known_files_index() {
  KnownFilesIndex index;
  auto copy = read_state();
  if (copy->source() != StateCopy::Source::parsed) return index;
  const Json& state = copy->document();
  if (!state.is_object()) return index;
  auto files = state.find("files");
  if (files == state.end() || !files->is_object()) return index;
  index.reserve(files->size());
  for (const auto& [path, entry] : files->items()) {
    if (!entry.is_object()) continue;
    KnownFile known;
    if (auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned()) {
      known.size = size->get<std::uint64_t>();
    }
    if (auto mtime = entry.find("mtime"); mtime != entry.end() && mtime->is_number()) {
      known.mtime = mtime->get<double>();
    }
    index.emplace(path, known);
  }
  return index;
}

void register_state_commands(CommandTable& table) {
  // The page polls this every few seconds: an unchanged file answers the
  // text written for its copy.
  table.add_shared("get_state", [](const Args&, CommandEnv&) -> SharedReply {
    // The copy owns the text; the answer shares it.
    auto copy = read_state();
    const SharedAnswer& answer = copy->answer();
    return answer;
  });
}

AnswerAhead state_answer_ahead() {
  return AnswerAhead{"get_state", data_dir(), "state.json", [] { return read_state()->answer(); },
                     [] { return state_settles_in(); }};
}

}  // namespace velorin::shell
