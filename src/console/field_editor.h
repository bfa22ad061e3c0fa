// The one-line editor of every prompt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace console {

// Index of the key that ended the editing.
enum EndKey : std::int16_t {
    kEndEsc = 0,
    kEndEnter = 1,
    kEndCtrlEnter = 2,
    kEndTab = 3,
    kEndShiftTab = 4,
    kEndUp = 5,
    kEndDown = 6,
    kEndPgUp = 7,
    kEndPgDn = 8,
};

// A key as the editor sees it: the character code 1..255, or minus the scan code.
int editorCode(Key key);

class FieldEditor {
public:
    // Edits text in place at (row, column) of page 0; layout has one blank per
    // editable position. Ends on a terminating key with index 0..keys (keys < 1
    // means all 50) and returns that index.
    static std::int16_t edit(Console& console, std::string_view allowed, std::string& text,
                             std::string_view layout, int row, int column, int attribute,
                             int page, int keys);
};

}  // namespace console
