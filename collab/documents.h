#pragma once
// What the service knows about one document: its metadata, the feedback
// on its passages, and switching whether it is published.

#include <cstddef>
#include <string>

#include "shell/command.h"

namespace velorin::collab {

// No document's pane shows more feedback than this, nor more references on
// one item: an answer with more is cut, so it never holds the page.
inline constexpr std::size_t kFeedbackItemLimit = 500;
inline constexpr std::size_t kFeedbackReferenceLimit = 50;

// The service's JSON, unchanged but for the cut above; a metadata answer
// that is no object, or feedback whose list is no list, is unexpected.
Reply get_document_meta(const std::string& doc_id);
Reply get_document_feedback(const std::string& doc_id);

// Null on success; /publish_doc is tried when /update_doc answers 404 or 405.
Reply set_document_publish(const std::string& doc_id, bool is_published);

}  // namespace velorin::collab
