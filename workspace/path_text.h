#pragma once
// Path texts taken apart the one way the workspace uses everywhere: a root
// separator, a leading "." of a relative path, then names and "..". Repeated
// separators and inner "." parts vanish; ".." is never folded here (only
// the walk of the resolution does that). std::filesystem keeps inner "."
// and trailing empty parts, which would break the component-wise tests.
// On Windows "/" and "\" both separate, and the root part holds the prefix
// too (a drive "C:", a share "\\host\share", the verbatim "\\?\" forms)
// with its root separator when there is one; drive letters compare without
// case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::workspace {

struct PathPart {
  enum class Kind { Root, Cur, Parent, Name };
  Kind kind;
  std::string_view text;
  std::size_t end;  // offset just past this part in the parsed text
  bool operator==(const PathPart& o) const;
};

// The separator the workspace writes, and the ones it reads.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool is_path_separator(char c) { return c == '/' || c == '\\'; }
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool is_path_separator(char c) { return c == '/'; }
#endif

// The first separator at or after `from`, and the last one; npos for none.
std::size_t find_path_separator(std::string_view text, std::size_t from = 0);
std::size_t rfind_path_separator(std::string_view text);

// `path` is `folder` or lies below it as written: the folder's text, then a
// separator. Nothing is normalised: state records and group bindings are
// matched by their text as stored.
bool path_text_at_or_below(std::string_view path, std::string_view folder);

// Whether the text starts with a root part (a root separator or a prefix).
bool path_is_absolute(std::string_view path);

std::vector<PathPart> path_parts(std::string_view path);

// `prefix`'s parts are the first parts of `path` (so "/x/Docs2" is not in
// "/x/Docs", and a path is in itself).
bool path_starts_with(std::string_view path, std::string_view prefix);

// What follows `prefix` in `path` as written, without leading or trailing
// separators and "." parts; none when `path` does not start with it.
std::optional<std::string_view> path_after(std::string_view path, std::string_view prefix);

// Appends `rest` with one separator; an absolute `rest` replaces `base`,
// an empty one leaves a trailing separator ("/r" + "" is "/r/").
std::string path_join(std::string_view base, std::string_view rest);

// The last part when it is a name; none for "/", "" and a path ending in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// Text after the last dot of the file name; empty without one, or when the
// only dot starts the name.
std::string_view path_extension(std::string_view file_name);

}  // namespace velorin::workspace
