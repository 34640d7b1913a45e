#pragma once
// The roots held as the folders the user chose. When a root is chosen its
// identity (device and inode, and whether the path named a folder or a
// link) is kept in the data folder's roots.json, beside config.json and
// apart from it; every later use opens the root and compares. A root whose
// folder is another one now (the share's folder moved away and a link to
// some private folder put in its place) is refused by every command and
// never handed to the agent, until the user chooses it again.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"

namespace velorin::shell {

inline constexpr const char* kRootIdentityFile = "roots.json";

// "Root R was replaced; choose it again"
std::string root_replaced_text(const std::string& root);
// "Root R is not available: REASON"
std::string root_unavailable_text(const std::string& root, const std::string& reason);

// The root's folder, opened (links followed) and checked against the
// identity kept for it; a root without one (chosen before identities were
// kept) gets the one it has now. Only the default root is made when it is
// missing; any other missing or unreadable root answers the unavailable
// text, a changed one the replaced text.
std::expected<platform::Folder, std::string> open_checked_root(const std::string& root);

// Records the roots of `now` that `before` did not hold as chosen now, and
// forgets those `before` held that `now` does not: a root taken out and
// added again is chosen again. A root named by a link is answered resolved
// (its folder's real place), so the link is followed once, when chosen;
// the answer lists the roots of `now` in order, one for one.
std::vector<std::string> choose_roots(const std::vector<std::string>& now, const std::vector<std::string>& before);

// The roots that open and match, in order; the others are told on a trace
// line each, for the agent, which is handed only these.
std::vector<std::string> usable_roots(const std::vector<std::string>& roots);

}  // namespace velorin::shell
