#pragma once
// Shared memory holding an answer's text, handed to the page's web process
// by file descriptor: the engine then maps the bytes instead of copying them
// through its messages piece by piece.

#include <expected>
#include <string>
#include <string_view>

namespace velorin {

// A descriptor of an anonymous in-memory file holding `text`, read from its
// start; the caller closes it. An error text when the system refuses one.
std::expected<int, std::string> memory_file_with(std::string_view text);

}  // namespace velorin
