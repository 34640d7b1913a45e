/*
 * Serves notification events, documents and their feedback from tables in the fake service's
 * model, and lets a test fill and inspect those same tables. Each route first checks
 * authorisation, then reads or changes the model inside with_model, and replies once that call has
 * returned. The CollabRoutes methods skip HTTP and go straight to the model, so a test can add an
 * event, triage it by request and read the changed record back. Both sides reach the tables
 * through one helper that creates them on first use, so no set-up order is needed.
 */
#include "tests/fake_service/collab_routes.h"

#include <httplib.h>

#include <cctype>
#include <ctime>

namespace velorin::testing {
namespace {

using nlohmann::json;

// True means the 401 is already written, so the handler must return at once.
bool refused(FakeService& fake, const httplib::Request& req, httplib::Response& res) {
  if (fake.authorised(req)) return false;
  reply_json(res, 401, {{"detail", "Not authenticated"}});
  return true;
}

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Triage marks are times, as the service answers them: set means triaged.
bool marked(const json& record, const char* key) {
  // Missing, null and "" all mean not triaged. Any other value counts as a mark, even false or 0.
  auto it = record.find(key);
  return it != record.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
}

// UTC, in a form 20 characters long for a four-digit year, which fits the buffer with its
// terminator.
std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The body as a form (POST) or the query (GET), decoded.
std::string field(const httplib::Request& req, const char* name) {
  // A POST looks only at its body, so a query parameter of the same name is ignored. The first of
  // repeated fields wins, and an absent one reads as empty.
  if (req.method == "POST") {
    for (const auto& [k, v] : parse_form(req.body))
      if (k == name) return v;
    return {};
  }
  return param(req, name);
}

// The type of `empty` decides what the table must be: a missing entry, or one of another type, is
// replaced by it and its old content dropped. The reference points into the model, so it is for
// use inside the with_model callback only.
json& table(json& model, const char* key, json empty) {
  json& t = model[key];
  if (t.type() != empty.type()) t = std::move(empty);
  return t;
}

void install(FakeService& fake) {
  fake.route("GET", "/notification_events", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (refused(fake, req, res)) return;
    bool with_ack = param(req, "include_acknowledged") == "true";
    bool with_dismissed = param(req, "include_dismissed") == "true";
    std::string group = param(req, "group_id");
    // Matches are copied out, so paging and the reply work on a snapshot after the model call
    // ends.
    json matching = json::array();
    fake.with_model([&](json& model) {
      for (const auto& e : table(model, "events", json::array())) {
        if (!e.is_object()) continue;
        if (!with_ack && marked(e, "acknowledged_at")) continue;
        if (!with_dismissed && marked(e, "dismissed_at")) continue;
        if (!group.empty() && e.value("group_id", "") != group) continue;
        matching.push_back(e);
      }
    });
    // The leading "0" keeps std::stoul from throwing on an absent parameter: "" becomes "0", and
    // "12" becomes "012", still 12 in base ten. Without page_size the size is 0, so the list is
    // empty while total_count still gives the number of matches.
    std::size_t page = std::stoul("0" + param(req, "page"));
    std::size_t size = std::stoul("0" + param(req, "page_size"));
    json events = json::array();
    // Pages count from 1: page 2 of size 10 starts at index 10. Page 0 starts at index 0, like
    // page 1.
    for (std::size_t i = page > 0 ? (page - 1) * size : 0; i < matching.size() && events.size() < size; ++i)
      events.push_back(matching[i]);
    reply_json(res, 200, {{"events", events}, {"total_count", matching.size()}, {"page", page}});
  });

  // One segment per id: a raw "/" inside an id does not match.
  fake.route("POST", "/notification_events/([^/]*)/(acknowledge|dismiss|share)",
             [&fake](const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& groups) {
               if (refused(fake, req, res)) return;
               // Decoding follows the match, so a slash it yields cannot change which route was
               // chosen.
               const std::string id = decode_segment(groups[0]);
               const std::string& action = groups[1];
               json note;
               if (action == "share") {
                 // Parsing without exceptions turns malformed JSON into a discarded value,
                 // answered with 422. Only the presence of "note" is checked, so null passes. This
                 // comes before the lookup, so a bad body for an unknown event gets 422, not 404.
                 json body = json::parse(req.body, nullptr, false);
                 if (body.is_discarded() || !body.is_object() || !body.contains("note"))
                   return reply_json(res, 422, {{"detail", "note is required"}});
                 note = body["note"];
               }
               bool found = fake.with_model([&](json& model) {
                 // Only the first event with this id changes; repeating an action overwrites its
                 // earlier time or note.
                 for (auto& e : table(model, "events", json::array())) {
                   if (!e.is_object() || e.value("event_id", "") != id) continue;
                   if (action == "acknowledge") e["acknowledged_at"] = now_text();
                   if (action == "dismiss") e["dismissed_at"] = now_text();
                   if (action == "share") e["shared_note"] = note;
                   return true;
                 }
                 return false;
               });
               if (!found) return reply_json(res, 404, {{"detail", "Event not found"}});
               reply_json(res, 200, {{"event_id", id}, {"status", action}});
             });

  fake.route("GET", "/load_document_by_id", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (refused(fake, req, res)) return;
    json doc = fake.with_model([&](json& model) {
      // An unknown id and a stored null both come back as null, hence 404.
      return table(model, "documents", json::object()).value(param(req, "document_id"), json(nullptr));
    });
    if (doc.is_null()) return reply_json(res, 404, {{"detail", "Document not found"}});
    reply_json(res, 200, doc);
  });

  fake.route("GET", "/documents/([^/]*)/feedback",
             [&fake](const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& groups) {
               if (refused(fake, req, res)) return;
               const std::string id = decode_segment(groups[0]);
               json reply = fake.with_model(
                   [&](json& model) { return table(model, "feedback", json::object()).value(id, json(nullptr)); });
               if (reply.is_null()) return reply_json(res, 404, {{"detail", "Document not found"}});
               reply_json(res, 200, reply);
             });

  // Shared by the POST and GET routes below, since field() picks body or query by method. Any
  // is_published other than "true", even an absent one, unpublishes the document.
  auto publish = [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (refused(fake, req, res)) return;
    bool found = fake.with_model([&](json& model) {
      json& docs = table(model, "documents", json::object());
      // find, unlike the subscript, does not create an entry for an unknown id.
      auto it = docs.find(field(req, "doc_id"));
      if (it == docs.end() || !it->is_object()) return false;
      (*it)["is_published"] = field(req, "is_published") == "true";
      return true;
    });
    if (!found) return reply_json(res, 404, {{"detail", "Document not found"}});
    reply_json(res, 200, {{"ok", true}});
  };
  fake.route("POST", "/update_doc", publish);
  fake.route("GET", "/publish_doc", publish);
}

const bool installed = register_route_file(install);

}  // namespace

CollabRoutes::CollabRoutes(FakeService& fake, std::string token) : fake_(fake) {
  fake_.with_model([&](json& model) { table(model, "tokens", json::array()).push_back(std::move(token)); });
}

// Letters, digits and - . _ ~ stay; any other byte becomes % and two upper-case hex digits. "a/b"
// gives "a%2Fb": the slash is 0x2F, so its high half picks '2' and its low half 'F'. The unsigned
// type keeps bytes above 0x7F from giving a negative index.
std::string CollabRoutes::encode_segment(const std::string& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Duplicate ids are not refused, but event() and the triage route reach only the first.
void CollabRoutes::add_event(json event) {
  fake_.with_model([&](json& model) { table(model, "events", json::array()).push_back(std::move(event)); });
}

void CollabRoutes::add_document(json meta, json feedback) {
  // The id is copied out before meta is moved. A missing or non-string document_id throws here,
  // before either table changes. An existing id has both its document and its feedback replaced.
  std::string id = meta.at("document_id").get<std::string>();
  fake_.with_model([&](json& model) {
    table(model, "documents", json::object())[id] = std::move(meta);
    table(model, "feedback", json::object())[id] = std::move(feedback);
  });
}

// Returns a copy, so later requests do not alter it; null means no such event.
json CollabRoutes::event(const std::string& id) const {
  return fake_.with_model([&](json& model) {
    for (const auto& e : table(model, "events", json::array()))
      if (e.is_object() && e.value("event_id", "") == id) return e;
    return json(nullptr);
  });
}

json CollabRoutes::document(const std::string& id) const {
  return fake_.with_model(
      [&](json& model) { return table(model, "documents", json::object()).value(id, json(nullptr)); });
}

}  // namespace velorin::testing
