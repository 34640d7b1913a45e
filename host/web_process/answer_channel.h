#pragma once
// The names both ends of the shared-memory hand-over of large answers agree
// on: the host, which loads the module from its folder (web_host.cpp), sends
// the messages (bridge.cpp) and names the hook in our bridge's script
// (injected_scripts.cpp), and the module the page's web process loads
// (answers.cpp). No GTK or WebKit types here.

namespace velorin::answer_channel {

// The folder beside the executable that holds the web process's module.
inline constexpr const char* kModuleFolder = "web-process";
// The host's message to the page's web process: parameters "(st)", the
// answer's one-time token and its length in bytes; the one file descriptor
// with it holds the answer's text, that many bytes.
inline constexpr const char* kAnswerMessage = "velorin:answer";
// The host's message of a large answer made before any call asked for it,
// sent once the page wants one: parameters "(tsss)", the text's length in
// bytes, the command, the revision and the members' depths ("" when none),
// the one file descriptor holding the text as above.
inline constexpr const char* kAheadMessage = "velorin:answer-ahead";
// The function the module puts on the window of our top document before any
// script runs; our bridge takes it (and removes it) to register the one
// receiver of the answers, the first registered in a document staying. The
// receiver is called with (token, text), text null when the memory could not
// be read, or for an answer made ahead with ("", text, command, revision,
// depths), never with an unreadable one.
inline constexpr const char* kReceiverHook = "__VELORIN_ANSWER_RECEIVER__";
// Only a top document of our own page gets the hook; frames never do.
inline constexpr const char* kPageOrigin = "velorin://app/";

}  // namespace velorin::answer_channel
