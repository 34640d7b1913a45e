#pragma once
// Parsing JSON text that comes from outside: the service, the page, the
// sync agent's state file.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command.h"

namespace velorin::shell {

// Values nested deeper than this are refused: writing one out again would
// recurse past the stack of a worker thread.
inline constexpr int kMaxJsonDepth = 128;

// The parsed value, or a discarded value (is_discarded()) when the text is
// not one JSON value or nests deeper than kMaxJsonDepth.
Json parse_json_text(std::string_view text);

// A reading of JSON text that builds nothing.
struct JsonTextCheck {
  // parse_json_text gives a value.
  bool valid = false;
  // Writing that value out again gives back the same value, keys in the
  // same order: every object's keys strictly ascending (none repeated),
  // every number finite, no byte-order mark. The text itself may then stand
  // for the value.
  bool canonical = false;
};
JsonTextCheck check_json_text(std::string_view text);

// One reading of `text`: nothing when it is not valid JSON, else the text
// of its value in the form the value writes out (compact, every object's
// keys in order, once each): the text itself less its white space when it
// is canonical (check_json_text), else written from the reading. The text
// is let go as soon as it has been read, so a large one is not held beside
// both the reading and the written text. A text with room for
// kJsonReadAhead more bytes past its end is read without a copy.
std::optional<std::string> written_json_text(std::string text);
inline constexpr std::size_t kJsonReadAhead = 64;

// For a text whose value is an object: each member's key and how deeply its
// value nests (0 a scalar, 1 an object or array of scalars, 2 one of such
// containers, and so on), in the written text's order.
using JsonMemberDepths = std::vector<std::pair<std::string, int>>;
struct WrittenJson {
  std::string text;
  JsonMemberDepths depths;  // none when the value is not an object, or unknown
};
// written_json_text, with the top-level members' depths.
std::optional<WrittenJson> written_json(std::string text);

// Where the large object members of a text in written_json_text's form can
// be cut between their own members, so that a reader can parse such a
// member in pieces of about `every` bytes: for each top-level member whose
// value is an object of at least `every` bytes, its key and, counted in
// UTF-16 code units from the text's start (a script string's positions),
// the place of its opening brace, of a comma between two of its members
// every `every` bytes or so, and of its closing brace. Nothing when the text
// is not an object.
struct JsonMemberCuts {
  std::string key;
  std::vector<std::size_t> cuts;
};
std::vector<JsonMemberCuts> json_member_cuts(std::string_view written_text, std::size_t every);

// The compact text the parsed value writes out (every object's keys in
// order, once each), written from `text`, which must be valid JSON
// (check_json_text), without building the value.
std::string sorted_json_text(std::string_view text);

// Removes the white space between the tokens of `text`, which must be valid
// JSON (check_json_text), in place: the same value in fewer bytes.
void compact_json_text(std::string& text);

// One member of a top-level object as it stands in the text: its key
// decoded, and its value's own text.
struct JsonMemberText {
  std::string key;
  std::string_view value;
};
// The members of the text's top-level object in their order, repeats
// included, in one reading that builds no value; nothing when the text is
// not valid JSON, none when it is valid but not an object. For a large
// text read for several members at different times (the state file): each
// member then costs the parse of its own text alone.
std::optional<std::vector<JsonMemberText>> json_member_texts(std::string_view text);
// The same for a text written_json_text gave (valid, so not read again).
std::vector<JsonMemberText> written_json_members(const std::string& written_text);
// The same for a valid object's text lying inside a larger buffer, `room`
// bytes of which can be read from the text's first byte on (at least
// kJsonReadAhead past its end, or the text is copied): the `files` object
// inside a written state text.
std::vector<JsonMemberText> json_members_within(std::string_view text, std::size_t room);
// The value of `key` among members listed so, built alone (a repeated key
// gives its last value); nothing when no member has that key.
std::optional<Json> parse_member_text(std::span<const JsonMemberText> members, std::string_view key);

// The member `key` of the text's top-level object, built alone (a repeated
// key gives its last value); nothing when the text is not a valid object
// or has no such member.
std::optional<Json> parse_json_member(std::string_view text, std::string_view key);

// The members `keys` of the text's top-level object in one pass of the
// parser (for short texts such as journal lines), each as
// parse_json_member gives it (nothing for a key the object lacks, or when
// the text is valid but not an object); nothing at all when the text is not
// valid JSON.
std::optional<std::vector<std::optional<Json>>> parse_json_members(std::string_view text,
                                                                   std::span<const std::string_view> keys);

// Appends `text` (valid UTF-8) as a JSON string, written as the JSON
// library writes it: quote, backslash and control characters escaped, the
// rest as it stands. For answers written straight to text.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velorin::shell
