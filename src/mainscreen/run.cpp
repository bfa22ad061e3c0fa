// The trampoline: every step hands back the next one, and only this loop runs
// them, so no command ever calls the loop and the stack stays flat.
#include "mainscreen/mainscreen.h"

namespace mainscreen {

Next step(Program& p, Next n) {
    switch (n) {
        case Next::FirstDrawing: return firstDrawing(p);
        case Next::RefreshMainScreen: return refreshMainScreen(p);
        case Next::CommandLoop: return commandLoop(p);
        case Next::ShowRecordThenRefresh: showRecord(p); return Next::RefreshMainScreen;
        case Next::Modify: return modify(p);
        case Next::Append: return append(p);
        case Next::Goto: return gotoRecord(p);
        case Next::Quit: return quit(p);
        // Commands not built yet: back to waiting for a key.
        case Next::FileMenu:
        case Next::Locate:
        case Next::Dial:
        case Next::Sort:
        case Next::Print:
        case Next::Install: return Next::CommandLoop;
        case Next::Exit: return Next::Exit;
    }
    return Next::Exit;
}

void run(Program& p, Next n) {
    while (n != Next::Exit) n = step(p, n);
}

}  // namespace mainscreen
