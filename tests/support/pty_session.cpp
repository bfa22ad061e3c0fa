/*
 * Starts a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, whose
 * screen the tests then query. The constructor sets up the emulator and forks; after that the
 * program's output reaches the emulator only through pump(), which also appends it to the received
 * bytes. The waiting calls alternate pump() with a check of their condition, and the screen
 * queries read whatever state the last pump left. The end of the process and the end of its output
 * are tracked apart: reap() records the first, pump() notices the second.
 */
#include "support/pty_session.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include "support/picture.h"

extern char** environ;

namespace testsupport {

namespace {

// Palette index of the ANSI colours -> PC colour number.
constexpr std::array<int, 16> kPcColour = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

using Clock = std::chrono::steady_clock;

}  // namespace

// Lives behind a pointer, so its address stays put while libvterm holds pointers to it and to its
// callbacks.
struct PtySession::Impl {
    pid_t pid = -1;
    int master = -1;
    bool outputEnded = false;
    // Empty until the end is known. Once set, the pid is neither waited for nor signalled again,
    // since the kernel may have given it to another process.
    std::optional<PtyExit> exit;
    std::string received;

    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    int rows = 25;
    int columns = 80;
    bool cursorVisible = true;
    int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool alternate = false;
    int bells = 0;

    // Returning 1 accepts the change. libvterm drops a property its callback refuses, so the
    // properties ignored here are accepted too.
    static int onProperty(VTermProp prop, VTermValue* value, void* user) {
        Impl& self = *static_cast<Impl*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: self.cursorVisible = value->boolean != 0; break;
        case VTERM_PROP_CURSORSHAPE: self.cursorShape = value->number; break;
        case VTERM_PROP_ALTSCREEN: self.alternate = value->boolean != 0; break;
        default: break;
        }
        return 1;
    }
    static int onBell(void* user) {
        ++static_cast<Impl*>(user)->bells;
        return 1;
    }
    // The emulator's answers (cursor reports and the like) go back to the program.
    static void onOutput(const char* bytes, size_t length, void* user) {
        Impl& self = *static_cast<Impl*>(user);
        // The emulator is started before forkpty() has supplied the master, so an answer produced
        // that early has nowhere to go.
        if (self.master >= 0) {
            const ssize_t n = write(self.master, bytes, length);
            (void)n;
        }
    }

    // libvterm keeps the pointer, not a copy, so this must live as long as the emulator does.
    VTermScreenCallbacks callbacks{};

    // The callbacks are installed before the reset, because the reset itself reports the initial
    // cursor properties through them.
    void startEmulator() {
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        callbacks.settermprop = onProperty;
        callbacks.bell = onBell;
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_output_set_callback(vt, onOutput, this);
        vterm_screen_reset(screen, 1);
    }

    // With WNOHANG this only looks; with 0 it blocks until the child ends. A child still running,
    // or a failed wait, leaves exit empty, so callers can simply try again.
    void reap(int options) {
        if (exit || pid < 0) return;
        int status = 0;
        const pid_t r = waitpid(pid, &status, options);
        if (r != pid) return;
        PtyExit e;
        if (WIFEXITED(status)) {
            e.exited = true;
            e.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            e.signal = WTERMSIG(status);
        }
        exit = e;
    }

    // Reads what is there, waiting at most timeout for the first bytes.
    bool pump(Duration timeout) {
        // After the end of output this returns at once without sleeping, so a loop around it has
        // to do its own waiting.
        if (outputEnded) return false;
        bool any = false;
        int wait = static_cast<int>(timeout.count());
        for (;;) {
            pollfd p{master, POLLIN, 0};
            const int r = poll(&p, 1, wait);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return any;
            char buffer[8192];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                vterm_input_write(vt, buffer, static_cast<std::size_t>(n));
                any = true;
                // Only the first poll may wait. Once bytes have come, the loop takes what is
                // already there and returns when poll finds nothing more.
                wait = 0;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // EIO: every holder of the terminal's other end has closed it.
            outputEnded = true;
            return any;
        }
    }

    VTermScreenCell rawCell(int row, int column) const {
        VTermScreenCell c{};
        // Callers count from 1 and libvterm from 0: cell (1,1) is position (0,0), and on 25 rows
        // row 25 is the last one accepted.
        if (row < 1 || row > rows || column < 1 || column > columns) {
            throw std::out_of_range("cell outside the emulator's screen");
        }
        vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &c);
        return c;
    }
};

PtySession::PtySession(PtyOptions options) : impl_(std::make_unique<Impl>()) {
    if (options.argv.empty()) throw std::invalid_argument("PtySession without a program");
    Impl& s = *impl_;
    s.rows = options.rows;
    s.columns = options.columns;
    s.startEmulator();

    // Everything the child needs is built before the fork.
    // The last word on a name counts.
    std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
    for (const auto& entry : options.environment) {
        // An earlier entry for the same name goes first: TERM=a followed by TERM without a value
        // leaves only the removal.
        std::erase_if(overrides, [&](const auto& o) { return o.first == entry.first; });
        overrides.push_back(entry);
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& o : overrides) overridden = overridden || o.first == name;
        if (!overridden) environment.push_back(entry);
    }
    for (const auto& [name, value] : overrides) {
        // A name without a value was already left out of the copy above, so not adding it here is
        // what removes it.
        if (value) environment.push_back(name + "=" + *value);
    }
    // These arrays point into the strings of environment and options.argv, so neither may change
    // between here and execve().
    std::vector<char*> envp, argv;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    // The child gets the other end as its standard streams and controlling terminal, with the size
    // set from its first moment.
    const pid_t pid = forkpty(&s.master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) {
        // A blocked signal mask and ignored signals survive execve(), so the program would
        // otherwise inherit those of the test runner. SIGKILL and SIGSTOP cannot be changed and
        // are skipped.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
        }
        // _exit() ends the child without running the exit handlers or flushing the stdio buffers
        // copied from the test process.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (options.inputFromDevNull) {
            const int null = open("/dev/null", O_RDONLY);
            if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(126);
            close(null);
        }
        // Descriptors inherited from the test would stay open in the program; another session's
        // master held here, for instance, would keep that terminal from hanging up. beforeStart
        // comes after this, so what it opens is kept.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (options.beforeStart != nullptr) options.beforeStart();
        // There is no PATH search, and a relative argv[0] is resolved after the chdir() above. On
        // failure the message goes to the terminal and so shows on the emulator's screen.
        execve(argv[0], argv.data(), envp.data());
        const char message[] = "PtySession: cannot start the program\r\n";
        const ssize_t n = write(STDERR_FILENO, message, sizeof message - 1);
        (void)n;
        _exit(127);
    }
    s.pid = pid;
    fcntl(s.master, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
    Impl& s = *impl_;
    // A child that has already ended is collected first, so SIGKILL goes only to one not yet
    // reaped; the blocking reap then leaves no zombie behind.
    s.reap(WNOHANG);
    if (!s.exit && s.pid > 0) {
        ::kill(s.pid, SIGKILL);
        s.reap(0);
    }
    if (s.master >= 0) close(s.master);
    s.master = -1;
    if (s.vt != nullptr) vterm_free(s.vt);
}

pid_t PtySession::pid() const { return impl_->pid; }

void PtySession::send(std::string_view bytes) {
    Impl& s = *impl_;
    while (!bytes.empty()) {
        const ssize_t n = write(s.master, bytes.data(), bytes.size());
        if (n > 0) {
            // A write may take only part of the bytes; the rest goes round the loop again.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            s.pump(Duration(10));  // the program is not reading: let its output through
        } else {
            return;  // the program is gone
        }
    }
}

std::size_t PtySession::unreadInput() const {
    // Asked on the program's end of the terminal, opened for a moment.
    const char* name = ptsname(impl_->master);
    if (name == nullptr) throw std::runtime_error("the pseudo-terminal has no name");
    // O_NOCTTY keeps this from becoming the test's own controlling terminal. It is closed again
    // quickly because an open holder would delay the end of output that pump() looks for.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error(std::string("opening ") + name + ": " + std::strerror(errno));
    int count = 0;
    const int r = ioctl(slave, FIONREAD, &count);
    close(slave);
    if (r != 0) throw std::runtime_error(std::string("FIONREAD: ") + std::strerror(errno));
    return static_cast<std::size_t>(count);
}

bool PtySession::pump(Duration timeout) { return impl_->pump(timeout); }

bool PtySession::waitUntil(const std::function<bool()>& done, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Pumping and checking come before the deadline test, so even a timeout of 0 checks the
        // condition once against the output already there.
        impl_->pump(Duration(0));
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<Duration>(deadline - now);
        // Wakes on output, and at least every 20 ms for conditions on other things.
        const int step = static_cast<int>(std::min(left, Duration(20)).count());
        // pump() no longer waits once output has ended, so the sleep is done here to keep the loop
        // from spinning.
        if (impl_->outputEnded) {
            impl_->reap(WNOHANG);
            poll(nullptr, 0, step);
        } else {
            impl_->pump(Duration(step));
        }
    }
}

bool PtySession::waitForText(int row, std::string_view text, Duration timeout) {
    return waitUntil([&] { return rowText(row).find(text) != std::string::npos; }, timeout);
}

bool PtySession::waitForScreenText(std::string_view text, Duration timeout) {
    return waitUntil([&] { return screenContains(text); }, timeout);
}

void PtySession::settle(Duration quiet, Duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // False means a whole quiet period without bytes, or that output has ended. The limit is
        // checked only between pumps, so the call can run past it.
        if (!impl_->pump(quiet)) return;
    }
}

const std::string& PtySession::received() const { return impl_->received; }

int PtySession::rows() const { return impl_->rows; }
int PtySession::columns() const { return impl_->columns; }

PtyCell PtySession::cell(int row, int column) const {
    const VTermScreenCell c = impl_->rawCell(row, column);
    PtyCell out;
    // 0 is an empty cell and -1 marks the right half of a wide character; both read as a blank.
    // Combining characters after the first code point are left out.
    out.glyph = c.chars[0] == 0 || c.chars[0] == static_cast<uint32_t>(-1) ? U' '
                                                                          : static_cast<char32_t>(c.chars[0]);
    // A direct RGB colour has no palette index and stays -1, just like the default colour.
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) out.foreground = c.fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) out.background = c.bg.indexed.idx;
    out.bold = c.attrs.bold != 0;
    out.underline = c.attrs.underline != 0;
    out.blink = c.attrs.blink != 0;
    out.reverse = c.attrs.reverse != 0;
    return out;
}

std::string PtySession::rowText(int row) const {
    std::string text;
    // One character is added per column, so a wide character is followed by a blank in the text.
    for (int column = 1; column <= impl_->columns; ++column) appendUtf8(text, cell(row, column).glyph);
    return text;
}

bool PtySession::screenContains(std::string_view text) const {
    for (int row = 1; row <= impl_->rows; ++row) {
        if (rowText(row).find(text) != std::string::npos) return true;
    }
    return false;
}

int PtySession::cursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(impl_->state, &pos);
    return pos.row + 1;
}

int PtySession::cursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(impl_->state, &pos);
    return pos.col + 1;
}

bool PtySession::cursorVisible() const { return impl_->cursorVisible; }
int PtySession::cursorShape() const { return impl_->cursorShape; }
bool PtySession::alternateScreen() const { return impl_->alternate; }
int PtySession::bells() const { return impl_->bells; }

std::string PtySession::picture() const { return picture(1, 1, impl_->rows, impl_->columns); }

std::string PtySession::picture(int top, int left, int bottom, int right) const {
    std::string out;
    for (int row = top; row <= bottom; ++row) {
        out.push_back('|');
        for (int column = left; column <= right; ++column) appendUtf8(out, cell(row, column).glyph);
        out += "|\n";
    }
    return out;
}

std::string PtySession::attributePicture(int top, int left, int bottom, int right) const {
    // The same naming as support/picture.h, by way of a page of PC attributes.
    std::vector<std::uint8_t> page;
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            const PtyCell c = cell(row, column);
            // Default colours and indexes above 15 fall back to 7. Red, index 1, becomes PC colour
            // 4.
            int foreground = c.foreground < 0 ? 7 : c.foreground < 16 ? kPcColour[c.foreground] : 7;
            // The attribute byte has three bits for the background, as its top bit is blink, so
            // only indexes 0 to 7 are mapped.
            const int background = c.background < 0 ? 0 : c.background < 8 ? kPcColour[c.background] : 0;
            if (c.bold && foreground < 8) foreground += 8;  // bright as bold on eight colours
            page.push_back(' ');
            // Bold red on blue: foreground 4 + 8 = 12, background 1 shifted to 16, together 0x1C;
            // with blink 0x9C.
            page.push_back(static_cast<std::uint8_t>(foreground | background << 4 | (c.blink ? 0x80 : 0)));
        }
    }
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    if (width > 80 || height > 25) throw std::invalid_argument("attribute picture beyond 80 x 25");
    std::vector<std::uint8_t> full(4000, 0);
    for (int r = 0; r < height; ++r) {
        // Moves the rectangle to the top left of an 80-column page. At width 10, row 2 is copied
        // from byte 40 to byte 320.
        std::memcpy(&full[static_cast<std::size_t>(r * 160)], &page[static_cast<std::size_t>(r * width * 2)],
                    static_cast<std::size_t>(width * 2));
    }
    return testsupport::attributePicture(full.data(), 1, 1, height, width);
}

termios PtySession::terminalModes() const {
    termios modes{};
    if (tcgetattr(impl_->master, &modes) != 0) {
        throw std::runtime_error(std::string("reading the terminal modes: ") + std::strerror(errno));
    }
    return modes;
}

void PtySession::resize(int rows, int columns) {
    Impl& s = *impl_;
    // rawCell() checks against these, so they change together with the emulator. The emulator is
    // resized before the kernel tells the program, so the redraw meets the new size.
    s.rows = rows;
    s.columns = columns;
    vterm_set_size(s.vt, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The kernel sends SIGWINCH to the terminal's foreground process group.
    ioctl(s.master, TIOCSWINSZ, &size);
}

void PtySession::kill(int signal) {
    if (impl_->pid > 0 && !impl_->exit) ::kill(impl_->pid, signal);
}

// With the end recorded here, reap(), kill() and the destructor leave the pid alone; the tracer
// has already collected the child.
void PtySession::reaped(PtyExit how) { impl_->exit = how; }

std::optional<PtyExit> PtySession::waitExit(Duration timeout) {
    Impl& s = *impl_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        s.reap(WNOHANG);
        if (s.exit) {
            // Bytes can still be in the terminal after the process is gone, so they are fed to the
            // emulator before returning.
            s.pump(Duration(0));  // what it wrote last
            return s.exit;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // Pumping while waiting matters: a program blocked on a full terminal would never get to
        // its exit. After the end of output the sleep replaces pump's wait.
        if (!s.pump(Duration(20)) && s.outputEnded) poll(nullptr, 0, 20);
    }
}

}  // namespace testsupport
