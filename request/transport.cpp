#include "request/transport.h"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/shared_library.h"
#include "shell/trace.h"
#include "url/url.h"

namespace velorin::request {
namespace {

// libcurl, and the few OpenSSL calls that share one store of roots, are
// loaded at the first exchange instead of with the program: with what they
// bring (LDAP, RTMP, GnuTLS, SSH, Kerberos) they cost every start about
// 17 ms before main, and the first screen sends no request.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&X509_STORE_new) store_new;
  decltype(&X509_STORE_free) store_free;
  decltype(&X509_STORE_up_ref) store_up_ref;
  decltype(&X509_STORE_set_default_paths) store_set_default_paths;
  decltype(&X509_STORE_load_file) store_load_file;
  decltype(&X509_STORE_load_path) store_load_path;
  decltype(&SSL_CTX_set_cert_store) ssl_ctx_set_cert_store;
};

#define VELORIN_TEXT(x) #x
#define VELORIN_SONAME(lib, major) "lib" lib ".so." VELORIN_TEXT(major)

// Loaded and initialised once; nullptr (said once on standard error) when a
// library or a function is missing, and every exchange then fails to build.
const CurlLibrary* curl_library() {
  static const CurlLibrary* loaded = []() -> const CurlLibrary* {
    auto fail = [](const std::string& why) -> const CurlLibrary* {
      shell::print_error_line("[transport] cannot load libcurl: " + why);
      return nullptr;
    };
    // The versions the program was built against: libcurl's ABI is 4 since
    // 7.16, OpenSSL's that of its major version.
    void* libraries[3] = {};
    const char* names[3] = {"libcurl.so.4", VELORIN_SONAME("ssl", OPENSSL_VERSION_MAJOR),
                            VELORIN_SONAME("crypto", OPENSSL_VERSION_MAJOR)};
    for (int i = 0; i < 3; ++i) {
      auto opened = platform::open_shared_library(names[i]);
      if (!opened) return fail(opened.error());
      libraries[i] = *opened;
    }
    auto [curl, ssl, crypto] = libraries;
    auto lib = std::make_unique<CurlLibrary>();
    std::string missing;
    auto bind = [&missing](void* from, const char* name, auto& slot) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(platform::shared_library_symbol(from, name));
      if (slot == nullptr && missing.empty()) missing = name;
    };
    decltype(&curl_global_init) global_init = nullptr;
    bind(curl, "curl_global_init", global_init);
    bind(curl, "curl_easy_init", lib->easy_init);
    bind(curl, "curl_easy_cleanup", lib->easy_cleanup);
    bind(curl, "curl_easy_reset", lib->easy_reset);
    bind(curl, "curl_easy_setopt", lib->easy_setopt);
    bind(curl, "curl_easy_getinfo", lib->easy_getinfo);
    bind(curl, "curl_easy_perform", lib->easy_perform);
    bind(curl, "curl_easy_strerror", lib->easy_strerror);
    bind(curl, "curl_slist_append", lib->slist_append);
    bind(curl, "curl_slist_free_all", lib->slist_free_all);
    bind(crypto, "X509_STORE_new", lib->store_new);
    bind(crypto, "X509_STORE_free", lib->store_free);
    bind(crypto, "X509_STORE_up_ref", lib->store_up_ref);
    bind(crypto, "X509_STORE_set_default_paths", lib->store_set_default_paths);
    bind(crypto, "X509_STORE_load_file", lib->store_load_file);
    bind(crypto, "X509_STORE_load_path", lib->store_load_path);
    bind(ssl, "SSL_CTX_set_cert_store", lib->ssl_ctx_set_cert_store);
    if (!missing.empty()) return fail(missing + " not found");
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("curl_global_init failed");
    return lib.release();  // kept for the process, as the libraries
  }();
  return loaded;
}

// Only ever called once curl_library() gave the functions (a handle exists).
const CurlLibrary& curl() { return *curl_library(); }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The sockets a handle has open, whichever exchange opened them: libcurl
// opens and closes every socket of the handle's connections through the
// two hooks below, so an exchange on a kept connection knows its socket.
// Only the thread that holds the handle touches it.
struct HandleSockets {
  std::vector<curl_socket_t> open;
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) static_cast<HandleSockets*>(user)->open.push_back(fd);
  return fd;
}

int close_socket(void* user, curl_socket_t fd) {
  std::erase(static_cast<HandleSockets*>(user)->open, fd);
  return ::close(fd);
}

// Idle probes start after a minute of silence on a connection, so the
// kernel notices a peer that went away (a sleeping laptop's link) on its own.
constexpr long kKeepAliveIdleSeconds = 60;
constexpr long kKeepAliveIntervalSeconds = 20;

using Clock = std::chrono::steady_clock;

struct Exchange {
  WireReply reply;
  long head_status = 0;
  bool head_done = false;  // a final (non-1xx) answer head was read whole
  bool status_only = false;
  std::size_t max_body = static_cast<std::size_t>(-1);
  bool too_large = false;
  // The stall rule: when a byte last moved on the wire.
  std::chrono::milliseconds stall_limit{kStallLimit};
  Clock::time_point last_move = Clock::now();
  bool stalled = false;
  curl_off_t sent = 0;
  curl_off_t received = 0;
  const HandleSockets* handle_sockets = nullptr;
  // What each socket of the handle had received and had had acknowledged
  // when last looked at.
  struct Seen {
    curl_socket_t fd;
    std::uint64_t received;
    std::uint64_t acked;
  };
  std::vector<Seen> seen;

  void moved() { last_move = Clock::now(); }

  // Whether a socket of the handle has taken in or delivered a byte since
  // the last look: the kernel's counts, which move with every byte of a TLS
  // record or a header line as it arrives, and with a handshake's.
  bool wire_moved() {
    bool moved_now = false;
    for (curl_socket_t fd : handle_sockets->open) {
      tcp_info info{};
      socklen_t size = sizeof info;
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) continue;
      if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) continue;
      auto it = std::find_if(seen.begin(), seen.end(), [fd](const Seen& s) { return s.fd == fd; });
      if (it == seen.end()) {
        seen.push_back({fd, info.tcpi_bytes_received, info.tcpi_bytes_acked});
        moved_now = true;  // a socket new to the exchange: its connect moved
        continue;
      }
      if (info.tcpi_bytes_received != it->received || info.tcpi_bytes_acked != it->acked) moved_now = true;
      it->received = info.tcpi_bytes_received;
      it->acked = info.tcpi_bytes_acked;
    }
    return moved_now;
  }
};

// libcurl calls this about once a second while an exchange runs, also while
// it waits for a peer that sends nothing.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* ex = static_cast<Exchange*>(user);
  bool counted = received != ex->received || sent != ex->sent;
  ex->received = received;
  ex->sent = sent;
  if (ex->wire_moved() || counted) {
    ex->moved();
    return 0;
  }
  if (Clock::now() - ex->last_move < ex->stall_limit) return 0;
  ex->stalled = true;
  return 1;  // ends the transfer
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->moved();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer head (after 1xx answers): start over.
    ex->reply.headers.clear();
    ex->head_done = false;
    ex->head_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) ex->head_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    if (ex->head_status >= 200) {
      ex->head_done = true;
      // Answering less than was given ends the transfer here.
      if (ex->status_only) return 0;
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex->reply.headers.push_back(
        {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->moved();
  if (size * count > ex->max_body - ex->reply.body.size()) {
    ex->too_large = true;
    return 0;  // ends the transfer
  }
  ex->reply.body.append(data, size * count);
  return size * count;
}

// The trusted roots of one CA file setting, read once and shared by the TLS
// context of every handle of that setting: a store of its own in each
// concurrent handle would cost about a megabyte each (the system bundle).
class TrustStores {
 public:
  static TrustStores& instance() {
    static TrustStores* stores = new TrustStores;  // never destroyed, as the handles
    return *stores;
  }

  // The store of that setting (with a reference for the caller's context);
  // nullptr when it cannot be read, which fails the handshake (and the next
  // connection reads it again).
  X509_STORE* store_for(const std::optional<std::string>& ca_file) {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(ca_file);
    if (it == stores_.end()) {
      X509_STORE* store = read_store(ca_file);
      if (store == nullptr) return nullptr;
      it = stores_.emplace(ca_file, store).first;
    }
    curl().store_up_ref(it->second);
    return it->second;
  }

 private:
  // A test's CA file alone; else the system's CA store (the bundle libcurl
  // was built to use, or OpenSSL's default places) and what the user names
  // in CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR. A named file or
  // folder that cannot be read is said once on standard error and left out.
  static X509_STORE* read_store(const std::optional<std::string>& ca_file) {
    X509_STORE* store = curl().store_new();
    if (store == nullptr) return nullptr;
    if (ca_file) {
      if (curl().store_load_file(store, ca_file->c_str()) == 1) return store;
      curl().store_free(store);
      return nullptr;
    }
    std::string path;
    CURL* probe = curl().easy_init();
    char* built_in = nullptr;
    if (probe != nullptr && curl().easy_getinfo(probe, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in != nullptr)
      path = built_in;
    if (probe != nullptr) curl().easy_cleanup(probe);
    bool system = path.empty() ? curl().store_set_default_paths(store) == 1 : curl().store_load_file(store, path.c_str()) == 1;
    bool user = false;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      std::optional<std::string> named = env_text(name);
      if (!named) continue;
      bool folder = std::string_view(name) == "SSL_CERT_DIR";
      bool ok = folder ? curl().store_load_path(store, named->c_str()) == 1
                       : curl().store_load_file(store, named->c_str()) == 1;
      if (ok) user = true;
      else shell::print_error_line(std::string("[transport] cannot read the certificates of ") + name + " (" + *named + ")");
    }
    if (!system && !user) {
      curl().store_free(store);
      return nullptr;
    }
    return store;
  }

  std::mutex mutex_;
  std::map<std::optional<std::string>, X509_STORE*> stores_;
};

// libcurl hands over each new TLS context before the handshake.
CURLcode use_shared_store(CURL*, void* ssl_ctx, void* user) {
  const auto* ca_file = static_cast<const std::optional<std::string>*>(user);
  X509_STORE* store = TrustStores::instance().store_for(*ca_file);
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  curl().ssl_ctx_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);  // takes the reference
  return CURLE_OK;
}

// Idle easy handles, kept per CA file setting for the whole process. A
// handle keeps its open connections, so the next exchange with the same
// setting, from any client, reuses them. An
// exchange holds its handle alone; concurrent exchanges take different
// ones. Handles of one setting never serve another, so a connection
// verified against one CA file is never reused under another.
struct Handle {
  CURL* curl;
  HandleSockets sockets;
};

class HandleCache {
 public:
  static HandleCache& instance() {
    // Never destroyed: exchanges may still run on other threads at exit.
    static HandleCache* cache = new HandleCache;
    return *cache;
  }

  // An idle handle of that setting, or a new one; null when none can be made.
  Handle* take(const std::optional<std::string>& ca_file) {
    {
      std::lock_guard lock(mutex_);
      auto it = idle_.find(ca_file);
      if (it != idle_.end() && !it->second.empty()) {
        Handle* h = it->second.back();
        it->second.pop_back();
        return h;
      }
    }
    const CurlLibrary* lib = curl_library();
    CURL* curl_handle = lib != nullptr ? lib->easy_init() : nullptr;
    return curl_handle != nullptr ? new Handle{curl_handle, {}} : nullptr;
  }

  void give_back(const std::optional<std::string>& ca_file, Handle* h) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[ca_file];
      if (list.size() < kMaxIdlePerSetting) {
        list.push_back(h);
        return;
      }
    }
    curl().easy_cleanup(h->curl);  // closes its sockets through h->sockets
    delete h;
  }

 private:
  // More idle handles than this (after a burst of concurrent exchanges) are
  // closed rather than kept, each with its connections.
  static constexpr std::size_t kMaxIdlePerSetting = 4;

  std::mutex mutex_;
  std::map<std::optional<std::string>, std::vector<Handle*>> idle_;
};

// A handle taken from the cache for one exchange, given back at the end.
class Lease {
 public:
  explicit Lease(const std::optional<std::string>& ca_file)
      : ca_file_(ca_file), handle_(HandleCache::instance().take(ca_file)) {}
  ~Lease() {
    if (handle_ == nullptr) return;
    // The exchange's header list, body and callback data are gone by now.
    curl().easy_reset(handle_->curl);
    HandleCache::instance().give_back(ca_file_, handle_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Handle* get() const { return handle_; }

 private:
  const std::optional<std::string>& ca_file_;
  Handle* handle_;
};

// A stall limit as the user reads it: "120 s", "400 ms".
std::string span_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text after `marker` up to the next quote, blank or end ("host name
// 'x'" gives x).
std::string quoted_after(std::string_view text, std::string_view marker) {
  std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + marker.size());
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  std::size_t end = text.find_first_of("'\" ,)");
  return std::string(text.substr(0, end));
}

// The names the server's certificate is for, from the chain libcurl read
// (its subject alternative names, else its common name).
std::string certificate_names(CURL* h) {
  curl_certinfo* info = nullptr;
  if (curl().easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr || info->num_of_certs < 1)
    return {};
  std::string subject;
  for (curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
    std::string_view line(field->data);
    if (line.starts_with("X509v3 Subject Alternative Name:")) {
      std::string names;
      std::string_view rest = line.substr(line.find(':') + 1);
      while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (item.starts_with(' ')) item.remove_prefix(1);
        if (std::size_t colon = item.find(':'); colon != std::string_view::npos) item.remove_prefix(colon + 1);
        if (!item.empty()) names += (names.empty() ? "" : ", ") + std::string(item);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      if (!names.empty()) return names;
    }
    if (line.starts_with("Subject:")) subject = quoted_after(line, "CN = ");
    if (subject.empty() && line.starts_with("Subject:")) subject = quoted_after(line, "CN=");
  }
  return subject;
}

// A proxy address without any user part, as a cause may name it.
std::string proxy_without_user(const std::string& proxy) {
  std::string text = proxy;
  std::size_t scheme = text.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t at = text.rfind('@');
  if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
  return text;
}

bool proxy_has_user(const std::string& proxy) { return proxy_without_user(proxy) != proxy; }

// Why an exchange failed, in plain words, from libcurl's code, its error
// text and the status of a proxy's answer to the tunnel's CONNECT. The
// error text names hosts, ports and certificate faults, never a header or
// a body, so no secret of the request is in it; a proxy's password, which
// libcurl does not name either, is cut from the proxy's address.
std::string failure_cause(CURL* h, CURLcode rc, const char* error_text, const Exchange& ex,
                          const std::optional<std::string>& proxy) {
  std::string text = error_text;
  if (text.empty() && rc != CURLE_OK) text = curl().easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (ex.stalled) return "no answer for " + span_text(ex.stall_limit);
  long connect_code = 0;
  curl().easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code == 407)
    return proxy && proxy_has_user(*proxy) ? "the proxy refused its user name or password (407)"
                                           : "the proxy asks for a password (407)";
  if (connect_code == 502 || connect_code == 503 || connect_code == 504)
    return "the proxy could not reach the service (" + std::to_string(connect_code) + ")";
  if (connect_code >= 300)
    return "the proxy refused the connection (" + std::to_string(connect_code) + ")";
  const std::string proxy_name = proxy ? proxy_without_user(*proxy) : std::string();
  if (has(text, "oo large response header") || has(text, "oo large header")) return "the answer's header is too large";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name could not be resolved (" + proxy_name + ")";
    case CURLE_COULDNT_RESOLVE_HOST: return "the name could not be resolved (" + quoted_after(text, "resolve host: ") + ")";
    case CURLE_COULDNT_CONNECT: {
      // "Failed to connect to HOST port N after T ms: ..." names the peer.
      std::string peer;
      if (std::size_t at = text.find("connect to "); at != std::string::npos) {
        peer = text.substr(at + 11);
        peer = peer.substr(0, peer.find(" after "));
      }
      if (proxy) return "could not connect to the proxy (" + proxy_name + ")";
      return peer.empty() ? std::string("could not connect") : "could not connect to " + peer;
    }
    case CURLE_OPERATION_TIMEDOUT: return "no answer for " + span_text(ex.stall_limit);
    case CURLE_PEER_FAILED_VERIFICATION:
      if (has(text, "expired")) return "the server's certificate has expired";
      if (has(text, "not yet valid")) return "the server's certificate is not valid yet";
      if (has(text, "self-signed") || has(text, "self signed")) return "the server's certificate is self-signed";
      if (has(text, "local issuer") || has(text, "issuer certificate"))
        return "the server's certificate is not from a trusted authority";
      if (has(text, "subject name") || has(text, "host name")) {
        std::string names = certificate_names(h);
        return names.empty() ? std::string("the certificate is for another name")
                             : "the certificate is for another name (" + names + ")";
      }
      return "the server's certificate was refused: " + text;
    case CURLE_SSL_CONNECT_ERROR:
      if (has(text, "protocol version") || has(text, "unsupported protocol") || has(text, "no protocols available"))
        return "the server offers no TLS version of 1.2 or later";
      return "the TLS handshake failed: " + text;
    case CURLE_SSL_CACERT_BADFILE: return "the trusted certificates could not be read";
    case CURLE_GOT_NOTHING: return "the server closed the connection without an answer";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (has(text, "reset")) return "the connection was reset";
      return "the connection failed: " + text;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return "the answer is not HTTP";
    case CURLE_OUT_OF_MEMORY:  // libcurl's refusal of a giant header line
      if (!ex.head_done && (text.empty() || has(text, "header") || has(text, "Out of memory")))
        return "the answer's header is too large";
      return text;
    case CURLE_BAD_CONTENT_ENCODING: return "the answer's compression could not be decoded";
    case CURLE_PARTIAL_FILE: return "the connection closed before the answer's end";
    default: return text;
  }
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::optional<std::string> ca_file) : ca_file_(std::move(ca_file)) {}

  WireResult exchange(const WireRequest& request) override {
    Lease lease(ca_file_);
    if (lease.get() == nullptr) return std::unexpected(WireFailure::Build);
    CURL* h = lease.get()->curl;
    // Options of the handle's last exchange go; its open connections stay
    // for reuse.
    curl().easy_reset(h);

    curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The roots come from the setting's shared store alone, so libcurl
    // reads no bundle or folder of its own for the handle.
    curl().easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl().easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_shared_store);
    curl().easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ca_file_);
    const std::optional<std::string> proxy = set_proxy(h, request.url);
    // Every coding this libcurl decodes; the body handed on is decoded.
    curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl().easy_setopt(h, CURLOPT_CERTINFO, 1L);
    // TLS 1.2 at least, said to the library, not left to the system's
    // settings, so an older server is refused as that.
    curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl().easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl().easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);

    bool has_content_type = false;
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) {
      if (header_names_equal(header.name, "Content-Type")) has_content_type = true;
      // "Name:" alone would remove the header; "Name;" sends it empty.
      bool blank = trim_blanks(header.value).empty();
      std::string line = blank ? header.name + ";" : header.name + ": " + header.value;
      headers = curl().slist_append(headers, line.c_str());
    }
    // libcurl's own additions that the service should not see.
    headers = curl().slist_append(headers, "Expect:");
    if (!has_content_type) headers = curl().slist_append(headers, "Content-Type:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl().slist_free_all);
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    switch (request.method) {
      case Method::Get:
        curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
      case Method::Post:
        curl().easy_setopt(h, CURLOPT_POST, 1L);
        curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl().easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        break;
      case Method::Delete:
        curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (request.body) {
          curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
          curl().easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        }
        break;
    }

    Exchange ex;
    ex.handle_sockets = &lease.get()->sockets;
    ex.status_only = request.status_only;
    ex.max_body = request.max_body;
    ex.stall_limit = stall_limit();
    // Connect and TLS handshake are bounded by the stall rule too, on the
    // bytes their sockets receive: libcurl's own connect limit, which would
    // cut a handshake still receiving, is set far past it.
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 0L);
    // Connections keep the hooks they were made with, so each one's close
    // comes to the handle's own list, which lives as long as the handle.
    curl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &lease.get()->sockets);
    curl().easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    curl().easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &lease.get()->sockets);
    char error_text[CURL_ERROR_SIZE] = {};
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    CURLcode rc = curl().easy_perform(h);
    // The scheme was checked above, so CURLE_UNSUPPORTED_PROTOCOL here means
    // an answer that is not HTTP at all: the exchange failed, not the build.
    if (rc == CURLE_URL_MALFORMAT) return std::unexpected(WireFailure::Build);
    if (request.status_only && ex.head_done) {
      ex.reply.status = ex.head_status;
      return std::move(ex.reply);
    }
    if (ex.too_large) return std::unexpected(WireFailure::TooLarge);
    if (rc != CURLE_OK || !ex.head_done) {
      std::string cause = rc == CURLE_OK ? std::string("the server closed the connection without an answer")
                                         : failure_cause(h, rc, error_text, ex, proxy);
      return std::unexpected(WireError(ex.head_done ? WireFailure::Decode : WireFailure::Send, std::move(cause)));
    }
    long status = 0;
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ex.reply.status = status;
    return std::move(ex.reply);
  }

 private:
  // The environment's proxy for the address, set explicitly (empty when
  // there is none) so libcurl reads no variable of its own; the no_proxy
  // list goes in the form libcurl reads for this request's port. The proxy
  // that applies, if any, is returned for the failure's cause.
  static std::optional<std::string> set_proxy(CURL* h, const std::string& address) {
    ProxyEnvironment env = proxy_environment();
    bool https = address.starts_with("https:");
    std::optional<std::string> proxy = https ? env.https.value : env.http.value;
    if (!proxy) proxy = env.all.value;
    curl().easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    std::string bypass;
    if (env.no_proxy.value) {
      std::optional<url::Url> parsed = url::parse(address);
      std::uint16_t port = https ? 443 : 80;
      if (parsed && parsed->port()) port = *parsed->port();
      bypass = no_proxy_for(*env.no_proxy.value, port);
    }
    curl().easy_setopt(h, CURLOPT_NOPROXY, bypass.c_str());
    return proxy;
  }

  const std::optional<std::string> ca_file_;
};

}  // namespace

std::shared_ptr<Transport> make_curl_transport(std::optional<std::string> ca_file) {
  return std::make_shared<CurlTransport>(std::move(ca_file));
}

}  // namespace velorin::request
