#pragma once
// Console trace lines and the text forms they show values in: the quoted
// form of a text, the plain form, the optional form of a value and the list
// form of arguments. Control characters are always escaped, in the forms
// and again in the written line, so no value (a name, a path, an address)
// can break a trace line or forge one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::shell {

// Between double quotes; backslash, double quote and control characters
// escaped by a backslash.
std::string quoted_form(std::string_view text);

// The text itself with its control characters escaped as in the quoted
// form, for a value shown as it stands mid-line (a root, a base, an error).
std::string plain_form(std::string_view text);

// Some(<form>) or None; a flag's form is true/false, a text's its quoted form.
std::string optional_form(const std::optional<bool>& value);
std::string optional_form(const std::optional<std::string>& value);

// true or false.
inline const char* flag_text(bool value) { return value ? "true" : "false"; }

// ["a", "b"]: the quoted forms, separated by a comma and a blank.
std::string list_form(const std::vector<std::string>& items);

// One line on standard output, written in one piece; a control character
// inside it is written in its plain form.
void print_line(std::string_view line);
// The same on standard error.
void print_error_line(std::string_view line);

}  // namespace velorin::shell
