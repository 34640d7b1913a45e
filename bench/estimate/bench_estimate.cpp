// Times the estimate scan and the estimate command against find listing
// the same group folders, alternated run by run on one scratch tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agent/commands.h"
#include "bench/support/bench_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/command.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "shell/sync_proc.h"
#include "tests/support/scratch_home.h"
#include "workspace/estimate.h"

namespace fs = std::filesystem;
using namespace velorin;
using namespace velorin::bench;

namespace {

constexpr int kGroups = 50;

// The temporary stream closes at the end of the statement, so the full size is on disk before the
// caller reads the file's stamp.
void put(const fs::path& path, std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  fs::path scratch = fs::temp_directory_path() / ("velorin-bench-est-" + std::to_string(std::random_device{}()));
  fs::path root = scratch / "Velorin";
  fs::create_directories(root);
  // Set before the state is saved, so that the benchmark's state and config go to the scratch
  // folder and not to the user's own.
  setenv("HOME", scratch.c_str(), 1);

  // 50 group folders, each three levels deep; beside the documents each
  // folder holds refused names, a link to a file and a link to a folder, and
  // each group an ignored node_modules folder.
  std::vector<std::string> group_dirs;
  Json recorded = Json::object();
  // Integer division: 100000 files make 2000 per group. Pass a multiple of 50, as a remainder is
  // dropped.
  const int per_group = files / kGroups;
  for (int g = 0; g < kGroups; ++g) {
    fs::path group = root / ("Group " + std::to_string(g) + " [g" + std::to_string(g) + "]");
    group_dirs.push_back(group.string());
    fs::create_directories(group / "node_modules" / "pkg");
    for (int i = 0; i < 20; ++i) put(group / "node_modules" / "pkg" / ("m" + std::to_string(i) + ".js"), 10);
    for (int i = 0; i < per_group; ++i) {
      // Puts 50 documents in each folder and ten e-folders in each d-folder: document 1234 goes to
      // d2/e4.
      fs::path dir = group / ("d" + std::to_string(i / 500)) / ("e" + std::to_string((i / 50) % 10));
      // The first document of each 50 creates the folder, which must exist before put opens a file
      // in it.
      if (i % 50 == 0) {
        fs::create_directories(dir);
        put(dir / "photo.jpg", 5);
        put(dir / "~$owner.docx", 5);
        put(dir / "notes.md.tmp", 5);
        // A link's target is resolved from the folder holding the link, so d2/e4/link-dir leads to
        // d2/e0. Following it would meet the same documents again.
        fs::create_symlink("../e0", dir / "link-dir");
      }
      fs::path file = dir / ("note-" + std::to_string(i) + (i % 7 == 0 ? ".pdf" : ".md"));
      put(file, 100 + i % 50);
      if (i % 50 == 1) fs::create_symlink(file.filename(), dir / "link.md");
      // Most recorded as they are, some with another size, some unknown.
      if (i % 10 != 0) {
        // Of every ten documents, number 0 stays unrecorded, number 1 is recorded with size 1,
        // which no document has as they run from 100 to 149 bytes, and the other eight match. With
        // 100000 files that is 10000 unknown, 10000 differing and 80000 matching.
        auto stamp = platform::file_stamp(file);
        // Seconds in a double resolve only to about a quarter of a microsecond for present-day
        // times, so the last nanosecond digits are lost.
        double mtime = static_cast<double>(stamp->mtime_ns) / 1e9;
        recorded[file.string()] = {{"size", i % 10 == 1 ? 1 : stamp->size}, {"mtime", mtime}, {"document_id", "doc"}};
      }
    }
  }
  if (!shell::save_state(Json({{"files", recorded}, {"groups", Json::object()}, {"tasks", Json::object()}}))) {
    std::fprintf(stderr, "cannot write state.json\n");
    return 1;
  }
  // A stream creates no folders, so .velorin-desktop must exist by now; main does not make it
  // itself, and this write has to stay after save_state.
  std::ofstream(scratch / ".velorin-desktop" / "config.json")
      << Json({{"root_path", root.string()}, {"root_paths", {root.string()}}, {"use_keychain", false}}).dump();

  shell::CommandTable table;
  agent::register_agent_commands(table);
  // The tests' recording host stands in for the web view; nothing is emitted.
  testing::TestEnv host;
  // Refers into `host`, which must outlive each use of the command environment.
  shell::CommandEnv& env = host.env;
  const shell::CommandBody* estimate = table.find("estimate_sync");

  // With -P and -type f, find neither follows nor prints links. Printing size and modification
  // time makes it read each file's metadata instead of names alone. It has no exclusions, so it
  // also lists node_modules and the refused names.
  std::vector<std::string> find_args{"-P"};
  find_args.insert(find_args.end(), group_dirs.begin(), group_dirs.end());
  for (const char* a : {"-type", "f", "-printf", "%s %T@\n"}) find_args.push_back(a);

  std::vector<double> scan_ours, sync_ours, find_a, find_b;
  std::size_t answer_bytes = 0;
  std::size_t find_bytes = 0;
  workspace::EstimateCounts counts;
  // Built once outside the timed calls, so the estimate_scan figure covers the scan and not the
  // making of its index.
  const shell::KnownFilesIndex index = shell::known_files_index();
  for (int run = -1; run < runs; ++run) {  // run -1 warms the cache
    double a = millis([&] { counts = workspace::estimate_scan({root.string()}, index); });
    double b = millis([&] { find_bytes = run_tool("/usr/bin/find", find_args); });
    // Timed through to the answer's text, so the figure includes serialising the reply as well as
    // running the command.
    double c = millis([&] {
      auto reply = run_command(*estimate, Args("estimate_sync", Json::object()), env);
      answer_bytes = shell::answer_text(*reply).size();
    });
    // A second find run gives the command a reference taken right after it, just as the first one
    // serves the scan.
    double d = millis([&] { find_bytes = run_tool("/usr/bin/find", find_args); });
    if (run < 0) continue;
    scan_ours.push_back(a);
    find_a.push_back(b);
    sync_ours.push_back(c);
    find_b.push_back(d);
  }
  std::printf("%d runs, %d documents in %d group folders (%zu recorded); find printed %zu bytes\n", runs, files,
              kGroups, recorded.size(), find_bytes);
  std::printf("counts: candidate %llu new %llu changed %llu unchanged %llu; estimate_sync answer %zu bytes\n",
              static_cast<unsigned long long>(counts.candidate), static_cast<unsigned long long>(counts.new_files),
              static_cast<unsigned long long>(counts.changed), static_cast<unsigned long long>(counts.unchanged),
              answer_bytes);
  report("estimate_scan", scan_ours, "find -P -type f -printf", find_a);
  report("estimate_sync (command, answer)", sync_ours, "find -P -type f -printf", find_b);
  // Removes the links themselves and not what they point to.
  fs::remove_all(scratch);
  return 0;
}
