/*
 * Answers whether a process id is still known, has ended or has been released, and kills a process
 * by id. One branch asks Windows through process handles, the other reads /proc and sends signals,
 * so each function has two bodies. On both, the freed check rests on the existence check.
 */
#include "tests/support/processes.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>

#include "platform/files.h"
#else
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#endif

namespace velorin::testing {

#ifdef _WIN32

bool process_exists(long pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied still proves that the id names a process, only one this caller may not open;
  // other errors count as absent.
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  ::CloseHandle(h);
  return true;
}

bool process_ended(long pid) { return !platform::process_running(pid); }

bool process_freed(long pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (process_exists(pid) && std::chrono::steady_clock::now() < until) ::Sleep(10);
  // Asked once more, so a process that vanishes right at the deadline still counts as freed.
  return !process_exists(pid);
}

bool end_process(long pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  bool ended = ::TerminateProcess(h, 128 + 9);
  ::CloseHandle(h);
  return ended;
}

#else

bool process_exists(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The state letter follows the name in parentheses; Z is a zombie.
bool process_ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  // The last ')' is used because the name may hold one itself: in "7 (a) b) Z 1" it sits at index
  // 7 and the state at 9. Empty text means nothing could be read, which counts as ended.
  return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

bool process_freed(long pid) { return !process_exists(pid); }

bool end_process(long pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

#endif

}  // namespace velorin::testing
