#pragma once
// The OS credential store: one secret per (service, user) entry. The
// program uses the Secret Service (libsecret); tests may install another
// store, such as the in-memory one below.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velorin::platform {

enum class StoreError {
  Unavailable,  // no store answers
  Locked,       // the entry is there, in a locked collection
  Dismissed,    // the user dismissed the unlock prompt
  NoEntry,
  Failed,       // the store answered with any other error
};

// No call holds a lock across a prompt, so an open unlock prompt never keeps
// other calls of the store waiting.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Never prompts: an entry in a locked collection reads as Locked.
  virtual std::expected<std::string, StoreError> read(const std::string& service, const std::string& user) = 0;
  // Shows the desktop's unlock prompt for the entry's collection and waits
  // for the user's answer; Dismissed when they turn it down.
  virtual std::expected<void, StoreError> unlock(const std::string& service, const std::string& user) = 0;
  virtual std::expected<void, StoreError> write(const std::string& service, const std::string& user,
                                                const std::string& secret) = 0;
  virtual std::expected<void, StoreError> remove(const std::string& service, const std::string& user) = 0;
};

// The store in use: the Secret Service unless a test installed another.
CredentialStore& credential_store();
CredentialStore& secret_service_store();
// nullptr puts the Secret Service back; the caller keeps ownership.
void set_credential_store_for_tests(CredentialStore* store);

// In-memory store for tests. `available` false plays a store that cannot be
// opened (no service); `refuse_writes` one whose writes fail; `locked` a
// locked keyring, whose unlock prompt runs `on_prompt` (a test may hold it
// open there) and is then dismissed when `dismiss_prompt` is set.
class MemoryCredentialStore : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(const std::string& service, const std::string& user) override;
  std::expected<void, StoreError> unlock(const std::string& service, const std::string& user) override;
  std::expected<void, StoreError> write(const std::string& service, const std::string& user,
                                        const std::string& secret) override;
  std::expected<void, StoreError> remove(const std::string& service, const std::string& user) override;

  void put(const std::string& service, const std::string& user, const std::string& secret);
  std::optional<std::string> get(const std::string& service, const std::string& user) const;
  std::size_t reads() const;
  std::size_t prompts() const;

  bool available = true;
  bool refuse_writes = false;
  std::atomic<bool> locked = false;
  bool dismiss_prompt = false;
  std::function<void()> on_prompt;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::size_t reads_ = 0;
  std::size_t prompts_ = 0;
};

}  // namespace velorin::platform
