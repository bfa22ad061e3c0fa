#include "books/book_windows.h"

#include <algorithm>

#include "console/cp437.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace books {

std::string onScreen(const std::string& name) { return console::utf8ToCp437(name).value_or(name); }

void showAt(mainscreen::Program& p, int row, int column, std::string_view text, int foreground,
            int background) {
    p.console.setColours(foreground, background);
    p.console.moveTo(row, column);
    p.console.write(text);
}

void enterMode(mainscreen::Program& p, const char* mode) {
    p.modeText = mode;
    mainscreen::showModeText(p);
}

void showFailure(mainscreen::Program& p, const std::string& message) {
    // One line, centred, in the colours of the File menu's message windows; a
    // longer text is cut at the window's edge.
    constexpr int kWidest = console::kColumns - 6;
    const std::string text = onScreen(message).substr(0, kWidest);
    const int width = static_cast<int>(text.size()) + 2;
    const int left = std::max(2, (console::kColumns - width) / 2);
    console::drawPopup(p.console, 8, left, 8, left + width - 1, 4, 14, 7);
    showAt(p, 8, left + 1, text, 0, 7);
    p.console.readKey();
}

mainscreen::Next closeAndRefresh(mainscreen::Program& p) {
    p.console.restoreScreen(p.savedMainScreen, 0);
    return mainscreen::Next::RefreshMainScreen;
}

mainscreen::Next reopenAndRefresh(mainscreen::Program& p) {
    p.console.restoreScreen(p.savedMainScreen, 0);
    mainscreen::openActiveBook(p);
    return mainscreen::Next::RefreshMainScreen;
}

}  // namespace books
