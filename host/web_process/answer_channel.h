#pragma once
// The names both ends of the shared-memory hand-over of large answers agree
// on: the host (web_host.cpp) and the module the page's web process loads
// (answers.cpp). No GTK or WebKit types here.

namespace velorin::answer_channel {

// The folder beside the executable that holds the web process's module.
inline constexpr const char* kModuleFolder = "web-process";
// The host's message to the page's web process: parameters "(st)", the
// answer's one-time token and its length in bytes; the one file descriptor
// with it holds the answer's text, that many bytes.
inline constexpr const char* kAnswerMessage = "velorin:answer";
// The host's message of an answer made before any call asked for it (the
// state read again as its file changed): parameters "(tsss)", the text's
// length in bytes, the command, the revision and the members' depths (""
// when none), the one file descriptor holding the text as above.
inline constexpr const char* kAheadMessage = "velorin:answer-ahead";
// The function the module puts on the window of our top document before any
// script runs; our bridge takes it (and removes it) to register the one
// receiver of the answers, called with (token, text), or for an answer made
// ahead with ("", text, command, revision, depths).
inline constexpr const char* kReceiverHook = "__VELORIN_ANSWER_RECEIVER__";
// Only documents of our own page get the hook.
inline constexpr const char* kPageOrigin = "velorin://app/";

}  // namespace velorin::answer_channel
