// The File menu and its entries on HeadlessTerminal: the windows, the keys,
// and the bytes of every file they touch (books, .BAK copies, the drives).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/picture.h"
#include "support/records.h"
#include "support/scenario.h"

namespace {

using console::ScreenImage;
using mainscreen::Next;
using testsupport::directoryEntries;
using testsupport::FileSizeLimit;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;
namespace scan = testsupport::scan;
using testsupport::kEnter;
using testsupport::kEsc;

// HeadlessTerminal that keeps every page it was given to show.
class RecordingTerminal : public console::HeadlessTerminal {
public:
    // Holds a copy of each page in the order shown. It grows until a test clears it, so the
    // wasShown helpers look at everything since the start or the last clear, and the second page
    // from the end is the one before the final screen.
    std::vector<ScreenImage> frames;
    // The base class goes first because the copy is read back through shown(); recorded before
    // that call, each frame would be the page shown previously.
    void present(const std::uint8_t* page0, const console::CursorState& cursor) override {
        HeadlessTerminal::present(page0, cursor);
        frames.push_back(shown());
    }
};

// The program on a RecordingTerminal in a fresh directory.
struct Session {
    // The order of these members matters: they are built from the top and destroyed from the
    // bottom. The directory is there before anything runs, and the program goes before the
    // terminal it was built on.
    testsupport::TempDir dir;
    RecordingTerminal terminal;
    // Null until start(), so a test can lay out files, environment and keys before the program
    // exists. book() and books() go through this pointer and may be used only after start().
    std::unique_ptr<mainscreen::Program> program;
    // Set once a run ends by the program leaving rather than by the keys running out. Nothing sets
    // it back, so it tells about all runs of the session together.
    bool exited = false;

    // Builds the program, lets startUp choose where to begin, and runs on from there with the keys
    // already queued. Exceptions pass through to the test. Later keys go through resume() or
    // runFrom(), since a second start() would build a new program.
    void start() {
        program = std::make_unique<mainscreen::Program>(terminal);
        runFrom(mainscreen::startUp(*program, {}));
    }
    // Goes on from the command loop, which the keys before ended in.
    void resume() { runFrom(Next::CommandLoop); }
    // Runs until the queued keys are used up, then leaves the program where it stood. That is how
    // a test can look at an open menu or prompt: it simply queues no key to close it.
    void runFrom(Next next) {
        if (testsupport::runUntilKeysEnd(*program, next)) exited = true;
    }

    // These three only queue input and return the session so that calls can be chained. Nothing is
    // handled until start(), resume() or runFrom() is called.
    Session& type(const std::string& text) { terminal.pushText(text); return *this; }
    // The second member of a key is 0 for an ordinary key and 1 for an extended one. The same code
    // can occur in both kinds, which several tests use to check that the program compares both
    // members.
    Session& key(int code) { terminal.push({static_cast<std::int16_t>(code), 0}); return *this; }
    Session& extended(int scan) { terminal.pushExtended(scan); return *this; }

    // Rows and columns count from 1, and each cell takes two bytes, character then attribute. With
    // 80 columns, row 6 column 9 is cell 5 * 80 + 8 = 408, so its character is at byte 816. A
    // length that passes the right edge goes on into the next row.
    static std::string textOf(const ScreenImage& page, int row, int column, int length) {
        std::string out;
        for (int i = 0; i < length; ++i)
            out += static_cast<char>(page[((row - 1) * console::kColumns + column - 1 + i) * 2]);
        return out;
    }
    std::string text(int row, int column, int length) const {
        return textOf(terminal.shown(), row, column, length);
    }
    // Reads the byte after the character. The low four bits are the foreground and the next three
    // the background, so 15 is foreground 15 on background 0.
    int attribute(int row, int column) const {
        return terminal.shown()[((row - 1) * console::kColumns + column - 1) * 2 + 1];
    }
    // Gives the characters first and then the colours of the same rectangle. In the colour part
    // each letter stands for one attribute, given out in order of first appearance, and the lines
    // at the end say which is which. A new colour near the top therefore shifts the letters after
    // it.
    std::string picture(int top, int left, int bottom, int right) const {
        return testsupport::picture(terminal.shown().data(), top, left, bottom, right) +
               testsupport::attributePicture(terminal.shown().data(), top, left, bottom, right);
    }
    // Whether any page shown since the start held this text at (row, column).
    bool wasShown(int row, int column, const std::string& text) const {
        // Searches the recorded pages rather than the current one, because many windows are gone
        // again by the time the keys run out. The text must match from the given column on, so
        // trailing blanks in an expected text also check that nothing older is left behind it.
        return std::any_of(terminal.frames.begin(), terminal.frames.end(), [&](const ScreenImage& f) {
            return textOf(f, row, column, static_cast<int>(text.size())) == text;
        });
    }
    // Whether any page shown since the start held this text somewhere on the row.
    bool wasShownOnRow(int row, const std::string& text) const {
        return std::any_of(terminal.frames.begin(), terminal.frames.end(), [&](const ScreenImage& f) {
            return textOf(f, row, 1, console::kColumns).find(text) != std::string::npos;
        });
    }
    // Counts pages, not separate windows: a window that stays up through three calls of present()
    // counts three times.
    int framesShowing(int row, int column, const std::string& text) const {
        return static_cast<int>(std::count_if(terminal.frames.begin(), terminal.frames.end(),
                                              [&](const ScreenImage& f) {
            return textOf(f, row, column, static_cast<int>(text.size())) == text;
        }));
    }
    const storage::OpenBook& book() const { return program->book; }
    const storage::BookList& books() const { return program->books; }
};

// Every regular file of the directory with its bytes.
std::map<std::string, std::string> contents(const std::string& path = ".") {
    // A sorted map, so two snapshots compare equal whatever order the directory is listed in.
    std::map<std::string, std::string> out;
    for (const std::string& name : directoryEntries(path)) {
        struct stat st {};
        const std::string full = path + "/" + name;
        // lstat looks at the entry itself, so links are left out instead of being read through,
        // and a FIFO is not opened, which could block. Tests that care about links, FIFOs or
        // folders compare directoryEntries() as well.
        if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[name] = readFile(full);
    }
    return out;
}

struct stat statOf(const std::string& name) {
    // Zeroed first, so that a failed stat, which is reported but does not stop the test, still
    // returns defined values. Links are followed here, unlike in contents().
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st;
}

std::string records(const std::vector<storage::AddressRecord>& list) { return fixture::bytesOf(list); }
// The bytes of a book made of these fixture records, in the order given. At 182 bytes a record,
// numbered({1, 2, 3}) is 546 bytes long.
std::string numbered(std::initializer_list<int> numbers) {
    std::vector<storage::AddressRecord> list;
    for (int n : numbers) list.push_back(fixture::record(n));
    return records(list);
}

// One environment variable set (or unset, with nullopt) while it lives.
struct Setting : testsupport::Environment {
    // A test may put one of these over a fixture member for the same variable. The local one is
    // destroyed first, so the values are put back in the reverse of the order they were set.
    Setting(const char* name, std::optional<std::string> value) : Environment({{name, std::move(value)}}) {}
};

// Base of all the scenarios here. The settings are declared before the session so that they hold
// from before the program is built until after it is gone. A test that wants a drive sets it
// itself.
class BooksTest : public ::testing::Test {
protected:
    fixture::SerialPorts ports{fixture::kOnePort};
    // Both drives begin unset, so the results don't depend on what the machine running the tests
    // has in its environment.
    Setting driveA{"ROLVEX_DRIVE_A", std::nullopt};
    Setting driveB{"ROLVEX_DRIVE_B", std::nullopt};
    Session s;
};

// ---------------------------------------------------------------------------
// The File menu

TEST_F(BooksTest, FileMenuOverTheMainScreen) {
    fixture::writeBook("HOME.ADR", 3);
    s.type("f");
    s.start();
    // The keys ended with the menu open, so this is the menu over the main screen, including its
    // shadow and the parts of the record that show beside it.
    EXPECT_EQ(s.picture(3, 5, 12, 20),
              "|▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓|\n"
              "|▓▓ File Locate M|\n"
              "|▓▓█┌───────┐    |\n"
              "|▓▓█│Use    │e: P|\n"
              "|▓▓█│Create │s: 1|\n"
              "|▓▓█│List   │ :  |\n"
              "|▓▓█│Backup │y: T|\n"
              "|▓▓█│Purge  │    |\n"
              "|▓▓█└───────┘e: 5|\n"
              "|▓▓█   Comment: C|\n"
              "|AAAAAAAAAAAAAAAA|\n"
              "|AABCCCCBBDDDDDBB|\n"
              "|AAEDDDDDDDDDEEEE|\n"
              "|AAEDBDDDDDDDFFGH|\n"
              "|AAEDBDDDDDDDFFEH|\n"
              "|AAEDBDDDDDDDFFEH|\n"
              "|AAEDBDDDDDDDFFGH|\n"
              "|AAEDBDDDDDDDFFEE|\n"
              "|AAEDDDDDDDDDFFEH|\n"
              "|AAEEEFFFFFFFFFEH|\n"
              "A = 1 on 3\nB = 4 on 7\nC = 7 on 0\nD = 0 on 7\nE = 7 on 1\nF = 8 on 0\n"
              "G = 14 on 1\nH = 15 on 1\n");
    // The panel field is ten columns wide. The blanks after the word check that a longer earlier
    // text was overwritten completely.
    EXPECT_EQ(s.text(17, 59, 10), "File      ");
    EXPECT_EQ(s.attribute(17, 59), 15);
}

// How each key leaves the File menu: the screen as it was, and whether the
// main screen was redrawn (only a redraw puts the browse mode back).
struct MenuExit {
    const char* label;
    console::Key key;
    bool redrawn;
};
// GoogleTest calls this to print a parameter in its messages; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const MenuExit& c, std::ostream* os) { *os << c.label; }

// BooksTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class FileMenuExit : public BooksTest, public ::testing::WithParamInterface<MenuExit> {};

TEST_P(FileMenuExit, RestoresTheMainScreen) {
    fixture::writeBook("HOME.ADR", 3);
    // Moves to record 2 before the menu opens. If the key that leaves the menu were also passed on
    // to the main screen, the arrows would move the book away from record 2 and the check below
    // would fail.
    s.extended(scan::kDown);
    s.start();
    // A copy, not a reference, since the terminal's page changes as soon as the program runs
    // again.
    const ScreenImage before = s.terminal.shown();
    s.type("f");
    s.terminal.push(GetParam().key);
    s.resume();
    EXPECT_EQ(testsupport::picture(s.terminal.shown().data()), testsupport::picture(before.data()));
    EXPECT_EQ(testsupport::attributePicture(s.terminal.shown().data()),
              testsupport::attributePicture(before.data()));
    // Compares two truth values, so a redraw that should not have happened fails just as a missing
    // one does.
    EXPECT_EQ(s.program->modeText == mainscreen::browseModeText(), GetParam().redrawn);
    EXPECT_EQ(s.book().currentRecord, 2);
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
}

// The label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. The last case sends an extended key whose code equals the letter U: it must close
// the menu like any other key and not choose Use.
INSTANTIATE_TEST_SUITE_P(
    Keys, FileMenuExit,
    ::testing::Values(MenuExit{"Esc", {kEsc, 0}, false}, MenuExit{"x", {'x', 0}, true},
                      MenuExit{"Enter", {kEnter, 0}, true}, MenuExit{"Up", {scan::kUp, 1}, true},
                      MenuExit{"F1", {scan::kF1, 1}, true},
                      MenuExit{"ExtendedCodeOfU", {'U', 1}, true}),
    [](const ::testing::TestParamInfo<MenuExit>& info) { return std::string(info.param.label); });

TEST_F(BooksTest, ArrowsWalkTheRingBetweenQuitAndTheFileMenu) {
    fixture::writeBook("HOME.ADR", 3);
    s.start();
    // This is the record text lying where the menu will put "Use". It is checked beforehand so
    // that finding it again at the end means the File menu was really taken away.
    ASSERT_EQ(s.text(6, 9, 7), "     Na");
    // Quit's Right opens the File menu, whose Left opens Quit again.
    s.type("q").extended(scan::kRight).extended(scan::kLeft);
    s.resume();
    EXPECT_TRUE(s.wasShown(6, 9, "Use    "));
    EXPECT_TRUE(s.wasShown(17, 59, "File      "));
    EXPECT_EQ(s.text(6, 70, 3), "Yes");
    // The highlight is now on Quit's letter, while File's letter, checked last, has its normal
    // menu colour again: only one menu title is marked at a time.
    EXPECT_EQ(s.attribute(4, 69), mainscreen::colour::kHighlight);
    EXPECT_EQ(s.text(6, 9, 7), "     Na");  // the File menu is gone from under it
    EXPECT_EQ(s.attribute(4, 8), mainscreen::colour::kMenuLetter);
}

// Locate has no pull-down: the arrow passes on to the Sort menu.
TEST_F(BooksTest, RightArrowHandsTheArrowOnToLocate) {
    fixture::writeBook("HOME.ADR", 3);
    s.start();
    s.type("f").extended(scan::kRight);
    s.resume();
    // The arrow that closed the File menu is kept here for the next entry to act on. The screen
    // then shows the Sort menu, so one key press was passed along past Locate.
    EXPECT_EQ(s.program->handoverKey, (console::Key{scan::kRight, 1}));
    EXPECT_EQ(s.text(17, 59, 10), "Sort      ");
    EXPECT_EQ(s.text(6, 51, 5), "Code ");
}

// ---------------------------------------------------------------------------
// Use and List, on three books of which the second is active.

class UseTest : public BooksTest {
protected:
    // Leaves every derived test at the same point: three books in the list, BBB active and on
    // record 2. The second Down comes after Enter, so it moves in the book and not in the window.
    // All keys are used up here, so the tests go on with resume(), and a failed ASSERT keeps the
    // test body from running.
    void SetUp() override {
        fixture::writeBook("AAA.ADR", 2);
        fixture::writeBook("BBB.ADR", 3);
        fixture::writeBook("Ccc.adr", 4);
        // Into BBB, then to its record 2.
        s.type("fu").extended(scan::kDown).key(kEnter).extended(scan::kDown);
        s.start();
        ASSERT_EQ(s.books().active(), "BBB.ADR");
        ASSERT_EQ(s.book().currentRecord, 2);
    }
    // Finds the pointer among the three book rows: 1 to 3 for the row that has it, 0 when no row
    // has it, -1 when more than one does. A pointer that was drawn anew but not wiped from its old
    // row thus fails instead of passing as the first match.
    int triangleRow() const {
        int found = 0;
        for (int row = 6; row <= 8; ++row) {
            const char c = s.text(row, 9, 1)[0];
            // Character 16 is the right-pointing triangle. Screen row 6 holds the first book,
            // hence row - 5.
            if (c == 16) found = found == 0 ? row - 5 : -1;
            else EXPECT_EQ(c, ' ') << "row " << row;
        }
        return found;
    }
};

TEST_F(UseTest, ListsTheBooksWithThePointerOnTheFirst) {
    s.type("fu");
    s.resume();
    // BBB is the active book, yet the pointer begins on AAA: the window always opens on the first
    // entry of the list.
    EXPECT_EQ(s.picture(5, 8, 10, 20),
              "|┌──────────┐ |\n"
              "|│►AAA      │P|\n"
              "|│ BBB      │2|\n"
              "|│ Ccc      │ |\n"
              "|└──────────┘T|\n"
              "|│Purge  │    |\n"
              "|AAAAAAAAAAAAB|\n"
              "|ACAAAAAAAAAAD|\n"
              "|AAAAAAAAAAAAD|\n"
              "|AAAAAAAAAAAAD|\n"
              "|AAAAAAAAAAAAD|\n"
              "|ACDDDDDDDDDDD|\n"
              "A = 0 on 7\nB = 7 on 1\nC = 4 on 7\nD = 8 on 0\n");
    EXPECT_EQ(s.text(17, 59, 10), "Use       ");
}

// The keys are pressed after the Use window has opened, and pointer is the row expected
// afterwards, counted from 1.
struct PointerCase {
    const char* label;
    std::vector<console::Key> keys;
    int pointer;
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.label; }

class UsePointer : public UseTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(UsePointer, MovesAndWraps) {
    s.type("fu");
    for (const console::Key& k : GetParam().keys) s.terminal.push(k);
    s.resume();
    EXPECT_EQ(triangleRow(), GetParam().pointer);
}

const console::Key kUpKey{scan::kUp, 1}, kDownKey{scan::kDown, 1};
// With three books Up goes from 1 to 3 and then to 2, and three times Down goes 2, 3, 1. The last
// case moves to row 2 and then sends keys that must leave it there, among them Enter and Esc codes
// marked as extended, which neither choose nor close.
INSTANTIATE_TEST_SUITE_P(
    Keys, UsePointer,
    ::testing::Values(
        PointerCase{"Start", {}, 1}, PointerCase{"Down", {kDownKey}, 2},
        PointerCase{"UpWrapsToTheLast", {kUpKey}, 3},
        PointerCase{"DownWrapsToTheFirst", {kDownKey, kDownKey, kDownKey}, 1},
        PointerCase{"UpFromTheLast", {kUpKey, kUpKey}, 2},
        PointerCase{"OtherKeysDoNothing",
                    {kDownKey, {scan::kLeft, 1}, {scan::kRight, 1}, {'x', 0}, {'U', 0},
                     {scan::kF1, 1}, {scan::kPgDn, 1}, {' ', 0}, {kEnter, 1}, {kEsc, 1}},
                    2}),
    [](const ::testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.label); });

TEST_F(UseTest, EnterOpensTheChosenBookAtRecordOne) {
    s.type("fu").extended(scan::kUp).key(kEnter);
    s.resume();
    // activeBook counts from 1, so 3 is the third name in the list. A value taken from it must be
    // lowered by one before it is used on slots.
    EXPECT_EQ(s.books().activeBook, 3);
    EXPECT_EQ(s.book().file.name(), "Ccc.adr");
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_EQ(s.book().lastRecord, 4);
    EXPECT_EQ(s.text(17, 29, 3), "Ccc");
    EXPECT_EQ(s.text(6, 20, 8), "Person 1");
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
}

TEST_F(UseTest, EnterOnTheActiveBookReopensItAtRecordOne) {
    // The pointer starts on the first book, so one Down reaches the active one. That it was
    // reopened shows in the record number, which was 2 before.
    s.type("fu").extended(scan::kDown).key(kEnter);
    s.resume();
    EXPECT_EQ(s.books().active(), "BBB.ADR");
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_TRUE(s.book().file.isOpen());
}

TEST_F(UseTest, EscKeepsTheActiveBookAndRedraws) {
    const ScreenImage before = s.terminal.shown();
    // Two Downs take the pointer to the third book, so Esc has a changed choice to discard. Unlike
    // Esc in the File menu itself, this one goes through a redraw and puts the browse mode back.
    s.type("fu").extended(scan::kDown).extended(scan::kDown).key(kEsc);
    s.resume();
    EXPECT_EQ(s.books().active(), "BBB.ADR");
    EXPECT_EQ(s.book().currentRecord, 2);
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    EXPECT_EQ(testsupport::picture(s.terminal.shown().data()), testsupport::picture(before.data()));
}

TEST_F(UseTest, ABookHeldByAnotherProgramIsNotOpened) {
    // flock belongs to the open file and not to the process, so a second open in this same process
    // counts as another holder. The descriptor has to stay open until the checks on the running
    // program are done, since closing it gives the lock up.
    const int other = open("Ccc.adr", O_RDWR);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const ScreenImage before = s.terminal.shown();
    s.type("fu").extended(scan::kUp).key(kEnter).key('x');
    s.resume();
    // The window named the book and waited for a key.
    EXPECT_TRUE(s.wasShown(8, 21, "\xDB Ccc.adr: in use by another program \xDB"));
    EXPECT_EQ(s.books().active(), "BBB.ADR");
    EXPECT_EQ(s.book().currentRecord, 2);
    EXPECT_TRUE(s.book().file.isOpen());
    EXPECT_EQ(testsupport::picture(s.terminal.shown().data()), testsupport::picture(before.data()));
    // The key that closed the window went no further: the loop goes on.
    s.extended(scan::kDown);
    s.resume();
    EXPECT_EQ(s.book().currentRecord, 3);
    close(other);
    EXPECT_EQ(readFile("Ccc.adr"), numbered({1, 2, 3, 4}));
}

TEST_F(BooksTest, UseWithOneBook) {
    s.type("fu").extended(scan::kUp).extended(scan::kDown);
    s.start();  // no book: Address1.adr is made
    // The literal is split after the escape because A and d are hexadecimal digits and would
    // otherwise be read as part of it.
    EXPECT_EQ(s.text(6, 9, 10), "\x10" "Address1 ");
    EXPECT_EQ(s.text(7, 9, 10), std::string(10, '\xC4'));  // the frame right under it
    s.key(kEnter);
}

TEST_F(BooksTest, UseReopensTheOnlyBookAtRecordOne) {
    fixture::writeBook("HOME.ADR", 3);
    // Two Downs lead to record 3, so that being on record 1 afterwards can only come from the book
    // having been opened again.
    s.extended(scan::kDown).extended(scan::kDown);
    s.type("fu").extended(scan::kDown).key(kEnter);
    s.start();
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_EQ(s.text(6, 20, 8), "Person 1");
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
}

TEST_F(BooksTest, ListShowsTheNamesWithoutExtensionsAndClosesOnAnyKey) {
    fixture::writeBook("HOME.ADR", 3);
    fixture::writeBook("a.b.adr", 1);
    fixture::writeBook("Longer-than-nine.adr", 1);
    s.extended(scan::kDown);
    s.start();
    const std::map<std::string, std::string> files = contents();
    const ScreenImage before = s.terminal.shown();
    // One session goes through all four keys, so each round also checks that the one before left
    // the program in the command loop. An arrow or Enter here only closes the list and has no
    // second effect.
    for (const console::Key key : {console::Key{'x', 0}, console::Key{scan::kLeft, 1},
                                   console::Key{kEsc, 0}, console::Key{kEnter, 0}}) {
        SCOPED_TRACE(key.code);
        // Without this the later rounds would find the window in the pages of the first one and
        // pass without showing anything.
        s.terminal.frames.clear();
        s.type("fl");
        s.terminal.push(key);
        s.resume();
        EXPECT_TRUE(s.wasShown(6, 10, "\xB3 HOME     \xB3"));
        EXPECT_TRUE(s.wasShown(7, 10, "\xB3 Longer-th\xB3"));  // cut at the frame
        // The name ends at its first dot, so a.b.adr is listed as "a". Lower case comes after
        // upper case in the list.
        EXPECT_TRUE(s.wasShown(8, 10, "\xB3 a        \xB3"));
        EXPECT_TRUE(s.wasShown(17, 59, "List      "));
        EXPECT_EQ(testsupport::picture(s.terminal.shown().data()), testsupport::picture(before.data()));
        EXPECT_EQ(s.book().currentRecord, 2);
        EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    }
    EXPECT_EQ(contents(), files);
}

// A book name in UTF-8 is shown in PC characters, as on the status panel.
TEST_F(BooksTest, NamesInUtf8AreShownInPcCharacters) {
    // Hexadecimal escapes end where a literal ends: "\xc3\xaf" "c" is two letters.
    const std::string name = "\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9";
    // The same seven letters take eleven bytes in UTF-8 but seven here, one to a cell. The two
    // blanks expected after them check that the width was counted in letters and not in bytes.
    const std::string shown = "\x9a" "n" "\x8b" "c" "\x94" "d" "\x82";
    fixture::writeBook(name + ".adr", 2);
    s.type("fl").key(kEsc).type("fu").key(kEsc).type("fp");
    s.start();
    EXPECT_TRUE(s.wasShown(6, 12, shown + "  "));  // List
    EXPECT_TRUE(s.wasShown(6, 10, shown + "  "));  // Use
    EXPECT_TRUE(s.wasShown(7, 24, "The backup file " + shown + ".BAK is"));
    // Only the display is converted; the file on disk keeps the UTF-8 bytes of the book's own
    // name.
    EXPECT_EQ(readFile(name + ".BAK"), numbered({1, 2}));
}

// ---------------------------------------------------------------------------
// Create

// One record typed into Append's form: code, name, then Enter through the rest.
Session& typeRecord(Session& s, const std::string& code, const std::string& name) {
    s.type(code).key(kEnter).type(name);
    // One Enter left the code field above. These remaining kFieldCount - 1 leave the name and
    // every field after it, so the last one finishes the record. The form then waits for another
    // record, which is why callers add Esc.
    for (int i = 1; i < storage::kFieldCount; ++i) s.key(kEnter);
    return s;
}

TEST_F(BooksTest, CreateAsksForTheName) {
    fixture::writeBook("HOME.ADR", 3);
    s.type("fcfri");
    s.start();
    EXPECT_EQ(s.picture(5, 8, 11, 20),
              "|┌──────────┐ |\n"
              "|│Enter the │P|\n"
              "|│file name │1|\n"
              "|│below.    │ |\n"
              "|│          │T|\n"
              "|│ fri      │ |\n"
              "|└──────────┘5|\n"
              "|AAAAAAAAAAAAB|\n"
              "|AAAAAAAAAAAAC|\n"
              "|AAAAAAAAAAAAC|\n"
              "|AAAAAAAAAAAAC|\n"
              "|AAAAAAAAAAAAC|\n"
              "|AADDDDDDDDAAC|\n"  // the editor shows its field inverted
              "|AAAAAAAAAAAAC|\n"
              "A = 0 on 7\nB = 7 on 1\nC = 8 on 0\nD = 7 on 0\n");
    EXPECT_EQ(s.text(17, 59, 10), "Create    ");
    EXPECT_TRUE(s.terminal.shownCursor().visible);
    // The field begins in column 10, and after the three letters "fri" the cursor stands at 10 + 3
    // = 13.
    EXPECT_EQ(s.terminal.shownCursor().row, 10);
    EXPECT_EQ(s.terminal.shownCursor().column, 13);
}

TEST_F(BooksTest, CreateAddsTheBookLastAndGoesIntoAppend) {
    fixture::writeBook("HOME.ADR", 3);
    fixture::writeBook("WORK.ADR", 1);
    s.type("fcfriends").key(kEnter);
    s.start();
    EXPECT_EQ(s.books().bookCount, 3);
    // slots counts from 0, so slots[2] is the book that activeBook calls 3. The typed name is put
    // in upper case and given its extension.
    EXPECT_EQ(s.books().slots[2], "FRIENDS.ADR");
    EXPECT_EQ(s.books().activeBook, 3);
    // The new book is already an empty file on disk and already in the list, but newBookPending
    // marks it as provisional until a record is stored. The 250 free records are the whole
    // capacity of a book.
    EXPECT_EQ(s.book().lastRecord, 0);
    EXPECT_EQ(s.book().available, 250);
    EXPECT_TRUE(s.book().newBookPending);
    EXPECT_EQ(s.program->modeText, "Appending  ");
    EXPECT_EQ(readFile("FRIENDS.ADR"), "");
    EXPECT_EQ(s.text(17, 29, 8), "FRIENDS.");

    // The first record stored keeps the book.
    typeRecord(s, "PAL", "Pat Friend").key(kEsc);
    // The keys ran out inside Append, so the run has to go on from there. resume() would start the
    // command loop and take the letters of the record as commands.
    s.runFrom(Next::Append);
    EXPECT_EQ(readFile("FRIENDS.ADR"), records({testsupport::recordOf({"PAL", "Pat Friend"})}));
    EXPECT_FALSE(s.book().newBookPending);
    EXPECT_EQ(s.text(19, 59, 2), "3 ");
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
    // Use lists it last, the list left in its order.
    s.type("fu");
    s.resume();
    EXPECT_EQ(s.text(8, 10, 7), "FRIENDS");
}

TEST_F(BooksTest, ANameWithBlanksKeepsAllButTheTrailingOnes) {
    // Only the three blanks at the end are dropped; the leading one and the one in the middle
    // become part of the file name.
    s.type("fc a b   ").key(kEnter);
    s.start();
    EXPECT_EQ(s.books().active(), " A B.ADR");
    EXPECT_TRUE(fileExists(" A B.ADR"));
}

// A book's name keeps to ASCII even where the record fields take PC letters:
// the u umlaut (129, as the keyboard gives it) rings and is left out.
TEST_F(BooksTest, ANameTakesNoLetterBeyondAscii) {
    s.start();
    // Bells are compared with the count before the typing, so a bell rung during start-up would
    // not disturb the result. One more bell also means that the other letters were taken silently.
    const int bells = s.terminal.bells();
    s.type("fcm\x81ller").key(kEnter);
    s.resume();
    EXPECT_EQ(s.terminal.bells(), bells + 1);
    EXPECT_EQ(s.books().active(), "MLLER.ADR");
    EXPECT_TRUE(fileExists("MLLER.ADR"));
}

struct Abandon {
    const char* label;
    // A function and not a plain text, because the ways out mix typed letters with Enter and Esc.
    // It only queues keys; the test runs them.
    std::function<void(Session&)> keys;  // after f and c
};
void PrintTo(const Abandon& c, std::ostream* os) { *os << c.label; }

class CreateAbandoned : public BooksTest, public ::testing::WithParamInterface<Abandon> {};

TEST_P(CreateAbandoned, LeavesTheListAndTheDirectoryAsTheyWere) {
    fixture::writeBook("HOME.ADR", 3);
    fixture::writeBook("WORK.ADR", 2);
    s.extended(scan::kDown);  // HOME record 2
    s.start();
    // Taken after start() because the program writes a file of its own, rolvex.prm, into the
    // directory while starting.
    const std::map<std::string, std::string> files = contents();
    s.type("fc");
    GetParam().keys(s);
    s.resume();
    EXPECT_EQ(contents(), files);
    EXPECT_EQ(s.books().bookCount, 2);
    // The third slot is empty again, not just left out of the count: a name remaining there could
    // turn up when the next book is added.
    EXPECT_EQ(s.books().slots[2], "");
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    EXPECT_EQ(s.text(19, 59, 2), "2 ");
    EXPECT_TRUE(s.book().file.isOpen());
    EXPECT_FALSE(s.book().newBookPending);
    // Still a working book: browsing goes on.
    s.extended(scan::kDown);
    s.resume();
    EXPECT_NE(s.book().currentRecord, 0);
}

// The first three give no name, so no file is made at all. The other three confirm a name and get
// as far as Append, where the empty book exists both in the directory and in the list and has to
// be taken out of both.
INSTANTIATE_TEST_SUITE_P(
    Ways, CreateAbandoned,
    ::testing::Values(
        Abandon{"EscAtThePrompt", [](Session& s) { s.type("friends").key(kEsc); }},
        Abandon{"EnterOnNoName", [](Session& s) { s.key(kEnter); }},
        Abandon{"EnterOnBlanks", [](Session& s) { s.type("   ").key(kEnter); }},
        Abandon{"EscAtTheFirstField", [](Session& s) { s.type("friends").key(kEnter).key(kEsc); }},
        Abandon{"NoCodeNameOrPhone",
                [](Session& s) {
                    s.type("friends").key(kEnter);
                    for (int i = 0; i < storage::kFieldCount; ++i) s.key(kEnter);
                }},
        Abandon{"EscAfterAnotherField",
                [](Session& s) { s.type("friends").key(kEnter).key(kEnter).type("x").key(kEsc); }}),
    [](const ::testing::TestParamInfo<Abandon>& info) { return std::string(info.param.label); });

TEST_F(BooksTest, CreateAbandonedOpensTheFirstBookAgain) {
    fixture::writeBook("HOME.ADR", 3);
    fixture::writeBook("WORK.ADR", 2);
    s.type("fu").extended(scan::kDown).key(kEnter);  // WORK active
    s.type("fcnew").key(kEnter).key(kEsc);
    s.start();
    // WORK was active when Create was chosen, but giving up the new book goes back to the first
    // one in the list and not to the one used before.
    EXPECT_EQ(s.books().activeBook, 1);
    EXPECT_EQ(s.book().file.name(), "HOME.ADR");
    EXPECT_FALSE(fileExists("NEW.ADR"));
}

// Names that Create refuses: a beep, the typed text stays in the prompt, and
// no file changes.
struct Refusal {
    const char* label;
    const char* typed;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.label; }

class CreateRefuses : public BooksTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CreateRefuses, TheNameAndKeepsItForChanging) {
    fixture::writeBook("Home.adr", 3);
    mkdir("sub", 0755);
    fixture::writeBook("sub/X.ADR", 1);
    mkdir("Folder.Adr", 0755);                  // not a book, but the name is taken
    ASSERT_EQ(symlink("nowhere/at/all", "LINK.ADR"), 0);     // nor is a dangling link
    writeFile("notes.adr.txt", "not a book");  // a name that only begins the same is free
    s.start();
    const std::map<std::string, std::string> files = contents();
    // contents() passes over folders and links, so the plain list of names is needed to notice
    // that Folder.Adr or LINK.ADR was touched.
    const std::vector<std::string> names = directoryEntries();
    const int bells = s.terminal.bells();
    s.type("fc").type(GetParam().typed).key(kEnter);
    s.resume();
    // Exactly one bell for the whole entry: dots and slashes are accepted while typing, and the
    // refusal comes only with Enter.
    EXPECT_EQ(s.terminal.bells(), bells + 1);
    std::string shown = GetParam().typed;
    // The prompt keeps the name as it was typed, without the upper case or extension. Filled with
    // blanks to the eight columns compared, "sub/x" is followed by three blanks.
    shown.resize(8, ' ');
    EXPECT_EQ(s.text(10, 10, 8), shown);
    EXPECT_EQ(s.text(17, 59, 10), "Create    ");
    EXPECT_EQ(contents(), files);
    EXPECT_EQ(directoryEntries(), names);
    EXPECT_EQ(contents("sub"), (std::map<std::string, std::string>{{"X.ADR", numbered({1})}}));
    EXPECT_EQ(s.books().bookCount, 1);
}

// The first four names are taken by something in the directory, compared without regard to case,
// even where that is no book. The others contain a dot or a slash and could lead out of the folder
// or change the extension.
INSTANTIATE_TEST_SUITE_P(
    Names, CreateRefuses,
    ::testing::Values(Refusal{"BookInAnotherCase", "home"}, Refusal{"BookInTheSameCase", "HOME"},
                      Refusal{"ADirectory", "folder"}, Refusal{"ADanglingLink", "link"},
                      Refusal{"Slash", "sub/x"}, Refusal{"Parent", "../x"},
                      Refusal{"Dot", "a.b"}, Refusal{"TrailingDot", "notes."},
                      Refusal{"OnlyDots", ".."}, Refusal{"Root", "/"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(BooksTest, ARefusedNameCanBeChangedAndTaken) {
    fixture::writeBook("HOME.ADR", 3);
    // The first Enter is refused with one beep and leaves "home" in the prompt. Ctrl-Home clears
    // the field, so what is entered next is "homr" alone and not an addition to the old text.
    s.type("fchome").key(kEnter).extended(scan::kCtrlHome).type("homr").key(kEnter);
    s.start();
    EXPECT_EQ(s.terminal.bells(), 1);
    EXPECT_EQ(s.books().active(), "HOMR.ADR");
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
    EXPECT_EQ(readFile("HOMR.ADR"), "");
}

TEST_F(BooksTest, WithEightBooksCClosesTheMenuLikeAnyKey) {
    // Eight books fill the list, so c opens no prompt. It then counts as any other key: the menu
    // closes and the main screen is redrawn.
    for (int i = 1; i <= 8; ++i) fixture::writeBook("B" + std::to_string(i) + ".ADR", 1);
    s.extended(scan::kDown);
    s.start();
    const ScreenImage before = s.terminal.shown();
    const std::map<std::string, std::string> files = contents();
    s.type("fc");
    s.resume();
    EXPECT_EQ(s.books().bookCount, 8);
    EXPECT_EQ(contents(), files);
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    EXPECT_EQ(testsupport::picture(s.terminal.shown().data()), testsupport::picture(before.data()));
}

TEST_F(BooksTest, CreateInADirectoryThatRefusesNewFilesNamesTheReason) {
    // Root is not held back by the permission bits, so the failure this test needs would not
    // occur.
    if (geteuid() == 0) GTEST_SKIP() << "root may write into any directory";
    fixture::writeBook("HOME.ADR", 3);
    s.start();
    // Only after start(), which writes into the directory itself. The permission is given back
    // before the checks, because a directory that can't be written can't be emptied either.
    chmod(".", 0555);
    s.type("fcnew").key(kEnter).key('x');
    s.resume();
    chmod(".", 0755);
    EXPECT_TRUE(s.wasShown(8, 23, "NEW.ADR: Permission denied"));
    EXPECT_EQ(s.books().bookCount, 1);
    EXPECT_EQ(s.books().active(), "HOME.ADR");
    EXPECT_FALSE(fileExists("NEW.ADR"));
}

// ---------------------------------------------------------------------------
// Purge

const struct timespec kBookTime = {1000000000, 250000000};  // long before any test run

void setModificationTime(const std::string& name) {
    // The pair is access time and modification time; hasBookTime() looks at the second only. The
    // quarter of a second in kBookTime makes a copy that keeps whole seconds only fail the
    // comparison.
    const struct timespec times[2] = {kBookTime, kBookTime};
    // Inside a helper ASSERT leaves only the helper. The failure is recorded, but the calling test
    // goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

bool hasBookTime(const std::string& name) {
    struct stat st {};
    // A missing file gives false and not an error, so the check also fails when the copy was never
    // made.
    return stat(name.c_str(), &st) == 0 && st.st_mtim.tv_sec == kBookTime.tv_sec &&
           st.st_mtim.tv_nsec == kBookTime.tv_nsec;
}

// The five-record book with records 2 and 4 marked: by Erase, and by a code
// typed to begin with the marker's letters.
std::vector<storage::AddressRecord> fiveRecords() {
    std::vector<storage::AddressRecord> list;
    for (int i = 1; i <= 5; ++i) list.push_back(fixture::record(i));
    // The list counts from 0, so list[1] is record 2 and list[3] is record 4. The lower-case
    // "purge1" checks that the marker is recognized in any case and with further characters after
    // it.
    list[1].erase();
    list[3].setField(storage::Code, "purge1");
    list[4].setField(storage::Zip, "99999-1234ZZ");  // every byte of a kept record stays
    return list;
}

class PurgeTest : public BooksTest {
protected:
    // The time is set last because writing the file would change it. The two Downs move away from
    // record 1, so that a return to it after Purge shows that the book was opened again.
    void startOn(const std::vector<storage::AddressRecord>& book) {
        fixture::writeBook("HOME.ADR", book);
        chmod("HOME.ADR", 0640);
        setModificationTime("HOME.ADR");
        s.extended(scan::kDown).extended(scan::kDown);
        s.start();
    }
};

TEST_F(PurgeTest, KeepsTheUnmarkedRecordsInTheirOrderAndBacksUpTheBook) {
    const auto book = fiveRecords();
    startOn(book);
    s.type("fp");
    s.resume();
    EXPECT_EQ(readFile("HOME.ADR"), records({book[0], book[2], book[4]}));
    EXPECT_EQ(readFile("HOME.BAK"), records(book));
    EXPECT_TRUE(hasBookTime("HOME.BAK"));  // the book's time, not the Purge's
    // The mask drops the file type and keeps the permission bits, so the values can be compared
    // with the mode set in startOn().
    EXPECT_EQ(statOf("HOME.ADR").st_mode & 07777, 0640u);
    EXPECT_EQ(statOf("HOME.BAK").st_mode & 07777, 0640u);
    // Besides the book and its backup only the program's own rolvex.prm is there: no working file
    // is left behind.
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK", "rolvex.prm"}));
    // The window and its final count.
    EXPECT_TRUE(s.wasShown(7, 24, "The backup file HOME.BAK is"));
    EXPECT_TRUE(s.wasShown(8, 24, "being created. "));
    EXPECT_TRUE(s.wasShown(17, 59, "Purge     "));
    // The final page is the main screen drawn again, so the finished window is the one before it.
    // This is a reference into frames and is valid only until the program shows another page, so
    // it must be used before the next resume().
    const ScreenImage& last = s.terminal.frames.at(s.terminal.frames.size() - 2);
    EXPECT_EQ(Session::textOf(last, 9, 24, 32), "Now Purging deleted records from");
    EXPECT_EQ(Session::textOf(last, 10, 24, 16), "active file. 2  ");
    // Back on the main screen: record 1 of the three, the panel counted anew.
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_EQ(s.book().lastRecord, 3);
    // Three of the five records are left, and 250 - 3 = 247 are free.
    EXPECT_EQ(s.book().available, 247);
    EXPECT_EQ(s.text(6, 20, 8), "Person 1");
    EXPECT_EQ(s.text(19, 29, 3), " 3 ");
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    // Browsing goes on in the purged book, which is still held against others.
    s.extended(scan::kUp);
    s.resume();
    EXPECT_EQ(s.text(6, 20, 8), "Person 5");
    const int other = open("HOME.ADR", O_RDONLY);
    // A lock that had stayed with the old file would not cover the rebuilt book, and this call
    // would succeed. Its failure shows that the lock is on the file now bearing the name.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    close(other);
}

TEST_F(PurgeTest, ABookWithoutMarkedRecordsStaysAndGetsAFreshBackup) {
    startOn({fixture::record(1), fixture::record(2)});
    // The backup is made before it matters whether any record goes, so the older one is replaced
    // even though the book itself stays the same.
    writeFile("HOME.BAK", "an older backup");
    s.type("fp");
    s.resume();
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2}));
    EXPECT_EQ(readFile("HOME.BAK"), numbered({1, 2}));
    EXPECT_EQ(s.book().lastRecord, 2);
}

TEST_F(PurgeTest, ABookOfMarkedRecordsOnlyGetsTheIntroductoryRecord) {
    std::vector<storage::AddressRecord> book = {fixture::record(1, "PURGED"), fixture::record(2),
                                               fixture::record(3, "Purge")};
    book[1].erase();
    startOn(book);
    s.type("fp");
    s.resume();
    // A purge that removes everything does not leave an empty book: one introductory record is put
    // in, so there is still a record to show.
    EXPECT_EQ(readFile("HOME.ADR"), records({storage::AddressRecord::introductory()}));
    EXPECT_EQ(readFile("HOME.BAK"), records(book));
    EXPECT_EQ(s.book().lastRecord, 1);
    // The count follows "active file." in columns 24 to 35, so column 36 is the blank before the
    // 3. All three marked records are counted, not the one put in.
    EXPECT_EQ(Session::textOf(s.terminal.frames.at(s.terminal.frames.size() - 2), 10, 36, 3), " 3 ");
}

TEST_F(PurgeTest, APartialLastRecordIsKeptBlankFilled) {
    fixture::writeBook("HOME.ADR", {fixture::record(1)});
    // The tail of 100 bytes is more than half of 182 and counts as a record. Purge fills it with
    // 82 blanks, making the book 364 bytes, while the backup keeps the 282 bytes exactly as they
    // were.
    std::string bytes = readFile("HOME.ADR") + numbered({2}).substr(0, 100);
    writeFile("HOME.ADR", bytes);
    s.type("fp");
    s.start();
    std::string second = numbered({2}).substr(0, 100) + std::string(82, ' ');
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1}) + second);
    EXPECT_EQ(readFile("HOME.BAK"), bytes);
}

TEST_F(PurgeTest, AFailedBackupLeavesTheBookAsItWasAndSaysWhy) {
    const auto book = fiveRecords();
    startOn(book);
    writeFile("HOME.BAK", "the older backup");
    s.type("fp").key('x');
    {
        // The limit lasts for this block only, so it is lifted before the checks. Five records of
        // 182 bytes are the 910 that don't fit.
        FileSizeLimit limit(500);  // the copy of 910 bytes breaks off
        s.resume();
    }
    EXPECT_TRUE(s.wasShownOnRow(8, " HOME.BAK: File too large "));
    EXPECT_EQ(readFile("HOME.ADR"), records(book));
    EXPECT_TRUE(hasBookTime("HOME.ADR"));
    // The old backup survives a copy that broke off, and the listing below shows no third file.
    // The book itself is changed only after the backup has succeeded.
    EXPECT_EQ(readFile("HOME.BAK"), "the older backup");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK", "rolvex.prm"}));
    EXPECT_EQ(s.book().lastRecord, 5);
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_TRUE(s.book().file.isOpen());
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
}

TEST_F(PurgeTest, ABackupNameThatIsTheBookItselfIsRefused) {
    const auto book = fiveRecords();
    fixture::writeBook("HOME.ADR", book);
    ASSERT_EQ(symlink("HOME.ADR", "HOME.BAK"), 0);  // were it copied over, the purge would lose records 2 and 4
    s.type("fp").key('x');
    s.start();
    EXPECT_TRUE(s.wasShownOnRow(8, " HOME.BAK: Invalid argument "));
    EXPECT_EQ(readFile("HOME.ADR"), records(book));
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK", "rolvex.prm"}));
}

TEST_F(PurgeTest, ALinkedBookIsPurgedBesideTheFileItNames) {
    mkdir("real", 0755);
    fixture::writeBook("real/home.adr", fiveRecords());
    ASSERT_EQ(symlink("real/home.adr", "HOME.ADR"), 0);
    s.type("fp");
    s.start();
    struct stat st {};
    // lstat, because the question is whether HOME.ADR is still a link. Putting the rebuilt book
    // straight over that name would turn it into a file and leave the real book unpurged.
    ASSERT_EQ(lstat("HOME.ADR", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const auto book = fiveRecords();
    EXPECT_EQ(readFile("real/home.adr"), records({book[0], book[2], book[4]}));
    EXPECT_EQ(directoryEntries("real"), (std::vector<std::string>{"home.adr"}));
    // The backup goes beside the name the program knows, here the link, while the rebuilt book
    // goes into the folder of the file it points to.
    EXPECT_EQ(readFile("HOME.BAK"), records(book));
}

TEST_F(PurgeTest, ABookThatIsNotARegularFileIsRefused) {
    fixture::writeBook("HOME.ADR", 2);
    // The program opens the proper book first and finds the device only when Purge looks the name
    // up again.
    s.start();
    // Another program puts something else under the book's name.
    rename("HOME.ADR", "SAVED.ADR");
    ASSERT_EQ(symlink("/dev/null", "HOME.ADR"), 0);
    s.type("fp").key('x');
    // After the window, the book is opened again by its name, which holds no
    // book now: that ends the program with the reason, as any book would
    // that cannot be opened.
    try {
        s.resume();
        ADD_FAILURE() << "a device opened as the book";
    } catch (const storage::FileError& e) {
        EXPECT_STREQ(e.what(), "opening book: HOME.ADR: not a regular file");
    }
    EXPECT_TRUE(s.wasShownOnRow(8, " HOME.ADR: not a regular file "));
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "SAVED.ADR", "rolvex.prm"}));
    EXPECT_EQ(readFile("SAVED.ADR"), numbered({1, 2}));
    // The device is still a character device, so nothing was put in its place. That matters most
    // when the tests run as root, who could replace it.
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
}

// The .BAK name is the program's own: whatever stands there that is not a
// regular file is named in the window and left alone, and so is the book.
TEST_F(PurgeTest, ABackupNameThatIsNotARegularFileIsRefusedAndNotFollowed) {
    struct Case {
        const char* what;
        const char* linkTo;  // nullptr: a FIFO
        std::string reason;
    };
    const Case cases[] = {
        {"a link to another book", "WORK.ADR", "a symbolic link, not followed"},
        {"a link out of the folder", "../outside/HOME.BAK", "a symbolic link, not followed"},
        {"a dangling link", "../outside/NEW.BAK", "a symbolic link, not followed"},
        {"a FIFO", nullptr, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own session and directory, so files from one don't affect the next.
        // The folder "books" lies one level down so that "../outside" is a place the test owns.
        Session run;
        mkdir("books", 0755);
        mkdir("outside", 0755);
        ASSERT_EQ(chdir("books"), 0);
        const auto book = fiveRecords();
        fixture::writeBook("HOME.ADR", book);
        fixture::writeBook("WORK.ADR", 2);
        writeFile("../outside/HOME.BAK", "a file out of the folder");
        if (c.linkTo != nullptr) {
            ASSERT_EQ(symlink(c.linkTo, "HOME.BAK"), 0);
        } else {
            // Opening a FIFO with nobody at the other end normally blocks, so a program that
            // opened it without checking its kind would hang here instead of naming it.
            ASSERT_EQ(mkfifo("HOME.BAK", 0600), 0);
        }
        run.type("fp").key('x');
        run.start();
        EXPECT_TRUE(run.wasShownOnRow(8, " HOME.BAK: " + c.reason + " "));
        EXPECT_EQ(readFile("HOME.ADR"), records(book));
        EXPECT_EQ(readFile("WORK.ADR"), numbered({1, 2}));
        // The comparison covers two cases: HOME.BAK was not overwritten through its link, and
        // NEW.BAK was not created through the dangling one.
        EXPECT_EQ(contents("../outside"), (std::map<std::string, std::string>{{"HOME.BAK", "a file out of the folder"}}));
        EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK", "WORK.ADR", "rolvex.prm"}));
        EXPECT_EQ(run.book().lastRecord, 5);
        EXPECT_TRUE(run.book().file.isOpen());
    }
}

// Opening counts a book shorter than half a record as one record held in
// part, and leaves bytes after the last counted record to no record: Purge
// counts the same way and keeps those bytes.
TEST_F(PurgeTest, ABookCutShortLosesNothing) {
    const std::string ann = fixture::bytesOf({fixture::record(1)});
    const std::string three = numbered({1, 2, 3});
    std::string erasedSecond = three;
    // The second record starts at byte 182. Writing the marker over its first eight bytes marks it
    // as erased and leaves the length of the book alone.
    erasedSecond.replace(182, 8, "Purge   ");
    struct Case {
        const char* what;
        std::string book;
        std::string purged;
    };
    // Half a record is 91 bytes. The 90 bytes still count as one record and are filled with 92
    // blanks. In 455 = 2 * 182 + 91 the last 91 are not counted but stay as they are. With record
    // 2 erased, the 182 bytes of record 1 and those 91 remain, 273 in all.
    const Case cases[] = {
        {"90 bytes: one record held in part", ann.substr(0, 90), ann.substr(0, 90) + std::string(92, ' ')},
        {"455 bytes: two records and half of one", three.substr(0, 455), three.substr(0, 455)},
        {"a record erased before the half", erasedSecond.substr(0, 455), three.substr(0, 182) + three.substr(364, 91)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session run;
        writeFile("HOME.ADR", c.book);
        run.type("fp");
        run.start();
        EXPECT_EQ(readFile("HOME.ADR"), c.purged);
        EXPECT_EQ(readFile("HOME.BAK"), c.book);
    }
}

// In a shared folder (group-writable, its group given to new files) the
// purged book and its copy stay the owner's, with the owner's group and mode.
TEST_F(PurgeTest, TheBookKeepsItsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the book to another user";
    // The directory passes its own group, 100, on to new files. A rebuilt book that was merely
    // created here would belong to root and group 100, so the numbers checked below can only come
    // from being set on purpose.
    ASSERT_EQ(chown(".", 0, 100), 0);
    ASSERT_EQ(chmod(".", 02775), 0);
    fixture::writeBook("HOME.ADR", fiveRecords());
    ASSERT_EQ(chown("HOME.ADR", 65534, 65534), 0);
    ASSERT_EQ(chmod("HOME.ADR", 0660), 0);
    s.type("fp");
    s.start();
    const auto book = fiveRecords();
    EXPECT_EQ(readFile("HOME.ADR"), records({book[0], book[2], book[4]}));
    for (const char* name : {"HOME.ADR", "HOME.BAK"}) {
        SCOPED_TRACE(name);
        const struct stat st = statOf(name);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
}

// A book with a second name: the rebuilt book would take only one of them.
TEST_F(PurgeTest, ABookWithOtherHardLinksIsRefused) {
    const auto book = fiveRecords();
    fixture::writeBook("HOME.ADR", book);
    ASSERT_EQ(link("HOME.ADR", "SAME.ADR"), 0);
    s.type("fp").key('x');
    s.start();
    EXPECT_TRUE(s.wasShownOnRow(8, " HOME.ADR: has other hard links, which a rewrite would part "));
    EXPECT_EQ(readFile("HOME.ADR"), records(book));
    // Still two names for one file. Had only HOME.ADR been replaced, SAME.ADR would keep the
    // unpurged records and its count would have dropped to 1.
    EXPECT_EQ(statOf("SAME.ADR").st_nlink, 2u);
    // The refusal comes before any copying, so not even a backup is made.
    EXPECT_FALSE(fileExists("HOME.BAK"));
}

// ---------------------------------------------------------------------------
// Backup

class BackupTest : public BooksTest {
protected:
    // Queues one Down but does not start the program, because most tests still have a drive to
    // set. The key is used first after start(), so each test here begins on record 2.
    void SetUp() override {
        fixture::writeBook("HOME.ADR", 3);
        setModificationTime("HOME.ADR");
        s.extended(scan::kDown);
    }
    // The terminal's clock moves with the waits the program asks for and not with real time. That
    // is why tests can compare seconds exactly and still finish at once.
    double clock() { return s.terminal.clock(); }
};

TEST_F(BackupTest, AsksForTheDrive) {
    s.type("fb");
    s.start();
    EXPECT_EQ(s.picture(6, 22, 10, 40),
              "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█ |\n"
              "|█ Backup to .... █ |\n"
              "|█    Drive A     █ |\n"
              "|█    Drive B     █ |\n"
              "|█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█ |\n"
              "|AAAAAAAAAAAAAAAAAAB|\n"
              "|AACCCCCCCCCCCCCCAAD|\n"
              "|AAAAACCCCCCEAAAAAAD|\n"
              "|AAAAACCCCCCEAAAAAAD|\n"
              "|AAAAAAAAAAAAAAAAAAD|\n"
              "A = 14 on 7\nB = 15 on 1\nC = 0 on 7\nD = 8 on 0\nE = 4 on 7\n");
    EXPECT_EQ(s.text(17, 59, 10), "Backup    ");
}

TEST_F(BackupTest, ToAReadyDriveCopiesTheBookWithItsTime) {
    mkdir("stick", 0755);
    writeFile("stick/HOME.ADR", "an earlier copy, replaced");
    // A drive is simply a directory named by this variable. The setting replaces the fixture's
    // unset one until the end of the test.
    Setting drive("ROLVEX_DRIVE_A", "stick");
    s.type("fba");
    s.start();
    EXPECT_EQ(readFile("stick/HOME.ADR"), numbered({1, 2, 3}));
    EXPECT_TRUE(hasBookTime("stick/HOME.ADR"));
    EXPECT_EQ(directoryEntries("stick"), (std::vector<std::string>{"HOME.ADR"}));
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
    // "Progress." blinks red on white.
    const auto progress = std::find_if(s.terminal.frames.begin(), s.terminal.frames.end(),
                                       [](const ScreenImage& f) { return Session::textOf(f, 9, 26, 9) == "Progress."; });
    // Must stop the test if no page matched, because the next line reads through the iterator.
    ASSERT_NE(progress, s.terminal.frames.end());
    // The odd byte of row 9, column 26. The shift binds tighter than the bars, so this is 0x80 for
    // blinking, 0x70 for background 7 and 4 for the foreground, together 0xF4.
    EXPECT_EQ((*progress)[((9 - 1) * 80 + 26 - 1) * 2 + 1], 0x80 | 4 | 7 << 4);
    // Back on record 1 of the reopened book, browsing at once.
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    s.extended(scan::kDown);
    s.resume();
    EXPECT_EQ(s.book().currentRecord, 2);
}

TEST_F(BackupTest, DriveBAndTheUpperCaseLetter) {
    mkdir("b", 0755);
    Setting drive("ROLVEX_DRIVE_B", "b");
    s.type("fbB");
    s.start();
    EXPECT_EQ(readFile("b/HOME.ADR"), numbered({1, 2, 3}));
}

TEST_F(BackupTest, AnyOtherKeyAtTheDriveChoiceDoesNothing) {
    mkdir("stick", 0755);
    Setting driveA("ROLVEX_DRIVE_A", "stick");
    // All four rounds are queued before the program starts. A key that left a window open would
    // send the following "fb" to the wrong place. The extended code equal to A must not choose
    // drive A.
    for (const console::Key key : {console::Key{kEsc, 0}, console::Key{'c', 0},
                                   console::Key{'A', 1}, console::Key{scan::kRight, 1}}) {
        s.type("fb");
        s.terminal.push(key);
    }
    s.start();
    EXPECT_TRUE(directoryEntries("stick").empty());
    // Still on record 2, where the Down from SetUp led; a backup that is carried out ends on
    // record 1 instead.
    EXPECT_EQ(s.book().currentRecord, 2);  // not reopened
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
}

TEST_F(BackupTest, AnUnsetDriveIsCheckedFiveTimesInSilence) {
    mkdir("stick", 0755);
    // Drive A is ready but B is chosen, and the folder stays empty: an unset drive is not replaced
    // by the other one.
    Setting driveA("ROLVEX_DRIVE_A", "stick");
    s.start();
    const double before = clock();
    // Goto record 3 is queued behind the backup. Arriving there shows that the program came back
    // to the command loop without taking any of these keys for itself.
    s.type("fbb").type("g3").key(kEnter);
    s.resume();
    EXPECT_EQ(clock(), before);  // no drive: nothing to wait for
    EXPECT_EQ(s.book().currentRecord, 3);
    EXPECT_TRUE(directoryEntries("stick").empty());
    EXPECT_FALSE(s.wasShown(7, 24, "Waiting"));
}

TEST_F(BackupTest, AMissingDriveIsWaitedOnFiveTimesWithTheMessage) {
    Setting drive("ROLVEX_DRIVE_A", "not-inserted");
    s.start();
    const double before = clock();
    s.type("fba");
    s.resume();
    EXPECT_TRUE(s.wasShown(7, 24, "Waiting for confirmation of"));
    EXPECT_TRUE(s.wasShown(8, 24, "disk in Drive A:."));
    EXPECT_TRUE(s.wasShown(9, 24, "Press any key to abort."));
    // Five checks of one second each. The upper bound leaves room for a fraction more but not for
    // a sixth check.
    EXPECT_GE(clock() - before, 5.0);  // a second per check
    EXPECT_LT(clock() - before, 6.0);
    // The missing directory must not be made by the program, or a backup would seem to succeed
    // without any disk there.
    EXPECT_FALSE(fileExists("not-inserted"));
    EXPECT_EQ(s.book().currentRecord, 1);
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
}

TEST_F(BackupTest, AKeyAbortsTheWaitAndGoesNoFurther) {
    Setting drive("ROLVEX_DRIVE_A", "not-inserted");
    s.start();
    const double before = clock();
    // q aborts; were it passed on, Quit would take g and Goto would never run.
    s.type("fba").type("q").type("g3").key(kEnter);
    s.resume();
    EXPECT_EQ(clock() - before, 1.0);  // the first check only
    // One check shows the message on one page, so a count of 1 confirms that no second check was
    // begun after the key.
    EXPECT_EQ(s.framesShowing(7, 24, "Waiting for confirmation of"), 1);
    EXPECT_FALSE(s.exited);
    EXPECT_EQ(s.book().currentRecord, 3);
}

TEST_F(BackupTest, AnUnreadableDiskSaysSo) {
    // The name exists but is a plain file, which stands for a disk that is present and can't be
    // read. The message differs from the one for a missing drive, while the five checks take the
    // same five seconds.
    writeFile("not-a-folder", "");
    Setting drive("ROLVEX_DRIVE_A", "not-a-folder");
    s.start();
    const double before = clock();
    s.type("fba");
    s.resume();
    EXPECT_TRUE(s.wasShown(7, 24, "Unformatted or Bad Disk.  "));
    EXPECT_TRUE(s.wasShown(8, 24, "Try using another disk.   "));
    EXPECT_EQ(clock() - before, 5.0);  // each check as long as a drive takes
    EXPECT_EQ(readFile("not-a-folder"), "");
    EXPECT_EQ(s.book().currentRecord, 1);
}

TEST_F(BackupTest, AFailedCopyShowsTheFailureAndKeepsTheOlderCopy) {
    mkdir("stick", 0755);
    writeFile("stick/HOME.ADR", "the older good copy");
    Setting drive("ROLVEX_DRIVE_A", "stick");
    s.start();
    const double before = clock();
    s.type("fba");
    {
        // The book is 3 * 182 = 546 bytes, so the copy breaks off after the drive itself was found
        // ready.
        FileSizeLimit limit(300);
        s.resume();
    }
    EXPECT_TRUE(s.wasShown(7, 30, "BACKUP FAILED!"));
    EXPECT_TRUE(s.wasShown(8, 24, "The Backup has failed due"));
    EXPECT_TRUE(s.wasShown(9, 24, "to an unknown error."));
    EXPECT_EQ(clock() - before, 5.0);
    EXPECT_EQ(readFile("stick/HOME.ADR"), "the older good copy");
    // The unfinished copy is gone from the drive, and the older one still has its name and its
    // bytes.
    EXPECT_EQ(directoryEntries("stick"), (std::vector<std::string>{"HOME.ADR"}));
    EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
    EXPECT_EQ(s.book().currentRecord, 1);
}

// The copy on the drive has a name the program made up: a link or a FIFO
// standing there is refused and left alone, and so is an older copy that
// another program holds open (its records would be lost with the old file).
// The Backup's failure window comes first, then one naming the copy.
TEST_F(BackupTest, ATargetThatIsNotARegularFileOrIsHeldIsNotReplaced) {
    struct Case {
        const char* what;
        // Called only once the session of the round has been set up, since its paths are relative
        // to that session's directory.
        std::function<void()> make;  // puts something at stick/HOME.ADR
        std::string reason;
    };
    const Case cases[] = {
        {"a link to a file out of the drive", [] { ASSERT_EQ(symlink("../outside.ADR", "stick/HOME.ADR"), 0); },
         "a symbolic link, not followed"},
        {"a dangling link", [] { ASSERT_EQ(symlink("../missing.ADR", "stick/HOME.ADR"), 0); },
         "a symbolic link, not followed"},
        {"a FIFO", [] { ASSERT_EQ(mkfifo("stick/HOME.ADR", 0600), 0); }, "not a regular file"},
        {"an older copy in use", [] { writeFile("stick/HOME.ADR", "an older copy, in use"); },
         "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session run;
        fixture::writeBook("HOME.ADR", 3);
        writeFile("outside.ADR", "a file out of the drive");
        mkdir("stick", 0755);
        c.make();
        // Filled only in the case with a regular file. It is declared after the session, so the
        // file is held through the whole run and through the checks.
        std::optional<testsupport::HeldFile> other;
        struct stat st {};
        // lstat, so that a link is not taken for the file it leads to and then held by mistake.
        if (lstat("stick/HOME.ADR", &st) == 0 && S_ISREG(st.st_mode)) {
            other.emplace("stick/HOME.ADR");
            ASSERT_TRUE(other->holding());
        }
        const std::map<std::string, std::string> before = contents("stick");
        Setting drive("ROLVEX_DRIVE_A", "stick");
        run.type("fba").key('x');
        run.start();
        EXPECT_TRUE(run.wasShown(7, 30, "BACKUP FAILED!"));
        // The window names the drive by its letter and not by the directory that stands for it
        // here.
        EXPECT_TRUE(run.wasShownOnRow(8, " A:HOME.ADR: " + c.reason + " "));
        EXPECT_EQ(contents("stick"), before);
        // contents() passes over links and FIFOs, so in those cases it is this list that shows the
        // entry still there and nothing beside it.
        EXPECT_EQ(directoryEntries("stick"), std::vector<std::string>{"HOME.ADR"});
        EXPECT_EQ(readFile("outside.ADR"), "a file out of the drive");
        EXPECT_FALSE(fileExists("missing.ADR"));
        EXPECT_EQ(readFile("HOME.ADR"), numbered({1, 2, 3}));
        EXPECT_EQ(run.book().currentRecord, 1);
        EXPECT_EQ(run.program->modeText, mainscreen::browseModeText());
    }
}

}  // namespace
