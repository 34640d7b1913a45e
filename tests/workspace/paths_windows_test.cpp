// The workspace's path grammar as Windows writes paths: drive roots, "\" and
// "/" both separating, drive letters without case, and real folders on the
// prefix's C: drive resolved inside a root however the root is spelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

// Checks the path functions on Windows spellings, first as pure text and then against real folders
// on drive C:. The first two tests need no disk: they split, compare and join paths and normalise
// root arguments. The last one builds a uniquely named tree, resolves candidates inside
// differently spelled roots through resolve_in_root, and removes the tree at the end. This helper
// turns a Resolved into its error text, empty on success, for comparisons and failure messages.
std::string error_of(const Resolved& r) { return r ? std::string() : r.error(); }

TEST(WindowsPaths, PartsSeparatorsAndPrefixes) {
  struct Case {
    const char* path;
    std::vector<std::string> parts;  // the root part's text first, then names
    bool absolute;
  };
  // The root part keeps its text as written, separator included, and a host with its share counts
  // as one part. Splitting does not fold "..": "a\..\b" stays three parts.
  const Case cases[] = {
      {"C:\\Docs", {"C:\\", "Docs"}, true},
      {"C:\\Docs\\", {"C:\\", "Docs"}, true},
      {"C:/Docs", {"C:/", "Docs"}, true},
      {"c:\\Docs\\a/b", {"c:\\", "Docs", "a", "b"}, true},
      {"C:\\", {"C:\\"}, true},
      {"C:", {"C:"}, true},  // drive-relative: still not a name
      {"\\\\host\\share\\x", {"\\\\host\\share\\", "x"}, true},
      {"\\\\?\\C:\\Docs", {"\\\\?\\C:\\", "Docs"}, true},
      {"\\Docs", {"\\", "Docs"}, true},
      {"a\\b/c", {"a", "b", "c"}, false},
      {"a\\..\\b", {"a", "..", "b"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& part : path_parts(c.path)) got.emplace_back(part.text);
    EXPECT_EQ(got, c.parts) << c.path;
    EXPECT_EQ(path_is_absolute(c.path), c.absolute) << c.path;
  }
  // Three spellings of one folder, and a drive letter in either case.
  for (const char* same : {"C:\\Docs\\", "C:/Docs", "c:\\Docs", "C:\\\\Docs"}) {
    EXPECT_TRUE(path_starts_with("C:\\Docs\\a.txt", same)) << same;
    // The rest comes back without a leading separator. "?" stands in for no match, so a missing
    // value fails the comparison.
    EXPECT_EQ(path_after("C:\\Docs\\sub\\a.txt", same).value_or("?"), "sub\\a.txt") << same;
  }
  // Comparison goes part by part: Docs2 starts with the letters of Docs but is another name.
  EXPECT_FALSE(path_starts_with("C:\\Docs2\\a.txt", "C:\\Docs"));
  EXPECT_FALSE(path_starts_with("D:\\Docs\\a.txt", "C:\\Docs"));
  EXPECT_FALSE(path_starts_with("C:\\docs\\a.txt", "C:\\Docs")) << "names compare exactly";
  // A separator is added only where the base lacks one, and an absolute second path replaces the
  // base altogether.
  EXPECT_EQ(path_join("C:\\Docs", "a.txt"), "C:\\Docs\\a.txt");
  EXPECT_EQ(path_join("C:\\", "a.txt"), "C:\\a.txt");
  EXPECT_EQ(path_join("C:\\Docs", "D:\\x"), "D:\\x");
  EXPECT_EQ(path_file_name("C:\\Docs\\a.txt").value_or(""), "a.txt");
  EXPECT_FALSE(path_file_name("C:\\"));
}

TEST(WindowsPaths, RootArgumentsKeepADrivesOwnSeparator) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Trailing separators go, even doubled ones, unless they belong to the root: "C:/" stays whole,
  // since "C:" alone is drive-relative.
  const Case cases[] = {
      {"D:/Work//", "D:/Work"}, {"C:\\Docs\\", "C:\\Docs"}, {"C:\\", "C:\\"}, {"C:/", "C:/"}, {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_root_arg(c.in).value_or("?"), c.out) << c.in;
}

TEST(WindowsPaths, ResolutionInsideARootOnTheDrive) {
  std::random_device rd;
  // The random number keeps a run apart from folders left by another.
  const std::string base = "C:\\velorin-paths-" + std::to_string(rd());
  fs::create_directories(base + "\\Docs\\sub");
  // A sibling whose name begins with the root's, so a plain text prefix test would wrongly take it
  // as inside.
  fs::create_directories(base + "\\Docs2");
  std::ofstream(base + "\\Docs\\sub\\a.txt") << "x";
  struct Case {
    std::string root;
    std::string candidate;
    std::optional<std::string> error;
  };
  const std::string docs = base + "\\Docs";
  // substr(3) drops "C:\", so the same folder is spelled with forward slashes around its name.
  const std::string forward = "C:/" + base.substr(3) + "/Docs";
  // For "sub\..\..\x" the first ".." returns to Docs and the second leaves it, so the path is
  // refused although it starts inside. A missing file is no error by itself.
  const Case cases[] = {
      {docs, "sub\\a.txt", std::nullopt},
      {docs, "sub/a.txt", std::nullopt},
      {docs + "\\", "sub\\a.txt", std::nullopt},
      {forward, "sub\\a.txt", std::nullopt},
      {docs, "new\\b.txt", std::nullopt},  // missing: folded by text
      {docs, "..\\Docs2\\x", std::string("Path outside root")},
      {docs, base + "\\Docs2", std::string("Path outside root")},
      {docs, "sub\\..\\..\\x", std::string("Path outside root")},
      {docs, docs + "\\sub\\a.txt", std::nullopt},  // absolute, inside
  };
  for (const auto& c : cases) {
    auto got = resolve_in_root(c.root, c.candidate);
    if (c.error) {
      EXPECT_EQ(error_of(got), *c.error) << c.root << " + " << c.candidate;
    } else {
      EXPECT_TRUE(got) << c.root << " + " << c.candidate << ": " << error_of(got);
    }
  }
  // A drive root is a root like any other.
  auto in_drive = resolve_in_root("C:\\", base.substr(3) + "\\Docs\\sub\\a.txt");
  EXPECT_TRUE(in_drive) << error_of(in_drive);
  // True for a folder that is a root or lies above one, however it is spelled; a folder below a
  // root takes none.
  EXPECT_TRUE(takes_a_root(docs, {docs + "\\"}));
  EXPECT_TRUE(takes_a_root(base, {forward})) << "a folder above a root";
  EXPECT_FALSE(takes_a_root(docs + "\\sub", {docs}));
  // The checks above are EXPECTs, so a failed one still reaches this cleanup, and the error_code
  // form keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace velorin::workspace
