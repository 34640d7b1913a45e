#include <gtest/gtest.h>

#include "agent/relay.h"
#include "agent/sidecar.h"
#include "agent/trace.h"

namespace velorin {
namespace {

TEST(TextForms, QuotedOptionalAndList) {
  EXPECT_EQ(quoted_form("C:\\a \"b\""), R"("C:\\a \"b\"")");
  EXPECT_EQ(quoted_form("tab\there\r\n"), R"("tab\there\r\n")");
  EXPECT_EQ(quoted_form(std::string("\x1b[0m\x7f", 5)), R"("\u{1b}[0m\u{7f}")");
  EXPECT_EQ(quoted_form("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // printable non-ASCII stays
  EXPECT_EQ(optional_form(std::optional<bool>()), "None");
  EXPECT_EQ(optional_form(std::optional<bool>(false)), "Some(false)");
  EXPECT_EQ(optional_form(std::optional<std::string>("/r")), R"(Some("/r"))");
  EXPECT_EQ(list_form({"--api", "x"}), R"(["--api", "x"])");
  EXPECT_EQ(list_form({}), "[]");
}

TEST(LineSplitter, SplitsAtLineFeedAndDropsCarriageReturn) {
  LineSplitter s;
  EXPECT_EQ(s.feed("a\r\nb"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(s.feed("c\n\n\r\n"), (std::vector<std::string>{"bc", "", ""}));
  // A lone CR inside a line, and a CR not followed by LF, stay.
  EXPECT_EQ(s.feed("x\ry\r"), std::vector<std::string>{});
  EXPECT_EQ(s.finish(), std::optional<std::string>("x\ry\r"));
  EXPECT_EQ(s.finish(), std::nullopt);
}

TEST(AgentCommandLines, EachRunShape) {
  const std::vector<std::string> roots{"/r1", "/r 2"};
  EXPECT_EQ(watch_sync_args("B", roots, std::nullopt),
            (std::vector<std::string>{"--api", "B", "sync", "--watch", "--root", "/r1", "--root", "/r 2"}));
  EXPECT_EQ(watch_sync_args("B", roots, true), watch_sync_args("B", roots, std::nullopt));
  EXPECT_EQ(watch_sync_args("B", {"/r"}, false),
            (std::vector<std::string>{"--api", "B", "sync", "--no-feedback", "--watch", "--root", "/r"}));
  EXPECT_EQ(once_sync_args("B", {"/r"}, false),
            (std::vector<std::string>{"--api", "B", "sync", "--no-feedback", "--root", "/r"}));
  EXPECT_EQ(once_sync_args("B", {}, std::nullopt), (std::vector<std::string>{"--api", "B", "sync"}));
  EXPECT_EQ(repair_args("B", {"/r"}, true),
            (std::vector<std::string>{"--api", "B", "repair", "--process-missing", "--root", "/r"}));
  EXPECT_EQ(repair_args("B", {"/r"}, false),
            (std::vector<std::string>{"--api", "B", "repair", "--no-process-missing", "--root", "/r"}));
  EXPECT_EQ(repair_args("B", {"/r"}, std::nullopt), (std::vector<std::string>{"--api", "B", "repair", "--root", "/r"}));
}

}  // namespace
}  // namespace velorin
