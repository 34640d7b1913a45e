#pragma once
// Has a file read again soon after it changes, so the page's next call for
// what it holds finds the reading made: another program (the sync agent)
// rewrites the file while the page asks for it every few seconds, and
// reading a large one takes a while.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velorin::host {

class StateWatch {
 public:
  // `read_ahead` starts one reading of the file elsewhere and calls `done`
  // when it is over, from any thread. The watch calls it on the GTK thread,
  // once the file's time has settled (a copy read earlier would not be
  // kept), one at a time and at most once a second; changes meanwhile make
  // one more reading after it.
  using ReadAhead = std::function<void(std::function<void()> done)>;
  // How long until a reading made now would be kept; zero when at once.
  using SettlesIn = std::function<std::chrono::milliseconds()>;
  // Watches `file_name` in `folder`.
  StateWatch(std::filesystem::path folder, std::string file_name, SettlesIn settles_in, ReadAhead read_ahead);
  ~StateWatch();
  StateWatch(const StateWatch&) = delete;
  StateWatch& operator=(const StateWatch&) = delete;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

}  // namespace velorin::host
