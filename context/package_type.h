#pragma once
// The kind of installer package the executable was shipped in ("deb" for
// the Debian package). The packaging step writes it into a fixed slot of the
// built executable (packaging/linux/mark_package_type.py); a build from the
// source tree carries none. Read by the host's `plugin:app|bundle_type`.

#include <string>

namespace velorin::context {

// The slot's opening text; the packaging step finds it in the executable
// and writes the type into the bytes after it.
inline constexpr char kPackageTypeSlotTag[] = "velorin-package-type:";
// Bytes after the tag, NUL-terminated: room for the longest type.
inline constexpr std::size_t kPackageTypeRoom = 16;

// The written type; empty when the executable was never packaged.
std::string package_type();

}  // namespace velorin::context
