// Sort: the pull-down of the six sort fields, and the ordering of the whole
// book on one of them by the gap passes. The ordered book replaces the old one
// in one rename, so a kill at any moment leaves the old order or the new one.
#include "sort/sort.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "sort/ordering.h"

namespace sort {

using mainscreen::Next;
using mainscreen::Program;

namespace {

constexpr int kEsc = 27;
constexpr mainscreen::RingNeighbours kSortRing{Next::Locate, Next::Print};

constexpr int kSortingText = 15 + 6 * 16;  // 15 on 6

// One line of the pull-down: its letter, the field's column, where it stands,
// and the text that shows it chosen.
struct SortLine {
    char letter;
    std::int16_t column;
    int row;
    const char* label;
    int letterColumn;
    const char* chosen;
};
constexpr SortLine kSortLines[] = {
    {'C', 1, 6, "Code", 51, "Code "},  {'N', 2, 7, "Name", 51, "Name "},
    {'I', 5, 8, "city", 52, "cIty "},  {'S', 6, 9, "State", 51, "State"},
    {'Z', 7, 10, "Zip", 51, "Zip  "},  {'P', 8, 11, "Phone", 51, "Phone"},
};

const SortLine* sortLineFor(console::Key key) {
    if (key.extended != 0) return nullptr;
    for (const SortLine& line : kSortLines) {
        if (key.code == line.letter || key.code == line.letter - 'A' + 'a') return &line;
    }
    return nullptr;
}

void drawMenu(Program& p) {
    p.console.saveScreen(p.savedMainScreen, 0);
    p.modeText = "Sort      ";
    mainscreen::showModeText(p);
    p.console.writeDirect("Sort", 4, 50, mainscreen::colour::kHighlight);
    console::drawPopup(p.console, 6, 51, 11, 55, 1, 0, 7);
    for (const SortLine& line : kSortLines)
        p.console.writeDirect(line.label, line.row, 51, mainscreen::colour::kPopup);
    for (const SortLine& line : kSortLines)
        p.console.writeDirect(std::string_view(&line.letter, 1), line.row, line.letterColumn,
                              mainscreen::colour::kMenuLetter);
}

// The counter of the "Sorting ..." window, in the usual number format.
void showCounter(Program& p, int value) {
    p.console.moveTo(8, 38);
    p.console.writeNumber(value);
}

// The book ordered on column lastSortField and put in place of the old one.
void sortBook(Program& p) {
    console::drawPopup(p.console, 8, 25, 8, 43, 4, 14, 6);
    p.console.writeDirect("Sorting ...", 8, 26, kSortingText);
    p.console.setColours(15, 6);

    // Writing the counter before every read and comparison would cost more
    // than the ordering; the terminal sees the page only when it is
    // presented, so the counter is brought up to date every 256 steps and
    // presented once ~30 ms have passed.
    unsigned steps = 0;
    auto tick = [&](std::int16_t value) {
        if ((++steps & 255u) != 0) return;
        showCounter(p, value);
        p.console.presentIfDue();
    };
    storage::OpenBook& book = p.book;
    SortTable table = loadTable(book, tick);
    showCounter(p, book.lastRecord + 1);
    p.console.writeDirect("   ", 8, 38, kSortingText);

    if (orderTable(table, p.lastSortField, tick)) {
        try {
            writeBook(book, table);
        } catch (const storage::Refusal& e) {
            // Nothing was written: the book stays as it was, and so does the program.
            mainscreen::showFailure(p, e.file() + ": " + e.reason());
        }
    }

    p.console.restoreScreen(p.savedMainScreen, 0);
    book.currentRecord = 1;
    mainscreen::showRecord(p);
}

}  // namespace

Next sortMenu(Program& p) {
    drawMenu(p);
    const console::Key key = p.console.readKey();
    if (key == console::Key{kEsc, 0}) {
        p.console.restoreScreen(p.savedMainScreen, 0);
        return Next::RefreshMainScreen;
    }
    if (const auto next = mainscreen::ringStep(p, key, kSortRing)) {
        p.console.restoreScreen(p.savedMainScreen, 0);
        return *next;
    }
    p.console.setColours(7, 0);
    if (const SortLine* line = sortLineFor(key)) {
        p.lastSortField = line->column;
        p.console.writeDirect(line->chosen, line->row, 51, p.console.currentAttribute());
    } else if (p.lastSortField < 1 || p.lastSortField > storage::kFieldCount) {
        // No field chosen yet: nothing to order on, so the key closes the menu.
        p.console.restoreScreen(p.savedMainScreen, 0);
        return Next::RefreshMainScreen;
    }
    sortBook(p);
    // Nothing goes to the vdir: the records are the same, in another order.
    return mainscreen::syncThen(p, Next::RefreshMainScreen);
}

}  // namespace sort
