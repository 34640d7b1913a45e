#pragma once
// What the agent tests do that each system spells its own way, so the tests
// themselves read the same on both: the handles no child may inherit, the
// system's texts for a refused start, and the system's forms in the fake
// agent's records (our environment's variables and the processes the tests
// watch: tests/support/).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "tests/support/environment.h"
#include "tests/support/processes.h"

namespace velorin::testing {

// The exit code of a forced stop: SIGKILL's on Linux, the same number from
// the Windows back end.
inline constexpr int kKilledCode = 128 + 9;

// A program's file name on this system ("NAME.exe" on Windows), and on the
// other one, which is no program here.
std::string program_name(const std::string& stem);
std::string foreign_program_name(const std::string& stem);
// The separator of path lists such as PYTHONPATH.
char path_list_separator();

// The system's text when the program to start is a folder, a file that is
// no program, or absent.
std::string folder_start_error();
std::string not_a_program_error();
std::string missing_program_error();

// A file and a pipe opened the careless way (inheritable), open for the
// object's life: no child may receive them.
class InheritableBait {
 public:
  InheritableBait();
  ~InheritableBait();
  InheritableBait(const InheritableBait&) = delete;
  InheritableBait& operator=(const InheritableBait&) = delete;

 private:
  std::intptr_t handles_[3] = {-1, -1, -1};
};

// The read end of a pipe holding `bytes` with its write end closed, as the
// descriptor a PipeReader takes.
int pipe_holding(std::string_view bytes);

// The fake agent's records: the form of its standard input (the null
// device), of a pipe, and whether it leads a group of its own (its process
// group on Linux, its job on Windows).
bool is_null_device(const Json& form);
bool is_pipe(const Json& form);
bool leads_own_group(const Json& record);

}  // namespace velorin::testing
