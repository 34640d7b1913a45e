/*
 * Reads a file through a fixed buffer and hands over its lines one at a time, joining those split
 * between two reads. The view given to the callback points into that buffer or into `partial`, so
 * it is valid only during the call.
 */
#include "telemetry/journal_reader.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace velorin::telemetry {

bool for_each_journal_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& line) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_for_reading(path), &std::fclose);
  if (!file) return false;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // our own buffer below is the only one

  char buffer[kJournalReadBuffer];
  std::string partial;  // the start of a line that runs past the buffer
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got == 0) break;
    std::string_view chunk(buffer, got);
    std::size_t start = 0;
    for (std::size_t nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n', start)) {
      std::string_view piece = chunk.substr(start, nl - start);
      std::string_view whole = piece;
      if (!partial.empty()) {
        // With "ab" left from one read and "c\n" starting the next, the callback gets "abc".
        partial.append(piece);
        whole = partial;
      }
      // Checked on the joined line, because a multi-byte character may be split between two reads.
      if (!platform::is_valid_utf8(whole)) return true;
      line(whole);
      partial.clear();
      start = nl + 1;
    }
    partial.append(chunk.substr(start));
  }
  if (std::ferror(file.get())) return true;  // the lines before the error stand
  // This tail may be a record still being written; the callers' JSON parsing drops it when it is
  // incomplete.
  if (!partial.empty() && platform::is_valid_utf8(partial)) line(partial);
  return true;
}

}  // namespace velorin::telemetry
