/*
 * Splits a call's text into its lines, with the key readable on its own before the rest is parsed.
 */
#include "host/page_call.h"

namespace velorin::host {

std::string_view page_call_key(std::string_view text) { return text.substr(0, text.find('\n')); }

std::optional<PageCall> parse_page_call(std::string_view text) {
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    // Four line ends are consumed, so the arguments may hold more: "k\nopen\nbr\n\n{}" gives cmd
    // "open", bytes and bytes_road on, known empty and args "{}".
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    field = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  PageCall call;
  call.cmd = fields[1];
  call.known = fields[3];
  call.args = text;
  for (char flag : fields[2]) {
    bool* on = flag == 'b' ? &call.bytes : flag == 'r' ? &call.bytes_road : flag == 'm' ? &call.memory
             : flag == 'f' ? &call.fresh : nullptr;
    if (on == nullptr) return std::nullopt;
    *on = true;
  }
  return call;
}

}  // namespace velorin::host
