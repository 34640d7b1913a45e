#include "shell/dispatch.h"

#include <memory>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/json_text.h"

namespace velorin::shell {
namespace {

// Whichever command's save set a rejected config.json aside, the page
// hears where it went, before that command's answer.
void tell_settings_notice(CommandEnv& env) {
  if (auto notice = take_settings_notice()) (void)env.app.emit("settings-notice", Json{{"message", *notice}});
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

namespace {
template <typename Body>
auto run_guarded(const Body& body, const Args& args, CommandEnv& env) -> decltype(body(args, env)) {
  try {
    return body(args, env);
  } catch (const std::exception& e) {
    // Argument errors, and a body that throws on odd input, answer with the
    // text instead of ending the program.
    return std::unexpected(std::string(e.what()));
  }
}
}  // namespace

Reply run_command(const CommandBody& body, const Args& args, CommandEnv& env) { return run_guarded(body, args, env); }

SharedReply run_command(const SharedBody& body, const Args& args, CommandEnv& env) {
  return run_guarded(body, args, env);
}

BytesReply run_command(const BytesBody& body, const Args& args, CommandEnv& env) { return run_guarded(body, args, env); }

std::optional<Reply> answer_at_once(const CommandTable& table, CommandEnv env, const std::string& name,
                                    std::string_view args_text, bool bytes_payload) {
  if (!table.at_once(name)) return std::nullopt;
  const CommandBody* body = table.find(name);
  if (body == nullptr) return std::nullopt;
  Json parsed = parse_json_text(args_text);
  if (parsed.is_discarded()) parsed = Json();
  return run_command(*body, Args(name, std::move(parsed), bytes_payload), env);
}

bool dispatch_command(const CommandTable& table, TaskPool& pool, CommandEnv env, Call&& call) {
  if (call.name.empty()) return false;
  const CommandBody* body = table.find(call.name);
  if (body == nullptr) return false;
  const SharedBody* shared = call.shared_answer ? table.find_shared(call.name) : nullptr;
  const BytesBody* bytes = call.bytes_answer ? table.find_bytes(call.name) : nullptr;
  // Nothing of the arguments is read here: the event loop only hands over.
  auto owned = std::make_shared<Call>(std::move(call));
  // A call that gets no thread is answered with the reason instead.
  auto refused = [owned](const std::string& why) { owned->answer(fail(why)); };
  pool.submit(table.lane(owned->name), [body, shared, bytes, env, owned]() mutable {
    // Text that is not a JSON value leaves no argument present.
    if (owned->args_text) owned->args = parse_json_text(*owned->args_text);
    if (owned->args.is_discarded()) owned->args = Json();
    Args args(owned->name, std::move(owned->args), owned->bytes_payload);
    if (bytes != nullptr) {
      auto reply = run_command(*bytes, args, env);
      tell_settings_notice(env);
      owned->bytes_answer(std::move(reply));
    } else if (shared != nullptr) {
      SharedReply reply = run_command(*shared, args, env);
      tell_settings_notice(env);
      owned->shared_answer(std::move(reply));
    } else {
      Reply reply = run_command(*body, args, env);
      tell_settings_notice(env);
      owned->answer(std::move(reply));
    }
  }, refused);
  return true;
}

}  // namespace velorin::shell
