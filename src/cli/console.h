// Console text colour by attribute word: foreground blue 1, green 2, red 4,
// intensity 8, background always 0.
#pragma once

#include <cstdint>

namespace qeb {

inline constexpr uint16_t ATTR_GREEN = 2;
inline constexpr uint16_t ATTR_CYAN = 3;
inline constexpr uint16_t ATTR_RED = 4;
inline constexpr uint16_t ATTR_YELLOW = 6;
inline constexpr uint16_t ATTR_NORMAL = 7;
inline constexpr uint16_t ATTR_GREY = 8;
inline constexpr uint16_t ATTR_WHITE = 15;

// Flushes standard output, then sets the colour of what follows. On Windows
// this is the console attribute; elsewhere an ANSI sequence, written only when
// standard output is a terminal, so redirected output is exactly the texts.
void set_console_attribute(uint16_t attribute);

// Prints text in the given colour and goes back to the normal attribute.
void print_in(uint16_t attribute, const char* text);

}  // namespace qeb
