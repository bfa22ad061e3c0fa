// A headless terminal that counts the cells differing from one presentation
// to the next: the floor of what a real terminal must be sent.
#pragma once

#include <cstdint>
#include <cstring>

#include "console/headless_terminal.h"

namespace bench {

class ChangedCellsTerminal : public console::HeadlessTerminal {
public:
    void present(const std::uint8_t* page0, const console::CursorState& cursor) override {
        bool previous = false;
        for (int i = 0; i < console::kPageBytes; i += 2) {
            const bool changed = page0[i] != last_[i] || page0[i + 1] != last_[i + 1];
            if (changed) ++changedCells;
            // A run of changed cells needs one cursor move; a row starts a new run.
            if (changed && (!previous || i % (console::kColumns * 2) == 0)) ++changedRuns;
            previous = changed;
        }
        std::memcpy(last_.data(), page0, console::kPageBytes);
        HeadlessTerminal::present(page0, cursor);
    }
    void resetCounts() { changedCells = changedRuns = 0; }

    long changedCells = 0;
    long changedRuns = 0;

private:
    console::ScreenImage last_{};
};

}  // namespace bench
