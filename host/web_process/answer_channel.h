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
// The function the module also puts there for the bytes of an answer that
// carries them apart (a preview's image or PDF): called with (address,
// done), the one-time address named in the answer, it asks the host for
// them, takes them from shared memory and calls done(piece, last) with them
// in Uint8Arrays of at most 8 MiB, one a turn of the page's event loop, the
// last with last true; or done(null, true) once when they are not to be had.
// The engine would otherwise carry a large body in thousands of small
// messages ahead of every other one, the answers of the page's calls included.
inline constexpr const char* kBytesHook = "__VELORIN_ANSWER_BYTES__";
// The module's message to the host for them: parameters "(s)", the
// address's token. The reply: parameters "(t)", the bytes' length, with the
// one file descriptor holding them; a length of 0 and no descriptor when the
// address is unknown, already used or holds an answer's text.
inline constexpr const char* kBytesMessage = "velorin:answer-bytes";
// The one-time addresses: our page's origin, this path, the token.
inline constexpr const char* kAnswerAddressPath = ".answer/";
// Only a top document of our own page gets the hooks; frames never do.
inline constexpr const char* kPageOrigin = "velorin://app/";

}  // namespace velorin::answer_channel
