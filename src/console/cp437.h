// The PC character set (code page 437) as Unicode.
#pragma once

#include <cstdint>

namespace console {

// The glyph of a PC character code (0..255) as a Unicode code point.
char32_t cp437ToUnicode(std::uint8_t code);
// The PC code of a Unicode character, or -1 when the set has none.
int unicodeToCp437(char32_t character);

}  // namespace console
