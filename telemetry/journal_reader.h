#pragma once
// Reading a metrics journal as a stream of lines, for the readers that
// summarise and upload it while the writer may still be appending.

#include <filesystem>
#include <functional>
#include <string_view>

namespace velorin::telemetry {

inline constexpr std::size_t kJournalReadBuffer = 8 * 1024;

// Calls `line` for each line of the file in order, without its line feed
// (a final line without one included). A read error, or a line whose bytes
// are not UTF-8, ends the reading before that line. false when the file
// cannot be opened.
bool for_each_journal_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& line);

}  // namespace velorin::telemetry
