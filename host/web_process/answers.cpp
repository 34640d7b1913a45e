// Loaded by the page's web process: takes the large answers the host writes
// into shared memory and hands each one to our bridge as a script string, so
// the text crosses from the host in one mapping instead of in the engine's
// small pieces of a scheme response. Only our page's top document gets the
// hook; a frame, or any other document, never does.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "host/web_process/answer_channel.h"

namespace {

namespace channel = velorin::answer_channel;

// Per page: the bridge's receiver in the current top document, if it has
// registered one.
struct PageAnswers {
  JSCValue* receiver = nullptr;
  void reset() {
    if (receiver != nullptr) g_object_unref(receiver);
    receiver = nullptr;
  }
  ~PageAnswers() { reset(); }
};

constexpr const char* kPageKey = "velorin-answers";

PageAnswers* answers_of(WebKitWebPage* page) {
  auto* answers = static_cast<PageAnswers*>(g_object_get_data(G_OBJECT(page), kPageKey));
  if (answers == nullptr) {
    answers = new PageAnswers();
    g_object_set_data_full(G_OBJECT(page), kPageKey, answers, [](gpointer p) { delete static_cast<PageAnswers*>(p); });
  }
  return answers;
}

// The hook: the first receiver registered in a document stays.
void register_receiver(JSCValue* receiver, gpointer page) {
  PageAnswers* answers = answers_of(WEBKIT_WEB_PAGE(page));
  if (answers->receiver != nullptr || !jsc_value_is_function(receiver)) return;
  answers->receiver = JSC_VALUE(g_object_ref(receiver));
}

void ask_for_bytes(JSCValue* address, JSCValue* done, gpointer page);

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: what the last one registered goes with it.
  answers_of(page)->reset();
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !std::string_view(uri).starts_with(channel::kPageOrigin)) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* hook = jsc_value_new_function(context, nullptr, G_CALLBACK(register_receiver), page, nullptr, G_TYPE_NONE,
                                          1, JSC_TYPE_VALUE);
  JSCValue* bytes = jsc_value_new_function(context, nullptr, G_CALLBACK(ask_for_bytes), page, nullptr, G_TYPE_NONE, 2,
                                           JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* window = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(window, channel::kReceiverHook, JSC_VALUE_PROPERTY_CONFIGURABLE, hook);
  jsc_value_object_define_property_data(window, channel::kBytesHook, JSC_VALUE_PROPERTY_CONFIGURABLE, bytes);
  g_object_unref(window);
  g_object_unref(bytes);
  g_object_unref(hook);
  g_object_unref(context);
}

// The mapping of the answer's text, let go with the bytes over it.
struct Mapping {
  void* data;
  std::size_t size;
};

GBytes* map_answer(int fd, std::size_t size) {
  if (size == 0) return g_bytes_new(nullptr, 0);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  auto* mapping = new Mapping{data, size};
  return g_bytes_new_with_free_func(data, size, [](gpointer p) {
    auto* m = static_cast<Mapping*>(p);
    munmap(m->data, m->size);
    delete m;
  }, mapping);
}

// The text of the message's one file descriptor, `size` bytes, as a script
// string of the receiver's context; null when it cannot be read.
JSCValue* text_of(WebKitUserMessage* message, std::size_t size, JSCContext* context) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return jsc_value_new_null(context);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  GBytes* bytes = fd < 0 ? nullptr : map_answer(fd, size);
  if (fd >= 0) close(fd);
  if (bytes == nullptr) return jsc_value_new_null(context);
  JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return text;
}

// A text this long or longer is made into script strings a piece at a time,
// one piece a turn of the page's event loop, and handed to the bridge as an
// array of them: made at once, the string of a text of 150 MB held the page
// for half a second, most of it the first touch of its fresh memory.
constexpr std::size_t kPieceBytes = 4 * 1024 * 1024;

struct Pieces {
  WebKitWebPage* page = nullptr;
  JSCValue* receiver = nullptr;
  GBytes* bytes = nullptr;
  std::size_t at = 0;
  GPtrArray* made = nullptr;  // JSCValue*, each piece's string
  std::string token;
  bool ahead = false;
  std::string command;
  std::string revision;
  std::string depths;

  Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() {
    if (made != nullptr) g_ptr_array_unref(made);
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (receiver != nullptr) g_object_unref(receiver);
    if (page != nullptr) g_object_unref(page);
  }

  // One more piece, ending before a character's first byte; the receiver
  // called once the last is made, if the document that asked is still shown.
  static gboolean next(gpointer data) {
    auto* self = static_cast<Pieces*>(data);
    gsize size = 0;
    const auto* text = static_cast<const unsigned char*>(g_bytes_get_data(self->bytes, &size));
    JSCContext* context = jsc_value_get_context(self->receiver);
    std::size_t end = self->at + kPieceBytes;
    if (end >= size) {
      end = size;
    } else {
      while (end > self->at && (text[end] & 0xC0) == 0x80) --end;
    }
    GBytes* piece = g_bytes_new_from_bytes(self->bytes, self->at, end - self->at);
    g_ptr_array_add(self->made, jsc_value_new_string_from_bytes(context, piece));
    g_bytes_unref(piece);
    self->at = end;
    if (self->at < size) return G_SOURCE_CONTINUE;
    if (answers_of(self->page)->receiver == self->receiver) {
      JSCValue* array = jsc_value_new_array_from_garray(context, self->made);
      JSCValue* result =
          self->ahead ? jsc_value_function_call(self->receiver, G_TYPE_STRING, "", JSC_TYPE_VALUE, array, G_TYPE_STRING,
                                                self->command.c_str(), G_TYPE_STRING, self->revision.c_str(),
                                                G_TYPE_STRING, self->depths.c_str(), G_TYPE_NONE)
                      : jsc_value_function_call(self->receiver, G_TYPE_STRING, self->token.c_str(), JSC_TYPE_VALUE,
                                                array, G_TYPE_NONE);
      if (result != nullptr) g_object_unref(result);
      g_object_unref(array);
    }
    return G_SOURCE_REMOVE;
  }
};

// The bytes of the message's one file descriptor, `size` of them; null when
// they cannot be read.
GBytes* bytes_of(WebKitUserMessage* message, std::size_t size) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return nullptr;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  GBytes* bytes = fd < 0 ? nullptr : map_answer(fd, size);
  if (fd >= 0) close(fd);
  return bytes;
}

// The bytes of a one-time address, asked for by the page through the bytes
// hook: until the host replies, then while they are handed over, a piece a
// turn of the page's event loop, each copied into a Uint8Array of the
// page's own (the engine refuses a script buffer over outside memory):
// copied at once, 20 MB held the page for tens of milliseconds.
constexpr std::size_t kBytesPiece = 8 * 1024 * 1024;

struct BytesAsk {
  WebKitWebPage* page = nullptr;
  JSCValue* done = nullptr;
  void* data = MAP_FAILED;  // the mapping of the host's memory
  std::size_t size = 0;
  std::size_t at = 0;

  BytesAsk(WebKitWebPage* p, JSCValue* d) : page(WEBKIT_WEB_PAGE(g_object_ref(p))), done(JSC_VALUE(g_object_ref(d))) {}
  BytesAsk(const BytesAsk&) = delete;
  BytesAsk& operator=(const BytesAsk&) = delete;
  ~BytesAsk() {
    if (data != MAP_FAILED) munmap(data, size);
    g_object_unref(done);
    g_object_unref(page);
  }

  // done(piece, last); done(null, true) once when there are none.
  void call(JSCValue* piece, bool last) {
    JSCValue* called = jsc_value_function_call(done, JSC_TYPE_VALUE, piece, G_TYPE_BOOLEAN, last ? TRUE : FALSE,
                                               G_TYPE_NONE);
    if (called != nullptr) g_object_unref(called);
  }
  void none() {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(done));
    call(null, true);
    g_object_unref(null);
  }

  static gboolean next(gpointer self_data) {
    auto* self = static_cast<BytesAsk*>(self_data);
    std::size_t length = std::min(kBytesPiece, self->size - self->at);
    JSCValue* piece = jsc_value_new_typed_array(jsc_value_get_context(self->done), JSC_TYPED_ARRAY_UINT8, length);
    gsize made = 0;
    void* into = piece != nullptr ? jsc_value_typed_array_get_data(piece, &made) : nullptr;
    if (into == nullptr || made != length) {
      if (piece != nullptr) g_object_unref(piece);
      self->none();
      return G_SOURCE_REMOVE;
    }
    std::memcpy(into, static_cast<const char*>(self->data) + self->at, length);
    self->at += length;
    bool last = self->at == self->size;
    self->call(piece, last);
    g_object_unref(piece);
    return last ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
};

// Maps the reply's bytes for `ask`; false when there are none.
bool map_reply(WebKitUserMessage* reply, BytesAsk* ask) {
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return false;
  guint64 size = 0;
  g_variant_get(parameters, "(t)", &size);
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (size == 0 || fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return false;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return false;
  // Mapped in one go rather than faulted in page by page as it is copied.
  ask->data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (ask->data == MAP_FAILED) return false;
  ask->size = static_cast<std::size_t>(size);
  return true;
}

void bytes_arrived(GObject* source, GAsyncResult* result, gpointer data) {
  auto* ask = static_cast<BytesAsk*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  bool mapped = map_reply(reply, ask);
  if (reply != nullptr) g_object_unref(reply);
  if (!mapped) {
    ask->none();
    delete ask;
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, &BytesAsk::next, ask, [](gpointer p) { delete static_cast<BytesAsk*>(p); });
}

// The bytes hook: only an address of our own page's answers is asked for;
// anything else hears null at once.
void ask_for_bytes(JSCValue* address, JSCValue* done, gpointer page) {
  if (!jsc_value_is_function(done)) return;
  const std::string prefix = std::string(channel::kPageOrigin) + channel::kAnswerAddressPath;
  std::string token;
  if (jsc_value_is_string(address)) {
    char* text = jsc_value_to_string(address);
    std::string_view given(text);
    if (given.starts_with(prefix)) token = given.substr(prefix.size());
    g_free(text);
  }
  bool hex = !token.empty() && token.size() <= 128 &&
             token.find_first_not_of("0123456789abcdef") == std::string::npos;
  auto* ask = new BytesAsk(WEBKIT_WEB_PAGE(page), done);
  if (!hex) {
    ask->none();
    delete ask;
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(channel::kBytesMessage, g_variant_new("(s)", token.c_str()));
  webkit_web_page_send_message_to_view(ask->page, message, nullptr, &bytes_arrived, ask);
}

// A large text handed over in pieces (above): true when it went that way.
bool hand_over_in_pieces(WebKitWebPage* page, PageAnswers* answers, WebKitUserMessage* message, std::size_t size,
                         Pieces* pieces) {
  if (size < 2 * kPieceBytes) {
    delete pieces;
    return false;
  }
  GBytes* bytes = bytes_of(message, size);
  if (bytes == nullptr) {
    delete pieces;
    return false;
  }
  pieces->page = WEBKIT_WEB_PAGE(g_object_ref(page));
  pieces->receiver = JSC_VALUE(g_object_ref(answers->receiver));
  pieces->bytes = bytes;
  pieces->made = g_ptr_array_new_with_free_func(g_object_unref);
  // At the priority of the page's own timers and tasks, so they take turns
  // with the pieces: above it, the pieces of a 150 MB text ran one after
  // another and held the page for a quarter of a second.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, &Pieces::next, pieces, [](gpointer p) { delete static_cast<Pieces*>(p); });
  return true;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  bool reply = std::strcmp(name, channel::kAnswerMessage) == 0;
  bool ahead = std::strcmp(name, channel::kAheadMessage) == 0;
  if (!reply && !ahead) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  PageAnswers* answers = answers_of(page);
  const char* shape = reply ? "(st)" : "(tsss)";
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(shape)) ||
      answers->receiver == nullptr) {
    return TRUE;  // not for a bridge of ours: the answer is dropped, its caller hears nothing
  }
  JSCContext* context = jsc_value_get_context(answers->receiver);
  JSCValue* result = nullptr;
  if (reply) {
    const char* token = nullptr;
    guint64 size = 0;
    g_variant_get(parameters, "(&st)", &token, &size);
    auto* pieces = new Pieces();
    pieces->token = token;
    if (hand_over_in_pieces(page, answers, message, static_cast<std::size_t>(size), pieces)) return TRUE;
    // Without the text the call hears null, and fails.
    JSCValue* text = text_of(message, static_cast<std::size_t>(size), context);
    result = jsc_value_function_call(answers->receiver, G_TYPE_STRING, token, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    g_object_unref(text);
  } else {
    guint64 size = 0;
    const char* command = nullptr;
    const char* revision = nullptr;
    const char* depths = nullptr;
    g_variant_get(parameters, "(t&s&s&s)", &size, &command, &revision, &depths);
    auto* pieces = new Pieces();
    pieces->ahead = true;
    pieces->command = command;
    pieces->revision = revision;
    pieces->depths = depths;
    if (hand_over_in_pieces(page, answers, message, static_cast<std::size_t>(size), pieces)) return TRUE;
    JSCValue* text = text_of(message, static_cast<std::size_t>(size), context);
    if (jsc_value_is_string(text)) {
      result = jsc_value_function_call(answers->receiver, G_TYPE_STRING, "", JSC_TYPE_VALUE, text, G_TYPE_STRING,
                                       command, G_TYPE_STRING, revision, G_TYPE_STRING, depths, G_TYPE_NONE);
    }
    g_object_unref(text);
  }
  if (result != nullptr) g_object_unref(result);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
