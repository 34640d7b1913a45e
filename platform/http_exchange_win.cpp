#include "platform/http_exchange.h"

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

struct Internet {
  HINTERNET h = nullptr;
  ~Internet() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

std::optional<std::wstring> env_wide(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  if (v == nullptr || *v == L'\0') return std::nullopt;
  return std::wstring(v);
}

// WinHTTP names a proxy as host:port, with no scheme.
std::wstring proxy_host(std::wstring proxy) {
  if (auto at = proxy.find(L"://"); at != std::wstring::npos) proxy = proxy.substr(at + 3);
  while (!proxy.empty() && proxy.back() == L'/') proxy.pop_back();
  return proxy;
}

// One session per proxy setting, kept for the process: WinHTTP pools its
// connections per session, so they are reused across exchanges.
HINTERNET session_for(bool https) {
  std::optional<std::wstring> proxy = env_wide(https ? L"HTTPS_PROXY" : L"HTTP_PROXY");
  if (!proxy) proxy = env_wide(L"ALL_PROXY");
  std::wstring bypass = env_wide(L"NO_PROXY").value_or(L"");
  for (wchar_t& c : bypass) {
    if (c == L',') c = L';';
  }
  std::wstring key = proxy ? proxy_host(*proxy) + L"|" + bypass : L"";
  static std::mutex mutex;
  static std::map<std::wstring, HINTERNET>* sessions = new std::map<std::wstring, HINTERNET>;  // never closed
  std::lock_guard lock(mutex);
  if (auto it = sessions->find(key); it != sessions->end()) return it->second;
  std::wstring host = proxy ? proxy_host(*proxy) : L"";
  // No agent name: the requests carry no User-Agent of ours, as on Linux.
  HINTERNET session =
      proxy ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, host.c_str(),
                            bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0)
            : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != nullptr) (*sessions)[key] = session;
  return session;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// WinHTTP widens each header byte on its own; narrowing gives the bytes back.
std::string header_bytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out += static_cast<char>(c <= 0xFF ? c : '?');
  return out;
}

std::wstring widen_bytes(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

void read_head(HINTERNET request, HttpExchangeAnswer& answer) {
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
  answer.status = static_cast<long>(status);
  size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return;
  }
  raw.resize(size / sizeof(wchar_t));
  std::string head = header_bytes(raw);
  std::size_t start = head.find('\n');  // after the status line
  while (start != std::string::npos && start + 1 < head.size()) {
    std::size_t end = head.find('\n', start + 1);
    std::string_view line(head.data() + start + 1, (end == std::string::npos ? head.size() : end) - start - 1);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      answer.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                  std::string(trim_blanks(line.substr(colon + 1))));
    }
    start = end;
  }
}

// The stall rule's backstop, a thread of its own: WinHTTP's time-outs bound
// each wait and fire first; should a system not keep one, the request
// handle is closed a little after the limit, which ends the blocked call.
class StallWatch {
 public:
  StallWatch(HINTERNET request, std::chrono::milliseconds limit) : request_(request), limit_(limit) {
    thread_ = std::thread([this] { watch(); });
  }
  ~StallWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (!fired_) ::WinHttpCloseHandle(request_);
  }
  void moved() {
    std::lock_guard lock(mutex_);
    last_ = std::chrono::steady_clock::now();
  }
  // The certificate faults WinHTTP reported for the handshake, if any.
  void set_secure_failure(DWORD flags) {
    std::lock_guard lock(mutex_);
    secure_failure_ = flags;
  }
  DWORD secure_failure() {
    std::lock_guard lock(mutex_);
    return secure_failure_;
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  // How long nothing has moved.
  std::chrono::steady_clock::duration silence() {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() - last_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      auto deadline = last_ + limit_;
      if (std::chrono::steady_clock::now() >= deadline) {
        fired_ = true;
        ::WinHttpCloseHandle(request_);
        return;
      }
      wake_.wait_until(lock, deadline);
    }
  }

  HINTERNET request_;
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool done_ = false;
  bool fired_ = false;
  DWORD secure_failure_ = 0;
  std::thread thread_;
};

// WinHTTP tells of each raw read and write on the connection (and of the
// handshake's certificate faults): every byte that arrives is progress for
// the stall rule, also inside a TLS record or a header not yet whole.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* watch = reinterpret_cast<StallWatch*>(context);
  if (watch == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr && length >= sizeof(DWORD)) {
    watch->set_secure_failure(*static_cast<DWORD*>(info));
    return;
  }
  // Only what happened on the wire; "about to" notices are no progress.
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER || status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT ||
      status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED)
    watch->moved();
}

// Why a call failed, in plain words, from the system's error code.
std::string failure_cause(DWORD error, DWORD secure_flags, std::chrono::milliseconds stall) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "no answer for " + (stall.count() % 1000 == 0 ? std::to_string(stall.count() / 1000) + " s"
                                                             : std::to_string(stall.count()) + " ms");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the answer is not HTTP";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "the answer's header is too large";
    case ERROR_WINHTTP_SECURE_FAILURE:
      if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "the server's certificate has expired";
      if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "the certificate is for another name";
      if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return "the server's certificate is not from a trusted authority";
      return "the TLS handshake failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the TLS handshake failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the server's certificate is not from a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the server's certificate has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the certificate is for another name";
    default: return "system error " + std::to_string(error);
  }
}

// The announced length, when the answer has one.
std::optional<std::uint64_t> content_length(const HttpExchangeAnswer& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (name.size() != 14) continue;
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "content-length") continue;
    char* end = nullptr;
    unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0') return std::nullopt;
    return n;
  }
  return std::nullopt;
}

}  // namespace

std::expected<HttpExchangeAnswer, HttpExchangeError> system_http_exchange(const HttpExchangeRequest& request) {
  std::wstring url = to_wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return std::unexpected(HttpExchangeFailure::Build);
  }
  bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!https && parts.nScheme != INTERNET_SCHEME_HTTP) return std::unexpected(HttpExchangeFailure::Build);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // A bracketed IPv6 literal is passed without its brackets.
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  HINTERNET session = session_for(https);
  if (session == nullptr) return std::unexpected(HttpExchangeFailure::Build);
  Internet connection{::WinHttpConnect(session, host.c_str(), parts.nPort, 0)};
  if (connection.h == nullptr) return std::unexpected(HttpExchangeFailure::Build);
  std::wstring method = to_wide(request.method);
  HINTERNET request_handle = ::WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  https ? WINHTTP_FLAG_SECURE : 0);
  if (request_handle == nullptr) return std::unexpected(HttpExchangeFailure::Build);
  struct {
    HINTERNET h;
  } req{request_handle};
  StallWatch watch(req.h, request.stall + std::chrono::seconds(5));  // owns the request handle from here
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&watch);
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  ::WinHttpSetStatusCallback(req.h, &on_status,
                             WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                 WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);
  auto failed = [&](HttpExchangeFailure kind) {
    DWORD error = ::GetLastError();
    // A wait that ended after the whole span of silence was the stall
    // rule's, whatever code the system gives it (Wine names a handshake's
    // time-out as a failed secure channel).
    if (watch.fired() || watch.silence() >= request.stall) error = ERROR_WINHTTP_TIMEOUT;
    return std::unexpected(HttpExchangeError(kind, failure_cause(error, watch.secure_failure(), request.stall)));
  };
#ifdef WINHTTP_OPTION_DECOMPRESSION
  // Windows 8.1 and later: compressed answers, decoded by the system.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
#endif

  // The client above decides about redirects and never sends cookies or
  // answers an authentication challenge on its own.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  // Each time-out is a wait with nothing moving, which is the stall rule.
  int stall = static_cast<int>(request.stall.count());
  ::WinHttpSetTimeouts(req.h, stall, stall, stall, stall);
  // The wait for the answer head has a limit of its own (90 s by default).
  DWORD head_wait = static_cast<DWORD>(stall);
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
#ifdef WINHTTP_OPTION_TCP_KEEPALIVE
  // Windows 10 2004 and later; older systems and Wine keep their default.
  tcp_keepalive keepalive{1, 60000, 20000};
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_TCP_KEEPALIVE, &keepalive, sizeof keepalive);
#endif

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen_bytes(name + ": " + value) + L"\r\n";
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(req.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return std::unexpected(HttpExchangeFailure::Build);
  }
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  if (!::WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !::WinHttpReceiveResponse(req.h, nullptr)) {
    return failed(HttpExchangeFailure::Send);
  }
  watch.moved();
  HttpExchangeAnswer answer;
  read_head(req.h, answer);
  if (request.status_only) return answer;
  const auto announced = content_length(answer);
  if (announced && *announced > request.max_body) return std::unexpected(HttpExchangeFailure::TooLarge);
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(req.h, &available)) return failed(HttpExchangeFailure::Decode);
    if (available == 0) break;
    std::size_t at = answer.body.size();
    if (available > request.max_body - at) return std::unexpected(HttpExchangeFailure::TooLarge);
    answer.body.resize(at + available);
    DWORD got = 0;
    if (!::WinHttpReadData(req.h, answer.body.data() + at, available, &got)) {
      return failed(HttpExchangeFailure::Decode);
    }
    answer.body.resize(at + got);
    if (got == 0) break;
    watch.moved();
  }
  // A peer that closes early ends the body short without an error here.
  if (watch.fired() || (announced && *announced != answer.body.size())) {
    return std::unexpected(HttpExchangeFailure::Decode);
  }
  return answer;
}

}  // namespace velorin::platform
