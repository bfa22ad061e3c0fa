// WINDMAKE: the framed, shadowed window of every menu, prompt and message.
#pragma once

#include <string_view>
#include <vector>

#include "console/console.h"

namespace console {

// Draws a window whose inside is rows top..bottom, columns left..right. May
// change the caller's style (outside 0..4 becomes 0), grow (always 0 after) and
// shadow (0 when it cannot be placed).
void drawWindow(Console& console, int& top, int& left, int& bottom, int& right, int& style,
                int& foreground, int& background, int& grow, int& shadow,
                std::string_view title);

// The inside of one box drawn by drawWindow.
struct WindowBox {
    int top, left, bottom, right;
    friend bool operator==(const WindowBox&, const WindowBox&) = default;
};

// The boxes a growing window draws, in order: from one step beyond the centre
// out to the window itself (always the last).
std::vector<WindowBox> growingBoxes(const WindowBox& window);

// The form every window of the program uses: no growing, a shadow, no title.
void drawPopup(Console& console, int top, int left, int bottom, int right, int style,
               int foreground, int background);

}  // namespace console
