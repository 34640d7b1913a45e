#pragma once
// The bridge's host half: one page call waiting for its answer, and the
// forms a shared answer's reply takes. The message handler itself, the
// names it answers before the command table, the one-time answer addresses
// and the page's listeners are GtkHost's (host/gtk_host.h, bridge.cpp).

#include <expected>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/command.h"

namespace velorin::host {

// A text member of a page's message; empty when it is not a text.
std::string string_property(JSCValue* object, const char* name);

// How a shared answer's reply carries it (ReplySlot::send).
struct SharedForm {
  enum class Kind { held, pending, text, memory, address };
  Kind kind = Kind::held;
  std::string token;  // the memory token or the address
};

// One page call waiting for its answer. WebKit's reply and script context
// may only be touched on the GTK thread, so they are released there.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context);
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot();

  // GTK thread only; the first answer wins.
  bool send(const Reply& answer);
  // The same with the answer's text already written (off the GTK thread:
  // a large answer's writing then costs the event loop nothing); the
  // engine reads the text in place.
  using WrittenReply = std::expected<std::shared_ptr<const std::string>, std::string>;
  bool send(const WrittenReply& answer);

  // GTK thread only. A shared answer goes as {revision} and what `form`
  // says: nothing more (the page holds that revision), `pending` (another
  // of its calls is receiving it), its `text`, the `memory` token of the
  // shared memory its text went to, or the one-time `url` of its text. A
  // text comes with its members' `depths`.
  bool send(const shell::SharedReply& answer, const SharedForm& form);

  // GTK thread only. An answer whose text went to the page's web process
  // in shared memory: {memory} names it by its token.
  bool send_in_memory(const std::string& token);

 private:
  void release();

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace velorin::host
