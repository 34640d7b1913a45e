#pragma once
// Shared memory holding an answer's text, handed to the page's web process
// by file descriptor: the engine then maps the bytes instead of copying them
// through its messages piece by piece.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::host {

// A descriptor of an anonymous in-memory file holding `text`, read from its
// start and sealed against any change; the caller closes it. An error text
// when the system refuses one.
std::expected<int, std::string> memory_file_with(std::string_view text);

// The memory of the latest large answer made before its call (the state
// read ahead as the file changed), by revision: the first call of that
// revision sends it instead of copying the text again. Later calls of the
// page hold the value already, so it is not kept past that one. Any thread.
class AnswerMemoryAhead {
 public:
  AnswerMemoryAhead() = default;
  AnswerMemoryAhead(const AnswerMemoryAhead&) = delete;
  AnswerMemoryAhead& operator=(const AnswerMemoryAhead&) = delete;
  ~AnswerMemoryAhead();

  // Makes the memory of `text` under `revision`, in place of the one kept;
  // nothing when that revision was made last (a reading of an unchanged
  // file), or when the system refuses it.
  void prepare(const std::string& revision, std::string_view text);
  // The memory of `revision`, the caller's to close, handed out once;
  // nothing when another revision, or none, is kept.
  std::optional<int> take(const std::string& revision);

 private:
  std::mutex mutex_;
  std::string revision_;
  int fd_ = -1;
};

}  // namespace velorin::host
