// One side of the journal readers' benchmark, on files made beforehand:
//   prepare HOME              two full journals (about 4 MB), 10,000 accepted
//                             ids, and a 200 KB journal in HOME/small
//   pending HOME              read_pending_metrics over both journals
//   plain-pending HOME        std::getline and nlohmann over the same files
//   summary HOME              read_metrics_summary of the current journal
//   plain-summary HOME        std::getline and nlohmann over that file
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include "telemetry/diagnostics.h"
#include "telemetry/journal.h"
#include "telemetry/upload.h"

namespace fs = std::filesystem;
using velorin::Json;

namespace {

const char* kEvents[] = {"notif_acknowledge", "sync_started", "diagnostics_copied", "ui_error", "sync_start_failed"};

// Records of about 200 bytes until the file passes `bytes`; ids "g{gen}-{i}".
void write_journal(const fs::path& path, std::size_t bytes, int gen, std::ofstream* ids, int id_limit) {
  std::ofstream out(path, std::ios::binary);
  std::size_t size = 0;
  for (int i = 0; size <= bytes; ++i) {
    const char* event = kEvents[i % 5];
    Json record = {{"app_version", "0.2.10"},
                   {"client_event_id", "g" + std::to_string(gen) + "-" + std::to_string(i)},
                   {"event", event},
                   {"kind", i % 5 >= 3 ? "issue" : "usage"},
                   {"payload", {{"event_id", "ev-" + std::to_string(i)}, {"intent", "update"}}},
                   {"ts", 1765850000.0 + gen * 1e6 + i}};
    std::string line = record.dump() + "\n";
    out << line;
    size += line.size();
    if (ids != nullptr && i < id_limit) *ids << record["client_event_id"].get<std::string>() << "\n";
  }
}

std::size_t plain_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t parsed = 0;
  for (std::string line; std::getline(in, line);) {
    Json value = Json::parse(line, nullptr, false);
    if (!value.is_discarded()) ++parsed;
  }
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s prepare|pending|plain-pending|summary|plain-summary HOME\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path home = argv[2];
  const fs::path data = home / ".velorin-desktop";
  ::setenv("HOME", home.c_str(), 1);

  if (mode == "prepare") {
    fs::create_directories(data);
    fs::create_directories(home / "small" / ".velorin-desktop");
    std::ofstream ids(home / "accepted.txt");
    write_journal(data / "metrics.prev.ndjson", 2'000'000, 1, &ids, 10'000);
    write_journal(data / "metrics.ndjson", 2'000'000, 2, nullptr, 0);
    write_journal(home / "small" / ".velorin-desktop" / "metrics.ndjson", 200'000, 3, nullptr, 0);
    ids.close();
    velorin::telemetry::MetricsUploadState state;
    std::ifstream in(home / "accepted.txt");
    for (std::string id; std::getline(in, id);) state.uploaded_ids.push_back(id);
    return velorin::telemetry::save_upload_state(state) ? 0 : 1;
  }
  std::size_t result = 0;
  if (mode == "pending") {
    auto state = velorin::telemetry::load_upload_state();
    std::unordered_set<std::string> accepted(state.uploaded_ids.begin(), state.uploaded_ids.end());
    result = velorin::telemetry::read_pending_metrics(accepted, true, true).size();
  } else if (mode == "plain-pending") {
    result = plain_read(data / "metrics.prev.ndjson") + plain_read(data / "metrics.ndjson");
  } else if (mode == "summary") {
    result = velorin::telemetry::read_metrics_summary()["total"].get<std::size_t>();
  } else if (mode == "plain-summary") {
    result = plain_read(data / "metrics.ndjson");
  } else {
    return 2;
  }
  return result > 0 ? 0 : 1;
}
