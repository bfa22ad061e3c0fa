// A whole-program run on a HeadlessTerminal that notes what the user sees at
// each key the program waits for and at each pause, for the commands that ask
// the same question many times (Locate) or present while they work (Sort).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/headless_terminal.h"
#include "mainscreen/program.h"
#include "support/files.h"
#include "support/scenario.h"

namespace testsupport {

class WatchingTerminal : public console::HeadlessTerminal {
public:
    // Called with the page last presented, before each key is taken and
    // before each pause; what it returns (if not empty) goes into the log.
    std::function<std::string(const WatchingTerminal&)> onKey, onPause;
    std::vector<std::string> log;
    // Each presentation with the clock at that moment.
    std::vector<std::pair<double, console::ScreenImage>> presented;
    // The clock moves by this much each time it is read, as a real one would
    // while the program works.
    double tick = 0.0;

    std::string text(int row, int column, int length) const {
        std::string out;
        for (int i = 0; i < length; ++i)
            out += static_cast<char>(shown()[((row - 1) * console::kColumns + column - 1 + i) * 2]);
        return out;
    }

    console::Key takeKey() override {
        if (keysLeft() > 0) note(onKey);
        return HeadlessTerminal::takeKey();
    }
    void sleepUntil(double deadline) override {
        note(onPause);
        pauses.push_back(deadline - now());
        HeadlessTerminal::sleepUntil(deadline);
    }
    void present(const std::uint8_t* page0, const console::CursorState& cursor) override {
        HeadlessTerminal::present(page0, cursor);
        presented.emplace_back(now(), shown());
    }
    double clock() override {
        advance(tick);
        return HeadlessTerminal::clock();
    }
    std::vector<double> pauses;  // seconds of each waitSeconds

private:
    double now() { return HeadlessTerminal::clock(); }
    void note(const std::function<std::string(const WatchingTerminal&)>& what) {
        if (!what) return;
        std::string entry = what(*this);
        if (!entry.empty()) log.push_back(entry);
    }
};

// The program on a WatchingTerminal in a fresh directory; run() goes on until
// the scripted keys are used up.
struct WatchedRun {
    TempDir dir;
    WatchingTerminal terminal;
    std::unique_ptr<mainscreen::Program> program;

    WatchedRun& type(const std::string& keys) {
        terminal.pushText(keys);
        return *this;
    }
    WatchedRun& key(int code) {
        terminal.push({static_cast<std::int16_t>(code), 0});
        return *this;
    }
    WatchedRun& extended(int scan) {
        terminal.pushExtended(scan);
        return *this;
    }
    // Start-up and the keys typed so far.
    void start() {
        program = std::make_unique<mainscreen::Program>(terminal);
        run(mainscreen::startUp(*program, {}));
    }
    // Goes on from step next with the keys typed since.
    void run(mainscreen::Next next) { runUntilKeysEnd(*program, next); }
};

}  // namespace testsupport
