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
  std::string text = service::body_detail_text(body);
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
  request.max_body = service::kDocumentAnswerLimit;
  service::SendResult reply = send_following_redirects(client, request);
  Reply meta = json_result(reply, "Load document failed");
  if (meta && !meta->is_object()) return fail(service::unexpected_shape(reply->status, *meta, "an object"));
  return meta;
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
  request.max_body = service::kDocumentAnswerLimit;
  // A document without feedback may leave the list out.
  Reply feedback = json_list_result(client.send(request), "Feedback failed", "feedback", kFeedbackItemLimit, false);
  if (!feedback) return feedback;
  if (auto list = feedback->find("feedback"); list != feedback->end()) {
    for (Json& item : *list) {
      if (auto refs = item.is_object() ? item.find("references") : item.end(); refs != item.end())
        keep_first(*refs, kFeedbackReferenceLimit);
    }
  }
  return feedback;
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
  update.max_body = service::kSmallAnswerLimit;
  service::SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  if (auto page = service::unexpected_page(*reply)) return fail("Publish update failed: " + *page);
  if (is_success(reply->status)) return Json(nullptr);
  if (reply->status != 404 && reply->status != 405) return fail(publish_failure(*reply));

  // Older services only know the GET form.
  service::Request fallback;
  fallback.url = service::endpoint_url(base, "/publish_doc");
  fallback.token = request_header_token(cfg);
  fallback.query = fields;
  fallback.max_body = service::kSmallAnswerLimit;
  reply = client.send(fallback);
  if (!reply) return fail(reply.error());
  if (auto page = service::unexpected_page(*reply)) return fail("Publish update failed: " + *page);
  if (is_success(reply->status)) return Json(nullptr);
  return fail(publish_failure(*reply));
}

}  // namespace velorin::collab
