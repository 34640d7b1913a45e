#pragma once
// The OS credential store: one secret per (service, user) entry. The
// program uses the Secret Service (libsecret); tests may install another
// store, such as the in-memory one below.

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velorin::platform {

enum class StoreError {
  Unavailable,  // no store answers, or it is locked and was not unlocked
  NoEntry,
  Failed,       // the store answered with any other error
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, StoreError> read(const std::string& service, const std::string& user) = 0;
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
// opened (no service, locked keyring); `refuse_writes` one whose writes fail.
class MemoryCredentialStore : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(const std::string& service, const std::string& user) override;
  std::expected<void, StoreError> write(const std::string& service, const std::string& user,
                                        const std::string& secret) override;
  std::expected<void, StoreError> remove(const std::string& service, const std::string& user) override;

  void put(const std::string& service, const std::string& user, const std::string& secret);
  std::optional<std::string> get(const std::string& service, const std::string& user) const;
  std::size_t reads() const;

  bool available = true;
  bool refuse_writes = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::size_t reads_ = 0;
};

}  // namespace velorin::platform
