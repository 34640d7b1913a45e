// The back end's first read of one state.json against simdjson's DOM parse
// of the same file (the limit: reading the bytes and parsing them into its
// document, with a parser made for the call) and Python's json.loads +
// json.dumps (its own timing of that work, bench/state/reference.py), in
// turn in one run: load_state (the whole document, as the commands that
// change the state take it) and get_state's answer text, each on a file
// the process has not read yet. Prints medians, ratios and the cost per
// record. HOME names the scratch profile holding .velorin-desktop/state.json.
//   bench_state_read RECORDS RUNS REFERENCE_PY

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <simdjson.h>

#include "bench/support/bench_support.h"
#include "platform/process.h"
#include "shell/state.h"

namespace {
namespace fs = std::filesystem;
using velorin::bench::median;
using velorin::bench::millis;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the next read a first one: the kept copy is let go (the file is
// briefly away) and the file gets a new, settled time.
void forget_copy(const fs::path& path, int round) {
  fs::path aside = path.string() + ".aside";
  fs::rename(path, aside);
  (void)velorin::shell::read_state();
  fs::rename(aside, path);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 1'700'000'000 + round;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double python_ms(const std::string& script, const fs::path& path) {
  velorin::platform::ProcessSpec spec{"python3", {script, path.string(), "--time"}, {}};
  spec.search_path = true;
  auto child = velorin::platform::ChildProcess::spawn(spec);
  if (!child) std::exit(1);
  auto out = (*child)->take_stdout();
  std::string text;
  char buffer[256];
  while (true) {
    auto n = out->read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  (void)(*child)->wait();
  return std::atof(text.c_str()) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_state_read RECORDS RUNS REFERENCE_PY\n");
    return 2;
  }
  double records = std::atof(argv[1]);
  int runs = std::atoi(argv[2]);
  fs::path path = velorin::shell::data_dir() / "state.json";
  std::vector<double> dom, load, answer, python;
  std::size_t sink = 0;
  for (int round = -1; round < runs; ++round) {  // round -1 warms up
    double d = millis([&] {
      std::string bytes = read_bytes(path);
      simdjson::dom::parser parser;
      simdjson::dom::element root;
      if (parser.parse(bytes).get(root)) std::exit(1);
      sink += root.is_object();
    });
    forget_copy(path, 2 * round + 100);
    velorin::Json document;
    double l = millis([&] { document = velorin::shell::load_state(); });
    sink += document.size();
    forget_copy(path, 2 * round + 101);
    double a = millis([&] { sink += velorin::shell::read_state()->answer().text->size(); });
    double p = python_ms(argv[3], path);
    if (round < 0) continue;
    dom.push_back(d);
    load.push_back(l);
    answer.push_back(a);
    python.push_back(p);
  }
  auto line = [&](const char* what, const std::vector<double>& v) {
    double m = median(v);
    std::printf("  %-30s %9.1f ms  %6.3f us/record  x%.2f simdjson DOM  x%.2f python\n", what, m,
                m * 1000 / records, m / median(dom), m / median(python));
  };
  line("simdjson DOM parse (limit)", dom);
  line("load_state, first read", load);
  line("get_state answer, first read", answer);
  line("python loads+dumps", python);
  return sink > 0 ? 0 : 1;
}
