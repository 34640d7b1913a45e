// resolve_in_root and its neighbours against a tree with links.
#include <gtest/gtest.h>

#include "platform/path_utf8.h"
#include "shell/state.h"
#include "tests/workspace/tree.h"
#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

constexpr const char* kOutside = "Path outside root";

struct Case { std::string rel; std::string expect; bool ok; };

// Each relative path joined to the root (an absolute one stands alone).
void expect_resolved(const WorkspaceTree& t, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = path_is_absolute(c.rel) ? resolve_in_root(t.root, c.rel) : resolve_in_root(t.root, t.at(c.rel));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error();
      EXPECT_EQ(*got, c.expect) << c.rel;
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel << " -> " << *got;
      EXPECT_EQ(got.error(), c.expect) << c.rel;
    }
  }
}

TEST(Resolve, RelativePathsInsideAndOutsideTheRoot) {
  WorkspaceTree t;
  const std::string& r = t.root;
  auto in = [&](const char* rel) { return t.at(rel); };
  std::vector<Case> cases = {
      {"", in(""), true},
      {".", in("."), true},
      {"sub/file.txt", in("sub/file.txt"), true},
      {"sub/./new/../other.txt", in("sub/other.txt"), true},  // "new" is missing: walked
      {"a b \xC3\xA9.txt", in("a b \xC3\xA9.txt"), true},
      {"new/deeper/n.txt", in("new/deeper/n.txt"), true},
      {"../x", kOutside, false},
      {"../Docs2/secret.txt", kOutside, false},
      {"../Docs2/new.txt", kOutside, false},
      {"a/../../x", kOutside, false},
      {"sub/../../outside/secret.txt", kOutside, false},
      {WorkspaceTree::join(t.outside, "secret.txt"), kOutside, false},
      {in("sub/file.txt"), in("sub/file.txt"), true},
      {in("sub/new.txt"), in("sub/new.txt"), true},
      {std::string("sub\0/../../x", 12), "file name contained an unexpected NUL byte", false},
      {std::string(300, 'n'), r + workspace::kPathSeparator + std::string(300, 'n'), true},  // the OS refuses it later
  };
#ifdef _WIN32
  cases.insert(cases.end(), {
      // The system folds ".." by text, so it finds the file: the path comes back as written.
      {"sub/./new/../file.txt", in("sub/./new/../file.txt"), true},
      {"..\\x", kOutside, false},
      {"C:\\windows", kOutside, false},
      {"C:\\windows\\never-there", kOutside, false},
  });
#else
  cases.insert(cases.end(), {
      {"sub/./new/../file.txt", r + "/sub/file.txt", true},  // "new" is missing: walked
      // A backslash is part of a name here.
      {"C:\\Windows\\x", r + "/C:\\Windows\\x", true},
      {"\\\\server\\share\\x", r + "/\\\\server\\share\\x", true},
      {"..\\x", r + "/..\\x", true},  // one name, not a step up
      {"/etc/passwd", kOutside, false},
      {"/etc/never-there", kOutside, false},
  });
#endif
  expect_resolved(t, cases);
}

TEST(Resolve, LinksInsideAndOutsideTheRoot) {
  WorkspaceTree t;
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  expect_resolved(t, {
                         {"link_in/file.txt", t.at("link_in/file.txt"), true},
                         {"link_in/new.txt", t.at("link_in/new.txt"), true},
                         {"link_out", kOutside, false},
                         {"link_out/new.txt", kOutside, false},
                         {"link_file_out", kOutside, false},
                         {"dangling", kOutside, false},
                         {"dangling_rel", kOutside, false},
                         {"dangling/x", kOutside, false},
                         {"loop", kOutside, false},
                         {"loop/x", kOutside, false},
                     });
}

TEST(Resolve, ExistingPathComesBackAsWrittenAndOnlyTheDefaultRootIsCreated) {
  WorkspaceTree t;
  // Once every step exists the OS resolves the path, and it stays as written.
  fs::create_directory(WorkspaceTree::path(t.at("sub/x")));
  EXPECT_EQ(resolve_in_root(t.root, t.at("sub/./x/../file.txt")).value(), t.at("sub/./x/../file.txt"));

  // A configured root that is gone (an unplugged disk, a removed folder) is
  // told as such and never made again, empty, in its place.
  std::string fresh = platform::path_to_utf8(t.base / "Fresh" / "Root");
  auto got = resolve_in_root(fresh, WorkspaceTree::join(fresh, "a.txt"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Root " + fresh + " is not available: ")) << got.error();
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(fresh)));

  const std::string first_use = shell::default_root_path();
  ASSERT_FALSE(fs::exists(WorkspaceTree::path(first_use)));
  auto made = resolve_in_root(first_use, WorkspaceTree::join(first_use, "a.txt"));
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(fs::is_directory(WorkspaceTree::path(first_use)));
}

TEST(Resolve, AbsoluteMissingPathMustBeSpeltLikeTheRoot) {
  WorkspaceTree t;
  // Same folder, other spelling.
  std::string spelt_other = platform::path_to_utf8(t.base) + WorkspaceTree::native("/./Docs/new.txt");
  EXPECT_EQ(resolve_in_root(t.root, t.at("new.txt")).value(), t.at("new.txt"));
  EXPECT_EQ(resolve_in_root(t.root, platform::path_to_utf8(t.base / "docs" / "new.txt")).error(), kOutside);
  // "." parts vanish, so this spelling is still the root's.
  EXPECT_TRUE(resolve_in_root(t.root, spelt_other).has_value());
}

TEST(Resolve, EachRootResolvesOnItsOwn) {
  WorkspaceTree t;
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  std::string other = platform::path_to_utf8(t.base / "Other");
  WorkspaceTree::put(other + "/o.txt", "other");
  fs::create_directory_symlink(other, t.root + "/to_other");
  std::vector<std::string> roots{t.root, other};

  // Through the first root's link into the second: the second root takes it.
  auto through = find_root_for_path(t.root + "/to_other/o.txt", roots);
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(through->first, other);
  EXPECT_EQ(through->second, t.root + "/to_other/o.txt");
  // A missing path is walked from the root as configured: no root spells it.
  EXPECT_FALSE(find_root_for_path(t.root + "/to_other/new.txt", roots).has_value());
  EXPECT_EQ(find_root_for_path(other + "/o.txt", roots)->first, other);

  // A root configured inside another one, really elsewhere through a link:
  // usable as itself, never from the outer root.
  const std::string shared = t.root + "/link_out";
  EXPECT_EQ(resolve_in_root(shared, shared + "/x.txt").value(), shared + "/x.txt");
  EXPECT_EQ(resolve_in_root(shared, shared + "/").value(), shared + "/");
  EXPECT_EQ(resolve_in_root(t.root, shared + "/x.txt").error(), kOutside);
  auto pending = find_root_for_path(shared + "/x.txt", {t.root, shared});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->first, shared);
  // Such a root that is missing is not made where its configured path leads.
  const std::string fresh = shared + "/fresh";
  EXPECT_FALSE(find_root_for_path(fresh + "/x", {t.root, fresh}).has_value());
  EXPECT_FALSE(fs::exists(t.outside + "/dir/fresh"));
}

TEST(Resolve, NestedRootsWithoutLinksResolveBothWays) {
  WorkspaceTree t;
  EXPECT_TRUE(resolve_in_root(t.root, t.at("sub/file.txt")).has_value());
  EXPECT_TRUE(resolve_in_root(t.at("sub"), t.at("sub/file.txt")).has_value());
  EXPECT_EQ(find_root_for_path(t.at("sub/file.txt"), {t.at("sub"), t.root})->first, t.at("sub"));
}

// Every spelling of a root, and what holds one, against what an entry
// command may touch. Roots: the tree's root, a link root inside it, and a
// real folder two levels down.
TEST(Resolve, TakesARootTellsRootsAndTheirHoldersUnderAnySpelling) {
  WorkspaceTree t;
  const std::string& r = t.root;
  auto in = [&](const char* rel) { return t.at(rel); };
  fs::create_directories(WorkspaceTree::path(in("Team/Inner")));
  fs::create_directories(WorkspaceTree::path(in("Team/other")));
  struct Case { std::string path; bool takes; };
  const Case cases[] = {
      {r, true}, {in(""), true}, {in("/."), true}, {in("sub/.."), true}, {in("sub/../../Docs"), true},
      {in("Team"), true}, {in("Team/Inner/"), true}, {platform::path_to_utf8(t.base), true},
      {in("Team/other"), false}, {in("sub"), false}, {in("sub/file.txt"), false}, {in("never/made"), false},
      {t.sibling, false},
  };
  const std::vector<std::string> roots{r, in("Team/Inner")};
  for (const auto& c : cases) EXPECT_EQ(takes_a_root(c.path, roots), c.takes) << c.path;
}

TEST(Resolve, TakesARootFollowsLinksToRootsButNotLinksInsideThem) {
  WorkspaceTree t;
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  const std::string& r = t.root;
  const std::string disk = (t.base / "disk").string();
  WorkspaceTree::put(disk + "/doc.md", "d");
  fs::create_directory_symlink(disk, r + "/Shared");
  fs::create_directory_symlink(disk, r + "/to_disk");
  fs::create_directory_symlink(r, r + "/self");
  fs::create_directories(r + "/Team/Inner");
  fs::create_directories(r + "/Team/other");
  fs::create_directory_symlink(r + "/Team", r + "/to_team");
  const std::vector<std::string> roots{r, r + "/Shared", r + "/Team/Inner"};
  struct Case { std::string path; bool takes; };
  const Case cases[] = {
      {r, true}, {r + "/", true}, {r + "//.", true}, {r + "/sub/..", true}, {r + "/sub/../../Docs", true},
      {r + "/self", true}, {r + "/self/", true}, {r + "/link_in/../self", true},
      {r + "/Shared", true}, {r + "/Shared/", true}, {r + "/to_disk", true}, {disk, true},
      {r + "/Team", true}, {r + "/Team/Inner/", true}, {r + "/to_team/Inner", true}, {t.base.string(), true},
      {r + "/Team/other", false}, {r + "/to_team", false}, {r + "/Shared/doc.md", false}, {r + "/Sharedx", false},
      {r + "/sub", false}, {r + "/sub/file.txt", false}, {r + "/link_in", false}, {r + "/link_in/file.txt", false},
      {r + "/dangling", false}, {r + "/loop", false}, {r + "/never/made", false}, {t.sibling, false},
  };
  for (const auto& c : cases) EXPECT_EQ(takes_a_root(c.path, roots), c.takes) << c.path;
}

TEST(Resolve, FindRootTakesTheFirstRootThatHoldsThePath) {
  WorkspaceTree t;
  std::vector<std::string> roots{t.sibling, t.root};
  auto hit = find_root_for_path(t.at("sub/file.txt"), roots);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, t.root);
  EXPECT_EQ(hit->second, t.at("sub/file.txt"));
  EXPECT_FALSE(find_root_for_path(WorkspaceTree::join(t.outside, "secret.txt"), roots).has_value());
}

TEST(RootArg, NormaliseAndChoose) {
  EXPECT_EQ(normalize_root_arg(" \t "), std::nullopt);
  EXPECT_EQ(normalize_root_arg("D:/Work//"), "D:/Work");
  EXPECT_EQ(normalize_root_arg("/"), "/");
#ifdef _WIN32
  EXPECT_EQ(normalize_root_arg("C:/"), "C:/") << "a drive root keeps its separator";
#else
  EXPECT_EQ(normalize_root_arg("C:/"), "C:");
#endif
  EXPECT_EQ(normalize_root_arg(" /a/b\\/ "), "/a/b");

  Roots roots{"/r/One", {"/r/One", "/r/Two"}};
  EXPECT_EQ(choose_root(roots, std::nullopt).value(), "/r/One");
  EXPECT_EQ(choose_root(roots, "  ").value(), "/r/One");
  EXPECT_EQ(choose_root(roots, "/r/Two/").value(), "/r/Two");
  EXPECT_EQ(choose_root(roots, "/r/two").error(), "Root not registered");
  EXPECT_EQ(choose_root(roots, "\\r\\Two").error(), "Root not registered");
}

TEST(EntryName, Validation) {
  struct Case { const char* name; const char* error; };
  const Case cases[] = {
      {"", "Name cannot be empty"},
      {" \xC2\xA0", "Name cannot be empty"},
      {" .. ", "Invalid name"},
      {".", "Invalid name"},
      {"a/b", "Name must not contain path separators"},
      {"a\\b", "Name must not contain path separators"},
      {"report.final.pdf", nullptr},
      {"...", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_entry_name(c.name);
    if (c.error == nullptr) EXPECT_TRUE(r.has_value()) << c.name;
    else EXPECT_EQ(r.has_value() ? "" : r.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velorin::workspace
