// Backup: the active book copied to the directory that stands for drive A: or
// B:. The copy is made under a temporary name there and renamed only when it
// is complete, so an older good copy is never replaced by a partial one.
#include <string>

#include "books/book_windows.h"
#include "books/books.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"

namespace books {

using mainscreen::Next;
using mainscreen::Program;

namespace {

constexpr int kTries = 5;
constexpr int kBlinkingRed = 20;

void backupWindow(Program& p) { console::drawPopup(p.console, 7, 23, 9, 38, 4, 14, 7); }
void messageWindow(Program& p) { console::drawPopup(p.console, 7, 23, 9, 52, 4, 14, 7); }

}  // namespace

Next backup(Program& p) {
    auto& c = p.console;
    enterMode(p, "Backup    ");
    backupWindow(p);
    showAt(p, 7, 24, "Backup to ....", 0, 7);
    showAt(p, 8, 27, "Drive A", 0, 7);
    showAt(p, 9, 27, "Drive B", 0, 7);
    showAt(p, 8, 33, "A", 4, 7);
    showAt(p, 9, 33, "B", 4, 7);

    const console::Key key = c.readKey();
    std::string drive;
    if (key.extended == 0 && (key.code == 'A' || key.code == 'a')) drive = "A:";
    if (key.extended == 0 && (key.code == 'B' || key.code == 'b')) drive = "B:";
    if (drive.empty()) {
        return closeAndRefresh(p);
    }

    // The book stays open (and locked) while it is copied; Backup never writes to it.
    const std::string& bookName = p.books.active();
    std::int16_t status = platform::kNoSuchDrive;
    int tries = 0;
    while (tries < kTries) {
        status = platform::checkDiskette(drive, [&c] { c.waitSeconds(1); });
        if (status == platform::kDisketteReady) break;
        messageWindow(p);
        c.setColours(0, 7);
        if (status == platform::kUnreadableDiskette) {
            showAt(p, 7, 24, "Unformatted or Bad Disk.  ", 0, 7);
            showAt(p, 8, 24, "Try using another disk.   ", 0, 7);
        } else if (status == platform::kNoDiskette) {
            showAt(p, 7, 24, "Waiting for confirmation of", 0, 7);
            showAt(p, 8, 24, "disk in Drive " + drive + ".", 0, 7);
            showAt(p, 9, 24, "Press any key to abort.", 0, 7);
        }
        ++tries;
        if (status == platform::kUnreadableDiskette || status == platform::kNoDiskette) {
            if (c.keyReady() != 0) {
                c.readKey();  // the abort key is used up here
                tries = kTries;
                break;
            }
        }
    }
    if (status != platform::kDisketteReady || tries >= kTries) return reopenAndRefresh(p);

    backupWindow(p);
    showAt(p, 7, 27, "Backup", kBlinkingRed, 7);
    showAt(p, 8, 29, "in", kBlinkingRed, 7);
    showAt(p, 9, 26, "Progress.", kBlinkingRed, 7);
    c.present();
    const std::string target = platform::driveDirectory(drive) + "/" + bookName;
    std::string refusal;
    if (storage::copyFile(bookName, target, &refusal) == 0) return reopenAndRefresh(p);

    messageWindow(p);
    showAt(p, 7, 30, "BACKUP FAILED!", kBlinkingRed, 7);
    showAt(p, 8, 24, "The Backup has failed due", 0, 7);
    showAt(p, 9, 24, "to an unknown error.", 0, 7);
    c.waitSeconds(5);
    // What stood on the drive under the copy's name and was left alone.
    if (!refusal.empty()) showFailure(p, drive + bookName + ": " + refusal);
    return reopenAndRefresh(p);
}

}  // namespace books
