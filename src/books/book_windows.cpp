/*
 * Draws text for the File menu's entries and gives them two ways back to the main screen. Both
 * restore the saved screen and end in a refresh, but only one reopens the active book and goes
 * through syncThen on the way.
 */
#include "books/book_windows.h"

#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace books {

void showAt(mainscreen::Program& p, int row, int column, std::string_view text, int foreground,
            int background) {
    // These colours and the cursor position stay in force after the call.
    p.console.setColours(foreground, background);
    p.console.moveTo(row, column);
    p.console.write(text);
}

void enterMode(mainscreen::Program& p, const char* mode) {
    p.modeText = mode;
    mainscreen::showModeText(p);
}

mainscreen::Next closeAndRefresh(mainscreen::Program& p) {
    p.console.restoreScreen(p.savedMainScreen, 0);
    return mainscreen::Next::RefreshMainScreen;
}

mainscreen::Next reopenAndRefresh(mainscreen::Program& p) {
    p.console.restoreScreen(p.savedMainScreen, 0);
    mainscreen::openActiveBook(p);
    return mainscreen::syncThen(p, mainscreen::Next::RefreshMainScreen);
}

}  // namespace books
