#pragma once
// What the agent tests do that each system spells its own way, so the tests
// themselves read the same on both: our environment's variables, the
// processes they watch, the handles no child may inherit, the system's texts
// for a refused start, and the system's forms in the fake agent's records.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::testing {

// Variables of our own environment as UTF-8; an empty value is kept as one.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// A value that is no text: a byte that is no UTF-8 (Linux), a lone
// surrogate (Windows).
void set_env_ill_formed(const std::string& name);
// Our environment as a child inherits it: name to value.
std::map<std::string, std::string> our_environment();

// Still known to the system: running, or ended and not yet let go by its
// parent (a zombie; on Windows, a process whose handle is still open).
bool process_exists(long pid);
// Running no more (a zombie has ended).
bool process_ended(long pid);
// A child reaped and let go is gone: at once on Linux, where the wait frees
// it; Wine frees an ended process up to half a second after its last handle
// closes, so this waits that long there.
bool process_freed(long pid);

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
