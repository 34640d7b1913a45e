// Child processes on Windows: CreateProcessW with a command line quoted as
// the C runtime splits it, standard input from NUL, output and error on two
// pipes, and only those three handles inherited. A child that leads its
// own group runs in a job object of its own (kill on close), so terminate()
// ends whatever it started, as the process group does on Linux.
#include "platform/process.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cwchar>
#include <thread>

#include "platform/files.h"
#include "platform/wide.h"

namespace velorin::platform {

// The Windows heap has no per-thread arenas to limit.
void limit_heap_arenas() {}

std::optional<std::string> forbid_memory_dumps() {
  // WER_FAULT_REPORTING_FLAG_NOHEAP: a crash report holds no heap memory.
  // Taken from kernel32 by name: mingw's werapi.h does not compile as C++.
  constexpr DWORD kNoHeap = 1;
  using SetFlags = HRESULT(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto set_flags = kernel ? reinterpret_cast<SetFlags>(reinterpret_cast<void*>(::GetProcAddress(kernel, "WerSetFlags")))
                          : nullptr;
  if (set_flags == nullptr) return "WerSetFlags: not available";
  if (HRESULT result = set_flags(kNoHeap); FAILED(result)) {
    return "WerSetFlags: error " + std::to_string(static_cast<unsigned long>(result));
  }
  return std::nullopt;
}

namespace {

// A killed child's code, as the Linux build reports SIGKILL (128 + 9).
constexpr UINT kKilledCode = 128 + 9;

struct OsHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

struct Owned {
  HANDLE h = nullptr;
  ~Owned() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  HANDLE release() {
    HANDLE out = h;
    h = nullptr;
    return out;
  }
};

std::string last_error_text() { return win_error_text(::GetLastError()); }

// One argument as CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the additions applied; names compare without case,
// as Windows reads them.
std::wstring child_environment(const ProcessSpec& spec) {
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* item = env; *item != L'\0'; item += std::wcslen(item) + 1) {
      std::wstring_view entry(item);
      // Entries such as "=C:=C:\dir" keep their leading '='.
      std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [key, value] : spec.env_set) replaced = replaced || same_name(to_wide(key), name);
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [key, value] : spec.env_set) block.append(to_wide(key + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

bool has_separator(const std::wstring& name) { return name.find_first_of(L"\\/:") != std::wstring::npos; }

bool is_file(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare name through PATH only (never the working folder, which
// CreateProcess would search first), ".exe" added when it has no extension.
std::optional<std::wstring> search_program(const std::wstring& name) {
  std::wstring file = name;
  if (std::filesystem::path(name).extension().empty()) file += L".exe";
  const wchar_t* path = ::_wgetenv(L"PATH");
  if (path == nullptr) return std::nullopt;
  std::wstring_view list(path);
  while (!list.empty()) {
    std::size_t end = list.find(L';');
    std::wstring dir(list.substr(0, end));
    list = end == std::wstring_view::npos ? std::wstring_view() : list.substr(end + 1);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (is_file(dir + file)) return dir + file;
  }
  return std::nullopt;
}

struct Started {
  OsHandles handles;
  DWORD pid = 0;
};

// Starts `program` with exactly `inherit` inherited; in a new job when `job`.
std::expected<Started, std::string> start(const std::wstring& program, const std::vector<std::wstring>& args,
                                          std::wstring* environment, HANDLE in, HANDLE out, HANDLE err, bool job,
                                          DWORD extra_flags) {
  std::wstring line;
  append_quoted(line, program);
  for (const auto& arg : args) append_quoted(line, arg);

  HANDLE inherit[3] = {in, out, err};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(last_error_text());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr)) {
    return std::unexpected(last_error_text());
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = attributes;

  // The group is a job: terminate() ends all of it, as a signal to a
  // process group does. It is not killed when its last handle closes,
  // since the agent outlives the program that started it, as a process
  // group does.
  Owned job_handle;
  if (job) {
    job_handle.h = ::CreateJobObjectW(nullptr, nullptr);
    if (job_handle.h == nullptr) return std::unexpected(last_error_text());
  }

  PROCESS_INFORMATION pi{};
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | extra_flags | (job ? CREATE_SUSPENDED : 0);
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment ? environment->data() : nullptr, nullptr, &info.StartupInfo, &pi)) {
    return std::unexpected(last_error_text());
  }
  Owned thread{pi.hThread};
  Owned process{pi.hProcess};
  if (job) {
    // In the job before its first instruction, so no helper escapes it.
    if (!::AssignProcessToJobObject(job_handle.h, process.h)) {
      std::string text = last_error_text();
      ::TerminateProcess(process.h, kKilledCode);
      return std::unexpected(text);
    }
    ::ResumeThread(thread.h);
  }
  Started s;
  s.pid = pi.dwProcessId;
  s.handles.process = process.release();
  s.handles.job = job_handle.release();
  return s;
}

// A pipe whose write end the child inherits; the read end as a C runtime
// descriptor of ours.
std::expected<std::pair<int, HANDLE>, std::string> make_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_error_text());
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    return std::unexpected(os_error_text(EMFILE));
  }
  return std::pair{fd, write_end};
}

std::wstring program_of(const ProcessSpec& spec, bool& found) {
  std::wstring program = spec.program.native();
  found = true;
  if (spec.search_path && !has_separator(program)) {
    auto hit = search_program(program);
    found = hit.has_value();
    if (hit) program = *hit;
  }
  return program;
}

}  // namespace

PipeReader::~PipeReader() {
  if (fd_ >= 0) ::_close(fd_);
}

std::expected<std::size_t, std::string> PipeReader::read_some(char* buffer, std::size_t capacity) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (::ReadFile(h, buffer, want, &got, nullptr)) return static_cast<std::size_t>(got);
  // The child closed its end: the end of the stream.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
  return std::unexpected(last_error_text());
}

ChildProcess::ChildProcess(long pid, int out_fd, int err_fd, bool group_leader)
    : pid_(pid), group_leader_(group_leader), stdout_(std::make_unique<PipeReader>(out_fd)),
      stderr_(std::make_unique<PipeReader>(err_fd)) {}

ChildProcess::~ChildProcess() {
  auto* handles = static_cast<OsHandles*>(os_handles_);
  if (handles == nullptr) return;
  if (handles->job == nullptr || reaped_) {
    if (handles->job) ::CloseHandle(handles->job);
    ::CloseHandle(handles->process);
    delete handles;
    return;
  }
  // Closing the job would kill the child; it is kept until the child ends.
  auto keep = [handles] {
    ::WaitForSingleObject(handles->process, INFINITE);
    ::CloseHandle(handles->job);
    ::CloseHandle(handles->process);
    delete handles;
  };
  try {
    std::thread(keep).detach();
  } catch (...) {
    ::CloseHandle(handles->process);  // the job handle stays open for the process's life
    delete handles;
  }
}

std::expected<std::shared_ptr<ChildProcess>, std::string> ChildProcess::spawn(const ProcessSpec& spec) {
  bool found = true;
  std::wstring program = program_of(spec, found);
  if (!found) return std::unexpected(win_error_text(ERROR_FILE_NOT_FOUND));
  std::vector<std::wstring> args;
  for (const auto& arg : spec.args) args.push_back(to_wide(arg));
  std::wstring environment = child_environment(spec);

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Owned null_in{::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              0, nullptr)};
  if (null_in.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  Owned out_write{out->second};
  auto err = make_pipe();
  if (!err) {
    ::_close(out->first);
    return std::unexpected(err.error());
  }
  Owned err_write{err->second};

  auto started = start(program, args, &environment, null_in.h, out_write.h, err_write.h, spec.own_process_group,
                       CREATE_NO_WINDOW);
  if (!started) {
    ::_close(out->first);
    ::_close(err->first);
    return std::unexpected(started.error());
  }
  std::shared_ptr<ChildProcess> child(
      new ChildProcess(static_cast<long>(started->pid), out->first, err->first, spec.own_process_group));
  child->os_handles_ = new OsHandles(started->handles);
  return child;
}

std::unique_ptr<PipeReader> ChildProcess::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(stdout_);
}

std::unique_ptr<PipeReader> ChildProcess::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(stderr_);
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  if (reaped_) return exit_code_;
  HANDLE process = static_cast<OsHandles*>(os_handles_)->process;
  DWORD rc = ::WaitForSingleObject(process, 0);
  if (rc == WAIT_TIMEOUT) return std::optional<int>();
  if (rc != WAIT_OBJECT_0) return std::unexpected(last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::unexpected(last_error_text());
  reaped_ = true;
  exit_code_ = static_cast<int>(code);
  return exit_code_;
}

std::expected<int, std::string> ChildProcess::wait() {
  HANDLE process;
  {
    std::lock_guard lock(mutex_);
    if (reaped_) {
      if (exit_code_) return *exit_code_;
      return std::unexpected(win_error_text(ERROR_INVALID_HANDLE));
    }
    process = static_cast<OsHandles*>(os_handles_)->process;
  }
  // The handle stays open until destruction, so waiting outside the lock is safe.
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error_text());
  auto code = try_wait();
  if (!code) return std::unexpected(code.error());
  if (!*code) return std::unexpected(win_error_text(ERROR_INVALID_HANDLE));
  return **code;
}

std::expected<void, std::string> ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  if (reaped_) return {};
  auto* handles = static_cast<OsHandles*>(os_handles_);
  bool ok = handles->job ? ::TerminateJobObject(handles->job, kKilledCode)
                         : ::TerminateProcess(handles->process, kKilledCode);
  // Access denied is what an exited process answers.
  if (!ok && ::GetLastError() != ERROR_ACCESS_DENIED) return std::unexpected(last_error_text());
  return {};
}

std::expected<FinishedProcess, std::string> run_to_end(const ProcessSpec& spec) {
  auto started = ChildProcess::spawn(spec);
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<ChildProcess> child = std::move(*started);
  auto out_pipe = child->take_stdout();
  auto err_pipe = child->take_stderr();
  FinishedProcess done;
  // Anonymous pipes cannot be polled: error is read on a thread of its
  // own while output is read here, so neither can fill up.
  auto drain = [](PipeReader* pipe, std::string* sink, std::string* failure) {
    char buffer[8192];
    for (;;) {
      auto got = pipe->read_some(buffer, sizeof buffer);
      if (!got) {
        *failure = got.error();
        return;
      }
      if (*got == 0) return;
      sink->append(buffer, *got);
    }
  };
  std::string out_failure;
  std::string err_failure;
  std::thread err_reader;
  try {
    err_reader = std::thread(drain, err_pipe.get(), &done.err, &err_failure);
  } catch (...) {
    (void)child->terminate();
    (void)child->wait();
    return std::unexpected(std::string("no thread to read the child's error output"));
  }
  drain(out_pipe.get(), &done.out, &out_failure);
  if (!out_failure.empty()) (void)child->terminate();
  err_reader.join();
  std::string failure = !out_failure.empty() ? out_failure : err_failure;
  if (!failure.empty()) {
    (void)child->terminate();
    (void)child->wait();
    return std::unexpected(failure);
  }
  auto code = child->wait();
  if (!code) return std::unexpected(code.error());
  done.exit_code = *code;
  return done;
}

std::filesystem::path own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<ExitStatus, std::string> run_in_foreground(const std::string& program,
                                                         const std::vector<std::string>& args) {
  std::wstring name = to_wide(program);
  if (!has_separator(name)) {
    auto hit = search_program(name);
    if (!hit) return std::unexpected(win_error_text(ERROR_FILE_NOT_FOUND));
    name = *hit;
  }
  std::vector<std::wstring> wide_args;
  for (const auto& arg : args) wide_args.push_back(to_wide(arg));
  // Our own standard handles go with it, made inheritable for the start.
  HANDLE std_handles[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                           ::GetStdHandle(STD_ERROR_HANDLE)};
  HANDLE copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (std_handles[i] == nullptr || std_handles[i] == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), std_handles[i], ::GetCurrentProcess(), &copies[i], 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      copies[i] = nullptr;
    }
  }
  // The handle list may not hold nulls: a missing stream takes NUL.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  for (auto& h : copies) {
    if (h == nullptr) h = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr);
  }
  auto started = start(name, wide_args, nullptr, copies[0], copies[1], copies[2], false, 0);
  for (HANDLE h : copies) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!started) return std::unexpected(started.error());
  Owned process{started->handles.process};
  if (::WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.h, &code)) return std::unexpected(last_error_text());
  ExitStatus status;
  status.code = static_cast<int>(code);
  return status;
}

}  // namespace velorin::platform
