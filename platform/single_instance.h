#pragma once
// One running program per data folder. The first launch binds a local
// socket whose name is derived from the data folder; a later launch for the
// same folder finds it taken, connects, asks the first one to show its
// window and waits for its answer, which the first one sends from its main
// loop; a first program that does not answer within kHandOverLimit counts
// as hung. Programs with other data folders never meet. Only connections
// from our own user are heeded.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velorin::platform {

inline constexpr std::chrono::milliseconds kHandOverLimit{2000};

class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
  // Called on the main loop for every later launch; replaces the previous.
  virtual void on_activate(std::function<void()> handler) = 0;
};

struct InstanceClaim {
  // not_answering: a first program holds the name but did not answer.
  enum class Kind { first, handed_over, not_answering, unavailable };
  Kind kind = Kind::unavailable;
  std::unique_ptr<InstanceListener> listener;  // with `first`
  std::string error;                           // with `unavailable`
  long first_pid = 0;                          // with `not_answering`, 0 when unknown
};

// `key` names the data folder. Must run on the main thread before the
// event loop starts; the listener answers on that thread's main context.
InstanceClaim claim_single_instance(const std::string& key,
                                    std::chrono::milliseconds limit = kHandOverLimit);

}  // namespace velorin::platform
