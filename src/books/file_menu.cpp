// The File menu, and its two entries that only look at the book list: Use
// and List.
#include <cerrno>
#include <string>

#include "books/book_windows.h"
#include "books/books.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace books {

using mainscreen::Next;
using mainscreen::Program;

namespace {

constexpr int kEsc = 27, kEnter = 13;
constexpr int kUpArrow = 72, kDownArrow = 80;
constexpr mainscreen::RingNeighbours kFileRing{Next::Quit, Next::Locate};
constexpr char kTriangle = 16;

struct MenuEntry {
    char letter;
    const char* rest;
    Next (*entry)(Program&);
};

// The entries in the rows of the menu, from row 6 down.
constexpr MenuEntry kEntries[] = {
    {'U', "se", use}, {'C', "reate", create}, {'L', "ist", list},
    {'B', "ackup", backup}, {'P', "urge", purge},
};

// The names fit between the frame's sides; a longer name from the directory
// is cut there.
constexpr std::size_t kShownWidth = 9;

// The window of Use and List: one row per book from row 6, the names from
// column left + 1.
void bookListWindow(Program& p, int left) {
    console::drawPopup(p.console, 6, left, p.books.bookCount + 5, left + 9, 1, 0, 7);
    for (int i = 1; i <= p.books.bookCount; ++i) {
        const std::string name = pcBookName(shownName(p.books.slots[static_cast<std::size_t>(i - 1)]));
        showAt(p, i + 5, left + 1, name.substr(0, kShownWidth), 0, 7);
    }
}

bool isKey(console::Key key, int code) { return key.extended == 0 && key.code == code; }
bool isArrow(console::Key key, int scan) { return key.extended != 0 && key.code == scan; }

// Whether another program holds the book; the probe lets the open book stay
// open (and its record shown) when the answer is yes.
bool heldElsewhere(const std::string& name, std::string& reason) {
    storage::OpenBook probe;
    try {
        probe.open(name);
    } catch (const storage::FileError& e) {
        if (e.errorNumber() != EWOULDBLOCK) throw;
        reason = e.reason();
        return true;
    }
    return false;
}

}  // namespace

std::string shownName(const std::string& fileName) { return fileName.substr(0, fileName.find('.')); }

Next fileMenu(Program& p) {
    auto& c = p.console;
    c.saveScreen(p.savedMainScreen, 0);
    enterMode(p, "File      ");
    c.writeDirect("File", 4, 8, mainscreen::colour::kHighlight);
    console::drawPopup(c, 6, 9, 10, 15, 1, 0, 7);
    int row = 6;
    for (const MenuEntry& e : kEntries) {
        c.writeDirect(std::string(1, e.letter), row, 9, mainscreen::colour::kMenuLetter);
        c.writeDirect(e.rest, row, 10, mainscreen::colour::kPopup);
        ++row;
    }

    const console::Key key = c.readKey();
    if (isKey(key, kEsc)) {
        c.restoreScreen(p.savedMainScreen, 0);
        return Next::CommandLoop;
    }
    if (const auto next = mainscreen::ringStep(p, key, kFileRing)) {
        c.restoreScreen(p.savedMainScreen, 0);
        return *next;
    }
    if (key.extended == 0) {
        const char letter = static_cast<char>(storage::upper(std::string(1, static_cast<char>(key.code)))[0]);
        for (const MenuEntry& e : kEntries) {
            if (e.letter != letter) continue;
            // With all eight slots taken, C is a key like any other.
            if (e.letter == 'C' && p.books.bookCount >= storage::kBookSlots) break;
            return e.entry(p);
        }
    }
    return closeAndRefresh(p);
}

Next use(Program& p) {
    auto& c = p.console;
    enterMode(p, "Use       ");
    bookListWindow(p, 9);
    c.setColours(4, 7);

    int pointer = 1;
    for (;;) {
        c.writeDirect(std::string(1, kTriangle), pointer + 5, 9, mainscreen::colour::kMenuLetter);
        const console::Key key = c.readKey();
        if (isArrow(key, kDownArrow)) {
            c.writeDirect(" ", pointer + 5, 9, mainscreen::colour::kMenuLetter);
            if (++pointer > p.books.bookCount) pointer = 1;
        } else if (isArrow(key, kUpArrow)) {
            c.writeDirect(" ", pointer + 5, 9, mainscreen::colour::kMenuLetter);
            if (--pointer < 1) pointer = p.books.bookCount;
        } else if (isKey(key, kEnter)) {
            const std::string& chosen = p.books.slots[static_cast<std::size_t>(pointer - 1)];
            std::string reason;
            if (pointer != p.books.activeBook && heldElsewhere(chosen, reason)) {
                // The active book stays open and shown as it was.
                showFailure(p, chosen + ": " + reason);
                return closeAndRefresh(p);
            }
            p.books.activeBook = static_cast<std::int16_t>(pointer);
            return reopenAndRefresh(p);
        } else if (isKey(key, kEsc)) {
            return closeAndRefresh(p);
        }
    }
}

Next list(Program& p) {
    auto& c = p.console;
    enterMode(p, "List      ");
    bookListWindow(p, 11);
    c.readKey();
    return closeAndRefresh(p);
}

}  // namespace books
