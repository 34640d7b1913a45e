#pragma once
// The output relay and the status monitor of the watch-mode agent, and
// `emit_sync_log`, which every agent run uses to tell the page.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "shell/app.h"
#include "shell/sync_proc.h"

namespace velorin::agent {

// Echoes "[sync-log] {line}" on the console, then sends the line as a
// `sync-log` event; a refused event is only reported on the console.
void emit_sync_log(shell::AppHandle& app, std::string_view line);

// Cuts a byte stream into lines: a line ends at LF, which is removed with a
// CR directly before it.
class LineSplitter {
 public:
  // Complete lines found in the bytes fed so far.
  std::vector<std::string> feed(std::string_view bytes);
  // The last line when the stream ended without a line end.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// Reads an agent's output stream to its end through an 8 KiB buffer, one
// line at a time. A line that is valid UTF-8 goes to `on_line`; one that is
// not is skipped, after `on_skipped` when given. A read error ends the
// stream like its close does; its text is the answer.
std::optional<std::string> read_agent_lines(platform::PipeReader& pipe,
                                            const std::function<void(const std::string&)>& on_line,
                                            const std::function<void()>& on_skipped = {});

// Thread bodies: each line that is valid UTF-8 becomes one `sync-log`
// event, error lines after "[stderr] "; any other line is skipped. Nothing
// escapes them.
void sync_stdout_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe);
void sync_stderr_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe);

// Checks once a second whether `child` (held in the slot) has exited; ends
// silently once the slot no longer holds it. Both outlive the thread: the
// app handle and the slot live as long as the program.
void sync_status_monitor(shell::AppHandle& app, shell::SyncProc& sync, std::weak_ptr<platform::ChildProcess> child);
// Starts the monitor on its own detached thread.
void spawn_sync_monitor(shell::AppHandle& app, shell::SyncProc& sync, std::weak_ptr<platform::ChildProcess> child);

}  // namespace velorin::agent
