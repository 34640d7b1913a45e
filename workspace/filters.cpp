/*
 * Judges files and folders by name alone: which files count as documents and which folders are to
 * be skipped. The JSON filter text is parsed into raw lists, which are lower-cased once into a
 * shared set that both name tests and the JSON answer read. Should the parse fail, the constant
 * lists stand in for the whole text. Each name test lower-cases its argument first, so names and
 * entries meet in the same form.
 */
#include "workspace/filters.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/text.h"

namespace velorin::workspace {

// Keep these lists equal to the constants below: those are used only when this text fails to
// parse, so a difference would stay unseen until then.
const std::string_view kBuiltinFilterText = R"json({
  "ignored_dir_names": [".git", ".hg", ".svn", ".idea", ".vscode", "node_modules", "__pycache__", ".venv", "venv",
    "dist", "build", "target", ".velorin-trash"],
  "ignored_file_patterns": [".ds_store", "~$", ".swp", ".swx", ".tmp"],
  "allowed_extensions": [".txt", ".md", ".mdx", ".rtf", ".rtfd", ".html", ".htm", ".csv", ".json", ".yaml", ".yml",
    ".tex", ".py", ".js", ".jsx", ".ts", ".tsx", ".java", ".c", ".cpp", ".cs", ".go", ".rb", ".rs", ".xml", ".ini",
    ".cfg", ".toml", ".sql", ".ipynb", ".pdf", ".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx", ".odt", ".ods",
    ".odp", ".pages", ".numbers", ".key"],
  "text_extensions": [".txt", ".md", ".mdx", ".rtf", ".rtfd", ".html", ".htm", ".csv", ".json", ".ipynb", ".yaml",
    ".yml", ".tex", ".py", ".js", ".jsx", ".tsx", ".ts", ".java", ".c", ".cpp", ".cs", ".go", ".rb", ".rs", ".xml",
    ".ini", ".cfg", ".toml", ".sql"]
}
)json";

const FileFiltersRaw& builtin_filter_lists() {
  static const FileFiltersRaw lists{
      {".git", ".hg", ".svn", ".idea", ".vscode", "node_modules", "__pycache__", ".venv", "venv", "dist", "build",
       "target", ".velorin-trash"},
      {".ds_store", "~$", ".swp", ".swx", ".tmp"},
      {".txt", ".md",   ".mdx",  ".rtf",  ".rtfd", ".html",  ".htm",  ".csv",   ".json", ".yaml", ".yml",
       ".tex", ".py",   ".js",   ".jsx",  ".ts",   ".tsx",   ".java", ".c",     ".cpp",  ".cs",   ".go",
       ".rb",  ".rs",   ".xml",  ".ini",  ".cfg",  ".toml",  ".sql",  ".ipynb", ".pdf",  ".doc",  ".docx",
       ".ppt", ".pptx", ".xls",  ".xlsx", ".odt",  ".ods",   ".odp",  ".pages", ".numbers", ".key"},
      {".txt", ".md",  ".mdx", ".rtf", ".rtfd", ".html", ".htm", ".csv", ".json", ".ipynb",
       ".yaml", ".yml", ".tex", ".py",  ".js",   ".jsx",  ".tsx", ".ts",  ".java", ".c",
       ".cpp", ".cs",  ".go",  ".rb",  ".rs",   ".xml",  ".ini", ".cfg", ".toml", ".sql"},
  };
  return lists;
}

std::expected<FileFiltersRaw, std::string> read_file_filters(std::string_view text) {
  constexpr std::array<const char*, 4> kFields = {"ignored_dir_names", "ignored_file_patterns", "allowed_extensions",
                                                  "text_extensions"};
  // The parser keeps the last of repeated keys; note repeats as they pass.
  std::set<std::string> seen;
  std::string repeated;
  // Depth 1 is the outermost object's own keys, so a field name repeated inside a nested value
  // does not count. Only the first repeat of a required field is kept for the message; other keys
  // may repeat freely.
  auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second && repeated.empty() &&
          std::find(kFields.begin(), kFields.end(), key) != kFields.end()) {
        repeated = key;
      }
    }
    // Returning false would make the parser drop the key or value from the result.
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), watch_keys);  // trailing text throws
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // A bare list or number is valid JSON too, so a parse without an exception does not settle this.
  if (!doc.is_object()) return std::unexpected(std::string("filter text is not an object"));
  if (!repeated.empty()) return std::unexpected("duplicate field `" + repeated + "`");

  FileFiltersRaw raw;
  // Paired with kFields by index: a changed order in one alone would fill the wrong lists without
  // any error.
  std::vector<std::string>* targets[] = {&raw.ignored_dir_names, &raw.ignored_file_patterns, &raw.allowed_extensions,
                                         &raw.text_extensions};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = doc.find(kFields[i]);
    if (it == doc.end()) return std::unexpected(std::string("missing field `") + kFields[i] + "`");
    if (!it->is_array()) return std::unexpected(std::string("field `") + kFields[i] + "` is not a list");
    for (const auto& entry : *it) {
      // One bad entry fails the whole read, and the lists filled so far are discarded.
      if (!entry.is_string()) return std::unexpected(std::string("field `") + kFields[i] + "` holds a non-string");
      targets[i]->push_back(entry.get<std::string>());
    }
  }
  return raw;
}

const FileFilters& load_file_filters() {
  // A function-local static: the first caller builds, concurrent callers wait.
  static const FileFilters filters = [] {
    auto read = read_file_filters(kBuiltinFilterText);
    // All or nothing: the two sources are never mixed. The reference may point into `read`, which
    // therefore has to live until the copying below is done.
    const FileFiltersRaw& raw = read ? *read : builtin_filter_lists();
    FileFilters built;
    for (const auto& s : raw.ignored_dir_names) built.ignored_dir_names.insert(platform::utf8_lower(s));
    for (const auto& s : raw.ignored_file_patterns) built.ignored_file_patterns.push_back(platform::utf8_lower(s));
    for (const auto& s : raw.allowed_extensions) built.allowed_extensions.insert(platform::utf8_lower(s));
    for (const auto& s : raw.text_extensions) built.text_extensions.insert(platform::utf8_lower(s));
    return built;
  }();
  return filters;
}

bool is_ignored_dir(std::string_view name) {
  const FileFilters& filters = load_file_filters();
  const std::string n = platform::utf8_lower(name);
  // Any dot folder is ignored, listed or not; the lookup below decides the rest, so "Build" is
  // found as "build".
  if (!n.empty() && n.front() == '.') return true;
  return filters.ignored_dir_names.contains(std::string_view(n));
}

bool is_allowed_file(std::string_view name) {
  const FileFilters& filters = load_file_filters();
  const std::string n = platform::utf8_lower(name);
  // The "~$" entry among the patterns matches only at the end of a name; a leading one, as in
  // "~$report.docx", is caught here.
  if (n.starts_with('.') || n.starts_with("~$")) return false;
  // Patterns are plain suffixes, not wildcards: "notes.txt.tmp" ends in ".tmp" and is refused.
  for (const auto& pattern : filters.ignored_file_patterns) {
    if (n.ends_with(pattern)) return false;
  }
  // Only the last extension counts, dot included: "Report.final.PDF" is lower-cased, its last dot
  // is at 12, and ".pdf" is looked up. A name with no dot, or ending in one, is refused.
  const auto dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) return false;
  return filters.allowed_extensions.contains(std::string_view(n).substr(dot));
}

Json get_file_filters() {
  const FileFilters& filters = load_file_filters();
  // Hash sets iterate in no specified order, so sorting keeps the answer stable.
  auto sorted = [](const TextSet& set) {
    std::vector<std::string> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());  // byte-wise; a prefix sorts first
    return list;
  };
  Json out = Json::object();
  out["allowed_extensions"] = sorted(filters.allowed_extensions);
  out["ignored_dir_names"] = sorted(filters.ignored_dir_names);
  out["ignored_file_patterns"] = filters.ignored_file_patterns;
  out["text_extensions"] = sorted(filters.text_extensions);
  return out;
}

}  // namespace velorin::workspace
