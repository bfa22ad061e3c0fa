// What the whole program shares, and the steps the trampoline runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "storage/storage.h"

namespace mainscreen {

// The next step a command hands back to the loop; only run() interprets it.
enum class Next {
    FirstDrawing,
    RefreshMainScreen,
    CountPorts,
    SyncBook,
    CommandLoop,
    ShowRecordThenRefresh,
    FileMenu,
    Locate,
    Modify,
    Append,
    Goto,
    Dial,
    Sort,
    Print,
    Install,
    Quit,
    Leave,
    Exit,
};

// The state of one Print command, shared with its layouts; set afresh each time.
struct PrintOptions {
    std::string mask;             // upper case, no trailing blanks; "" for none
    std::int16_t maskFlag = 0;    // 1 when there is a mask
    std::int16_t copies = 0;      // 1..999; 0 while the menu is open and for one record
    std::string printerName = "LPT1:";
    std::int16_t printer = 1;     // the number of printerName
    std::int16_t printerStatus = 0;  // taken once when the menu opens; 0 ready
    std::string printerProblem;      // said under "Printer not ready!" when not empty
    console::Key menuKey{};
    std::int16_t lineCounter = 0;  // lines on the current sheet
};

struct Program {
    explicit Program(console::Device& device) : console(device) {}

    console::Console console;
    console::ScreenImage startScreen{};
    console::ScreenImage savedMainScreen{};
    int startCursorRow = 1;
    int startCursorColumn = 1;

    storage::OpenBook book;
    storage::BookList books;
    storage::ModemSettings modem;

    // The key that started the step now running: Locate passes an arriving
    // arrow on along the menu ring.
    console::Key handoverKey{};

    // The column (1..9) Sort last ordered on, kept for the run of the program;
    // 0 until a sort letter is chosen.
    std::int16_t lastSortField = 0;

    PrintOptions print;

    std::string modeText;
    bool soundOff = false;
    bool appending = false;  // set by Append, cleared by the command loop
    bool portsCounted = false;  // after the first screen (CountPorts)

    // The open book kept in step with its vdir (ROLVEX_VDIR) by SyncBook.
    struct VdirSync {
        Next after = Next::CommandLoop;  // the step SyncBook hands back
        bool inStep = false;             // the last sync left book and vdir in step
        // What a window said once already this run (a card that cannot be
        // read), so that a change does not say it again.
        std::vector<std::string> told;
        // The state of the last sync and the stamps of its file and folder,
        // so that a sync after a change reads and lists only what moved.
        storage::SyncMemory memory;
    } vdirSync;
    std::string shadeLine;

    // Field-entry defaults set by the command loop for record entry.
    std::string fieldAllowed;
    int fieldAttribute = 3;
    int fieldPage = 0;
    int fieldKeys = 8;
};

// Start-up up to the first drawing: start screen, command line, modem
// settings, book discovery and ordering. Returns Next::FirstDrawing.
Next startUp(Program& p, const std::vector<std::string>& arguments);
// Counts the serial ports once the first screen is shown, and puts the port
// check on the modem settings. Returns Next::CommandLoop.
Next countPorts(Program& p);

}  // namespace mainscreen
