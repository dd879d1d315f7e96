#pragma once

// The images built into the program: the 32x32 RGBA default window icon and
// the tray's two PNG images. Generated from desktop/icons/ by the build.

#include <cstddef>
#include <string_view>

namespace kv::shell {

extern const unsigned char kWindowIconRgba[];
extern const std::size_t kWindowIconRgbaSize;
extern const unsigned char kTrayOffPng[];
extern const std::size_t kTrayOffPngSize;
extern const unsigned char kTrayOnPng[];
extern const std::size_t kTrayOnPngSize;

inline std::string_view tray_off_png() { return {reinterpret_cast<const char*>(kTrayOffPng), kTrayOffPngSize}; }
inline std::string_view tray_on_png() { return {reinterpret_cast<const char*>(kTrayOnPng), kTrayOnPngSize}; }

}  // namespace kv::shell
