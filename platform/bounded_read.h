#pragma once
// The loop behind read_bounded_file, the same on every system: at most one
// byte past the limit is read, so a file that grew after its size was taken
// is still told as too large.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/files.h"

namespace velorin::platform {

// Reads into the buffer given, up to its length; 0 at the end of the file.
using ReadSome = std::function<std::expected<std::size_t, std::string>(char* into, std::size_t room)>;
// The file's size now, 0 when it cannot be told.
using SizeNow = std::function<std::uint64_t()>;

// `size`: the size taken from the opened file before reading.
std::expected<BoundedBytes, std::string> read_within_limit(std::uint64_t size, std::uint64_t limit,
                                                           const ReadSome& read_some, const SizeNow& size_now);

}  // namespace velorin::platform
