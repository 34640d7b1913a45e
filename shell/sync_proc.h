#pragma once
// The application-wide slot for the watch-mode sync agent. Created empty at
// start-up; only the agent commands and the data reset fill or empty it.

#include <memory>
#include <mutex>

namespace velorin::platform {
class ChildProcess;
}

namespace velorin::shell {

struct SyncProc {
  std::mutex mutex;
  std::shared_ptr<platform::ChildProcess> child;  // guarded by mutex
};

}  // namespace velorin::shell
