// Whole-program runs on HeadlessTerminal in a fresh temporary directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/headless_terminal.h"
#include "mainscreen/program.h"
#include "support/files.h"

namespace testsupport {

// Runs the program from step next: true when it ends, false when the scripted
// keys are used up first.
bool runUntilKeysEnd(mainscreen::Program& program, mainscreen::Next next);

// The program on a headless terminal of the caller's (a counting one, say),
// started up to its first wait for a key in the current directory.
class HeadlessRun {
public:
    explicit HeadlessRun(console::HeadlessTerminal& terminal);
    // Types text and runs the command loop until the queued keys are used up.
    void keys(const std::string& text);
    void extendedKey(int scan);

    console::HeadlessTerminal& terminal;
    mainscreen::Program program;
};

class Scenario {
public:
    Scenario();  // makes the directory; the program starts in start()

    TempDir dir;
    console::HeadlessTerminal terminal;
    std::unique_ptr<mainscreen::Program> program;

    // Start-up with these words on the command line, then runs until the
    // scripted keys are used up (or the program ends).
    void start(const std::vector<std::string>& arguments = {});
    // Queues more keys and goes on from the command loop; use it only when the
    // previous keys ended while the command loop waited.
    void resume();
    bool exited() const { return exited_; }

    // Keys
    Scenario& type(const std::string& text) { terminal.pushText(text); return *this; }
    Scenario& key(int code) { terminal.push({static_cast<std::int16_t>(code), 0}); return *this; }
    Scenario& extended(int scan) { terminal.pushExtended(scan); return *this; }

    // What the screen shows: characters of row r (1..25) from column c, n cells.
    std::string text(int row, int column, int length) const;
    int attribute(int row, int column) const;

private:
    void runFrom(mainscreen::Next next);
    bool exited_ = false;
};

// Extended scan codes used by the scenarios.
namespace scan {
inline constexpr int kUp = 72, kDown = 80, kPgUp = 73, kPgDn = 81, kLeft = 75, kRight = 77;
inline constexpr int kHome = 71, kEnd = 79, kIns = 82, kDel = 83, kShiftTab = 15;
inline constexpr int kCtrlHome = 119, kCtrlEnd = 117, kF1 = 59;
}  // namespace scan
inline constexpr int kEsc = 27, kEnter = 13, kTab = 9, kBackspace = 8;

}  // namespace testsupport
