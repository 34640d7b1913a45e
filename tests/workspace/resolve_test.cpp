// resolve_in_root and its neighbours against a tree with links.
#include <gtest/gtest.h>

#include "tests/workspace/tree.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

constexpr const char* kOutside = "Path outside root";

TEST(Resolve, RelativePathsInsideAndOutsideTheRoot) {
  WorkspaceTree t;
  const std::string& r = t.root;
  struct Case { std::string rel; std::string expect; bool ok; };
  const Case cases[] = {
      {"", r + "/", true},
      {".", r + "/.", true},
      {"sub/file.txt", r + "/sub/file.txt", true},
      {"sub/./new/../file.txt", r + "/sub/file.txt", true},  // "new" is missing: walked
      {"sub/./new/../other.txt", r + "/sub/other.txt", true},
      {"a b \xC3\xA9.txt", r + "/a b \xC3\xA9.txt", true},
      {"new/deeper/n.txt", r + "/new/deeper/n.txt", true},
      {"link_in/file.txt", r + "/link_in/file.txt", true},
      {"link_in/new.txt", r + "/link_in/new.txt", true},
      {"C:\\Windows\\x", r + "/C:\\Windows\\x", true},      // a plain name here
      {"\\\\server\\share\\x", r + "/\\\\server\\share\\x", true},
      {"..\\x", r + "/..\\x", true},                        // one name, not a step up
      {"../x", kOutside, false},
      {"../Docs2/secret.txt", kOutside, false},
      {"../Docs2/new.txt", kOutside, false},
      {"a/../../x", kOutside, false},
      {"sub/../../outside/secret.txt", kOutside, false},
      {"link_out", kOutside, false},
      {"link_out/new.txt", kOutside, false},
      {"link_file_out", kOutside, false},
      {"dangling", kOutside, false},
      {"dangling_rel", kOutside, false},
      {"dangling/x", kOutside, false},
      {"loop", kOutside, false},
      {"loop/x", kOutside, false},
      {"/etc/passwd", kOutside, false},
      {"/etc/never-there", kOutside, false},
      {t.outside + "/secret.txt", kOutside, false},
      {r + "/sub/file.txt", r + "/sub/file.txt", true},
      {r + "/sub/new.txt", r + "/sub/new.txt", true},
      {std::string("sub\0/../../x", 12), "file name contained an unexpected NUL byte", false},
      {std::string(300, 'n'), r + "/" + std::string(300, 'n'), true},  // the OS refuses it later
  };
  for (const auto& c : cases) {
    auto got = resolve_in_root(r, r + "/" + c.rel);
    if (c.rel.starts_with('/')) got = resolve_in_root(r, c.rel);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error();
      EXPECT_EQ(*got, c.expect) << c.rel;
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel << " -> " << *got;
      EXPECT_EQ(got.error(), c.expect) << c.rel;
    }
  }
}

TEST(Resolve, ExistingPathComesBackAsWrittenAndMissingRootIsCreated) {
  WorkspaceTree t;
  // Once every step exists the OS resolves the path, and it stays as written.
  fs::create_directory(t.root + "/sub/x");
  EXPECT_EQ(resolve_in_root(t.root, t.root + "/sub/./x/../file.txt").value(), t.root + "/sub/./x/../file.txt");

  std::string fresh = (t.base / "Fresh" / "Root").string();
  auto got = resolve_in_root(fresh, fresh + "/a.txt");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, fresh + "/a.txt");
  EXPECT_TRUE(fs::is_directory(fresh));
}

TEST(Resolve, AbsoluteMissingPathMustBeSpeltLikeTheRoot) {
  WorkspaceTree t;
  std::string spelt_other = t.base.string() + "/./Docs/new.txt";  // same folder, other spelling
  EXPECT_EQ(resolve_in_root(t.root, t.root + "/new.txt").value(), t.root + "/new.txt");
  EXPECT_EQ(resolve_in_root(t.root, (t.base / "docs" / "new.txt").string()).error(), kOutside);
  // "." parts vanish, so this spelling is still the root's.
  EXPECT_TRUE(resolve_in_root(t.root, spelt_other).has_value());
}

TEST(Resolve, RootReachedThroughAnotherRootsLinkIsRefused) {
  WorkspaceTree t;
  std::string other = (t.base / "Other").string();
  WorkspaceTree::put(other + "/o.txt", "other");
  fs::create_directory_symlink(other, t.root + "/to_other");
  std::vector<std::string> roots{t.root, other};

  // Through the first root's link into the second: neither root takes it.
  EXPECT_FALSE(find_root_for_path(t.root + "/to_other/o.txt", roots).has_value());
  EXPECT_FALSE(find_root_for_path(t.root + "/to_other/new.txt", roots).has_value());
  // The second root's own path is fine.
  auto direct = find_root_for_path(other + "/o.txt", roots);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->first, other);

  // A root configured inside another root but really elsewhere through a link.
  std::vector<std::string> linked{t.root, t.root + "/link_out"};
  EXPECT_EQ(resolve_in_roots(linked, t.root + "/link_out", t.root + "/link_out/x.txt").error(), kOutside);
  EXPECT_EQ(resolve_in_roots(linked, t.root + "/link_out", t.root + "/link_out/").error(), kOutside);
  // Such a root that is missing is refused before it could be created out there.
  std::vector<std::string> linked_missing{t.root, t.root + "/link_out/fresh"};
  EXPECT_EQ(resolve_in_roots(linked_missing, linked_missing[1], linked_missing[1] + "/").error(), kOutside);
  EXPECT_FALSE(find_root_for_path(linked_missing[1] + "/x", linked_missing).has_value());
  EXPECT_FALSE(fs::exists(t.outside + "/dir/fresh"));

  // Nested roots without links are fine both ways.
  std::vector<std::string> nested{t.root, t.root + "/sub"};
  EXPECT_TRUE(resolve_in_roots(nested, t.root, t.root + "/sub/file.txt").has_value());
  EXPECT_TRUE(resolve_in_roots(nested, t.root + "/sub", t.root + "/sub/file.txt").has_value());
}

TEST(Resolve, FindRootTakesTheFirstRootThatHoldsThePath) {
  WorkspaceTree t;
  std::vector<std::string> roots{t.sibling, t.root};
  auto hit = find_root_for_path(t.root + "/sub/file.txt", roots);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, t.root);
  EXPECT_EQ(hit->second, t.root + "/sub/file.txt");
  EXPECT_FALSE(find_root_for_path(t.outside + "/secret.txt", roots).has_value());
}

TEST(RootArg, NormaliseAndChoose) {
  EXPECT_EQ(normalize_root_arg(" \t "), std::nullopt);
  EXPECT_EQ(normalize_root_arg("D:/Work//"), "D:/Work");
  EXPECT_EQ(normalize_root_arg("/"), "/");
  EXPECT_EQ(normalize_root_arg("C:/"), "C:");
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
