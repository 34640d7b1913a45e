/*
 * Turns a call's JSON arguments into typed C++ values, keeps the table of command bodies by name,
 * and turns a body's answer into text. The readers of Args look a key up through raw(), check its
 * type and leave by reject(), which throws InvalidArgs, so a body never sees a value of the wrong
 * type. The table holds separate maps for plain, shared and bytes bodies, lanes and at-once marks,
 * all keyed by command name. Shared text travels through the plain path as a marked binary value,
 * which answer_text() recognises and writes out as it stands.
 */
#include "shell/command.h"

#include <limits>

namespace velorin::shell {
namespace {

std::string invalid_type(const Json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

// Takes whole numbers from 0 to the type's maximum. For a 32-bit count, 4294967295 passes, while
// 4294967296 and -1 are an "invalid value"; 2.5 or a string is an "invalid type". Each failing
// branch ends in reject(), which never returns, so no path falls off the end.
template <typename Unsigned>
Unsigned read_unsigned(const Json& v, const char* expected, const Args& args, const char* key) {
  // JSON built in C++ holds small positive numbers as signed integers.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<Unsigned>::max()) return static_cast<Unsigned>(n);
    args.reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
  }
  if (v.is_number_integer()) {
    args.reject(key, "invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected " + expected);
  }
  args.reject(key, invalid_type(v, expected));
}

}  // namespace

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Replaces invalid UTF-8, since a strict dump would throw its own exception in place of the
    // argument error being built.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
// Marks a binary value that holds prewritten JSON text.
constexpr std::uint64_t kPrewrittenJson = 0x4a53;

// Both the binary kind and the subtype must match. Parsing JSON text never yields a binary value,
// so parsed arguments cannot pass for prewritten text.
bool is_prewritten(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kPrewrittenJson;
}
}  // namespace

Json prewritten_json(std::string text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kPrewrittenJson);
}

// Prewritten text goes out byte for byte, with no UTF-8 replacement and the hint unused. Only the
// outermost value is tested: a prewritten value nested in an object or array would be dumped as a
// binary value, not as its JSON.
std::string answer_text(const Json& answer, std::size_t size_hint) {
  if (is_prewritten(answer)) {
    const auto& bytes = answer.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  // Json::dump's own serializer, writing into text reserved up front so a
  // large answer is not copied over and over as it grows.
  std::string text;
  text.reserve(size_hint);
  // This class is in nlohmann's detail namespace, not its public interface, so check it when the
  // library is upgraded.
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                            Json::error_handler_t::replace);
  // Compact output, with non-ASCII characters left as UTF-8 rather than escaped.
  writer.dump(answer, false, false, 0);
  return text;
}

// Json::parse throws on malformed text, so whatever is handed to prewritten_json() must be valid
// JSON for this to work.
Json answer_value(const Json& answer) { return is_prewritten(answer) ? Json::parse(answer_text(answer)) : answer; }

Args::Args(std::string command, Json object, bool bytes_payload)
    : command_(std::move(command)), object_(std::move(object)), bytes_payload_(bytes_payload) {}

void Args::reject(const char* key, const std::string& reason) const {
  throw InvalidArgs("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

// A bytes payload rejects even optional keys. Arguments that are not an object count as having no
// keys, so optional readers answer nothing and required ones report a missing key. An explicit
// null comes back as a pointer to null, not as nullptr. The pointer leads into this Args and lives
// no longer than it.
const Json* Args::raw(const char* key) const {
  if (bytes_payload_) {
    reject(key, "command " + command_ + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
  }
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

const Json* Args::present(const char* key) const {
  const Json* v = raw(key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

// Lets null through; the typed readers then refuse it by type, as in "invalid type: null, expected
// a string".
const Json& Args::required(const char* key) const {
  const Json* v = raw(key);
  if (v == nullptr) reject(key, "command " + command_ + " missing required key " + key);
  return *v;
}

std::string Args::text(const char* key) const {
  const Json& v = required(key);
  if (!v.is_string()) reject(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Only a missing key or null gives nothing; a value of the wrong type is still rejected by text().
// The other optional readers that hand over to a required one work alike.
std::optional<std::string> Args::opt_text(const char* key) const {
  if (present(key) == nullptr) return std::nullopt;
  return text(key);
}

bool Args::flag(const char* key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) reject(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> Args::opt_flag(const char* key) const {
  if (present(key) == nullptr) return std::nullopt;
  return flag(key);
}

std::uint32_t Args::count(const char* key) const {
  return read_unsigned<std::uint32_t>(required(key), "u32", *this, key);
}

std::optional<std::uint32_t> Args::opt_count(const char* key) const {
  if (present(key) == nullptr) return std::nullopt;
  return count(key);
}

std::uint64_t Args::size(const char* key) const {
  return read_unsigned<std::uint64_t>(required(key), "u64", *this, key);
}

std::optional<std::uint64_t> Args::opt_size(const char* key) const {
  if (present(key) == nullptr) return std::nullopt;
  return size(key);
}

// One item that is not a string rejects the whole list, under the list's own key. An empty array
// gives an empty vector.
std::vector<std::string> Args::list(const char* key) const {
  const Json& v = required(key);
  if (!v.is_array()) reject(key, invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_string()) reject(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> Args::opt_list(const char* key) const {
  if (present(key) == nullptr) return std::nullopt;
  return list(key);
}

Json Args::any(const char* key) const {
  const Json& v = required(key);
  if (v.is_null()) reject(key, invalid_type(v, "any valid JSON value"));
  return v;
}

std::optional<Json> Args::opt_any(const char* key) const {
  const Json* v = present(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

// A later add under the same name replaces the body. The shared form is erased first, or
// find_shared() would go on giving the body of the command replaced. The erase must also come
// before the name is moved from.
void CommandTable::add(std::string name, CommandBody body) {
  shared_.erase(name);
  bodies_[std::move(name)] = std::move(body);
}

// Call after the commands are added, since the check looks only at names already in the table.
void CommandTable::calls_service(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (!bodies_.contains(name)) throw std::logic_error("no command " + std::string(name) + " to put in a lane");
    lanes_[std::string(name)] = Lane::Service;
  }
}

void CommandTable::answers_at_once(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (!bodies_.contains(name)) throw std::logic_error("no command " + std::string(name) + " to answer at once");
    at_once_.emplace(name);
  }
}

bool CommandTable::at_once(std::string_view name) const { return at_once_.contains(name); }

// Stores the body twice: wrapped as a plain command, which copies the text and drops revision and
// depths, and as it is for find_shared(). The wrapper dereferences the text, so a successful
// answer must carry a non-null one. The name is moved only at its second use.
void CommandTable::add_shared(std::string name, SharedBody body) {
  bodies_[name] = [body](const Args& args, CommandEnv& env) -> Reply {
    SharedReply answer = body(args, env);
    if (!answer) return fail(answer.error());
    return prewritten_json(*answer->text);
  };
  shared_[std::move(name)] = std::move(body);
}

// The pointer stays good while other commands are added, because std::map does not move its
// entries.
const CommandBody* CommandTable::find(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

const SharedBody* CommandTable::find_shared(std::string_view name) const {
  auto it = shared_.find(name);
  return it == shared_.end() ? nullptr : &it->second;
}

void CommandTable::add_bytes(std::string name, BytesBody body) {
  if (!bodies_.contains(name)) throw std::logic_error("no command " + name + " to take a bytes form");
  bytes_[std::move(name)] = std::move(body);
}

const BytesBody* CommandTable::find_bytes(std::string_view name) const {
  auto it = bytes_.find(name);
  return it == bytes_.end() ? nullptr : &it->second;
}

// A name without an entry, even an unknown one, answers Local.
Lane CommandTable::lane(std::string_view name) const {
  auto it = lanes_.find(name);
  return it == lanes_.end() ? Lane::Local : it->second;
}

// Names come out in the map's sorted order, not the order of adding.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, body] : bodies_) out.push_back(name);
  return out;
}

}  // namespace velorin::shell
