#include "console/line_screen.h"

#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// What the signal handlers use: the mode found before a key was read, and the
// sequence that gives the terminal its usual colours.
termios savedMode;
termios keyMode;
volatile sig_atomic_t modeChanged = 0;
volatile sig_atomic_t continued = 0;
char resetColours[64];
volatile sig_atomic_t resetLength = 0;

extern "C" void restoreAndRaise(int signal) {
    if (modeChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    if (resetLength > 0) {
        const ssize_t ignored = ::write(STDOUT_FILENO, resetColours, static_cast<std::size_t>(resetLength));
        (void)ignored;
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Continued after a stop (Ctrl+Z, then fg): the shell has put the terminal in
// line mode and written over the screen. The key read is interrupted and
// takes both back.
extern "C" void keyReadContinued(int) { continued = 1; }

// Installed for the whole run: every signal whose default ends the program
// gives the terminal back first; SIGXFSZ is ignored so that a write beyond the
// file size limit fails and is reported.
class SignalHandlers {
public:
    SignalHandlers() {
        struct sigaction action {};
        action.sa_handler = restoreAndRaise;
        sigemptyset(&action.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (!signalEndsProgram(signal)) continue;
            struct sigaction previous {};
            sigaction(signal, nullptr, &previous);
            if (previous.sa_handler == SIG_IGN) continue;  // nohup's stays
            if (sigaction(signal, &action, &previous_[signal]) == 0) installed_[signal] = true;
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGXFSZ, &ignore, &previous_[SIGXFSZ]) == 0) installed_[SIGXFSZ] = true;
        struct sigaction resume {};
        resume.sa_handler = keyReadContinued;  // no SA_RESTART: the read returns
        sigemptyset(&resume.sa_mask);
        if (sigaction(SIGCONT, &resume, &previous_[SIGCONT]) == 0) installed_[SIGCONT] = true;
    }
    ~SignalHandlers() {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (installed_[signal]) sigaction(signal, &previous_[signal], nullptr);
        }
    }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
    struct sigaction previous_[NSIG] {};
    bool installed_[NSIG] = {};
};

// Echo and line input off while one key is read; the mode comes back on every
// way out: return, exception, or a signal that ends the program.
class KeyMode {
public:
    KeyMode() {
        if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
        keyMode = savedMode;
        keyMode.c_lflag &= ~(ICANON | ECHO);
        keyMode.c_cc[VMIN] = 1;
        keyMode.c_cc[VTIME] = 0;
        modeChanged = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
        active_ = true;
    }
    ~KeyMode() {
        if (!active_) return;
        // The rest of a key's escape sequence is not for the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
        modeChanged = 0;
    }
    void takeAgain() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    bool active_ = false;
};

SignalHandlers* gHandlers = nullptr;

void put(const char* s) {
    if (s) putp(s);
}

}  // namespace

LineScreen::LineScreen() {
    if (gHandlers == nullptr) gHandlers = new SignalHandlers();
    if (isatty(STDOUT_FILENO)) {
        int error = 0;
        terminal_ = setupterm(nullptr, STDOUT_FILENO, &error) == OK && capability("clear") &&
                    capability("cup");
    }
}

LineScreen::~LineScreen() {
    finish();
    delete gHandlers;
    gHandlers = nullptr;
}

void LineScreen::setColours(int foreground, int background) {
    if (!terminal_ || tigetnum("colors") < 8) return;
    const char* setaf = capability("setaf");
    const char* setab = capability("setab");
    if (setaf) put(tiparm(setaf, foreground));
    if (setab) put(tiparm(setab, background));
    coloured_ = setaf || setab;
    foreground_ = foreground;
    background_ = background;
    // For a signal that ends the program meanwhile.
    const char* reset = capability("sgr0");
    const std::size_t length = reset != nullptr && coloured_ ? std::strlen(reset) : 0;
    if (length < sizeof resetColours) {
        std::memcpy(resetColours, reset != nullptr ? reset : "", length);
        resetLength = static_cast<sig_atomic_t>(length);
    }
}

void LineScreen::clear() {
    if (!terminal_) return;
    put(capability("clear"));
    midLine_ = false;
    shown_.clear();
}

void LineScreen::line(std::string_view text) {
    if (terminal_) shown_.push_back({0, 0, std::string(text)});
    // Below a placed text, not after it on its row.
    if (midLine_) std::fputc('\n', stdout);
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
    shown_.push_back({row, column, std::string(text)});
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
    continued = 0;
    unsigned char c = 0;
    for (;;) {
        ssize_t r = ::read(STDIN_FILENO, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) {
            if (continued && mode) {
                continued = 0;
                mode->takeAgain();
                redraw();
            }
            continue;
        }
        return -1;
    }
}

void LineScreen::redraw() {
    if (!terminal_) return;
    const std::vector<Shown> shown = shown_;
    if (foreground_ >= 0) setColours(foreground_, background_);
    clear();
    for (const Shown& s : shown) {
        if (s.row == 0) {
            line(s.text);
        } else {
            at(s.row, s.column, s.text);
        }
    }
    std::fflush(stdout);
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
