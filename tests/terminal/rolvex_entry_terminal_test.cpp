// rolvex in a pseudo-terminal: records typed in reach the book at once, a kill
// in the middle of a run of appends leaves whole records, a book that cannot
// grow ends the program with the terminal given back, Quit hands it back too.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "support/files.h"
#include "support/records.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;

const char* const kTerm = "xterm-256color";

// The terminal's sequence for leaving the alternate screen.
std::string leaveAlternateScreen() {
    std::string text;
    if (FILE* tput = popen((std::string("tput -T ") + kTerm + " rmcup").c_str(), "r")) {
        char buffer[64];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, tput)) > 0) text.append(buffer, n);
        pclose(tput);
    }
    return text.empty() ? "\x1b[?1049l" : text;
}

// True when bytes hold nothing but carriage returns and escape sequences: no
// text drawn.
bool onlyControls(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') continue;
        if (bytes[i] != '\x1b' || i + 1 >= bytes.size()) return false;
        if (bytes[++i] != '[') continue;  // ESC and one character
        while (++i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e)) {
        }
    }
    return true;
}

// "Last record No:" with its number as the status panel writes it.
std::string lastRecordText(int n) { return "Last record No:  " + std::to_string(n) + " "; }

// One record typed into the form: code, name, then Enter through the rest.
std::string typedRecord(const std::string& code, const std::string& name) {
    return code + "\r" + name + "\r" + std::string(7, '\r');
}

TEST(EntryOnTheTerminal, TypedRecordsReachTheBookAtOnce) {
    TempDir dir;
    writeFile("Pty.adr", recordBytes("FIRST", "Already There"));
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();

    rolvex.send("a");
    ASSERT_TRUE(rolvex.waitForText(17, "Appending")) << rolvex.picture();
    rolvex.send("T1\rTyped Person");
    ASSERT_TRUE(rolvex.waitForText(6, "Typed Person"));
    const int bells = rolvex.bells();
    rolvex.send("\x1b[15~");  // F5: no meaning in the form, refused with a beep
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.bells() > bells; }));
    rolvex.send(std::string(8, '\r'));
    ASSERT_TRUE(rolvex.waitForText(19, lastRecordText(2))) << rolvex.picture();
    // Stored while the next empty form waits: nothing is held back.
    EXPECT_EQ(readFile(dir.path() + "/Pty.adr"),
              recordBytes("FIRST", "Already There") + recordBytes("T1", "Typed Person"));

    rolvex.send("\x1b");  // Esc in the next code field ends the run
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    EXPECT_TRUE(rolvex.screenContains("Typed Person"));
    quitWithZero(rolvex);
}

// Letters beyond ASCII typed in UTF-8 go into the book as the PC characters
// the book holds them in (\x81 is u umlaut, \xE1 sharp s, \xA1 i acute, \x89
// e diaeresis, \xA4 n tilde); a letter the set lacks rings and is left out.
TEST(EntryOnTheTerminal, LettersBeyondAsciiAreTypedAsThePcCharacters) {
    TempDir dir;
    writeFile("Pty.adr", recordBytes("FIRST", "Already There"));
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();

    rolvex.send("a");
    ASSERT_TRUE(rolvex.waitForText(17, "Appending")) << rolvex.picture();
    rolvex.send("M1\rM\u00fcller, Hans\rHauptstra\u00dfe 5" + std::string(7, '\r'));
    ASSERT_TRUE(rolvex.waitForText(19, lastRecordText(2))) << rolvex.picture();
    rolvex.send(typedRecord("G2", "Garc\u00eda, Luc\u00eda"));
    ASSERT_TRUE(rolvex.waitForText(19, lastRecordText(3))) << rolvex.picture();
    rolvex.send("Z3\rZo\u00eb");
    ASSERT_TRUE(rolvex.waitForText(6, "Zo\u00eb")) << rolvex.picture();
    // L with stroke and the euro sign are not in the set.
    const int bells = rolvex.bells();
    rolvex.send(" \u0142\u20ac");
    ASSERT_TRUE(rolvex.waitUntil([&] { return rolvex.bells() > bells; }));
    rolvex.send(std::string(8, '\r'));
    ASSERT_TRUE(rolvex.waitForText(19, lastRecordText(4))) << rolvex.picture();
    rolvex.send("\x1b");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();

    // Modify types into a field that already holds PC letters.
    rolvex.send("m");
    ASSERT_TRUE(rolvex.waitForText(17, "Editing")) << rolvex.picture();
    rolvex.send("\r\x1b[F \u00f1\r\x1b");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    EXPECT_TRUE(rolvex.screenContains("Zo\u00eb \u00f1")) << rolvex.picture();

    EXPECT_EQ(readFile(dir.path() + "/Pty.adr"),
              recordBytes("FIRST", "Already There") +
                  bookOf({recordOf({"M1", "M\x81ller, Hans", "Hauptstra\xE1" "e 5"}),
                          recordOf({"G2", "Garc\xA1" "a, Luc\xA1" "a"}),
                          recordOf({"Z3", "Zo\x89 \xA4"})}));
    quitWithZero(rolvex);
}

TEST(QuitOnTheTerminal, GivesTheTerminalBack) {
    TempDir dir;
    writeFile("Pty.adr", recordBytes("FIRST", "Already There"));
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse"));
    EXPECT_TRUE(rolvex.alternateScreen());
    rolvex.send("q");
    ASSERT_TRUE(rolvex.waitForText(7, "No"));
    rolvex.send("n");  // cancelled: the pull-down goes, the program stays
    ASSERT_TRUE(rolvex.waitUntil([&] { return !rolvex.screenContains("Yes"); }));
    rolvex.send("Q");
    ASSERT_TRUE(rolvex.waitForText(6, "Yes"));
    rolvex.send("Y");
    const auto exit = rolvex.waitExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->status, 0);
    EXPECT_FALSE(rolvex.alternateScreen());
    EXPECT_TRUE(rolvex.cursorVisible());
    const std::string& out = rolvex.received();
    const std::string leave = leaveAlternateScreen();
    const std::size_t left = out.rfind(leave);
    ASSERT_NE(left, std::string::npos);
    // Nothing is drawn after the alternate screen is left: at most mode resets.
    EXPECT_TRUE(onlyControls(out.substr(left + leave.size()))) << out.substr(left + leave.size());
    EXPECT_EQ(readFile(dir.path() + "/Pty.adr"), recordBytes("FIRST", "Already There"));
}

// Killed (SIGKILL, no chance to clean up) during a run of appends: the book is
// whole records, the first one and every typed one that was stored, in order.
TEST(EntryOnTheTerminal, KilledDuringARunOfAppendsLeavesWholeRecords) {
    TempDir dir;
    const std::string first = recordBytes("FIRST", "Already There");
    writeFile("Pty.adr", first);
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse"));
    rolvex.send("a");
    ASSERT_TRUE(rolvex.waitForText(17, "Appending"));
    std::string expected = first;
    for (int n = 1; n <= 5; ++n) {
        const std::string code = "K" + std::to_string(n);
        rolvex.send(typedRecord(code, "Kept " + std::to_string(n)));
        expected += recordBytes(code, "Kept " + std::to_string(n));
        ASSERT_TRUE(rolvex.waitForText(19, lastRecordText(n + 1))) << rolvex.picture();
    }
    rolvex.send("K6\rHalf Typed");  // killed in the middle of the sixth
    ASSERT_TRUE(rolvex.waitForText(6, "Half Typed"));
    rolvex.kill(SIGKILL);
    const auto exit = rolvex.waitExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, SIGKILL);
    EXPECT_EQ(readFile(dir.path() + "/Pty.adr"), expected);
}

// The same with the keys of many records arriving at once and the kill coming
// while they are still being worked through.
TEST(EntryOnTheTerminal, KilledWhileTypedAheadRecordsAreStoredLeavesAPrefix) {
    TempDir dir;
    const std::string first = recordBytes("FIRST", "Already There");
    writeFile("Pty.adr", first);
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse"));
    std::string keys = "a";
    std::string all = first;
    for (int n = 1; n <= 40; ++n) {
        keys += typedRecord("B" + std::to_string(n), "Bulk " + std::to_string(n));
        all += recordBytes("B" + std::to_string(n), "Bulk " + std::to_string(n));
    }
    rolvex.send(keys);
    // The screen may skip numbers while keys wait (only the latest picture is
    // sent), so watch the book itself.
    const std::string path = dir.path() + "/Pty.adr";
    ASSERT_TRUE(rolvex.waitUntil([&] { return readFile(path).size() >= 4 * 182; }));
    rolvex.kill(SIGKILL);
    ASSERT_TRUE(rolvex.waitExit().has_value());
    const std::string book = readFile(path);
    EXPECT_EQ(book.size() % 182, 0u) << book.size();
    EXPECT_GE(book.size(), 4u * 182u);
    EXPECT_EQ(book, all.substr(0, book.size()));
}

// A book that cannot grow (the file-size limit stands for a full disk): the
// write fails with EFBIG, whether the shell ignores SIGXFSZ or leaves it as
// `ulimit -f` does; the program ends with the terminal given back and one line
// naming the book, and the book is as it was.
TEST(EntryOnTheTerminal, BookThatCannotGrowEndsTheProgramAndStaysWhole) {
    struct Case {
        const char* what;
        const char* script;
    };
    for (const Case& c : {Case{"SIGXFSZ ignored by the shell", "trap '' XFSZ; exec \"$0\""},
                          Case{"SIGXFSZ as ulimit -f leaves it", "exec \"$0\""}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string five;
        for (int n = 1; n <= 5; ++n) five += recordBytes("F" + std::to_string(n), "Five " + std::to_string(n));
        writeFile("Full.adr", five);
        writeFile("rolvex.prm", std::string(4 * 35, ' '));  // start-up has nothing to write

        // The limit is inherited by the program: room for the five records and
        // half a sixth.
        PtyOptions options = rolvexIn(dir);
        options.argv = {"/bin/sh", "-c", c.script, ROLVEX_BIN};
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = 5 * 182 + 91;
        setrlimit(RLIMIT_FSIZE, &limit);
        PtySession rolvex(options);
        setrlimit(RLIMIT_FSIZE, &saved);

        ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
        rolvex.send("a");
        ASSERT_TRUE(rolvex.waitForText(17, "Appending"));
        rolvex.send(typedRecord("F6", "One Too Many"));
        const auto exit = rolvex.waitExit();
        ASSERT_TRUE(exit.has_value()) << rolvex.picture();
        EXPECT_TRUE(exit->exited);
        EXPECT_EQ(exit->status, 1);
        EXPECT_FALSE(rolvex.alternateScreen());
        EXPECT_TRUE(rolvex.cursorVisible());
        // The report comes after the terminal was given back, on the user's screen.
        const std::string& out = rolvex.received();
        const std::size_t left = out.rfind(leaveAlternateScreen());
        ASSERT_NE(left, std::string::npos);
        const std::string line = "rolvex: writing book: Full.adr: File too large";
        EXPECT_NE(out.find(line, left), std::string::npos) << out.substr(left);
        EXPECT_TRUE(rolvex.screenContains(line)) << rolvex.picture();
        EXPECT_EQ(readFile(dir.path() + "/Full.adr"), five);
    }
}

// Two programs on one book would append over each other: the second rolvex
// is refused with one line, and the first goes on with every record kept;
// bookshift, which finds the book in the current format, leaves it as it is.
TEST(EntryOnTheTerminal, ABookInUseIsRefusedToASecondProgram) {
    TempDir dir;
    const std::string first = recordBytes("FIRST", "Already There");
    writeFile("HOME.ADR", first);
    PtySession one(rolvexIn(dir));
    ASSERT_TRUE(one.waitForText(17, "Browse")) << one.picture();

    PtySession two(rolvexIn(dir));
    const auto refused = two.waitExit();
    ASSERT_TRUE(refused && refused->exited);
    EXPECT_EQ(refused->status, 1);
    EXPECT_FALSE(two.alternateScreen());
    EXPECT_TRUE(two.screenContains("rolvex: opening book: HOME.ADR: in use by another program"))
        << two.picture();

    PtySession shift(bookshiftIn(dir));
    ASSERT_TRUE(shift.waitForText(18, "Do you wish to continue ?")) << shift.picture();
    shift.send("y");
    const auto shifted = shift.waitExit();
    ASSERT_TRUE(shifted && shifted->exited);
    EXPECT_EQ(shifted->status, 0);
    EXPECT_TRUE(shift.screenContains("HOME.ADR is in the new format already; left as it is."))
        << shift.picture();
    EXPECT_EQ(readFile(dir.path() + "/HOME.ADR"), first);
    EXPECT_FALSE(fileExists(dir.path() + "/HOME.old"));
    EXPECT_FALSE(fileExists(dir.path() + "/HOME.new"));

    one.send("a");
    ASSERT_TRUE(one.waitForText(17, "Appending"));
    one.send(typedRecord("SECOND", "Kept Too"));
    ASSERT_TRUE(one.waitForText(19, lastRecordText(2))) << one.picture();
    EXPECT_EQ(readFile(dir.path() + "/HOME.ADR"), first + recordBytes("SECOND", "Kept Too"));
}

}  // namespace
