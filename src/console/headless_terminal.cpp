/*
 * Scripted keys leave the queue from the front, while present keeps just the latest page and
 * cursor. Sleeping moves the simulated clock without real delay; waiting on devices runs a real
 * poll and adds its measured duration.
 */
#include "console/headless_terminal.h"

#include <algorithm>
#include <cstring>

namespace console {

HeadlessTerminal::HeadlessTerminal() {
    for (int i = 0; i < kPageBytes; i += 2) {
        startImage[i] = ' ';
        startImage[i + 1] = 7;
    }
}

void HeadlessTerminal::pushText(std::string_view text) {
    // Byte 0x84 is stored as -124; editorCode masks it back to 132.
    for (char c : text) push({static_cast<std::int16_t>(static_cast<signed char>(c)), 0});
}

void HeadlessTerminal::initialScreen(ScreenImage& image, CursorState& cursor) {
    image = startImage;
    cursor = startCursor;
}

void HeadlessTerminal::present(const std::uint8_t* page0, const CursorState& cursor) {
    std::memcpy(shown_.data(), page0, kPageBytes);
    shownCursor_ = cursor;
    ++presents_;
}

Key HeadlessTerminal::takeKey() {
    if (keys_.empty()) throw OutOfKeys();
    Key key = keys_.front();
    keys_.pop_front();
    now_ += typingInterval;
    return key;
}

bool HeadlessTerminal::waitForDevices(pollfd* fds, std::size_t count, double deadline) {
    if (whileWaiting) whileWaiting();
    // Esc is found at any depth, and keys scripted before it stay queued for takeKey.
    const auto escape = std::find(keys_.begin(), keys_.end(), Key{27, 0});
    if (escape != keys_.end()) {
        keys_.erase(escape);
        return true;
    }
    const double left = deadline < 0 ? -1.0 : std::max(0.0, deadline - now_);
    const double started = monotonicSeconds();
    // Rounded up so a short remainder still waits: 0.0004 s gives 1.399, hence 1 ms, not 0.
    const int ready = poll(fds, count, left < 0 ? -1 : static_cast<int>(left * 1000.0 + 0.999));
    now_ += monotonicSeconds() - started;
    // A timeout counts as reaching the deadline, even if the measured time falls short.
    if (ready == 0 && deadline >= 0) now_ = std::max(now_, deadline);
    return false;
}

void HeadlessTerminal::sleepUntil(double deadline) {
    if (whileSleeping) whileSleeping();
    now_ = std::max(now_, deadline);
}

}  // namespace console
