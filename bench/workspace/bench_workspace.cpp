// Times the workspace's folder listing (the answer's text included; in the folder's order and in a
// locale's) and folder import against the plain tools doing the same work, alternated run by run on
// one scratch tree.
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

#include "bench/support/bench_support.h"
#include "platform/process.h"
#include "shell/command.h"
#include "shell/config.h"
#include "workspace/files.h"
#include "workspace/import.h"

namespace fs = std::filesystem;
using namespace velorin;
using namespace velorin::bench;

namespace {

// The temporary stream is closed at the end of the statement, so the bytes have left its buffer
// before the next step looks at the file.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  int entries = argc > 2 ? std::atoi(argv[2]) : 20000;
  int list_entries = argc > 3 ? std::atoi(argv[3]) : 100000;
  // The random suffix keeps benchmarks that run at the same time out of each other's trees.
  fs::path scratch = fs::temp_directory_path() / ("velorin-bench-ws-" + std::to_string(std::random_device{}()));
  fs::path root = scratch / "root";
  fs::create_directories(root / "list");
  // Set before the first shell or workspace call, so that a lookup of HOME finds the scratch
  // folder and not the user's own.
  setenv("HOME", scratch.c_str(), 1);

  // A folder of `list_entries` entries: a third files, a third folders, a third links.
  for (int i = 0; i < list_entries; ++i) {
    fs::path p = root / "list" / ("entry-" + std::to_string(i));
    // Entries come in threes: 3 is the file entry-3.md with 3 bytes, 4 a folder, 5 a link to
    // entry-3.md. The link's target is relative to its own folder, and the file exists by then
    // because it was made two steps earlier. Sizes cycle from 0 to 499 bytes.
    switch (i % 3) {
      case 0: put(p.string() + ".md", std::string(static_cast<std::size_t>(i % 500), 'x')); break;
      case 1: fs::create_directory(p); break;
      default: fs::create_symlink("entry-" + std::to_string(i - 2) + ".md", p); break;
    }
  }
  // `entries` allowed files, 100 to a folder, two levels deep.
  fs::path source = scratch / "source";
  for (int i = 0; i < entries; ++i) {
    // File 12345 goes to d12/e3/note-12345.md: 12345 / 1000 is 12, and 123 % 10 is 3.
    fs::path dir = source / ("d" + std::to_string(i / 1000)) / ("e" + std::to_string((i / 100) % 10));
    // The first file of each hundred makes the folder for the other 99, so the order of the loop
    // matters.
    if (i % 100 == 0) fs::create_directories(dir);
    put(dir / ("note-" + std::to_string(i) + ".md"), "# note " + std::to_string(i) + "\n" + std::string(200, 'n'));
  }

  // The listing takes its root from `roots` and the import from `cfg`; both name the same folder,
  // which the clean-up below relies on.
  workspace::Roots roots{root.string(), {root.string()}};
  shell::DesktopConfig cfg;
  cfg.root_path = root.string();
  cfg.root_paths = {root.string()};
  const std::string list_dir_path = (root / "list").string();

  std::vector<double> list_ours, list_ordered, list_find, import_ours, import_cp;
  std::size_t answer_bytes = 0;
  for (int run = -1; run < runs; ++run) {  // run -1 warms the cache
    double a = millis([&] {
      auto listing = workspace::list_dir(roots, std::string("list"), std::nullopt);
      answer_bytes = shell::answer_text(*listing).size();
    });
    // As the Files pane asks: folders first, then in its collator's order.
    double o = millis([&] {
      auto listing = workspace::list_dir(roots, std::string("list"), std::nullopt, std::string("en-US"));
      // Overwrites the size from the unordered listing, so the figure printed at the end is that
      // of the last ordered answer.
      answer_bytes = shell::answer_text(*listing).size();
    });
    // Type, size and time are asked for so that find has to look up each entry's details, not just
    // its name. The time includes starting the tool and reading its output through a pipe.
    double b = millis([&] {
      run_tool("/usr/bin/find", {list_dir_path, "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %s %T@ %f\n"});
    });
    // The warm-up run gives import-0, the first timed one import-1.
    std::string name = "import-" + std::to_string(run + 1);
    double c = millis([&] {
      auto result = workspace::import_folder(cfg, source.string(), name, true);
      if (!result) {
        std::fprintf(stderr, "import failed: %s\n", result.error().c_str());
        std::exit(1);
      }
    });
    // The target does not exist yet, so cp makes it the copy itself instead of putting "source"
    // inside it.
    double d = millis([&] { run_tool("/usr/bin/cp", {"-R", source.string(), (root / ("cp-" + std::to_string(run + 1))).string()}); });
    // Removal stays outside the timers and before the warm-up's `continue`, so every round starts
    // from the same tree.
    fs::remove_all(root / name);
    fs::remove_all(root / ("cp-" + std::to_string(run + 1)));
    if (run < 0) continue;
    list_ours.push_back(a);
    list_ordered.push_back(o);
    list_find.push_back(b);
    import_ours.push_back(c);
    import_cp.push_back(d);
  }
  std::printf("%d runs, %d entries listed, %d imported; list_dir answer %zu bytes\n", runs, list_entries, entries,
              answer_bytes);
  // The ratio is the first list's median over the second's: 2.00 means list_dir took twice as long
  // as find.
  report("list_dir", list_ours, "find -maxdepth 1 -printf '%y %s %T@ %f'", list_find);
  report("list_dir in en-US order", list_ordered, "find -maxdepth 1 -printf '%y %s %T@ %f'", list_find);
  // Both sides are list_dir here, so the ratio shows what the ordering adds.
  report("list_dir in en-US order", list_ordered, "list_dir in the folder's order", list_ours);
  report("import_folder", import_ours, "cp -R", import_cp);
  fs::remove_all(scratch);
  return 0;
}
