// One running program per data folder on Windows. A named mutex in the
// session's namespace is the lock; a named pipe beside it carries the
// hand-over. Both names hold a digest of the key, the user's SID and the
// session id, so other users and sessions never meet ours; the pipe also
// refuses remote clients and answers only clients of our own user. The
// first program's answer is sent once its main thread has run the
// handler, through a message-only window that thread owns.
#include "platform/single_instance.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

constexpr char kAnswer = '1';
constexpr UINT kActivateMessage = WM_APP + 1;
constexpr int kConnectAttempts = 5;
constexpr DWORD kConnectPauseMs = 100;

struct Owned {
  HANDLE h = nullptr;
  ~Owned() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

std::wstring hex_digest(const std::string& key) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  unsigned char digest[32] = {};
  if (BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    ::BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                 static_cast<ULONG>(key.size()), digest, sizeof digest);
    ::BCryptCloseAlgorithmProvider(alg, 0);
  }
  static const wchar_t* hex = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The token's user SID; nothing when it cannot be read.
std::vector<unsigned char> user_sid() {
  Owned token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token.h)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> out(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
  return out;
}

std::wstring sid_text(const std::vector<unsigned char>& sid) {
  wchar_t* text = nullptr;
  if (sid.empty() || !::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) return L"nosid";
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

struct Names {
  std::wstring mutex;
  std::wstring pipe;
};

Names names_for(const std::string& key, const std::vector<unsigned char>& sid) {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  std::wstring base = L"velorin-desktop-" + hex_digest(key) + L"-" + sid_text(sid) + L"-" + std::to_wstring(session);
  return {L"Local\\" + base, L"\\\\.\\pipe\\" + base};
}

// Whether the pipe's client runs as `sid`.
bool client_is(HANDLE pipe, const std::vector<unsigned char>& sid) {
  ULONG pid = 0;
  if (sid.empty() || !::GetNamedPipeClientProcessId(pipe, &pid)) return false;
  Owned process{::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.h == nullptr) return false;
  Owned token;
  if (!::OpenProcessToken(process.h, TOKEN_QUERY, &token.h)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) return false;
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, const_cast<unsigned char*>(sid.data()));
}

HANDLE create_pipe(const std::wstring& name, bool first) {
  return ::CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
                            nullptr);
}

class PipeListener final : public InstanceListener {
 public:
  PipeListener(HANDLE mutex, HANDLE pipe, std::vector<unsigned char> sid, HWND window)
      : mutex_(mutex), pipe_(pipe), sid_(std::move(sid)), window_(window) {
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handled_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    thread_ = std::thread([this] { serve(); });
  }
  ~PipeListener() override {
    ::SetEvent(stop_);
    thread_.join();
    ::CloseHandle(stop_);
    ::CloseHandle(handled_);
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    ::DestroyWindow(window_);
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

  void on_activate(std::function<void()> handler) override {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kActivateMessage) {
      auto* self = reinterpret_cast<PipeListener*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self) {
        self->activate();
        ::SetEvent(self->handled_);
      }
      return 1;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  void activate() {
    std::function<void()> handler;
    {
      std::lock_guard lock(handler_mutex_);
      handler = handler_;
    }
    if (handler) handler();
  }

  // One client at a time: connect, check its user, have the main thread
  // run the handler, answer once it did, disconnect. A main thread that
  // never pumps its messages leaves the client unanswered, as a hung
  // program should.
  void serve() {
    Owned connected{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    while (pipe_ != INVALID_HANDLE_VALUE) {
      OVERLAPPED over{};
      over.hEvent = connected.h;
      ::ResetEvent(connected.h);
      bool ready = ::ConnectNamedPipe(pipe_, &over) || ::GetLastError() == ERROR_PIPE_CONNECTED;
      if (!ready && ::GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {stop_, connected.h};
        DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0 + 1) {
          ::CancelIoEx(pipe_, &over);
          DWORD ignored = 0;
          ::GetOverlappedResult(pipe_, &over, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        ready = ::GetOverlappedResult(pipe_, &over, &ignored, FALSE);
      }
      if (ready && client_is(pipe_, sid_)) {
        // A client that connects and never reads cannot block us: the
        // answer is one byte into the pipe's buffer.
        ::ResetEvent(handled_);
        ::PostMessageW(window_, kActivateMessage, 0, 0);
        HANDLE waits[2] = {stop_, handled_};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          ::DisconnectNamedPipe(pipe_);
          return;
        }
        OVERLAPPED write{};
        write.hEvent = connected.h;
        ::ResetEvent(connected.h);
        DWORD wrote = 0;
        if (!::WriteFile(pipe_, &kAnswer, 1, &wrote, &write) && ::GetLastError() == ERROR_IO_PENDING) {
          if (::WaitForSingleObject(connected.h, 1000) != WAIT_OBJECT_0) ::CancelIoEx(pipe_, &write);
          ::GetOverlappedResult(pipe_, &write, &wrote, TRUE);
        }
        ::FlushFileBuffers(pipe_);
      }
      ::DisconnectNamedPipe(pipe_);
      if (::WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
    }
  }

  HANDLE mutex_;
  HANDLE pipe_;
  std::vector<unsigned char> sid_;
  HWND window_;
  HANDLE stop_ = nullptr;
  HANDLE handled_ = nullptr;
  std::mutex handler_mutex_;
  std::function<void()> handler_;
  std::thread thread_;
};

HWND make_message_window() {
  static std::atomic<bool> registered = false;
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  const wchar_t* class_name = L"VelorinInstanceWindow";
  if (!registered.exchange(true)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PipeListener::window_proc;
    wc.hInstance = module;
    wc.lpszClassName = class_name;
    ::RegisterClassW(&wc);
  }
  return ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
}

enum class HandOver { answered, silent, gone };

// Asks the first program to show its window and waits for its one-byte
// answer until `deadline`.
HandOver hand_over(const std::wstring& pipe_name, ULONGLONG deadline, long& pid) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    Owned pipe{::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)};
    if (pipe.h != INVALID_HANDLE_VALUE) {
      ULONG server = 0;
      if (::GetNamedPipeServerProcessId(pipe.h, &server)) pid = static_cast<long>(server);
      Owned done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
      OVERLAPPED over{};
      over.hEvent = done.h;
      char answer = 0;
      DWORD got = 0;
      bool read = ::ReadFile(pipe.h, &answer, 1, &got, &over);
      if (!read && ::GetLastError() == ERROR_IO_PENDING) {
        ULONGLONG now = ::GetTickCount64();
        DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (::WaitForSingleObject(done.h, wait) != WAIT_OBJECT_0) ::CancelIoEx(pipe.h, &over);
        read = ::GetOverlappedResult(pipe.h, &over, &got, TRUE);
      }
      return read && got == 1 && answer == kAnswer ? HandOver::answered : HandOver::silent;
    }
    // Busy: the first program is serving another launch; wait for its turn.
    DWORD error = ::GetLastError();
    ULONGLONG now = ::GetTickCount64();
    if (now + kConnectPauseMs > deadline) {
      if (error == ERROR_PIPE_BUSY) return HandOver::silent;
      break;
    }
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(pipe_name.c_str(), kConnectPauseMs);
    } else {
      ::Sleep(kConnectPauseMs);
    }
  }
  return HandOver::gone;
}

}  // namespace

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::chrono::milliseconds limit) {
  InstanceClaim claim;
  // The names are the user's own (SID and session in them); the folder's
  // text tells one data folder from another.
  const std::u8string folder = data_folder.generic_u8string();
  const std::string key(folder.begin(), folder.end());
  std::vector<unsigned char> sid = user_sid();
  Names names = names_for(key, sid);
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, names.mutex.c_str());
    if (mutex == nullptr) {
      claim.error = win_error_text(::GetLastError());
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      HANDLE pipe = create_pipe(names.pipe, true);
      if (pipe == INVALID_HANDLE_VALUE) {
        claim.error = win_error_text(::GetLastError());
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
        break;
      }
      HWND window = make_message_window();
      if (window == nullptr) {
        claim.error = win_error_text(::GetLastError());
        ::CloseHandle(pipe);
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
        break;
      }
      claim.kind = InstanceClaim::Kind::first;
      claim.listener = std::make_unique<PipeListener>(mutex, pipe, sid, window);
      return claim;
    }
    ::CloseHandle(mutex);
    HandOver handed = hand_over(names.pipe, deadline, claim.first_pid);
    if (handed == HandOver::answered) {
      claim.kind = InstanceClaim::Kind::handed_over;
      return claim;
    }
    if (handed == HandOver::silent) {
      claim.kind = InstanceClaim::Kind::not_answering;
      return claim;
    }
    claim.error = "the first program's pipe is gone";
    // The owner went away between the two steps: try to take the name.
  }
  claim.kind = InstanceClaim::Kind::unavailable;
  return claim;
}

}  // namespace velorin::platform
