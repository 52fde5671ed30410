// Colours as the program's units speak of them: 0x00BBGGRR, or a system colour (high byte set,
// low byte the system colour's index) that resolves to the desktop theme's current value.
#pragma once

#include <cstdint>

using TColor = std::uint32_t;

inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clInactiveCaption = clSystemColor | 3;
inline constexpr TColor clWindowText = clSystemColor | 8;

namespace platform {
// A system colour resolved to 0x00BBGGRR from the desktop theme; other colours pass through.
TColor ColorToRGB(TColor color);
}  // namespace platform
