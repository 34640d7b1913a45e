/*
 * Decides whether a page message or a clipboard read is allowed from facts the caller passes in:
 * the presented key, whether our document is on top, and the time. It makes no engine calls. The
 * object remembers refused kinds, and clipboard grants share one counter and one deadline.
 */
#include "host/bridge_gate.h"

namespace velorin::host {

ForeignFrame classify_frame(std::string_view protocol) {
  if (protocol == "about:") return ForeignFrame::inline_document;
  if (protocol == "data:") return ForeignFrame::data;
  if (protocol == "blob:") return ForeignFrame::blob;
  if (protocol == "webkit-pdfjs-viewer:") return ForeignFrame::pdf_viewer;
  if (protocol == "velorin:") return ForeignFrame::our_origin;
  if (protocol.empty()) return ForeignFrame::unmarked;
  return ForeignFrame::other_origin;
}

std::string_view describe(ForeignFrame kind) {
  switch (kind) {
    case ForeignFrame::inline_document: return "an inline or sandboxed document (about:)";
    case ForeignFrame::data: return "a data: document";
    case ForeignFrame::blob: return "a blob: document";
    case ForeignFrame::pdf_viewer: return "the PDF viewer";
    case ForeignFrame::our_origin: return "a frame of our origin without the bridge";
    case ForeignFrame::other_origin: return "a document of another origin";
    case ForeignFrame::unmarked: return "an unmarked frame";
  }
  return "an unmarked frame";
}

bool is_page_document(std::string_view uri, std::string_view page_uri) {
  if (page_uri.empty() || !uri.starts_with(page_uri)) return false;
  std::string_view rest = uri.substr(page_uri.size());
  // The prefix must end exactly where the document's name does: for page "app:/p", "app:/p?q"
  // passes, but "app:/page" leaves "age" and fails.
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

BridgeGate::BridgeGate(std::string key) : key_(std::move(key)) {}

bool BridgeGate::admits(std::string_view presented_key, bool top_document_is_ours) const {
  // An empty key (no random source) admits nothing.
  if (!top_document_is_ours || key_.empty() || presented_key.size() != key_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key_.size(); ++i) {
    // Differences are gathered without an early exit, so the time taken does not tell where the
    // first mismatch lies. The length check above keeps both indexes in range.
    diff |= static_cast<unsigned char>(key_[i] ^ presented_key[i]);
  }
  return diff == 0;
}

bool BridgeGate::first_refusal(ForeignFrame kind) { return refused_.insert(kind).second; }

void BridgeGate::open_clipboard_grant(Clock::time_point now) {
  ++open_grants_;
  // A new grant moves the deadline for all open ones: opened at 0 s and 3 s, both end after 8 s.
  grant_until_ = now + kClipboardGrantLife;
}

void BridgeGate::close_clipboard_grant() {
  // An unmatched close is ignored; a negative count would swallow the next open.
  if (open_grants_ > 0) --open_grants_;
}

bool BridgeGate::grants_clipboard(Clock::time_point now, bool top_document_is_ours) const {
  return top_document_is_ours && open_grants_ > 0 && now <= grant_until_;
}

}  // namespace velorin::host
