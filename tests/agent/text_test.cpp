/*
 * Pins the exact text the agent code produces and consumes: the quoted forms used in traces, the
 * splitting of output into lines, the console echo and events made from a pipe, and the argument
 * lists for each kind of run. No agent process is started; the readers get a prepared pipe and a
 * recording app instead.
 */
#include <gtest/gtest.h>

#include "agent/relay.h"
#include "agent/sidecar.h"
#include "shell/trace.h"
#include "tests/agent/os_forms.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

TEST(TextForms, QuotedOptionalAndList) {
  EXPECT_EQ(shell::quoted_form("C:\\a \"b\""), R"("C:\\a \"b\"")");
  EXPECT_EQ(shell::quoted_form("tab\there\r\n"), R"("tab\there\r\n")");
  // The explicit length of 5 counts the escape byte, three printable characters and the delete
  // byte. Control characters become hexadecimal escapes, while the printable ones between them
  // stay.
  EXPECT_EQ(shell::quoted_form(std::string("\x1b[0m\x7f", 5)), R"("\u{1b}[0m\u{7f}")");
  EXPECT_EQ(shell::quoted_form("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // printable non-ASCII stays
  EXPECT_EQ(shell::optional_form(std::optional<bool>()), "None");
  EXPECT_EQ(shell::optional_form(std::optional<bool>(false)), "Some(false)");
  EXPECT_EQ(shell::optional_form(std::optional<std::string>("/r")), R"(Some("/r"))");
  EXPECT_EQ(shell::list_form({"--api", "x"}), R"(["--api", "x"])");
  EXPECT_EQ(shell::list_form({}), "[]");
}

TEST(LineSplitter, SplitsAtLineFeedAndDropsCarriageReturn) {
  LineSplitter s;
  // The splitter keeps an unfinished line between calls: b is held back here and comes out as bc
  // once the next chunk brings its line feed.
  EXPECT_EQ(s.feed("a\r\nb"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(s.feed("c\n\n\r\n"), (std::vector<std::string>{"bc", "", ""}));
  // A lone CR inside a line, and a CR not followed by LF, stay.
  EXPECT_EQ(s.feed("x\ry\r"), std::vector<std::string>{});
  // finish() hands over the text still held when input ends, and the second call finds nothing
  // left.
  EXPECT_EQ(s.finish(), std::optional<std::string>("x\ry\r"));
  EXPECT_EQ(s.finish(), std::nullopt);
}

// A line that is not UTF-8 is echoed as the read error it is and skipped.
TEST(OutputReaders, EchoEachReadResultAndRelayTheTextLines) {
  struct Case {
    void (*reader)(shell::AppHandle&, std::unique_ptr<platform::PipeReader>);
    std::string stream;
    std::string prefix;
  };
  const Case cases[] = {{sync_stdout_reader, "stdout", ""}, {sync_stderr_reader, "stderr", "[stderr] "}};
  for (const auto& c : cases) {
    // The last line has no line feed, so it can only come out when the reader meets the end of the
    // pipe.
    const int read_end = testing::pipe_holding("one\r\nbad\xff\ntail");
    ASSERT_GE(read_end, 0);
    testing::RecordingApp app;
    ::testing::internal::CaptureStdout();
    // The reader runs on this thread and not on one of its own, so its output is complete when the
    // call returns. It takes ownership of the pipe.
    c.reader(app, std::make_unique<platform::PipeReader>(read_end));
    const std::string console = ::testing::internal::GetCapturedStdout();
    const std::string name = "Sync " + c.stream + ": ";
    EXPECT_EQ(console, "Sync process " + c.stream + " thread started\n" + name + "Ok(\"one\")\n" + name +
                           "Err(stream did not contain valid UTF-8)\n" + name + "Ok(\"tail\")\n");
    std::vector<std::string> sent;
    for (const auto& e : app.events()) sent.push_back(e.name + "=" + e.payload.get<std::string>());
    // The console shows three results but only two events are sent, since the invalid line has no
    // text to relay. The stderr prefix appears in the events alone.
    EXPECT_EQ(sent, (std::vector<std::string>{"sync-log=" + c.prefix + "one", "sync-log=" + c.prefix + "tail"}));
  }
}

TEST(AgentCommandLines, EachRunShape) {
  // The space in the second root shows that each root stays one argument and gets no shell
  // quoting.
  const std::vector<std::string> roots{"/r1", "/r 2"};
  EXPECT_EQ(watch_sync_args("B", roots, std::nullopt),
            (std::vector<std::string>{"--api", "B", "sync", "--watch", "--root", "/r1", "--root", "/r 2"}));
  // Feedback is on by default, so true and unset give the same arguments and only false adds a
  // flag.
  EXPECT_EQ(watch_sync_args("B", roots, true), watch_sync_args("B", roots, std::nullopt));
  EXPECT_EQ(watch_sync_args("B", {"/r"}, false),
            (std::vector<std::string>{"--api", "B", "sync", "--no-feedback", "--watch", "--root", "/r"}));
  EXPECT_EQ(once_sync_args("B", {"/r"}, false),
            (std::vector<std::string>{"--api", "B", "sync", "--no-feedback", "--root", "/r"}));
  EXPECT_EQ(once_sync_args("B", {}, std::nullopt), (std::vector<std::string>{"--api", "B", "sync"}));
  // Unlike the feedback flag, this option has three outcomes: true and false are both spelled out,
  // and unset passes neither.
  EXPECT_EQ(repair_args("B", {"/r"}, true),
            (std::vector<std::string>{"--api", "B", "repair", "--process-missing", "--root", "/r"}));
  EXPECT_EQ(repair_args("B", {"/r"}, false),
            (std::vector<std::string>{"--api", "B", "repair", "--no-process-missing", "--root", "/r"}));
  EXPECT_EQ(repair_args("B", {"/r"}, std::nullopt), (std::vector<std::string>{"--api", "B", "repair", "--root", "/r"}));
}

}  // namespace
}  // namespace velorin::agent
