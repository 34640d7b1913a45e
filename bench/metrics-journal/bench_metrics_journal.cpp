// One side of the journal benchmark, in a scratch HOME:
//   ours  THREADS RECORDS HOME   append_metric of RECORDS records
//   plain THREADS RECORDS HOME   the same lines by stat, open for append, write, close
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/journal.h"

namespace {

// Payload event_id and ts follow i, so each record is distinct and times rise one second per
// record. The client event id is made anew on each call.
velorin::Json record(int i) {
  return {{"app_version", "0.2.10"},
          {"client_event_id", velorin::telemetry::make_client_event_id("notif_acknowledge")},
          {"event", "notif_acknowledge"},
          {"kind", "usage"},
          {"payload", {{"delivery_action", "digest"}, {"event_id", "ev-" + std::to_string(i)}, {"intent", "update"}}},
          {"ts", 1765850000.0 + i}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ours|plain THREADS RECORDS HOME\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const int threads = std::atoi(argv[2]);
  const int records = std::atoi(argv[3]);
  const std::filesystem::path home = argv[4];
  // HOME is wiped here and again at the end, so it must name a folder that holds nothing else. The
  // wipe also makes each run start without a journal.
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / ".velorin-desktop");
  ::setenv("HOME", home.c_str(), 1);

  // Both forms are built in either mode, so the two sides carry the same preparation.
  std::vector<velorin::Json> values;
  std::vector<std::string> lines;
  values.reserve(records);
  for (int i = 0; i < records; ++i) {
    values.push_back(record(i));
    lines.push_back(values.back().dump() + "\n");
  }
  const std::string target = (home / ".velorin-desktop" / "metrics.ndjson").string();

  // Threads take interleaved indices: with 3 threads, thread 1 writes records 1, 4, 7 and so on.
  // No index is shared, and the vectors are only read.
  auto work = [&](int first, int step) {
    for (int i = first; i < records; i += step) {
      if (mode == "ours") {
        if (!velorin::telemetry::append_metric(values[i])) std::abort();
      } else {
        struct stat st {};
        (void)::stat(target.c_str(), &st);
        // O_APPEND places each write at the current end, so threads with separate descriptors do
        // not overwrite one another.
        int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, lines[i].data(), lines[i].size()) != static_cast<ssize_t>(lines[i].size())) std::abort();
        ::close(fd);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t, threads);
  // The workers hold references to locals of main, so they must end before it returns.
  for (auto& th : pool) th.join();
  std::filesystem::remove_all(home);
  return 0;
}
