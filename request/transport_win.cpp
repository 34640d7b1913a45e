// The transport of the Windows build: the system's HTTP stack behind the
// platform interface, in place of libcurl.
#include "request/transport.h"

#include "platform/http_exchange.h"

namespace velorin::request {
namespace {

class SystemTransport : public Transport {
 public:
  WireResult exchange(const WireRequest& request) override {
    platform::HttpExchangeRequest out;
    out.method = method_name(request.method);
    out.url = request.url;
    for (const auto& h : request.headers) out.headers.emplace_back(h.name, h.value);
    out.body = request.body;
    out.status_only = request.status_only;
    out.max_body = request.max_body;
    out.stall = stall_limit();
    auto answer = platform::system_http_exchange(out);
    if (!answer) {
      std::string cause = answer.error().cause;
      switch (answer.error().kind) {
        case platform::HttpExchangeFailure::Build: return std::unexpected(WireFailure::Build);
        case platform::HttpExchangeFailure::Send: return std::unexpected(WireError(WireFailure::Send, cause));
        case platform::HttpExchangeFailure::Decode: return std::unexpected(WireError(WireFailure::Decode, cause));
        case platform::HttpExchangeFailure::TooLarge: return std::unexpected(WireFailure::TooLarge);
      }
    }
    WireReply reply;
    reply.status = answer->status;
    for (auto& [name, value] : answer->headers) reply.headers.push_back({std::move(name), std::move(value)});
    reply.body = std::move(answer->body);
    return reply;
  }
};

}  // namespace

// The name is the Linux build's. The system's trusted roots decide here: a
// test CA is added to the test prefix's root store by the tests themselves,
// so `ca_file` is not read.
std::shared_ptr<Transport> make_curl_transport(std::optional<std::string>) {
  return std::make_shared<SystemTransport>();
}

}  // namespace velorin::request
