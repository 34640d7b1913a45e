// Loaded by the page's web process: takes the large answers the host writes
// into shared memory and hands each one to our bridge as a script string, so
// the text crosses from the host in one mapping instead of in the engine's
// small pieces of a scheme response. Only our page's top document gets the
// hook; a frame, or any other document, never does.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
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

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: what the last one registered goes with it.
  answers_of(page)->reset();
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !std::string_view(uri).starts_with(channel::kPageOrigin)) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* hook = jsc_value_new_function(context, nullptr, G_CALLBACK(register_receiver), page, nullptr, G_TYPE_NONE,
                                          1, JSC_TYPE_VALUE);
  JSCValue* window = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(window, channel::kReceiverHook, JSC_VALUE_PROPERTY_CONFIGURABLE, hook);
  g_object_unref(window);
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
