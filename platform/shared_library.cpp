/*
 * Wraps dlopen and dlsym, handing out the raw library handle, which nothing here closes.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace velorin::platform {

std::expected<void*, std::string> open_shared_library(const std::string& name) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  // Reading dlerror also clears it, so its text is taken once and kept.
  const char* why = dlerror();
  return std::unexpected(why != nullptr ? std::string(why) : name + ": cannot be loaded");
}

void* shared_library_symbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace velorin::platform
