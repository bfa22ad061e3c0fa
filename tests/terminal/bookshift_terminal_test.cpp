// bookshift on a real terminal (a pseudo-terminal read back by libvterm): the
// lines where they belong on the normal screen, the key taken without echo,
// and the terminal's mode given back on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support/bookshift_text.h"
#include "support/files.h"
#include "support/pty_session.h"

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

PtyOptions bookshiftIn(const TempDir& dir) {
    return {.argv = {BOOKSHIFT_BIN},
            .directory = dir.path(),
            .environment = {{"TERM", "xterm-256color"}}};
}

bool echoOff(const PtySession& s) { return (s.terminalModes().c_lflag & (ECHO | ICANON)) == 0; }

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
    for (int row = 1; row <= 18; ++row) EXPECT_EQ(s.rowText(row), row80(kBookshiftIntroduction[row - 1])) << row;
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

// Ctrl+C while the question waits ends the program with echo back on.
TEST(BookshiftTerminalTest, InterruptGivesTheModeBack) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    s.send("\x03");
    auto end = s.waitExit();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->exited);
    EXPECT_EQ(end->signal, SIGINT);
    expectLineMode(s.terminalModes());
    EXPECT_EQ(readFile("HOME.adr"), oldBook());
}

// A converted file that cannot be made (a link named like it, pointing
// nowhere): the one-line report on a line of its own, status 1.
TEST(BookshiftTerminalTest, FileErrorIsReportedOnItsOwnLine) {
    TempDir dir;
    writeFile("HOME.adr", oldBook());
    ASSERT_EQ(symlink("nowhere", "HOME.new"), 0);
    PtySession s(bookshiftIn(dir));
    waitForQuestion(s);
    s.send("y");
    auto end = s.waitExit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 1);
    s.settle();
    EXPECT_TRUE(s.screenContains("bookshift: opening book: HOME.new: File exists")) << s.picture();
    EXPECT_EQ(s.rowText(s.cursorRow() - 1),
              row80("bookshift: opening book: HOME.new: File exists"));
    EXPECT_EQ(s.cursorColumn(), 1);
    EXPECT_EQ(readFile("HOME.adr"), oldBook());
    EXPECT_FALSE(fileExists("HOME.old"));
}

}  // namespace
