#pragma once
// A shared answer that the host makes again ahead of the page's call
// whenever the one file it is read from changes (the state the sync agent
// rewrites), and once while the page loads: the page's next call then finds
// it made, and a large one is sent to the page before it asks. The shell
// describes it; the host knows no command or file by name.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/command.h"

namespace velorin::shell {

struct AnswerAhead {
  // The shared command whose answer it is, as the page calls it.
  std::string command;
  // The file it is read from, watched in its folder (writers replace it by
  // renaming another over it).
  std::filesystem::path folder;
  std::string file_name;
  // Reads the answer as the command would give it now; on a worker.
  std::function<SharedAnswer()> read;
  // How long until a reading made now would be kept (zero: at once); a
  // change is read again only once it has settled.
  std::function<std::chrono::milliseconds()> settles_in;
};

}  // namespace velorin::shell
