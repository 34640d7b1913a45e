/*
 * Turns the agent's raw output into lines for the page and notices when the watch-mode agent
 * exits. A reader thread per stream pulls bytes from its pipe, LineSplitter cuts them into lines
 * and the valid ones are sent as events. The monitor thread polls the child in the shared slot
 * under the slot's mutex, empties the slot on exit and then records the outcome in the stored
 * state.
 */
#include "agent/relay.h"

#include <chrono>
#include <thread>

#include "agent/status.h"
#include "shell/trace.h"
#include "platform/text.h"

namespace velorin::agent {

void emit_sync_log(shell::AppHandle& app, std::string_view line) {
  std::string text = platform::utf8_sanitize(line);
  // Printed before the event is sent, so the line is on the console even when the page refuses it.
  shell::print_line("[sync-log] " + text);
  if (auto sent = app.emit("sync-log", Json(text)); !sent) shell::print_line("[sync] emit error: " + sent.error());
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  // New bytes join the unfinished rest of earlier reads. Feeding "a\r\nb" returns "a" and keeps
  // "b"; feeding "c\n" next returns "bc".
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::size_t stop = end;
    // The first test keeps an empty line from looking at the byte before its own start, which for
    // a line at position 0 would lie outside the buffer.
    if (stop > start && pending_[stop - 1] == '\r') --stop;
    lines.emplace_back(pending_, start, stop - start);
  }
  // Removes all finished lines in one go; what remains is the start of the next line.
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  // A moved-from string has no specified content, so it is emptied before the splitter can be used
  // again.
  pending_.clear();
  return last;
}

std::optional<std::string> read_agent_lines(platform::PipeReader& pipe,
                                            const std::function<void(const std::string&)>& on_line,
                                            const std::function<void()>& on_skipped) {
  auto take = [&](const std::string& line) {
    // Checked on whole lines, not on buffers: a character cut in two by a read is complete again
    // here.
    if (platform::is_valid_utf8(line)) {
      on_line(line);
    } else if (on_skipped) {
      on_skipped();
    }
  };
  LineSplitter splitter;
  char buffer[8192];
  std::optional<std::string> failure;
  for (;;) {
    auto got = pipe.read_some(buffer, sizeof buffer);
    if (!got) {
      // Pipe read errors do not go away on a retry.
      failure = got.error();
      break;
    }
    // Zero bytes mean the writer closed its end, not that there is nothing to read yet.
    if (*got == 0) break;
    for (const auto& line : splitter.feed(std::string_view(buffer, *got))) take(line);
  }
  // Runs after a read error as well, so an unfinished last line is still delivered.
  if (auto last = splitter.finish()) take(*last);
  return failure;
}

namespace {

void relay_lines(shell::AppHandle& app, platform::PipeReader& pipe, const char* stream, const std::string& prefix) {
  const std::string echo = std::string("Sync ") + stream + ": ";
  auto failure = read_agent_lines(
      pipe,
      [&](const std::string& line) {
        shell::print_line(echo + "Ok(" + shell::quoted_form(line) + ")");
        // Sent straight to the host: no console echo, a refusal is ignored.
        (void)app.emit("sync-log", Json(prefix + line));
      },
      [&] { shell::print_line(echo + "Err(stream did not contain valid UTF-8)"); });
  if (failure) shell::print_line(echo + "Err(" + *failure + ")");
}

void run_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe, const char* stream,
                const std::string& prefix) {
  try {
    shell::print_line(std::string("Sync process ") + stream + " thread started");
    relay_lines(app, *pipe, stream, prefix);
  } catch (...) {
    // Whatever went wrong (memory for a huge line, say) ends this reader
    // only; the pipe closes with it.
  }
}

}  // namespace

void sync_stdout_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe) {
  run_reader(app, std::move(pipe), "stdout", "");
}

void sync_stderr_reader(shell::AppHandle& app, std::unique_ptr<platform::PipeReader> pipe) {
  run_reader(app, std::move(pipe), "stderr", "[stderr] ");
}

void sync_status_monitor(shell::AppHandle& app, shell::SyncProc& sync, std::weak_ptr<platform::ChildProcess> watched) {
  std::optional<int> code;
  std::string wait_error;
  for (;;) {
    {
      // Held for the check only and released before the sleep, so a stop request never waits out
      // the second.
      std::lock_guard lock(sync.mutex);
      // Taken by stop_sync or the data reset (maybe replaced by a newer
      // agent, which has its own monitor): nothing more to do here.
      auto child = watched.lock();
      if (!sync.child || sync.child != child) return;
      // Two levels: the outer one fails when the check itself fails, the inner one stays empty
      // while the agent is running.
      auto exited = child->try_wait();
      if (!exited || exited->has_value()) {
        if (exited) {
          code = **exited;
        } else {
          wait_error = exited.error();
        }
        // Emptied under the same lock as the comparison above, so a newer agent's handle cannot be
        // cleared by mistake.
        sync.child.reset();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  emit_sync_log(app, "[sync-exit] code=" + (code ? std::to_string(*code) : std::string("None")));
  record_agent_exit(code, wait_error);
}

void spawn_sync_monitor(shell::AppHandle& app, shell::SyncProc& sync, std::weak_ptr<platform::ChildProcess> child) {
  // Holding the child weakly leaves the slot in charge of its lifetime; the app handle and slot
  // are captured by reference.
  std::thread([&app, &sync, child = std::move(child)] {
    try {
      sync_status_monitor(app, sync, child);
    } catch (...) {
      // A monitor must never take the program down with it.
    }
  }).detach();
}

}  // namespace velorin::agent
