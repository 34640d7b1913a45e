#pragma once
// Whether a path is the user's alone: the entry and every folder the OS
// passes through to reach it (links followed, each link's own folder
// included) belong to the user or to root and cannot be written by the
// group or others (a sticky folder such as /tmp may be passed through, as no
// one else can rename or remove the user's entries in it). A program or module found this way cannot have been
// placed or swapped by another local user, as OpenSSH's StrictModes asks
// of the files it trusts. Nothing is opened or run here.

#include <filesystem>
#include <optional>
#include <string>

namespace velorin::platform {

// Nothing when `path` (made absolute against the working folder) is the
// user's alone; else why not, naming the entry: "/tmp is writable by other
// users", "/x/agent is owned by another user", "/x/agent: No such file or
// directory (os error 2)".
std::optional<std::string> path_open_to_others(const std::filesystem::path& path);

}  // namespace velorin::platform
