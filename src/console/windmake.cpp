// WINDMAKE: framed windows, drawn straight into page 0.
#include "console/windmake.h"

#include <algorithm>
#include <array>
#include <string>

namespace console {

namespace {

constexpr int kShadowAttribute = 8;  // dark grey on black

// The codes are PC character codes. One side code serves both left and right, while top and bottom
// are separate because a style may draw them differently, as the last one in the table does (223
// and 220).
struct Frame {
    std::uint8_t topLeft, top, topRight, side, bottomLeft, bottom, bottomRight;
};

// Indexed by style, so the number of rows must agree with the 0..4 check in drawWindow. Style 0 is
// a frame of blanks.
constexpr std::array<Frame, 5> kFrames = {{
    {32, 32, 32, 32, 32, 32, 32},
    {218, 196, 191, 179, 192, 196, 217},
    {201, 205, 187, 186, 200, 205, 188},
    {214, 196, 183, 186, 211, 196, 189},
    {219, 223, 219, 219, 219, 220, 219},
}};

// The result is width + 2 characters; a negative width counts as zero, leaving just the two ends.
std::string line(std::uint8_t first, std::uint8_t fill, std::uint8_t last, int width) {
    std::string text(1, static_cast<char>(first));
    text.append(static_cast<std::size_t>(std::max(width, 0)), static_cast<char>(fill));
    text.push_back(static_cast<char>(last));
    return text;
}

// Where "[title]" starts in the top line, counted from 1: half the line less
// half the bracketed title, a tie going to the even position. Both halves are
// whole or half numbers, so twice the position is exact.
int titlePosition(int lineLength, int titleLength) {
    // A line of 20 with a title of 5 gives 14, so position 7. With a title of 4 it gives 15,
    // halfway between 7 and 8, and the even 8 is taken.
    const int twice = lineLength - (titleLength + 1);
    if (twice % 2 == 0) return twice / 2;
    const int below = (twice - 1) / 2;
    return below % 2 == 0 ? below : below + 1;
}

void drawBox(Console& console, int top, int left, int bottom, int right, const Frame& frame,
             int attribute, std::string_view title) {
    const int width = right - left + 1;
    std::string topLine = line(frame.topLeft, frame.top, frame.topRight, width);
    const std::string middle = line(frame.side, ' ', frame.side, width);
    const std::string bottomLine = line(frame.bottomLeft, frame.bottom, frame.bottomRight, width);

    const int length = static_cast<int>(topLine.size());
    const int titleLength = static_cast<int>(title.size());
    // With five cells to spare the position is at least 2 and the closing bracket stops short of
    // the right corner, so both corners survive. A longer title is left out, not cut.
    if (titleLength > 0 && titleLength <= length - 5) {
        const int at = titlePosition(length, titleLength) - 1;
        topLine.replace(static_cast<std::size_t>(at), title.size() + 2,
                        "[" + std::string(title) + "]");
    }

    // The frame lies one cell outside the given rectangle on every side, and the middle rows blank
    // whatever was inside.
    console.writeDirect(topLine, top - 1, left - 1, attribute);
    for (int row = top; row <= bottom; ++row) console.writeDirect(middle, row, left - 1, attribute);
    console.writeDirect(bottomLine, bottom + 1, left - 1, attribute);
}

// Darkens a cell in place; cells off the screen are left out.
void darken(Console& console, int row, int column) {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return;
    const char c = static_cast<char>(console.cellCharacter(row, column));
    console.writeDirect(std::string_view(&c, 1), row, column, kShadowAttribute);
}

// For an inside of rows 5..10 and columns 10..30 the frame ends at row 11, column 31. The shadow
// then takes columns 32 and 33 of rows 5..11, and columns 11..33 of row 12.
void drawShadow(Console& console, int top, int left, int bottom, int right) {
    for (int row = top; row <= bottom + 1; ++row) {
        darken(console, row, right + 2);
        darken(console, row, right + 3);
    }
    for (int column = left + 1; column <= right + 3; ++column) darken(console, bottom + 2, column);
}

}  // namespace

std::vector<WindowBox> growingBoxes(const WindowBox& window) {
    // An inverted rectangle would never reach its corners: it is drawn once.
    if (window.right < window.left || window.bottom < window.top) return {window};
    // Columns move three at a time and rows one, so the window opens evenly.
    WindowBox current{window.top + (window.bottom - window.top) / 2,
                      window.left + (window.right - window.left) / 2,
                      window.bottom - (window.bottom - window.top) / 2,
                      window.right - (window.right - window.left) / 2};
    std::vector<WindowBox> boxes;
    // The clamps make each edge land exactly on the window's, which the closing equality test
    // relies on. Columns 1..10 start as 5..6, then become 2..9 and 1..10. A single-cell window
    // still yields one box.
    do {
        if (window.left < current.left) current.left = std::max(current.left - 3, window.left);
        if (window.right > current.right) current.right = std::min(current.right + 3, window.right);
        if (window.top < current.top) --current.top;
        if (window.bottom > current.bottom) ++current.bottom;
        boxes.push_back(current);
    } while (!(current == window));
    return boxes;
}

void drawWindow(Console& console, int& top, int& left, int& bottom, int& right, int& style,
                int& foreground, int& background, int& grow, int& shadow,
                std::string_view title) {
    if (style < 0 || style > 4) style = 0;
    const Frame& frame = kFrames[static_cast<std::size_t>(style)];
    // Only the low three bits of the background count: foreground 14 on background 9 gives 14 + 16
    // = 30.
    const int attribute = foreground + (background & 7) * 16;

    if (grow == 0) {
        drawBox(console, top, left, bottom, right, frame, attribute, title);
    } else {
        for (const WindowBox& box : growingBoxes({top, left, bottom, right})) {
            drawBox(console, box.top, box.left, box.bottom, box.right, frame, attribute, title);
        }
    }

    if (shadow != 0) {
        // Only the first shadow column decides. If just the second column or the bottom row falls
        // off the screen, darken skips those cells and shadow stays set.
        if (right + 2 < 1 || right + 2 > kColumns) {
            shadow = 0;
        } else {
            drawShadow(console, top, left, bottom, right);
        }
    }
    grow = 0;
}

void drawPopup(Console& console, int top, int left, int bottom, int right, int style,
               int foreground, int background) {
    // drawWindow writes to its arguments, so it gets locals and by-value copies here, and the
    // popup's caller sees no change.
    int grow = 0;
    int shadow = 1;
    drawWindow(console, top, left, bottom, right, style, foreground, background, grow, shadow, "");
}

}  // namespace console
