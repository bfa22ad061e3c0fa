// The trampoline: every step hands back the next one, and only this loop runs
// them, so no command ever calls the loop and the stack stays flat.
#include "app/app.h"

#include "books/books.h"
#include "booksync/booksync.h"
#include "mainscreen/mainscreen.h"
#include "modem/modem.h"
#include "print/print.h"
#include "search/search.h"
#include "sort/sort.h"

namespace app {

using mainscreen::Next;

// Runs the one command that n names and returns the step that command chose, without running it. A
// command that wants another to follow returns its Next value instead of calling it.
Next step(mainscreen::Program& p, Next n) {
    switch (n) {
        case Next::FirstDrawing: return mainscreen::firstDrawing(p);
        case Next::RefreshMainScreen: return mainscreen::refreshMainScreen(p);
        case Next::CountPorts: return mainscreen::countPorts(p);
        case Next::SyncBook: return booksync::syncBook(p);
        case Next::CommandLoop: return mainscreen::commandLoop(p);
        // showRecord does not choose a step, so the one to follow is named here.
        case Next::ShowRecordThenRefresh: mainscreen::showRecord(p); return Next::RefreshMainScreen;
        case Next::Modify: return mainscreen::modify(p);
        case Next::Append: return mainscreen::append(p);
        case Next::Goto: return mainscreen::gotoRecord(p);
        case Next::Quit: return mainscreen::quit(p);
        case Next::Leave: return mainscreen::leaveProgram(p);
        case Next::FileMenu: return books::fileMenu(p);
        case Next::Locate: return search::locate(p);
        case Next::Sort: return sort::sortMenu(p);
        case Next::Print: return print::printMenu(p);
        case Next::Dial: return modem::dial(p);
        case Next::Install: return modem::installMenu(p);
        case Next::Exit: return Next::Exit;
    }
    // Reached only by a value that matches no case, which ends the run. Without a default label,
    // compilers can warn when a new Next value has no case.
    return Next::Exit;
}

// Exit is tested before each step, so starting with Exit runs nothing.
void run(mainscreen::Program& p, Next n) {
    while (n != Next::Exit) n = step(p, n);
}

}  // namespace app
