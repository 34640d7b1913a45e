#pragma once
// Hands each page call to its command as one task on the worker pool.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/task_pool.h"

namespace velorin::shell {

struct Call {
  std::string name;
  Json args = Json::object();
  // The arguments as the page sent them; when set, parsed inside the task
  // (not on the event loop) and used in place of `args`.
  std::optional<std::string> args_text;
  bool bytes_payload = false;
  // Used exactly once, from a worker thread: the host marshals it back.
  std::function<void(Reply)> answer;
  // When set, a command that answers shared text answers here instead of
  // through `answer`, so the text is not copied on its way.
  std::function<void(SharedReply)> shared_answer;
  // When set, a command with a bytes form answers here instead, its bulk
  // as bytes.
  std::function<void(BytesReply)> bytes_answer;
};

// True when the name matched and a task now owns the call; false leaves the
// call untouched (the host then answers "Command {} not found").
bool dispatch_command(const CommandTable& table, TaskPool& pool, CommandEnv env, Call&& call);

// The answer of a command the table answers at once (CommandTable::at_once),
// run here on the caller's thread from the arguments' text; nothing for any
// other name, which then goes to dispatch_command.
std::optional<Reply> answer_at_once(const CommandTable& table, CommandEnv env, const std::string& name,
                                    std::string_view args_text, bool bytes_payload = false);

// Runs one call synchronously: argument errors (and any exception a body
// throws) become the rejection text.
Reply run_command(const CommandBody& body, const Args& args, CommandEnv& env);
SharedReply run_command(const SharedBody& body, const Args& args, CommandEnv& env);
BytesReply run_command(const BytesBody& body, const Args& args, CommandEnv& env);

std::string command_not_found(const std::string& name);

}  // namespace velorin::shell
