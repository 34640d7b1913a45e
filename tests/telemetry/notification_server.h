#pragma once
// A notification server of our own on a private session bus: one
// dbus-daemon per test process, and a server owning
// org.freedesktop.Notifications that records each Notify call, can refuse
// the attributed or the bare ones, and advertises body-markup or not.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velorin::testing {

struct NotifyCall {
  std::string app_name;
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the hint, "" when absent
  std::string image_path;     // the hint, "" when absent
};

// Starts the private bus and points DBUS_SESSION_BUS_ADDRESS at it; call
// before anything in the process touches the session bus.
void start_private_session_bus();

class NotificationServer {
 public:
  NotificationServer();
  ~NotificationServer();

  std::vector<NotifyCall> calls() const;
  // Also forgets the calls so far.
  void configure(bool refuse_attributed, bool refuse_bare, bool body_markup);

  // Internal, for the bus callbacks.
  struct State;
  State* state() { return state_; }

 private:
  State* state_;
  std::thread thread_;
};

}  // namespace velorin::testing
