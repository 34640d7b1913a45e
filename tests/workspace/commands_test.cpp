// The five file commands through the command table, with the settings on
// disk naming the tree's root.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/opener.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/dispatch.h"
#include "tests/workspace/tree.h"
#include "workspace/base64.h"
#include "workspace/commands.h"
#include "workspace/files.h"
#include "workspace/filters.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::TestEnv;
using testing::WorkspaceTree;

// Stands in for the system opener so that no program is started. A path is recorded before the
// outcome is decided, so a failed open is counted in `opened` as well.
class FakeOpener : public platform::Opener {
 public:
  std::expected<void, std::string> open_path(const std::string& path) override {
    opened.push_back(path);
    // An empty `error` means success; a test sets it to make later opens fail with that text.
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
  std::vector<std::string> opened;
  std::string error;
};

// Fixture that drives the commands by name, as the page would. SetUp writes the settings and fills
// the table, call() runs one command in `env`, and error_of() turns the reply into text that can
// be compared.
class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second root is named in the settings but not created, which lets a test see how a
    // registered but missing root is answered.
    roots = {t.root, WorkspaceTree::join(platform::path_to_utf8(t.base), "Second")};
    // The settings must be on disk before a command runs. `root_path` is the first root, and a
    // call without `rootPath` is answered from it.
    t.home.write(".velorin-desktop/config.json", Json{{"root_path", t.root}, {"root_paths", roots}}.dump());
    workspace::register_workspace_commands(table, opener);
  }

  // Runs one command and hands back its answer as plain JSON. An unregistered name gives an error
  // reply, so a test that expects success shows the missing name instead of dereferencing null.
  Reply call(const std::string& name, Json args = Json::object()) {
    const shell::CommandBody* body = table.find(name);
    if (body == nullptr) return fail("no command " + name);
    // As the page reads it: an answer written straight to text, parsed.
    Reply r = run_command(*body, Args(name, std::move(args)), env.env);
    // A body may answer with ready-made text, on which at() and == would not work; answer_value
    // gives the JSON value for either kind.
    if (r) *r = shell::answer_value(*r);
    return r;
  }
  // Wraps a success as "<ok ...>", so that comparing it with an expected error fails and shows the
  // answer. A command that answers null gives "<ok null>".
  static std::string error_of(const Reply& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
  static std::string native(std::string_view rel) { return WorkspaceTree::native(rel); }
  static fs::path path(const std::string& utf8) { return WorkspaceTree::path(utf8); }

  // Every command on `p`: none may answer, read or change anything outside
  // the roots, and each refused path is refused by all of them.
  void expect_confined(const std::vector<std::string>& refused, const std::vector<std::string>& contained) {
    // Taken before the first call and compared after the last one, so a change outside made by any
    // call in between shows up.
    const auto before = t.outside_snapshot();
    const std::string payload = workspace::base64_encode("pwned");
    // Makes seven calls for a path and passes each reply to `check`. Writing and folder creation
    // are tried twice, with the path as the target itself and as the parent of a new entry,
    // because a check on one does not prove the other.
    auto each_command = [&](const std::string& p, auto&& check) {
      check("list_dir", call("list_dir", {{"path", p}}));
      check("read_file", call("read_file", {{"relPath", p}}));
      check("write_file", call("write_file", {{"relPath", p + "/w.txt"}, {"dataBase64", payload}}));
      check("write_file", call("write_file", {{"relPath", p}, {"dataBase64", payload}}));
      check("create_folder", call("create_folder", {{"name", p}}));
      check("create_folder", call("create_folder", {{"name", "made"}, {"parent", p}}));
      check("open_path", call("open_path", {{"relPath", p}}));
    };
    ::testing::internal::CaptureStdout();  // create_folder's trace lines
    for (const auto& p : refused) {
      each_command(p, [&](const char* cmd, const Reply& r) {
        // The message shows 60 characters at most, since the generated deep paths run to
        // thousands.
        EXPECT_FALSE(r.has_value()) << cmd << " accepted " << p.substr(0, 60) << ": " << error_of(r);
      });
    }
    // These paths may succeed or fail, depending on the system. What counts is that a successful
    // answer does not hold the marker text SECRET.
    for (const auto& p : contained) {
      each_command(p, [&](const char* cmd, const Reply& r) {
        if (r) {
          EXPECT_EQ(r->dump().find("SECRET"), std::string::npos) << cmd << " " << p;
        }
      });
    }
    ::testing::internal::GetCapturedStdout();
    // The separator is part of the prefix because the root's text alone would also match a
    // sibling: "/b/Docs2/x" starts with "/b/Docs" but not with "/b/Docs/". With nothing opened the
    // check holds trivially.
    EXPECT_TRUE(std::all_of(opener.opened.begin(), opener.opened.end(),
                            [&](auto& o) { return o.starts_with(t.root + workspace::kPathSeparator); }));
    EXPECT_EQ(t.outside_snapshot(), before);
    EXPECT_TRUE(fs::is_directory(path(t.root))) << "the root itself is never replaced";
  }

  // name -> DirItem of a listing answer.
  static std::map<std::string, Json> items_by_name(const Json& listing) {
    // Keyed by name, so two listings compare equal whatever their order. A repeated name would
    // keep the later item, so entries have to be counted on the listing itself.
    std::map<std::string, Json> out;
    for (const auto& item : listing.at("items")) out[item.at("name").get<std::string>()] = item;
    return out;
  }

  WorkspaceTree t;
  std::vector<std::string> roots;
  // The commands keep using this object after registration: a test that sets `error` later sees it
  // take effect. Declared before `table`, it is destroyed after it.
  FakeOpener opener;
  shell::CommandTable table;
  TestEnv env;
};

TEST_F(WorkspaceCommands, HostilePathsNeverReachOutsideTheRoots) {
  // The explicit length keeps what follows the NUL: 3 for "sub", 1 for the NUL and 25 for the rest
  // make 29. Built from the literal alone, the string would end at "sub".
  const std::string nul_path("sub\0/../../outside/secret.txt", 29);
  std::vector<std::string> refused = {
      "..", "../..", "../outside", "../outside/secret.txt", "../outside/new.txt", "../Docs2",
      "../Docs2/secret.txt", "../Docs2/new.txt", "./../outside", "sub/../../outside/secret.txt",
      "sub/./../..//outside/new", "a/../../x", "/etc/passwd", "/etc", "/",
      WorkspaceTree::join(t.outside, "secret.txt"), WorkspaceTree::join(t.outside, "new.txt"),
      WorkspaceTree::join(t.sibling, "secret.txt"), WorkspaceTree::join(t.sibling, "new.txt"), nul_path, [] {
        std::string deep;
        for (int i = 0; i < 2100; ++i) deep += "a/";
        // One step more up than down: 2100 levels in and 2101 out end one level above the root,
        // where "outside" lies. A check that stopped counting at some depth would miss it.
        for (int i = 0; i < 2101; ++i) deep += "../";
        return deep + "outside";
      }(),
  };
  // Shaped like escapes elsewhere, plain names here: allowed, and inside.
  std::vector<std::string> contained = {
      "%2e%2e/outside", "~/x", std::string(200, 'n'), "sub/../new", "link_out/../new.txt",
      "link_out/../secret.txt",  // refused where the OS finds the outside file, else walked back inside
      [] {
        std::string deep;  // far past the OS limit; must be judged in one pass, not level by level
        // 20000 times "d/" plus "x" gives a path of 40001 characters.
        for (int i = 0; i < 20000; ++i) deep += "d/";
        return deep + "x";
      }(),
  };
#ifdef _WIN32
  // "\\" separates and a drive starts a path here.
  refused.insert(refused.end(), {"..\\outside\\secret.txt", "C:\\..\\..\\outside", "C:\\windows", "sub\\..\\.."});
#else
  // Backslash and colon are ordinary name characters here, so each of these is a single odd name
  // directly under the root and cannot climb.
  contained.insert(contained.end(), {"..\\outside\\secret.txt", "C:\\..\\..\\outside", "\\\\server\\share\\x"});
#endif
  // The lists are run together, so the snapshot comparison covers the writes tried through both.
  expect_confined(refused, contained);
}

TEST_F(WorkspaceCommands, LinksNeverLeadOutsideTheRoots) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  // Links are tried as the last part, with a trailing slash and as a parent, since a resolver may
  // treat these differently. The contained list is empty: all of these have to be refused.
  expect_confined({"link_out", "link_out/", "link_out/new.txt", "link_file_out", "dangling", "dangling/x", "dangling_rel",
                   "loop", "loop/x"},
                  {});
}

TEST_F(WorkspaceCommands, ListDirAnswersItemsOfTheChosenRoot) {
  // Five bytes of content, which the size of n.txt is checked against below.
  WorkspaceTree::put(t.at("sub/deeper/n.txt"), "12345");
  auto top = call("list_dir");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->at("path"), t.root);
  EXPECT_EQ(top->at("root"), t.root);
  auto items = items_by_name(*top);
  EXPECT_EQ(items.at("sub"), (Json{{"is_dir", true}, {"name", "sub"}, {"rel", "sub"}, {"size", 0}}));
  EXPECT_EQ(items.at("a b \xC3\xA9.txt").at("size"), 16);

  // The doubled separator comes back in `path` and `rel`: the answer repeats the path as it was
  // asked for and does not tidy it.
  auto nested = call("list_dir", {{"path", native("sub//deeper")}});
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->at("path"), t.at("sub//deeper"));
  EXPECT_EQ(items_by_name(*nested).at("n.txt"),
            (Json{{"is_dir", false}, {"name", "n.txt"}, {"rel", native("sub//deeper/n.txt")}, {"size", 5}}));

  // "." lists the same entries as no path at all, yet `path` still carries the dot as written.
  auto dot = call("list_dir", {{"path", "."}});
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->at("path"), t.at("."));
  EXPECT_EQ(dot->at("items").size(), top->at("items").size());

  // A folder that does not exist is answered with an empty list, not an error, and so is a path
  // that names a file.
  auto missing = call("list_dir", {{"path", native("nope/never")}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (Json{{"items", Json::array()}, {"path", t.at("nope/never")}, {"root", t.root}}));
  auto file = call("list_dir", {{"path", "sub/deeper/n.txt"}});
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->at("items").empty());

  // The second root is missing: told so, and not made again.
  EXPECT_TRUE(error_of(call("list_dir", {{"rootPath", roots[1] + "//"}})).starts_with("Root " + roots[1] + " is not available: "));
  // Checked right after the refusal and before the test makes the folder itself; otherwise a
  // listing that created the root would go unnoticed.
  EXPECT_FALSE(fs::exists(path(roots[1])));
  fs::create_directories(path(roots[1]));
  auto second = call("list_dir", {{"rootPath", roots[1] + "//"}});
  ASSERT_TRUE(second) << second.error();
  // The request ended in "//", but the answer names the root as the settings spell it, so trailing
  // separators do not matter when the root is matched.
  EXPECT_EQ(second->at("root"), roots[1]);
  // Being a folder next to the root is not enough; the root must be listed in the settings.
  EXPECT_EQ(error_of(call("list_dir", {{"rootPath", t.sibling}})), "Root not registered");
  EXPECT_EQ(error_of(call("list_dir", {{"path", ".."}})), "Path outside root");
  // rfind with position 0 is a prefix test. The rest of the message is left open.
  EXPECT_EQ(error_of(call("list_dir", {{"path", 3}})).rfind("invalid args `path` for command `list_dir`", 0), 0u);
}

// Asked for a locale's order, the items come folders first and then as that
// locale orders names (no numeric order, case after letters); a tag no
// collation exists for, or no tag, leaves the folder's own order. Every
// entry's fields are those of the plain listing.
TEST_F(WorkspaceCommands, ListDirAnswersInTheOrderOfALocale) {
  // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the "c" of "clair" is one.
  for (const char* name : {"Zeta.txt", "a9.txt", "\xC3\xA9" "clair.txt", "alpha.txt", "a10.txt", "Beta.txt"}) {
    WorkspaceTree::put(t.at(std::string("order/") + name), name);
  }
  fs::create_directories(path(t.at("order/zdir")));
  fs::create_directories(path(t.at("order/Adir")));
  auto names_of = [](const Reply& r) {
    std::vector<std::string> names;
    for (const auto& item : r->at("items")) names.push_back(item.at("name"));
    return names;
  };
  auto plain = call("list_dir", {{"path", "order"}});
  ASSERT_TRUE(plain) << plain.error();
  auto ordered = call("list_dir", {{"path", "order"}, {"collation", "en-US"}});
  ASSERT_TRUE(ordered) << ordered.error();
  // In "a10" and "a9" the digit 1 sorts before 9, so a10 comes first. The accented name sorts as
  // an e, between Beta and Zeta; in plain byte order it would come last.
  EXPECT_EQ(names_of(ordered), (std::vector<std::string>{"Adir", "zdir", "a10.txt", "a9.txt", "alpha.txt", "Beta.txt",
                                                         "\xC3\xA9" "clair.txt", "Zeta.txt"}));
  // The maps ignore order, so this shows that sorting changed no field and lost no entry.
  EXPECT_EQ(items_by_name(*ordered), items_by_name(*plain));
  EXPECT_EQ(ordered->at("path"), plain->at("path"));

  auto unknown = call("list_dir", {{"path", "order"}, {"collation", "not a tag!"}});
  ASSERT_TRUE(unknown) << unknown.error();
  // Rests on two readings of an unchanged folder giving the same order.
  EXPECT_EQ(names_of(unknown), names_of(plain));
}

// A large folder is keyed, sorted and merged in batches on several threads:
// every entry comes once, folders first, in order across every batch, and
// names the locale does not tell apart (the composed and decomposed forms
// of one accent) in the folder's own order, whichever batch each came in.
TEST_F(WorkspaceCommands, ListDirOrdersALargeFolderWhole) {
  constexpr int kCount = 20000;
  fs::create_directories(path(t.at("large")));
  // Every seventh number is a folder, and odd numbers get a capital letter. Five padded digits
  // make text order equal number order, and case weighs less than digits, so folders run d00000,
  // D00007, d00014.
  auto name_of = [](int n) {
    char name[32];
    std::snprintf(name, sizeof name, n % 7 == 0 ? (n % 2 ? "D%05d" : "d%05d") : (n % 2 ? "F%05d.md" : "f%05d.md"), n);
    return std::string(name);
  };
  // 7919 shares no factor with 20000, so the product modulo kCount reaches every n exactly once:
  // 0, 7919, 15838, 3757 and so on. The largest product, about 158 million, fits an int.
  for (int i = 0; i < kCount; ++i) {
    // Made out of order, and upper and lower case by turns.
    const int n = (i * 7919) % kCount;
    if (n % 7 == 0) {
      fs::create_directory(path(t.at("large/" + name_of(n))));
    } else {
      std::ofstream(path(t.at("large/" + name_of(n)))).put('x');
    }
  }
  std::vector<std::string> expected;
  // Pass 0 collects the 2858 folders and pass 1 the 17142 files, each in number order, which is
  // the order the sorted listing must have.
  for (int pass = 0; pass < 2; ++pass) {
    for (int n = 0; n < kCount; ++n) {
      if ((n % 7 == 0) == (pass == 0)) expected.push_back(name_of(n));
    }
  }
  std::vector<std::pair<std::string, std::string>> ties;
#ifndef _WIN32
  // The system's own sort keys there may tell the two forms apart.
  for (int i = 0; i < 1000; ++i) {
    // Starting at 1000 keeps the number at four digits, so the stems sort in the order they are
    // made. "tie" sorts after "f", so these pairs belong at the end of the expected list.
    const std::string stem = "tie" + std::to_string(1000 + i) + "-";
    // The same visible letter twice: U+00E9 as one character, then "e" followed by the combining
    // accent U+0301. As bytes they are two different file names.
    ties.emplace_back(stem + "\xC3\xA9", stem + "e\xCC\x81");
    for (const auto& n : {ties.back().first, ties.back().second}) std::ofstream(path(t.at("large/" + n))).put('x');
  }
#endif
  auto plain = call("list_dir", {{"path", "large"}});
  ASSERT_TRUE(plain) << plain.error();
  std::map<std::string, std::size_t> read_at;
  // The size passed is the one before the insertion, so the first item gets 0, the next 1, and so
  // on: its position in the unsorted listing.
  for (const auto& item : plain->at("items")) read_at.emplace(item.at("name"), read_at.size());
  for (const auto& [composed, decomposed] : ties) {
    // The folder's own order is up to the file system, so the expected order of a pair is taken
    // from the plain listing.
    const bool composed_first = read_at.at(composed) < read_at.at(decomposed);
    expected.push_back(composed_first ? composed : decomposed);
    expected.push_back(composed_first ? decomposed : composed);
  }

  auto ordered = call("list_dir", {{"path", "large"}, {"collation", "en"}});
  ASSERT_TRUE(ordered) << ordered.error();
  const Json& items = ordered->at("items");
  // Compared before indexing: a lost or repeated entry is reported as a wrong count, and items[i]
  // stays in range.
  ASSERT_EQ(items.size(), expected.size());
  // ASSERT stops at the first mismatch; one shifted entry would otherwise report thousands of
  // lines.
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(items[i].at("name"), expected[i]) << "at " << i;
  EXPECT_EQ(items_by_name(*ordered), items_by_name(*plain));
}

// The listing's text is the JSON library's own writing of the same value,
// byte for byte, whatever the names hold; each entry as the file system
// tells it.
TEST_F(WorkspaceCommands, ListDirTextIsTheLibrarysWritingOfTheEntries) {
  std::vector<std::string> odd = {"plain.txt", ".hidden", "sp ace", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80.md",
                                  "12345678901234567890-long-name-past-eight-bytes"};
#ifndef _WIN32
  // Names that need JSON escapes or are not valid UTF-8, such as a three-byte character without
  // its last byte. They are left out on Windows, which does not allow several of these characters
  // in names.
  for (const char* n : {"quo\"te", "back\\slash", "new\nline", "tab\tx", "ctl\x01\x1f\x7f", "bad\xFFutf8", "cut\xE2\x82",
                        "sixteen-bytes-\"-quote-after-8"}) {
    odd.push_back(n);
  }
#endif
  // Each file holds its own name, so its expected size is the byte length of the raw name. A
  // repaired name can be longer: one bad byte becomes three.
  for (const auto& n : odd) WorkspaceTree::put(t.at("odd/" + n), n);
  fs::create_directory(path(t.at("odd/a folder")));

  // The body is run directly because call() parses the answer, and this test needs the text
  // exactly as written.
  const shell::CommandBody* body = table.find("list_dir");
  ASSERT_NE(body, nullptr);
  // Each entry's path from the root is the folder's as written, and its name.
  const std::pair<const char*, std::string> folders[] = {{"odd", native("odd/")}, {"./odd/", "odd/"}};
  for (const auto& [where, rel_prefix] : folders) {
    Reply raw = run_command(*body, Args("list_dir", Json{{"path", where}}), env.env);
    ASSERT_TRUE(raw) << raw.error();
    const std::string text = shell::answer_text(*raw);
    const Json value = Json::parse(text);
    // Parsing the text and writing the value again gives the same bytes only if key order, escapes
    // and number format all match the library's.
    EXPECT_EQ(shell::answer_text(value), text) << "written as the library writes the value";

    Json expected_items = Json::array();
    for (const auto& entry : fs::directory_iterator(path(t.at("odd")))) {
      std::string name = platform::path_to_utf8(entry.path().filename());
      std::string shown = platform::utf8_sanitize(name);
      bool dir = entry.is_directory();
      // The prefix is joined to the raw name before the repair, while the size comes from the raw
      // name and is 0 for a folder.
      expected_items.push_back(Json{{"is_dir", dir},
                                    {"name", shown},
                                    {"rel", platform::utf8_sanitize(rel_prefix + name)},
                                    {"size", dir ? 0 : name.size()}});
    }
    // Neither side promises an order. Sorting by `rel` works for both, since all entries of one
    // listing share the prefix.
    auto by_name = [](Json items) {
      std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) { return a.at("rel") < b.at("rel"); });
      return items;
    };
    EXPECT_EQ(by_name(value.at("items")), by_name(expected_items)) << where;
    EXPECT_EQ(value.at("root"), t.root);
  }
}

TEST_F(WorkspaceCommands, ListDirShowsLinksAsTheyAre) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  auto top = call("list_dir");
  ASSERT_TRUE(top) << top.error();
  auto items = items_by_name(*top);
  EXPECT_EQ(items.at("link_in"), (Json{{"is_dir", false}, {"name", "link_in"}, {"rel", "link_in"}, {"size", 0}}));
  // A followed link would show the length of the target's contents, which is not 0.
  EXPECT_EQ(items.at("link_file_in").at("size"), 0) << "links are not followed";
  EXPECT_EQ(items.at("dangling").at("is_dir"), false) << "listed like any entry";
}

TEST_F(WorkspaceCommands, ReadFileFollowsTheTypeTable) {
  std::string utf8_cut(8191, 'a');
  utf8_cut += "\xC3\xA9 and more";  // the two-byte character straddles byte 8192
  struct Case { std::string name; std::string bytes; std::string kind; std::string mime; };
  // An extension the table knows settles the kind whatever the bytes are: data.json stays text
  // despite its \xFF, and .CSS counts as .css. For the others the content decides, so cut.log
  // becomes binary when the first 8192 bytes end halfway through a character.
  const std::vector<Case> cases = {
      {"note.txt", "hello", "text", "text/plain"},
      {"page.htm", "<p>x</p>", "text", "text/plain"},
      {"page.html", "<p>x</p>", "text", "text/html"},
      {"style.CSS", "a{}", "text", "text/css"},
      {"photo.JPG", "\xFF\xD8\xFF", "image", "image/jpeg"},
      {"doc.pdf", "%PDF-1", "pdf", "application/pdf"},
      {"Makefile", "all:", "text", "text/plain"},
      {".hidden", "", "text", "text/plain"},
      {"blob.dat", std::string("\x00\xFF\x10", 3), "binary", "application/octet-stream"},
      {"cut.log", utf8_cut, "binary", "application/octet-stream"},
      {"data.json", "\xFF not utf8", "text", "text/plain"},
  };
  for (const auto& c : cases) {
    WorkspaceTree::put(t.at("types/" + c.name), c.bytes);
    auto r = call("read_file", {{"relPath", "types/" + c.name}});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->at("kind"), c.kind) << c.name;
    EXPECT_EQ(r->at("mime"), c.mime) << c.name;
    EXPECT_EQ(r->at("name"), c.name);
    if (c.kind == "text") {
      // The five are kind, mime, name, text and truncated, so a text answer carries no data_base64
      // beside its text.
      EXPECT_EQ(r->size(), 5u) << c.name;
      EXPECT_EQ(r->at("truncated"), false);
    } else {
      EXPECT_EQ(r->at("data_base64"), workspace::base64_encode(c.bytes)) << c.name;
    }
  }
  auto lossy = call("read_file", {{"relPath", "types/data.json"}});
  // The single invalid byte comes back as U+FFFD, three bytes in UTF-8, and the text around it is
  // kept.
  EXPECT_EQ(lossy->at("text"), "\xEF\xBF\xBD not utf8");
  // The answer's text is written straight: every character that needs an
  // escape comes back as it was.
  std::string awkward = "q\"b\\s/\x01\x1f\b\f\n\r\t\x7f \xC3\xA9 \xF0\x9F\x98\x80 \u2028 end";
  WorkspaceTree::put(t.at("types/awkward.txt"), awkward);
  auto escaped = call("read_file", {{"relPath", "types/awkward.txt"}});
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->at("text"), awkward);
}

// get_file_filters is answered where the call arrives, with the lists' answer.
TEST_F(WorkspaceCommands, FileFiltersAnswerAtOnce) {
  EXPECT_TRUE(table.at_once("get_file_filters"));
  EXPECT_FALSE(table.at_once("read_file"));
  auto r = call("get_file_filters");
  ASSERT_TRUE(r) << r.error();
  // Compared with the function's own result, so the lists can change without touching this test.
  EXPECT_EQ(*r, workspace::get_file_filters());
}

// read_file's bytes form answers what read_file does, its bulk apart: the
// same text, the same bytes, the same members and the same refusals.
TEST_F(WorkspaceCommands, ReadFileBytesFormMatchesItsAnswer) {
  std::string every_byte;
  // All 256 byte values in a row, so a byte that is dropped, escaped or converted on the way shows
  // up in the comparison.
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // Bytes 0 to 19 are x and bytes 20 to 22 the euro sign, so a limit of 21 keeps just its first
  // byte. Both forms must end the text in the same way.
  std::string cut(20, 'x');
  cut += "\xE2\x82\xAC tail";  // the limit below falls inside the three-byte character
  struct Case { std::string name; std::string bytes; std::optional<std::uint64_t> max; };
  const std::vector<Case> cases = {
      {"photo.png", every_byte + every_byte, {}}, {"doc.pdf", "%PDF-1.4\n" + every_byte, {}},
      {"note.md", "# title\n\xC3\xA9t\xC3\xA9\n", {}}, {"cut.txt", cut, 21u},
      {"bad.json", "{\"a\": \"\xFF\xFE\"}", {}}, {"empty.txt", "", {}},
      {"blob.dat", std::string("\x00\xFF\x10", 3), {}},
  };
  const shell::BytesBody* bytes_form = table.find_bytes("read_file");
  ASSERT_NE(bytes_form, nullptr);
  for (const auto& c : cases) {
    WorkspaceTree::put(t.at("bytes/" + c.name), c.bytes);
    Json args{{"relPath", "bytes/" + c.name}};
    // Without a limit the key is left out altogether, so the command's default applies.
    if (c.max) args["maxBytes"] = *c.max;
    auto whole = call("read_file", args);
    ASSERT_TRUE(whole) << c.name << ": " << whole.error();
    shell::BytesReply apart = run_command(*bytes_form, Args("read_file", args), env.env);
    ASSERT_TRUE(apart) << c.name << ": " << apart.error();
    // What is left after removing the bulk is what the bytes form must answer. Erasing a key that
    // is absent does nothing, so the same two lines serve text and images.
    Json rest = *whole;
    rest.erase("text");
    rest.erase("data_base64");
    EXPECT_EQ(apart->answer, rest) << c.name;
    const std::string kind = whole->at("kind");
    if (kind == "binary") {
      EXPECT_EQ(apart->bytes, nullptr) << "a file no preview shows is not handed over";
      continue;
    }
    // Must hold before the pointer is used. An empty file has to give an empty string here, not
    // null.
    ASSERT_NE(apart->bytes, nullptr) << c.name;
    if (kind == "text") {
      // Compared with the answer's text, not with the file: for bad.json the invalid bytes have
      // already been replaced, which is also why the type can promise UTF-8.
      EXPECT_EQ(*apart->bytes, whole->at("text").get<std::string>()) << c.name;
      EXPECT_EQ(apart->mime, "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(*apart->bytes, c.bytes) << c.name;
      EXPECT_EQ(workspace::base64_encode(*apart->bytes), whole->at("data_base64")) << c.name;
      EXPECT_EQ(apart->mime, whole->at("mime")) << c.name;
    }
  }
  // A missing file, a path outside the root and a folder: for each, both forms must refuse with
  // the same words.
  for (const char* refused : {"bytes/missing.png", "../outside/secret.txt", "bytes"}) {
    Json args{{"relPath", refused}};
    shell::BytesReply apart = run_command(*bytes_form, Args("read_file", args), env.env);
    ASSERT_FALSE(apart) << refused;
    EXPECT_EQ(apart.error(), error_of(call("read_file", args))) << refused;
  }
}

TEST_F(WorkspaceCommands, ReadFileLimitsTextAndRefusesNonFiles) {
  WorkspaceTree::put(t.at("ten.txt"), "0123456789");
  auto four = call("read_file", {{"relPath", "ten.txt"}, {"maxBytes", 4u}});
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->at("text"), "0123");
  EXPECT_EQ(four->at("truncated"), true);
  // Zero is a real limit, not a request for the default: the text is empty and marked as truncated
  // because ten bytes were left out.
  auto none = call("read_file", {{"relPath", "ten.txt"}, {"maxBytes", 0u}});
  EXPECT_EQ(none->at("text"), "");
  EXPECT_EQ(none->at("truncated"), true);
  // A limit equal to the file's length cuts nothing, so the boundary case is not truncated.
  auto exact = call("read_file", {{"relPath", "ten.txt"}, {"maxBytes", 10u}});
  EXPECT_EQ(exact->at("truncated"), false);

  WorkspaceTree::put(t.at("bad-\xFF.txt"), "x");
  // The file is found and read through its raw name, but a name that is not valid UTF-8 is
  // answered as an empty string.
  EXPECT_EQ(call("read_file", {{"relPath", "bad-\xFF.txt"}})->at("name"), "");

  // Folders, the root itself under two spellings, a missing name and link_in all get the same
  // message, so the caller cannot tell these cases apart.
  for (const char* p : {"sub", "", ".", "missing.txt", "link_in"}) {
    EXPECT_EQ(error_of(call("read_file", {{"relPath", p}})), "File not found") << p;
  }
  EXPECT_EQ(error_of(call("read_file", {{"relPath", "ten.txt"}, {"maxBytes", -1}})).find("invalid args `maxBytes`"), 0u);
}

// Bytes this process has read so far (the kernel's count of read calls).
#ifdef _WIN32
std::uint64_t bytes_read_so_far() {
  IO_COUNTERS io{};
  // A failed query gives 0, which the caller's trial read then shows as "not counted".
  return ::GetProcessIoCounters(::GetCurrentProcess(), &io) ? io.ReadTransferCount : 0;
}
#else
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  // The file is a list of "key: value" pairs, read one pair at a time until the wanted key.
  // Reading it adds to the count too, which the tests allow for as slack.
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}
#endif

// Sparse files of 4 GiB cost no disk and would take gigabytes to read: the
// whole-file kinds answer the error unread, the content probe reads its
// 8,192 bytes, and text stops at maxBytes and at the text limit.
TEST_F(WorkspaceCommands, ReadFileNeverReadsAHugeFileWhole) {
  // 4294967296, one more than 32 bits can hold, so a size kept in a 32-bit number would come out
  // as 0.
  const std::uint64_t huge = 4ull << 30;
  // Writes the first bytes and then stretches the file; the added part reads as zeros without
  // being stored on file systems with sparse files.
  auto make = [&](const std::string& name, const std::string& head, std::uint64_t size) {
    WorkspaceTree::put(t.at("big/" + name), head);
    fs::resize_file(path(t.at("big/" + name)), size);
  };
  make("scan.png", "\x89PNG", huge);
  make("book.pdf", "%PDF-1.7", huge);
  make("disk.img", "\xFF\xFE", huge);  // not UTF-8: binary by the probe
  make("log", "line\n", huge);         // zeros after it: UTF-8, text by the probe
  // One byte over the limit, the smallest size that must be refused, while fits.bmp shows that a
  // small image still passes.
  make("edge.png", "", workspace::kPreviewFileLimit + 1);
  make("fits.bmp", "BM", 3000);
  const std::string too_large = "File too large to preview (" + std::to_string(huge) + " bytes)";

  struct Case { std::string name; std::string error; std::uint64_t most_read; };
  // The last number is how much of the file may be read: nothing where the extension decides, 8192
  // bytes where the content has to be probed.
  const std::vector<Case> cases = {
      {"scan.png", too_large, 0},
      {"book.pdf", too_large, 0},
      {"disk.img", too_large, 8192},
      {"edge.png", "File too large to preview (" + std::to_string(workspace::kPreviewFileLimit + 1) + " bytes)", 0},
  };
  constexpr std::uint64_t kSettingsSlack = 16384;  // config.json and /proc/self/io
  // Whether the system counts what this process reads (Wine answers 0).
  const std::uint64_t probe_start = bytes_read_so_far();
  WorkspaceTree::put(t.at("probe.bin"), std::string(65536, 'p'));
  (void)WorkspaceTree::read(t.at("probe.bin"));
  // A trial read of 65536 bytes. If the counter does not rise by at least that much, it cannot be
  // relied on, and the limits on reading are not checked.
  const bool counted = bytes_read_so_far() - probe_start >= 65536;
#ifndef _WIN32
  ASSERT_TRUE(counted) << "/proc/self/io counts no reads";
#endif
  for (const auto& c : cases) {
    // Taken anew for each file, so that one case's reading is not charged to the next.
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_EQ(error_of(call("read_file", {{"relPath", "big/" + c.name}})), c.error) << c.name;
    if (counted) {
      EXPECT_LE(bytes_read_so_far() - before, c.most_read + kSettingsSlack) << c.name;
    }
  }

  const std::uint64_t before = bytes_read_so_far();
  auto text = call("read_file", {{"relPath", "big/log"}});
  ASSERT_TRUE(text) << text.error();
  if (counted) {
    // The allowance is the probe, the default amount of text and the slack, a tiny part of the 4
    // GiB.
    EXPECT_LE(bytes_read_so_far() - before, 8192 + workspace::kDefaultPreviewBytes + kSettingsSlack);
  }
  EXPECT_EQ(text->at("text").get<std::string>().size(), workspace::kDefaultPreviewBytes);
  EXPECT_EQ(text->at("truncated"), true);

  auto capped = call("read_file", {{"relPath", "big/log"}, {"maxBytes", huge}});
  ASSERT_TRUE(capped) << capped.error();
  // A maxBytes above the text limit is not an error; it is lowered to the limit, and the answer
  // says it was truncated.
  EXPECT_EQ(capped->at("text").get<std::string>().size(), workspace::kTextPreviewLimit);
  EXPECT_EQ(capped->at("truncated"), true);

  auto fits = call("read_file", {{"relPath", "big/fits.bmp"}});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(workspace::base64_decode(fits->at("data_base64").get<std::string>())->size(), 3000u);
  // Comes last so that the answers are checked on every system, even where the amount read cannot
  // be.
  if (!counted) GTEST_SKIP() << "the answers hold; the system keeps no count of bytes read, so how much was read is unchecked";
}

TEST_F(WorkspaceCommands, WriteFileCreatesReplacesAndRefuses) {
  auto b64 = workspace::base64_encode;
  EXPECT_TRUE(call("write_file", {{"relPath", "a/b/c.txt"}, {"dataBase64", b64("first version")}}));
  EXPECT_EQ(WorkspaceTree::read(t.at("a/b/c.txt")), "first version");
  EXPECT_TRUE(call("write_file", {{"relPath", "a/b/c.txt"}, {"dataBase64", b64("2nd")}}));
  EXPECT_EQ(WorkspaceTree::read(t.at("a/b/c.txt")), "2nd");
  // An empty payload is valid and leaves an empty file; it is not taken as missing data.
  EXPECT_TRUE(call("write_file", {{"relPath", "a/b/c.txt"}, {"dataBase64", ""}}));
  EXPECT_EQ(fs::file_size(path(t.at("a/b/c.txt"))), 0u);

  EXPECT_EQ(error_of(call("write_file", {{"relPath", "sub"}, {"dataBase64", b64("x")}})), "Is a directory (os error 21)");
  // Three spellings of the root itself. They stay inside the root, so the refusal is that of a
  // folder, not "Path outside root".
  for (const char* root_itself : {"", ".", "sub/.."}) {
    EXPECT_EQ(error_of(call("write_file", {{"relPath", root_itself}, {"dataBase64", b64("x")}})),
              "Is a directory (os error 21)") << root_itself;
  }
  // Base64 comes in groups of four, and "aGk" lacks its final "=". The parent folders are made
  // before the data is decoded, so p/q exists although the file does not.
  EXPECT_EQ(error_of(call("write_file", {{"relPath", "p/q/r.txt"}, {"dataBase64", "aGk"}})), "Invalid padding");
  EXPECT_TRUE(fs::is_directory(path(t.at("p/q")))) << "parents stay";
  EXPECT_FALSE(fs::exists(path(t.at("p/q/r.txt"))));
  // A file cannot be a parent folder. Just the "(os error" part is compared, since the system's
  // own text may differ.
  EXPECT_NE(error_of(call("write_file", {{"relPath", "sub/file.txt/x"}, {"dataBase64", ""}})).find("(os error"), std::string::npos);

  // No temporary siblings are left behind.
  for (const auto& e : fs::recursive_directory_iterator(path(t.root))) {
    EXPECT_FALSE(platform::path_to_utf8(e.path().filename()).ends_with(".tmp")) << e.path();
  }
  // Names are limited to 255 bytes on common Linux file systems. 250 leaves room for five more, so
  // a temporary name made by adding a longer suffix would fail here; 300 is too long by itself.
  std::string long_name(250, 'L');
  EXPECT_TRUE(call("write_file", {{"relPath", long_name}, {"dataBase64", b64("l")}})) << "the temporary name fits too";
  const std::string too_long = error_of(call("write_file", {{"relPath", std::string(300, 'L')}, {"dataBase64", ""}}));
#ifdef _WIN32
  // The system's own text: Wine finds no such file, Windows calls the name too long.
  EXPECT_NE(too_long.find("(os error "), std::string::npos) << too_long;
#else
  EXPECT_EQ(too_long, "File name too long (os error 36)");
#endif
}

TEST_F(WorkspaceCommands, WriteFileKeepsTheModeOfTheFileItReplaces) {
#ifdef _WIN32
  // The skip returns from the test, so on Windows the rest is compiled but not run.
  GTEST_SKIP() << "Windows files have no mode bits";
#endif
  auto b64 = workspace::base64_encode;
  ASSERT_TRUE(call("write_file", {{"relPath", "a/b/c.txt"}, {"dataBase64", b64("first")}}));
  // The execute bit is one that a newly created file does not normally have, so finding it after
  // the second write shows that the mode was carried over.
  fs::permissions(path(t.at("a/b/c.txt")), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_TRUE(call("write_file", {{"relPath", "a/b/c.txt"}, {"dataBase64", b64("x")}}));
  EXPECT_TRUE((fs::status(path(t.at("a/b/c.txt"))).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(WorkspaceCommands, ReadAndWriteThroughALinkInsideTheRoot) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  EXPECT_EQ(call("read_file", {{"relPath", "link_file_in"}})->at("text"), "inside");
  auto b64 = workspace::base64_encode;
  // A link inside the root is written through and stays a link.
  EXPECT_TRUE(call("write_file", {{"relPath", "link_file_in"}, {"dataBase64", b64("via link")}}));
  // Replacing the entry itself would turn the link into a plain file and leave the target
  // unchanged; this line and the next rule out both.
  EXPECT_TRUE(fs::is_symlink(path(t.at("link_file_in"))));
  EXPECT_EQ(WorkspaceTree::read(t.at("sub/file.txt")), "via link");

  // Asked for a new file, a link is an entry like any other.
  auto create = [&](const std::string& rel, const std::string& bytes) {
    return error_of(call("write_file", {{"relPath", rel}, {"dataBase64", b64(bytes)}, {"createNew", true}}));
  };
  EXPECT_EQ(create("link_file_in", "through"), "File exists (os error 17)");
  EXPECT_EQ(WorkspaceTree::read(t.at("sub/file.txt")), "via link");
  // The answer is "Path outside root" and not "File exists", so the link's target is judged before
  // the entry's existence.
  EXPECT_EQ(create("dangling", "x"), "Path outside root");
}

TEST_F(WorkspaceCommands, WriteFileAskedForANewFileNeverReplacesOne) {
  auto b64 = workspace::base64_encode;
  auto create = [&](const std::string& rel, const std::string& bytes) {
    return error_of(call("write_file", {{"relPath", rel}, {"dataBase64", b64(bytes)}, {"createNew", true}}));
  };
  // A successful write answers null, which error_of shows as "<ok null>".
  EXPECT_EQ(create("n/Plan.md", "first"), "<ok null>");
  EXPECT_EQ(WorkspaceTree::read(t.at("n/Plan.md")), "first");
  const std::string exists = "File exists (os error 17)";
  EXPECT_EQ(create("n/Plan.md", "second"), exists);
  EXPECT_EQ(WorkspaceTree::read(t.at("n/Plan.md")), "first");
  // With createNew a folder counts as an existing entry; the same path without the flag gives "Is
  // a directory".
  EXPECT_EQ(create("sub", "x"), exists);
  // Run after two refused attempts, so it covers the cleanup on failure as well as on success.
  for (const auto& e : fs::recursive_directory_iterator(path(t.root))) {
    EXPECT_FALSE(platform::path_to_utf8(e.path().filename()).ends_with(".tmp")) << e.path();
  }
  // Without the key, or with it false, the file is replaced as before.
  EXPECT_TRUE(call("write_file", {{"relPath", "n/Plan.md"}, {"dataBase64", b64("third")}, {"createNew", false}}));
  EXPECT_EQ(WorkspaceTree::read(t.at("n/Plan.md")), "third");
}

TEST_F(WorkspaceCommands, CreateFolderTracesAndNests) {
#ifdef _WIN32
  const std::string quoted = "in 'q'";  // a double quote is no name character here
#else
  const std::string quoted = "in \"q\"";
#endif
  const std::string sep(1, workspace::kPathSeparator);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(call("create_folder", {{"name", "x/y"}}));
  EXPECT_TRUE(call("create_folder", {{"name", "x/y"}})) << "an existing folder is success";
  EXPECT_TRUE(call("create_folder", {{"name", "n"}, {"parent", ""}}));
  EXPECT_TRUE(call("create_folder", {{"name", quoted}, {"parent", "sub\\odd"}}));
  EXPECT_EQ(error_of(call("create_folder", {{"name", "../outside"}})), "Path outside root");
  // The target is an existing file, so the failure comes from the file system after the path was
  // accepted, and a second line is traced for it.
  auto on_file = call("create_folder", {{"name", "sub/file.txt"}});
  // The capture ends before the checks, so their failure messages reach the real output.
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(fs::is_directory(path(t.at("x/y"))));
  EXPECT_TRUE(fs::is_directory(path(t.root + sep + "sub\\odd" + sep + quoted)));
  const std::string r = t.root;
  // An absent parent is traced as None and an empty one as Some(""), yet both put the folder
  // directly under the root.
  EXPECT_NE(out.find("[create_folder] root=" + r + " parent=None target=" + r + sep + "x/y\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[create_folder] root=" + r + " parent=Some(\"\") target=" + r + sep + "n\n"), std::string::npos);
  // The parent is printed quoted with its backslash doubled, while the target shows the path as it
  // is.
  EXPECT_NE(out.find("parent=Some(\"sub\\\\odd\") target=" + r + sep + "sub\\odd" + sep + quoted + "\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("target=" + r + sep + "../outside\n"), std::string::npos) << "first line printed before refusing";
  ASSERT_FALSE(on_file);
  EXPECT_NE(out.find("[create_folder] error: " + on_file.error() + "\n"), std::string::npos) << out;
  // Six calls trace one target line each, and the call on an existing file adds an error line: 6 +
  // 1 = 7. The refusal of "../outside" adds none.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
}

TEST_F(WorkspaceCommands, OpenPathHandsTheConfinedPathToTheOpener) {
  EXPECT_TRUE(call("open_path", {{"relPath", "a b \xC3\xA9.txt"}}));
  EXPECT_TRUE(call("open_path", {{"relPath", "sub"}}));
  EXPECT_TRUE(call("open_path", {{"relPath", native("not yet/there.txt")}}));
  EXPECT_TRUE(call("open_path", {{"relPath", "link_in/../sub"}}));  // without links, ".." of a missing name
  ASSERT_EQ(opener.opened.size(), 4u);
  // Existing targets reach the opener in resolved form, so they are compared with the canonical
  // root. It differs from t.root if a folder above it is a link.
  std::string canon_root = platform::path_to_utf8(fs::canonical(path(t.root)));
  EXPECT_EQ(opener.opened[0], WorkspaceTree::join(canon_root, "a b \xC3\xA9.txt"));
  EXPECT_EQ(opener.opened[1], WorkspaceTree::join(canon_root, "sub"));
  // Nothing exists there yet, and the path arrives under the root as the settings spell it.
  EXPECT_EQ(opener.opened[2], t.at("not yet/there.txt"));
  EXPECT_EQ(opener.opened[3], WorkspaceTree::join(canon_root, "sub"));

  EXPECT_EQ(error_of(call("open_path", {{"relPath", "../x"}})), "Path outside root");
  opener.error = "no handler";
  EXPECT_EQ(error_of(call("open_path", {{"relPath", "sub"}})), "no handler");
  // Four opens from before plus the one that failed. The refused "../x" did not reach the opener,
  // or there would be six.
  EXPECT_EQ(opener.opened.size(), 5u);
}

}  // namespace
}  // namespace velorin
