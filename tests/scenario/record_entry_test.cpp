// Modify and Append on the record form: the keys of the form, what reaches the
// book file, and what the screen shows afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/scenario.h"

namespace {

using namespace testsupport;
using console::ScreenImage;
using mainscreen::Next;

// One record as its nine texts; the bytes are laid out here, independently of storage/.
struct Fields {
    // The order of these members matters: the constants below fill them by position, and record()
    // lays them out in the same order.
    std::string code, name, address1, address2, city, state, zip, phone, comment;
};

// The widths 8+25+25+25+20+2+12+20+45 add up to 182 bytes, the record size that the file limits
// and the size check further down count in. There is no separator between fields or records.
std::string record(const Fields& f) {
    // The table points at the members of f instead of copying them, which works because f outlives
    // the loop.
    const std::array<std::pair<const std::string*, std::size_t>, 9> layout = {{
        {&f.code, 8}, {&f.name, 25}, {&f.address1, 25}, {&f.address2, 25}, {&f.city, 20},
        {&f.state, 2}, {&f.zip, 12}, {&f.phone, 20}, {&f.comment, 45},
    }};
    std::string out;
    for (const auto& [text, width] : layout) {
        // A longer text is cut to the field's width and a shorter one filled with blanks, so "ONE"
        // becomes "ONE" and five blanks, and an empty text becomes a field of blanks. Offsets
        // therefore stay fixed whatever the values are.
        std::string field = text->substr(0, width);
        field.resize(width, ' ');
        out += field;
    }
    return out;
}

const Fields kFirst{"ONE", "Alice Able", "1 First Street", "", "Aston", "AA", "11111",
                    "111-1111", "first"};
const Fields kSecond{"TWO", "Bob Baker", "2 Second Avenue", "Flat 2", "Boston", "MA", "02110",
                     "222-2222", "second"};
const Fields kThird{"THREE", "Carol Clark", "3 Third Road", "", "Cardiff", "CF", "CF10",
                    "333-3333", "third"};

const std::string kBook = "Test.adr";
// Objects at namespace scope in one source file are initialised in the order they are defined, so
// this has to stay below kFirst, kSecond and kThird. It comes to 546 bytes.
const std::string kThreeRecords = record(kFirst) + record(kSecond) + record(kThird);

std::string browseMode() { return mainscreen::browseModeText(); }

// Whole screens compared as pictures, so a failure shows the rows that differ.
void expectSameScreen(const ScreenImage& actual, const ScreenImage& expected) {
    // Characters and colours are compared separately, so a failure tells a wrong text from a wrong
    // attribute. Both checks are non-fatal and both report.
    EXPECT_EQ(picture(actual.data()), picture(expected.data()));
    EXPECT_EQ(attributePicture(actual.data()), attributePicture(expected.data()));
}

// Append's mode is eleven characters, the browse mode ten: the last blank of
// "Appending  " stays behind at row 17, column 69 in 15 on 0. Invisible, but a
// whole-screen comparison sees it.
ScreenImage afterAppending(ScreenImage image) {
    // Rows and columns count from 1 and a cell takes two bytes, the character and then its
    // attribute. With 80 columns this gives (16 * 80 + 68) * 2 = 2696, and the attribute sits at
    // 2697.
    const std::size_t cell = ((17 - 1) * console::kColumns + (69 - 1)) * 2;
    // Only the attribute is patched below, so the expected image must already hold a blank in this
    // cell; otherwise the adjusted picture would describe a different leftover.
    EXPECT_EQ(image[cell], ' ');
    image[cell + 1] = 15;
    return image;
}

// The main screen of a program started on this book after the given keys: what
// the form must look like once an entry has ended.
ScreenImage browsedScreen(const std::string& bookBytes, const std::function<void(Scenario&)>& keys) {
    // The callers end their own Scenario in an inner block before they come here, and copy out the
    // file and the screen they still need. The reference run then writes the same book name
    // afresh.
    Scenario reference;
    writeFile(kBook, bookBytes);
    // The keys are scripted before start(), which uses them up. They bring the reference to the
    // record the entry ended on: Down for record 2, or Up, which goes from the first record round
    // to the last.
    keys(reference);
    reference.start();
    return reference.terminal.shown();
}

// Runs a scripted step on a program that waits in the command loop, from the given step.
void runFrom(Scenario& s, Next next) { runUntilKeysEnd(*s.program, next); }

Scenario& enters(Scenario& s, int count) {
    // Enter accepts a field and moves to the next one. From the code field, 5 presses reach the
    // state field and 9 go through the whole form; from the name field, 8 do.
    for (int i = 0; i < count; ++i) s.key(kEnter);
    return s;
}

// Blanks the field being edited and types a new value into it.
Scenario& retype(Scenario& s, const std::string& text) {
    // The new value is typed but not yet accepted: the key the caller adds next decides whether it
    // is kept or dropped. An empty text leaves the field blank.
    return s.extended(scan::kCtrlHome).type(text);
}

// ---------------------------------------------------------------------------
// Modify, on record 2 of a three-record book.

struct ModifyCase {
    // The label also becomes the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* label;
    std::function<void(Scenario&)> keys;  // from the m key on
    Fields expected;                      // record 2 afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case,
// where it would otherwise dump the object's bytes.
void PrintTo(const ModifyCase& c, std::ostream* os) { *os << c.label; }

class ModifyTest : public ::testing::TestWithParam<ModifyCase> {};

// Two independent checks: the file must equal the bytes expected by the case, and the screen must
// equal that of a program freshly started on the file just written. The second one catches a form
// that shows something other than what was stored.
TEST_P(ModifyTest, RewritesOnlyTheRecordItStartedFrom) {
    const ModifyCase& c = GetParam();
    std::string after;
    ScreenImage shown{};
    {
        Scenario s;
        writeFile(kBook, kThreeRecords);
        // Record 2 is chosen so that there is a neighbour on both sides; a write at the wrong
        // offset would damage kFirst or kThird and show in the comparison.
        s.extended(scan::kDown);
        s.type("m");
        c.keys(s);
        s.start();
        after = readFile(kBook);
        shown = s.terminal.shown();
        // Checked before the Scenario ends, because a form still waiting for keys would show the
        // editing mode here and the later comparisons would be harder to read.
        EXPECT_EQ(s.text(17, 59, 10), browseMode());
    }
    EXPECT_EQ(after, record(kFirst) + record(c.expected) + record(kThird));
    expectSameScreen(shown, browsedScreen(after, [](Scenario& r) { r.extended(scan::kDown); }));
}

Fields renamed(const std::string& name) {
    Fields f = kSecond;
    f.name = name;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ModifyTest,
    ::testing::Values(
        ModifyCase{"EnterThenEscWritesTheNewName",
                   [](Scenario& s) { retype(s.key(kEnter), "Zoe Zed").key(kEnter).key(kEsc); },
                   renamed("Zoe Zed")},
        ModifyCase{"DownAcceptsLikeEnter",
                   [](Scenario& s) {
                       retype(s.key(kEnter), "Zoe Zed").extended(scan::kDown).key(kEsc);
                   },
                   renamed("Zoe Zed")},
        ModifyCase{"TabKeepsTheOldValue",
                   [](Scenario& s) { retype(s.key(kEnter), "Zoe Zed").key(kTab).key(kEsc); },
                   kSecond},
        ModifyCase{"ShiftTabMovesOnWithoutAccepting",
                   [](Scenario& s) {
                       // "XX" is typed into the code field and Shift-Tab goes on to the name with
                       // the code still "TWO". The second retype therefore lands in the name,
                       // which is the one change expected.
                       retype(s, "XX").extended(scan::kShiftTab);
                       retype(s, "Zoe Zed").key(kEnter).key(kEsc);
                   },
                   renamed("Zoe Zed")},
        ModifyCase{"CtrlEnterDropsTheEdit",
                   [](Scenario& s) { retype(s.key(kEnter), "Zoe Zed").key(10).key(kEsc); },
                   kSecond},
        ModifyCase{"PgUpDropsTheEdit",
                   [](Scenario& s) {
                       // Had the key accepted the field, the Esc after it would have written "Zoe
                       // Zed"; an unchanged record shows that the edit was dropped.
                       retype(s.key(kEnter), "Zoe Zed").extended(scan::kPgUp).key(kEsc);
                   },
                   kSecond},
        ModifyCase{"PgDnDropsTheEdit",
                   [](Scenario& s) {
                       retype(s.key(kEnter), "Zoe Zed").extended(scan::kPgDn).key(kEsc);
                   },
                   kSecond},
        ModifyCase{"EscDropsTheFieldItIsPressedIn",
                   [](Scenario& s) { retype(s.key(kEnter), "Zoe Zed").key(kEsc); }, kSecond},
        ModifyCase{"EscInTheCodeFieldWritesNothing",
                   [](Scenario& s) {
                       // Enter accepts the name and moves to the first address line. Two Ups go
                       // back over the name to the code field, where Esc discards the whole entry,
                       // including the name already accepted.
                       retype(s.key(kEnter), "Zoe Zed").key(kEnter);
                       s.extended(scan::kUp).extended(scan::kUp).key(kEsc);
                   },
                   kSecond},
        ModifyCase{"UpInTheCodeFieldGoesToTheComment",
                   [](Scenario& s) { retype(s.extended(scan::kUp), "new note").key(kEnter); },
                   [] {
                       // The lambda is called on the spot to build the expected record: a copy of
                       // record 2 with just the changed field replaced.
                       Fields f = kSecond;
                       f.comment = "new note";
                       return f;
                   }()},
        ModifyCase{"DownInTheCommentFinishes",
                   [](Scenario& s) {
                       // No Esc follows: accepting the comment, the last field, ends the entry by
                       // itself and writes the record.
                       retype(s.extended(scan::kUp), "new note").extended(scan::kDown);
                   },
                   [] {
                       Fields f = kSecond;
                       f.comment = "new note";
                       return f;
                   }()},
        ModifyCase{"UpInTheNameFieldGoesToTheCode",
                   [](Scenario& s) {
                       // The closing Esc is pressed in the name field, after Enter has accepted
                       // "C2". Pressed in the code field it would have written nothing.
                       retype(s.key(kEnter).extended(scan::kUp), "C2").key(kEnter).key(kEsc);
                   },
                   [] {
                       Fields f = kSecond;
                       f.code = "C2";
                       return f;
                   }()},
        ModifyCase{"UpFurtherBackKeepsAcceptedFields",
                   [](Scenario& s) {
                       // Two Enters reach the first address line and the third accepts "9 Ninth
                       // Lane", leaving the cursor in the second address line. Two Ups then lead
                       // to the name, where Esc drops "Zoe" but keeps the accepted address.
                       retype(s.key(kEnter).key(kEnter), "9 Ninth Lane").key(kEnter);
                       retype(s.extended(scan::kUp).extended(scan::kUp), "Zoe").key(kEsc);
                   },
                   [] {
                       Fields f = kSecond;
                       f.address1 = "9 Ninth Lane";
                       return f;
                   }()},
        ModifyCase{"BlankingCodeNamePhoneWritesNothing",
                   [](Scenario& s) {
                       // A record whose code, name and phone are blank is not written, even though
                       // its address and comment still hold text. After the two blanked fields, 5
                       // Enters pass address1, address2, city, state and zip to reach the phone.
                       retype(s, "").key(kEnter);
                       retype(s, "").key(kEnter);
                       enters(s, 5);
                       retype(s, "").key(kEnter).key(kEnter);
                   },
                   kSecond},
        ModifyCase{"BlankingCodeAndNameKeepingPhoneWrites",
                   [](Scenario& s) {
                       // The phone keeps "222-2222", and one non-blank field of the three is
                       // enough for the record to be written.
                       retype(s, "").key(kEnter);
                       retype(s, "").key(kEnter).key(kEsc);
                   },
                   [] {
                       Fields f = kSecond;
                       f.code = "";
                       f.name = "";
                       return f;
                   }()}),
    [](const ::testing::TestParamInfo<ModifyCase>& info) { return std::string(info.param.label); });

TEST(Modify, ShowsEditingModeAndTheFieldInTheEditingColours) {
    Scenario s;
    writeFile(kBook, kThreeRecords);
    // The script runs out while the form is still open, so start() comes back with the editing
    // screen in place to be examined.
    s.type("m").key(kEnter).type("Q");  // waits in the name field with one typed letter
    s.start();
    EXPECT_EQ(s.text(17, 59, 10), "Editing   ");
    EXPECT_EQ(s.attribute(17, 59), 15);
    // The typed letter replaces the character under the cursor and does not push the rest along:
    // "Alice Able" becomes "Qlice Able".
    EXPECT_EQ(s.text(6, 20, 25), "Qlice Able               ");
    // Columns 20 to 44 are the full 25 of the name field, so the editing colour must cover the
    // blanks after the text too.
    for (int column = 20; column < 45; ++column) EXPECT_EQ(s.attribute(6, column), 48) << column;
    EXPECT_EQ(s.text(6, 58, 8), "ONE     ");  // the code is back in the form's colours
    EXPECT_EQ(s.attribute(6, 58), 15 + 16);
    EXPECT_TRUE(s.terminal.shownCursor().visible);
    EXPECT_EQ(s.terminal.shownCursor().row, 6);
    // The field starts at column 20 and one letter has been typed, which puts the cursor at 21.
    EXPECT_EQ(s.terminal.shownCursor().column, 21);
}

TEST(Modify, DroppedEditShowsTheOldValueAgain) {
    Scenario s;
    writeFile(kBook, kThreeRecords);
    // The entry stays open after Tab, so the old value has to be restored on leaving the field,
    // not when the record is shown again at the end.
    retype(s.type("m").key(kEnter), "Zoe").key(kTab);  // waits in the first address line
    s.start();
    EXPECT_EQ(s.text(6, 20, 25), "Alice Able               ");
    EXPECT_EQ(s.attribute(6, 20), 15 + 16);
}

// ---------------------------------------------------------------------------
// The state is stored in upper case (a to z only) and shown as typed until the
// record is shown again.

struct StateCase {
    const char* typed;
    const char* stored;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.typed; }

class StateTest : public ::testing::TestWithParam<StateCase> {};

// The same keys run twice. The first run stops with the form open, to see the text as typed and
// the file untouched; the second adds Esc, which finishes the entry, writes the record and shows
// it again in upper case.
TEST_P(StateTest, StoredInUpperCaseShownAsTyped) {
    const StateCase& c = GetParam();
    const auto keys = [&](Scenario& s) {
        s.type("m");
        enters(s, 5);
        retype(s, c.typed).key(kEnter);  // now in the zip field
    };
    {
        Scenario s;
        writeFile(kBook, kThreeRecords);
        keys(s);
        s.start();
        EXPECT_EQ(s.text(9, 49, 2), c.typed);
        // Accepting a field changes the form alone; the book file is written when the entry is
        // finished.
        EXPECT_EQ(readFile(kBook), kThreeRecords);
    }
    Scenario s;
    writeFile(kBook, kThreeRecords);
    keys(s);
    s.key(kEsc);
    s.start();
    Fields expected = kFirst;
    expected.state = c.stored;
    EXPECT_EQ(readFile(kBook), record(expected) + record(kSecond) + record(kThird));
    EXPECT_EQ(s.text(9, 49, 2), c.stored);
}

// The values sit on the edges of a to z: "`" comes just before "a" and "{" just after "z", so a
// range one too wide would alter them. These texts are not valid test names, so the cases go by
// their index.
INSTANTIATE_TEST_SUITE_P(Letters, StateTest,
                         ::testing::Values(StateCase{"ny", "NY"}, StateCase{"zA", "ZA"},
                                           StateCase{"n1", "N1"}, StateCase{"{a", "{A"},
                                           StateCase{"`~", "`~"}));

// ---------------------------------------------------------------------------
// Append.

TEST(Append, NameOnlyBecomesTheNextRecordAndAnEmptyFormFollows) {
    Scenario s;
    writeFile(kBook, kThreeRecords);
    s.extended(scan::kDown);  // record 2 shown
    // Enter passes the blank code field. The 8 Enters below then go from the name through the
    // comment, and the last one stores the record.
    s.type("a").key(kEnter).type("Ann Other");
    enters(s, 8);  // through the comment: stored; the next form waits in its code field
    s.start();
    Fields ann{};
    ann.name = "Ann Other";
    EXPECT_EQ(readFile(kBook), kThreeRecords + record(ann));
    // The book's own current record is already 4 here, while the panel checked below still shows
    // 2.
    EXPECT_EQ(s.program->book.currentRecord, 4);

    EXPECT_EQ(s.text(17, 59, 11), "Appending  ");
    // Row, first column and width of the eight fields other than the code. The code field is
    // checked separately below because it carries the editing colour.
    for (const auto& [row, column, width] :
         std::vector<std::array<int, 3>>{{6, 20, 25}, {7, 20, 25}, {8, 20, 25}, {9, 20, 20},
                                         {9, 49, 2}, {9, 58, 12}, {11, 20, 20}, {12, 20, 45}}) {
        EXPECT_EQ(s.text(row, column, width), std::string(width, ' ')) << row << "," << column;
        EXPECT_EQ(s.attribute(row, column), 15 + 16) << row << "," << column;
    }
    EXPECT_EQ(s.text(6, 58, 8), std::string(8, ' '));
    EXPECT_EQ(s.attribute(6, 58), 48);  // the next code field is being edited
    // The numbers of the run move; the active record only when the run ends.
    EXPECT_EQ(s.text(19, 29, 3), " 4 ");
    EXPECT_EQ(s.text(20, 29, 5), " 246 ");
    EXPECT_EQ(s.text(18, 29, 4), " 2  ");
    EXPECT_EQ(s.attribute(19, 29), 2);
    EXPECT_EQ(s.attribute(20, 30), 2);
}

TEST(Append, RunOfRecordsEndsWithEscAndShowsTheLastStored) {
    std::string after;
    ScreenImage shown{};
    const Fields dan{"D1", "Dan", "4 Fourth Way", "", "Derby", "DE", "DE1", "444", "fourth"};
    const Fields eve{"", "Eve", "", "", "", "", "", "", ""};
    {
        Scenario s;
        writeFile(kBook, kThreeRecords);
        // The command is taken in either case; other tests here use the small letter.
        s.type("A");
        for (const std::string& value : {dan.code, dan.name, dan.address1, dan.address2, dan.city,
                                         dan.state, dan.zip, dan.phone, dan.comment}) {
            // An empty value types nothing and just accepts the blank field, as for Dan's second
            // address line. The ninth Enter stores the record and opens the next form in its code
            // field.
            s.type(value).key(kEnter);
        }
        s.key(kEnter).type("Eve").key(kEnter).key(kEsc);  // Esc in address1 finishes Eve
        s.key(kEsc);                                       // Esc in the third code field ends the run
        s.start();
        after = readFile(kBook);
        shown = s.terminal.shown();
        EXPECT_EQ(s.program->book.lastRecord, 5);
        EXPECT_EQ(s.program->book.currentRecord, 5);
        // A book holds 250 records, so 250 - 5 = 245 are left.
        EXPECT_EQ(s.program->book.available, 245);
    }
    EXPECT_EQ(after, kThreeRecords + record(dan) + record(eve));
    // Record 5 shown, browse mode, panel numbers as after a fresh start on that book.
    expectSameScreen(shown,
                     afterAppending(browsedScreen(after, [](Scenario& r) { r.extended(scan::kUp); })));
}

TEST(Append, StatusPanelCountsEachStoredRecordOfTheRun) {
    Scenario s;
    writeFile(kBook, kThreeRecords);
    // A code alone is enough for a record to be stored. The form for the next one opens at once,
    // so "X2" goes straight into its code field.
    s.type("a").type("X1").key(kEnter).key(kEsc);  // Esc in the name field finishes: stored
    s.type("X2").key(kEnter).key(kEsc);
    s.start();
    EXPECT_EQ(s.program->book.lastRecord, 5);
    EXPECT_EQ(s.text(19, 29, 3), " 5 ");
    EXPECT_EQ(s.text(20, 29, 5), " 245 ");
    EXPECT_EQ(s.text(18, 29, 4), " 1  ");
    EXPECT_EQ(s.text(17, 59, 11), "Appending  ");
}

TEST(Append, NothingTypedEndsTheRunWithTheRecordShownBefore) {
    Scenario s;
    writeFile(kBook, kThreeRecords);
    s.extended(scan::kDown);
    s.start();
    // A copy of the screen with record 2 shown, taken before Append overwrites the form. The run
    // must bring back this very picture.
    const ScreenImage before = s.terminal.shown();
    s.type("a");
    // Nine Enters go through the whole form with code, name and phone blank, so nothing is stored
    // and the run ends without an Esc.
    enters(s, 9);
    // resume() carries on with the same program and the keys scripted since start(), so the screen
    // before and after comes from one run.
    s.resume();
    EXPECT_EQ(readFile(kBook), kThreeRecords);
    EXPECT_EQ(s.program->book.lastRecord, 3);
    expectSameScreen(s.terminal.shown(), afterAppending(before));
}

TEST(Append, EscInTheFirstCodeFieldWritesNothing) {
    Scenario s;
    writeFile(kBook, kThreeRecords);
    s.start();
    const ScreenImage before = s.terminal.shown();
    s.type("a").key(kEnter).type("Nobody").key(kEnter);
    s.extended(scan::kUp).extended(scan::kUp).key(kEsc);  // back to the code field, then Esc
    s.resume();
    EXPECT_EQ(readFile(kBook), kThreeRecords);
    expectSameScreen(s.terminal.shown(), afterAppending(before));
}

// Distinct codes and names make a misplaced record visible. A count of 0 gives an empty book.
std::string numberedBook(int records) {
    std::string out;
    for (int n = 1; n <= records; ++n) {
        Fields f{};
        f.code = "N" + std::to_string(n);
        f.name = "Person " + std::to_string(n);
        out += record(f);
    }
    return out;
}

TEST(Append, The250thRecordEndsTheRunAndAppendIsRefusedAfter) {
    // 249 records leave room for exactly one more.
    const std::string before = numberedBook(249);
    Fields last{};
    last.name = "Last One";
    std::string after;
    ScreenImage shown{};
    {
        Scenario s;
        writeFile(kBook, before);
        // One Esc finishes the record. No second one is needed to leave the run, because a full
        // book does not open another form.
        s.type("a").key(kEnter).type("Last One").key(kEnter).key(kEsc);
        // Had either key been accepted, an empty form in Append's mode would be on the screen and
        // the checks below would fail.
        s.type("aA");  // refused: the book is full
        s.start();
        after = readFile(kBook);
        shown = s.terminal.shown();
        EXPECT_EQ(s.program->book.available, 0);
        EXPECT_EQ(s.text(20, 29, 4), " 0  ");
        EXPECT_EQ(s.text(18, 29, 6), " 250  ");
        EXPECT_EQ(s.text(6, 20, 25), "Last One                 ");
    }
    EXPECT_EQ(after, before + record(last));
    expectSameScreen(shown,
                     afterAppending(browsedScreen(after, [](Scenario& r) { r.extended(scan::kUp); })));
}

// A program writes every record at once: a run of appends leaves the whole
// records before the one whose write fails, and the failure names the book.
struct FullDiskCase {
    const char* label;
    long limit;          // largest file size the program may write
    int storedBefore;    // records that reach the file before the failing write
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }

class AppendOnFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(AppendOnFullDisk, FailsNamingTheBookAndKeepsEveryStoredRecord) {
    const FullDiskCase& c = GetParam();
    Scenario s;
    writeFile(kBook, kThreeRecords);
    const Fields ann{"", "Ann", "", "", "", "", "", "", ""};
    const Fields bob{"", "Bob", "", "", "", "", "", "", ""};
    // Esc in the first address line stores Ann; the next line stores Bob the same way, and its
    // last Esc ends the run. If both writes succeed, start() returns normally and the status is 2.
    s.type("a").key(kEnter).type("Ann").key(kEnter).key(kEsc);
    s.key(kEnter).type("Bob").key(kEnter).key(kEsc).key(kEsc);

    const int status = statusUnderFileSizeLimit(c.limit, [&] {
        try {
            s.start();
            return 2;  // the run ended without the failure
        } catch (const storage::FileError& e) {
            return e.file() == kBook ? 0 : 1;
        } catch (...) {
            return 4;
        }
    });
    EXPECT_EQ(status, 0) << "2: no failure, 1: another file named, 4: other error";
    std::string expected = kThreeRecords;
    // Bob is not expected in any case: even the largest limit has no room for him. The file must
    // end on a whole record.
    if (c.storedBefore > 0) expected += record(ann);
    EXPECT_EQ(readFile(kBook), expected);
}

// Three records take 546 bytes. A limit of 637 has room for half of Ann, yet the file must still
// be 546 long afterwards. A limit of 828 takes Ann, at 728, but not Bob, who would need 910.
INSTANTIATE_TEST_SUITE_P(
    Limits, AppendOnFullDisk,
    ::testing::Values(FullDiskCase{"NoRoomForTheFirst", 3 * 182, 0},
                      FullDiskCase{"RoomForHalfTheFirst", 3 * 182 + 91, 0},
                      FullDiskCase{"RoomForOneAndAHalf", 4 * 182 + 100, 1}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) {
        return std::string(info.param.label);
    });

// ---------------------------------------------------------------------------
// A run of appends on a book just made: the book goes again when its first
// entry is abandoned or left blank, and stays once it holds a record.

const std::string kMainBook = "Main.adr";
const std::string kNewBook = "New.ADR";

// Starts on Main.adr, then sets up what Create leaves behind and starts Append.
void appendToNewBook(Scenario& s, const std::function<void(Scenario&)>& keys) {
    writeFile(kMainBook, kThreeRecords);
    // No keys are scripted yet, so this only brings the program up on Main.adr.
    s.start();
    mainscreen::Program& p = *s.program;
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with its
    // own checks.
    ASSERT_TRUE(p.books.add(kNewBook));
    // Books are numbered from 1, so the count right after add() is the number of the new book,
    // here 2. It must be set before openActiveBook(), which goes by it.
    p.books.activeBook = p.books.bookCount;
    // Marks the book as one that may be deleted again. The tests expect the mark to be gone after
    // either outcome, the book deleted or its first record stored.
    p.book.newBookPending = true;
    mainscreen::openActiveBook(p);
    keys(s);
    runFrom(s, Next::Append);
}

struct NewBookCase {
    const char* label;
    std::function<void(Scenario&)> keys;
};

void PrintTo(const NewBookCase& c, std::ostream* os) { *os << c.label; }

class AbandonedNewBook : public ::testing::TestWithParam<NewBookCase> {};

// Giving up the first entry has to undo the creation completely: the file, the place in the list
// and the active book go back to what they were, and Main.adr is open again with its 3 records.
TEST_P(AbandonedNewBook, IsDeletedAndTheFirstBookIsActive) {
    ScreenImage fresh{};
    {
        Scenario reference;
        writeFile(kMainBook, kThreeRecords);
        reference.start();
        fresh = reference.terminal.shown();
    }
    Scenario s;
    appendToNewBook(s, GetParam().keys);
    const mainscreen::Program& p = *s.program;
    EXPECT_FALSE(fileExists(kNewBook));
    EXPECT_EQ(readFile(kMainBook), kThreeRecords);
    EXPECT_EQ(p.books.bookCount, 1);
    EXPECT_EQ(p.books.activeBook, 1);
    EXPECT_FALSE(p.book.newBookPending);
    EXPECT_EQ(p.book.lastRecord, 3);
    // The same screen as a program started on the first book alone.
    expectSameScreen(s.terminal.shown(), afterAppending(fresh));
}

INSTANTIATE_TEST_SUITE_P(
    FirstEntry, AbandonedNewBook,
    ::testing::Values(NewBookCase{"EscInTheCodeField", [](Scenario& s) { s.key(kEsc); }},
                      NewBookCase{"EscInTheCodeFieldAfterTyping",
                                  [](Scenario& s) {
                                      s.key(kEnter).type("Someone").key(kEnter);
                                      // From the first address line back over the name to the code
                                      // field. An accepted name does not save the book when Esc is
                                      // pressed there.
                                      s.extended(scan::kUp).extended(scan::kUp).key(kEsc);
                                  }},
                      NewBookCase{"NothingTyped", [](Scenario& s) { enters(s, 9); }},
                      NewBookCase{"EscWithCodeNamePhoneBlank",
                                  [](Scenario& s) {
                                      // An address alone does not make a record, so this Esc
                                      // counts as an abandoned entry, although pressed outside the
                                      // code field.
                                      s.key(kEnter).key(kEnter).type("1 Some Street").key(kEsc);
                                  }}),
    [](const ::testing::TestParamInfo<NewBookCase>& info) {
        return std::string(info.param.label);
    });

TEST(NewBook, StaysWithItsOneStoredRecord) {
    Scenario s;
    // The first Esc, in the address line, stores the record and thereby keeps the book; the
    // second, in the next form's code field, ends the run.
    appendToNewBook(s, [](Scenario& k) { k.type("N1").key(kEnter).type("First").key(kEnter).key(kEsc).key(kEsc); });
    const mainscreen::Program& p = *s.program;
    Fields first{};
    first.code = "N1";
    first.name = "First";
    EXPECT_EQ(readFile(kNewBook), record(first));
    EXPECT_EQ(readFile(kMainBook), kThreeRecords);
    EXPECT_EQ(p.books.bookCount, 2);
    EXPECT_EQ(p.books.activeBook, 2);
    EXPECT_FALSE(p.book.newBookPending);
    EXPECT_EQ(s.text(17, 29, 8), "New.ADR ");
    EXPECT_EQ(s.text(6, 20, 5), "First");
    EXPECT_EQ(s.text(17, 59, 10), browseMode());
}

TEST(NewBook, FieldIsEditedBlackOnCyan) {
    Scenario s;
    appendToNewBook(s, [](Scenario& k) { k.type("N"); });
    EXPECT_EQ(s.text(17, 59, 11), "Appending  ");
    EXPECT_EQ(s.text(6, 58, 8), "N       ");
    for (int column = 58; column < 66; ++column) EXPECT_EQ(s.attribute(6, column), 48);
    EXPECT_EQ(s.terminal.shownCursor().row, 6);
    EXPECT_EQ(s.terminal.shownCursor().column, 59);
    EXPECT_EQ(s.program->book.lastRecord, 0);
    // While the first entry is still being typed, the new book holds no bytes.
    EXPECT_EQ(readFile(kNewBook), "");
}

// ---------------------------------------------------------------------------
// Long runs keep the stack flat: a full run of appends and thousands of steps
// back to the form start read their keys at the same depth.

class DepthTerminal : public console::HeadlessTerminal {
public:
    console::Key takeKey() override {
        // The address of this call's stack frame stands for the depth at which the program asks
        // for a key. On a stack that grows downwards, a lower address means deeper, hence min for
        // deepest and max for shallowest.
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        // Measured only while a scripted key is left to hand out, so the call that finds the
        // script empty does not count.
        if (keysLeft() > 0) {
            deepest = std::min(deepest, here);
            shallowest = std::max(shallowest, here);
        }
        return HeadlessTerminal::takeKey();
    }
    // Both start at the opposite extreme, so the first key read sets them both.
    std::uintptr_t deepest = UINTPTR_MAX;
    std::uintptr_t shallowest = 0;
};

TEST(RecordEntry, LongRunsKeepTheStackFlat) {
    TempDir dir;
    writeFile(kBook, record(kFirst));
    DepthTerminal terminal;
    terminal.pushText("a");
    // Each entry is a code, Enter and Esc in the name field: 249 records on top of the one in the
    // file. The 250th fills the book and ends the run, so the "m" below reaches the command loop.
    for (int n = 2; n <= 250; ++n) terminal.pushText("R" + std::to_string(n) + "\r\x1b");
    terminal.pushText("m");
    // Enter goes from the code to the name and Up goes back, 10,000 keys within a single Modify.
    // The Esc afterwards falls in the code field and leaves the record unwritten.
    for (int i = 0; i < 5000; ++i) {
        terminal.pushText("\r");
        terminal.pushExtended(scan::kUp);
    }
    terminal.pushText("\x1b");
    mainscreen::Program p(terminal);
    testsupport::runUntilKeysEnd(p, mainscreen::startUp(p, {}));
    EXPECT_EQ(p.book.lastRecord, 250);
    EXPECT_EQ(readFile(kBook).size(), 250u * 182u);
    // If every step nested one call deeper, 10,000 keys would have to fit in 16,384 bytes, less
    // than 2 bytes a step. The limit thus allows for ordinary differences between the places that
    // read keys, but not for recursion.
    EXPECT_LT(terminal.shallowest - terminal.deepest, 16u * 1024u);
}

}  // namespace
