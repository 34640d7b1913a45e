// Times reset_user_data against the plain tools doing the same work,
// alternated run by run on one scratch home.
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
#include "request/transport.h"
#include "service/reset_data.h"
#include "shell/command.h"
#include "shell/sync_proc.h"
#include "tests/fake_service/fake_service.h"

namespace fs = std::filesystem;
using namespace velorin;
using namespace velorin::bench;

namespace {

// The same name is written by place_markers and searched for by find, so both sides of the local
// comparison look for the same files.
constexpr const char* kMarker = ".velorin-group.json";

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before return. The parent folder must already exist.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The data folder as the program leaves it after some use.
void fill_data_dir(const fs::path& dir, const std::string& config) {
  fs::create_directories(dir / "metrics");
  put(dir / "config.json", config);
  put(dir / "state.json", R"({"files":{},"groups":{},"tasks":{}})");
  for (int i = 0; i < 50; ++i) put(dir / "metrics" / ("journal-" + std::to_string(i) + ".jsonl"), std::string(2000, 'm'));
}

// Markers alternate between the roots, 20 to a top folder: with two roots, marker 45 goes to the
// second one, in d2/g5. The folder pairs repeat after 1000, so marker 1000 would overwrite marker
// 0 and fewer files than asked would exist.
void place_markers(const std::vector<fs::path>& roots, int markers) {
  for (int i = 0; i < markers; ++i) {
    const fs::path& root = roots[static_cast<std::size_t>(i) % roots.size()];
    fs::path folder = root / ("d" + std::to_string(i / 20 % 50)) / ("g" + std::to_string(i % 20));
    fs::create_directories(folder);
    put(folder / kMarker, R"({"group_id":"g)" + std::to_string(i) + "\"}");
  }
}

// The address of opts is passed even for a call with nullptr, which arrives as a JSON null value
// and not as a null pointer.
Reply reset(const Json& opts, shell::SyncProc& sync) {
  auto options = service::reset_options_from_json(&opts);
  return service::reset_user_data(*options, sync);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int docs = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int markers = 1000;
  fs::path scratch = fs::temp_directory_path() / ("velorin-bench-reset-" + std::to_string(std::random_device{}()));
  setenv("HOME", scratch.c_str(), 1);
  const fs::path data = scratch / ".velorin-desktop";
  const std::vector<fs::path> roots = {scratch / "Velorin", scratch / "Work"};

  // Two roots of `files` files, 100 to a folder under 50 top folders.
  for (int i = 0; i < files; ++i) {
    // Even files go to the first root and odd ones to the second, so a block of 200 numbers puts
    // 100 files in one folder of each. Files 400 and 401 create d2/f2 in their roots, and the next
    // 198 reuse it.
    const fs::path& root = roots[static_cast<std::size_t>(i) % 2];
    const int folder = i / 200;
    fs::path dir = root / ("d" + std::to_string(folder % 50)) / ("f" + std::to_string(folder));
    if (i % 200 < 2) fs::create_directories(dir);
    put(dir / ("note-" + std::to_string(i) + ".md"), "x");
  }

  velorin::testing::FakeService fake(velorin::testing::FakeService::Scheme::Https);
  // The service speaks TLS with a test certificate, so its CA has to be set before the first
  // request. It is cleared again at the end.
  request::set_test_ca_file(velorin::testing::test_certificates().ca_file);
  fake.add_user("bench", "pw", "tok-bench", "u-bench");
  // Without roots, the configuration points at an unused folder, which keeps the two large trees
  // out of the clean-up's settings.
  auto config_for = [&](bool with_roots) {
    Json cfg = {{"base_url", fake.base_url()}, {"auth_token", "tok-bench"}, {"user_id", "u-bench"},
                {"use_keychain", false}};
    if (with_roots) {
      cfg["root_path"] = roots[0].string();
      cfg["root_paths"] = {roots[1].string()};
    } else {
      cfg["root_path"] = (scratch / "empty").string();
      cfg["root_paths"] = Json::array();
    }
    return cfg.dump();
  };
  // The plain tools delete this copy, never the data folder under HOME.
  const fs::path copy = scratch / "data-copy";
  shell::SyncProc sync;

  std::vector<double> local_ours, local_ref, remote_ours, remote_ref;
  for (int run = -1; run < runs; ++run) {  // run -1 warms the cache
    // Each side removes what it finds, so markers and data folder are put back before each timing
    // and outside it.
    place_markers(roots, markers);
    fill_data_dir(data, config_for(true));
    double a = millis([&] {
      Reply r = reset(nullptr, sync);
      // The count must match exactly, so a reset that left markers behind is not timed as a fast
      // one.
      if (!r || shell::answer_value(*r)["group_meta_files_removed"] != markers) {
        std::fprintf(stderr, "local reset incomplete: %s\n", r ? shell::answer_text(*r).c_str() : r.error().c_str());
        std::exit(1);
      }
    });
    place_markers(roots, markers);
    fs::remove_all(copy);
    fill_data_dir(copy, config_for(true));
    double b = millis([&] {
      run_tool("/usr/bin/find", {roots[0].string(), roots[1].string(), "-name", kMarker, "-type", "f", "-delete"});
      run_tool("/usr/bin/rm", {"-rf", copy.string()});
    });

    // The clean-up: `docs` documents in pages of 200, no groups.
    auto load_docs = [&] {
      Json list = Json::array();
      for (int i = 0; i < docs; ++i) list.push_back({{"document_id", "doc-" + std::to_string(i)}});
      fake.merge_model({{"files", list}});
    };
    // The documents are loaded again before each side, because the side before has deleted them.
    load_docs();
    fill_data_dir(data, config_for(false));
    double c = millis([&] {
      Reply r = reset(Json{{"delete_remote_data", true}, {"delete_own_documents", true}}, sync);
      if (!r || shell::answer_value(*r)["documents_deleted"] != docs) {
        std::fprintf(stderr, "clean-up incomplete: %s\n", r ? shell::answer_text(*r).c_str() : r.error().c_str());
        std::exit(1);
      }
    });
    load_docs();
    const fs::path curl_config = scratch / "curl.cfg";
    {
      std::ofstream out(curl_config);
      out << "header = \"Auth-Token: tok-bench\"\ncacert = \"" << velorin::testing::test_certificates().ca_file
          << "\"\nsilent\noutput = /dev/null\n";
      // The pages round up: 2000 documents give 10 pages, since page 11 would start at 2000, and
      // 2001 give 11. Every url gets an output of its own because curl pairs the two in order.
      for (int page = 1; (page - 1) * 200 < docs; ++page) {
        out << "url = \"" << fake.url("/load_user_files") << "?connection_id=u-bench&page=" << page
            << "&page_size=200\"\noutput = /dev/null\n";
      }
      for (int i = 0; i < docs; ++i) {
        out << "url = \"" << fake.url("/delete_doc") << "?doc_id=doc-" << i << "\"\noutput = /dev/null\n";
      }
      out << "url = \"" << fake.url("/load_groups")
          << "?user_id=u-bench&own_groups_only=true&page=1&page_size=250\"\noutput = /dev/null\n";
    }
    double d = millis([&] { run_tool("/usr/bin/curl", {"--config", curl_config.string()}); });
    // The log is cleared before the warm-up run is skipped, so requests do not pile up from any
    // run.
    fake.clear_log();
    if (run < 0) continue;
    local_ours.push_back(a);
    local_ref.push_back(b);
    remote_ours.push_back(c);
    remote_ref.push_back(d);
  }
  std::printf("%d runs; local: 2 roots, %d files, %d markers; clean-up: %d documents over TLS\n", runs, files,
              markers, docs);
  report("local reset", local_ours, "find -name .velorin-group.json -delete; rm -rf", local_ref);
  report("remote clean-up", remote_ours, "curl --config (one process, one connection)", remote_ref);
  request::set_test_ca_file(std::nullopt);
  fs::remove_all(scratch);
  return 0;
}
