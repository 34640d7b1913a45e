#include "collab/documents.h"

#include "collab/request_frame.h"
#include "platform/text.h"
#include "service/base/api_base.h"
#include "service/http.h"
#include "service/reply.h"

namespace velorin::collab {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// " - {body}" for a refusal, or "" when the body holds nothing but blanks.
std::string refusal_detail(const std::string& body) {
  std::string text(platform::trim_unicode(platform::utf8_sanitize(body)));
  return text.empty() ? std::string() : " - " + text;
}

std::string publish_failure(const service::ServiceReply& reply) {
  return "Publish update failed: " + service::status_text(reply.status) + refusal_detail(reply.body);
}

}  // namespace

Reply get_document_meta(const std::string& doc_id) {
  DesktopConfig cfg = load_config();
  std::string base = settings_base(cfg);
  // The client follows the usual redirects itself; the hand loop takes the
  // 3xx answers it hands back.
  service::Client client(service::RedirectPolicy::ClientDefault);

  service::Request request;
  request.url = service::endpoint_url(base, "/load_document_by_id");
  request.token = request_header_token(cfg);
  request.query = {{"document_id", doc_id}};
  return json_result(send_following_redirects(client, request), "Load document failed");
}

Reply get_document_feedback(const std::string& doc_id) {
  DesktopConfig cfg = load_config();
  std::string base = settings_base(cfg);
  auto segment = path_segment("docId", doc_id);
  if (!segment) return fail(segment.error());
  service::Client client(service::RedirectPolicy::ClientDefault);

  service::Request request;
  request.url = service::endpoint_url(base, "/documents/" + *segment + "/feedback");
  request.token = request_header_token_always(cfg);
  return json_result(client.send(request), "Feedback failed");
}

Reply set_document_publish(const std::string& doc_id, bool is_published) {
  DesktopConfig cfg = load_config();
  std::string base = settings_base(cfg);
  service::Client client(service::RedirectPolicy::ClientDefault);
  const service::QueryPairs fields = {{"doc_id", doc_id}, {"is_published", is_published ? "true" : "false"}};

  service::Request update;
  update.method = service::Method::Post;
  update.url = service::endpoint_url(base, "/update_doc");
  update.token = request_header_token(cfg);
  update.body = service::FormBody{fields};
  service::SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  if (is_success(reply->status)) return Json(nullptr);
  if (reply->status != 404 && reply->status != 405) return fail(publish_failure(*reply));

  // Older services only know the GET form.
  service::Request fallback;
  fallback.url = service::endpoint_url(base, "/publish_doc");
  fallback.token = request_header_token(cfg);
  fallback.query = fields;
  reply = client.send(fallback);
  if (!reply) return fail(reply.error());
  if (is_success(reply->status)) return Json(nullptr);
  return fail(publish_failure(*reply));
}

}  // namespace velorin::collab
