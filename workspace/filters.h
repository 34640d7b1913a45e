#pragma once
// The built-in file filters: which files count as documents and which
// folders no walk enters. One fixed set, built once per process.

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shell/command.h"

namespace velorin::workspace {

// The four lists as the built-in filter text gives them.
struct FileFiltersRaw {
  std::vector<std::string> ignored_dir_names;
  std::vector<std::string> ignored_file_patterns;
  std::vector<std::string> allowed_extensions;
  std::vector<std::string> text_extensions;
};

// Hash sets that look up a string_view without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Lower-cased (full Unicode mapping) and read-only once built.
struct FileFilters {
  TextSet ignored_dir_names;
  std::vector<std::string> ignored_file_patterns;  // in the text's order
  TextSet allowed_extensions;
  TextSet text_extensions;
};

// The filter text held in the program, and the same lists as constants.
extern const std::string_view kBuiltinFilterText;
const FileFiltersRaw& builtin_filter_lists();

// Reads the filter text: all four keys required, none twice, other keys
// ignored, nothing but white space after the object.
std::expected<FileFiltersRaw, std::string> read_file_filters(std::string_view text);

// Built on first use (the constants when the text cannot be read).
const FileFilters& load_file_filters();

bool is_ignored_dir(std::string_view name);
bool is_allowed_file(std::string_view name);

// The answer of `get_file_filters`: the sets sorted byte-wise, the patterns
// in their order.
Json get_file_filters();

}  // namespace velorin::workspace
