#pragma once
// A page's call as the host reads it. Our bridge posts each call as one
// text, which the engine carries across faster than an object of members:
//   "<key>\n<cmd>\n<flags>\n<known>\n<args>"
// with flags a letter for each switch that is on: 'b' the arguments are
// bytes, 'r' the answer's bulk is taken as bytes, 'm' large texts are taken
// from shared memory, 'f' the text is wanted even while another call
// receives it; `known` the revision the page holds ("" for none). Other
// senders post the object form {key, cmd, args, bytes, bytesRoad, memory,
// fresh, known}. No GTK or WebKit types here.

#include <optional>
#include <string>
#include <string_view>

namespace velorin::host {

struct PageCall {
  std::string cmd;
  std::string args;
  std::string known;
  bool bytes = false;
  bool bytes_road = false;
  bool memory = false;
  bool fresh = false;
};

// The key a call's text carries: its first line (all of it without one).
std::string_view page_call_key(std::string_view text);

// The rest of a call's text, read once its key was admitted; nothing when a
// line is missing or a flag is not one of the letters above.
std::optional<PageCall> parse_page_call(std::string_view text);

}  // namespace velorin::host
