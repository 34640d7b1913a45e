// The test notification server as a program for the end-to-end tests, on
// the bus of DBUS_SESSION_BUS_ADDRESS: prints "ready", then one JSON line
// per Notify call; ends when its standard input closes.
//   velorin-test-notification-server [--refuse-attributed] [--refuse-bare] [--markup]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/telemetry/notification_server.h"

int main(int argc, char** argv) {
  bool refuse_attributed = false, refuse_bare = false, markup = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    refuse_attributed = refuse_attributed || arg == "--refuse-attributed";
    refuse_bare = refuse_bare || arg == "--refuse-bare";
    markup = markup || arg == "--markup";
  }
  velorin::testing::NotificationServer server;
  server.configure(refuse_attributed, refuse_bare, markup);
  std::printf("ready\n");
  std::fflush(stdout);
  std::size_t printed = 0;
  for (;;) {
    pollfd in{0, POLLIN, 0};
    int ready = ::poll(&in, 1, 50);
    if (ready > 0) {
      char buffer[256];
      if (::read(0, buffer, sizeof buffer) <= 0) break;
    }
    auto calls = server.calls();
    for (; printed < calls.size(); ++printed) {
      const auto& c = calls[printed];
      nlohmann::json line = {{"app_name", c.app_name}, {"summary", c.summary}, {"body", c.body},
                             {"desktop_entry", c.desktop_entry}, {"image_path", c.image_path}};
      std::printf("%s\n", line.dump().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
