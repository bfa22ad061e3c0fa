// Goto (jump to a record by its number) and Quit (confirm, give the console back).
#include <string>

#include "console/field_editor.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace mainscreen {

namespace {

// The number the entry starts with after its leading blanks; 0 when there is none.
int entryNumber(const std::string& entry) {
    std::size_t i = entry.find_first_not_of(' ');
    int value = 0;
    for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
        value = value * 10 + (entry[i] - '0');
    }
    return value;
}

// Where the arrow keys lead from the Quit pull-down, along the ring of menus.
constexpr RingNeighbours kQuitRing{Next::Install, Next::FileMenu};

bool isYes(console::Key key) { return key.extended == 0 && (key.code == 'y' || key.code == 'Y'); }

}  // namespace

Next gotoRecord(Program& p) {
    p.console.saveScreen(p.savedMainScreen, 0);
    p.modeText = "Goto      ";
    showModeText(p);
    p.console.writeDirect("Goto", 4, 40, colour::kHighlight);
    console::drawPopup(p.console, 6, 34, 7, 48, 1, 0, 7);
    p.console.writeDirect("Record Number", 6, 35, colour::kPopup);

    std::string entry(3, ' ');
    const int result = console::FieldEditor::edit(p.console, "0123456789", entry, "   ", 7, 40,
                                                  console::makeAttribute(0, 7), 0, 1);
    entry = storage::trimRight(storage::upper(entry));
    p.console.restoreScreen(p.savedMainScreen, 0);

    const int number = entryNumber(entry);
    if (result != console::kEndEsc && number >= 1 && number <= p.book.lastRecord) {
        p.book.currentRecord = static_cast<std::int16_t>(number);
        showRecord(p);
    }
    return Next::CommandLoop;
}

Next quit(Program& p) {
    p.console.saveScreen(p.savedMainScreen, 0);
    p.console.writeDirect("Quit", 4, 69, colour::kHighlight);
    console::drawPopup(p.console, 6, 70, 7, 72, 1, 0, 7);
    p.console.writeDirect("Y", 6, 70, colour::kMenuLetter);
    p.console.writeDirect("es", 6, 71, colour::kPopup);
    p.console.writeDirect("N", 7, 70, colour::kMenuLetter);
    p.console.writeDirect("o", 7, 71, colour::kPopup);

    const console::Key key = p.console.readKey();
    // The book takes what came into its vdir since the last change before it is let go.
    if (isYes(key)) return syncThen(p, Next::Leave);
    p.console.restoreScreen(p.savedMainScreen, 0);
    return ringStep(p, key, kQuitRing).value_or(Next::CommandLoop);
}

Next leaveProgram(Program& p) {
    // Every record was written when it changed; only the file is left to close.
    p.book.close();
    p.console.restoreScreen(p.startScreen, 0);
    p.console.moveTo(p.startCursorRow, p.startCursorColumn);
    p.console.hideCursor();
    p.console.present();
    return Next::Exit;
}

}  // namespace mainscreen
