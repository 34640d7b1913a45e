#include "platform/credential_store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <libsecret/secret.h>

namespace velorin::platform {
namespace {

// A Secret Service that owns its bus name but never answers would hold
// every caller for D-Bus's own 25 s per call; each call of the store is
// cancelled after this bound instead, and then counts as no store.
constexpr std::chrono::seconds kCallBound{4};

// A cancellable that cancels itself when the call it is given to has not
// ended within the bound.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()), watch_([this] { watch(); }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_one();
    watch_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!ended_changed_.wait_for(lock, kCallBound, [this] { return ended_; })) g_cancellable_cancel(cancellable_);
  }
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread watch_;
};

// Entries are matched by their two attributes alone, so an entry made by
// another tool with the same attributes is found too.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = {
      .name = "org.velorin.Desktop.Credential",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr, .reserved2 = nullptr, .reserved3 = nullptr, .reserved4 = nullptr,
      .reserved5 = nullptr, .reserved6 = nullptr, .reserved7 = nullptr,
  };
  return &schema;
}

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& user)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// GLib would otherwise start a bus of its own through X11 (dbus-launch)
// when no session bus is known, and wait there for a keyring that never
// comes; with no bus there is no store to open.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// The session with the Secret Service; nullptr when no service answers.
SecretService* open_service(GCancellable* cancellable) {
  if (!session_bus_known()) return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (error) g_error_free(error);
  return service;
}

// Items of the entry, locked or not; nullptr with `error` set on failure.
GList* find_items(SecretService* service, const std::string& service_name, const std::string& user,
                  SecretSearchFlags flags, GCancellable* cancellable, GError** error) {
  Attributes attrs(service_name, user);
  return secret_service_search_sync(service, entry_schema(), attrs.table,
                                    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), cancellable, error);
}

// libsecret's shared service object is safe to use from several threads,
// and no lock is held here: an unlock prompt waiting for the user must not
// hold back the store's other callers.
class SecretServiceStore : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(const std::string& service_name, const std::string& user) override {
    Deadline deadline;
    SecretService* service = open_service(deadline.cancellable());
    if (!service) return std::unexpected(StoreError::Unavailable);
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK: reading never shows a prompt.
    GList* items =
        find_items(service, service_name, user, SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), &error);
    g_object_unref(service);
    if (error) {
      g_error_free(error);
      return std::unexpected(StoreError::Unavailable);
    }
    std::expected<std::string, StoreError> result = std::unexpected(StoreError::NoEntry);
    bool saw_locked = false;
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item)) {
        saw_locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        result = std::unexpected(StoreError::Failed);
        break;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (bytes && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        result = std::string(bytes, length);
      } else if (length == 0) {
        result = std::string();
      } else {
        result = std::unexpected(StoreError::Failed);
      }
      secret_value_unref(value);
      break;
    }
    g_list_free_full(items, g_object_unref);
    if (!result && result.error() == StoreError::NoEntry && saw_locked) return std::unexpected(StoreError::Locked);
    return result;
  }

  std::expected<void, StoreError> unlock(const std::string& service_name, const std::string& user) override {
    GList* items = nullptr;
    SecretService* service = nullptr;
    GError* error = nullptr;
    {
      // Finding the entry is bounded; the prompt below waits for the user.
      Deadline deadline;
      service = open_service(deadline.cancellable());
      if (!service) return std::unexpected(StoreError::Unavailable);
      items = find_items(service, service_name, user, SECRET_SEARCH_NONE, deadline.cancellable(), &error);
    }
    std::expected<void, StoreError> result{};
    if (error) {
      g_error_free(error);
      result = std::unexpected(StoreError::Unavailable);
    } else {
      GList* locked = nullptr;
      for (GList* it = items; it; it = it->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(it->data))) locked = g_list_prepend(locked, it->data);
      if (locked != nullptr) {
        // Shows the desktop's prompt and waits for the user's answer.
        gint unlocked = secret_service_unlock_sync(service, locked, nullptr, nullptr, &error);
        if (error) {
          g_error_free(error);
          result = std::unexpected(StoreError::Failed);
        } else if (unlocked == 0) {
          result = std::unexpected(StoreError::Dismissed);
        }
        g_list_free(locked);
      }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return result;
  }

  std::expected<void, StoreError> write(const std::string& service_name, const std::string& user,
                                        const std::string& secret) override {
    Deadline deadline;
    SecretService* service = open_service(deadline.cancellable());
    if (!service) return std::unexpected(StoreError::Unavailable);
    Attributes attrs(service_name, user);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The label names the entry, never the secret.
    std::string label = service_name + ": " + user;
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(service, entry_schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, deadline.cancellable(), &error);
    secret_value_unref(value);
    g_object_unref(service);
    if (error) g_error_free(error);
    if (!stored) return std::unexpected(StoreError::Failed);
    return {};
  }

  std::expected<void, StoreError> remove(const std::string& service_name, const std::string& user) override {
    Deadline deadline;
    SecretService* service = open_service(deadline.cancellable());
    if (!service) return std::unexpected(StoreError::Unavailable);
    Attributes attrs(service_name, user);
    GError* error = nullptr;
    gboolean removed =
        secret_service_clear_sync(service, entry_schema(), attrs.table, deadline.cancellable(), &error);
    g_object_unref(service);
    if (error) {
      g_error_free(error);
      return std::unexpected(StoreError::Failed);
    }
    if (!removed) return std::unexpected(StoreError::NoEntry);
    return {};
  }
};

}  // namespace

CredentialStore& secret_service_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace velorin::platform
