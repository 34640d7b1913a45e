// Notifications on Windows: a balloon of our notification-area icon
// (Shell_NotifyIconW with NIF_INFO), which Windows 10 and later show as a
// toast. Texts are plain text to the shell, so nothing is escaped; titles
// and bodies longer than the shell's fields are cut at a code point.
#include "platform/notifier.h"

#include <windows.h>
#include <shellapi.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

// Copies at most `room - 1` units, never splitting a surrogate pair.
void copy_field(wchar_t* field, std::size_t room, const std::wstring& text) {
  std::size_t n = text.size() < room - 1 ? text.size() : room - 1;
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.copy(field, n);
  field[n] = L'\0';
}

class BalloonNotifier final : public DesktopNotifier {
 public:
  explicit BalloonNotifier(std::string tip) : tip_(to_wide(tip)) {}
  ~BalloonNotifier() override {
    if (owner_.joinable()) {
      if (added_) {
        NOTIFYICONDATAW data = base();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
      }
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      owner_.join();
    }
  }

  std::expected<void, std::string> show(const DesktopNotification& note) override {
    std::lock_guard lock(mutex_);
    if (auto ready = ensure_icon(); !ready) return ready;
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_INFO;
    copy_field(data.szInfoTitle, std::size(data.szInfoTitle), to_wide(note.title));
    copy_field(data.szInfo, std::size(data.szInfo), to_wide(note.body));
    data.dwInfoFlags = NIIF_INFO;
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return std::unexpected(std::string("the notification area refused it"));
    return {};
  }

 private:
  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    return data;
  }

  // The icon's owner window lives on a thread of its own, so the icon
  // stays while the worker that showed the first notification is gone.
  std::expected<void, std::string> start_owner() {
    std::promise<HWND> made;
    auto window = made.get_future();
    owner_ = std::thread([&made] {
      HWND w = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
      made.set_value(w);
      if (w == nullptr) return;
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_CLOSE && message.hwnd == w) break;
        ::DispatchMessageW(&message);
      }
      ::DestroyWindow(w);
    });
    window_ = window.get();
    if (window_ == nullptr) {
      owner_.join();
      return std::unexpected(std::string("no window for the notification icon"));
    }
    return {};
  }

  std::expected<void, std::string> ensure_icon() {
    if (added_) return {};
    if (!owner_.joinable()) {
      if (auto started = start_owner(); !started) return started;
    }
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_ICON | NIF_TIP;
    data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (data.hIcon == nullptr) data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    copy_field(data.szTip, std::size(data.szTip), tip_);
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return std::unexpected(std::string("no notification area answers"));
    added_ = true;
    return {};
  }

  std::mutex mutex_;
  std::wstring tip_;
  std::thread owner_;
  HWND window_ = nullptr;
  bool added_ = false;
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_libnotify_notifier(std::string app_name, std::string) {
  return std::make_shared<BalloonNotifier>(std::move(app_name));
}

std::shared_ptr<DesktopNotifier> make_bus_notifier() { return std::make_shared<BalloonNotifier>("Velorin Desktop"); }

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace velorin::platform
