// A folder inside a root on a disk that stops answering (an unplugged disk,
// a dead share): the preloaded fault library fails the look-up, the open or
// the listing of one folder with EIO. The listing says so with the system's
// reason; an empty folder stays empty and a missing one answers as before.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_home.h"
#include "workspace/files.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

class ListFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dlsym(RTLD_DEFAULT, "velorin_read_fault_loaded") == nullptr) GTEST_SKIP() << "the fault library is not preloaded";
    fs::create_directories(home.path() / "Root" / "Sub" / "inner");
    fs::create_directories(home.path() / "Root" / "Empty");
    std::ofstream(home.path() / "Root" / "Sub" / "a.md") << "a";
    root = fs::canonical(home.path() / "Root").string();
    roots = Roots{root, {root}};
  }
  void TearDown() override {
    unsetenv("VELORIN_IO_FAULT_PATH");
    unsetenv("VELORIN_IO_FAULT_CALL");
  }

  static std::vector<std::string> names(const Json& answer) {
    std::vector<std::string> out;
    const Json listing = Json::parse(shell::answer_text(answer));
    for (const auto& item : listing.at("items")) out.push_back(item.at("name").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }

  ::velorin::testing::ScratchHome home;
  std::string root;
  Roots roots;
};

TEST_F(ListFaultsTest, AFolderThatCannotBeReadIsAnErrorWithTheReason) {
  const std::string eio = "Input/output error (os error 5)";
  struct Case {
    const char* call;
    const char* path;
    std::string answer;
  } cases[] = {
      {"stat", "Sub", "Could not read \"Sub\": " + eio},
      {"stat", "Sub/inner", "Could not read \"Sub\": " + eio},
      {"open", "Sub", "Could not list \"Sub\": " + eio},
      {"list", "Sub", "Could not list \"Sub\": " + eio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.path);
    setenv("VELORIN_IO_FAULT_PATH", (root + "/Sub").c_str(), 1);
    setenv("VELORIN_IO_FAULT_CALL", c.call, 1);
    auto top = list_dir(roots, std::nullopt, std::nullopt);
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(names(*top), (std::vector<std::string>{"Empty", "Sub"})) << "the root itself reads";
    auto sub = list_dir(roots, std::string(c.path), std::nullopt);
    ASSERT_FALSE(sub) << shell::answer_text(*sub);
    EXPECT_EQ(sub.error(), c.answer);
  }

  // The disk back: the same folders list, an empty one is empty, a missing one answers as before.
  unsetenv("VELORIN_IO_FAULT_CALL");
  auto sub = list_dir(roots, std::string("Sub"), std::nullopt);
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(names(*sub), (std::vector<std::string>{"a.md", "inner"}));
  auto empty = list_dir(roots, std::string("Empty"), std::nullopt);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(names(*empty).empty());
  auto missing = list_dir(roots, std::string("Gone"), std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(names(*missing).empty());
}

// A large folder asked for in an order, failing at its last entry: the
// batches already handed to the threads that key them are given up, and the
// listing says why.
TEST_F(ListFaultsTest, AnOrderedListingThatFailsPartWayIsAnError) {
  fs::create_directories(home.path() / "Root" / "Big");
  for (int i = 0; i < 10000; ++i) std::ofstream(home.path() / "Root" / "Big" / ("n" + std::to_string(i) + ".md")) << "n";
  auto whole = list_dir(roots, std::string("Big"), std::nullopt, std::string("en"));
  ASSERT_TRUE(whole) << whole.error();
  const Json listing = Json::parse(shell::answer_text(*whole));
  ASSERT_EQ(listing.at("items").size(), 10000u);
  // The entry the folder's own order gives last.
  auto plain = list_dir(roots, std::string("Big"), std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  const std::string last = Json::parse(shell::answer_text(*plain)).at("items").back().at("name");

  setenv("VELORIN_IO_FAULT_PATH", (root + "/Big/" + last).c_str(), 1);
  setenv("VELORIN_IO_FAULT_CALL", "stat", 1);
  for (int round = 0; round < 3; ++round) {
    auto failed = list_dir(roots, std::string("Big"), std::nullopt, std::string("en"));
    ASSERT_FALSE(failed) << shell::answer_text(*failed);
    EXPECT_EQ(failed.error(), "Could not list \"Big\": Input/output error (os error 5)");
  }
}

}  // namespace
}  // namespace velorin::workspace
