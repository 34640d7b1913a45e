#pragma once
// The default window icon's pixels, generated from icons/icon.ico at build
// time; the application context hands them out.

#include <cstdint>
#include <span>

namespace velorin::context {

struct EmbeddedIcon {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

EmbeddedIcon embedded_window_icon();

}  // namespace velorin::context
