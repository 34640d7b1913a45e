#include "workspace/path_text.h"

namespace velorin::workspace {

std::vector<PathPart> path_parts(std::string_view path) {
  std::vector<PathPart> parts;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    while (i < path.size() && path[i] == '/') ++i;
    parts.push_back({PathPart::Kind::Root, path.substr(0, 1), i});
  } else if (path == "." || path.starts_with("./")) {
    parts.push_back({PathPart::Kind::Cur, path.substr(0, 1), 1});
    i = 1;
  }
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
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
  std::size_t from = head.empty() ? 0 : whole[head.size() - 1].end;
  std::size_t to = whole.size() > head.size() ? whole.back().end : from;
  std::string_view rest = path.substr(from, to > from ? to - from : 0);
  for (;;) {
    if (rest.starts_with('/')) {
      rest.remove_prefix(1);
    } else if (rest == "." || rest.starts_with("./")) {
      rest.remove_prefix(1);
    } else {
      break;
    }
  }
  return rest;
}

std::string path_join(std::string_view base, std::string_view rest) {
  if (rest.starts_with('/') || base.empty()) return std::string(rest);
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += rest;
  return out;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  auto parts = path_parts(path);
  if (parts.empty() || parts.back().kind != PathPart::Kind::Name) return std::nullopt;
  return parts.back().text;
}

std::string_view path_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

}  // namespace velorin::workspace
