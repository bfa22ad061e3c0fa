// What the entries of the File menu share: text in a window, and the window
// that names a file and why it could not be used.
#pragma once

#include <string>
#include <string_view>

#include "mainscreen/mainscreen.h"

namespace books {

// A file name as the screen shows it, as the status panel shows the active book.
using mainscreen::pcBookName;
// Text at (row, column) in foreground on background (16..31 blink).
void showAt(mainscreen::Program& p, int row, int column, std::string_view text, int foreground,
            int background);
// Sets modeText and shows it on the status panel.
void enterMode(mainscreen::Program& p, const char* mode);
using mainscreen::showFailure;
// Puts the main screen of before the File menu back, to be redrawn.
mainscreen::Next closeAndRefresh(mainscreen::Program& p);
// The same, and reopens the active book first, to be kept in step with its vdir.
mainscreen::Next reopenAndRefresh(mainscreen::Program& p);

}  // namespace books
