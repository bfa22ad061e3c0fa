// The main screen on HeadlessTerminal: the whole picture against the golden
// dump, browsing, Erase, the erased code's colour, ignored keys and Append's
// refusal in a full book.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "support/picture.h"
#include "support/scenario.h"

namespace {

using mainscreen::Next;
using testsupport::readFile;
using testsupport::Scenario;
namespace scan = testsupport::scan;

std::string screenDump(const Scenario& s) {
    const auto* page = s.terminal.shown().data();
    return testsupport::picture(page) + "\n" + testsupport::attributePicture(page);
}

class MainScreen : public ::testing::Test {
protected:
    fixture::SerialPorts ports{fixture::kOnePort};
    Scenario s;

    // Starts on a book of `count` records 1..count.
    void startWithBook(int count, const std::string& name = "FIVE.ADR") {
        fixture::writeBook(name, count);
        s.start();
    }
    // Queues the keys and lets the command loop take them.
    void press(const std::vector<console::Key>& keys) {
        for (const auto& k : keys) s.terminal.push(k);
        s.resume();
    }
    int shownRecord() const { return s.program->book.currentRecord; }
};

constexpr console::Key up{scan::kUp, 1}, down{scan::kDown, 1}, pgUp{scan::kPgUp, 1},
    pgDn{scan::kPgDn, 1};
console::Key letter(char c) { return {static_cast<std::int16_t>(c), 0}; }

TEST_F(MainScreen, MatchesTheGoldenPicture) {
    fixture::writeGoldenBooks();
    s.start();

    // ROLVEX_UPDATE_GOLDEN=1 writes the dump anew; check it by eye before keeping it.
    const std::string golden = std::string(GOLDEN_DIR) + "/main_screen.txt";
    if (std::getenv("ROLVEX_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << screenDump(s);
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(screenDump(s), readFile(golden));
}

TEST_F(MainScreen, BrowsingWrapsAroundAtBothEnds) {
    struct Case {
        int records;
        std::vector<console::Key> keys;
        int shown;
    };
    const std::vector<Case> cases = {
        {5, {}, 1},
        {5, {down}, 2},
        {5, {pgDn, pgDn}, 3},
        {5, {up}, 5},
        {5, {pgUp}, 5},
        {5, {up, up}, 4},
        {5, {down, down, down, down}, 5},
        {5, {down, down, down, down, down}, 1},
        {5, {up, down}, 1},
        {5, {pgDn, pgDn, pgUp, down}, 3},
        {1, {up}, 1},
        {1, {down}, 1},
        {1, {pgUp}, 1},
        {1, {pgDn}, 1},
        {12, {up}, 12},
        {12, {up, down}, 1},
    };
    for (const auto& c : cases) {
        Scenario run;
        fixture::writeBook("BOOK.ADR", c.records);
        for (const auto& k : c.keys) run.terminal.push(k);
        run.start();
        std::string keys;
        for (const auto& k : c.keys) keys += std::to_string(k.code) + " ";
        EXPECT_EQ(run.program->book.currentRecord, c.shown) << c.records << " records, keys " << keys;
        EXPECT_EQ(run.text(6, 20, 25), storage::padded("Person " + std::to_string(c.shown), 25))
            << keys;
        // The number and two blanks: a shorter number wipes a longer one.
        EXPECT_EQ(run.text(18, 29, 5), storage::padded(" " + std::to_string(c.shown), 5)) << keys;
    }
}

TEST_F(MainScreen, EraseMarksOnlyTheCodeOfTheShownRecord) {
    startWithBook(5);
    const std::string before = readFile("FIVE.ADR");
    press({down, down, letter('e')});

    const std::string after = readFile("FIVE.ADR");
    ASSERT_EQ(after.size(), before.size());
    std::string expected = before;
    expected.replace(364, 8, "Purge   ");
    EXPECT_EQ(after, expected);

    EXPECT_EQ(s.text(6, 58, 8), "Purge   ");
    for (int column = 58; column < 66; ++column)
        EXPECT_EQ(s.attribute(6, column), mainscreen::colour::kErasedCode);
    EXPECT_EQ(s.text(6, 20, 8), "Person 3");
    EXPECT_EQ(s.text(19, 29, 4), " 5  ");
    EXPECT_EQ(s.text(20, 29, 5), " 245 ");

    // Away and back: read from the file again, still erased.
    press({down, up});
    EXPECT_EQ(s.text(6, 58, 8), "Purge   ");
    EXPECT_EQ(s.attribute(6, 58), mainscreen::colour::kErasedCode);
    EXPECT_EQ(s.text(6, 20, 8), "Person 3");
    EXPECT_EQ(s.text(7, 20, 13), "3 Main Street");

    // Erasing again writes the same record again.
    press({letter('E')});
    EXPECT_EQ(readFile("FIVE.ADR"), expected);
}

TEST_F(MainScreen, ALastRecordHeldOnlyInPartShowsAndErasesWhole) {
    // 3.5 records count 4; the fourth holds 91 bytes: up to the city's eighth character.
    const std::string whole = fixture::bytesOf(
        {fixture::record(1), fixture::record(2), fixture::record(3), fixture::record(4)});
    testsupport::writeFile("PART.ADR", whole.substr(0, 637));
    s.start();
    EXPECT_EQ(s.text(19, 29, 4), " 4  ");

    press({up});
    EXPECT_EQ(s.text(6, 58, 8), "C4      ");
    EXPECT_EQ(s.text(6, 20, 25), storage::padded("Person 4", 25));
    EXPECT_EQ(s.text(9, 20, 20), storage::padded("Town 4", 20));
    // Beyond the file's end: blanks, not what the record would have held.
    EXPECT_EQ(s.text(9, 49, 2), "  ");
    EXPECT_EQ(s.text(11, 20, 20), std::string(20, ' '));
    EXPECT_EQ(s.text(12, 20, 45), std::string(45, ' '));

    press({letter('e')});
    const std::string after = readFile("PART.ADR");
    ASSERT_EQ(after.size(), 4u * 182);
    EXPECT_EQ(after.substr(0, 546), whole.substr(0, 546));
    EXPECT_EQ(after.substr(546, 8), "Purge   ");
    EXPECT_EQ(after.substr(554, 637 - 554), whole.substr(554, 637 - 554));
    EXPECT_EQ(after.substr(637), std::string(728 - 637, ' '));
}

TEST_F(MainScreen, AnErasedCodeShowsInLightRed) {
    struct Case {
        const char* code;
        bool erased;
    };
    const std::vector<Case> cases = {
        {"purge12", true}, {"PURGE", true},  {"PuRgEx", true}, {"Purge", true},
        {"PURG", false},   {" PURGE", false}, {"Purgator", false}, {"xpurge", false},
    };
    std::vector<storage::AddressRecord> records;
    for (std::size_t i = 0; i < cases.size(); ++i)
        records.push_back(fixture::record(static_cast<int>(i) + 1, cases[i].code));
    fixture::writeBook("CODES.ADR", records);
    s.start();
    for (const auto& c : cases) {
        EXPECT_EQ(s.text(6, 58, 8), storage::padded(c.code, 8));
        const int expected = c.erased ? mainscreen::colour::kErasedCode : mainscreen::colour::kFormValue;
        for (int column = 58; column < 66; ++column)
            EXPECT_EQ(s.attribute(6, column), expected) << c.code << " column " << column;
        EXPECT_EQ(s.attribute(6, 20), mainscreen::colour::kFormValue) << c.code;
        press({down});
    }
}

TEST_F(MainScreen, KeysWithoutAMeaningChangeNothing) {
    startWithBook(5);
    press({down});
    const auto screen = s.terminal.shown();
    const std::string book = readFile("FIVE.ADR");
    const std::vector<console::Key> ignored = {
        {scan::kLeft, 1}, {scan::kRight, 1}, {scan::kHome, 1}, {scan::kEnd, 1},
        {scan::kIns, 1},  {scan::kDel, 1},   {scan::kF1, 1},   {scan::kCtrlHome, 1},
        {testsupport::kEnter, 0}, {testsupport::kEsc, 0}, {testsupport::kTab, 0},
        {testsupport::kBackspace, 0}, {10, 0}, letter('x'), letter('Z'), letter('1'),
        letter(' '), letter('*'), {-126, 0}, {'e', 1}, {'m', 1}, {'q', 1},
    };
    for (const auto& k : ignored) {
        press({k});
        EXPECT_EQ(s.terminal.shown(), screen) << "key " << k.code << " extended " << k.extended;
        EXPECT_EQ(shownRecord(), 2);
        EXPECT_FALSE(s.exited());
    }
    EXPECT_EQ(readFile("FIVE.ADR"), book);
}

// What the command loop hands to the trampoline for one key.
Next dispatch(Scenario& s, console::Key key) {
    s.terminal.push(key);
    return app::step(*s.program, Next::CommandLoop);
}

TEST_F(MainScreen, CommandLettersWorkInEitherCase) {
    startWithBook(5);
    struct Case {
        char key;
        Next next;
    };
    for (const Case c : {Case{'m', Next::Modify}, {'M', Next::Modify}, {'a', Next::Append},
                         {'A', Next::Append}, {'g', Next::Goto}, {'G', Next::Goto},
                         {'q', Next::Quit}, {'Q', Next::Quit},
                         // Erase: with no vdir to keep in step, straight back to the loop.
                         {'e', Next::CommandLoop}}) {
        EXPECT_EQ(dispatch(s, letter(c.key)), c.next) << c.key;
    }
}

TEST_F(MainScreen, AppendIsRefusedSilentlyWhenTheBookIsFull) {
    struct Case {
        int records;
        const char* available;  // as the status panel shows it
        bool refused;
    };
    for (const Case c : {Case{249, " 1 ", false}, Case{250, " 0 ", true}, Case{260, "-10 ", true}}) {
        Scenario run;
        fixture::writeBook("BOOK.ADR", c.records);
        run.start();
        EXPECT_EQ(run.text(20, 29, static_cast<int>(std::string(c.available).size())), c.available);
        const auto screen = run.terminal.shown();
        EXPECT_EQ(dispatch(run, letter('a')), c.refused ? Next::CommandLoop : Next::Append)
            << c.records;
        run.terminal.push(letter('A'));
        run.resume();
        if (c.refused) {
            EXPECT_EQ(run.terminal.shown(), screen) << c.records;
            EXPECT_EQ(readFile("BOOK.ADR").size(), c.records * 182u);
        } else {
            EXPECT_EQ(run.text(17, 59, 11), "Appending  ");
        }
    }
}

TEST_F(MainScreen, TheLoopSetsTheFieldEntryDefaultsAndClearsTheAppendingFlag) {
    startWithBook(2);
    auto& p = *s.program;
    p.fieldAllowed = "0123456789";
    p.fieldAttribute = 112;
    p.fieldPage = 1;
    p.fieldKeys = 1;
    p.appending = true;
    press({letter('x')});

    EXPECT_EQ(p.fieldAllowed.substr(0, 63),
              "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    EXPECT_EQ(p.fieldAllowed.substr(92, 3), "`~\"");
    // Every printable ASCII character, then the PC characters beyond ASCII.
    std::string sorted = p.fieldAllowed.substr(0, 95);
    std::sort(sorted.begin(), sorted.end());
    std::string everyPrintable;
    for (char c = ' '; c <= '~'; ++c) everyPrintable += c;
    EXPECT_EQ(sorted, everyPrintable);
    std::string beyondAscii;
    for (int c = 128; c <= 255; ++c) beyondAscii += static_cast<char>(c);
    EXPECT_EQ(p.fieldAllowed.substr(95), beyondAscii);
    EXPECT_EQ(p.fieldAttribute, 3);
    EXPECT_EQ(p.fieldPage, 0);
    EXPECT_EQ(p.fieldKeys, 8);
    EXPECT_FALSE(p.appending);
}

TEST_F(MainScreen, LongNamesAndSettingsStayInsideThePanel) {
    testsupport::writeFile("rolvex.prm", storage::padded("ATZ", 35) + storage::padded("ATDT", 35) +
                                             storage::padded("ATH0", 35) +
                                             storage::padded("1 and a long remark about the port", 35));
    fixture::writeBook("b.adr", 1);
    startWithBook(1, "a-book-with-a-long-name.adr");
    EXPECT_EQ(s.text(17, 29, 16), "a-book-with-a-lo");
    EXPECT_EQ(s.text(17, 45, 13), "Current Mode:");
    EXPECT_EQ(s.text(20, 59, 14), "1 and a long r");
    EXPECT_EQ(s.text(20, 73, 1), s.text(19, 73, 1));  // the frame
    EXPECT_EQ(s.text(21, 1, 4), "    ");  // nothing ran on into the next row

    // A shorter name after it leaves nothing of the longer one behind.
    auto& p = *s.program;
    p.books.activeBook = 2;
    mainscreen::openActiveBook(p);
    p.console.present();
    EXPECT_EQ(s.text(17, 29, 16), storage::padded("b.adr", 16));
    EXPECT_EQ(s.attribute(17, 44), 7);
}

TEST_F(MainScreen, ShowRecordThenRefreshShowsTheCurrentRecord) {
    startWithBook(5);
    auto& p = *s.program;
    p.book.currentRecord = 4;
    p.modeText = "Sorting   ";
    mainscreen::showModeText(p);
    EXPECT_EQ(app::step(p, Next::ShowRecordThenRefresh), Next::RefreshMainScreen);
    EXPECT_EQ(app::step(p, Next::RefreshMainScreen), Next::CommandLoop);
    p.console.present();
    EXPECT_EQ(s.text(6, 20, 8), "Person 4");
    EXPECT_EQ(s.text(18, 29, 4), " 4  ");
    EXPECT_EQ(s.text(17, 59, 10), mainscreen::browseModeText());
}

// A number of fewer digits written where a longer one stood leaves nothing of
// it behind: record 1000, then Down to record 1.
TEST_F(MainScreen, ShorterRecordNumbersClearTheLongerOnes) {
    startWithBook(1000);
    press({{scan::kUp, 1}});
    EXPECT_EQ(s.text(18, 10, 27), " Active record No:  1000   ");
    press({{scan::kDown, 1}});
    EXPECT_EQ(s.text(18, 10, 27), " Active record No:  1      ");
    EXPECT_EQ(s.text(19, 10, 27), "   Last record No:  1000   ");
    // And after a pop-up taken away and more browsing.
    press({{'g', 0}, {testsupport::kEsc, 0}, {scan::kDown, 1}, {scan::kUp, 1}});
    EXPECT_EQ(s.text(18, 10, 27), " Active record No:  1      ");
}

// Book names in UTF-8 are shown in PC characters, cut at 16 characters; a
// character the PC set lacks is "?"; a name not in UTF-8 shows its bytes.
TEST_F(MainScreen, BookNamesInUtf8AreShownInPcCharacters) {
    struct Case {
        std::string name;
        std::string shown;  // PC codes, 16 cells
    };
    // Hexadecimal escapes end where a literal ends: "\xc3\xaf" "c" is two letters.
    const std::string e = "\xc3\xa9";  // é, 130 on the PC
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += e;
    const std::vector<Case> cases = {
        {"\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" + e + ".adr",
         "\x9a" "n" "\x8b" "c" "\x94" "d" "\x82" ".adr     "},
        {seventeen + ".adr", std::string(16, '\x82')},
        {"\xe2\x82\xac" ".adr", "?.adr           "},  // the euro sign
        {"\xff\x81" ".adr", "\xff\x81" ".adr          "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Scenario run;
        fixture::writeBook(c.name, 1);
        run.start();
        EXPECT_EQ(run.text(17, 29, 16), c.shown);
    }
}

}  // namespace
