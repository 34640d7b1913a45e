#include "host/bridge.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gio/gunixfdlist.h>

#include "context/package_type.h"
#include "host/answer_memory.h"
#include "host/automation.h"
#include "host/clipboard_text.h"
#include "host/event_name.h"
#include "host/gtk_host.h"
#include "host/injected_scripts.h"
#include "host/page_call.h"
#include "host/special_names.h"
#include "host/web_process/answer_channel.h"
#include "platform/random.h"
#include "shell/dispatch.h"
#include "shell/bench_marks.h"
#include "shell/trace.h"

namespace velorin::host {
namespace {

// An address the page never fetched (a page gone, a caller that stopped)
// lets its text go after this long.
constexpr guint kAnswerLifeSeconds = 60;
// Random bytes of an answer address's id.
constexpr std::size_t kAnswerIdBytes = 16;

}  // namespace

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

namespace {

bool bool_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool out = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  g_object_unref(v);
  return out;
}

// Bytes over a shared text, without a copy; they keep the text alive.
// `released` runs once the bytes are let go (a response body read out).
GBytes* bytes_over(std::shared_ptr<const std::string> text, void (*released)() = nullptr) {
  struct Owner {
    std::shared_ptr<const std::string> text;
    void (*released)();
  };
  auto* owner = new Owner{std::move(text), released};
  return g_bytes_new_with_free_func(owner->text->data(), owner->text->size(),
                                    [](gpointer held) {
                                      auto* o = static_cast<Owner*>(held);
                                      if (o->released != nullptr) o->released();
                                      delete o;
                                    },
                                    owner);
}

// Sends `name` with `parameters` and the memory `fd` (taken) to the page's
// web process.
void send_with_memory(WebKitWebView* view, const char* name, GVariant* parameters, int fd) {
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(name, parameters, fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

void reply_null(JSCContext* context, WebKitScriptMessageReply* reply) {
  JSCValue* none = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
}

}  // namespace

ReplySlot::ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

ReplySlot::~ReplySlot() {
  if (reply_ == nullptr) return;
  auto* reply = reply_;
  auto* context = context_;
  run_on_loop([reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

bool ReplySlot::send(const Reply& answer) {
  if (!answer) return send(WrittenReply(std::unexpected(answer.error())));
  return send(WrittenReply(std::make_shared<const std::string>(shell::answer_text(*answer))));
}

bool ReplySlot::send(const WrittenReply& answer) {
  if (reply_ == nullptr) return false;
  if (answer) {
    GBytes* bytes = bytes_over(*answer);
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
  }
  release();
  return true;
}

bool ReplySlot::send(const shell::SharedReply& answer, const SharedForm& form) {
  if (reply_ == nullptr) return false;
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
    release();
    return true;
  }
  JSCValue* value = jsc_value_new_object(context_, nullptr, nullptr);
  auto set = [value](const char* name, JSCValue* member) {
    jsc_value_object_set_property(value, name, member);
    g_object_unref(member);
  };
  set("revision", jsc_value_new_string(context_, answer->revision.c_str()));
  switch (form.kind) {
    case SharedForm::Kind::held: break;
    case SharedForm::Kind::pending: set("pending", jsc_value_new_boolean(context_, TRUE)); break;
    case SharedForm::Kind::memory: set("memory", jsc_value_new_string(context_, form.token.c_str())); break;
    case SharedForm::Kind::address: set("url", jsc_value_new_string(context_, form.token.c_str())); break;
    case SharedForm::Kind::text: {
      // The engine reads the shared text in place.
      GBytes* bytes = bytes_over(answer->text);
      set("text", jsc_value_new_string_from_bytes(context_, bytes));
      g_bytes_unref(bytes);
      break;
    }
  }
  bool carries_text = form.kind == SharedForm::Kind::memory || form.kind == SharedForm::Kind::address ||
                      form.kind == SharedForm::Kind::text;
  if (carries_text && !answer->depths.empty()) set("depths", jsc_value_new_string(context_, answer->depths.c_str()));
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  release();
  return true;
}

bool ReplySlot::send_in_memory(const std::string& token) {
  if (reply_ == nullptr) return false;
  JSCValue* value = jsc_value_new_object(context_, nullptr, nullptr);
  JSCValue* member = jsc_value_new_string(context_, token.c_str());
  jsc_value_object_set_property(value, "memory", member);
  g_object_unref(member);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  release();
  return true;
}

void ReplySlot::release() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
  reply_ = nullptr;
  context_ = nullptr;
}

gboolean GtkHost::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<GtkHost*>(self)->receive(message, reply);
  return TRUE;
}

// The key is compared before anything else of the message is read.
std::optional<PageCall> GtkHost::admitted_call(JSCValue* message) const {
  if (jsc_value_is_string(message)) {
    // Read where the engine wrote it: the call's fields are the only copies.
    char* raw = jsc_value_to_string(message);
    std::string_view text(raw);
    std::optional<PageCall> call;
    if (gate_.admits(page_call_key(text), from_our_page())) call = parse_page_call(text);
    g_free(raw);
    return call;
  }
  if (!jsc_value_is_object(message) || !gate_.admits(string_property(message, "key"), from_our_page())) {
    return std::nullopt;
  }
  PageCall call;
  call.cmd = string_property(message, "cmd");
  call.args = string_property(message, "args");
  call.known = string_property(message, "known");
  call.bytes = bool_property(message, "bytes");
  call.bytes_road = bool_property(message, "bytesRoad");
  call.memory = bool_property(message, "memory");
  call.fresh = bool_property(message, "fresh");
  return call;
}

// Nothing of the message but the frame's marker is read, and the answer
// carries nothing but the refusal.
void GtkHost::refuse(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::string protocol = jsc_value_is_object(message) ? string_property(message, "frame") : std::string();
  ForeignFrame kind = classify_frame(protocol);
  if (gate_.first_refusal(kind)) {
    std::fprintf(stdout, "[bridge] refused a message from %s; further ones from such frames are refused unlogged\n",
                 std::string(describe(kind)).c_str());
    std::fflush(stdout);
  }
  webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the embedded page");
}

// Answered on the event loop before the command table, in the message
// handler: the clipboard grant around the page's own clipboard calls, the
// clipboard read, and under automation the tests' names.
const GtkHost::SpecialName GtkHost::kSpecialNames[] = {
    {kClipboardGrantCommand, false, &GtkHost::open_clipboard_grant},
    {kClipboardGrantEndCommand, false, &GtkHost::close_clipboard_grant},
    {kClipboardReadCommand, false, &GtkHost::read_clipboard},
    {kAutomationEmitCommand, true, &GtkHost::emit_for_test},
    {kAutomationShellEventCommand, true, &GtkHost::feed_shell_event},
};

void GtkHost::open_clipboard_grant(JSCContext* context, const PageCall&, WebKitScriptMessageReply* reply) {
  gate_.open_clipboard_grant(BridgeGate::Clock::now());
  // A grant never closed ends by itself.
  g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(BridgeGate::kClipboardGrantLife).count()) + 50,
      [](gpointer self) -> gboolean {
        static_cast<GtkHost*>(self)->apply_clipboard_grant();
        return G_SOURCE_REMOVE;
      },
      this);
  // The engine applies the switch before the reply reaches the page.
  apply_clipboard_grant();
  reply_null(context, reply);
}

void GtkHost::close_clipboard_grant(JSCContext* context, const PageCall&, WebKitScriptMessageReply* reply) {
  gate_.close_clipboard_grant();
  apply_clipboard_grant();
  reply_null(context, reply);
}

// Past the bridge key, which only our top document holds: a frame inside
// the page cannot read the clipboard through this either.
void GtkHost::read_clipboard(JSCContext* context, const PageCall&, WebKitScriptMessageReply* reply) {
  auto slot = std::make_shared<ReplySlot>(reply, context);
  request_clipboard_text([this, slot](std::string text) { answer_later(slot, Json(std::move(text))); });
}

void GtkHost::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::optional<PageCall> page_call = admitted_call(message);
  if (!page_call) {
    refuse(message, reply);
    return;
  }
  const std::string& name = page_call->cmd;
  shell::bench::phase(name, " arrived");
  if (!first_call_seen_) {
    first_call_seen_ = true;
    shell::bench::mark("first command received");
  }
  JSCContext* context = jsc_value_get_context(message);
  for (const SpecialName& special : kSpecialNames) {
    if (name != special.name || (special.automation_only && !switches_.automation)) continue;
    (this->*special.answer)(context, *page_call, reply);
    return;
  }
  // A command answered from memory alone costs less than a worker's round trip.
  if (std::optional<Reply> now = answer_at_once(commands_, env(), name, page_call->args, page_call->bytes)) {
    answer_now(context, reply, *now);
    return;
  }
  auto slot = std::make_shared<ReplySlot>(reply, context);

  if (context::is_plugin_command(name)) {
    route_plugin(name, page_call->args, std::move(slot));
    return;
  }
  // Only the name is compared here; the arguments are parsed in the task.
  shell::Call call;
  call.name = name;
  call.args_text = std::move(page_call->args);
  call.bytes_payload = page_call->bytes;
  const bool takes_memory = page_call->memory;
  call.answer = [this, slot, takes_memory](Reply answer) { answer_later(slot, std::move(answer), takes_memory); };
  // The page takes this call's bulk as bytes, when the command has such a form.
  if (page_call->bytes_road) {
    call.bytes_answer = [this, slot](shell::BytesReply answer) { answer_later(slot, std::move(answer)); };
  }
  call.shared_answer = [this, slot, shared = SharedCall{std::move(page_call->known), takes_memory,
                                                       page_call->fresh}](shell::SharedReply answer) {
    answer_later(slot, std::move(answer), shared);
  };
  if (!dispatch_command(commands_, pool_, env(), std::move(call))) {
    answer_later(std::move(slot), fail(shell::command_not_found(name)));
  }
}

void GtkHost::answer_now(JSCContext* context, WebKitScriptMessageReply* reply, const Reply& answer) {
  if (answer) {
    std::string text = shell::answer_text(*answer);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
  answered(true);
}

// The answer's text is written where the answer was made, a worker's
// thread for a command: the event loop only hands it over.
void GtkHost::answer_later(std::shared_ptr<ReplySlot> slot, Reply answer) {
  answer_later(std::move(slot), std::move(answer), false);
}

// A large text is written into shared memory here too, so the event loop
// sends a descriptor and a token instead of copying the text into a script
// value; without memory, or without a page to take it, it goes in the reply.
void GtkHost::answer_later(std::shared_ptr<ReplySlot> slot, Reply answer, bool takes_memory) {
  if (answer && takes_memory) {
    auto text = std::make_shared<const std::string>(shell::answer_text(*answer));
    answer = Reply();
    std::optional<int> fd;
    if (text->size() >= kLargeAnswerBytes) {
      if (auto made = memory_file_with(*text)) fd = *made;
    }
    run_on_loop([this, slot = std::move(slot), text = std::move(text), fd] {
      std::optional<std::string> token;
      if (fd && view_ != nullptr && from_our_page()) {
        if (auto id = platform::random_hex(kAnswerIdBytes)) token = std::move(*id);
      }
      if (!token) {
        if (fd) close(*fd);
        answered(slot->send(ReplySlot::WrittenReply(text)));
        return;
      }
      send_with_memory(view_, answer_channel::kAnswerMessage,
                       g_variant_new("(st)", token->c_str(), static_cast<guint64>(text->size())), *fd);
      answered(slot->send_in_memory(*token));
    });
    return;
  }
  ReplySlot::WrittenReply written = answer ? ReplySlot::WrittenReply(std::make_shared<const std::string>(shell::answer_text(*answer)))
                                           : ReplySlot::WrittenReply(std::unexpected(std::move(answer.error())));
  answer = Reply();
  run_on_loop([this, slot = std::move(slot), written = std::move(written)] { answered(slot->send(written)); });
}

void GtkHost::answer_later(std::shared_ptr<ReplySlot> slot, shell::SharedReply answer, SharedCall call) {
  run_on_loop([this, slot = std::move(slot), answer = std::move(answer), call = std::move(call)] {
    shell::bench::phase("shared answer on the event loop");
    SharedForm form;
    // A call naming what it holds, or one handed a large text: the page
    // keeps large answers and takes the next one made ahead.
    if (answer && (!call.known.empty() || answer->text->size() >= kLargeAnswerBytes)) ahead_wanted_ = true;
    if (answer && answer->revision != call.known) {
      bool large = answer->text->size() >= kLargeAnswerBytes;
      if (large && !call.fresh && answer->revision == receiving_revision_) {
        form.kind = SharedForm::Kind::pending;
      } else if (large) {
        form.token = call.takes_memory ? hand_over_in_memory(*answer) : std::string();
        if (!form.token.empty()) {
          form.kind = SharedForm::Kind::memory;
          shell::bench::phase("shared answer in memory");
        } else {
          form.kind = SharedForm::Kind::address;
          form.token = hand_out(answer->text);
        }
        receiving_revision_ = answer->revision;
      } else {
        form.kind = SharedForm::Kind::text;
      }
    }
    answered(slot->send(answer, form));
    shell::bench::phase("shared answer replied");
  });
}

void GtkHost::answer_later(std::shared_ptr<ReplySlot> slot, shell::BytesReply answer) {
  if (!answer) {
    answer_later(std::move(slot), fail(std::move(answer.error())));
    return;
  }
  run_on_loop([this, slot = std::move(slot), answer = std::move(*answer)]() mutable {
    if (answer.bytes) {
      std::string url = hand_out(std::move(answer.bytes), std::move(answer.mime));
      if (url.empty()) {
        answered(slot->send(fail("the answer's bytes could not be handed over")));
        return;
      }
      answer.answer["url"] = std::move(url);
    }
    answered(slot->send(Reply(std::move(answer.answer))));
  });
}

void GtkHost::answered(bool sent) {
  if (!sent || first_answer_sent_) return;
  first_answer_sent_ = true;
  if (shell::bench::first_command_answered()) request_exit(0);
}

void GtkHost::route_plugin(const std::string& name, const std::string& args_text, std::shared_ptr<ReplySlot> slot) {
  context::PluginCaller caller{context_.main_window().label, context_.main_window().webview_label, true};
  PluginRoute route = route_plugin_call(name, caller, plugins_);
  switch (route.kind) {
    case PluginRoute::Kind::refused:
      answer_later(std::move(slot), fail(route.refusal));
      return;
    case PluginRoute::Kind::host_module: {
      Json args = Json::parse(args_text, nullptr, false);
      answer_later(std::move(slot), host_module(route, args.is_object() ? args : Json::object()));
      return;
    }
    case PluginRoute::Kind::plugin: {
      const HostPlugin* plugin = route.plugin;
      auto task = [this, plugin, command = route.command, args_text, slot] {
        Json args = Json::parse(args_text, nullptr, false);
        shell::CommandEnv e = env();
        Reply answer;
        try {
          answer = plugin->invoke(command, args.is_discarded() ? Json() : args, e);
        } catch (const std::exception& error) {
          answer = fail(error.what());
        }
        answer_later(slot, std::move(answer));
      };
      auto refused = [this, slot](const std::string& why) { answer_later(slot, fail(why)); };
      if (plugin->ordered) {
        ordered_plugin_calls_.submit(std::move(task), std::move(refused),
                                     [this](std::function<void()> body, shell::OrderedCalls::Refusal no) {
                                       pool_.submit(shell::Lane::Local, std::move(body), std::move(no));
                                     });
      } else {
        pool_.submit(shell::Lane::Local, std::move(task), std::move(refused));
      }
      return;
    }
  }
}

Reply GtkHost::host_module(const PluginRoute& route, const Json& args) {
  if (route.module == "app") {
    if (route.command == "name") return Json(context_.package.name);
    if (route.command == "version") return Json(context_.package.version.text());
    if (route.command == "bundle_type") {
      std::string type = context::package_type();
      return type.empty() ? Json() : Json(type);
    }
    return Json(context_.identifier);
  }
  // event: listen / unlisten
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !is_valid_event_name(event->get<std::string>())) {
    return fail(std::string(kInvalidEventNameText));
  }
  std::string name = event->get<std::string>();
  const char* id_key = route.command == "listen" ? "handler" : "eventId";
  auto id = args.find(id_key);
  if (id == args.end() || !id->is_number_integer()) return fail(std::string("missing listener id `") + id_key + "`");
  if (route.command == "listen") {
    bool first = !listeners_.contains(name);
    listeners_[name].insert(id->get<std::int64_t>());
    if (first) {
      for (const std::string& payload : pending_.take(name)) deliver(name, payload);
    }
  } else if (auto it = listeners_.find(name); it != listeners_.end()) {
    it->second.erase(id->get<std::int64_t>());
    if (it->second.empty()) listeners_.erase(it);
  }
  return Json();
}

std::expected<void, std::string> GtkHost::emit(const std::string& name, const Json& payload) {
  if (!is_valid_event_name(name)) return std::unexpected(std::string(kInvalidEventNameText));
  if (!window_alive_.load()) return std::unexpected("the main window is gone");
  run_on_loop([this, name, text = shell::answer_text(payload)]() mutable { route_event(name, std::move(text)); });
  return {};
}

void GtkHost::route_event(const std::string& name, std::string payload_text) {
  if (listeners_.contains(name)) {
    deliver(name, payload_text);
  } else if (!pending_.hold(name, std::move(payload_text))) {
    shell::print_line("[event] too many held events; one of " + name + " dropped");
  }
}

void GtkHost::deliver(const std::string& name, const std::string& payload_text) {
  if (view_ == nullptr || !from_our_page()) return;
  // Name and payload travel as arguments of a fixed function, never as script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  std::string body = std::string("window.") + std::string(kDeliverEventFunction) + "(event, payload);";
  call_page(body, g_variant_builder_end(&args));
}

// Served once, to our page only; a refused request leaves the address to
// the page. The response reads the shared text in place.
void GtkHost::serve_answer(WebKitURISchemeRequest* request, const std::string& token) {
  auto it = handed_out_.find(token);
  if (it == handed_out_.end() || !from_our_document(request)) {
    finish_not_found(request, "answer not found");
    return;
  }
  shell::bench::phase("answer address requested");
  HandedOut out = std::move(it->second);
  handed_out_.erase(it);
  GBytes* bytes = bytes_over(std::move(out.bytes), [] { shell::bench::phase("answer body carried"); });
  // A file's bytes (a preview's) are shown or read, never run as a document.
  const bool answer_text = out.mime == "application/json";
  finish_with_bytes(request, bytes, out.mime.c_str(), answer_text ? nullptr : "sandbox; default-src 'none'");
}

// A request of our own page's document: our view showing our page, on our
// origin, and no other origin named by the engine (a sandboxed frame's
// fetch says "null").
bool GtkHost::from_our_document(WebKitURISchemeRequest* request) const {
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !from_our_page()) return false;
  if (!std::string_view(webkit_uri_scheme_request_get_uri(request)).starts_with(kPageOrigin)) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string_view own = kPageOrigin.substr(0, kPageOrigin.size() - 1);  // no trailing slash
  return origin == nullptr || origin == own;
}

// GTK thread only. A fresh address for `text`, kept until it is fetched, the
// page starts a new document, or its life ends.
// Without random bytes there is no address: the text then goes in the reply.
std::string GtkHost::hand_out(std::shared_ptr<const std::string> text, std::string mime) {
  auto id = platform::random_hex(kAnswerIdBytes);
  if (!id) return "";
  std::string token = std::move(*id);
  handed_out_[token] = HandedOut{std::move(text), std::move(mime)};
  struct Expiry {
    GtkHost* host;
    std::string token;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kAnswerLifeSeconds,
      [](gpointer data) -> gboolean {
        auto* expiry = static_cast<Expiry*>(data);
        expiry->host->handed_out_.erase(expiry->token);
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, token}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  return std::string(kPageOrigin) + std::string(kAnswerPath.substr(1)) + token;
}

// GTK thread only. Sends the answer's text in shared memory to the page's web process,
// whose module hands it to our bridge's receiver in the top document under
// a fresh token; answers the token, or nothing when no memory or random
// bytes were to be had (the text then goes by address). The message leaves
// before the reply that names its token, on the same channel.
std::string GtkHost::hand_over_in_memory(const shell::SharedAnswer& answer) {
  auto token = platform::random_hex(kAnswerIdBytes);
  if (!token) return "";
  const std::string& text = *answer.text;
  // Made as the state was read ahead, or now.
  std::optional<int> fd = memory_ahead_.take(answer.revision);
  if (!fd) {
    auto made = memory_file_with(text);
    if (!made) return "";
    fd = *made;
  }
  send_with_memory(view_, answer_channel::kAnswerMessage,
                   g_variant_new("(st)", token->c_str(), static_cast<guint64>(text.size())), *fd);
  return *token;
}

// GTK thread only. Sends a large answer made before any call asked for it to
// the page's web process in the memory made with it, when the page wants
// one: our bridge parses it there at once, and the page's next call of that
// revision is answered with the value in hand. Calls meanwhile are told it
// is on its way.
void GtkHost::offer_ahead(const char* command, const shell::SharedAnswer& answer) {
  if (answer.revision == receiving_revision_) {
    // The page has it, or it is on its way: its memory is not wanted.
    if (std::optional<int> fd = memory_ahead_.take(answer.revision)) close(*fd);
    return;
  }
  if (!ahead_wanted_ || view_ == nullptr) return;  // its memory waits for the page's next call
  std::optional<int> fd = memory_ahead_.take(answer.revision);
  if (!fd) return;
  send_with_memory(view_, answer_channel::kAheadMessage,
                   g_variant_new("(tsss)", static_cast<guint64>(answer.text->size()), command,
                                 answer.revision.c_str(), answer.depths.c_str()),
                   *fd);
  receiving_revision_ = answer.revision;
  ahead_wanted_ = false;
  shell::bench::phase("shared answer offered ahead");
}

void GtkHost::forget_document() {
  listeners_.clear();
  handed_out_.clear();
  receiving_revision_.clear();
  ahead_wanted_ = false;
}

bool GtkHost::grants_clipboard() const { return gate_.grants_clipboard(BridgeGate::Clock::now(), from_our_page()); }

// The clipboard (the note dialog's paste, the diagnostics copy, which writes
// after awaiting the report, when the click's activation has lapsed) is open
// to script only while our bridge holds a grant.
void GtkHost::apply_clipboard_grant() {
  if (view_ == nullptr) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  gboolean open = grants_clipboard() ? TRUE : FALSE;
  if (webkit_settings_get_javascript_can_access_clipboard(settings) != open) {
    webkit_settings_set_javascript_can_access_clipboard(settings, open);
  }
}

// A read the engine asks about follows the same grant; every other request
// keeps the web view's default answer.
gboolean GtkHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  auto* host = static_cast<GtkHost*>(self);
  if (host->grants_clipboard()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace velorin::host
