#include "service/transport.h"

#include <curl/curl.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/shared_library.h"
#include "shell/trace.h"

namespace velorin::service {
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
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&X509_STORE_new) store_new;
  decltype(&X509_STORE_free) store_free;
  decltype(&X509_STORE_up_ref) store_up_ref;
  decltype(&X509_STORE_set_default_paths) store_set_default_paths;
  decltype(&X509_STORE_load_file) store_load_file;
  decltype(&SSL_CTX_set_cert_store) ssl_ctx_set_cert_store;
};

#define VELORIN_TEXT(x) #x
#define VELORIN_SONAME(lib, major) "lib" lib ".so." VELORIN_TEXT(major)

// Loaded and initialised once; nullptr (said once on standard error) when a
// library or a function is missing, and every exchange then fails to build.
const CurlLibrary* curl_library() {
  static const CurlLibrary* loaded = []() -> const CurlLibrary* {
    auto fail = [](const std::string& why) -> const CurlLibrary* {
      print_error_line("[transport] cannot load libcurl: " + why);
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
    bind(curl, "curl_slist_append", lib->slist_append);
    bind(curl, "curl_slist_free_all", lib->slist_free_all);
    bind(crypto, "X509_STORE_new", lib->store_new);
    bind(crypto, "X509_STORE_free", lib->store_free);
    bind(crypto, "X509_STORE_up_ref", lib->store_up_ref);
    bind(crypto, "X509_STORE_set_default_paths", lib->store_set_default_paths);
    bind(crypto, "X509_STORE_load_file", lib->store_load_file);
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
  // The stall rule: when a byte last moved either way.
  std::chrono::milliseconds stall_limit{kStallLimit};
  Clock::time_point last_move = Clock::now();
  curl_off_t sent = 0;
  curl_off_t received = 0;

  void moved() { last_move = Clock::now(); }
};

// libcurl calls this about once a second while an exchange runs, also while
// it waits for a peer that sends nothing.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* ex = static_cast<Exchange*>(user);
  if (received != ex->received || sent != ex->sent) {
    ex->received = received;
    ex->sent = sent;
    ex->moved();
    return 0;
  }
  if (Clock::now() - ex->last_move < ex->stall_limit) return 0;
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
  static X509_STORE* read_store(const std::optional<std::string>& ca_file) {
    std::string path;
    if (ca_file) {
      path = *ca_file;
    } else {
      // The bundle libcurl was built to use.
      CURL* probe = curl().easy_init();
      char* built_in = nullptr;
      if (probe != nullptr && curl().easy_getinfo(probe, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in != nullptr)
        path = built_in;
      if (probe != nullptr) curl().easy_cleanup(probe);
    }
    X509_STORE* store = curl().store_new();
    if (store == nullptr) return nullptr;
    bool loaded = path.empty() ? curl().store_set_default_paths(store) == 1 : curl().store_load_file(store, path.c_str()) == 1;
    if (!loaded) {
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
class HandleCache {
 public:
  static HandleCache& instance() {
    // Never destroyed: exchanges may still run on other threads at exit.
    static HandleCache* cache = new HandleCache;
    return *cache;
  }

  // An idle handle of that setting, or a new one; null when none can be made.
  CURL* take(const std::optional<std::string>& ca_file) {
    {
      std::lock_guard lock(mutex_);
      auto it = idle_.find(ca_file);
      if (it != idle_.end() && !it->second.empty()) {
        CURL* h = it->second.back();
        it->second.pop_back();
        return h;
      }
    }
    const CurlLibrary* lib = curl_library();
    return lib != nullptr ? lib->easy_init() : nullptr;
  }

  void give_back(const std::optional<std::string>& ca_file, CURL* h) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[ca_file];
      if (list.size() < kMaxIdlePerSetting) {
        list.push_back(h);
        return;
      }
    }
    curl().easy_cleanup(h);
  }

 private:
  // More idle handles than this (after a burst of concurrent exchanges) are
  // closed rather than kept, each with its connections.
  static constexpr std::size_t kMaxIdlePerSetting = 4;

  std::mutex mutex_;
  std::map<std::optional<std::string>, std::vector<CURL*>> idle_;
};

// A handle taken from the cache for one exchange, given back at the end.
class Lease {
 public:
  explicit Lease(const std::optional<std::string>& ca_file)
      : ca_file_(ca_file), handle_(HandleCache::instance().take(ca_file)) {}
  ~Lease() {
    if (handle_ == nullptr) return;
    // The exchange's header list, body and callback data are gone by now.
    curl().easy_reset(handle_);
    HandleCache::instance().give_back(ca_file_, handle_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return handle_; }

 private:
  const std::optional<std::string>& ca_file_;
  CURL* handle_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::optional<std::string> ca_file) : ca_file_(std::move(ca_file)) {}

  WireResult exchange(const WireRequest& request) override {
    Lease lease(ca_file_);
    CURL* h = lease.get();
    if (h == nullptr) return std::unexpected(WireFailure::Build);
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
    set_proxy(h, request.url);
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
    ex.status_only = request.status_only;
    ex.max_body = request.max_body;
    ex.stall_limit = stall_limit();
    // Connect and TLS handshake move no counted byte; libcurl's own connect
    // limit, set to the same span, bounds them.
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.stall_limit.count()));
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
    if (rc != CURLE_OK) return std::unexpected(ex.head_done ? WireFailure::Decode : WireFailure::Send);
    if (!ex.head_done) return std::unexpected(WireFailure::Send);
    long status = 0;
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ex.reply.status = status;
    return std::move(ex.reply);
  }

 private:
  // Only the upper-case variables count; an explicit setting (empty when
  // there is none) keeps libcurl from reading the lower-case ones itself.
  static void set_proxy(CURL* h, const std::string& url) {
    bool https = url.starts_with("https:");
    std::optional<std::string> proxy = env_text(https ? "HTTPS_PROXY" : "HTTP_PROXY");
    if (!proxy) proxy = env_text("ALL_PROXY");
    curl().easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    std::optional<std::string> no_proxy = env_text("NO_PROXY");
    curl().easy_setopt(h, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");
  }

  const std::optional<std::string> ca_file_;
};

}  // namespace

std::shared_ptr<Transport> make_curl_transport(std::optional<std::string> ca_file) {
  return std::make_shared<CurlTransport>(std::move(ca_file));
}

}  // namespace velorin::service
