#pragma once
// Runs one piece of work on a thread with a chosen stack size and waits for
// it (std::thread cannot set the stack size).

#include <cstddef>
#include <functional>

namespace velorin {

enum class StackThreadResult { finished, cannot_create, failed };

// `failed` when the work ended by throwing.
StackThreadResult run_on_stack_thread(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace velorin
