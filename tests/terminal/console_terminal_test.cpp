// The console on a real terminal: console_demo in a pseudo-terminal, read back
// through libvterm.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support/glyphs.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/pty_session.h"

namespace {

using testsupport::PtyOptions;
using testsupport::PtySession;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The demo with a clean environment for what it looks at.
PtyOptions demo(std::vector<std::string> arguments, const std::string& term = "xterm-256color",
                Environment more = {}) {
    // Entries of more come last in the environment, and the last entry for a name wins, so a test
    // can override the defaults set here, as with NO_COLOR.
    PtyOptions options;
    options.argv = {CONSOLE_DEMO_BIN};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // The two nullopt entries keep the tester's own shell from deciding the result: NO_COLOR would
    // change the look and ESCDELAY the time curses waits after an Esc.
    options.environment = {{"TERM", term}, {"NO_COLOR", std::nullopt}, {"ESCDELAY", std::nullopt}};
    options.environment.insert(options.environment.end(), more.begin(), more.end());
    return options;
}

// The demo started by a shell that first runs prelude (say, prints the user's screen).
PtyOptions demoAfter(const std::string& prelude, const std::string& arguments,
                     const std::string& term = "xterm-256color") {
    // Only the environment of demo() is kept; the arguments are replaced by a shell command.
    // Because of the exec the demo takes over the shell's process, so signals sent to the session
    // and the exit status read from it are the demo's own. The command must stay the last
    // argument, since KeysDemo appends to it.
    PtyOptions options = demo({}, term);
    options.argv = {"/bin/sh", "-c", prelude + "; exec " + std::string(CONSOLE_DEMO_BIN) + " " + arguments};
    return options;
}

std::vector<std::string> lines(const std::string& text) {
    // Newlines are dropped, a last line without one still counts, and empty text gives no lines at
    // all.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The keys screen of the demo with its log.
class KeysDemo {
public:
    // The session starts the program while the members are being set up and hands it the log's
    // path, so dir_ and log_ must be ready first. That order comes from their declarations below,
    // not from this list.
    explicit KeysDemo(const std::string& term = "xterm-256color", Environment more = {},
                      const std::string& mode = "keys")
        : log_(dir_.path() + "/keys.log"), session_(demo({mode, log_}, term, std::move(more))) {}
    // With the options of demoAfter: the mode and the log join its shell command.
    KeysDemo(const std::string& mode, PtyOptions options)
        : log_(dir_.path() + "/keys.log"), session_(withLog(std::move(options), mode)) {}

    PtySession& session() { return session_; }
    bool started() { return session_.waitForScreenText("Ctrl+Q ends"); }

    // Until the log exists it counts as empty, so press() can be used for the very first key.
    std::vector<std::string> logged() {
        return testsupport::fileExists(log_) ? lines(testsupport::readFile(log_)) : std::vector<std::string>{};
    }
    // Sends bytes and gives the next logged line ("code extended"), or "none".
    std::string press(const std::string& bytes) {
        // The count is taken before sending, so the line returned is the first one that came after
        // it. If the bytes make several keys, only the first is returned; the others stay in the
        // log and are visible through logged().
        const std::size_t before = logged().size();
        session_.send(bytes);
        if (!session_.waitUntil([&] { return logged().size() > before; }, PtySession::Duration(5000))) {
            return "none";
        }
        return logged()[before];
    }

private:
    PtyOptions withLog(PtyOptions options, const std::string& mode) {
        // The last argument is the whole command of sh -c, so mode and log are added to that
        // string. As separate arguments they would go to the shell and not to the demo.
        options.argv.back() += " " + mode + " " + log_;
        return options;
    }

    // Keep this order: log_ is built from dir_, and session_ uses log_. Destruction runs the other
    // way, so the session goes before the directory it writes into.
    testsupport::TempDir dir_;
    std::string log_;
    PtySession session_;
};

// PC colour number -> the terminal's palette index.
constexpr int kPalette[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The demo's glyph screen: code c at row 1 + c / 16, column 1 + c % 16.
int glyphRow(int code) { return 1 + code / 16; }
// Code 201, for example, stands at row 1 + 201 / 16 = 13 and column 1 + 201 % 16 = 10.
int glyphColumn(int code) { return 1 + code % 16; }
// Its swatches: '#' in foreground f on background b at (18 + b, 21 + f), blinking at 41 + f.
int swatchRow(int background) { return 18 + background; }
// Foreground 15 on background 7 is at row 25, column 36. Its blinking twin is 20 columns further
// right, at 56, which is why the tests add 20 to this result.
int swatchColumn(int foreground) { return 21 + foreground; }

// Waits for the glyph screen down to its last cell (the blinking 15 on 7).
bool glyphScreenShown(PtySession& session) {
    // The cell is polled because the page arrives in pieces. Tests that read cells must have this
    // return true first, or they may look at a half-drawn page.
    return session.waitUntil([&] { return session.cell(swatchRow(7), 20 + swatchColumn(15)).glyph == U'#'; });
}

// --- glyphs ---

TEST(TerminalGlyphs, EveryCodeShowsItsPcGlyph) {
    for (const char* term : {"xterm-256color", "linux"}) {
        SCOPED_TRACE(term);
        PtySession session(demo({"glyphs"}, term));
        ASSERT_TRUE(glyphScreenShown(session)) << session.picture();
        // The glyphs are compared as numbers so that a failure prints code points, which can be
        // read even when the character itself cannot.
        for (const testsupport::Glyph& g : testsupport::kPcGlyphs) {
            EXPECT_EQ(static_cast<std::uint32_t>(session.cell(glyphRow(g.code), glyphColumn(g.code)).glyph),
                      static_cast<std::uint32_t>(g.shown))
                << "code " << g.code;
        }
        // All 256 against the picture a headless run draws of the same page.
        std::uint8_t page[4000] = {};
        // The page is laid out as PC text memory: 80 cells to a row, two bytes to a cell, the
        // character first. Code 201 at row 13, column 10 goes to byte (12 * 80 + 9) * 2 = 1938.
        // The attribute bytes stay zero, as only the characters are compared.
        for (int code = 0; code < 256; ++code) {
            page[((glyphRow(code) - 1) * 80 + glyphColumn(code) - 1) * 2] = static_cast<std::uint8_t>(code);
        }
        EXPECT_EQ(session.picture(1, 1, 16, 16), testsupport::picture(page, 1, 1, 16, 16));
    }
}

// --- colours ---

TEST(TerminalColours, SixteenForegroundsOnEightBackgrounds) {
    PtySession session(demo({"glyphs"}, "xterm-256color"));
    ASSERT_TRUE(glyphScreenShown(session)) << session.picture();
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < 16; ++foreground) {
            SCOPED_TRACE(std::to_string(foreground) + " on " + std::to_string(background));
            // With enough colours a bright foreground has a palette entry of its own: PC colour 12
            // must come out as 9 and without bold. Bold in addition would make some terminals
            // change the weight or the colour.
            const auto steady = session.cell(swatchRow(background), swatchColumn(foreground));
            EXPECT_EQ(steady.foreground, kPalette[foreground]);
            EXPECT_EQ(steady.background, kPalette[background]);
            EXPECT_FALSE(steady.bold);
            EXPECT_FALSE(steady.blink);
            const auto blinking = session.cell(swatchRow(background), 20 + swatchColumn(foreground));
            EXPECT_EQ(blinking.foreground, kPalette[foreground]);
            EXPECT_EQ(blinking.background, kPalette[background]);
            EXPECT_TRUE(blinking.blink);
        }
    }
    // The blank screen around is light grey on black, not the terminal's default.
    EXPECT_EQ(session.cell(25, 80).foreground, 7);
    // This cell lies right of the swatches, so nothing was printed there. A cell in the terminal's
    // default colours reads -1, as the monochrome test below expects, so 7 on 0 proves that the
    // colours were set.
    EXPECT_EQ(session.cell(25, 80).background, 0);
}

// With eight colours the bright half has no palette entries and is told apart by bold alone. PC
// colour 12 becomes 12 & 7 = 4, which is palette index 1, with bold on; PC colour 4 gives the same
// index without bold.
TEST(TerminalColours, EightColourTerminalsShowBrightAsBold) {
    for (const char* term : {"xterm", "linux"}) {
        SCOPED_TRACE(term);
        PtySession session(demo({"glyphs"}, term));
        ASSERT_TRUE(glyphScreenShown(session)) << session.picture();
        for (int foreground = 0; foreground < 16; ++foreground) {
            const auto cell = session.cell(swatchRow(1), swatchColumn(foreground));
            EXPECT_EQ(cell.foreground, kPalette[foreground & 7]) << foreground;
            EXPECT_EQ(cell.background, kPalette[1]) << foreground;
            EXPECT_EQ(cell.bold, foreground >= 8) << foreground;
        }
        EXPECT_TRUE(session.cell(swatchRow(0), 20 + swatchColumn(12)).blink);
    }
}

// Without colour the attribute must be carried by reverse, underline and bold. Each cell keeps the
// default colours (-1), so the user's own scheme shows through.
TEST(TerminalColours, NoColorGivesTheMonochromeLook) {
    PtySession session(demo({"glyphs"}, "xterm-256color", {{"NO_COLOR", "1"}}));
    ASSERT_TRUE(glyphScreenShown(session)) << session.picture();
    struct Expected {
        int foreground, background;
        bool reverse, underline, bold;
    };
    // The cases also cover the combinations: 9 on 0 is both underlined and bold, 14 on 7 both
    // reversed and bold, while a dark background such as 1 does not reverse.
    const Expected cases[] = {
        {7, 0, false, false, false},   // normal
        {0, 7, true, false, false},    // black on light grey: reversed
        {4, 3, true, false, false},    // any light background
        {15, 1, false, false, true},   // bright white on blue: bold
        {1, 0, false, true, false},    // blue on black: underlined, as on the adapter
        {9, 0, false, true, true},     // light blue on black
        {14, 7, true, false, true},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(std::to_string(e.foreground) + " on " + std::to_string(e.background));
        const auto cell = session.cell(swatchRow(e.background), swatchColumn(e.foreground));
        EXPECT_EQ(cell.foreground, -1);
        EXPECT_EQ(cell.background, -1);
        EXPECT_EQ(cell.reverse, e.reverse);
        EXPECT_EQ(cell.underline, e.underline);
        EXPECT_EQ(cell.bold, e.bold);
        EXPECT_FALSE(cell.blink);
        // Blink does not depend on colour, so the blinking twin must keep it in the monochrome
        // look as well.
        EXPECT_TRUE(session.cell(swatchRow(e.background), 20 + swatchColumn(e.foreground)).blink);
    }
}

TEST(TerminalColours, MonochromeWhenAskedOrWithoutColours) {
    struct Case {
        const char* name;
        const char* term;
        Environment environment;
        bool monochrome;
    };
    // An empty NO_COLOR must leave colour on, so testing only whether the variable exists would
    // fail the third case. The last case needs no variable, because the terminal type itself
    // offers no colours.
    const Case cases[] = {
        {"colour terminal", "xterm-256color", {}, false},
        {"NO_COLOR set", "xterm-256color", {{"NO_COLOR", "yes"}}, true},
        {"NO_COLOR empty counts as unset", "xterm-256color", {{"NO_COLOR", ""}}, false},
        {"a terminal without colours", "vt100", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeysDemo keys(c.term, c.environment);
        PtySession& session = keys.session();
        // The closing bracket is awaited first, since the word before it may still be arriving;
        // the search below then sees the finished word.
        ASSERT_TRUE(session.waitUntil([&] { return session.rowText(1).find(']') != std::string::npos; }))
            << session.picture();
        EXPECT_NE(session.rowText(1).find(c.monochrome ? "[monochrome]" : "[colour]"), std::string::npos);
    }
}

// --- cursor ---

TEST(TerminalCursor, HiddenOutsideTheEditorAndShapedInside) {
    {
        PtySession session(demo({"glyphs"}));
        ASSERT_TRUE(glyphScreenShown(session));
        // The page being complete does not mean that all output has arrived, so the rest is let in
        // before the cursor is judged.
        session.settle();
        EXPECT_FALSE(session.cursorVisible());
    }
    KeysDemo demoCursor("xterm-256color", {}, "cursor");
    PtySession& session = demoCursor.session();
    constexpr int kBlock = 1, kUnderline = 2;
    // Shape, visibility and place are tested together in one poll. While the screen is drawn the
    // cursor travels, so separate checks could each be met at a different moment.
    auto showsCursor = [&](int shape) {
        return session.waitUntil([&] {
            return session.cursorVisible() && session.cursorShape() == shape &&
                   session.cursorRow() == 5 && session.cursorColumn() == 10;
        });
    };
    ASSERT_TRUE(session.waitForText(3, "overwrite"));
    EXPECT_TRUE(showsCursor(kUnderline));

    // The log line is the code of the letter i and no extended flag. It shows that the key was
    // read, not that the screen was redrawn, so the text and the cursor are each waited for
    // afterwards.
    ASSERT_EQ(demoCursor.press("i"), "105 0");
    ASSERT_TRUE(session.waitForText(3, "insert"));
    EXPECT_TRUE(showsCursor(kBlock));

    ASSERT_EQ(demoCursor.press("h"), "104 0");
    ASSERT_TRUE(session.waitForText(3, "hidden"));
    EXPECT_TRUE(session.waitUntil([&] { return !session.cursorVisible(); }));

    // Coming from hidden, this checks that the cursor is both shown again and given back its
    // underline shape.
    ASSERT_EQ(demoCursor.press("o"), "111 0");
    ASSERT_TRUE(session.waitForText(3, "overwrite"));
    EXPECT_TRUE(showsCursor(kUnderline));
}

TEST(TerminalCursor, InsertIsTheVeryVisibleCursorWithoutCursorStyles) {
    KeysDemo demoCursor("linux", {}, "cursor");
    PtySession& session = demoCursor.session();
    ASSERT_TRUE(session.waitForText(3, "overwrite"));
    EXPECT_TRUE(session.waitUntil([&] { return session.cursorVisible(); }));
    // The search below starts at this mark, so a sequence sent while the program was starting
    // cannot satisfy it.
    const std::size_t before = session.received().size();
    ASSERT_EQ(demoCursor.press("i"), "105 0");
    // The console's cvvis: visible, block shape.
    EXPECT_TRUE(session.waitUntil(
        [&] { return session.received().find("\x1b[?25h\x1b[?8c", before) != std::string::npos; }));
}

// --- keys ---

struct KeyCase {
    const char* name;
    std::string bytes;
    const char* logged;  // "code extended"
};

// A failed ASSERT here leaves only this helper, not the test that called it. The cases themselves
// use EXPECT, so one wrong key does not hide the results of the next.
void checkKeys(KeysDemo& keys, const std::vector<KeyCase>& cases) {
    ASSERT_TRUE(keys.started()) << keys.session().picture();
    for (const KeyCase& c : cases) EXPECT_EQ(keys.press(c.bytes), c.logged) << c.name;
}

// A line ending in 1 is an extended key and its first number is the PC's extended code, such as 72
// for Up; one ending in 0 is a plain character. Backspace and Ctrl+Backspace look crossed because
// a terminal sends 0x7f for Backspace where the PC gives 8.
TEST(TerminalKeys, AsXtermSendsThem) {
    KeysDemo keys("xterm-256color");
    checkKeys(keys, {
                        {"Up", "\x1b[A", "72 1"},
                        {"Up, application mode", "\x1bOA", "72 1"},
                        {"Down", "\x1b[B", "80 1"},
                        {"Left", "\x1b[D", "75 1"},
                        {"Right", "\x1b[C", "77 1"},
                        {"PgUp", "\x1b[5~", "73 1"},
                        {"PgDn", "\x1b[6~", "81 1"},
                        {"Home", "\x1b[H", "71 1"},
                        {"End", "\x1b[F", "79 1"},
                        {"Ins", "\x1b[2~", "82 1"},
                        {"Del", "\x1b[3~", "83 1"},
                        {"Ctrl+Home", "\x1b[1;5H", "119 1"},
                        {"Ctrl+End", "\x1b[1;5F", "117 1"},
                        {"Shift+Tab", "\x1b[Z", "15 1"},
                        {"F1", "\x1bOP", "59 1"},
                        {"F5", "\x1b[15~", "63 1"},
                        {"F10", "\x1b[21~", "68 1"},
                        {"Shift+F1", "\x1b[1;2P", "84 1"},
                        {"Shift+F10", "\x1b[21;2~", "93 1"},
                        {"Ctrl+F1", "\x1b[1;5P", "94 1"},
                        {"Ctrl+F10", "\x1b[21;5~", "103 1"},
                        {"Alt+F1", "\x1b[1;3P", "104 1"},
                        {"Alt+F10", "\x1b[21;3~", "113 1"},
                        {"Enter", "\r", "13 0"},
                        {"Ctrl+Enter (Ctrl+J)", "\n", "10 0"},
                        {"Ctrl+Enter, modifyOtherKeys", "\x1b[27;5;13~", "10 0"},
                        {"Tab", "\t", "9 0"},
                        {"Backspace", "\x7f", "8 0"},
                        {"Ctrl+Backspace", "\x08", "127 0"},
                        {"Ctrl+G", "\x07", "7 0"},
                        {"Ctrl+A", "\x01", "1 0"},
                        {"Ctrl+C, a key in raw mode", "\x03", "3 0"},
                        {"a", "a", "97 0"},
                        {"Z", "Z", "90 0"},
                    });
    // Ctrl+C was among the keys. A wait of zero finds no exit, so it arrived as a key and did not
    // end the program.
    EXPECT_FALSE(keys.session().waitExit(PtySession::Duration(0)));
}

// The same key may come as other bytes here than from xterm: F1 has a second bracket, and Shift+F1
// is sent as 23~, which xterm uses for F11. Decoding therefore has to follow the terminal type.
TEST(TerminalKeys, AsTheLinuxConsoleSendsThem) {
    KeysDemo keys("linux");
    checkKeys(keys, {
                        {"F1", "\x1b[[A", "59 1"},
                        {"F5", "\x1b[[E", "63 1"},
                        {"F6", "\x1b[17~", "64 1"},
                        {"F10", "\x1b[21~", "68 1"},
                        {"Shift+F1", "\x1b[23~", "84 1"},
                        {"Shift+F2", "\x1b[24~", "85 1"},
                        {"Shift+F3", "\x1b[25~", "86 1"},
                        {"Shift+F10", "\x1b[34~", "93 1"},
                        {"Home", "\x1b[1~", "71 1"},
                        {"End", "\x1b[4~", "79 1"},
                        {"Up", "\x1b[A", "72 1"},
                        {"PgDn", "\x1b[6~", "81 1"},
                        {"Shift+Tab", "\x1b\t", "15 1"},
                        {"Backspace", "\x7f", "8 0"},
                        {"Ctrl+Backspace", "\x08", "127 0"},
                        {"Enter", "\r", "13 0"},
                    });
}

TEST(TerminalKeys, BackspaceWhateverTheEraseCharacter) {
    // The shell sets the erase character on the terminal before the demo starts, so the demo finds
    // ^H there. The meaning of the two bytes is then the reverse of the xterm cases. The arguments
    // are empty because KeysDemo adds the mode and the log.
    KeysDemo keys("keys", demoAfter("stty erase '^H'", ""));
    checkKeys(keys, {
                        {"Backspace sends ^H", "\x08", "8 0"},
                        {"Ctrl+Backspace then sends ^?", "\x7f", "127 0"},
                    });
}

TEST(TerminalKeys, EscAloneAndSequencesNobodyKnows) {
    // In the last two cases an ordinary letter follows the sequence in the same send. As press()
    // returns the first new line, getting the letter's code proves that the sequence before it
    // logged nothing.
    KeysDemo keys;
    checkKeys(keys, {
                        {"Esc alone", "\x1b", "27 0"},
                        {"Esc again", "\x1b", "27 0"},
                        {"an unknown sequence is dropped whole", "\x1b[99~x", "120 0"},
                        {"a report is no key", "\x1b[?1;2cy", "121 0"},
                    });
    // A sequence cut off: dropped once the escape delay has passed (or at the
    // next byte that cannot be in it), no hang.
    keys.session().send("\x1b[1;5");
    // Time passes with no further byte, which lets the escape delay run out before Enter is sent.
    keys.session().pump(PtySession::Duration(200));
    EXPECT_EQ(keys.press("\r"), "13 0");
    // Four cases and the Enter make five lines. A sixth would mean that part of the cut-off
    // sequence was taken for a key.
    EXPECT_EQ(keys.logged().size(), 5u);
}

TEST(TerminalKeys, Utf8ArrivesAsThePcCode) {
    // The log prints the code as a signed char: e acute is PC code 130, shown as 130 - 256 = -126,
    // and the corner is 201, shown as -55. For a character outside the set the whole three-byte
    // sequence must make one key, or its remaining bytes would be logged before the x.
    KeysDemo keys;
    checkKeys(keys, {
                        {"e acute", "\xc3\xa9", "-126 0"},
                        {"a frame corner", "\xe2\x95\x94", "-55 0"},
                        {"the euro sign is not in the set: a key no PC has", "\xe2\x82\xac", "255 1"},
                        {"and what comes behind it", "x", "120 0"},
                    });
}

TEST(TerminalKeys, KeyReadyLooksWithoutTaking) {
    KeysDemo keys("xterm-256color", {}, "peek");
    ASSERT_TRUE(keys.session().waitForText(3, "waiting"));
    // Waited for with waitSeconds, looked at twice, then read: it was there all the time.
    EXPECT_EQ(keys.press("k"), "-1 -1 107 0 0");
    // Ctrl+Home is six bytes but one key: looking must not use up part of the sequence, or the
    // read after it would not give 119 with the extended flag.
    EXPECT_EQ(keys.press("\x1b[1;5H"), "-1 -1 119 1 0");
}

TEST(TerminalKeys, KeysTypedDuringAWaitStayQueued) {
    PtySession session(demo({"wait", "2"}));
    ASSERT_TRUE(session.waitForText(1, "waiting 2"));
    session.send("ab");
    // The pause gives the demo, still in its wait, time to take the keys if it were going to; only
    // then does the count below mean something.
    session.pump(PtySession::Duration(300));
    EXPECT_EQ(session.unreadInput(), 2u);  // not read, not thrown away
    const auto exit = session.waitExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);  // ended by the key typed during the wait
}

TEST(TerminalKeys, BellReachesTheTerminal) {
    KeysDemo keys;
    ASSERT_TRUE(keys.started());
    // The count is relative, so a bell from the start would not matter. The log line can arrive
    // before the bell does, hence the wait after the key.
    const int before = keys.session().bells();
    EXPECT_EQ(keys.press("\x07"), "7 0");
    EXPECT_TRUE(keys.session().waitUntil([&] { return keys.session().bells() > before; }));
}

// --- giving the terminal back ---

bool rawModes(const termios& modes) { return (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0; }
// This is not the opposite of rawModes: all three flags must be on here and all three off there.
// With only ECHO restored both are false, so a half-restored terminal fails either check.
bool userModes(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

// The user's screen as the shell left it, with the demo started over it.
PtyOptions overUserScreen(const std::string& arguments) {
    // The text lands on row 1 of the normal screen, where expectGivenBack looks for it after the
    // demo has left.
    return demoAfter("printf 'the user screen\\r\\n'", arguments);
}

// Call this after the program has ended, and only for a session begun with overUserScreen. Finding
// the text on row 1 proves that the user's screen came back with its contents, not merely that the
// alternate screen was left.
void expectGivenBack(PtySession& session) {
    EXPECT_FALSE(session.alternateScreen());
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_NE(session.rowText(1).find("the user screen"), std::string::npos) << session.picture();
    EXPECT_TRUE(userModes(session.terminalModes()));
}

TEST(TerminalRestore, AfterTerminatingSignals) {
    // Each signal gets a fresh session, as it ends the program. The alternate screen and raw mode
    // are checked first; without that, a demo that never took the terminal would pass the checks
    // at the end.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        PtySession session(overUserScreen("keys"));
        ASSERT_TRUE(session.waitForText(1, "Keys:")) << session.picture();
        EXPECT_TRUE(session.alternateScreen());
        EXPECT_TRUE(rawModes(session.terminalModes()));
        session.kill(signal);
        const auto exit = session.waitExit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->signal, signal);  // ended by the signal itself, as the caller expects
        expectGivenBack(session);
    }
}

TEST(TerminalRestore, AfterTheLastKeyAndAfterAFatalError) {
    {
        PtySession session(overUserScreen("keys"));
        ASSERT_TRUE(session.waitForText(1, "Keys:"));
        // This byte is Ctrl+Q, the key that ends the demo.
        session.send("\x11");
        const auto exit = session.waitExit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_TRUE(exit->exited);
        EXPECT_EQ(exit->status, 0);
        expectGivenBack(session);
    }
    {
        PtySession session(overUserScreen("fail"));
        ASSERT_TRUE(session.waitForText(1, "Any key"));
        session.send("x");
        const auto exit = session.waitExit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->status, 1);
        expectGivenBack(session);
        // The message comes after the screen was given back, so it stays readable.
        EXPECT_TRUE(session.screenContains("console_demo: the demonstration failed on purpose"))
            << session.picture();
    }
}

TEST(TerminalRestore, StandardErrorIsHeldWhileTheScreenIsInUse) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer writes its reports to standard error, and holding that back would hold them
    // back too.
    GTEST_SKIP() << "the address sanitizer's reports need standard error as it is";
#endif
    PtySession session(overUserScreen("stderr"));
    ASSERT_TRUE(session.waitForText(1, "Any key ends.")) << session.picture();
    session.send("x");
    const auto exit = session.waitExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);
    expectGivenBack(session);
    // Written out once the screen was given back, readable on the user's screen.
    const std::size_t left = session.received().find("\x1b[?1049l");
    // The positions in the raw byte stream give the order of events, which the final screen alone
    // could not show.
    const std::size_t written = session.received().find("written to standard error");
    ASSERT_NE(written, std::string::npos);
    // Had the screen never been left, left would be npos, the largest value, and this comparison
    // would fail as well.
    EXPECT_GT(written, left);
    EXPECT_TRUE(session.screenContains("written to standard error while the screen was in use"));
}

TEST(TerminalRestore, StopFromOutsideAndContinue) {
    PtySession session(overUserScreen("keys"));
    ASSERT_TRUE(session.waitForText(1, "Keys:"));
    session.settle();
    // Only bytes after this mark count, so the sequences sent when the demo started are not taken
    // for the answer to the signal.
    const std::size_t before = session.received().size();
    // Given back for the stop. (An orphaned process group, as here, is not
    // stopped, but the screen is given back all the same.)
    session.kill(SIGTSTP);
    ASSERT_TRUE(session.waitUntil(
        [&] { return session.received().find("\x1b[?1049l", before) != std::string::npos; }));
    // A continue sent while the stop is pending would cancel it.
    session.kill(SIGCONT);
    // Taken again and redrawn.
    ASSERT_TRUE(session.waitUntil([&] {
        // The search for the screen being taken again begins where it was given back. Any other
        // order of the two sequences does not count.
        const std::size_t left = session.received().find("\x1b[?1049l", before);
        return session.received().find("\x1b[?1049h", left) != std::string::npos &&
               session.alternateScreen() && session.rowText(1).find("Keys:") != std::string::npos;
    })) << session.picture();
    EXPECT_TRUE(rawModes(session.terminalModes()));
    session.send("\x11");
    ASSERT_TRUE(session.waitExit().has_value());
    expectGivenBack(session);
}

// --- refusing to start ---

TEST(TerminalStart, RefusesWithOneLine) {
    struct Case {
        const char* name;
        PtyOptions options;
        const char* message;
    };
    // Both option sets start as a demo that would run, so the one thing changed in each must be
    // the reason for refusing.
    PtyOptions noInput = demo({"keys"});
    noInput.inputFromDevNull = true;
    PtyOptions noTerm = demo({"keys"});
    noTerm.environment.push_back({"TERM", std::nullopt});  // the last word on a name counts
    // In the second case the shell redirects its own output and the demo inherits that through
    // exec, while input and standard error remain the terminal.
    std::vector<Case> cases = {
        {"standard input not a terminal", noInput, "console_demo: standard input is not a terminal"},
        // The message goes to standard error, still the terminal.
        {"standard output not a terminal", demoAfter("exec >/dev/null", "keys"),
         "console_demo: standard output is not a terminal"},
        {"unknown terminal type", demo({"keys"}, "foo"), "console_demo: unknown terminal type 'foo'"},
        {"no terminal type", noTerm, "console_demo: the terminal type is not set (TERM)"},
        {"a terminal that cannot place the cursor", demo({"keys"}, "dumb"),
         "console_demo: terminal type 'dumb' cannot place the cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session(c.options);
        const auto exit = session.waitExit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_TRUE(exit->exited);
        EXPECT_EQ(exit->status, 1);
        // The program has ended, but its last output may still be on the way through the terminal.
        session.settle(PtySession::Duration(50));
        // One line and nothing else: no screen taken, nothing garbled.
        EXPECT_EQ(session.received(), std::string(c.message) + "\r\n");
    }
}

// --- size ---

TEST(TerminalSize, TooSmallShowsWhyUntilResized) {
    testsupport::TempDir dir;
    // The log is kept in a variable of its own because the test reads it at the end to see which
    // keys were taken.
    const std::string log = dir.path() + "/keys.log";
    PtyOptions options = demo({"keys", log});
    options.rows = 20;
    options.columns = 70;
    PtySession session(options);
    ASSERT_TRUE(session.waitForScreenText("Rolvex needs a terminal of at least 80 x 23; this one is"))
        << session.picture();
    // The message gives columns before rows, while resize() takes rows first.
    EXPECT_TRUE(session.screenContains("70 x 20. Esc")) << session.picture();
    EXPECT_FALSE(session.cursorVisible());
    session.send("a");  // typed blind: refused with a beep
    // Exactly one beep is expected for the one key. That the key was also dropped, not kept for
    // later, shows in the log check at the end.
    ASSERT_TRUE(session.waitUntil([&] { return session.bells() == 1; }));

    session.resize(25, 80);
    ASSERT_TRUE(session.waitForText(1, "Keys:")) << session.picture();
    EXPECT_FALSE(session.screenContains("Rolvex needs"));

    // One row below the least of 23, with the columns just sufficient: either dimension alone must
    // bring the message back.
    session.resize(22, 80);
    ASSERT_TRUE(session.waitForScreenText("this one is 80 x 22.")) << session.picture();
    // Large enough again: the page in the middle, the message gone.
    session.resize(30, 100);
    ASSERT_TRUE(session.waitForText(3, "Keys:")) << session.picture();
    // The 80 x 25 page in a 100 x 30 window leaves (100 - 80) / 2 = 10 columns on the left and (30
    // - 25) / 2 = 2 rows above, so page row 1 is on row 3 and its text starts at index 10.
    EXPECT_EQ(session.rowText(3).find("Keys:"), 10u);
    EXPECT_FALSE(session.screenContains("Rolvex needs"));

    session.send("b");
    ASSERT_TRUE(session.waitForText(5, "Last: (98,0)"));  // row 3 of the page
    // The a typed while the window was too small must not appear here, only the b.
    EXPECT_EQ(lines(testsupport::readFile(log)), std::vector<std::string>{"98 0"});
}

TEST(TerminalSize, ResizeRedrawsEverything) {
    PtySession session(demo({"glyphs"}));
    ASSERT_TRUE(glyphScreenShown(session));
    session.settle();
    // This picture is the reference for both sizes, so it is taken once the output has come to
    // rest.
    const std::string before = session.picture(1, 1, 25, 80);
    const std::size_t bytes = session.received().size();
    session.resize(30, 100);
    // The whole page again, in the middle of the larger window.
    EXPECT_TRUE(session.waitUntil([&] { return session.received().size() - bytes > 1000; }));
    session.settle();
    // The same offsets as for any centred page: rows 1 to 25 move to 3 to 27, and columns 1 to 80
    // to 11 to 90.
    EXPECT_EQ(session.picture(3, 11, 27, 90), before);
    session.resize(25, 80);
    EXPECT_TRUE(session.waitUntil([&] { return session.picture(1, 1, 25, 80) == before; }))
        << session.picture();
}

// --- presenting ---

TEST(TerminalOutput, OnlyChangedCellsAreSent) {
    KeysDemo keys;
    ASSERT_TRUE(keys.started());
    keys.session().settle();
    // Measured after the first page has fully arrived; otherwise late bytes of it would count
    // against the limit below.
    const std::size_t before = keys.session().received().size();
    // "Last: (97,0)" on row 3 and "(97,0)" on row 5: a few dozen bytes, not a screen.
    ASSERT_EQ(keys.press("a"), "97 0");
    ASSERT_TRUE(keys.session().waitForText(5, "(97,0)"));
    keys.session().settle();
    EXPECT_LT(keys.session().received().size() - before, 120u);
}

// With the user's pipe quota used up, a new pipe holds a page or two: the output
// pipe must still take a whole screen without hanging the program.
TEST(TerminalOutput, ASmallPipeDoesNotHangALargeUpdate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to use up another user's pipe quota";
    // Through report the child says y or n once the quota is used up. Through release it is kept
    // alive: it blocks on reading until the parent closes the writing end.
    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t hog = fork();
    ASSERT_GE(hog, 0);
    if (hog == 0) {
        close(report[0]);
        // The child must close its own copy of this end, or its read below would never see the end
        // of the pipe.
        close(release[1]);
        char small = 'n';
        // The quota is counted per user and does not bind root, so the child becomes another user.
        // The group goes first, since after setuid the process no longer has the right to change
        // it.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            // Large pipes until the quota says no; then a new pipe holds a page or two.
            for (int n = 0; n < 4000; ++n) {
                // The descriptors are left open on purpose: a closed pipe gives its pages back to
                // the quota. The loop ends as soon as a pipe cannot be made or enlarged to 1 MiB.
                int ends[2];
                if (pipe(ends) != 0) break;
                if (fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) < 0) break;
            }
            int probe[2];
            if (pipe(probe) == 0 && fcntl(probe[1], F_GETPIPE_SZ) <= 8192) small = 'y';
        }
        ssize_t ignored = write(report[1], &small, 1);
        (void)ignored;
        char wait;
        ignored = read(release[0], &wait, 1);  // holds the pipes until the test is done
        _exit(0);
    }
    // With the parent's copy closed, a child that dies without reporting gives an end of file, and
    // the read below returns 0 instead of waiting forever.
    close(report[1]);
    close(release[0]);
    char small = 'n';
    ssize_t got = read(report[0], &small, 1);
    close(report[0]);
    // The child is released and waited for before the skip, so no process is left behind.
    if (got != 1 || small != 'y') {
        close(release[1]);
        waitpid(hog, nullptr, 0);
        GTEST_SKIP() << "the pipe quota does not shrink new pipes here";
    }
    {
        testsupport::TempDir dir;
        chmod(".", 0777);
        PtyOptions options = demo({"mosaic"});
        // The demo must run as user 65534, the one whose quota the child has used up; under root
        // its pipe would get the full size.
        options.argv.insert(options.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534",
                                                   "--regid=65534", "--clear-groups"});
        PtySession session(options);
        EXPECT_TRUE(session.waitForText(25, "END")) << session.picture();
        // Every row came through, the first as the last.
        EXPECT_EQ(session.cell(1, 1).glyph, static_cast<char32_t>('a' + (1 * 80 + 1) % 26));
        // The pattern depends on row and column: (24 * 80 + 80) % 26 = 24 gives y here, and 81 %
        // 26 = 3 gives d in the first cell, so a lost or shifted row would show.
        EXPECT_EQ(session.cell(24, 80).glyph, static_cast<char32_t>('a' + (24 * 80 + 80) % 26));
        session.send("\x11");
        const auto end = session.waitExit();
        EXPECT_TRUE(end && end->exited && end->status == 0);
    }
    // Released only now, because the small pipe must last for the demo's whole run. The block
    // above uses EXPECT and not ASSERT, as an early return would skip these two calls.
    close(release[1]);
    waitpid(hog, nullptr, 0);
}

}  // namespace
