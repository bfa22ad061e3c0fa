// Goto and Quit: the prompts, the entries they refuse, and the console given
// back at the end.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/scenario.h"

namespace {

using namespace testsupport;
using console::ScreenImage;

// Plays keys into the program on a generated book and compares whole screens, the current record,
// the bells and the book's bytes. Keys queued before start are used up by it; keys typed later
// take effect on resume. For Goto, the expected screen comes from a second program that reaches
// the same record with Down, so both routes must draw alike. For Quit, an answer either restores
// the main screen and keeps the loop running, or ends the program and gives back the console's
// first screen.
const std::string kBook = "Twelve.adr";

// A book of n records, record k with the code "C<k>" and the name "Person <k>".
std::string numberedBook(int records) {
    // Records follow one another with no header or separator, 182 bytes apiece: code in bytes 0 to
    // 7, name in 8 to 32, blanks to the end. Twelve records make 2184 bytes.
    std::string out;
    for (int n = 1; n <= records; ++n) {
        std::string r = "C" + std::to_string(n);
        r.resize(8, ' ');
        std::string name = "Person " + std::to_string(n);
        name.resize(25, ' ');
        r += name;
        r.resize(182, ' ');
        out += r;
    }
    return out;
}

// Characters and attributes are compared as separate pictures, so a failure tells wrong text from
// wrong colour.
void expectSameScreen(const ScreenImage& actual, const ScreenImage& expected) {
    EXPECT_EQ(picture(actual.data()), picture(expected.data()));
    EXPECT_EQ(attributePicture(actual.data()), attributePicture(expected.data()));
}

// The main screen of a program on the twelve-record book after browsing to record n.
ScreenImage screenAtRecord(int n) {
    Scenario reference;
    writeFile(kBook, numberedBook(12));
    // Record 1 is current at the start, so n - 1 Downs reach record n, and none are queued for n =
    // 1.
    for (int i = 1; i < n; ++i) reference.extended(scan::kDown);
    reference.start();
    return reference.terminal.shown();
}

// ---------------------------------------------------------------------------
// Goto, from record 3 of a twelve-record book.

struct GotoCase {
    const char* label;
    // A function rather than a string, because entries mix typed text with Enter, Esc and extended
    // keys.
    std::function<void(Scenario&)> entry;  // the keys after g
    int shown;                             // record shown afterwards
    // Rings caused by the entry alone; those from before the g are subtracted.
    int bells;
};

void PrintTo(const GotoCase& c, std::ostream* os) { *os << c.label; }

class GotoTest : public ::testing::TestWithParam<GotoCase> {};

TEST_P(GotoTest, ShowsTheRecordOrLeavesTheScreenAsItWas) {
    const GotoCase& c = GetParam();
    // Kept outside the block so the results outlive the scenario, which is gone before
    // screenAtRecord starts its own program on the same file name.
    ScreenImage shown{};
    int bells = 0;
    {
        Scenario s;
        writeFile(kBook, numberedBook(12));
        // Two Downs lead from record 1 to 3, so a refused entry can be told from a jump to the
        // first record.
        s.extended(scan::kDown).extended(scan::kDown);
        s.start();
        const int bellsBefore = s.terminal.bells();
        s.terminal.typingInterval = 0.2;  // typed by hand: each refused key rings
        s.type("g");
        c.entry(s);
        s.resume();
        shown = s.terminal.shown();
        bells = s.terminal.bells() - bellsBefore;
        EXPECT_EQ(s.program->book.currentRecord, c.shown);
        // Goto only moves; the file must still hold the bytes it began with.
        EXPECT_EQ(readFile(kBook), numberedBook(12));
    }
    EXPECT_EQ(bells, c.bells);
    expectSameScreen(shown, screenAtRecord(c.shown));
}

// Entries that name no record leave record 3 without ringing: 13, 0, an empty field and one ended
// by Esc. Bells come from refused keys: "a7B" rings twice and still goes to 7. The field takes
// three digits, so in "1234" the 4 rings and the remaining 123 is past the last record.
INSTANTIATE_TEST_SUITE_P(
    Entries, GotoTest,
    ::testing::Values(
        GotoCase{"LastRecord", [](Scenario& s) { s.type("12").key(kEnter); }, 12, 0},
        GotoCase{"First", [](Scenario& s) { s.type("1").key(kEnter); }, 1, 0},
        GotoCase{"LeadingZeros", [](Scenario& s) { s.type("007").key(kEnter); }, 7, 0},
        GotoCase{"LeadingBlank",
                 [](Scenario& s) { s.extended(scan::kRight).type("7").key(kEnter); }, 7, 0},
        GotoCase{"PastTheLast", [](Scenario& s) { s.type("13").key(kEnter); }, 3, 0},
        GotoCase{"Zero", [](Scenario& s) { s.type("0").key(kEnter); }, 3, 0},
        GotoCase{"Empty", [](Scenario& s) { s.key(kEnter); }, 3, 0},
        GotoCase{"EndedByEsc", [](Scenario& s) { s.type("7").key(kEsc); }, 3, 0},
        GotoCase{"LettersRefused", [](Scenario& s) { s.type("a7B").key(kEnter); }, 7, 2},
        GotoCase{"NoFourthDigit", [](Scenario& s) { s.type("1234").key(kEnter); }, 3, 1},
        GotoCase{"EditedDownToFive",
                 [](Scenario& s) { s.type("51").key(kBackspace).key(kEnter); }, 5, 0},
        GotoCase{"NumberEndsAtAGap",
                 [](Scenario& s) {
                     // Right skips a cell, leaving 1, a blank and 2 in the field. Reading stops at
                     // the blank and gives record 1; joining the digits would give 12, which also
                     // exists and would go unnoticed if it were the expected answer.
                     s.type("1").extended(scan::kRight).type("2").key(kEnter);
                 },
                 1, 0},
        GotoCase{"TabAndUpRefused",
                 [](Scenario& s) { s.type("9").key(kTab).extended(scan::kUp).key(kEnter); }, 9,
                 2}),
    [](const ::testing::TestParamInfo<GotoCase>& info) { return std::string(info.param.label); });

TEST(Goto, PromptWindow) {
    Scenario s;
    writeFile(kBook, numberedBook(12));
    // No Enter follows, so start returns with the prompt still open and its window can be
    // examined.
    s.type("g4");  // waits in the entry with one digit typed
    s.start();
    EXPECT_EQ(s.text(17, 59, 10), "Goto      ");
    EXPECT_EQ(s.attribute(17, 59), 15);
    EXPECT_EQ(s.text(4, 40, 4), "Goto");
    for (int column = 40; column < 44; ++column) EXPECT_EQ(s.attribute(4, column), 7);
    const std::uint8_t* page = s.terminal.shown().data();
    EXPECT_EQ(picture(page, 5, 33, 8, 49),
              "|┌───────────────┐|\n"
              "|│ Record Number │|\n"
              "|│      4        │|\n"
              "|└───────────────┘|\n");
    // The three B cells are the entry field, columns 40 to 42, in reversed colours; the typed 4
    // stands in the first of them.
    EXPECT_EQ(attributePicture(page, 6, 34, 7, 48),
              "|AAAAAAAAAAAAAAA|\n"
              "|AAAAAABBBAAAAAA|\n"
              "A = 0 on 7\n"
              "B = 7 on 0\n");
    EXPECT_TRUE(s.terminal.shownCursor().visible);
    EXPECT_EQ(s.terminal.shownCursor().row, 7);
    // One digit typed at column 40 leaves the cursor on the next cell.
    EXPECT_EQ(s.terminal.shownCursor().column, 41);
}

// ---------------------------------------------------------------------------
// Quit.

TEST(Quit, PullDown) {
    Scenario s;
    writeFile(kBook, numberedBook(12));
    s.start();
    // Read before Q is typed, because Quit shows its menu without changing this field.
    const std::string mode = s.text(17, 59, 10);
    s.type("Q");
    s.resume();
    EXPECT_EQ(s.text(4, 69, 4), "Quit");
    EXPECT_EQ(s.attribute(4, 69), 7);
    EXPECT_EQ(s.text(17, 59, 10), mode);  // Quit leaves the mode as it was
    const std::uint8_t* page = s.terminal.shown().data();
    EXPECT_EQ(picture(page, 5, 69, 8, 73),
              "|┌───┐|\n"
              "|│Yes│|\n"
              "|│No │|\n"
              "|└───┘|\n");
    // The first letters of Yes and No stand out in red, 4 on 7, against black for the rest.
    EXPECT_EQ(attributePicture(page, 6, 70, 7, 72),
              "|ABB|\n"
              "|ABB|\n"
              "A = 4 on 7\n"
              "B = 0 on 7\n");
    EXPECT_FALSE(s.terminal.shownCursor().visible);
}

struct CancelCase {
    const char* label;
    // The second value marks an extended key when it is 1; the first is then a scan code, not a
    // character.
    console::Key key;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.label; }

class QuitCancelled : public ::testing::TestWithParam<CancelCase> {};

TEST_P(QuitCancelled, ReturnsToTheUnchangedScreen) {
    Scenario s;
    writeFile(kBook, numberedBook(12));
    s.extended(scan::kDown);
    s.start();
    const ScreenImage before = s.terminal.shown();
    s.type("q");
    // Pushed as a raw key, since typed text cannot express an extended key whose code equals a
    // letter's.
    s.terminal.push(GetParam().key);
    s.resume();
    EXPECT_FALSE(s.exited());
    // Cancelling must not have begun to shut down: the book stays open for the next command.
    EXPECT_TRUE(s.program->book.file.isOpen());
    expectSameScreen(s.terminal.shown(), before);
    EXPECT_FALSE(s.terminal.shownCursor().visible);
    // The loop goes on: the next command works.
    s.type("g12").key(kEnter);
    s.resume();
    EXPECT_EQ(s.program->book.currentRecord, 12);
}

// Whatever is not a typed y or Y cancels, Enter included, although Yes is the first line of the
// menu. The last two cases fail if the code is compared without looking at the extended mark.
INSTANTIATE_TEST_SUITE_P(
    Keys, QuitCancelled,
    ::testing::Values(CancelCase{"n", {'n', 0}}, CancelCase{"N", {'N', 0}},
                      CancelCase{"Esc", {kEsc, 0}}, CancelCase{"Enter", {kEnter, 0}},
                      CancelCase{"Space", {' ', 0}}, CancelCase{"q", {'q', 0}},
                      CancelCase{"F1", {scan::kF1, 1}},
                      // Extended keys whose scan code happens to be the letter's code.
                      CancelCase{"ExtendedCodeOfY", {'Y', 1}},
                      CancelCase{"ExtendedCodeOfy", {'y', 1}}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.label); });

class QuitConfirmed : public ::testing::TestWithParam<char> {};

TEST_P(QuitConfirmed, GivesBackTheStartScreenAndCursor) {
    Scenario s;
    writeFile(kBook, numberedBook(12));
    // What the console showed before the program started: a prompt on row 24.
    for (int i = 0; i < console::kPageBytes; i += 2) {
        // Letters repeat after 26 cells and attributes after 128, so a shifted or partly restored
        // screen does not match by chance.
        s.terminal.startImage[i] = static_cast<std::uint8_t>('a' + (i / 2) % 26);
        s.terminal.startImage[i + 1] = static_cast<std::uint8_t>((i / 2) % 128);
    }
    s.terminal.startCursor = {24, 17, true, console::CursorShape::Overwrite};
    // Opens a window and leaves it with Esc, so the start screen has been drawn over before Quit
    // has to bring it back.
    s.type("m").key(kEsc);  // something on the screen first
    s.type("q").type(std::string(1, GetParam()));
    // One key left in the queue shows that the program stopped at the answer.
    s.type("x");  // never read
    // The whole session is queued beforehand, so start itself runs through to the exit and no
    // resume is needed.
    s.start();
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.terminal.keysLeft(), 1u);
    EXPECT_FALSE(s.program->book.file.isOpen());
    expectSameScreen(s.terminal.shown(), s.terminal.startImage);
    EXPECT_EQ(s.terminal.shownCursor().row, 24);
    EXPECT_EQ(s.terminal.shownCursor().column, 17);
    EXPECT_FALSE(s.terminal.shownCursor().visible);
    // Leaving the program must not rewrite the book.
    EXPECT_EQ(readFile(kBook), numberedBook(12));
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitConfirmed, ::testing::Values('y', 'Y'));

}  // namespace
