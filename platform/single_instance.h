#pragma once
// One running program per data folder and user. The lock is a lock file
// held for the program's life, with a socket beside it, in a folder only
// our user can enter: $XDG_RUNTIME_DIR when it is ours and closed to
// others, else the data folder itself (0700, made when missing). No other
// user can take or answer it, whatever they bind or create elsewhere. A
// later launch for the same folder finds the lock taken, connects, asks the
// first one to show its window and waits for its answer, which the first
// one sends from its main loop; a first program that does not answer within
// kHandOverLimit counts as hung. Both ends check that the other runs as our
// user. The lock goes with its process, so a killed run leaves only a dead
// socket file, which the next one replaces.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velorin::platform {

inline constexpr std::chrono::milliseconds kHandOverLimit{2000};

// The lock's entries when it lives in the data folder. Whatever starts that
// folder over keeps them, or a later launch would find no lock.
inline constexpr std::string_view kInstanceEntries[] = {"instance.lock", "instance.sock"};

class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
  // Called on the main loop for every later launch; replaces the previous.
  virtual void on_activate(std::function<void()> handler) = 0;
  // The same, given the later launch's activation token (its
  // XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), with which the window
  // may take the focus from the launcher; empty when it had none. Where
  // launches carry none, the handler is called with an empty one.
  virtual void on_activate_with_token(std::function<void(const std::string& token)> handler) {
    on_activate([handler = std::move(handler)] { handler(std::string()); });
  }
};

// An activation token as it may travel: 1 to kActivationTokenLimit
// printable ASCII characters without blanks; anything else reads as none.
inline constexpr std::size_t kActivationTokenLimit = 256;
inline bool valid_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kActivationTokenLimit) return false;
  for (char c : token) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

struct InstanceClaim {
  // not_answering: a first program holds the lock but did not answer.
  // unavailable: no lock could be had (no private folder, a socket of
  // another user); the program then runs without one.
  enum class Kind { first, handed_over, not_answering, unavailable };
  Kind kind = Kind::unavailable;
  std::unique_ptr<InstanceListener> listener;  // with `first`
  std::string error;                           // with `unavailable`
  long first_pid = 0;                          // with `not_answering`, 0 when unknown
};

// Must run on the main thread before the event loop starts; the listener
// answers on that thread's main context.
InstanceClaim claim_single_instance(const std::filesystem::path& data_folder,
                                    std::chrono::milliseconds limit = kHandOverLimit);

}  // namespace velorin::platform
