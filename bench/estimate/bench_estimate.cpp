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
#include "platform/files.h"
#include "platform/process.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "shell/sync_proc.h"
#include "workspace/estimate.h"

namespace fs = std::filesystem;
using namespace velorin;

namespace {

constexpr int kGroups = 50;

double millis(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a tool to its end, reading (and dropping) all it prints.
std::size_t run_tool(const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec spec{program, std::move(args), {}};
  auto child = platform::ChildProcess::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), child.error().c_str());
    std::exit(1);
  }
  auto out = (*child)->take_stdout();
  char buffer[65536];
  std::size_t total = 0;
  while (true) {
    auto n = out->read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  auto code = (*child)->wait();
  if (!code || *code != 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  return total;
}

void put(const fs::path& path, std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }

void report(const char* what, const std::vector<double>& ours, const char* ref_name, const std::vector<double>& ref) {
  double a = median(ours), b = median(ref);
  std::printf("%-34s %9.2f ms   %-24s %9.2f ms   ratio %.2f\n", what, a, ref_name, b, a / b);
}

class NullApp : public AppHandle {
 public:
  std::expected<void, std::string> emit(const std::string&, const Json&) override { return {}; }
  bool has_main_window() override { return false; }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  fs::path scratch = fs::temp_directory_path() / ("velorin-bench-est-" + std::to_string(std::random_device{}()));
  fs::path root = scratch / "Velorin";
  fs::create_directories(root);
  setenv("HOME", scratch.c_str(), 1);

  // 50 group folders, each three levels deep; beside the documents each
  // folder holds refused names, a link to a file and a link to a folder, and
  // each group an ignored node_modules folder.
  std::vector<std::string> group_dirs;
  Json recorded = Json::object();
  const int per_group = files / kGroups;
  for (int g = 0; g < kGroups; ++g) {
    fs::path group = root / ("Group " + std::to_string(g) + " [g" + std::to_string(g) + "]");
    group_dirs.push_back(group.string());
    fs::create_directories(group / "node_modules" / "pkg");
    for (int i = 0; i < 20; ++i) put(group / "node_modules" / "pkg" / ("m" + std::to_string(i) + ".js"), 10);
    for (int i = 0; i < per_group; ++i) {
      fs::path dir = group / ("d" + std::to_string(i / 500)) / ("e" + std::to_string((i / 50) % 10));
      if (i % 50 == 0) {
        fs::create_directories(dir);
        put(dir / "photo.jpg", 5);
        put(dir / "~$owner.docx", 5);
        put(dir / "notes.md.tmp", 5);
        fs::create_symlink("../e0", dir / "link-dir");
      }
      fs::path file = dir / ("note-" + std::to_string(i) + (i % 7 == 0 ? ".pdf" : ".md"));
      put(file, 100 + i % 50);
      if (i % 50 == 1) fs::create_symlink(file.filename(), dir / "link.md");
      // Most recorded as they are, some with another size, some unknown.
      if (i % 10 != 0) {
        auto stamp = platform::file_stamp(file);
        double mtime = static_cast<double>(stamp->mtime_ns) / 1e9;
        recorded[file.string()] = {{"size", i % 10 == 1 ? 1 : stamp->size}, {"mtime", mtime}, {"document_id", "doc"}};
      }
    }
  }
  if (!save_state(Json({{"files", recorded}, {"groups", Json::object()}, {"tasks", Json::object()}}))) {
    std::fprintf(stderr, "cannot write state.json\n");
    return 1;
  }
  std::ofstream(scratch / ".velorin-desktop" / "config.json")
      << Json({{"root_path", root.string()}, {"root_paths", {root.string()}}, {"use_keychain", false}}).dump();

  CommandTable table;
  register_agent_commands(table);
  NullApp app;
  SyncProc sync;
  CommandEnv env{app, sync};
  const CommandBody* estimate = table.find("estimate_sync");

  std::vector<std::string> find_args{"-P"};
  find_args.insert(find_args.end(), group_dirs.begin(), group_dirs.end());
  for (const char* a : {"-type", "f", "-printf", "%s %T@\n"}) find_args.push_back(a);

  std::vector<double> scan_ours, sync_ours, find_a, find_b;
  std::size_t answer_bytes = 0;
  std::size_t find_bytes = 0;
  workspace::EstimateCounts counts;
  const KnownFilesIndex index = known_files_index();
  for (int run = -1; run < runs; ++run) {  // run -1 warms the cache
    double a = millis([&] { counts = workspace::estimate_scan({root.string()}, index); });
    double b = millis([&] { find_bytes = run_tool("/usr/bin/find", find_args); });
    double c = millis([&] {
      auto reply = run_command(*estimate, Args("estimate_sync", Json::object()), env);
      answer_bytes = answer_text(*reply).size();
    });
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
  fs::remove_all(scratch);
  return 0;
}
