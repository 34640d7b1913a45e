/*
 * Builds a scratch home with a config and a few documents, then follows the counts of the sync
 * estimate as the files go from new to recorded to changed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/estimate.h"
#include "platform/files.h"
#include "platform/path_utf8.h"
#include "tests/support/scratch_home.h"
#include "workspace/path_text.h"

namespace velorin::agent {
namespace {

namespace fs = std::filesystem;

TEST(SyncEstimate, CountsAgainstTheRecordsOfStateJson) {
  testing::ScratchHome home;
  // Three files are written below, but loose.md lies directly in the root, so two candidates are
  // counted. The folder "gone" is never made: it adds no files, yet stays in the answer's root
  // list.
  const fs::path root = home.path() / "docs";
  const std::string root_text = platform::path_to_utf8(root);
  const std::string missing_text = platform::path_to_utf8(home.path() / "gone");
  fs::create_directories(root / "Team [g1]");
  home.write("docs/Team [g1]/a.md", "aaaa");
  home.write("docs/Team [g1]/b.md", "bb");
  home.write("docs/loose.md", "not in a group folder");
  home.write(".velorin-desktop/config.json",
             Json({{"root_path", root_text}, {"root_paths", {root_text, missing_text}}, {"use_keychain", false}})
                 .dump());

  // No state.json: everything is new.
  EXPECT_EQ(estimate_sync(), Json({{"candidate_count", 2}, {"changed_count", 0}, {"feedback_count", 2},
                                   {"new_count", 2}, {"roots", {root_text, missing_text}},
                                   {"unchanged_count", 0}}));

  // Keyed as the scan names the files: the root's text, then the system's
  // separator between the names.
  Json files = Json::object();
  for (const char* name : {"a.md", "b.md"}) {
    // The stamp is taken from the file on disk so that the record agrees with it. The state holds
    // the time in seconds, hence the division of the nanoseconds by 1e9.
    auto stamp = platform::file_stamp(root / "Team [g1]" / name);
    ASSERT_TRUE(stamp) << name;
    const std::string sep(1, workspace::kPathSeparator);
    files[root_text + sep + "Team [g1]" + sep + name] = {{"size", stamp->size}, {"mtime", stamp->mtime_ns / 1e9},
                                               {"document_id", "d"}};
  }
  home.write(".velorin-desktop/state.json", Json({{"files", files}}).dump());
  Json answer = estimate_sync();
  EXPECT_EQ(answer["unchanged_count"], 2);
  EXPECT_EQ(answer["feedback_count"], 0);

  // The size goes from 2 to 3 bytes, so the change shows even if the clock gives both writes the
  // same time. The feedback count covers new and changed files: 0 + 1 here, 2 + 0 at the start.
  home.write("docs/Team [g1]/b.md", "bb+");  // grown by a byte
  answer = estimate_sync();
  EXPECT_EQ(answer["changed_count"], 1);
  EXPECT_EQ(answer["unchanged_count"], 1);
  EXPECT_EQ(answer["feedback_count"], 1);

  // An empty root list falls back to the primary root.
  home.write(".velorin-desktop/config.json", Json({{"root_path", root_text}, {"use_keychain", false}}).dump());
  EXPECT_EQ(estimate_sync()["candidate_count"], 2);
}

}  // namespace
}  // namespace velorin::agent
