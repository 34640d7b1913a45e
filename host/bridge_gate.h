#pragma once
// The one rule for what the page is granted: only our own top document may
// run commands or read the clipboard. Other frames (a sandboxed or inline
// document, the engine's PDF viewer, any other origin) can post to the
// message handler too, since the engine gives it to every frame and names no
// sender, so the top frame's injected bridge alone holds a per-run key and
// sends it with every message; a message without it is refused before any
// other part of it is read.

#include <chrono>
#include <set>
#include <string>
#include <string_view>

namespace velorin::host {

// Where a refused message came from, as the frame's own marker says (a
// hint for the log, never a grant). Unmarked: the marker was missing.
enum class ForeignFrame { inline_document, data, blob, pdf_viewer, our_origin, other_origin, unmarked };

// `protocol` is the posting frame's location.protocol ("data:", "about:").
ForeignFrame classify_frame(std::string_view protocol);
std::string_view describe(ForeignFrame kind);

// True when `uri` is our page's own document `page_uri`, a query or
// fragment aside: not another file of our origin (an asset, an answer
// address), which the main frame never shows.
bool is_page_document(std::string_view uri, std::string_view page_uri);

class BridgeGate {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest a clipboard grant stays open.
  static constexpr std::chrono::seconds kClipboardGrantLife{5};

  explicit BridgeGate(std::string key);
  const std::string& key() const { return key_; }

  // True only for a message that carries the key while the view shows our
  // page. Compared in constant time.
  bool admits(std::string_view presented_key, bool top_document_is_ours) const;

  // True the first time a kind of frame is refused: each kind is logged once.
  bool first_refusal(ForeignFrame kind);

  // The engine names no frame when script reads or writes the clipboard
  // either: our bridge (admitted) opens a grant just before the page does
  // and closes it after; a grant left open ends after kClipboardGrantLife.
  // Outside a grant no frame has the clipboard.
  void open_clipboard_grant(Clock::time_point now);
  void close_clipboard_grant();
  bool grants_clipboard(Clock::time_point now, bool top_document_is_ours) const;

 private:
  std::string key_;
  std::set<ForeignFrame> refused_;
  int open_grants_ = 0;
  Clock::time_point grant_until_{};
};

}  // namespace velorin::host
