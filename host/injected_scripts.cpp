/*
 * Builds the list of scripts for the page: the bridge source with its marks filled in from the
 * arguments, followed by the plug-in bindings and the visibility override as they were embedded.
 */
#include "host/injected_scripts.h"

#include <string>

#include "host/injected_sources.h"
#include "host/web_process/answer_channel.h"

namespace velorin::host {
namespace {

// Every `mark` in `text` replaced by `value`.
std::string replaced(std::string text, std::string_view mark, std::string_view value) {
  // The search resumes after the inserted value, so a value that itself contains the mark is not
  // replaced again and the loop ends.
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace

std::vector<std::string> injected_scripts(std::string_view bridge_key, bool automation, bool bench_phases,
                                          bool bench_marks) {
  // The key goes in first, so later steps would also fill a mark inside it; a hex key can hold
  // none.
  std::string core = replaced(std::string(kBridgeSource), "@BRIDGE_KEY@", bridge_key);
  core = replaced(std::move(core), "@ANSWER_HOOK@", answer_channel::kReceiverHook);
  core = replaced(std::move(core), "@AUTOMATION@", automation ? "true" : "false");
  core = replaced(std::move(core), "@BENCH_PHASES@", bench_phases ? "true" : "false");
  core = replaced(std::move(core), "@BENCH_MARKS@", bench_marks ? "true" : "false");
  return {std::move(core),          std::string(kAutostartSource), std::string(kDialogSource),
          std::string(kNotificationSource), std::string(kUpdaterSource),  std::string(kVisibilitySource)};
}

std::string_view frame_marker_script() { return kFrameMarkerSource; }

}  // namespace velorin::host
