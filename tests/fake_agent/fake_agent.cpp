// A stand-in for the sync agent. It accepts only the agent's command-line
// shapes (and the Python environment check's, so it can stand in for the
// interpreter too), records what it was given, then follows a plan.
//
//   VELORIN_FAKE_RECORD_DIR  folder that receives <pid>.json: args, env, pid,
//                            the inherited descriptors ("fds"), and
//                            Linux: the process group ("pgid"), the ignored and
//                                   blocked signals ("signals")
//                            Windows: whether it runs in a job ("job"); the
//                                   inheritable handles stand for "fds", the
//                                   standard ones named 0, 1 and 2
//   VELORIN_FAKE_PLAN        JSON array of steps, run in order:
//     "out:TEXT" "err:TEXT"  a line on stdout / stderr
//     "crlf:TEXT"            a line ending in CR LF on stdout
//     "hex:BYTES"            raw bytes (hex) on stdout, no line end added
//     "errhex:BYTES"         the same on stderr
//     "fill:N:C" "errfill:N:C"  N bytes C on stdout / stderr, in one write
//     "state:JSON"           merges the object's keys into $HOME/.velorin-desktop/state.json
//     "sleep:MS"             pause
//     "wait_file:PATH"       waits (at most 30 s) until PATH exists
//     "hang"                 waits to be killed (gives up after 300 s, code 99)
//     "exit:N"               exits with code N
//     "signal:N"             dies by signal N; Windows has none, so it ends
//                            itself at once (TerminateProcess, no clean-up)
//                            with 128 + N, the code a signal death reports
//     "helper:PATH"          starts a helper that writes its pid to PATH and
//                            waits to be killed (gives up after 300 s): a
//                            fork on Linux, a second copy of this program on
//                            Windows, which stays in the agent's job
//   A plan that runs out exits with code 0.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kUsageError = 64;
constexpr int kGaveUp = 99;
// The helper copy's own command line (Windows).
constexpr const char* kHelperRole = "--fake-agent-helper";

void write_file_replacing(const fs::path& target, const std::string& bytes);

}  // namespace

// ---- The system's part: what each system does its own way. The shared part follows.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>

#include "platform/wide.h"

namespace {

using velorin::platform::from_wide;
using velorin::platform::to_wide;

// main's narrow arguments are in the ANSI code page: the wide ones as UTF-8.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(from_wide(wide[i]));
  ::LocalFree(wide);
  return out;
}

fs::path path_of(const std::string& utf8) { return velorin::platform::path_from_utf8(utf8); }

std::optional<std::string> variable(const char* name) {
  const wchar_t* value = ::_wgetenv(to_wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return from_wide(value);
}

// Binary writes: the C runtime's text mode would add a CR before each LF.
void write_all(int stream, const std::string& bytes) {
  HANDLE h = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr) || wrote == 0) {
      return;
    }
    done += wrote;
  }
}

long own_pid() { return static_cast<long>(::GetCurrentProcessId()); }

// Names keep a leading '=' ("=C:=C:\dir"), as Windows reads them.
json environment() {
  json env = json::object();
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::string item = from_wide(entry);
      auto eq = item.find('=', 1);
      env[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  return env;
}

std::string file_name_of(HANDLE h) {
  alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + 2048];
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer, sizeof buffer)) return "";
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
  return from_wide(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

std::string describe(HANDLE h) {
  DWORD mode = 0;
  switch (::GetFileType(h)) {
    case FILE_TYPE_PIPE:
      return "pipe:" + file_name_of(h);
    case FILE_TYPE_DISK: {
      wchar_t name[1024];
      DWORD n = ::GetFinalPathNameByHandleW(h, name, 1024, 0);
      return "file:" + (n > 0 && n < 1024 ? from_wide(std::wstring_view(name, n)) : std::string());
    }
    case FILE_TYPE_CHAR:
      return ::GetConsoleMode(h, &mode) ? "console" : "device:" + file_name_of(h);
    default:
      return "other";
  }
}

// The system's list of open handles (SystemExtendedHandleInformation),
// which winternl.h does not spell out.
struct HandleEntry {
  PVOID object;
  ULONG_PTR pid;
  ULONG_PTR value;
  ULONG access;
  USHORT creator_back_trace;
  USHORT type;
  ULONG attributes;
  ULONG reserved;
};
struct HandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};
constexpr auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr ULONG kInheritAttribute = 0x2;  // OBJ_INHERIT

// What a started program holds of its parent's: the handles marked
// inheritable (its own are not).
json inherited() {
  const HANDLE standard[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                              ::GetStdHandle(STD_ERROR_HANDLE)};
  std::vector<unsigned char> buffer(1 << 16);
  NTSTATUS status = kLengthMismatch;
  for (int attempt = 0; attempt < 8 && status == kLengthMismatch; ++attempt) {
    ULONG needed = 0;
    status = ::NtQuerySystemInformation(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                        &needed);
    if (status == kLengthMismatch) buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
  }
  json fds = json::object();
  if (status != 0) {
    fds["error"] = "no handle list";
    return fds;
  }
  const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
  for (ULONG_PTR i = 0; i < list->count; ++i) {
    const HandleEntry& entry = list->entries[i];
    if (entry.pid != ::GetCurrentProcessId() || !(entry.attributes & kInheritAttribute)) continue;
    HANDLE h = reinterpret_cast<HANDLE>(entry.value);
    std::string key = std::to_string(entry.value);
    for (int n = 2; n >= 0; --n) {
      if (standard[n] == h) key = std::to_string(n);
    }
    fds[key] = describe(h);
  }
  return fds;
}

void add_system_record(json& doc) {
  BOOL in_job = FALSE;
  ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
  doc["job"] = in_job != FALSE;
}

// A second copy of this program, holding no handle of ours; it starts in
// the job this one runs in.
void start_helper(const std::string& pid_file) {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // Neither path holds a quote or ends in a backslash.
  std::wstring line =
      L"\"" + std::wstring(self, n) + L"\" " + to_wide(kHelperRole) + L" \"" + to_wide(pid_file) + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &info, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}

[[noreturn]] void end_as_by_signal(int signal) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
  std::_Exit(128 + signal);
}

}  // namespace

#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

fs::path path_of(const std::string& utf8) { return fs::path(utf8); }

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

long own_pid() { return static_cast<long>(::getpid()); }

json environment() {
  json env = json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item(*entry);
    auto eq = item.find('=');
    env[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  return env;
}

// Every descriptor open after exec but the listing's own.
json inherited() {
  json fds = json::object();
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      std::error_code ec;
      fds[name] = fs::read_symlink(fs::path("/proc/self/fd") / name, ec).string();
    }
    ::closedir(d);
  }
  return fds;
}

void add_system_record(json& doc) {
  doc["pgid"] = ::getpgrp();
  // Ignored and blocked signal sets, as the kernel reports them.
  json signals = json::object();
  if (std::ifstream status("/proc/self/status"); status) {
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigIgn:", 0) == 0) signals["ignored"] = line.substr(line.find_first_not_of(" \t", 7));
      if (line.rfind("SigBlk:", 0) == 0) signals["blocked"] = line.substr(line.find_first_not_of(" \t", 7));
    }
  }
  doc["signals"] = signals;
}

// A fork, in the agent's process group.
void start_helper(const std::string& pid_file) {
  if (::fork() == 0) {
    write_file_replacing(path_of(pid_file), std::to_string(::getpid()));
    std::this_thread::sleep_for(std::chrono::seconds(300));
    ::_exit(0);
  }
}

[[noreturn]] void end_as_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  std::_Exit(98);
}

}  // namespace
#endif

// ---- The shared part.
namespace {

bool is_root_list(const std::vector<std::string>& args, std::size_t from) {
  if ((args.size() - from) % 2 != 0) return false;
  for (std::size_t i = from; i < args.size(); i += 2) {
    if (args[i] != "--root") return false;
  }
  return true;
}

// --api B sync [--no-feedback] [--watch] (--root P)*
// --api B repair [--process-missing | --no-process-missing] (--root P)*
// -c CODE  (the interpreter of the Python environment check)
bool known_shape(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "-c") return true;
  if (args.size() < 3 || args[0] != "--api") return false;
  std::size_t i = 3;
  if (args[2] == "sync") {
    if (i < args.size() && args[i] == "--no-feedback") ++i;
    if (i < args.size() && args[i] == "--watch") ++i;
    return is_root_list(args, i);
  }
  if (args[2] == "repair") {
    if (i < args.size() && (args[i] == "--process-missing" || args[i] == "--no-process-missing")) ++i;
    return is_root_list(args, i);
  }
  return false;
}

void write_file_replacing(const fs::path& target, const std::string& bytes) {
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  tmp += ".fake." + std::to_string(own_pid());
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, target);
}

void record(const std::string& dir, const std::vector<std::string>& args) {
  json doc = {{"args", args}, {"env", environment()}, {"fds", inherited()}, {"pid", own_pid()}};
  add_system_record(doc);
  write_file_replacing(path_of(dir) / (std::to_string(own_pid()) + ".json"),
                       doc.dump(2, ' ', false, json::error_handler_t::replace));
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// "N:C": N bytes C.
std::string filled(const std::string& value) {
  auto colon = value.find(':');
  return std::string(std::stoul(value.substr(0, colon)), colon + 1 < value.size() ? value[colon + 1] : ' ');
}

void merge_state(const std::string& text) {
  fs::path path = path_of(variable("HOME").value_or(".")) / ".velorin-desktop" / "state.json";
  json state = json::object();
  if (std::ifstream in(path); in) {
    std::stringstream buf;
    buf << in.rdbuf();
    state = json::parse(buf.str(), nullptr, false);
    if (!state.is_object()) state = json::object();
  }
  for (auto& [key, value] : json::parse(text).items()) state[key] = value;
  write_file_replacing(path, state.dump(2));
}

void wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path_of(path), ec);
}

int run_step(const std::string& step) {
  auto colon = step.find(':');
  std::string verb = step.substr(0, colon);
  std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "out") write_all(1, value + "\n");
  else if (verb == "err") write_all(2, value + "\n");
  else if (verb == "crlf") write_all(1, value + "\r\n");
  else if (verb == "hex") write_all(1, from_hex(value));
  else if (verb == "errhex") write_all(2, from_hex(value));
  else if (verb == "fill") write_all(1, filled(value));
  else if (verb == "errfill") write_all(2, filled(value));
  else if (verb == "state") merge_state(value);
  else if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
  else if (verb == "helper") {
    start_helper(value);
    wait_for([&] { return exists(value); }, std::chrono::seconds(30));
  } else if (verb == "wait_file") wait_for([&] { return exists(value); }, std::chrono::seconds(30));
  else if (verb == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(300));
    return kGaveUp;
  } else if (verb == "exit") return std::stoi(value);
  else if (verb == "signal") end_as_by_signal(std::stoi(value));
  else {
    write_all(2, "fake-agent: unknown plan step: " + step + "\n");
    return kUsageError;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (args.size() == 2 && args[0] == kHelperRole) {
    write_file_replacing(path_of(args[1]), std::to_string(own_pid()));
    std::this_thread::sleep_for(std::chrono::seconds(300));
    return kGaveUp;
  }
  if (!known_shape(args)) {
    std::string line = "fake-agent: unexpected command line:";
    for (const auto& arg : args) line += " [" + arg + "]";
    write_all(2, line + "\n");
    return kUsageError;
  }
  if (auto dir = variable("VELORIN_FAKE_RECORD_DIR")) record(*dir, args);
  json plan = json::array();
  if (auto text = variable("VELORIN_FAKE_PLAN")) plan = json::parse(*text);
  for (const auto& step : plan) {
    if (int code = run_step(step.get<std::string>()); code >= 0) return code;
  }
  return 0;
}
