#pragma once
// Our own environment's variables, as the tests set them, on both systems.

#include <map>
#include <string>

namespace velorin::testing {

// As UTF-8; an empty value is kept as one. On Windows both the C runtime's
// copy (getenv) and the system's block (what children inherit) change.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// A value that is no text: a byte that is no UTF-8 (Linux), a lone
// surrogate (Windows).
void set_env_ill_formed(const std::string& name);
// Our environment as a child inherits it: name to value.
std::map<std::string, std::string> our_environment();

}  // namespace velorin::testing
