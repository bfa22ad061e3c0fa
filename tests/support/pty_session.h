// A program run in a pseudo-terminal and read back through a real terminal
// emulator (libvterm), for the tests of the programs on a real terminal.
//
//   testsupport::PtySession demo({.argv = {CONSOLE_DEMO_BIN, "keys", log},
//                                 .environment = {{"TERM", "xterm-256color"}}});
//   ASSERT_TRUE(demo.waitForText(1, "Keys:"));
//   demo.send("\x1b[1;5H");                       // Ctrl+Home as xterm sends it
//   ASSERT_TRUE(demo.waitForText(3, "(119,1)"));
//   EXPECT_EQ(demo.cell(18, 21).background, 0);
//   demo.send("\x11");
//   EXPECT_EQ(demo.waitExit()->status, 0);
//
// The emulator follows the program's output only while the session pumps it:
// every wait below pumps, and so does pump() itself. Waits are bounded by a
// timeout and say whether their condition came true; none of them throws.
// Rows and columns count from 1, as on the console. The emulator keeps the
// alternate screen apart from the normal one, so a test can see the user's
// screen come back. Colours are the terminal's palette indexes (0..15 for the
// ANSI colours, 0 black, 1 red, 4 blue, 8..15 the bright ones), -1 for the
// terminal's default colour.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

namespace testsupport {

struct PtyOptions {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string directory;          // working directory; empty: the test's own
    // Variables set for the program (nullopt: removed) over the test's environment;
    // the last entry for a name counts.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    int rows = 25;
    int columns = 80;
    bool inputFromDevNull = false;  // standard input /dev/null instead of the terminal
    // Runs in the program's process just before the program starts: a
    // tracer's set-up (support/kill_points.h), which then waits for it itself
    // and says how it ended with reaped().
    void (*beforeStart)() = nullptr;
};

struct PtyCell {
    char32_t glyph = U' ';
    int foreground = -1;  // palette index, -1 the default colour
    int background = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
};

struct PtyExit {
    bool exited = false;  // ended through exit(): status holds the exit code
    int status = 0;
    int signal = 0;       // else the signal that ended it
};

class PtySession {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kTimeout{10000};

    // Starts the program; it runs until it ends, is killed, or the session goes.
    explicit PtySession(PtyOptions options);
    ~PtySession();  // kills (SIGKILL) a program still running and waits for it
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const;

    // --- input ---
    void send(std::string_view bytes);
    // Bytes sent that the program has not read yet (keys left in the terminal's
    // input queue, as while it sleeps). The kernel passes sent bytes on a moment
    // later: right after send() this may still be 0.
    std::size_t unreadInput() const;

    // --- output ---
    // Feeds the emulator what arrives within timeout (0: only what is there);
    // false when nothing came.
    bool pump(Duration timeout = Duration(0));
    // Pumps until done() holds; false at the timeout.
    bool waitUntil(const std::function<bool()>& done, Duration timeout = kTimeout);
    // Pumps until the text of row contains text (UTF-8).
    bool waitForText(int row, std::string_view text, Duration timeout = kTimeout);
    // Pumps until anywhere on the screen shows text.
    bool waitForScreenText(std::string_view text, Duration timeout = kTimeout);
    // Pumps until nothing has arrived for quiet, or limit has passed.
    void settle(Duration quiet = Duration(150), Duration limit = kTimeout);
    // Every byte the program wrote so far.
    const std::string& received() const;

    // --- the emulator's screen ---
    int rows() const;
    int columns() const;
    PtyCell cell(int row, int column) const;
    std::string rowText(int row) const;  // every column, trailing blanks included
    bool screenContains(std::string_view text) const;
    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const;
    // 1 block, 2 underline, 3 bar (libvterm's VTERM_PROP_CURSORSHAPE_*).
    int cursorShape() const;
    bool alternateScreen() const;
    int bells() const;
    // The screen as support/picture.h draws a page: one "|...|" line per row.
    std::string picture() const;
    std::string picture(int top, int left, int bottom, int right) const;
    // The same rows with the colours read back as PC attributes (palette index
    // 0..15 to the PC colour number, blink; the default colours as 7 on 0) and
    // the legend of support/picture.h, so that a headless picture compares.
    std::string attributePicture(int top, int left, int bottom, int right) const;

    // The terminal's modes as they are now (the pseudo-terminal's two ends share them).
    termios terminalModes() const;

    // --- the program ---
    // New window size for the emulator and the terminal (TIOCSWINSZ, SIGWINCH).
    void resize(int rows, int columns);
    void kill(int signal);
    // Pumps until the program has ended; nullopt at the timeout.
    std::optional<PtyExit> waitExit(Duration timeout = kTimeout);
    // How the program ended, from a tracer that waited for it itself.
    void reaped(PtyExit how);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
