// The screen as text pictures, for comparing whole screens or parts of them.
//
// picture: one line per row, "|" + the glyph of every cell (UTF-8) + "|".
// attributePicture: the same rows with each cell's attribute named by a letter
// or digit, then a legend line per name in order of first appearance, such as
// "A = 15 on 1" or "B = 7 on 0 blink".
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The whole page: 25 rows of 80 cells.
std::string picture(const std::uint8_t* page0);
std::string attributePicture(const std::uint8_t* page0);

// Rows top..bottom, columns left..right (1-based, inclusive) of the page; the
// legend names only the attributes inside.
std::string picture(const std::uint8_t* page0, int top, int left, int bottom, int right);
std::string attributePicture(const std::uint8_t* page0, int top, int left, int bottom, int right);

// "15 on 1", "7 on 0 blink": how an attribute byte is written in the legend.
std::string describeAttribute(std::uint8_t attribute);

// Appends one character as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace testsupport
