// rolvex in a pseudo-terminal read back by libvterm: the main screen's glyphs
// and colours against the golden dump, a browse key, the terminal given back on
// SIGTERM and on a file error (with the one line and exit 1), and a terminal
// too small for the screen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <filesystem>
#include <sstream>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "scenario/book_fixture.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;

// The golden dump read back into a page: the picture's glyphs to PC codes,
// the attribute letters through the legend.
console::ScreenImage goldenPage() {
    std::istringstream in(readFile(std::string(GOLDEN_DIR) + "/main_screen.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    console::ScreenImage page{};
    if (lines.size() < 2 * console::kRows + 1) return page;
    for (int row = 0; row < console::kRows; ++row) {
        // Decode the UTF-8 between the edges.
        const std::string& text = lines[row];
        int column = 0;
        for (std::size_t i = 1; i + 1 < text.size() && column < console::kColumns; ++column) {
            char32_t c = static_cast<unsigned char>(text[i]);
            int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            if (extra) c &= extra == 2 ? 0x0F : 0x1F;
            for (++i; extra > 0; --extra, ++i) c = (c << 6) | (text[i] & 0x3F);
            page[(row * console::kColumns + column) * 2] =
                static_cast<std::uint8_t>(console::unicodeToCp437(c));
        }
    }
    std::map<char, int> attributes;
    for (std::size_t i = 2 * console::kRows + 1; i < lines.size(); ++i) {
        int fg = 0, bg = 0;
        char name = 0;
        if (std::sscanf(lines[i].c_str(), "%c = %d on %d", &name, &fg, &bg) == 3)
            attributes[name] = fg + bg * 16 + (lines[i].find("blink") != std::string::npos ? 128 : 0);
    }
    for (int row = 0; row < console::kRows; ++row) {
        const std::string& text = lines[console::kRows + 1 + row];
        for (int column = 0; column < console::kColumns; ++column)
            page[(row * console::kColumns + column) * 2 + 1] =
                static_cast<std::uint8_t>(attributes[text[column + 1]]);
    }
    return page;
}

bool mainScreenShown(PtySession& s) {
    return s.waitForText(17, "Browse") && s.waitForText(20, "Active Comm port:");
}

TEST(RolvexOnTheTerminal, ShowsTheMainScreenOfTheGoldenDump) {
    TempDir dir;
    fixture::writeGoldenBooks();
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    rolvex.settle();

    const auto golden = goldenPage();
    struct Region {
        const char* what;
        int top, left, bottom, right;
    };
    for (const Region r : {Region{"whole screen", 1, 1, 25, 80}, Region{"menu bar", 4, 5, 4, 76},
                           Region{"record form", 5, 7, 14, 76},
                           Region{"status panel and title", 16, 7, 22, 76}}) {
        EXPECT_EQ(rolvex.picture(r.top, r.left, r.bottom, r.right),
                  picture(golden.data(), r.top, r.left, r.bottom, r.right))
            << r.what;
        if (std::string(r.what) == "whole screen") continue;
        EXPECT_EQ(rolvex.attributePicture(r.top, r.left, r.bottom, r.right),
                  attributePicture(golden.data(), r.top, r.left, r.bottom, r.right))
            << r.what;
    }
    EXPECT_FALSE(rolvex.cursorVisible());
    EXPECT_TRUE(rolvex.alternateScreen());
}

// A library only the commands use (the card and CSV libraries, the text
// library that composes letters) is loaded when one first needs it, never
// for the first screen.
TEST(RolvexOnTheTerminal, TheFirstScreenLoadsNoLibraryOnlyACommandUses) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' build keeps every library it links, as the shipped one does not";
#endif
    TempDir dir;
    fixture::writeGoldenBooks();
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    rolvex.settle();
    const std::string maps = readFile("/proc/" + std::to_string(rolvex.pid()) + "/maps");
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* library : {"libutf8proc", "libcsv", "libcairo", "libfontconfig"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded:\n" << maps;
    quitWithZero(rolvex);
}

TEST(RolvexOnTheTerminal, ABrowseKeyShowsTheNextRecordAndQuitEndsWithZero) {
    TempDir dir;
    fixture::writeGoldenBooks();
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();

    rolvex.send("\x1b[B");  // Down
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2  ")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(6, "Person 2"));
    rolvex.send("\x1b[5~");  // PgUp
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  1  ")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(6, "[name"));

    quitWithZero(rolvex);
    EXPECT_FALSE(rolvex.alternateScreen());
}

// Every signal that ends a program by default: the terminal is given back
// first, then the signal ends it as it would have.
TEST(RolvexOnTheTerminal, AnEndingSignalGivesTheTerminalBack) {
    for (const int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGPIPE, SIGRTMIN + 3}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        fixture::writeGoldenBooks();
        PtySession rolvex(rolvexIn(dir, kNoModem));
        ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
        EXPECT_EQ(rolvex.terminalModes().c_lflag & ICANON, 0u);

        rolvex.kill(signal);
        const auto end = rolvex.waitExit();
        ASSERT_TRUE(end);
        // Ended by the signal itself, after the handler gave the terminal back.
        EXPECT_FALSE(end->exited);
        EXPECT_EQ(end->signal, signal);
        EXPECT_FALSE(rolvex.alternateScreen());
        EXPECT_TRUE(rolvex.cursorVisible());
        // The line mode a new terminal starts in (read before the program took it,
        // a mode read at the start could already be the program's).
        EXPECT_EQ(rolvex.terminalModes().c_lflag & (ICANON | ECHO | ISIG), tcflag_t{ICANON | ECHO | ISIG});
        // The book is as it was: nothing half-written.
        EXPECT_EQ(readFile("HOME.ADR").size(), 3u * 182);
    }
}

// A signal ignored by whoever started the program (nohup, a shell's trap)
// stays ignored: the program goes on and still answers its keys.
TEST(RolvexOnTheTerminal, ASignalIgnoredAtTheStartStaysIgnored) {
    TempDir dir;
    fixture::writeGoldenBooks();
    PtySession rolvex(
        rolvexIn(dir, kNoModem, {"/bin/sh", "-c", "trap '' HUP TERM; exec \"$0\"", ROLVEX_BIN}));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    rolvex.kill(SIGHUP);
    rolvex.kill(SIGTERM);
    rolvex.send("\x1b[B");  // Down
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2  ")) << rolvex.picture();
    quitWithZero(rolvex);
    EXPECT_FALSE(rolvex.alternateScreen());
}

// Started with standard error closed: the output pipe must not take its
// place; the screen is drawn and keys act on what is seen.
TEST(RolvexOnTheTerminal, ClosedStandardErrorStillShowsTheScreen) {
    TempDir dir;
    fixture::writeGoldenBooks();
    PtySession rolvex(rolvexIn(dir, kNoModem, {"/bin/sh", "-c", "exec \"$0\" 2>&-", ROLVEX_BIN}));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    rolvex.send("e");
    ASSERT_TRUE(rolvex.waitForText(6, "Purge")) << rolvex.picture();
    quitWithZero(rolvex);
    EXPECT_EQ(readFile("HOME.ADR").substr(0, 8), "Purge   ");
}

// Esc and a key in one read (typed ahead, over ssh) are two keys: Esc leaves
// Modify, q opens Quit; nothing lands in the form.
TEST(RolvexOnTheTerminal, EscThenAKeyInOneReadAreTwoKeys) {
    TempDir dir;
    fixture::writeGoldenBooks();
    const std::string before = readFile("HOME.ADR");
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    rolvex.send("m");
    ASSERT_TRUE(rolvex.waitForText(17, "Editing")) << rolvex.picture();
    rolvex.send("\t");
    quitWithZero(rolvex, "\x1bq");  // in one write
    EXPECT_EQ(rolvex.bells(), 0);
    EXPECT_EQ(readFile("HOME.ADR"), before);
}

TEST(RolvexOnTheTerminal, ATerminalTooSmallGetsItsMessage) {
    TempDir dir;
    fixture::writeGoldenBooks();
    auto options = rolvexIn(dir, kNoModem);
    options.rows = 20;
    options.columns = 70;
    PtySession rolvex(options);
    ASSERT_TRUE(rolvex.waitForScreenText("at least 80 x 23")) << rolvex.picture();
    EXPECT_TRUE(rolvex.screenContains("70 x 20"));

    rolvex.resize(25, 80);
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(21, "Rolvex v2.0"));
}

// No screen draws below row 23: a window of 80 x 24 or 80 x 23 shows the whole
// main screen, as the golden dump has it.
TEST(RolvexOnTheTerminal, TwentyThreeRowsShowTheWholeScreen) {
    const auto golden = goldenPage();
    for (const int rows : {24, 23}) {
        SCOPED_TRACE(rows);
        TempDir dir;
        fixture::writeGoldenBooks();
        auto options = rolvexIn(dir, kNoModem);
        options.rows = rows;
        PtySession rolvex(options);
        ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
        rolvex.settle();
        EXPECT_EQ(rolvex.picture(1, 1, rows, 80), picture(golden.data(), 1, 1, rows, 80));
        EXPECT_EQ(rolvex.attributePicture(3, 5, 23, 77), attributePicture(golden.data(), 3, 5, 23, 77));
        rolvex.send("\x1b[B");  // Down
        ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2  ")) << rolvex.picture();
    }
}

// The first cell outside the page at (top, left) that is not a blank in the
// terminal's own colours, or "" when there is none.
std::string cellOutsideThePage(const PtySession& s, int top, int left) {
    for (int row = 1; row <= s.rows(); ++row) {
        for (int column = 1; column <= s.columns(); ++column) {
            if (row > top && row <= top + 25 && column > left && column <= left + 80) continue;
            const PtyCell c = s.cell(row, column);
            if (c.glyph != U' ' || c.foreground != -1 || c.background != -1 || c.reverse) {
                return "row " + std::to_string(row) + ", column " + std::to_string(column);
            }
        }
    }
    return "";
}

// A larger window shows the page in its middle, (columns - 80) / 2 and
// (rows - 25) / 2 from the corner; one of fewer than 25 rows at the top.
TEST(RolvexOnTheTerminal, ALargerTerminalShowsTheScreenInTheMiddle) {
    const auto golden = goldenPage();
    struct Size {
        int rows, columns;
        int top, left;  // the page's offset
    };
    for (const Size size : {Size{40, 120, 7, 20}, Size{26, 81, 0, 0}, Size{28, 83, 1, 1},
                            Size{24, 100, 0, 10}}) {
        SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
        TempDir dir;
        fixture::writeGoldenBooks();
        auto options = rolvexIn(dir, kNoModem);
        options.rows = size.rows;
        options.columns = size.columns;
        PtySession rolvex(options);
        ASSERT_TRUE(rolvex.waitForText(size.top + 20, "Active Comm port:")) << rolvex.picture();
        rolvex.settle();
        const int rows = std::min(size.rows, 25);
        EXPECT_EQ(rolvex.picture(size.top + 1, size.left + 1, size.top + rows, size.left + 80),
                  picture(golden.data(), 1, 1, rows, 80));
        EXPECT_EQ(rolvex.attributePicture(size.top + 3, size.left + 5, size.top + 23, size.left + 77),
                  attributePicture(golden.data(), 3, 5, 23, 77));
        EXPECT_EQ(cellOutsideThePage(rolvex, size.top, size.left), "") << rolvex.picture();
    }
}

// The page follows every resize, the field editor's cursor with it: in the
// same cell of the page, where the next character lands.
TEST(RolvexOnTheTerminal, TheCentredPageFollowsAResize) {
    TempDir dir;
    fixture::writeGoldenBooks();
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(mainScreenShown(rolvex)) << rolvex.picture();
    rolvex.send("m");
    ASSERT_TRUE(rolvex.waitForText(17, "Editing")) << rolvex.picture();
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.cursorVisible(); }));
    rolvex.settle();
    const std::string page = rolvex.picture(1, 1, 25, 80);
    const std::string looks = rolvex.attributePicture(1, 1, 25, 80);
    const int row = rolvex.cursorRow(), column = rolvex.cursorColumn();

    rolvex.resize(40, 120);
    ASSERT_TRUE(rolvex.waitForText(24, "Editing")) << rolvex.picture();
    rolvex.settle();
    EXPECT_EQ(rolvex.picture(8, 21, 32, 100), page);
    EXPECT_EQ(rolvex.attributePicture(8, 21, 32, 100), looks);
    EXPECT_EQ(cellOutsideThePage(rolvex, 7, 20), "") << rolvex.picture();
    EXPECT_TRUE(rolvex.cursorVisible());
    EXPECT_EQ(rolvex.cursorRow(), row + 7);
    EXPECT_EQ(rolvex.cursorColumn(), column + 20);

    // Typed where the cursor is: the page's cell, at the page's place.
    rolvex.send("X");
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.cell(row + 7, column + 20).glyph == U'X'; }))
        << rolvex.picture();
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.cursorColumn() == column + 21; }));
    EXPECT_EQ(rolvex.cursorRow(), row + 7);
    rolvex.settle();
    const std::string typed = rolvex.picture(8, 21, 32, 100);
    const std::string typedLooks = rolvex.attributePicture(8, 21, 32, 100);

    // Back in the corner, nothing left of the larger window.
    rolvex.resize(25, 80);
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.cell(row, column).glyph == U'X'; })) << rolvex.picture();
    rolvex.settle();
    EXPECT_EQ(rolvex.picture(1, 1, 25, 80), typed);
    EXPECT_EQ(rolvex.attributePicture(1, 1, 25, 80), typedLooks);
    EXPECT_TRUE(rolvex.cursorVisible());
    EXPECT_EQ(rolvex.cursorRow(), row);
    EXPECT_EQ(rolvex.cursorColumn(), column + 1);

    rolvex.send("\x1b");  // in the code field: the record stays as it was
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    quitWithZero(rolvex);
    EXPECT_FALSE(rolvex.alternateScreen());
}

// One column short: the message, and Esc leaves as Quit does.
TEST(RolvexOnTheTerminal, EscLeavesATerminalTooSmall) {
    TempDir dir;
    fixture::writeGoldenBooks();
    const std::string before = readFile("HOME.ADR");
    auto options = rolvexIn(dir, kNoModem);
    options.rows = 24;
    options.columns = 79;
    PtySession rolvex(options);
    ASSERT_TRUE(rolvex.waitForScreenText("Esc to leave.")) << rolvex.picture();
    EXPECT_TRUE(rolvex.screenContains("this one is 79 x 24.")) << rolvex.picture();
    rolvex.send("e");  // typed blind: refused, nothing erased
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.bells() == 1; }));
    rolvex.send("\x1b");
    const auto end = rolvex.waitExit();
    ASSERT_TRUE(end && end->exited) << rolvex.picture();
    EXPECT_EQ(end->status, 0);
    EXPECT_FALSE(rolvex.alternateScreen());
    EXPECT_EQ(readFile("HOME.ADR"), before);
}

TEST(RolvexOnTheTerminal, WithoutATerminalItSaysWhyAndMakesNoFile) {
    struct Case {
        const char* what;
        bool inputFromDevNull;
        const char* term;
        std::string line;
    };
    for (const Case& c : {Case{"input not a terminal", true, "xterm-256color",
                               "rolvex: standard input is not a terminal"},
                          Case{"unknown terminal type", false, "no-such-terminal",
                               "rolvex: unknown terminal type 'no-such-terminal'"}}) {
        TempDir dir;
        auto options = rolvexIn(dir, kNoModem);
        options.inputFromDevNull = c.inputFromDevNull;
        options.environment.push_back({"TERM", c.term});
        PtySession rolvex(options);
        const auto end = rolvex.waitExit();
        ASSERT_TRUE(end && end->exited) << c.what;
        EXPECT_EQ(end->status, 1) << c.what;
        EXPECT_TRUE(rolvex.screenContains(c.line)) << c.what << "\n" << rolvex.picture();
        EXPECT_FALSE(fileExists("Address1.adr")) << c.what;
        EXPECT_FALSE(fileExists("rolvex.prm")) << c.what;
    }
}

// A file error: the terminal is given back first, then the one line; exit 1.
struct FatalCase {
    const char* what;
    void (*prepare)();
    bool unprivileged;  // run as uid 65534 (root writes through any file mode)
    std::string line;
    void (*inProgram)() = nullptr;  // in the program's process before it starts
};

TEST(RolvexOnTheTerminal, AFileErrorEndsWithTheTerminalBackAndOneLine) {
    const std::vector<FatalCase> cases = {
        {"a directory where the default book belongs",
         [] { std::filesystem::create_directory("Address1.adr"); }, false,
         "rolvex: opening book: Address1.adr: Is a directory"},
        {"a full disk for the introductory record (a file size limit stands for it)",
         [] { writeFile("rolvex.prm", std::string(140, ' ')); }, false,
         "rolvex: writing book: Address1.adr: File too large",
         [] {
             signal(SIGXFSZ, SIG_IGN);
             const rlimit none{0, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &none);
         }},
        {"a book beyond 32767 records",
         [] {
             writeFile("BIG.ADR", "");
             std::filesystem::resize_file("BIG.ADR", 32768ull * 182);
         },
         false, "rolvex: opening book: BIG.ADR: holds more than 32767 records"},
        {"a read-only book",
         [] {
             writeFile("HOME.ADR", fixture::bytesOf({fixture::record(1)}));
             chmod("HOME.ADR", 0444);
             writeFile("rolvex.prm", std::string(140, ' '));
             chmod("rolvex.prm", 0666);
             chmod(".", 0777);
         },
         true, "rolvex: opening book: HOME.ADR: Permission denied"},
        {"a parameter file that cannot be written",
         [] {
             chmod(".", 0555);
         },
         true, "rolvex: creating modem settings: rolvex.prm: Permission denied"},
    };
    for (const auto& c : cases) {
        if (c.unprivileged && geteuid() != 0) continue;  // as a user, the modes already hold
        TempDir dir;
        c.prepare();
        std::vector<std::string> argv = {ROLVEX_BIN};
        if (c.unprivileged && geteuid() == 0)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    ROLVEX_BIN};
        PtyOptions options = rolvexIn(dir, kNoModem, argv);
        options.beforeStart = c.inProgram;
        PtySession rolvex(options);
        const auto end = rolvex.waitExit();
        ASSERT_TRUE(end) << c.what;
        EXPECT_TRUE(end->exited) << c.what;
        EXPECT_EQ(end->status, 1) << c.what;
        EXPECT_FALSE(rolvex.alternateScreen()) << c.what;
        EXPECT_TRUE(rolvex.screenContains(c.line)) << c.what << "\n" << rolvex.picture();
        // The line comes after the terminal was given back, and only once.
        const std::string& out = rolvex.received();
        const auto at = out.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.what;
        EXPECT_EQ(out.find(c.line, at + 1), std::string::npos) << c.what;
        EXPECT_EQ(out.find("\x1b[?1049", at), std::string::npos) << c.what;
        chmod(".", 0755);
    }
}

// The reason a file error gives is in the language of the user's messages
// locale. The C locales have no messages of their own, unless LANGUAGE asks
// gettext for some.
TEST(RolvexOnTheTerminal, AFileErrorGivesItsReasonInTheUsersLanguage) {
    if (!std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/libc.mo"))
        GTEST_SKIP() << "the C library's German messages (libc-l10n) are not installed";
    // A German locale, made here: the machine may have none.
    TempDir made;
    ASSERT_EQ(runProgram("localedef", {"-i", "de_DE", "-f", "UTF-8", made.path() + "/de_DE.UTF-8"}).status, 0);
    const std::string german = "Ist ein Verzeichnis", english = "Is a directory";
    struct Case {
        const char* what;
        PtyEnvironment environment;
        const std::string& reason;
    };
    const Case cases[] = {
        {"a German locale", {{"LOCPATH", made.path()}, {"LANG", "de_DE.UTF-8"}}, german},
        {"German messages beside German characters",
         {{"LOCPATH", made.path()}, {"LC_CTYPE", "de_DE.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, german},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, english},
        {"C.UTF-8 with LANGUAGE", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, german},
        {"C, where LANGUAGE is not looked at", {{"LC_ALL", "C"}, {"LANGUAGE", "de"}}, english},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory("Address1.adr");
        PtyEnvironment environment = {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt},
                                      {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt},
                                      {"LANGUAGE", std::nullopt}, {"LOCPATH", std::nullopt}};
        environment.insert(environment.end(), kNoModem.begin(), kNoModem.end());
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        PtySession rolvex(rolvexIn(dir, environment));
        const auto end = rolvex.waitExit();
        ASSERT_TRUE(end && end->exited) << c.what;
        EXPECT_EQ(end->status, 1) << c.what;
        const std::string line = "rolvex: opening book: Address1.adr: " + c.reason;
        EXPECT_TRUE(rolvex.screenContains(line)) << c.what << "\n" << rolvex.picture();
    }
}

}  // namespace
