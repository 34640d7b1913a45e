/*
 * Gives the agent tests one set of answers per system, chosen at compile time by _WIN32: expected
 * names and error texts, real handles to offer a child, and readings of the records the fake agent
 * writes. The tests compare a spawned child's outcome with these texts and pass its record to the
 * predicates, so a changed spelling here changes what the tests accept.
 */
#include "tests/agent/os_forms.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cwchar>

#include "platform/wide.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#endif

namespace velorin::testing {

#ifdef _WIN32

using platform::to_wide;


std::string program_name(const std::string& stem) { return stem + ".exe"; }
std::string foreign_program_name(const std::string& stem) { return stem; }

char path_list_separator() { return ';'; }

namespace {
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
}  // namespace

// Windows refuses a folder as access denied; Wine as an invalid handle.
std::string folder_start_error() {
  return platform::win_error_text(under_wine() ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
}
std::string not_a_program_error() { return platform::win_error_text(ERROR_BAD_EXE_FORMAT); }
std::string missing_program_error() { return platform::win_error_text(ERROR_FILE_NOT_FOUND); }

InheritableBait::InheritableBait() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  HANDLE file = ::CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr);
  HANDLE ends[2] = {nullptr, nullptr};
  if (file == INVALID_HANDLE_VALUE || !::CreatePipe(&ends[0], &ends[1], &inheritable, 0)) {
    throw std::runtime_error("no inheritable handles to offer");
  }
  handles_[0] = reinterpret_cast<std::intptr_t>(file);
  handles_[1] = reinterpret_cast<std::intptr_t>(ends[0]);
  handles_[2] = reinterpret_cast<std::intptr_t>(ends[1]);
}

InheritableBait::~InheritableBait() {
  for (auto h : handles_) ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

int pipe_holding(std::string_view bytes) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // The extra byte keeps the size above zero for empty input, since zero asks for the default
  // size. The write below comes before any reader exists, so the buffer has to take it all.
  if (!::CreatePipe(&read_end, &write_end, nullptr, static_cast<DWORD>(bytes.size() + 1))) return -1;
  DWORD wrote = 0;
  ::WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  ::CloseHandle(write_end);
  return ::_open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
}

// NUL is a character device that is no console.
bool is_null_device(const Json& form) { return form.is_string() && form.get<std::string>().starts_with("device:"); }

bool leads_own_group(const Json& record) {
  // Were we in a job ourselves, every child would start in ours.
  BOOL we_are = TRUE;
  ::IsProcessInJob(::GetCurrentProcess(), nullptr, &we_are);
  // A record's job flag proves a job of the child's own only when this process is in none. we_are
  // starts as TRUE, so a failed query gives false.
  return !we_are && record.value("job", false);
}

#else


std::string program_name(const std::string& stem) { return stem; }
std::string foreign_program_name(const std::string& stem) { return stem + ".exe"; }

char path_list_separator() { return ':'; }

std::string folder_start_error() { return "Permission denied (os error 13)"; }
// exec answers EACCES (13) for a folder and also for a file without the execute bit, hence the
// same text twice.
std::string not_a_program_error() { return "Permission denied (os error 13)"; }
std::string missing_program_error() { return "No such file or directory (os error 2)"; }

// Without close-on-exec, as a careless library opens them.
InheritableBait::InheritableBait() {
  int ends[2] = {-1, -1};
  handles_[0] = ::open("/dev/zero", O_RDONLY);
  if (handles_[0] < 0 || ::pipe(ends) != 0) throw std::runtime_error("no inheritable descriptors to offer");
  handles_[1] = ends[0];
  handles_[2] = ends[1];
}

InheritableBait::~InheritableBait() {
  for (auto fd : handles_) ::close(static_cast<int>(fd));
}

int pipe_holding(std::string_view bytes) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  // Nobody reads yet, so the bytes must fit the pipe's buffer or the write blocks. A short write
  // counts as failure: both ends are closed and -1 is returned.
  if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(ends[0]);
    ends[0] = -1;
  }
  ::close(ends[1]);
  return ends[0];
}

bool is_null_device(const Json& form) { return form == "/dev/null"; }

// A group's id is the pid of its leader, so pid 500 with pgid 500 leads and pgid 400 does not.
// contains() comes first because a const Json must not be indexed by an absent key.
bool leads_own_group(const Json& record) { return record.contains("pgid") && record["pgid"] == record["pid"]; }

#endif

bool is_pipe(const Json& form) { return form.is_string() && form.get<std::string>().starts_with("pipe:"); }

}  // namespace velorin::testing
