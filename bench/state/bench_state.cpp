// One process per call, as the program answers one page command: the
// activity list read from a large state.json, or a folder bound to a group
// in it. run.sh times it against jq doing the same work on the same file.
//   bench_state fixture FILES       writes config.json and state.json under $HOME
//   bench_state activity            prints get_activity's answer
//   bench_state map FOLDER GROUP    binds FOLDER to GROUP
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "collab/activity.h"
#include "collab/groups.h"
#include "shell/command.h"
#include "shell/json_text.h"

namespace fs = std::filesystem;
using namespace velorin;

namespace {

int answer(const Reply& reply) {
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  std::string text = shell::answer_text(*reply);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int fixture(long files) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return 1;
  fs::path data = fs::path(home) / ".velorin-desktop";
  fs::path root = fs::path(home) / "root";
  fs::create_directories(data);
  fs::create_directories(root / "Plans");
  Json cfg = {{"use_keychain", false}, {"root_path", root.string()}, {"root_paths", {root.string()}}};
  std::ofstream(data / "config.json") << cfg.dump();
  Json listed = Json::object();
  for (long i = 0; i < files; ++i) {
    std::string path = (root / ("d" + std::to_string(i / 1000)) / ("note-" + std::to_string(i) + ".md")).string();
    listed[path] = {{"size", 100 + i % 5000}, {"mtime", 1700000000.5 + static_cast<double>(i)}, {"document_id", "doc-" + std::to_string(i)}};
  }
  Json state = {{"files", std::move(listed)},
                {"groups", {{"g-old", (root / "Plans").string()}, {"g-other", (root / "Other").string()}}},
                {"tasks", Json::object()},
                {"activities", Json::array({{{"user", "Ann"}, {"action", "edited"}, {"object_name", "Plan.md"}}})}};
  std::ofstream(data / "state.json") << state.dump();
  std::printf("%s\n", (root / "Plans").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fixture" && argc == 3) return fixture(std::atol(argv[2]));
  if (mode == "activity") return answer(collab::get_activity(std::nullopt));
  if (mode == "map" && argc == 4) return answer(collab::map_folder_to_group(argv[2], argv[3], std::nullopt));
  std::fprintf(stderr, "usage: bench_state fixture FILES | activity | map FOLDER GROUP\n");
  return 2;
}
