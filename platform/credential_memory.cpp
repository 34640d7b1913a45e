// The store choice and the in-memory store of the tests; the same on every OS.
#include "platform/credential_store.h"

namespace velorin::platform {
namespace {

std::atomic<CredentialStore*>& installed_store() {
  static std::atomic<CredentialStore*> store{nullptr};
  return store;
}

}  // namespace

CredentialStore& credential_store() {
  CredentialStore* store = installed_store().load();
  return store ? *store : secret_service_store();
}

void set_credential_store_for_tests(CredentialStore* store) { installed_store().store(store); }

std::expected<std::string, StoreError> MemoryCredentialStore::read(const std::string& service,
                                                                   const std::string& user) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (!available) return std::unexpected(StoreError::Unavailable);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return std::unexpected(StoreError::NoEntry);
  if (locked) return std::unexpected(StoreError::Locked);
  return it->second;
}

std::expected<void, StoreError> MemoryCredentialStore::unlock(const std::string&, const std::string&) {
  {
    std::lock_guard lock(mutex_);
    ++prompts_;
    if (!available) return std::unexpected(StoreError::Unavailable);
  }
  // The prompt is open here; the store's lock is not held.
  if (on_prompt) on_prompt();
  std::lock_guard lock(mutex_);
  if (dismiss_prompt) return std::unexpected(StoreError::Dismissed);
  locked = false;
  return {};
}

std::size_t MemoryCredentialStore::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::expected<void, StoreError> MemoryCredentialStore::write(const std::string& service, const std::string& user,
                                                             const std::string& secret) {
  // Writing into a locked keyring asks to unlock it first, as the Secret
  // Service does.
  if (locked) {
    if (auto unlocked = unlock(service, user); !unlocked) return std::unexpected(StoreError::Failed);
  }
  std::lock_guard lock(mutex_);
  if (!available) return std::unexpected(StoreError::Unavailable);
  if (refuse_writes) return std::unexpected(StoreError::Failed);
  entries_[{service, user}] = secret;
  return {};
}

std::expected<void, StoreError> MemoryCredentialStore::remove(const std::string& service, const std::string& user) {
  std::lock_guard lock(mutex_);
  if (!available) return std::unexpected(StoreError::Unavailable);
  return entries_.erase({service, user}) ? std::expected<void, StoreError>{}
                                         : std::unexpected(StoreError::NoEntry);
}

void MemoryCredentialStore::put(const std::string& service, const std::string& user, const std::string& secret) {
  std::lock_guard lock(mutex_);
  entries_[{service, user}] = secret;
}

std::optional<std::string> MemoryCredentialStore::get(const std::string& service, const std::string& user) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace velorin::platform
