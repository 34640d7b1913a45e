#pragma once
// The command surface between the page and the back end: what a command
// body receives and what it answers.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/lane.h"

namespace velorin::shell {

using Json = nlohmann::json;             // objects keep keys sorted
using OrderedJson = nlohmann::ordered_json;  // objects keep declared order

// A command body yields one JSON value (null when there is nothing to
// return) or one error text; there are no error codes.
using Reply = std::expected<Json, std::string>;

inline Reply fail(std::string text) { return std::unexpected(std::move(text)); }

// An answer already written as JSON text, for records whose key order is
// part of their form (the settings record in declared order); a plain Json
// object would reach the page with its keys sorted.
Json prewritten_json(std::string text);
// The text the page receives for an answer or event payload. Invalid UTF-8
// is replaced, so one bad file name cannot abort a whole answer. A size hint
// near the text's length saves regrowing it.
std::string answer_text(const Json& answer, std::size_t size_hint = 0);
// An answer as a value again (a prewritten one parsed), for callers in C++.
Json answer_value(const Json& answer);

// An answer written once and shared by every call that gets it, named by a
// revision that changes whenever the text does. The host need not send the
// text again to a page that already holds that revision.
struct SharedAnswer {
  std::string revision;
  std::shared_ptr<const std::string> text;
  // When the text is an object's: a JSON object giving each member's depth
  // (json_text.h's JsonMemberDepths), so the page can freeze the value it
  // parses without looking into every container for more. Empty otherwise.
  std::string depths;
};
using SharedReply = std::expected<SharedAnswer, std::string>;

class AppHandle;
struct SyncProc;

// Values the host supplies; never read from the page's arguments.
struct CommandEnv {
  AppHandle& app;
  SyncProc& sync;
};

// A JSON value as the argument and record readers name it in their errors:
// "string \"x\"", "integer `-1`", "floating point `2.5`", "map", ...
std::string describe_json_value(const Json& value);

// Raised by the argument readers; the dispatcher rejects the call with
// what() and the command body does not run.
class InvalidArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a command's arguments by their exact camelCase key. Optional
// readers treat a missing key and null alike; required readers reject both.
class Args {
 public:
  Args(std::string command, Json object, bool bytes_payload = false);

  const std::string& command() const { return command_; }

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool flag(const char* key) const;
  std::optional<bool> opt_flag(const char* key) const;
  std::uint32_t count(const char* key) const;
  std::optional<std::uint32_t> opt_count(const char* key) const;
  std::uint64_t size(const char* key) const;
  std::optional<std::uint64_t> opt_size(const char* key) const;
  std::vector<std::string> list(const char* key) const;
  std::optional<std::vector<std::string>> opt_list(const char* key) const;
  Json any(const char* key) const;                 // required, null rejected
  std::optional<Json> opt_any(const char* key) const;

  // For record kinds (DesktopConfig, ResetUserDataOptions): the raw value,
  // or absent; `reject` turns a reader's error text into the argument error.
  const Json* raw(const char* key) const;
  [[noreturn]] void reject(const char* key, const std::string& reason) const;

 private:
  const Json* present(const char* key) const;  // nullptr when missing or null
  const Json& required(const char* key) const;

  std::string command_;
  Json object_;
  bool bytes_payload_;
};

using CommandBody = std::function<Reply(const Args&, CommandEnv&)>;
using SharedBody = std::function<SharedReply(const Args&, CommandEnv&)>;

// A command's answer with its bulk set apart as bytes, for a page that
// takes them beside the answer (a preview's image or text): `answer` holds
// the other members, `mime` says what the bytes are. No bytes: the answer
// alone.
struct BytesAnswer {
  Json answer;
  std::shared_ptr<const std::string> bytes;
  std::string mime;
};
using BytesReply = std::expected<BytesAnswer, std::string>;
using BytesBody = std::function<BytesReply(const Args&, CommandEnv&)>;

// Name -> body, compared byte for byte.
class CommandTable {
 public:
  void add(std::string name, CommandBody body);
  // A command answering shared text; `find` gives it as a plain body too,
  // answering a copy of that text.
  void add_shared(std::string name, SharedBody body);
  const CommandBody* find(std::string_view name) const;
  const SharedBody* find_shared(std::string_view name) const;
  // The bytes form of a command added with add(), for the callers that ask
  // for it; its plain answer stays the one the body gives.
  void add_bytes(std::string name, BytesBody body);
  const BytesBody* find_bytes(std::string_view name) const;
  std::vector<std::string> names() const;
  // Puts commands already added that call the service into the service
  // lane; the rest run in the local lane. An unknown name is a fault of the
  // table's build and throws std::logic_error.
  void calls_service(std::initializer_list<std::string_view> names);
  Lane lane(std::string_view name) const;
  // Marks commands already added whose bodies answer from memory alone
  // (no file, network, process or lock that may wait): the host answers
  // them where the call arrives, without a worker's round trip. An unknown
  // name throws std::logic_error, as above.
  void answers_at_once(std::initializer_list<std::string_view> names);
  bool at_once(std::string_view name) const;

 private:
  std::map<std::string, Lane, std::less<>> lanes_;
  std::set<std::string, std::less<>> at_once_;
  std::map<std::string, CommandBody, std::less<>> bodies_;
  std::map<std::string, SharedBody, std::less<>> shared_;
  std::map<std::string, BytesBody, std::less<>> bytes_;
};

}  // namespace velorin::shell

namespace velorin {
// The shared vocabulary every library speaks, by its short name.
using shell::Json;
using shell::Reply;
using shell::fail;
using shell::Args;
}  // namespace velorin
