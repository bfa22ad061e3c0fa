#include "console/line_screen.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

// term.h defines many short macros; include it last.
#include <curses.h>
#include <term.h>

namespace console {

namespace {

// A capability string, or null when the terminal has none.
const char* capability(const char* name) {
    char* s = tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// The mode found before a key was read, for the signal handler.
termios savedMode;
volatile sig_atomic_t modeChanged = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof kSignals / sizeof kSignals[0]];

extern "C" void restoreAndRaise(int signal) {
    if (modeChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Echo and line input off while one key is read; the mode comes back on every
// way out: return, exception, or a signal that ends the program.
class KeyMode {
public:
    KeyMode() {
        if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
        struct sigaction action {};
        action.sa_handler = restoreAndRaise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &previousActions[i]);
        termios raw = savedMode;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        modeChanged = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        active_ = true;
    }
    ~KeyMode() {
        if (!active_) return;
        // The rest of a key's escape sequence is not for the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
        modeChanged = 0;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &previousActions[i], nullptr);
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    bool active_ = false;
};

void put(const char* s) {
    if (s) putp(s);
}

}  // namespace

LineScreen::LineScreen() {
    if (isatty(STDOUT_FILENO)) {
        int error = 0;
        terminal_ = setupterm(nullptr, STDOUT_FILENO, &error) == OK && capability("clear") &&
                    capability("cup");
    }
}

LineScreen::~LineScreen() { finish(); }

void LineScreen::setColours(int foreground, int background) {
    if (!terminal_ || tigetnum("colors") < 8) return;
    const char* setaf = capability("setaf");
    const char* setab = capability("setab");
    if (setaf) put(tiparm(setaf, foreground));
    if (setab) put(tiparm(setab, background));
    coloured_ = setaf || setab;
}

void LineScreen::clear() {
    if (!terminal_) return;
    put(capability("clear"));
    midLine_ = false;
}

void LineScreen::line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    midLine_ = false;
}

void LineScreen::at(int row, int column, std::string_view text) {
    if (!terminal_) {
        line(text);
        std::fflush(stdout);
        return;
    }
    put(tiparm(capability("cup"), row - 1, column - 1));
    std::fwrite(text.data(), 1, text.size(), stdout);
    midLine_ = true;
    // Placed lines tell what is going on now: show them before the work.
    std::fflush(stdout);
}

int LineScreen::readKey() {
    std::fflush(stdout);
    std::optional<KeyMode> mode;
    if (isatty(STDIN_FILENO)) mode.emplace();
    unsigned char c = 0;
    for (;;) {
        ssize_t r = ::read(STDIN_FILENO, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

void LineScreen::finish() {
    if (terminal_) {
        if (coloured_) put(capability("sgr0"));
        coloured_ = false;
        if (midLine_) std::fputc('\n', stdout);
        midLine_ = false;
    }
    std::fflush(stdout);
}

}  // namespace console
