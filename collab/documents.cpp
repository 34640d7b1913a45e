/*
 * Reads a document's metadata and feedback from the service and switches its published state. Each
 * call loads the configuration afresh, takes the base address and token from it, and sends
 * requests with a cap on the answer's size, so nothing is carried from one call to the next. The
 * two reads check the shape of the JSON before passing it on. The publish call judges the status
 * itself, because two particular refusals lead to a second request in another form.
 */
#include "collab/documents.h"

#include "collab/request_frame.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "url/api_base.h"

namespace velorin::collab {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// " - {body}" for a refusal, or "" when the body holds nothing but blanks.
std::string refusal_detail(const std::string& body) {
  std::string text = request::body_detail_text(body);
  return text.empty() ? std::string() : " - " + text;
}

// Both publish attempts word their refusals here, so a caller can't tell from the prefix which of
// the two was refused.
std::string publish_failure(const request::ServiceReply& reply) {
  return "Publish update failed: " + request::status_text(reply.status) + refusal_detail(reply.body);
}

}  // namespace

Reply get_document_meta(const std::string& doc_id) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string base = settings_base(cfg);
  // The client follows the usual redirects itself; the hand loop takes the
  // 3xx answers it hands back.
  request::Client client(request::RedirectPolicy::ClientDefault);

  request::Request request;
  request.url = request::endpoint_url(base, "/load_document_by_id");
  request.token = request_header_token(cfg);
  request.query = {{"document_id", doc_id}};
  request.max_body = request::kDocumentAnswerLimit;
  request::SendResult reply = send_following_redirects(client, request);
  Reply meta = json_result(reply, "Load document failed");
  // Tested only after json_result has succeeded, so an earlier error keeps its own wording. An
  // array, a string or a bare null is valid JSON but is refused here.
  if (meta && !meta->is_object()) return fail(request::unexpected_shape(reply->status, *meta, "an object"));
  return meta;
}

Reply get_document_feedback(const std::string& doc_id) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string base = settings_base(cfg);
  // The id becomes part of the path here, not a query field as in get_document_meta, so it must
  // pass path_segment before any request is built.
  auto segment = path_segment("docId", doc_id);
  if (!segment) return fail(segment.error());
  request::Client client(request::RedirectPolicy::ClientDefault);

  request::Request request;
  request.url = request::endpoint_url(base, "/documents/" + *segment + "/feedback");
  request.token = request_header_token_always(cfg);
  request.max_body = request::kDocumentAnswerLimit;
  // A document without feedback may leave the list out.
  Reply feedback = json_list_result(client.send(request), "Feedback failed", "feedback", kFeedbackItemLimit, false);
  if (!feedback) return feedback;
  // A missing list skips the cut and the answer goes back as it came.
  if (auto list = feedback->find("feedback"); list != feedback->end()) {
    for (Json& item : *list) {
      // An item that is no object yields its own end() and is passed over. The items are
      // references into the answer, so the cut happens in place: 60 references become 50.
      if (auto refs = item.is_object() ? item.find("references") : item.end(); refs != item.end())
        keep_first(*refs, kFeedbackReferenceLimit);
    }
  }
  return feedback;
}

Reply set_document_publish(const std::string& doc_id, bool is_published) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string base = settings_base(cfg);
  request::Client client(request::RedirectPolicy::ClientDefault);
  // One set of fields serves both attempts, as a form body in the POST and as the query in the
  // fallback, so the two can't drift apart.
  const request::QueryPairs fields = {{"doc_id", doc_id}, {"is_published", is_published ? "true" : "false"}};

  request::Request update;
  update.method = request::Method::Post;
  update.url = request::endpoint_url(base, "/update_doc");
  update.token = request_header_token(cfg);
  update.body = request::FormBody{fields};
  update.max_body = request::kSmallAnswerLimit;
  request::SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  // Looked at before the status: a web page may well come with 200 and would otherwise count as a
  // successful update.
  if (auto page = request::unexpected_page(*reply)) return fail("Publish update failed: " + *page);
  if (is_success(reply->status)) return Json(nullptr);
  // Only 404 and 405 go on to the second form. A 403 or 500 ends here, so a real refusal is not
  // followed by another attempt.
  if (reply->status != 404 && reply->status != 405) return fail(publish_failure(*reply));

  // Older services only know the GET form.
  request::Request fallback;
  fallback.url = request::endpoint_url(base, "/publish_doc");
  fallback.token = request_header_token(cfg);
  fallback.query = fields;
  fallback.max_body = request::kSmallAnswerLimit;
  // From here reply holds the second outcome; if this attempt fails too, its status is reported
  // and the earlier 404 or 405 is not.
  reply = client.send(fallback);
  if (!reply) return fail(reply.error());
  if (auto page = request::unexpected_page(*reply)) return fail("Publish update failed: " + *page);
  if (is_success(reply->status)) return Json(nullptr);
  return fail(publish_failure(*reply));
}

}  // namespace velorin::collab
