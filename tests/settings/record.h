#pragma once
// The stored settings record the tests share, tests/settings/record.json
// (the page's tests read the same file): its fields in the order the back
// end writes them, each with the value a new home gets. "$HOME" at the
// start of a text stands for the home folder.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/path_utf8.h"
#include "shell/command.h"

namespace velorin::testing {

inline shell::OrderedJson record_fixture_as_stored() {
  std::ifstream in(std::filesystem::path(VELORIN_SETTINGS_RECORD), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " VELORIN_SETTINGS_RECORD);
  std::ostringstream text;
  text << in.rdbuf();
  return shell::OrderedJson::parse(text.str());
}

// The default record for a home folder.
inline shell::OrderedJson default_record(const std::filesystem::path& home) {
  constexpr std::string_view kHome = "$HOME/";
  auto place = [&](shell::OrderedJson& value) {
    if (!value.is_string()) return;
    const std::string text = value.get<std::string>();
    if (!text.starts_with(kHome)) return;
    value = platform::path_to_utf8(home / platform::path_from_utf8(text.substr(kHome.size())));
  };
  shell::OrderedJson record = record_fixture_as_stored();
  for (auto& [key, value] : record.items()) {
    place(value);
    if (value.is_array())
      for (auto& item : value) place(item);
  }
  return record;
}

inline std::vector<std::string> record_keys() {
  const shell::OrderedJson record = record_fixture_as_stored();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

}  // namespace velorin::testing
