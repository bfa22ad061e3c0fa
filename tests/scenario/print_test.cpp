// The Print command on the whole program: the four layouts byte for byte
// against the expected streams in tests/golden/print/, the prompts, the menu
// ring, the not-ready message and a printer that fails during the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mainscreen/mainscreen.h"
#include "print/layouts.h"
#include "print/print.h"
#include "scenario/book_fixture.h"
#include "scenario/print_fixture.h"
#include "support/files.h"
#include "support/scenario.h"

namespace {

using mainscreen::Next;
using storage::AddressRecord;
using testsupport::kEnter;
using testsupport::kEsc;
using testsupport::readFile;
using testsupport::Scenario;
namespace scan = testsupport::scan;

// A relative name, so the program writes it and printed() reads it in the same working directory.
constexpr const char* kPrinterFile = "printer.txt";

// Drives the whole program by queued keys: a test writes its book, queues the keystrokes, and only
// then calls start(), after which it looks at the printer file, the screen and the program's
// state. Keys added after start() has returned do not reach that run.
class Print : public ::testing::Test {
protected:
    // Members are built in the order they are declared and destroyed in reverse, so the ports and
    // printers are in place before the Scenario exists and are put back only after it is gone.
    // Keep s last.
    fixture::SerialPorts ports{fixture::kOnePort};
    fixture::Printers printers{kPrinterFile};
    Scenario s;

    // A missing file reads as an empty stream. A test that must know that no file was made has to
    // ask fileExists() itself.
    std::string printed() const {
        return testsupport::fileExists(kPrinterFile) ? readFile(kPrinterFile) : "";
    }
    // Print, the menu key, the mask and the copies.
    void print(const std::string& key, const std::string& mask = "", const std::string& copies = "") {
        // Each prompt is ended by its own Enter, so an empty mask or copies field is just Enter.
        // The Record layout asks neither question; its tests type P and R themselves, since these
        // Enters would otherwise go on to the main screen.
        s.type("P").type(key).type(mask).key(kEnter).type(copies).key(kEnter);
    }
};

// The comparison covers the whole stream, line ends and form feeds included, and expectGolden()
// also fails when the expected file is missing or empty.
TEST_F(Print, BookListingPrintsEveryBlockAsLaidOut) {
    fixture::writeBook("HOME.ADR", fixture::listingEdgeBook());
    print("B");
    s.start();
    fixture::expectGolden("listing_edges.txt", printed());
}

// Eight blocks make 7 + 8 * 6 = 55 lines, which does not yet pass 55, so a ninth still goes on the
// sheet and the form feed follows it. Twenty records then fill two sheets and leave two records
// for a third: three form feeds. Address2 is filled because the sum counts on six-line blocks.
TEST_F(Print, BookListingEndsASheetOnlyAfterAWholeBlock) {
    std::vector<AddressRecord> book;  // six-line blocks: 7 + 9 * 6 = 61 passes 55
    for (int i = 1; i <= 20; ++i) {
        book.push_back(fixture::record(i));
        book.back().setField(storage::Address2, "Floor " + std::to_string(i));
    }
    fixture::writeBook("HOME.ADR", book);
    print("b");
    s.start();
    fixture::expectGolden("listing_sheets.txt", printed());
    const std::string out = printed();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\f'), 3);
}

// Indexes 6 and 1233 are records 7 and 1234. One matches by name and one by code, and they must
// keep those numbers in the listing instead of being counted 1 and 2. The mask is typed in lower
// case while the code holds it in capitals.
TEST_F(Print, BookListingWithAMaskNumbersRecordsByTheirPlace) {
    std::vector<AddressRecord> book;
    for (int i = 1; i <= 1234; ++i) book.push_back(fixture::record(i));
    book[6].setField(storage::Name, "Zed Seven");
    book[1233].setField(storage::Code, "XZEDX");
    fixture::writeBook("HOME.ADR", book);
    print("B", "zed");
    s.start();
    fixture::expectGolden("listing_mask.txt", printed());
}

// With two identical copies the stream splits exactly in the middle, so comparing the halves
// proves the second copy is complete. The missing "Code: " shows that no record block was printed,
// and the mask appears in capitals although it was typed in small letters.
TEST_F(Print, EmptyMaskMatchPrintsTheHeaderAndOneFormFeedPerCopy) {
    fixture::writeBook("HOME.ADR", 3);
    print("B", "nobody", "2");
    s.start();
    const std::string out = printed();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\f'), 2);
    EXPECT_EQ(out.substr(0, out.size() / 2), out.substr(out.size() / 2));
    EXPECT_EQ(out.find("Code: "), std::string::npos);
    EXPECT_NE(out.find("All occurances of NOBODY\r\n"), std::string::npos);
}

// Blanks between digits are skipped, so "1 2" means 12, and leading zeros do not count. An empty
// field and a zero both give one copy.
TEST_F(Print, CopiesComeFromTheDigitsOfTheField) {
    struct Case {
        const char* field;
        int copies;
    } cases[] = {{"", 1}, {"0", 1}, {"007", 7}, {"1 2", 12}, {"3", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("copies '") + c.field + "'");
        Scenario run;
        // One short record keeps a copy to a single sheet, so the number of header lines equals
        // the number of copies.
        fixture::writeBook("HOME.ADR", {fixture::listingEdgeBook()[0]});
        run.type("P").type("B").key(kEnter).type(c.field).key(kEnter);
        run.start();
        const std::string single = "            Rolvex        \r\n";
        const std::string out = printed();
        int headers = 0;
        // Counts the places where the header line stands, starting each search one byte after the
        // last hit until find() gives npos.
        for (std::size_t at = out.find(single); at != std::string::npos; at = out.find(single, at + 1))
            ++headers;
        EXPECT_EQ(headers, c.copies);
    }
}

// Uses the same expected file as the single copy, three times over, so a copy may carry nothing
// over from the one before, such as a line count or a record number.
TEST_F(Print, ThreeCopiesRepeatTheWholeListing) {
    fixture::writeBook("HOME.ADR", fixture::listingEdgeBook());
    print("B", "", "3");
    s.start();
    fixture::expectGolden("listing_edges.txt", printed(), 3);
}

// " SM" finds only "Al Smithers", because "Smith" has nothing in front of its S. "H   " finds
// records 1 and 2 only if its trailing blanks are dropped; kept, they would have to match blanks
// after the H.
TEST_F(Print, MaskMatchesNameOrCodeInAnyCaseAtFullWidth) {
    struct Case {
        const char* mask;
        std::vector<int> printed;  // record numbers
    } cases[] = {
        {"smi", {1, 2, 4}},  // name, name, code; upper-cased on both sides
        {" SM", {2}},        // the blank must stand where it stands in the field
        {"", {1, 2, 3, 4}},
        {"H   ", {1, 2}},    // trailing blanks dropped: "H" in Smith, Smithers
        {"NOBODY", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mask '") + c.mask + "'");
        Scenario run;
        fixture::writeBook("HOME.ADR", {fixture::withFields({{storage::Name, "Smith"}, {storage::Code, "A"}}),
                                        fixture::withFields({{storage::Name, "Al Smithers"}}),
                                        fixture::withFields({{storage::Name, "Jones"}, {storage::Code, "B"}}),
                                        fixture::withFields({{storage::Name, "Brown"}, {storage::Code, "xSMIx"}})});
        run.type("P").type("B").type(c.mask).key(kEnter).key(kEnter);
        run.start();
        const std::string out = printed();
        std::vector<int> found;
        // A printed block carries its record number in square brackets, so looking for [1] to [4]
        // tells which records passed the mask. The numbers are gathered in rising order, the order
        // the expected lists must also use.
        for (int r = 1; r <= 4; ++r)
            if (out.find("[" + std::to_string(r) + "]") != std::string::npos) found.push_back(r);
        EXPECT_EQ(found, c.printed);
        // Removed so that the next case, which may print nothing at all, cannot be judged by this
        // case's stream.
        std::remove(kPrinterFile);
    }
}

TEST_F(Print, PocketBookPairsPagesForAFoldedBooklet) {
    struct Case {
        int records;
        const char* mask;
        const char* golden;
    } cases[] = {
        {5, "", "pocket_5.txt"},
        {12, "", "pocket_12.txt"},
        {24, "2", "pocket_24_mask.txt"},  // entries close up on the first page
        {60, "", "pocket_60.txt"},        // three strips: a sheet left with one cut line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        Scenario run;
        fixture::writeBook("HOME.ADR", c.records);
        run.type("P").type("P").type(c.mask).key(kEnter).key(kEnter);
        run.start();
        fixture::expectGolden(c.golden, printed());
        std::remove(kPrinterFile);
    }
}

// Equal halves show that the second copy begins its pages anew instead of going on from where the
// first one stopped.
TEST_F(Print, PocketBookCopiesStartAgainWithTheLastPage) {
    fixture::writeBook("HOME.ADR", 24);
    print("p", "", "2");
    s.start();
    const std::string out = printed();
    EXPECT_EQ(out.substr(0, out.size() / 2), out.substr(out.size() / 2));
    // The first strip of each copy carries the last page, 4, from column 75.
    const std::string strip = std::string(22, ' ') + "|" + std::string(22, ' ') + "- 4 -";
    // The 45 characters before the page number begin at column 30, which puts the bar at column
    // 52. The second search starts one byte after the first hit; if there is no hit, npos + 1
    // wraps to 0 and that search fails as well.
    EXPECT_NE(out.find(strip), std::string::npos);
    EXPECT_NE(out.find(strip, out.find(strip) + 1), std::string::npos);
}

// The periods fill what name and phone leave of 45 characters, but never exceed 43. "Ann" and
// "555-1234" leave 45 - 3 - 8 = 34, and a name and phone of 25 and 20 leave none. With the three
// blanks an entry is 48 characters long, or shorter when the limit of 43 applies. Trailing blanks
// of both fields are dropped before counting: "Ann Lee  " counts as 7.
TEST(PocketEntry, NamePeriodsAndPhone) {
    struct Case {
        const char* name;
        const char* phone;
        std::string entry;
    } cases[] = {
        {"Ann", "555-1234", " Ann " + std::string(34, '.') + " 555-1234"},
        {"Abcdefghijklmnopqrstuvwxy", "01234567890123456789",
         " Abcdefghijklmnopqrstuvwxy  01234567890123456789"},  // no periods at all
        {"", "", "  " + std::string(43, '.') + " "},            // 46 characters
        {"A", "", " A " + std::string(43, '.') + " "},          // at most 43 periods
        {"Ann Lee  ", "1 2 ", " Ann Lee " + std::string(35, '.') + " 1 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = AddressRecord::blank();
        r.setField(storage::Name, c.name);
        r.setField(storage::Phone, c.phone);
        EXPECT_EQ(print::pocketEntry(r), c.entry);
    }
    // An untouched blank record must give the same length as one whose fields were set to empty
    // text: two blanks, 43 periods and a blank.
    EXPECT_EQ(print::pocketEntry(AddressRecord::blank()).size(), 46u);
}

// City, state and name are each blanked in a record of their own, so if the check for one of them
// were lost, a label too many would show in the stream. A second address line, in contrast, is
// optional: record 7 has one and record 1 goes without.
TEST_F(Print, LabelsOnlyForACompleteAddress) {
    auto erased = fixture::record(6);
    erased.erase();
    auto noCity = fixture::record(3);
    noCity.setField(storage::City, "");
    auto noState = fixture::record(4);
    noState.setField(storage::State, "");
    auto noName = fixture::record(5);
    noName.setField(storage::Name, "");
    auto secondLine = fixture::record(7);
    secondLine.setField(storage::Address2, "Suite 7");
    fixture::writeBook("HOME.ADR", {fixture::record(1), fixture::fullWidthRecord(), noCity, noState,
                                    noName, erased, secondLine});
    print("L", "", "2");
    s.start();
    fixture::expectGolden("labels.txt", printed(), 2);
    // Labels follow one another without a form feed, even between the two copies, unlike the book
    // listing.
    EXPECT_EQ(printed().find('\f'), std::string::npos);
}

// If the Record layout asked for a mask or copies, the prompt would swallow the last Down arrow.
// The program ending on record 3, one after the printed record 2, shows that the key reached the
// main screen.
TEST_F(Print, SingleRecordPrintsTheShownRecordOnceWithoutPrompts) {
    fixture::writeBook("HOME.ADR", {fixture::record(1), fixture::fullWidthRecord(), fixture::record(3)});
    // Around the book and back with Goto: the record shown is record 2.
    s.extended(scan::kDown).extended(scan::kDown).extended(scan::kDown);
    s.type("G").type("2").key(kEnter);
    s.type("P").type("R");
    s.extended(scan::kDown);  // a key for the main screen, not a prompt
    s.start();
    fixture::expectGolden("record_full.txt", printed());
    EXPECT_EQ(s.program->book.currentRecord, 3);
    EXPECT_EQ(s.text(6, 20, 8), "Person 3");
}

// A blank comment still prints as a line of its full width. The line end in front of the 45 blanks
// pins down that nothing else stands on that line.
TEST_F(Print, SingleRecordWithBlankCommentEndsWithFortyFiveBlanks) {
    auto r = fixture::record(1);
    r.setField(storage::Comment, "");
    r.setField(storage::Address2, "Building B");
    fixture::writeBook("HOME.ADR", {r});
    s.type("P").type("r");
    s.start();
    fixture::expectGolden("record_blank_comment.txt", printed());
    EXPECT_TRUE(printed().ends_with("\r\n" + std::string(45, ' ') + "\r\n"));
}

// The PC characters of a record reach the printer as they are; its control
// codes print as blanks, so that the layout keeps its lines, pages and pitch.
TEST_F(Print, RecordBytesReachThePrinterAsTextOnly) {
    // The explicit lengths matter because the text contains a NUL byte, where a plain C string
    // would end. Control codes are replaced one for one, so the length stays 14: the escape byte
    // becomes a blank while the "[2J" after it stays as text, and the bytes from 0x80 up pass
    // unchanged.
    auto r = fixture::record(1);
    const std::string odd = std::string("\x01\x1b[2J\x7f\xff\x80\r\n\x0c\x0f\x12\0z", 14);
    const std::string printedAs = std::string("  [2J \xff\x80      z", 14);
    r.setField(storage::Name, odd);
    r.setField(storage::City, "Town");
    fixture::writeBook("HOME.ADR", {r});
    print("B");
    s.start();
    EXPECT_NE(printed().find(printedAs), std::string::npos);
    // The label run must be read by itself, because its check looks at the very first bytes of the
    // stream.
    std::remove(kPrinterFile);
    Scenario labels;
    fixture::writeBook("HOME.ADR", {r});
    labels.type("P").type("L").key(kEnter).key(kEnter);
    labels.start();
    // A label begins with the name at the first byte, so the replaced text can be checked by
    // position here, where the listing needs a search.
    EXPECT_EQ(printed().substr(0, 14), printedAs);
}

// Two Down arrows lead to record 3, and the job must leave that record in place, so the third
// arrow ends on record 4. The letter colour on the menu bar is checked too, because the Print
// entry is drawn differently while its menu is open.
TEST_F(Print, AfterPrintingTheSameRecordIsShownAndTypedKeysAct) {
    fixture::writeBook("HOME.ADR", 5);
    s.extended(scan::kDown).extended(scan::kDown);
    print("B");
    s.extended(scan::kDown);  // typed while printing: acts afterwards
    s.start();
    EXPECT_FALSE(printed().empty());
    EXPECT_EQ(s.program->book.currentRecord, 4);
    EXPECT_EQ(s.text(6, 20, 8), "Person 4");
    EXPECT_EQ(s.text(17, 59, 6), "Browse");
    EXPECT_EQ(s.text(4, 55, 5), "Print");
    EXPECT_EQ(s.attribute(4, 55), mainscreen::colour::kMenuLetter);
}

TEST_F(Print, TheMenuAndThePromptsAsDrawn) {
    fixture::writeBook("HOME.ADR", 2);
    // The keys run out with the menu still open, so start() returns with it on the screen.
    s.type("P");
    s.start();
    EXPECT_EQ(s.text(17, 59, 10), "Print     ");
    EXPECT_EQ(s.text(4, 55, 5), "Print");
    EXPECT_EQ(s.attribute(4, 55), 7);
    const char* entries[] = {"Book  ", "Pocket", "Labels", "Record"};
    // Entries stand in rows 6 to 9. Only the first letter, in column 56, has the menu letter
    // colour; column 57 already has the colour of the popup.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.text(6 + i, 56, 6), entries[i]);
        EXPECT_EQ(s.attribute(6 + i, 56), mainscreen::colour::kMenuLetter);
        EXPECT_EQ(s.attribute(6 + i, 57), mainscreen::colour::kPopup);
    }
}

TEST_F(Print, MaskPromptTextAndColours) {
    fixture::writeBook("HOME.ADR", 2);
    // The Enter ends the mask and leaves the program waiting at the copies prompt, so both prompts
    // are on the screen at once. The mask is shown as typed; capitals are used only for matching
    // and in the printed header.
    s.type("P").type("B").type("ab").key(kEnter);
    s.start();
    EXPECT_EQ(s.text(6, 13, 36), "If you like, you may specify a print");
    EXPECT_EQ(s.text(9, 13, 33), "printed.  Only the Name and Code ");
    EXPECT_EQ(s.text(10, 13, 13), "are searched.");
    EXPECT_EQ(s.text(10, 30, 5), "Mask:");
    EXPECT_EQ(s.attribute(10, 30), 3);
    EXPECT_EQ(s.text(10, 36, 10), "ab        ");
    EXPECT_EQ(s.text(11, 19, 16), "How many copies:");
    EXPECT_EQ(s.attribute(11, 19), 10);
    EXPECT_EQ(s.text(6, 56, 6), "Book  ");  // the menu stays under the prompts
}

// The second member of a key tells an extended key from a typed character. Down has code 80, which
// is also the letter P, so a menu that looked at the code alone would print the pocket book. A key
// that is no menu entry still leads through both prompts, which is why those cases carry two
// Enters.
TEST_F(Print, KeysThatPrintNothing) {
    struct Case {
        const char* what;
        std::vector<console::Key> keys;
        int promptsShown;  // how many prompts took keys
    } cases[] = {
        {"Esc at the menu", {{27, 0}}, 0},
        {"X at the menu", {{'X', 0}, {13, 0}, {13, 0}}, 2},
        {"Up arrow at the menu", {{scan::kUp, 1}, {13, 0}, {13, 0}}, 2},
        {"Down arrow (code 80, as 'P')", {{80, 1}, {13, 0}, {13, 0}}, 2},
        {"Ins (code 82, as 'R')", {{82, 1}, {13, 0}, {13, 0}}, 2},
        {"Esc at the mask", {{'B', 0}, {27, 0}}, 1},
        {"Esc at the copies", {{'B', 0}, {13, 0}, {27, 0}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario run;
        fixture::writeBook("HOME.ADR", 3);
        // The first Down moves to record 2 before the command, the last one to record 3 after it.
        // Ending on 3 with no key left shows that the command neither took the last arrow nor left
        // one of its own keys behind.
        run.extended(scan::kDown).type("P");
        for (const auto& key : c.keys) run.terminal.push(key);
        run.extended(scan::kDown);  // taken by the main screen once the command has ended
        run.start();
        EXPECT_FALSE(testsupport::fileExists(kPrinterFile));
        EXPECT_EQ(run.terminal.keysLeft(), 0u);
        EXPECT_EQ(run.program->book.currentRecord, 3);
        EXPECT_EQ(run.text(17, 59, 6), "Browse");
        EXPECT_EQ(run.text(6, 20, 8), "Person 3");
    }
}

// Calls printMenu() directly, because the command loop would act on the returned step at once and
// hide it. Right also has to leave its key in handoverKey, along with naming Install as the next
// step.
TEST_F(Print, ArrowsLeadAlongTheMenuRing) {
    fixture::writeBook("HOME.ADR", 2);
    s.start();  // waits in the command loop
    auto& p = *s.program;
    const auto before = s.terminal.shown();
    s.terminal.pushExtended(scan::kLeft);
    EXPECT_EQ(print::printMenu(p), Next::Sort);
    s.terminal.pushExtended(scan::kRight);
    EXPECT_EQ(print::printMenu(p), Next::Install);
    EXPECT_EQ(p.handoverKey, (console::Key{scan::kRight, 1}));
    s.terminal.push({kEsc, 0});
    EXPECT_EQ(print::printMenu(p), Next::RefreshMainScreen);
    // Brings the console's page to the terminal, so that the comparison sees the screen as it is
    // after the last Esc.
    p.console.present();
    EXPECT_EQ(s.terminal.shown(), before);  // the menu taken away each time
}

TEST_F(Print, LaterPrinterWhenTheFirstIsNotReady) {
    // Overrides the fixture's own printers until the end of the test. The nullptr unsets LPT1, so
    // the search has to go on to LPT2 and stop there without touching LPT3.
    fixture::Printers second{nullptr, "second.txt", "third.txt"};
    fixture::writeBook("HOME.ADR", 1);
    s.type("P").type("R");
    s.start();
    EXPECT_FALSE(testsupport::fileExists(kPrinterFile));
    EXPECT_FALSE(testsupport::fileExists("third.txt"));
    EXPECT_NE(readFile("second.txt").find("Address found in HOME.ADR"), std::string::npos);
}

// A terminal that keeps the picture shown at each wait and at each key taken,
// so a message that is shown for a while and then taken away can be seen.
class RecordingTerminal : public console::HeadlessTerminal {
public:
    // The picture is stored before the call is passed on, so atKeys[i] is the screen the user saw
    // when pressing key i, counted from 0. A request made when no key is left is recorded too and
    // gives one last entry.
    std::vector<console::ScreenImage> atWaits, atKeys;
    void sleepUntil(double deadline) override {
        atWaits.push_back(shown());
        HeadlessTerminal::sleepUntil(deadline);
    }
    console::Key takeKey() override {
        atKeys.push_back(shown());
        return HeadlessTerminal::takeKey();
    }
};

// A page holds two bytes for each cell, character first and attribute second, in rows of 80; rows
// and columns count from 1. Row 17, column 59 starts at byte (16 * 80 + 58) * 2 = 2676. Nothing
// stops at the right edge, so a longer length runs on into the next row.
std::string rowText(const console::ScreenImage& page, int row, int column, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>(page[((row - 1) * 80 + column - 1 + i) * 2]);
    return out;
}

// Stands in for Scenario where the test needs a terminal that records. The program is built on the
// terminal, so the terminal must be declared first.
struct Recorded {
    RecordingTerminal terminal;
    mainscreen::Program program{terminal};
    void run() { testsupport::runUntilKeysEnd(program, mainscreen::startUp(program, {})); }
};

// A command that cannot start names itself under the message, the window
// grown to hold the line; the others show the message alone.
TEST_F(Print, NotReadyPrintersShowTheMessageAndPrintNothing) {
    fixture::writeBook("HOME.ADR", 3);
    // The directory and the text file serve below as printer settings that exist but cannot be
    // used.
    mkdir("adir", 0755);
    testsupport::writeFile("not-a-program", "echo never\n");
    struct Case {
        const char* what;
        const char* lpt1;
        std::string named;  // the second line, "" for none
    } cases[] = {
        {"no printer set", nullptr, ""},
        {"an empty setting", "", ""},
        {"a directory", "adir", ""},
        {"in a missing directory", "missing/printer.txt", ""},
        {"a command that cannot start", "|no-such-printer-command-here -o raw",
         "LPT1: command not found: no-such-printer-command-here"},
        {"a command by a path that is not there", "|/no/such/lp", "LPT1: command not found: /no/such/lp"},
        {"a file that is no program", "| ./not-a-program", "LPT1: command cannot be run: ./not-a-program"},
        {"a folder for a command", "|./adir", "LPT1: command cannot be run: ./adir"},
        {"nothing after the bar", "| ", "LPT1: no command given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Printers only{c.lpt1};
        for (const char* key : {"B", "P", "L", "R"}) {
            SCOPED_TRACE(key);
            Recorded r;
            r.terminal.pushText(std::string("P") + key);
            // Book, Pocket and Labels need an Enter each for the mask and the copies; Record has
            // no prompts.
            if (std::string(key) != "R") r.terminal.pushText("\r\r");
            r.run();
            // The message is the only timed wait in the run, so the one stored picture is the
            // screen with the window on it.
            ASSERT_EQ(r.terminal.atWaits.size(), 1u);
            const auto& shown = r.terminal.atWaits[0];
            // The window starts at column 25 unless the line would pass the screen's edge.
            const int left = std::min(25, 79 - std::max(21, static_cast<int>(c.named.size()) + 2));
            // The text starts one column inside the frame. The name "LPT1: command not found:
            // no-such-printer-command-here" has 53 characters, so the window is 55 wide and moves
            // to min(25, 79 - 55) = 24. Without a second line the width is 21 and the window stays
            // at 25.
            EXPECT_EQ(rowText(shown, 7, left + 1, 18), "Printer not ready!");
            // Columns count from 1 but cells from 0, so the index left is the first text cell and
            // left - 1 the frame beside it. The frame's attribute is foreground 14 with background
            // 4 in the upper four bits.
            EXPECT_EQ(shown[((7 - 1) * 80 + left) * 2 + 1], 7);
            EXPECT_EQ(shown[((7 - 1) * 80 + left - 1) * 2 + 1], 14 + 4 * 16);
            if (c.named.empty()) {
                // With no second line the frame's lower edge is already in row 8, so the window
                // has not grown.
                EXPECT_EQ(shown[((8 - 1) * 80 + left) * 2 + 1], 14 + 4 * 16) << "the frame below";
            } else {
                EXPECT_EQ(rowText(shown, 8, left + 1, static_cast<int>(c.named.size())), c.named);
            }
            EXPECT_EQ(r.terminal.clock(), 1003.0);  // three seconds
            EXPECT_EQ(rowText(r.terminal.shown(), 17, 59, 6), "Browse");
        }
        EXPECT_FALSE(testsupport::fileExists("missing"));
        EXPECT_TRUE(testsupport::fileExists("HOME.ADR"));
    }
}

// The message gives the most telling cause there is: the system's error for a file, the text a
// command wrote to its error output, or else its exit status. "paper jam" therefore takes the
// place of status 3. A command that ends well but leaves part of the job untaken, like head,
// counts as failed too.
TEST_F(Print, APrinterThatFailsDuringTheJobIsNamedUntilAKey) {
    struct Case {
        const char* lpt1;
        const char* message;
    } cases[] = {
        {"/dev/full", "Printer LPT1 (/dev/full): No space left on device"},
        {"|false", "Printer LPT1 (|false): the command exited with status 1"},
        {"|head -c 10 >/dev/null", "Printer LPT1 (|head -c 10 >/dev/null): the command ended before taking"},
        {"|echo paper jam >&2; exit 3", "Printer LPT1 (|echo paper jam >&2; exit 3): paper jam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpt1);
        fixture::Printers only{c.lpt1};
        std::vector<AddressRecord> records;
        for (int i = 1; i <= 3; ++i) records.push_back(fixture::record(i));
        fixture::writeBook("HOME.ADR", records);
        const std::string book = readFile("HOME.ADR");
        Recorded r;
        r.terminal.pushText("PB\r\rx");
        r.run();
        // Enter, Enter, then the window waits for the key x; the main screen follows.
        ASSERT_EQ(r.terminal.atKeys.size(), 6u);
        // Five keys are typed, P, B, two Enters and x. Entry 4 is the screen as x is taken, with
        // the window still open; entry 5 is the main screen asking for a key when none is left.
        const std::string row = rowText(r.terminal.atKeys[4], 7, 1, 80);
        EXPECT_NE(row.find(c.message), std::string::npos) << row;
        EXPECT_EQ(rowText(r.terminal.atKeys[5], 17, 59, 6), "Browse");
        EXPECT_EQ(rowText(r.terminal.atKeys[5], 7, 1, 80).find("Printer"), std::string::npos);
        EXPECT_EQ(readFile("HOME.ADR"), book);
    }
}

// A job the printer does not take: Esc ends it (a command is ended with it),
// the window says it was not printed, and the keys typed meanwhile stay.
TEST_F(Print, EscStopsAJobThePrinterHoldsAndOtherKeysWait) {
    // The first command takes nothing, the second takes the whole job but goes on running. In both
    // cases the job is not over until the command ends, so Esc has to work in either state.
    const char* commands[] = {"|sleep 60", "|cat >/dev/null; sleep 60"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        fixture::Printers only{command};
        fixture::writeBook("HOME.ADR", 3);
        Recorded r;
        r.terminal.pushText("PB\r\rx");
        r.terminal.push({kEsc, 0});
        // Real time is measured here, because the terminal's own clock is simulated. Both commands
        // would sleep for 60 seconds, so finishing within five shows that Esc ended them.
        const auto started = std::chrono::steady_clock::now();
        r.run();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The x, typed before the Esc, is the key the window waits for.
        ASSERT_EQ(r.terminal.atKeys.size(), 6u);
        const std::string row = rowText(r.terminal.atKeys[4], 7, 1, 80);
        EXPECT_NE(row.find(std::string("Printer LPT1 (") + command + "): the job was stopped with Esc"),
                  std::string::npos)
            << row;
        // Six keys were typed, and the six pictures are P, B, two Enters, x and the final request
        // with no key left. The Esc is missing among them because the running job took it.
        EXPECT_EQ(rowText(r.terminal.atKeys[5], 17, 59, 6), "Browse");
    }
}

// Without a key the job waits as long as the printer takes, and all of it gets there.
TEST_F(Print, WithoutAKeyASlowPrinterGetsTheWholeJob) {
    // The command starts reading only after 0.3 seconds, so the pipe fills up and the program has
    // to wait in the middle of the job.
    fixture::Printers only{"|sleep 0.3; cat > taken.txt"};
    fixture::writeBook("HOME.ADR", 400);  // more than a pipe holds
    Recorded r;
    r.terminal.pushText("PB\r\r");
    r.run();
    // The file is read right after the run, which works only if the program waited for the command
    // to end. The number of the last record shows that the end of the job arrived as well.
    const std::string taken = readFile("taken.txt");
    EXPECT_GT(taken.size(), 100000u);
    EXPECT_NE(taken.find("[400]"), std::string::npos);
    EXPECT_EQ(rowText(r.terminal.shown(), 17, 59, 6), "Browse");
}

// A book's name as the directory holds it, in UTF-8, goes to paper in the
// PC characters the screen shows it in (rolvex-pdf draws those).
TEST_F(Print, AUtf8BookNamePrintsInPcCharacters) {
    // A hex escape in C++ runs on for as long as hex digits follow. Here an l comes next and ends
    // it; a name with a letter from a to f in that place would need the string split.
    const std::string name = "M\xc3\xbcller.adr";   // Müller.adr
    const std::string onPaper = "M\x81ller.adr";     // ü is 129 in the PC set
    struct Case {
        const char* keys;
        std::string line;
    } cases[] = {
        {"PB\r\r", "Containing addresses from " + onPaper},
        {"PP\r\r", "Personal Pocket Phone Book for " + onPaper},
        {"PR", "Address found in " + onPaper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Scenario run;
        fixture::writeBook(name, 2);
        run.type(c.keys);
        run.start();
        EXPECT_NE(run.text(17, 1, 80).find("M\x81ller"), std::string::npos) << "the screen shows it so";
        const std::string out = printed();
        EXPECT_NE(out.find(c.line), std::string::npos);
        // 0xC3 is the first of the two UTF-8 bytes of ü. The whole stream is searched for it, not
        // just the title line, so the name may not slip through unconverted in another place
        // either.
        EXPECT_EQ(out.find("\xc3"), std::string::npos) << "no UTF-8 byte reaches the paper";
        std::remove(kPrinterFile);
    }
}

}  // namespace
