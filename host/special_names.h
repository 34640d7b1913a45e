#pragma once
// The names the page may call that the host answers itself, on the event
// loop, before the command table: the clipboard grant around the page's own
// clipboard calls and the clipboard read.

#include <array>
#include <string_view>

namespace velorin::host {

// GTK's text request reads every text target (the note dialog's paste,
// From Clipboard).
inline constexpr std::string_view kClipboardReadCommand = "read_clipboard_text";
// Sent by our bridge just before and just after the page reads or writes
// the clipboard.
inline constexpr std::string_view kClipboardGrantCommand = "grant_clipboard";
inline constexpr std::string_view kClipboardGrantEndCommand = "end_clipboard_grant";

inline constexpr std::array kHostAnsweredCommands = {kClipboardReadCommand, kClipboardGrantCommand,
                                                     kClipboardGrantEndCommand};

}  // namespace velorin::host
