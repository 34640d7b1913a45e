#pragma once
// Reads state.json again soon after it changes, so the page's next
// get_state finds the copy made: the sync agent rewrites the file while the
// page asks for it every few seconds, and reading a large one takes a while.

#include <functional>
#include <memory>

namespace velorin::host {

class StateWatch {
 public:
  // `read_ahead` starts one reading of the file elsewhere and calls `done`
  // when it is over, from any thread. The watch calls it on the GTK thread,
  // once the file's time has settled (a copy read earlier would not be
  // kept), one at a time and at most once a second; changes meanwhile make
  // one more reading after it.
  using ReadAhead = std::function<void(std::function<void()> done)>;
  explicit StateWatch(ReadAhead read_ahead);
  ~StateWatch();
  StateWatch(const StateWatch&) = delete;
  StateWatch& operator=(const StateWatch&) = delete;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

}  // namespace velorin::host
