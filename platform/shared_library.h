#pragma once
// Loading a shared library while the program runs, for a dependency needed
// only later: the program's start is spared the library's own loading.

#include <expected>
#include <string>

namespace velorin::platform {

// A library opened by its file name as the system's loader finds it (for
// example "libcurl.so.4"), with its symbols bound at once and kept to
// itself; it stays loaded for the process. The loader's text when it
// cannot be opened.
std::expected<void*, std::string> open_shared_library(const std::string& name);

// A function or object of an opened library; nullptr when it has none.
void* shared_library_symbol(void* library, const char* name);

}  // namespace velorin::platform
