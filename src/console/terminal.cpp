// The real terminal, taken and given back: the checks before anything
// changes, the pipes ncurses writes into, newterm, the raw modes and the
// handover to the signal handlers. Drawing is in presenter.cpp, the keys in
// terminal_keys.cpp, the terminal's description in terminfo.cpp, the signal
// handlers in handover.cpp.
#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "console/handover.h"
#include "console/terminal_state.h"

namespace console {

namespace {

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

}  // namespace

#ifdef __SANITIZE_ADDRESS__
// A newterm that fails (an unknown TERM) keeps the little it allocated for
// ever; the program ends right after it.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

void claimStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);
    }
}

Terminal::State::~State() {
    if (output != nullptr) std::fclose(output);
    for (int fd : {outputRead, wakeRead, wakeWrite}) {
        if (fd >= 0) close(fd);
    }
}

std::unique_ptr<Terminal> Terminal::open(std::string& error) {
    if (handover::installed()) {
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
    if (!useUtf8Locale()) {
        error = "no UTF-8 locale is available (tried C.UTF-8)";
        return nullptr;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        error = std::string("reading the terminal modes: ") + std::strerror(errno);
        return nullptr;
    }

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
    // Held, the first screen and the blank page before it share the pipe.
    s->holding = capacity / (4 * kRowBytes) >= kRows;
    s->output = fdopen(outputPipe[1], "w");
    if (s->output == nullptr) {
        close(outputPipe[1]);
        error = std::string("opening the output pipe: ") + std::strerror(errno);
        return nullptr;
    }

    // Before newterm, so that ncurses installs no handlers of its own.
    handover::install(s->wakeWrite);

    windowSize(s->rows, s->columns);
    {
        // ncurses cannot ask the pipe for the size: it reads these at newterm
        // and when it is taken up again.
        ScopedVariable lines("LINES", std::to_string(s->rows));
        ScopedVariable columns("COLUMNS", std::to_string(s->columns));
        s->screen = newterm(term.c_str(), s->output, stdin);
        if (s->screen != nullptr) {
            // Until it has been suspended and taken up again once, ncurses
            // sends what it has at every cursor move: a screen would go out
            // in dozens of writes. Suspended before anything of it went out,
            // and taken up again at once (before the colours, or it would
            // reset the terminal's palette), it sends what newterm sent.
            endwin();
            s->discardOutput();
            doupdate();
        }
    }
    if (s->screen == nullptr) {
        terminal.reset();
        error = "unknown terminal type '" + term + "'";
        return nullptr;
    }
    set_term(s->screen);
    if (capability("cup").empty()) {
        terminal.reset();  // nothing of it has reached the terminal yet
        error = "terminal type '" + term + "' cannot place the cursor";
        return nullptr;
    }
    typeahead(-1);  // never cut an update short for typed keys: present shows all
    nonl();
    leaveok(stdscr, TRUE);

    // Marked for clearing, as the blank page will clear it: use_default_colors
    // then spares ncurses a look through every cell for the pair it changes.
    clearok(curscr, TRUE);
    s->mode = startColours(s->looks);
    pcGlyphs(s->glyphs);

    // Keys.
    s->decoder = KeyDecoder(keyboardSetup(term, saved));
    s->readEscapeDelay();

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
    handover::setModes(saved, raw);
    s->updateHandover();
    s->restored = false;
    handover::setActive(true);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    handover::startHoldingError();

    curs_set(0);
    s->drain();
    if (s->otherKeys) s->send(kOtherKeysOn);
    // A blank page in the colours every screen starts from: the first present
    // then sends only what differs from it.
    terminal->initialScreen(s->wanted, s->cursor);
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
            s.release();
            if (s.styleChanged) s.send(s.cursorStyleReset);
            if (s.otherKeys) s.send(kOtherKeysOff);
            tcsetattr(STDIN_FILENO, TCSADRAIN, &handover::savedModes());
        }
        handover::setActive(false);
        handover::stopHoldingError();
        delscreen(s.screen);
        s.screen = nullptr;
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    if (handover::installed()) handover::remove();
    s.restored = true;
}

std::size_t Terminal::bytesSent() const { return state_ ? state_->bytesSent : 0; }

bool Terminal::monochrome() const { return state_->mode == ColourMode::Monochrome; }

}  // namespace console
