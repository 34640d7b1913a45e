#pragma once
// One running program per data folder. The first launch binds a local
// socket whose name is derived from the data folder; a later launch for the
// same folder finds it taken, connects, asks the first one to show its
// window and ends. Programs with other data folders never meet. Only
// connections from our own user are heeded.

#include <functional>
#include <memory>
#include <string>

namespace velorin::platform {

class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
  // Called on the main loop for every later launch; replaces the previous.
  virtual void on_activate(std::function<void()> handler) = 0;
};

struct InstanceClaim {
  enum class Kind { first, handed_over, unavailable };
  Kind kind = Kind::unavailable;
  std::unique_ptr<InstanceListener> listener;  // with `first`
  std::string error;                           // with `unavailable`
};

// `key` names the data folder. Must run on the main thread before the
// event loop starts; the listener answers on that thread's main context.
InstanceClaim claim_single_instance(const std::string& key);

}  // namespace velorin::platform
