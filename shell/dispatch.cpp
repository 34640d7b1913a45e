#include "shell/dispatch.h"

#include <memory>

#include "shell/json_text.h"

namespace velorin {

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

Reply run_command(const CommandBody& body, const Args& args, CommandEnv& env) {
  try {
    return body(args, env);
  } catch (const InvalidArgs& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    // A body that throws on odd input must answer, not end the program.
    return fail(e.what());
  }
}

bool dispatch_command(const CommandTable& table, TaskPool& pool, CommandEnv env, Call&& call) {
  if (call.name.empty()) return false;
  const CommandBody* body = table.find(call.name);
  if (body == nullptr) return false;
  // Nothing of the arguments is read here: the event loop only hands over.
  auto owned = std::make_shared<Call>(std::move(call));
  pool.submit([body, env, owned]() mutable {
    // Text that is not a JSON value leaves no argument present.
    if (owned->args_text) owned->args = parse_json_text(*owned->args_text);
    if (owned->args.is_discarded()) owned->args = Json();
    Args args(owned->name, std::move(owned->args), owned->bytes_payload);
    Reply reply = run_command(*body, args, env);
    owned->answer(std::move(reply));
  });
  return true;
}

}  // namespace velorin
