// Trace lines against names, paths and addresses from outside: a value can
// neither end a line nor start a forged one, in any form or none.
#include <gtest/gtest.h>

#include "shell/trace.h"

namespace velorin::shell {
namespace {

TEST(TraceForms, EscapeEveryControlCharacter) {
  const std::string controls("a\nb\rc\td\x1b" "e\x7f" "f\xc2\x85g\0h", 16);
  EXPECT_EQ(shell::plain_form(controls), R"(a\nb\rc\td\u{1b}e\u{7f}f\u{85}g\0h)");
  EXPECT_EQ(shell::quoted_form(controls), R"("a\nb\rc\td\u{1b}e\u{7f}f\u{85}g\0h")");
  // The plain form shows the rest as it stands; the quoted form escapes
  // what would end its quotes.
  EXPECT_EQ(shell::plain_form("C:\\Velorin \"Team\" caf\xc3\xa9"), "C:\\Velorin \"Team\" caf\xc3\xa9");
  EXPECT_EQ(shell::quoted_form("C:\\Velorin \"Team\""), R"("C:\\Velorin \"Team\"")");
}

TEST(TraceLines, AValueWithALineBreakStaysOnItsLine) {
  const std::string name = "Plans\n[delete_entry] rel_path=forged\r\x1b[2K";
  ::testing::internal::CaptureStdout();
  shell::print_line("[create_folder] root=/r parent=None target=/r/" + name);
  print_line("[sync-log] " + name);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[create_folder] root=/r parent=None target=/r/Plans\\n[delete_entry] rel_path=forged\\r\\u{1b}[2K\n"
            "[sync-log] Plans\\n[delete_entry] rel_path=forged\\r\\u{1b}[2K\n");
  ::testing::internal::CaptureStderr();
  shell::print_error_line("[startup] " + name);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[startup] Plans\\n[delete_entry] rel_path=forged\\r\\u{1b}[2K\n");
}

}  // namespace
}  // namespace velorin::shell
