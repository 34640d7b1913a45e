#pragma once
// The one display form of a failed file-system call that reaches the page.

#include <string>
#include <system_error>

namespace velorin::platform {

// "message (os error N)"; the bare message when the error has no OS code.
std::string io_error_text(const std::error_code& error);

}  // namespace velorin::platform
