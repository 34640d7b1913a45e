#pragma once
// File-system steps that need the OS directly: private folders, exclusive
// creation that never follows a link, forced writes, and the process id.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velorin::platform {

// The OS's text for errno-style codes: "message (os error N)".
std::string os_error_text(int code);

// Creates `dir` and its missing ancestors; newly made folders get `mode`.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode);

// Creates `path` exclusively (never through a link), writes all bytes,
// forces them to disk and closes it.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                unsigned mode);

// rename(2): replaces an existing target in one step.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The user's profile folder ($HOME, else the password database); empty when unknown.
std::filesystem::path home_dir();

long process_id();

// renameat2 with RENAME_NOREPLACE: an existing target is never replaced.
std::expected<void, std::string> rename_no_replace(const std::string& from, const std::string& to);

// Makes the folder `path` unless it is one already. Never through a link:
// a link there fails with ELOOP's text, any other entry with ENOTDIR's.
std::expected<void, std::string> make_dir_no_follow(const std::string& path);

// Copies the bytes of `from` onto `to`, replacing a file there (new files
// take the source's mode). A link at `to` is never written through (ELOOP).
std::expected<void, std::string> copy_file_no_follow(const std::string& from, const std::string& to);

}  // namespace velorin::platform
