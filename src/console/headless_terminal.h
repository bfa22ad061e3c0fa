// The console's Device for tests: a script of keys, an in-memory screen and a
// clock that only the test (or a wait) moves.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "console/console.h"

namespace console {

class HeadlessTerminal : public Device {
public:
    // Thrown by takeKey when the script is used up: a scenario ends there.
    struct OutOfKeys : std::runtime_error {
        OutOfKeys() : std::runtime_error("no more scripted keys") {}
    };

    HeadlessTerminal();

    // --- script ---
    void push(Key key) { keys_.push_back(key); }
    void pushText(std::string_view text);           // ordinary keys, byte by byte
    void pushExtended(int scanCode) { push({static_cast<std::int16_t>(scanCode), 1}); }
    std::size_t keysLeft() const { return keys_.size(); }

    // --- start state ---
    ScreenImage startImage{};
    CursorState startCursor{};

    // --- what was shown ---
    const ScreenImage& shown() const { return shown_; }
    const CursorState& shownCursor() const { return shownCursor_; }
    int bells() const { return bells_; }
    int presents() const { return presents_; }
    bool monochromeDisplay = false;

    // --- clock ---
    void advance(double seconds) { now_ += seconds; }
    // Called at each sleep before the clock moves: a test looks at its devices
    // at that moment of the program's time.
    std::function<void()> whileSleeping;
    // Called at each wait on devices before the keys are looked at: a test
    // types a key at the moment the program waits on a printer or a port.
    std::function<void()> whileWaiting;
    Date date{2026, 3, 7};  // what today() answers
    // Seconds the clock moves on with each key taken: 0, keys that all come at
    // once (a paste); a fifth of a second, keys typed by hand.
    double typingInterval = 0.0;

    // Device
    void initialScreen(ScreenImage& image, CursorState& cursor) override;
    void present(const std::uint8_t* page0, const CursorState& cursor) override;
    bool keyWaiting() override { return !keys_.empty(); }
    Key takeKey() override;
    double clock() override { return now_; }
    void sleepUntil(double deadline) override;  // the clock jumps there
    // Esc among the scripted keys ends it at once; else the devices are
    // really waited on, and the clock moves on by the time that took.
    bool waitForDevices(pollfd* fds, std::size_t count, double deadline) override;
    void bell() override { ++bells_; }
    int terminalDescriptor() const override { return -1; }  // no terminal behind it
    Date today() override { return date; }
    bool monochrome() const override { return monochromeDisplay; }

private:
    std::deque<Key> keys_;
    ScreenImage shown_{};
    CursorState shownCursor_{};
    int bells_ = 0;
    int presents_ = 0;
    double now_ = 1000.0;
};

}  // namespace console
