#include "service/probes.h"

#include "request/http.h"
#include "request/reply.h"
#include "service/session.h"
#include "url/api_base.h"

namespace velorin::service {

using request::AuthToken;
using request::Client;
using request::RedirectPolicy;
using request::Request;
using request::SendResult;
using request::TokenForm;
using request::endpoint_url;
using request::unexpected_page;
namespace {

// The reply body is never read: each hop ends at its answer head, so a
// service that stalls its body cannot hold a probe. A success that is a web
// page (a captive portal's) is no answer of the service's: the probe fails.
Reply status_of(Request request) {
  request.status_only = true;
  Client client(RedirectPolicy::Limited3);
  SendResult reply = client.send(request);
  if (!reply) return fail(reply.error());
  if (auto page = unexpected_page(*reply)) return fail(*page);
  return Json(reply->status);
}

}  // namespace

Reply check_capabilities(const std::string& api_base, const std::optional<std::string>& auth_token) {
  Request request;
  request.url = endpoint_url(url::normalize_api_base(api_base), "/capabilities");
  if (auth_token) request.token = AuthToken{*auth_token, TokenForm::Builder};
  return with_https_note(api_base, status_of(std::move(request)));
}

Reply check_auth_status(const std::string& api_base, const std::optional<std::string>& auth_token) {
  if (!auth_token) return fail("missing auth_token");
  Request request;
  request.url = endpoint_url(url::normalize_api_base(api_base), "/load_session");
  request.query = {{"auth_token", *auth_token}};
  request.token = AuthToken{*auth_token, TokenForm::Checked};
  return with_https_note(api_base, status_of(std::move(request)));
}

}  // namespace velorin::service
