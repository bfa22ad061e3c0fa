/*
 * Turns a region of a text screen page into strings that can be compared and read in a test
 * failure. Both pictures walk the region row by row through the same cell offsets, one taking the
 * character byte and the other the attribute byte after it. Characters go from code page 437
 * through Unicode to UTF-8. Attributes get short names as they are met, so a name has meaning only
 * together with the legend of the same picture. The whole-page forms call the region forms with
 * the full screen.
 */
#include "support/picture.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "console/console.h"
#include "console/cp437.h"

namespace testsupport {

namespace {

// Names for attributes, in the order they are handed out; never '|' (the edge)
// nor '?' (an attribute left without a name).
constexpr std::string_view kNames =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    "!#$%&()*+,-./:;<=>@[]^_{}~";


// Coordinates are 1-based and inclusive, so a single cell has top == bottom and left == right. The
// check keeps cell() from computing offsets outside the page.
void checkRegion(int top, int left, int bottom, int right) {
    if (top < 1 || left < 1 || bottom > console::kRows || right > console::kColumns ||
        top > bottom || left > right) {
        throw std::invalid_argument("picture region outside the screen");
    }
}

// Byte offset of a cell's character; its attribute is the next byte. With 80 columns, row 2 column
// 1 gives (80 + 0) * 2 = 160.
std::size_t cell(int row, int column) {
    return static_cast<std::size_t>(((row - 1) * console::kColumns + (column - 1)) * 2);
}

}  // namespace

// Bits 0-3 are the foreground, bits 4-6 the background and bit 7 blink: 0x1F reads "15 on 1", 0x87
// reads "7 on 0 blink".
std::string describeAttribute(std::uint8_t attribute) {
    std::string text = std::to_string(attribute & 15) + " on " + std::to_string((attribute >> 4) & 7);
    if (attribute & 0x80) text += " blink";
    return text;
}

// The lead byte tells the length and each following byte carries six bits: U+2502, a vertical box
// line, takes the three-byte branch and becomes E2 94 82.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string picture(const std::uint8_t* page0, int top, int left, int bottom, int right) {
    checkRegion(top, left, bottom, right);
    std::string out;
    for (int row = top; row <= bottom; ++row) {
        out.push_back('|');
        for (int column = left; column <= right; ++column) {
            appendUtf8(out, console::cp437ToUnicode(page0[cell(row, column)]));
        }
        out += "|\n";
    }
    return out;
}

std::string attributePicture(const std::uint8_t* page0, int top, int left, int bottom,
                             int right) {
    checkRegion(top, left, bottom, right);
    // Per attribute value: -1 not met yet, -2 met after the names ran out, otherwise an index into
    // kNames.
    std::array<int, 256> nameOf{};
    nameOf.fill(-1);
    std::string legend;
    std::size_t named = 0;
    std::string out;
    for (int row = top; row <= bottom; ++row) {
        out.push_back('|');
        for (int column = left; column <= right; ++column) {
            const std::uint8_t attribute = page0[cell(row, column) + 1];
            // A nameless attribute is still negative and comes back here at each cell, but named
            // no longer moves, so it gets -2 again and no legend line.
            if (nameOf[attribute] < 0) {
                // More distinct attributes than names: the rest share '?'.
                nameOf[attribute] = named < kNames.size() ? static_cast<int>(named++) : -2;
                if (nameOf[attribute] >= 0) {
                    legend.push_back(kNames[static_cast<std::size_t>(nameOf[attribute])]);
                    legend += " = " + describeAttribute(attribute) + "\n";
                }
            }
            const int name = nameOf[attribute];
            out.push_back(name >= 0 ? kNames[static_cast<std::size_t>(name)] : '?');
        }
        out += "|\n";
    }
    return out + legend;
}

std::string picture(const std::uint8_t* page0) {
    return picture(page0, 1, 1, console::kRows, console::kColumns);
}

std::string attributePicture(const std::uint8_t* page0) {
    return attributePicture(page0, 1, 1, console::kRows, console::kColumns);
}

}  // namespace testsupport
