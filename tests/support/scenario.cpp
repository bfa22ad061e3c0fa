/*
 * Runs the whole program in-process on a headless terminal with scripted keys. When the keys run
 * out the terminal throws, which unwinds the program to runUntilKeysEnd(); the Program object
 * survives, so more keys can be queued and the command loop entered again.
 */
#include "app/app.h"
#include "support/scenario.h"

namespace testsupport {

Scenario::Scenario() = default;

void Scenario::start(const std::vector<std::string>& arguments) {
    program = std::make_unique<mainscreen::Program>(terminal);
    runFrom(mainscreen::startUp(*program, arguments));
}

void Scenario::resume() { runFrom(mainscreen::Next::CommandLoop); }

bool runUntilKeysEnd(mainscreen::Program& program, mainscreen::Next next) {
    try {
        app::run(program, next);
        return true;
    } catch (const console::HeadlessTerminal::OutOfKeys&) {
        return false;
    }
}

// Only a reference to the terminal is kept, so the caller's must outlive this object.
HeadlessRun::HeadlessRun(console::HeadlessTerminal& t) : terminal(t), program(t) {
    runUntilKeysEnd(program, mainscreen::startUp(program, {}));
}

void HeadlessRun::keys(const std::string& text) {
    terminal.pushText(text);
    runUntilKeysEnd(program, mainscreen::Next::CommandLoop);
}

void HeadlessRun::extendedKey(int scan) {
    terminal.pushExtended(scan);
    runUntilKeysEnd(program, mainscreen::Next::CommandLoop);
}

void Scenario::runFrom(mainscreen::Next next) {
    // Set when the program ends by itself, not when the keys run out.
    if (runUntilKeysEnd(*program, next)) exited_ = true;
}

std::string Scenario::text(int row, int column, int length) const {
    std::string out;
    const auto& shown = terminal.shown();
    for (int i = 0; i < length; ++i) {
        // Each cell is a character byte, then an attribute byte. With 80 columns, row 2 column 3
        // starts at (80 + 2) * 2 = 164.
        const int offset = ((row - 1) * console::kColumns + (column - 1 + i)) * 2;
        if (offset >= console::kPageBytes) break;
        out += static_cast<char>(shown[offset]);
    }
    return out;
}

int Scenario::attribute(int row, int column) const {
    return terminal.shown()[((row - 1) * console::kColumns + (column - 1)) * 2 + 1];
}

}  // namespace testsupport
