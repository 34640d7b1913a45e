// Times renames through the command table with a large state file against a
// shell loop that makes the same renames and the same state rewrites.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "shell/command.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "shell/sync_proc.h"
#include "tests/support/scratch_home.h"
#include "workspace/commands.h"

namespace fs = std::filesystem;
using namespace velorin;
using namespace velorin::bench;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  int renames = argc > 2 ? std::atoi(argv[2]) : 1000;
  int records = argc > 3 ? std::atoi(argv[3]) : 100000;
  fs::path scratch = fs::temp_directory_path() / ("velorin-bench-renames-" + std::to_string(std::random_device{}()));
  fs::path root = scratch / "root";
  fs::path shell_root = scratch / "shell-root";
  fs::create_directories(root / "moving");
  fs::create_directories(shell_root / "moving");
  fs::create_directories(scratch / ".velorin-desktop");
  setenv("HOME", scratch.c_str(), 1);
  std::ofstream(scratch / ".velorin-desktop" / "config.json")
      << Json{{"root_path", root.string()}, {"root_paths", {root.string()}}, {"use_keychain", false}}.dump();

  // The records as the sync agent keeps them, the moving files' among them.
  Json files = Json::object();
  // The first records name the files to be renamed, the rest are filler keys in folders of 1000.
  // With the default 1000 renames, record 1000 becomes d1/note-1000.md. Only the moving files are
  // created on disk.
  for (int i = 0; i < records; ++i) {
    std::string key = i < renames ? (root / "moving" / ("a-" + std::to_string(i) + ".md")).string()
                                  : (root / ("d" + std::to_string(i / 1000)) / ("note-" + std::to_string(i) + ".md")).string();
    files[key] = Json{{"mtime", 1700000000.5 + i}, {"remote_id", "doc-" + std::to_string(i)}, {"size", 1000 + i},
                      {"synced", true}};
  }
  // The state must be saved before any rename, since the loop below works on this file. The files
  // object is moved in, not copied, and is not used again.
  if (!shell::save_state(Json{{"files", std::move(files)}, {"groups", Json::object()}, {"tasks", Json::object()}})) return 1;
  const fs::path state = scratch / ".velorin-desktop" / "state.json";
  const auto state_bytes = fs::file_size(state);
  // The shell loop reads this copy and writes to another file, so every one of its rewrites moves
  // the same number of bytes.
  fs::copy_file(state, scratch / "state-copy.json");
  for (int i = 0; i < renames; ++i) {
    std::ofstream(root / "moving" / ("a-" + std::to_string(i) + ".md")) << "x";
    std::ofstream(shell_root / "moving" / ("a-" + std::to_string(i) + ".md")) << "x";
  }

  shell::CommandTable table;
  workspace::register_workspace_commands(table);
  const shell::CommandBody* rename = table.find("rename_entry");
  testing::TestEnv host;  // the tests' recording host; nothing is emitted

  // The same renames and state rewrites from a shell: the file written to a
  // temporary, forced to disk, renamed over state.json.
  const std::string script =
      "cd \"$1\" && from=$2 to=$3 && i=0 && while [ $i -lt $4 ]; do "
      "mv \"moving/$from-$i.md\" \"moving/$to-$i.md\" && cat \"$5\" > \"$6.tmp\" && sync \"$6.tmp\" && "
      "mv \"$6.tmp\" \"$6\"; i=$((i+1)); done";

  // The vector named shell does not hide the namespace in shell::load_state below, because lookup
  // before :: ignores variables.
  std::vector<double> ours, shell;
  for (int run = 0; run < runs; ++run) {
    // Names swap each run: run 0 goes from a to b, run 1 from b to a. Each run thus finds the
    // files where the one before left them, and nothing has to be recreated between timings.
    std::string from = run % 2 == 0 ? "a" : "b";
    std::string to = run % 2 == 0 ? "b" : "a";
    ours.push_back(millis([&] {
      for (int i = 0; i < renames; ++i) {
        Json args{{"relPath", "moving/" + from + "-" + std::to_string(i) + ".md"},
                  {"newName", to + "-" + std::to_string(i) + ".md"}};
        // A failed rename ends the program, since a shortened run would give a false time and the
        // next run would look for names that do not exist.
        Reply r = run_command(*rename, Args("rename_entry", std::move(args)), host.env);
        if (!r) {
          std::fprintf(stderr, "rename failed: %s\n", r.error().c_str());
          std::exit(1);
        }
      }
    }));
    shell.push_back(millis([&] {
      // The word sh after the script fills $0, so the shell root is $1, the two prefixes $2 and
      // $3, the count $4, the state copy $5 and the rewritten file $6. The order must match the
      // script.
      run_tool("/bin/sh", {"-c", script, "sh", shell_root.string(), from, to, std::to_string(renames),
                           (scratch / "state-copy.json").string(), (scratch / "shell-state.json").string()});
    }));
  }
  Json last = shell::load_state();
  std::size_t moved = 0;
  for (const auto& [key, record] : last["files"].items()) {
    // Each match adds one. An odd number of runs ends on b: 3 runs go a to b, b to a, a to b. The
    // count should equal the renames when there are at least as many records.
    moved += key.find(runs % 2 == 1 ? "/moving/b-" : "/moving/a-") != std::string::npos;
  }
  std::printf("%d runs, %d renames, %d records, state file %llu bytes; records under the last names: %zu\n", runs,
              renames, records, static_cast<unsigned long long>(state_bytes), moved);
  report("rename_entry x RENAMES", ours, "sh loop: mv + state rewrite", shell);
  fs::remove_all(scratch);
  return 0;
}
