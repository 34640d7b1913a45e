#pragma once
// The attacker of the race tests: the swap tool (swap_tool.cpp) as a child
// process exchanging two entries, a folder and a link, between start and
// stop; as another user when `as` is given (the tool drops to it itself).
// The path of the tool comes from VELORIN_SWAP_TOOL.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace velorin::testing {

// The swap tool as a child process, between start and stop.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b, std::optional<std::pair<uid_t, gid_t>> as) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{VELORIN_SWAP_TOOL, a, b};
    if (as) {
      args.push_back(std::to_string(as->first));
      args.push_back(std::to_string(as->second));
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_tool_ = in[1];
    from_tool_ = out[0];
    if (spawned != 0) throw std::runtime_error("spawn swap-tool");
    if (read_line() != "swapping") throw std::runtime_error("swap-tool did not start");
  }
  ~Swapper() { (void)stop(); }

  // Ends the swapping (the tool leaves the folder at its first name) and
  // answers how many exchanges it made.
  unsigned long long stop() {
    if (pid_ <= 0) return exchanges_;
    ::close(to_tool_);
    std::string count = read_line();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_tool_);
    pid_ = -1;
    exchanges_ = count.empty() ? 0 : std::stoull(count);
    return exchanges_;
  }

 private:
  std::string read_line() {
    std::string line;
    char c = 0;
    while (line.size() < 64 && ::read(from_tool_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t pid_ = -1;
  int to_tool_ = -1, from_tool_ = -1;
  unsigned long long exchanges_ = 0;
};

}  // namespace velorin::testing
