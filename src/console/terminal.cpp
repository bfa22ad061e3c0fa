// The real terminal. ncursesw draws page 0 (terminfo, the optimised update,
// the alternate screen); it writes into a pipe that we forward to standard
// output, so that every byte is counted. Keys are read as raw bytes from
// standard input and decoded by KeyDecoder: ncurses would hand the bytes of an
// escape sequence it does not know to the program as typed characters.
#include "console/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "console/cp437.h"
#include "console/keymap.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>  // setupterm; its many short macros stay out of the code above

#undef bell
#undef lines
#undef columns

namespace console {

namespace {

// --- what the signal handlers use: plain memory, written with signals blocked ---

struct Handover {
    char leave[512];  // gives the user's screen back
    volatile sig_atomic_t leaveLength = 0;
    char enter[256];  // takes the screen again after a stop
    volatile sig_atomic_t enterLength = 0;
    termios saved{};  // the modes found at start
    termios raw{};
    volatile sig_atomic_t active = 0;  // the terminal is in our modes
    int wake = -1;                     // write end of the wake-up pipe
    int heldError = -1;   // standard error while the screen is ours (a memory file)
    int savedError = -1;  // the real standard error
};

Handover gHandover;
bool gOpen = false;

constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kOtherSignals[] = {SIGWINCH, SIGTSTP, SIGCONT, SIGXFSZ};


struct sigaction gPrevious[NSIG];
bool gInstalled[NSIG];

// Writes everything (async-signal-safe); waitForever false gives up on a
// terminal that accepts nothing for a second.
void writeAll(int fd, const char* data, std::size_t length, bool waitForever) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, waitForever ? -1 : 1000) <= 0 && !waitForever) return;
        } else {
            return;  // the terminal is gone: nothing to be done about it
        }
    }
}

void wakeUp(char why) {
    if (gHandover.wake < 0) return;
    const ssize_t n = write(gHandover.wake, &why, 1);
    (void)n;  // a full pipe already holds a wake-up
}

// Standard error back where it was, and what was written to it meanwhile
// shown there now, on the user's screen.
void releaseErrorNow() {
    if (gHandover.savedError < 0) return;
    dup2(gHandover.savedError, STDERR_FILENO);
    const int held = gHandover.heldError;
    if (held < 0 || lseek(held, 0, SEEK_SET) != 0) return;
    char buffer[512];
    ssize_t n;
    while ((n = read(held, buffer, sizeof buffer)) > 0) {
        writeAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n), false);
    }
    if (ftruncate(held, 0) == 0) lseek(held, 0, SEEK_SET);
}

void holdErrorNow() {
    if (gHandover.heldError >= 0) dup2(gHandover.heldError, STDERR_FILENO);
}

void giveBackNow() {
    if (!gHandover.active) return;
    gHandover.active = 0;
    writeAll(STDOUT_FILENO, gHandover.leave, static_cast<std::size_t>(gHandover.leaveLength), false);
    tcsetattr(STDIN_FILENO, TCSANOW, &gHandover.saved);
    releaseErrorNow();
}

void takeAgainNow() {
    tcsetattr(STDIN_FILENO, TCSANOW, &gHandover.raw);
    writeAll(STDOUT_FILENO, gHandover.enter, static_cast<std::size_t>(gHandover.enterLength), false);
    holdErrorNow();
    gHandover.active = 1;
}

// Holds standard error while the screen is ours, so that nothing written to it
// lands in the middle of the screen. Not under the address sanitizer: its
// reports end the process with _exit, and would never be shown.
void startHoldingError() {
#ifndef __SANITIZE_ADDRESS__
    const int held = memfd_create("rolvex-stderr", MFD_CLOEXEC);
    if (held < 0) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) {
        close(held);
        return;
    }
    gHandover.heldError = held;
    gHandover.savedError = saved;
    holdErrorNow();
#endif
}

void stopHoldingError() {
    releaseErrorNow();
    for (int* fd : {&gHandover.heldError, &gHandover.savedError}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

extern "C" void onEndingSignal(int signal) {
    giveBackNow();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);  // blocked until we return, then ends the process the default way
}

extern "C" void onFault(int signal, siginfo_t* info, void*) {
    giveBackNow();
    sigaction(signal, &gPrevious[signal], nullptr);  // the default, or a sanitizer's handler
    // A signal that was sent is sent again; a real fault recurs on return.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

extern "C" void onResize(int) {
    const int saved = errno;
    wakeUp('w');
    errno = saved;
}

// Continued after a stop we did not see coming (SIGSTOP): the shell may have
// changed the modes, and the screen may be anything.
extern "C" void onContinue(int) {
    const int saved = errno;
    if (gHandover.active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gHandover.raw);
        wakeUp('r');
    }
    errno = saved;
}

// Ctrl+Z does not reach us in raw mode; this is a stop sent from outside.
extern "C" void onStop(int) {
    const int saved = errno;
    const bool wasActive = gHandover.active != 0;
    giveBackNow();
    struct sigaction standard {}, mine {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, &mine);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stopped here until continued
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    if (wasActive) {
        takeAgainNow();
        wakeUp('r');
    }
    errno = saved;
}

void installSignalHandlers() {
    auto install = [](int signal, void (*handler)(int), bool respectIgnored) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (respectIgnored && previous.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // The C library keeps a few real-time signals for itself: refused.
        if (sigaction(signal, &action, &gPrevious[signal]) == 0) gInstalled[signal] = true;
    };
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signalEndsProgram(signal)) install(signal, onEndingSignal, true);
    }
    install(SIGXFSZ, SIG_IGN, false);
    install(SIGWINCH, onResize, false);
    install(SIGCONT, onContinue, false);
    install(SIGTSTP, onStop, true);
    for (int signal : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = onFault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigaction(signal, &action, &gPrevious[signal]);
        gInstalled[signal] = true;
    }
}

void removeSignalHandlers() {
    auto remove = [](int signal) {
        if (!gInstalled[signal]) return;
        sigaction(signal, &gPrevious[signal], nullptr);
        gInstalled[signal] = false;
    };
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signalEndsProgram(signal)) remove(signal);
    }
    for (int signal : kFaultSignals) remove(signal);
    for (int signal : kOtherSignals) remove(signal);
}

// Copies the sequences where the handlers find them.
void setHandover(std::string_view leave, std::string_view enter) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    const std::size_t leaveLength = std::min(leave.size(), sizeof gHandover.leave);
    std::memcpy(gHandover.leave, leave.data(), leaveLength);
    gHandover.leaveLength = static_cast<sig_atomic_t>(leaveLength);
    const std::size_t enterLength = std::min(enter.size(), sizeof gHandover.enter);
    std::memcpy(gHandover.enter, enter.data(), enterLength);
    gHandover.enterLength = static_cast<sig_atomic_t>(enterLength);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// --- terminfo ---

// A string capability without its padding ($<5>), or "" when the terminal has none.
std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    std::string text;
    for (const char* p = value; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        text.push_back(*p);
    }
    return text;
}

std::string withParameters(const std::string& format, int a, int b = 0) {
    if (format.empty()) return {};
    const char* text = tiparm(format.c_str(), a, b);
    return text != nullptr ? std::string(text) : std::string();
}

// --- locale ---

bool utf8Codeset() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

bool useUtf8Locale() {
    std::setlocale(LC_ALL, "");
    if (!utf8Codeset()) std::setlocale(LC_ALL, "C.UTF-8");
    // Numbers on the screen and in the files are the program's own format.
    std::setlocale(LC_NUMERIC, "C");
    return utf8Codeset();
}

// --- colours ---

// PC colour number -> ANSI colour index (the PC puts blue at bit 0, ANSI red).
constexpr std::array<short, 16> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

enum class ColourMode { Sixteen, Eight, Monochrome };

// Colour pair of palette combination index (foreground + shades * background).
// With a pair to spare, pair 0 stays the terminal's default colours: ncurses
// falls back to it after every update, and that costs a bare sgr0. Otherwise
// pair 0 (ncurses' light grey on black) is lent to that combination, and
// black on black takes pair 7 in exchange.
short pairFor(int index, bool spare) {
    if (spare) return static_cast<short>(index + 1);
    if (index == 7) return 0;
    if (index == 0) return 7;
    return static_cast<short>(index);
}

struct Look {
    attr_t attributes = A_NORMAL;
    short pair = 0;
};

// An attribute byte shown without colours, as a monochrome adapter would:
// light backgrounds reversed, blue on black underlined, bright bold, blink kept.
Look monochromeLook(int attribute) {
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    const bool lightBackground =
        background == 2 || background == 3 || background == 6 || background == 7;
    Look look;
    if (lightBackground) look.attributes |= A_REVERSE;
    if ((foreground & 7) == 1 && background == 0) look.attributes |= A_UNDERLINE;
    if (foreground == 8 && !lightBackground) {
        look.attributes |= A_DIM;  // dark grey: the dim shadows
    } else if (foreground >= 8) {
        look.attributes |= A_BOLD;
    }
    if (attribute & 0x80) look.attributes |= A_BLINK;
    return look;
}

Look colourLook(int attribute, ColourMode mode, bool spare) {
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    Look look;
    if (attribute & 0x80) look.attributes |= A_BLINK;
    if (mode == ColourMode::Sixteen) {
        look.pair = pairFor(kAnsi[foreground] + 16 * kAnsi[background], spare);
    } else {
        if (foreground >= 8) look.attributes |= A_BOLD;  // bright as bold on eight colours
        look.pair = pairFor(kAnsi[foreground & 7] + 8 * kAnsi[background], spare);
    }
    return look;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void windowSize(int& rows, int& columns) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
}

// Sets an environment variable for a moment and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

constexpr std::string_view kOtherKeysOn = "\x1b[>4;1m";   // xterm modifyOtherKeys: Ctrl+Enter et al.
constexpr std::string_view kOtherKeysOff = "\x1b[>4m";
constexpr int kOverwriteStyle = 3;  // DECSCUSR blinking underline
constexpr int kInsertStyle = 1;     // DECSCUSR blinking block

// No screen draws below row 23: rows 24 and 25 are only ever cleared.
constexpr int kLeastRows = 23;
// The most one row of cells can take on the wire: a colour change and a
// three-byte glyph per cell, the cursor move and the resets around it.
constexpr int kRowBytes = kColumns * 32 + 128;

}  // namespace

bool signalEndsProgram(int signal) {
    switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU: case SIGCONT:
    case SIGCHLD: case SIGURG: case SIGWINCH: case SIGXFSZ: case SIGTRAP:
    case SIGABRT: case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL:
        return false;
    default:
        return true;
    }
}

void claimStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);
    }
}

struct Terminal::State {
    explicit State(KeyboardSetup setup) : decoder(std::move(setup)) {}

    SCREEN* screen = nullptr;
    FILE* output = nullptr;  // ncurses writes here: the pipe's write end
    int outputRead = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::size_t bytesSent = 0;
    bool restored = false;

    ColourMode mode = ColourMode::Monochrome;
    std::array<Look, 256> looks{};
    std::array<wchar_t, 256> glyphs{};

    std::string cursorStyle;  // DECSCUSR through terminfo Ss, or "" (then curs_set 1 / 2)
    std::string cursorStyleReset;
    bool otherKeys = false;

    KeyDecoder decoder;
    double escapeDelay = 0.025;
    double lastByte = 0.0;

    ScreenImage wanted{};   // the last page handed to present
    ScreenImage shown{};    // what ncurses has been given
    bool shownValid = false;
    CursorState cursor{};
    bool cursorShown = false;
    std::optional<CursorShape> shapeShown;
    bool styleChanged = false;  // Ss was sent: Se puts the user's shape back

    int rows = kRows;
    int columns = kColumns;
    bool tooSmall = false;
    int rowsPerUpdate = kRows;  // rows of cells handed to ncurses between drains

    ~State() {
        if (output != nullptr) std::fclose(output);
        for (int fd : {outputRead, wakeRead, wakeWrite}) {
            if (fd >= 0) close(fd);
        }
    }

    // Forwards what ncurses wrote.
    void drain() {
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(outputRead, buffer, sizeof buffer);
            if (n > 0) {
                writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n), true);
                bytesSent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }

    // Our own sequences go straight out, behind what ncurses has sent.
    void send(std::string_view bytes) {
        drain();
        writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), true);
        bytesSent += bytes.size();
    }

    void updateHandover() {
        std::string leave = capability("sgr0");
        leave += withParameters(capability("cup"), rows - 1, 0);
        leave += capability("cnorm");
        if (styleChanged) leave += cursorStyleReset;
        if (otherKeys) leave += kOtherKeysOff;
        leave += capability("rmcup");
        std::string enter = capability("smcup");
        if (otherKeys) enter += kOtherKeysOn;
        enter += capability("civis");
        setHandover(leave, enter);
    }

    void readSize() {
        int newRows = rows, newColumns = columns;
        windowSize(newRows, newColumns);
        if (newRows != rows || newColumns != columns) {
            rows = newRows;
            columns = newColumns;
            resizeterm(rows, columns);
            updateHandover();
        }
        tooSmall = rows < kLeastRows || columns < kColumns;
    }

    void showTooSmall() {
        const std::string message = "Rolvex needs a terminal of at least 80 x " +
                                    std::to_string(kLeastRows) + "; this one is " +
                                    std::to_string(columns) + " x " + std::to_string(rows) +
                                    ". Esc to leave.";
        werase(stdscr);
        // Word by word, as many rows as it takes.
        int row = 0, column = 0;
        std::size_t at = 0;
        while (at < message.size() && row < rows) {
            std::size_t end = message.find(' ', at);
            if (end == std::string::npos) end = message.size();
            std::string word = message.substr(at, end - at);
            at = end + 1;
            if (column > 0 && column + 1 + static_cast<int>(word.size()) > columns) {
                ++row;
                column = 0;
            }
            if (row >= rows) break;
            if (column > 0) ++column;
            mvwaddnstr(stdscr, row, column, word.c_str(), columns - column);
            column += static_cast<int>(word.size());
        }
        leaveok(stdscr, TRUE);
        curs_set(0);
        cursorShown = false;
        shownValid = false;
        wnoutrefresh(stdscr);
        doupdate();
        drain();
    }

    // Sends the cells of wanted that differ from shown, then the cursor. The
    // rows that do not fit a shorter terminal are never drawn on (only cleared).
    // ncurses writes into the pipe until an update is done, and we are its
    // only reader: the update is cut into pieces the pipe surely holds.
    void draw() {
        std::array<cchar_t, kColumns> cells{};
        const int shownRows = std::min(kRows, rows);
        int rowsPending = 0;
        for (int row = 0; row < shownRows; ++row) {
            const std::size_t base = static_cast<std::size_t>(row * kColumns * 2);
            int first = 0, last = kColumns - 1;
            if (shownValid) {
                while (first < kColumns &&
                       std::memcmp(&wanted[base + 2 * first], &shown[base + 2 * first], 2) == 0) {
                    ++first;
                }
                if (first == kColumns) continue;
                while (std::memcmp(&wanted[base + 2 * last], &shown[base + 2 * last], 2) == 0) {
                    --last;
                }
            }
            for (int column = first; column <= last; ++column) {
                const std::uint8_t code = wanted[base + 2 * column];
                const Look& look = looks[wanted[base + 2 * column + 1]];
                const wchar_t text[2] = {glyphs[code], L'\0'};
                setcchar(&cells[static_cast<std::size_t>(column - first)], text, look.attributes,
                         look.pair, nullptr);
            }
            // No wrapping and no scrolling, the bottom-right cell included.
            mvwadd_wchnstr(stdscr, row, first, cells.data(), last - first + 1);
            if (++rowsPending >= rowsPerUpdate && row + 1 < shownRows) {
                wnoutrefresh(stdscr);
                doupdate();
                drain();
                rowsPending = 0;
            }
        }
        shown = wanted;
        shownValid = true;

        if (!cursor.visible && cursorShown) {
            curs_set(0);
            cursorShown = false;
        }
        if (cursor.visible) {
            leaveok(stdscr, FALSE);
            wmove(stdscr, std::clamp(cursor.row, 1, shownRows) - 1, std::clamp(cursor.column, 1, kColumns) - 1);
        } else {
            leaveok(stdscr, TRUE);
        }
        wnoutrefresh(stdscr);
        doupdate();
        drain();
        if (cursor.visible) showCursorShape();
    }

    void showCursorShape() {
        const CursorShape shape =
            cursor.shape == CursorShape::Insert ? CursorShape::Insert : CursorShape::Overwrite;
        if (!cursorStyle.empty()) {
            if (!cursorShown) {
                curs_set(1);
                drain();
            }
            if (!shapeShown || *shapeShown != shape) {
                send(withParameters(cursorStyle,
                                    shape == CursorShape::Insert ? kInsertStyle : kOverwriteStyle));
                if (!styleChanged) {
                    styleChanged = true;
                    updateHandover();
                }
            }
        } else if (!cursorShown || !shapeShown || *shapeShown != shape) {
            curs_set(shape == CursorShape::Insert ? 2 : 1);
            drain();
        }
        cursorShown = true;
        shapeShown = shape;
    }

    // Everything again, as after a resize or a stop.
    void redrawAll() {
        readSize();
        if (tooSmall) {
            showTooSmall();
            return;
        }
        werase(stdscr);
        clearok(curscr, TRUE);
        // ncurses skips a curs_set that changes nothing it knows of.
        curs_set(0);
        cursorShown = false;
        shapeShown.reset();
        shownValid = false;
        draw();
    }

    // Resizes and continues reported by the signal handlers.
    void handleWakeUps() {
        char buffer[64];
        bool resized = false, retake = false;
        for (;;) {
            const ssize_t n = read(wakeRead, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == 'w') resized = true;
                if (buffer[i] == 'r') retake = true;
            }
        }
        if (retake) {
            redrawAll();
        } else if (resized) {
            const bool wasSmall = tooSmall;
            const int oldRows = rows, oldColumns = columns;
            readSize();
            if (tooSmall) {
                showTooSmall();
            } else if (wasSmall || oldRows != rows || oldColumns != columns) {
                redrawAll();
            }
        }
    }

    [[noreturn]] void terminalGone() {
        throw std::runtime_error("reading the keyboard: the terminal has gone away");
    }

    // Takes the bytes that have arrived, without waiting.
    void readInput() {
        char buffer[512];
        for (;;) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            if ((p.revents & POLLIN) == 0) terminalGone();
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                lastByte = monotonicSeconds();
                if (static_cast<std::size_t>(n) < sizeof buffer) return;
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                return;
            } else {
                terminalGone();
            }
        }
    }

    void expireIfDue() {
        if (decoder.holding() && monotonicSeconds() - lastByte >= escapeDelay) decoder.expire();
    }

    // Keys typed while the screen cannot be shown would act unseen: they are
    // refused with a beep. Esc leaves the program.
    void dropKeysWhileTooSmall() {
        if (!tooSmall || decoder.keys().empty()) return;
        auto& keys = decoder.keys();
        if (std::find(keys.begin(), keys.end(), Key{27, 0}) != keys.end()) {
            keys.clear();
            throw LeaveRequested();
        }
        keys.clear();
        beep();
        drain();
    }
};

std::unique_ptr<Terminal> Terminal::open(std::string& error) {
    if (gOpen) {
        error = "the terminal is already in use";
        return nullptr;
    }
    if (!isatty(STDIN_FILENO)) {
        error = "standard input is not a terminal";
        return nullptr;
    }
    if (!isatty(STDOUT_FILENO)) {
        error = "standard output is not a terminal";
        return nullptr;
    }
    const char* termVariable = std::getenv("TERM");
    if (termVariable == nullptr || *termVariable == '\0') {
        error = "the terminal type is not set (TERM)";
        return nullptr;
    }
    const std::string term = termVariable;
    {
        // Asked apart from newterm, which keeps memory it never frees when it fails.
        int found = 0;
        if (setupterm(term.c_str(), STDOUT_FILENO, &found) != OK) {
            error = "unknown terminal type '" + term + "'";
            return nullptr;
        }
        const bool placesCursor = !capability("cup").empty();
        del_curterm(cur_term);
        if (!placesCursor) {
            error = "terminal type '" + term + "' cannot place the cursor";
            return nullptr;
        }
    }
    if (!useUtf8Locale()) {
        error = "no UTF-8 locale is available (tried C.UTF-8)";
        return nullptr;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        error = std::string("reading the terminal modes: ") + std::strerror(errno);
        return nullptr;
    }

    KeyboardSetup setup;
    setup.family = term.rfind("linux", 0) == 0 ? KeyboardFamily::LinuxConsole : KeyboardFamily::Xterm;
    std::unique_ptr<Terminal> terminal(new Terminal());
    terminal->state_ = std::make_unique<State>(KeyboardSetup{});
    State* s = terminal->state_.get();
    s->restored = true;  // nothing to give back until the screen is ours

    int outputPipe[2], wakePipe[2];
    if (pipe2(outputPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("making a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    s->outputRead = outputPipe[0];
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("making a pipe: ") + std::strerror(errno);
        close(outputPipe[1]);
        return nullptr;  // the state closes the read end
    }
    s->wakeRead = wakePipe[0];
    s->wakeWrite = wakePipe[1];
    // A large pipe takes a whole screen in one update. When the user's pipe
    // quota is used up it stays one page, and the screen goes a row at a time.
    for (int size : {1 << 20, 1 << 18}) {
        if (fcntl(outputPipe[1], F_SETPIPE_SZ, size) >= 0) break;
    }
    const int capacity = fcntl(outputPipe[1], F_GETPIPE_SZ);
    s->rowsPerUpdate = std::clamp(capacity / (2 * kRowBytes), 1, kRows);
    s->output = fdopen(outputPipe[1], "w");
    if (s->output == nullptr) {
        close(outputPipe[1]);
        error = std::string("opening the output pipe: ") + std::strerror(errno);
        return nullptr;
    }

    // Before newterm, so that ncurses installs no handlers of its own.
    gHandover.wake = s->wakeWrite;
    installSignalHandlers();
    gOpen = true;

    windowSize(s->rows, s->columns);
    {
        // ncurses cannot ask the pipe for the size.
        ScopedVariable lines("LINES", std::to_string(s->rows));
        ScopedVariable columns("COLUMNS", std::to_string(s->columns));
        s->screen = newterm(term.c_str(), s->output, stdin);
    }
    if (s->screen == nullptr) {
        terminal.reset();
        error = "unknown terminal type '" + term + "'";
        return nullptr;
    }
    set_term(s->screen);
    typeahead(-1);  // never cut an update short for typed keys: present shows all
    nonl();
    leaveok(stdscr, TRUE);

    // Colours.
    const char* noColor = std::getenv("NO_COLOR");
    const bool colourWanted = noColor == nullptr || *noColor == '\0';
    if (colourWanted && has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) {
            s->mode = ColourMode::Sixteen;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
            s->mode = ColourMode::Eight;
        }
    }
    bool spare = false;
    if (s->mode != ColourMode::Monochrome) {
        const int shades = s->mode == ColourMode::Sixteen ? 16 : 8;
        spare = COLOR_PAIRS > shades * 8 && use_default_colors() == OK;
        for (int background = 0; background < 8; ++background) {
            for (int foreground = 0; foreground < shades; ++foreground) {
                const short pair = pairFor(foreground + shades * background, spare);
                if (pair != 0) init_pair(pair, static_cast<short>(foreground), static_cast<short>(background));
            }
        }
    }
    for (int attribute = 0; attribute < 256; ++attribute) {
        s->looks[static_cast<std::size_t>(attribute)] = s->mode == ColourMode::Monochrome
                                                            ? monochromeLook(attribute)
                                                            : colourLook(attribute, s->mode, spare);
    }
    for (int code = 0; code < 256; ++code) {
        wchar_t glyph = static_cast<wchar_t>(cp437ToUnicode(static_cast<std::uint8_t>(code)));
        if (glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0) || wcwidth(glyph) != 1) glyph = L' ';
        s->glyphs[static_cast<std::size_t>(code)] = glyph;
    }

    // Keys.
    const unsigned char erase = saved.c_cc[VERASE];
    const std::string backspace = capability("kbs");
    if (erase == 0x08 || erase == 0x7F) {
        setup.erase = erase;
    } else if (backspace == "\x08" || backspace == "\x7f") {
        setup.erase = static_cast<unsigned char>(backspace[0]);
    }
    for (const CapabilityKey& key : capabilityKeys(setup.family)) {
        const std::string bytes = capability(key.name);
        if (bytes.size() >= 2 && bytes[0] == '\x1b') setup.known.push_back({bytes, key.key});
    }
    s->decoder = KeyDecoder(std::move(setup));
    if (const char* delay = std::getenv("ESCDELAY"); delay != nullptr && *delay != '\0') {
        char* end = nullptr;
        const long ms = std::strtol(delay, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= 10000) s->escapeDelay = static_cast<double>(ms) / 1000.0;
    }

    // Cursor shapes where the terminal can set them.
    s->cursorStyle = capability("Ss");
    s->cursorStyleReset = capability("Se");
    if (s->cursorStyleReset.empty()) s->cursorStyle.clear();
    s->otherKeys = term.rfind("xterm", 0) == 0;

    // Take the terminal: raw modes (Ctrl+C is a key), the screen ncurses set up.
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gHandover.saved = saved;
    gHandover.raw = raw;
    s->updateHandover();
    s->restored = false;
    gHandover.active = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    startHoldingError();

    curs_set(0);
    s->drain();
    if (s->otherKeys) s->send(kOtherKeysOn);
    for (std::size_t i = 0; i < s->wanted.size(); i += 2) {
        s->wanted[i] = ' ';
        s->wanted[i + 1] = 7;
    }
    s->redrawAll();
    return terminal;
}

Terminal::~Terminal() { restore(); }

void Terminal::restore() {
    if (!state_) return;
    State& s = *state_;
    if (s.screen != nullptr) {
        sigset_t all, old;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
        if (!s.restored) {
            s.restored = true;
            endwin();
            s.drain();
            if (s.styleChanged) s.send(s.cursorStyleReset);
            if (s.otherKeys) s.send(kOtherKeysOff);
            tcsetattr(STDIN_FILENO, TCSADRAIN, &gHandover.saved);
        }
        gHandover.active = 0;
        stopHoldingError();
        delscreen(s.screen);
        s.screen = nullptr;
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    if (gOpen) {
        removeSignalHandlers();
        gHandover.wake = -1;
        gOpen = false;
    }
    s.restored = true;
}

std::size_t Terminal::bytesSent() const { return state_ ? state_->bytesSent : 0; }

void Terminal::initialScreen(ScreenImage& image, CursorState& cursor) {
    for (std::size_t i = 0; i < image.size(); i += 2) {
        image[i] = ' ';
        image[i + 1] = 7;
    }
    cursor = CursorState{};
}

void Terminal::present(const std::uint8_t* page0, const CursorState& cursor) {
    State& s = *state_;
    if (s.restored) return;
    std::memcpy(s.wanted.data(), page0, kPageBytes);
    s.cursor = cursor;
    s.handleWakeUps();
    if (!s.tooSmall) s.draw();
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
            timeout = left > 0 ? static_cast<int>(left * 1000.0) + 1 : 0;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s.wakeRead, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) s.terminalGone();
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
        wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        // Only the wake-up pipe: typed keys stay where they are until asked for.
        pollfd wake{s.wakeRead, POLLIN, 0};
        ppoll(&wake, 1, &wait, nullptr);
    }
}

void Terminal::bell() {
    State& s = *state_;
    if (s.restored) return;
    beep();
    s.drain();
}

bool Terminal::monochrome() const { return state_->mode == ColourMode::Monochrome; }

}  // namespace console
