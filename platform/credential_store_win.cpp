// The Windows Credential Manager: one generic credential per (service,
// user), target "<user>.<service>", the secret as UTF-16LE without a
// terminating zero, persisted with the user's roaming profile.
#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

std::wstring target_of(const std::string& service, const std::string& user) { return to_wide(user + "." + service); }

StoreError error_of(DWORD code) {
  switch (code) {
    case ERROR_NOT_FOUND: return StoreError::NoEntry;
    case ERROR_NO_SUCH_LOGON_SESSION: return StoreError::Unavailable;
    default: return StoreError::Failed;
  }
}

// The Credential Manager is never locked while the user is signed in, so
// there is no prompt: reads never answer Locked and unlock has nothing to do.
class CredentialManagerStore final : public CredentialStore {
 public:
  std::expected<std::string, StoreError> read(const std::string& service, const std::string& user) override {
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(target_of(service, user).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      return std::unexpected(error_of(::GetLastError()));
    }
    std::wstring secret(reinterpret_cast<const wchar_t*>(cred->CredentialBlob), cred->CredentialBlobSize / 2);
    bool whole = cred->CredentialBlobSize % 2 == 0;
    ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    ::CredFree(cred);
    if (!whole) return std::unexpected(StoreError::Failed);  // not this encoding
    return from_wide(secret);
  }

  std::expected<void, StoreError> unlock(const std::string&, const std::string&) override { return {}; }

  std::expected<void, StoreError> write(const std::string& service, const std::string& user,
                                        const std::string& secret) override {
    std::wstring target = target_of(service, user);
    std::wstring user_name = to_wide(user);
    std::wstring comment = to_wide("Velorin Desktop: " + user + " of " + service);
    std::wstring blob = to_wide(secret);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user_name.data();
    cred.Comment = comment.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    bool ok = ::CredWriteW(&cred, 0);
    DWORD code = ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    if (!ok) return std::unexpected(error_of(code));
    return {};
  }

  std::expected<void, StoreError> remove(const std::string& service, const std::string& user) override {
    if (!::CredDeleteW(target_of(service, user).c_str(), CRED_TYPE_GENERIC, 0)) {
      return std::unexpected(error_of(::GetLastError()));
    }
    return {};
  }
};

}  // namespace

// The name is the Linux build's; here it is the Credential Manager.
CredentialStore& secret_service_store() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace velorin::platform
