#pragma once
// Parsing JSON text that comes from outside: the service, the page, the
// sync agent's state file.

#include <string_view>

#include "shell/command.h"

namespace velorin {

// Values nested deeper than this are refused: writing one out again would
// recurse past the stack of a worker thread.
inline constexpr int kMaxJsonDepth = 128;

// The parsed value, or a discarded value (is_discarded()) when the text is
// not one JSON value or nests deeper than kMaxJsonDepth.
Json parse_json_text(std::string_view text);

}  // namespace velorin
