// Create: a new, empty book at the end of the book list, handed straight to
// Append for its first record.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>

#include "books/book_windows.h"
#include "books/books.h"
#include "console/field_editor.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace books {

using mainscreen::Next;
using mainscreen::Program;

namespace {

constexpr int kNameWidth = 8;

// A name that is a plain file name with the one extension ".ADR" added: no
// "/" (a path), no NUL, no "." (a second extension would break the shown
// name and the .BAK name).
bool plainName(const std::string& name) { return name.find_first_of(std::string("/.\0", 3)) == std::string::npos; }

// Any file of the current directory, a book of the list or not, whose name
// differs from the new file's name only in letter case.
bool nameTaken(const Program& p, const std::string& fileName) {
    const std::string wanted = storage::upper(fileName);
    for (int i = 0; i < p.books.bookCount; ++i)
        if (storage::upper(p.books.slots[static_cast<std::size_t>(i)]) == wanted) return true;
    // Every kind of entry counts here, directories and links included.
    DIR* dir = opendir(".");
    if (dir == nullptr) throw storage::FileError("searching the directory", ".", std::strerror(errno), errno);
    bool taken = false;
    while (const dirent* entry = readdir(dir)) {
        if (storage::upper(entry->d_name) == wanted) {
            taken = true;
            break;
        }
    }
    closedir(dir);
    return taken;
}

}  // namespace

Next create(Program& p) {
    auto& c = p.console;
    enterMode(p, "Create    ");
    p.book.newBookPending = false;
    console::drawPopup(c, 6, 9, 10, 18, 1, 0, 7);
    showAt(p, 6, 9, "Enter the", 0, 7);
    showAt(p, 7, 9, "file name", 0, 7);
    showAt(p, 8, 9, "below.", 0, 7);

    std::string text(kNameWidth, ' ');
    const std::string layout(kNameWidth, ' ');
    for (;;) {
        const int r = console::FieldEditor::edit(c, mainscreen::kRecordFieldCharacters, text, layout, 10, 10,
                                                 console::makeAttribute(0, 7), 0, 1);
        const std::string name = storage::trimRight(storage::upper(text));
        if (r != console::kEndEnter || name.empty()) {
            return closeAndRefresh(p);
        }
        const std::string fileName = name + ".ADR";
        if (!plainName(name) || nameTaken(p, fileName)) {
            // Refused: the typed text stays for the user to change.
            c.beep();
            continue;
        }
        // O_EXCL: whatever appeared under the name since the check is never
        // taken for the new book.
        try {
            storage::RecordFile made;
            made.createNew(fileName, storage::kRecordSize);
            made.close();
        } catch (const storage::FileError& e) {
            if (e.errorNumber() == EEXIST) {
                c.beep();
                continue;
            }
            showFailure(p, fileName + ": " + e.reason());
            return closeAndRefresh(p);
        }
        p.book.newBookPending = true;
        p.books.add(fileName);
        c.restoreScreen(p.savedMainScreen, 0);
        p.books.activeBook = p.books.bookCount;
        mainscreen::openActiveBook(p);
        return Next::Append;
    }
}

}  // namespace books
