#pragma once
// What the service knows about one document: its metadata, the feedback
// on its passages, and switching whether it is published.

#include <string>

#include "shell/command.h"

namespace velorin::collab {

// The service's JSON, unchanged.
Reply get_document_meta(const std::string& doc_id);
Reply get_document_feedback(const std::string& doc_id);

// Null on success; /publish_doc is tried when /update_doc answers 404 or 405.
Reply set_document_publish(const std::string& doc_id, bool is_published);

}  // namespace velorin::collab
