// Purge: the book copied to its .BAK file, then rebuilt without the erased
// records. The rebuilt book goes to a temporary file beside the book and
// replaces it with one rename, so a kill at any moment leaves the book as it
// was or purged, and the .BAK the old one or a complete new copy.
#include <cerrno>
#include <cstring>
#include <string>

#include "books/book_windows.h"
#include "books/books.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace books {

using mainscreen::Next;
using mainscreen::Program;

Next purge(Program& p) {
    auto& c = p.console;
    enterMode(p, "Purge     ");
    console::drawPopup(c, 7, 23, 10, 57, 4, 14, 7);

    const std::string bookName = p.books.active();
    const std::string backupName = shownName(bookName) + std::string(mainscreen::kBackupExtension);
    // The book stays open, and so locked, until the rebuilt one takes its name.
    storage::RecordFile& book = p.book.file;
    try {
        storage::FileReplacement rebuilt(bookName, "purging book", storage::Links::Follow, book.descriptor());

        showAt(p, 7, 24, "The backup file " + pcBookName(backupName) + " is", 0, 7);
        showAt(p, 8, 24, "being created. ", 0, 7);
        c.present();
        std::string refusal;
        if (storage::copyFile(bookName, backupName, &refusal) != 0) {
            showFailure(p, backupName + ": " + (refusal.empty() ? std::strerror(errno) : refusal));
            return reopenAndRefresh(p);
        }
        showAt(p, 9, 24, "Now Purging deleted records from", 0, 7);
        showAt(p, 10, 24, "active file.", 0, 7);

        std::int16_t dropped = 0;
        storage::purgeErased(book, rebuilt, [&](int count) {
            dropped = static_cast<std::int16_t>(count);
            c.setColours(0, 7);
            c.moveTo(10, 36);
            c.writeNumber(dropped);
            c.presentIfDue();
        });
        c.present();  // the final count, however quick the work was
    } catch (const storage::FileError& e) {
        // Nothing was renamed: the book is as it was. What stands under its
        // name and may not be replaced is refused here too.
        showFailure(p, e.file() + ": " + e.reason());
    }
    return reopenAndRefresh(p);
}

}  // namespace books
