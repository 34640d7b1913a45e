#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "agent/estimate.h"
#include "tests/support/scratch_home.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

TEST(SyncEstimate, CountsAgainstTheRecordsOfStateJson) {
  testing::ScratchHome home;
  const fs::path root = home.path() / "docs";
  const fs::path group = root / "Team [g1]";
  const fs::path missing = home.path() / "gone";
  fs::create_directories(group);
  home.write("docs/Team [g1]/a.md", "aaaa");
  home.write("docs/Team [g1]/b.md", "bb");
  home.write("docs/loose.md", "not in a group folder");
  home.write(".velorin-desktop/config.json",
             Json({{"root_path", root.string()}, {"root_paths", {root.string(), missing.string()}},
                   {"use_keychain", false}}).dump());

  // No state.json: everything is new.
  EXPECT_EQ(estimate_sync(), Json({{"candidate_count", 2}, {"changed_count", 0}, {"feedback_count", 2},
                                   {"new_count", 2}, {"roots", {root.string(), missing.string()}},
                                   {"unchanged_count", 0}}));

  auto record = [&](const fs::path& file) {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return Json({{"size", st.st_size}, {"mtime", st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9}, {"document_id", "d"}});
  };
  home.write(".velorin-desktop/state.json",
             Json({{"files", {{(group / "a.md").string(), record(group / "a.md")},
                              {(group / "b.md").string(), record(group / "b.md")}}}}).dump());
  Json answer = estimate_sync();
  EXPECT_EQ(answer["unchanged_count"], 2);
  EXPECT_EQ(answer["feedback_count"], 0);

  home.write("docs/Team [g1]/b.md", "bb+");  // grown by a byte
  answer = estimate_sync();
  EXPECT_EQ(answer["changed_count"], 1);
  EXPECT_EQ(answer["unchanged_count"], 1);
  EXPECT_EQ(answer["feedback_count"], 1);

  // An empty root list falls back to the primary root.
  home.write(".velorin-desktop/config.json", Json({{"root_path", root.string()}, {"use_keychain", false}}).dump());
  EXPECT_EQ(estimate_sync()["candidate_count"], 2);
}

}  // namespace
}  // namespace velorin
