/*
 * Splits path texts into parts and answers prefix, join and name questions from text alone,
 * without asking the disk. path_parts does the parsing, and the part-wise prefix test, the
 * remainder and the file name are built on its result. Parts and remainders are views into the
 * caller's text, so that text must outlive them. There is no shared state and no required call
 * order.
 */
#include "workspace/path_text.h"

#include <algorithm>

namespace velorin::workspace {
namespace {

// The next separator's offset, or the end.
std::size_t next_separator(std::string_view path, std::size_t from) {
  // npos is the largest size_t, so min turns "none" into the text's end, and a `from` past the end
  // is harmless too.
  return std::min(find_path_separator(path, from), path.size());
}

// The length of the Windows prefix at the start (0 without one).
std::size_t prefix_length(std::string_view path) {
#ifdef _WIN32
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    // \\?\C:, \\?\UNC\host\share, \\.\device, or \\host\share.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_path_separator(path[3])) {
      std::size_t at = 4;
      if (path.size() >= at + 2 && letter(path[at]) && path[at + 1] == ':') return at + 2;
      std::size_t end = next_separator(path, at);
      if (path.substr(at, end - at) == "UNC") {
        // Skips host, then share: in \\?\UNC\host\share\x, `end` goes from 7 to 12 to 18, the
        // prefix length.
        end = next_separator(path, next_separator(path, end + 1) + 1);
      }
      return std::min(end, path.size());
    }
    std::size_t host_end = next_separator(path, 2);
    if (host_end == 2) return 0;  // three separators: a root, not a share
    return std::min(next_separator(path, host_end + 1), path.size());
  }
#endif
  return 0;
}

// A root part's text compared as the OS does: separators alike, and the
// letters of a prefix without case.
std::string root_key(std::string_view text) {
  std::string key(text);
#ifdef _WIN32
  // Folds ASCII letters only, across the whole root text, so host and share names also compare
  // without case.
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
#endif
  return key;
}

}  // namespace

std::size_t find_path_separator(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_path_separator(text[from])) ++from;
  return from < text.size() ? from : std::string_view::npos;
}

std::size_t rfind_path_separator(std::string_view text) {
  // The test runs before the decrement, so the unsigned index stops at 0 and empty text never
  // enters the loop.
  for (std::size_t at = text.size(); at-- > 0;) {
    if (is_path_separator(text[at])) return at;
  }
  return std::string_view::npos;
}

// The character after the folder's text must be a separator, which keeps "/x/Docs2" out of
// "/x/Docs". Pass `folder` without a trailing separator, since "/x/" does not match "/x/y".
bool path_text_at_or_below(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && is_path_separator(path[folder.size()]));
}

// `end` is left out, so equal parts match even where repeated separators shift their offsets.
bool PathPart::operator==(const PathPart& o) const {
  if (kind != o.kind) return false;
  if (kind == Kind::Root) return root_key(text) == root_key(o.text);
  return text == o.text;
}

bool path_is_absolute(std::string_view path) {
  return prefix_length(path) > 0 || (!path.empty() && is_path_separator(path[0]));
}

std::vector<PathPart> path_parts(std::string_view path) {
  std::vector<PathPart> parts;
  std::size_t i = prefix_length(path);
  if (i > 0 || (!path.empty() && is_path_separator(path[0]))) {
    // The prefix and one root separator form the root; more separators vanish.
    std::size_t text_end = i < path.size() && is_path_separator(path[i]) ? i + 1 : i;
    while (i < path.size() && is_path_separator(path[i])) ++i;
    // The text keeps one separator while `end` passes them all: "//a/./b/" on Linux gives "/"
    // ending at 2, "a" at 3 and "b" at 7.
    parts.push_back({PathPart::Kind::Root, path.substr(0, text_end), i});
  } else if (path == "." || (path.size() >= 2 && path[0] == '.' && is_path_separator(path[1]))) {
    // A leading "." stays a part, so "./a" and "a" do not share a first part.
    parts.push_back({PathPart::Kind::Cur, path.substr(0, 1), 1});
    i = 1;
  }
  while (i < path.size()) {
    if (is_path_separator(path[i])) {
      ++i;
      continue;
    }
    std::size_t end = next_separator(path, i);
    std::string_view name = path.substr(i, end - i);
    if (name == "..") {
      parts.push_back({PathPart::Kind::Parent, name, end});
    } else if (name != ".") {
      parts.push_back({PathPart::Kind::Name, name, end});
    }
    i = end;
  }
  return parts;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  return path_after(path, prefix).has_value();
}

std::optional<std::string_view> path_after(std::string_view path, std::string_view prefix) {
  auto whole = path_parts(path);
  auto head = path_parts(prefix);
  if (head.size() > whole.size()) return std::nullopt;
  for (std::size_t k = 0; k < head.size(); ++k) {
    if (!(whole[k] == head[k])) return std::nullopt;
  }
  // The cut comes from `path`'s own offsets, as `prefix` may be spelt with other separators. For
  // "/r//a/./b/" after "/r/", `from` is 2 and `to` is 9; the loop below then trims "//a/./b" to
  // "a/./b".
  std::size_t from = head.empty() ? 0 : whole[head.size() - 1].end;
  std::size_t to = whole.size() > head.size() ? whole.back().end : from;
  std::string_view rest = path.substr(from, to > from ? to - from : 0);
  for (;;) {
    if (!rest.empty() && is_path_separator(rest.front())) {
      rest.remove_prefix(1);
    } else if (rest == "." || (rest.size() >= 2 && rest[0] == '.' && is_path_separator(rest[1]))) {
      // Drops the dot alone and leaves its separator to the next pass; ".." and ".hidden" fail the
      // test and stay.
      rest.remove_prefix(1);
    } else {
      break;
    }
  }
  return rest;
}

std::string path_join(std::string_view base, std::string_view rest) {
  // An empty base must return early: out.back() below needs a character.
  if (path_is_absolute(rest) || base.empty()) return std::string(rest);
  std::string out(base);
  if (!is_path_separator(out.back())) out += kPathSeparator;
  out += rest;
  return out;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  // Parsing first means "/a/b/" and "/a/b/." both give "b".
  auto parts = path_parts(path);
  if (parts.empty() || parts.back().kind != PathPart::Kind::Name) return std::nullopt;
  return parts.back().text;
}

std::string_view path_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // "a.tar.gz" gives "gz"; ".profile" and "a." both give an empty text.
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

}  // namespace velorin::workspace
