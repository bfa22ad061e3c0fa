// bookshift on a real terminal (a pseudo-terminal read back by libvterm): the
// lines where they belong on the normal screen, the key taken without echo,
// and the terminal's mode given back on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "converter/converter.h"
#include "support/files.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;


std::string row80(const std::string& text, int column = 1) {
    std::string row(column - 1, ' ');
    row += text;
    row.resize(80, ' ');
    return row;
}

// An old book of two 157-byte records.
std::string oldBook() { return std::string(157, 'a') + std::string(157, 'b'); }

bool echoOff(const PtySession& s) { return (s.terminalModes().c_lflag & (ECHO | ICANON)) == 0; }

// Answers the question with key: the program's status once it has ended.
int answered(PtySession& s, const char* key) {
    s.send(key);
    auto end = s.waitExit();
    if (!end || !end->exited) return -1;
    s.settle();
    return end->status;
}

// Waits for the question and for the program to take the key without echo.
// The terminal is back in line mode with echo, as the shell wants it. (The
// modes read just after the start would race with bookshift's own switch.)
void expectLineMode(const termios& modes) {
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
}

void waitForQuestion(PtySession& s) {
    ASSERT_TRUE(s.waitForText(18, "Do you wish to continue ?")) << s.picture();
    ASSERT_TRUE(s.waitUntil([&] { return echoOff(s); })) << "echo stays on while the key is read";
}

TEST(BookshiftTerminalTest, LinesInPlaceAndTheKeyNotEchoed) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    for (int row = 1; row <= 18; ++row) EXPECT_EQ(s.rowText(row), row80(converter::kIntroduction[row - 1])) << row;
    for (int row = 19; row <= 25; ++row) EXPECT_EQ(s.rowText(row), row80("")) << row;
    EXPECT_EQ(s.cell(1, 1).foreground, 7);  // light grey on black
    EXPECT_EQ(s.cell(1, 1).background, 0);

    std::size_t sent = s.received().size();
    s.send("y");
    auto end = s.waitExit();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->status, 0);
    s.settle();

    // The key never came back from the terminal, and nothing else is on screen.
    EXPECT_EQ(s.received().find('y', sent), std::string::npos);
    for (int row = 1; row <= 25; ++row) {
        std::string want = row == 11   ? row80("Converting HOME.adr to New format.", 20)
                           : row == 14 ? row80("FINISHED", 35)
                                       : row80("");
        EXPECT_EQ(s.rowText(row), want) << row;
    }
    // On the normal screen, so FINISHED stays for the user; the shell goes on below it.
    EXPECT_FALSE(s.alternateScreen());
    EXPECT_EQ(s.cursorRow(), 15);
    EXPECT_EQ(s.cursorColumn(), 1);
    const termios after = s.terminalModes();
    expectLineMode(after);
    EXPECT_EQ(readFile("HOME.adr").size(), 364u);
}

// A book in the current format is named below FINISHED, where it stays for
// the user to read, and left as it is.
TEST(BookshiftTerminalTest, ACurrentBookIsNamedBelowFinished) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    const std::string current(3 * 182, 'c');
    writeFile("NEW.adr", current);
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    EXPECT_EQ(answered(s, "y"), 0);
    EXPECT_EQ(s.rowText(11), row80("Converting HOME.adr to New format.", 20));
    EXPECT_EQ(s.rowText(14), row80("FINISHED", 35));
    EXPECT_EQ(s.rowText(15), row80("NEW.adr is in the new format already; left as it is."));
    EXPECT_EQ(s.cursorRow(), 16);
    EXPECT_EQ(s.cursorColumn(), 1);
    EXPECT_EQ(readFile("NEW.adr"), current);
    EXPECT_FALSE(fileExists("NEW.old"));
    EXPECT_EQ(readFile("HOME.adr").size(), 364u);
}

TEST(BookshiftTerminalTest, NClearsTheScreenAndTouchesNothing) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    s.send("N");
    auto end = s.waitExit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
    s.settle();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.rowText(row), row80("")) << row;
    expectLineMode(s.terminalModes());
    EXPECT_EQ(readFile("HOME.adr"), oldBook());
    EXPECT_FALSE(fileExists("HOME.old"));
}

// A signal that ends the program while the question waits (Ctrl+C, or one
// sent from outside): the terminal's mode comes back first.
TEST(BookshiftTerminalTest, AnEndingSignalGivesTheModeBack) {
    for (const int signal : {SIGINT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        writeFile("HOME.adr", oldBook());
        PtySession s(bookshiftIn(dir));
        waitForQuestion(s);
        if (signal == SIGINT) {
            s.send("\x03");
        } else {
            s.kill(signal);
        }
        auto end = s.waitExit();
        ASSERT_TRUE(end);
        EXPECT_FALSE(end->exited);
        EXPECT_EQ(end->signal, signal);
        // The line mode a new terminal starts in.
        EXPECT_EQ(s.terminalModes().c_lflag & (ICANON | ECHO | ISIG), tcflag_t{ICANON | ECHO | ISIG});
        EXPECT_EQ(readFile("HOME.adr"), oldBook());
    }
}

// A book another program holds (a rolvex working on it, here the lock it
// takes): the one-line report on a line of its own, status 1, nothing changed.
TEST(BookshiftTerminalTest, AHeldBookIsRefusedOnItsOwnLine) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    const int held = open("HOME.adr", O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    EXPECT_EQ(answered(s, "y"), 1);
    const std::string line = "bookshift: opening book: HOME.adr: in use by another program";
    EXPECT_TRUE(s.screenContains(line)) << s.picture();
    EXPECT_EQ(s.rowText(s.cursorRow() - 1), row80(line));
    EXPECT_EQ(s.cursorColumn(), 1);
    EXPECT_EQ(readFile("HOME.adr"), oldBook());
    EXPECT_FALSE(fileExists("HOME.old"));
    EXPECT_FALSE(fileExists("HOME.new"));
    close(held);
}

// A name that carries terminal controls is shown escaped: it cannot set the
// title or clear the screen. A UTF-8 name prints as it is.
TEST(BookshiftTerminalTest, ControlsInANameNeverReachTheTerminal) {
    TempDir dir;
    writeFile("a\x1b]2;PWNED\x07.adr", oldBook());
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    EXPECT_EQ(answered(s, "y"), 0);
    EXPECT_EQ(s.rowText(11), row80("Converting a\\033]2;PWNED\\007.adr to New format.", 20));
    EXPECT_EQ(s.received().find("\x1b]2;"), std::string::npos);
}

// Ctrl+Z at the question, then fg: the question is shown again and the key
// is still taken without echo.
TEST(BookshiftTerminalTest, StoppedAndContinuedAtTheQuestion) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    PtySession shell({.argv = {"/bin/bash", "--norc", "--noprofile", "-i"},
                      .directory = dir.path(),
                      .environment = {{"TERM", "xterm-256color"}, {"PS1", "$ "}}});
    ASSERT_TRUE(shell.waitForScreenText("$ ")) << shell.picture();
    shell.send(std::string(BOOKSHIFT_BIN) + "\r");
    waitForQuestion(shell);
    shell.send("\x1a");  // Ctrl+Z
    ASSERT_TRUE(shell.waitForScreenText("Stopped")) << shell.picture();
    shell.send("fg\r");
    ASSERT_TRUE(shell.waitUntil([&] {
        return shell.rowText(18) == row80("Do you wish to continue ?") && echoOff(shell);
    })) << shell.picture();
    for (int row = 1; row <= 18; ++row)
        EXPECT_EQ(shell.rowText(row), row80(converter::kIntroduction[row - 1])) << row;
    shell.send("n");
    // The screen cleared, the shell's prompt on top.
    ASSERT_TRUE(shell.waitForText(1, "$ ")) << shell.picture();
    EXPECT_EQ(readFile("HOME.adr"), oldBook());
    shell.send("exit\r");
    EXPECT_TRUE(shell.waitExit());
}

}  // namespace
