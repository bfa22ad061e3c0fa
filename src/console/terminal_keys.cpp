// The keys: raw bytes from standard input, decoded by KeyDecoder with the
// terminal's own sequences from terminfo. ncurses would hand the bytes of an
// escape sequence it does not know to the program as typed characters.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "console/terminal_state.h"

namespace console {

// Turns bytes from standard input into queued keys and does the program's waiting for keys,
// devices and deadlines. The key calls repeat one sequence: handle wake-ups, read what has
// arrived, expire an unfinished escape sequence, then refuse keys if the window is too small. They
// share the decoder's queue and lastByte, the time of the latest input, from which the escape
// delay is measured. Waits also watch the wake-up pipe, so a resize is redrawn while the program
// is idle. Times are seconds on the monotonic clock, so deadlines must come from clock().
double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

KeyboardSetup keyboardSetup(const std::string& term, const termios& saved) {
    KeyboardSetup setup;
    setup.family = term.rfind("linux", 0) == 0 ? KeyboardFamily::LinuxConsole : KeyboardFamily::Xterm;
    const unsigned char erase = saved.c_cc[VERASE];
    const std::string backspace = capability("kbs");
    // The terminal's own setting wins over terminfo, but only backspace (0x08) or delete (0x7F) is
    // accepted from either. Otherwise the setup's default stays.
    if (erase == 0x08 || erase == 0x7F) {
        setup.erase = erase;
    } else if (backspace == "\x08" || backspace == "\x7f") {
        setup.erase = static_cast<unsigned char>(backspace[0]);
    }
    for (const CapabilityKey& key : capabilityKeys(setup.family)) {
        const std::string bytes = capability(key.name);
        // Capabilities the terminal lacks come back empty and are dropped here, as are single
        // bytes, which could not be told from typed characters.
        if (bytes.size() >= 2 && bytes[0] == '\x1b') setup.known.push_back({bytes, key.key});
    }
    return setup;
}

void Terminal::State::readEscapeDelay() {
    if (const char* delay = std::getenv("ESCDELAY"); delay != nullptr && *delay != '\0') {
        char* end = nullptr;
        const long ms = std::strtol(delay, &end, 10);
        // "100" gives 0.1 seconds; "50ms", "-1" and "20000" are ignored and the default delay
        // stays.
        if (*end == '\0' && ms >= 0 && ms <= 10000) escapeDelay = static_cast<double>(ms) / 1000.0;
    }
}

void Terminal::State::terminalGone() {
    throw std::runtime_error("reading the keyboard: the terminal has gone away");
}

void Terminal::State::readInput() {
    char buffer[512];
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        // Ready without input means a hang-up or an error on the terminal.
        if ((p.revents & POLLIN) == 0) terminalGone();
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            lastByte = monotonicSeconds();
            // A short read has emptied the input; a full buffer may have left more, so the loop
            // goes round again.
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        } else {
            // Input was reported, so a read of 0 bytes is the end of the file and not a lack of
            // keys.
            terminalGone();
        }
    }
}

void Terminal::State::expireIfDue() {
    // Must follow readInput: the rest of a sequence may already have arrived, and reading it
    // renews lastByte.
    if (decoder.holding() && monotonicSeconds() - lastByte >= escapeDelay) decoder.expire();
}

void Terminal::State::dropKeysWhileTooSmall() {
    if (!tooSmall || decoder.keys().empty()) return;
    auto& keys = decoder.keys();
    if (std::find(keys.begin(), keys.end(), Key{27, 0}) != keys.end()) {
        // Emptied before the throw, so the same Esc is not found again by a later call.
        keys.clear();
        throw LeaveRequested();
    }
    keys.clear();
    beep();
    drain();
}

bool Terminal::keyWaiting() {
    State& s = *state_;
    if (s.restored) return false;
    s.handleWakeUps();
    s.readInput();
    s.expireIfDue();
    s.dropKeysWhileTooSmall();
    return !s.decoder.keys().empty();
}

Key Terminal::takeKey() {
    State& s = *state_;
    if (s.restored) throw std::runtime_error("reading the keyboard: the terminal was given back");
    for (;;) {
        s.handleWakeUps();
        s.readInput();
        s.expireIfDue();
        // Comes before the look at the queue, so no key typed while the window is too small is
        // returned.
        s.dropKeysWhileTooSmall();
        auto& keys = s.decoder.keys();
        if (!keys.empty()) {
            const Key key = keys.front();
            keys.pop_front();
            return key;
        }
        int timeout = -1;  // nothing held: wait for as long as it takes
        if (s.decoder.holding()) {
            const double left = s.lastByte + s.escapeDelay - monotonicSeconds();
            // Rounded up: 12.4 ms left waits 13. Rounding down would wake too early and spin on
            // timeouts of 0 until the delay had passed.
            timeout = left > 0 ? static_cast<int>(left * 1000.0) + 1 : 0;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s.wakeRead, POLLIN, 0}};
        // A signal only interrupts the wait; the loop then starts over and handles what it
        // reported.
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) s.terminalGone();
    }
}

// Returns true only when Esc was pressed, and false when a device is ready or the deadline has
// passed. A negative deadline means no limit. The caller's fds receive their revents as from poll.
bool Terminal::waitForDevices(pollfd* fds, std::size_t count, double deadline) {
    State& s = *state_;
    std::vector<pollfd> waits(fds, fds + count);
    waits.push_back({STDIN_FILENO, POLLIN, 0});
    waits.push_back({s.wakeRead, POLLIN, 0});
    for (;;) {
        if (!s.restored) {
            s.handleWakeUps();
            s.readInput();
            s.expireIfDue();
            s.dropKeysWhileTooSmall();
            auto& keys = s.decoder.keys();
            const auto escape = std::find(keys.begin(), keys.end(), Key{27, 0});
            if (escape != keys.end()) {
                // Only this Esc is taken out; other keys stay queued for takeKey.
                keys.erase(escape);
                return true;
            }
        }
        int timeout = -1;
        if (deadline >= 0) {
            const double left = deadline - monotonicSeconds();
            if (left <= 0) return false;
            timeout = static_cast<int>(left * 1000.0) + 1;
        }
        // A lone Esc is known for one only once the escape delay has passed.
        if (s.decoder.holding()) {
            const double left = s.lastByte + s.escapeDelay - monotonicSeconds();
            const int held = left > 0 ? static_cast<int>(left * 1000.0) + 1 : 0;
            // The nearer of the two times wins: 200 ms to the deadline and 25 ms of escape delay
            // wait 25. The -1 for no limit must not reach min, which would choose it.
            timeout = timeout < 0 ? held : std::min(timeout, held);
        }
        // Typed keys are all taken into the queue above, so the terminal
        // wakes this wait only for new ones.
        waits[count].fd = s.restored ? -1 : STDIN_FILENO;
        for (pollfd& w : waits) w.revents = 0;
        if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) s.terminalGone();
        bool deviceReady = false;
        for (std::size_t i = 0; i < count; ++i) {
            fds[i].revents = waits[i].revents;
            deviceReady = deviceReady || waits[i].revents != 0;
        }
        if (deviceReady) return false;
    }
}

double Terminal::clock() { return monotonicSeconds(); }

void Terminal::sleepUntil(double deadline) {
    State& s = *state_;
    for (;;) {
        if (!s.restored) s.handleWakeUps();
        const double left = deadline - monotonicSeconds();
        if (left <= 0) return;
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(left);
        // 1.25 seconds left becomes 1 second and 250000000 nanoseconds.
        wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        // Only the wake-up pipe: typed keys stay where they are until asked for.
        pollfd wake{s.wakeRead, POLLIN, 0};
        // The result is not needed: after a timeout, a wake-up or a signal, the loop works out the
        // time left afresh.
        ppoll(&wake, 1, &wait, nullptr);
    }
}

}  // namespace console
