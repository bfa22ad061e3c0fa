// Sort: the pull-down, the book's bytes after ordering on each field, the keys
// that leave the book alone, a book above 250 records, and the screen while
// the work goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "scenario/watched_run.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/scenario.h"

namespace {

using mainscreen::Next;
using storage::AddressRecord;
using testsupport::readFile;
using testsupport::WatchedRun;
namespace scan = testsupport::scan;

const std::string kBook = "CLUB.ADR";

// Records whose fields fall in different orders: mixed case, blanks in front,
// empty fields, PC letters above 127, an erased code and equal keys.
std::vector<AddressRecord> mixedRecords(int count) {
    const char* names[] = {"smith, john", "Adams", " Zed", "", "\x81ller", "SMITH, JOHN", "baker",
                           "Carter", "adams", "Mc Donald", "o'brien", "Zoe"};
    const char* codes[] = {"Purge", "ab1", "AB1", "", "x", "P1", "purge07", "Q", " Q", "zz", "1", "Pa"};
    const char* cities[] = {"Salem", "", "bend", "Bend", "Eugene", " Yachats", "Astoria", "salem"};
    const char* states[] = {"OR", "wa", "", "CA", "or", "ID", "Wa"};
    const char* zips[] = {"97301", "97", "", "10001", " 9", "97301-1234", "A1B 2C3", "02134", "9"};
    const char* phones[] = {"555-0101", "(503) 555", "", "+1 503", "555-0100", "0", "911"};
    std::vector<AddressRecord> records;
    for (int i = 0; i < count; ++i) {
        AddressRecord r = fixture::record(i + 1, codes[i % std::size(codes)]);
        std::string name = names[i % std::size(names)];
        if (i >= static_cast<int>(std::size(names))) name += " " + std::to_string(i * 7919 % 1000);
        r.setField(storage::Name, name);
        r.setField(storage::City, cities[(i * 5) % std::size(cities)]);
        r.setField(storage::State, states[(i * 3) % std::size(states)]);
        r.setField(storage::Zip, zips[(i * 7) % std::size(zips)]);
        r.setField(storage::Phone, phones[(i * 11) % std::size(phones)]);
        records.push_back(r);
    }
    return records;
}

// A field as Sort compares it: upper-cased letters, no trailing blanks.
std::string keyOf(const AddressRecord& r, int column) {
    std::string k = storage::trimRight(r.field(column - 1));
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return k;
}

// Byte by byte as unsigned codes; a beginning of a text is the smaller.
bool greater(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// The gap passes on the records by column.
std::vector<AddressRecord> gapPassOrdered(std::vector<AddressRecord> records, int column) {
    mainscreen::gapPassOrder(
        static_cast<std::int16_t>(records.size()),
        [&](std::int16_t i, std::int16_t j) {
            return greater(keyOf(records[static_cast<std::size_t>(i - 1)], column),
                           keyOf(records[static_cast<std::size_t>(j - 1)], column));
        },
        [&](std::int16_t i, std::int16_t j) {
            std::swap(records[static_cast<std::size_t>(i - 1)], records[static_cast<std::size_t>(j - 1)]);
        });
    return records;
}

ino_t inodeOf(const std::string& name) {
    struct stat st {};
    stat(name.c_str(), &st);
    return st.st_ino;
}

std::vector<std::string> directoryListing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct SortRun : WatchedRun {
    fixture::SerialPorts ports{fixture::kOnePort};
    explicit SortRun(const std::vector<AddressRecord>& records) {
        fixture::writeBook(kBook, records);
    }
};

// ---------------------------------------------------------------------------

struct FieldCase {
    const char* letter;
    int column;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.letter; }

class SortOnField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SortOnField, WritesTheBookInTheGapPassOrderAndShowsRecordOne) {
    const FieldCase& c = GetParam();
    const auto records = mixedRecords(12);
    SortRun r(records);
    r.extended(scan::kDown).extended(scan::kDown).type("S").type(c.letter);
    r.start();
    const auto expected = gapPassOrdered(records, c.column);
    ASSERT_NE(fixture::bytesOf(expected), fixture::bytesOf(records)) << "nothing to order";
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(expected));
    EXPECT_EQ(r.program->lastSortField, c.column);
    EXPECT_EQ(r.program->book.currentRecord, 1);
    EXPECT_EQ(r.program->book.lastRecord, 12);
    EXPECT_EQ(r.terminal.text(6, 20, 25), std::string(expected[0].field(storage::Name)));
    EXPECT_EQ(r.terminal.text(6, 58, 8), std::string(expected[0].field(storage::Code)));
    EXPECT_EQ(r.terminal.text(18, 29, 4), " 1  ");
    EXPECT_EQ(r.terminal.text(17, 59, 10), mainscreen::browseModeText());
    EXPECT_EQ(directoryListing(), (std::vector<std::string>{kBook, "rolvex.prm"}));
    // The record in memory is the one shown: Erase now erases record 1 only.
    r.type("e");
    r.run(Next::CommandLoop);
    auto erased = expected;
    erased[0].erase();
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(erased));
}

INSTANTIATE_TEST_SUITE_P(Letters, SortOnField,
                         ::testing::Values(FieldCase{"C", 1}, FieldCase{"n", 2}, FieldCase{"I", 5},
                                           FieldCase{"s", 6}, FieldCase{"Z", 7},
                                           FieldCase{"p", 8}, FieldCase{"c", 1},
                                           FieldCase{"N", 2}, FieldCase{"i", 5},
                                           FieldCase{"S", 6}, FieldCase{"z", 7},
                                           FieldCase{"P", 8}));

TEST(Sort, ThePullDown) {
    SortRun r(mixedRecords(3));
    r.type("s");
    r.start();
    EXPECT_EQ(r.terminal.text(17, 59, 10), "Sort      ");
    EXPECT_EQ(r.terminal.text(4, 50, 4), "Sort");
    const std::uint8_t* page = r.terminal.shown().data();
    EXPECT_EQ(testsupport::attributePicture(page, 4, 50, 4, 53), "|AAAA|\nA = 7 on 0\n");
    EXPECT_EQ(testsupport::picture(page, 5, 50, 12, 56),
              "|┌─────┐|\n"
              "|│Code │|\n"
              "|│Name │|\n"
              "|│cIty │|\n"
              "|│State│|\n"
              "|│Zip  │|\n"
              "|│Phone│|\n"
              "|└─────┘|\n");
    EXPECT_EQ(testsupport::attributePicture(page, 6, 51, 11, 55),
              "|ABBBB|\n"
              "|ABBBB|\n"
              "|BABBB|\n"
              "|ABBBB|\n"
              "|ABBBB|\n"
              "|ABBBB|\n"
              "A = 4 on 7\n"
              "B = 0 on 7\n");
    EXPECT_FALSE(r.terminal.shownCursor().visible);
}

// What the user sees while the book is loaded and ordered: the chosen line in
// white on black, the "Sorting ..." window and its counter, presented now and
// then, never after each comparison.
TEST(Sort, TheCounterMovesWhileTheWorkGoesOn) {
    SortRun r(mixedRecords(300));
    r.start();
    r.terminal.presented.clear();
    r.terminal.tick = 0.01;  // each look at the clock finds 10 ms gone
    r.type("sN");
    r.run(Next::CommandLoop);

    std::vector<std::pair<double, console::ScreenImage>> working;
    for (const auto& [when, page] : r.terminal.presented) {
        if (testsupport::picture(page.data(), 8, 26, 8, 36) == "|Sorting ...|\n")
            working.emplace_back(when, page);
    }
    ASSERT_GE(working.size(), 3u);
    EXPECT_LT(working.size(), 300u);
    for (std::size_t i = 1; i < working.size(); ++i)
        EXPECT_GE(working[i].first - working[i - 1].first, 0.030 - 1e-9);
    // The number shown moves from one presentation to the next.
    EXPECT_NE(testsupport::picture(working.front().second.data(), 8, 38, 8, 43),
              testsupport::picture(working.back().second.data(), 8, 38, 8, 43));
    const auto& page = working.front().second;
    EXPECT_EQ(testsupport::picture(page.data(), 7, 51, 7, 55), "|Name |\n");
    EXPECT_EQ(testsupport::attributePicture(page.data(), 7, 51, 7, 55), "|AAAAA|\nA = 7 on 0\n");
    EXPECT_EQ(testsupport::attributePicture(page.data(), 8, 25, 8, 43),
              "|ABBBBBBBBBBBABBBBBA|\nA = 14 on 6\nB = 15 on 6\n");
    EXPECT_EQ(testsupport::picture(page.data(), 7, 24, 7, 44),
              "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█|\n");
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(gapPassOrdered(mixedRecords(300), 2)));
}

TEST(Sort, ABookAboveTwoHundredFiftyRecordsSortsWhole) {
    const auto records = mixedRecords(300);
    SortRun r(records);
    r.type("sz");
    r.start();
    const std::string after = readFile(kBook);
    ASSERT_EQ(after.size(), 300u * storage::kRecordSize);
    EXPECT_EQ(after, fixture::bytesOf(gapPassOrdered(records, 7)));
    // Every record is there once: the comment names each.
    std::vector<std::string> comments;
    for (std::size_t i = 0; i < 300; ++i)
        comments.push_back(after.substr(i * storage::kRecordSize + 137, 45));
    std::sort(comments.begin(), comments.end());
    EXPECT_EQ(std::adjacent_find(comments.begin(), comments.end()), comments.end());
}

// The largest books that open: loading runs to the highest record number
// (32767) and no further. Records 1 and 2 are out of order, the rest in order,
// so the gap passes leave the whole book in order.
TEST(Sort, TheLargestBooksSortWhole) {
    for (const int count : {32706, static_cast<int>(storage::kMaxRecords)}) {
        std::vector<AddressRecord> records;
        records.reserve(static_cast<std::size_t>(count));
        for (int i = 1; i <= count; ++i) {
            AddressRecord record = fixture::record(i);
            const std::string digits = std::to_string(100000 + i);
            record.setField(storage::Name, "N" + digits);
            records.push_back(record);
        }
        const auto ordered = fixture::bytesOf(records);
        std::swap(records[0], records[1]);
        SortRun r(records);
        r.type("sn");
        r.start();
        EXPECT_EQ(readFile(kBook), ordered) << count << " records";
        EXPECT_EQ(r.program->book.lastRecord, count);
        EXPECT_EQ(r.program->book.currentRecord, 1);
    }
}

struct LeaveCase {
    const char* label;
    console::Key key;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.label; }

class SortLeftAlone : public ::testing::TestWithParam<LeaveCase> {};

// Esc and the arrows never touch the book, nor does a key that is not a sort
// letter while no field has been chosen since the start.
TEST_P(SortLeftAlone, TheBookAndTheScreenStayAsTheyWere) {
    const auto records = mixedRecords(12);
    SortRun r(records);
    r.extended(scan::kDown);
    r.start();
    const auto before = r.terminal.shown();
    const ino_t inode = inodeOf(kBook);
    r.type("s");
    r.terminal.push(GetParam().key);
    r.run(Next::CommandLoop);
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(records));
    EXPECT_EQ(inodeOf(kBook), inode);
    EXPECT_EQ(r.program->lastSortField, 0);
    EXPECT_EQ(r.program->book.currentRecord, 2);
    // The arrows open the neighbours along the ring, which draw their own menus.
    if (GetParam().key.extended != 0 &&
        (GetParam().key.code == scan::kLeft || GetParam().key.code == scan::kRight))
        return;
    EXPECT_EQ(testsupport::picture(r.terminal.shown().data()), testsupport::picture(before.data()));
    EXPECT_EQ(testsupport::attributePicture(r.terminal.shown().data()),
              testsupport::attributePicture(before.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SortLeftAlone,
    ::testing::Values(LeaveCase{"Esc", {27, 0}}, LeaveCase{"Right", {scan::kRight, 1}},
                      LeaveCase{"Left", {scan::kLeft, 1}}, LeaveCase{"x", {'x', 0}},
                      LeaveCase{"Enter", {13, 0}}, LeaveCase{"F1", {scan::kF1, 1}},
                      // An extended key whose scan code is a sort letter's code.
                      LeaveCase{"ExtendedN", {'N', 1}}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.label); });

TEST(Sort, TheArrowsLeadAlongTheRing) {
    SortRun r(mixedRecords(3));
    r.start();
    r.extended(scan::kRight);
    EXPECT_EQ(app::step(*r.program, Next::Sort), Next::Print);
    r.extended(scan::kLeft);
    EXPECT_EQ(app::step(*r.program, Next::Sort), Next::Locate);
    EXPECT_EQ(r.program->handoverKey, (console::Key{scan::kLeft, 1}));
    r.type("\x1b");
    EXPECT_EQ(app::step(*r.program, Next::Sort), Next::RefreshMainScreen);
}

// Once a field was chosen, any other key orders on it again.
TEST(Sort, AnotherKeyOrdersAgainOnTheLastField) {
    const auto records = mixedRecords(12);
    SortRun r(records);
    r.type("sc");
    r.start();
    auto expected = gapPassOrdered(records, 1);
    ASSERT_EQ(readFile(kBook), fixture::bytesOf(expected));
    // Erase record 1: its code becomes "Purge" and belongs elsewhere.
    r.type("e");
    r.run(Next::CommandLoop);
    expected[0].erase();
    r.type("s").key('#');
    r.run(Next::CommandLoop);
    const auto again = gapPassOrdered(expected, 1);
    ASSERT_NE(fixture::bytesOf(again), fixture::bytesOf(expected));
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(again));
    EXPECT_EQ(r.program->lastSortField, 1);
}

// A book whose length is not a whole number of records: nothing of it is lost.
TEST(Sort, ABookCutShortLosesNothing) {
    const auto records = mixedRecords(4);
    struct Cut {
        std::size_t keep;  // bytes of the four records kept
        std::int16_t counted;
    };
    for (const Cut cut : {Cut{637, 4}, Cut{455, 2}}) {
        fixture::SerialPorts ports{fixture::kOnePort};
        testsupport::Scenario s;
        const std::string full = fixture::bytesOf(records);
        testsupport::writeFile(kBook, full.substr(0, cut.keep));
        s.type("sn");
        s.start();
        ASSERT_EQ(s.program->book.lastRecord, cut.counted);
        // The counted records, a record cut short read as its bytes and blanks.
        std::vector<AddressRecord> counted;
        for (int i = 0; i < cut.counted; ++i) {
            std::string bytes = full.substr(i * storage::kRecordSize, storage::kRecordSize);
            if ((i + 1) * storage::kRecordSize > static_cast<int>(cut.keep))
                bytes = bytes.substr(0, cut.keep - i * storage::kRecordSize) +
                        std::string((i + 1) * storage::kRecordSize - cut.keep, ' ');
            AddressRecord r{};
            std::memcpy(r.bytes(), bytes.data(), storage::kRecordSize);
            counted.push_back(r);
        }
        const std::string tail =
            cut.keep > counted.size() * storage::kRecordSize
                ? full.substr(counted.size() * storage::kRecordSize,
                              cut.keep - counted.size() * storage::kRecordSize)
                : "";
        EXPECT_EQ(readFile(kBook), fixture::bytesOf(gapPassOrdered(counted, 2)) + tail)
            << cut.keep << " bytes";
    }
}

TEST(Sort, TheSortedBookKeepsItsModeAndItsLock) {
    SortRun r(mixedRecords(12));
    chmod(kBook.c_str(), 0640);
    r.type("sn");
    r.start();
    struct stat st {};
    ASSERT_EQ(stat(kBook.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Another program cannot take the book while this one has it open.
    const int other = open(kBook.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(gapPassOrdered(mixedRecords(12), 2)));
}

TEST(Sort, ABookThroughASymbolicLinkIsSortedWhereItLies) {
    fixture::SerialPorts ports{fixture::kOnePort};
    testsupport::Scenario s;
    std::filesystem::create_directory("real");
    fixture::writeBook("real/club.adr", mixedRecords(12));
    std::filesystem::create_symlink("real/club.adr", kBook);
    s.type("sp");
    s.start();
    EXPECT_TRUE(std::filesystem::is_symlink(kBook));
    EXPECT_EQ(readFile("real/club.adr"), fixture::bytesOf(gapPassOrdered(mixedRecords(12), 8)));
    // The book is still the open one: a record written now lands in the file.
    s.type("e");
    s.resume();
    EXPECT_EQ(readFile("real/club.adr").substr(0, 8), "Purge   ");
}

TEST(Sort, AnOrderedBookOrAnEmptyOneIsNotWritten) {
    {
        std::vector<AddressRecord> ordered = mixedRecords(12);
        std::stable_sort(ordered.begin(), ordered.end(), [](const AddressRecord& a, const AddressRecord& b) {
            return greater(keyOf(b, 2), keyOf(a, 2));
        });
        SortRun r(ordered);
        r.start();
        const ino_t inode = inodeOf(kBook);
        r.type("sn");
        r.run(Next::CommandLoop);
        EXPECT_EQ(readFile(kBook), fixture::bytesOf(ordered));
        EXPECT_EQ(inodeOf(kBook), inode);
        EXPECT_EQ(r.program->book.currentRecord, 1);
    }
    {
        SortRun r(mixedRecords(1));
        r.start();
        testsupport::writeFile(kBook, "");
        r.program->book.lastRecord = 0;
        r.type("sn");
        r.run(Next::CommandLoop);
        EXPECT_EQ(readFile(kBook), "");
        EXPECT_EQ(r.program->lastSortField, 2);
    }
}

// A book name near the system's limit of 255 bytes: the temporary file
// beside it has a short name of its own, and the Sort goes through.
TEST(Sort, ABookWithALongNameIsSorted) {
    fixture::SerialPorts ports{fixture::kOnePort};
    testsupport::Scenario s;
    const std::string name = std::string(246, 'L') + ".ADR";
    fixture::writeBook(name, mixedRecords(12));
    s.type("sn");
    s.start();
    EXPECT_EQ(readFile(name), fixture::bytesOf(gapPassOrdered(mixedRecords(12), 2)));
    EXPECT_EQ(directoryListing(), (std::vector<std::string>{name, "rolvex.prm"}));
}

// In a shared folder (group-writable, its group given to new files), the
// sorted book stays its owner's, with its group and mode.
TEST(Sort, TheSortedBookKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the book to another user";
    SortRun r(mixedRecords(12));
    ASSERT_EQ(chown(".", 0, 100), 0);
    ASSERT_EQ(chmod(".", 02775), 0);
    ASSERT_EQ(chown(kBook.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(kBook.c_str(), 0660), 0);
    r.type("sn");
    r.start();
    struct stat st {};
    ASSERT_EQ(stat(kBook.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(gapPassOrdered(mixedRecords(12), 2)));
}

// What stands under the book's name may forbid the rewrite: a second name
// (the sorted book would take only one of them), or a file another program
// (an editor, say) renamed over the book while rolvex had it open. The Sort
// is refused in a window naming the reason, nothing is written, and after a
// key the program goes on with the book as the name holds it.
TEST(Sort, ARewriteThatIsRefusedLeavesTheBookAndGoesOn) {
    struct Case {
        const char* what;
        std::function<void()> before;  // after start-up
        std::string reason;
        std::string book;  // as it must stay
    };
    const std::string saved = fixture::bytesOf(mixedRecords(3));
    const Case cases[] = {
        {"other hard links", [] { ASSERT_EQ(link(kBook.c_str(), "SAME.ADR"), 0); },
         "has other hard links, which a rewrite would part", fixture::bytesOf(mixedRecords(12))},
        {"replaced behind the program",
         [&] {
             testsupport::writeFile("saved.tmp", saved);
             ASSERT_EQ(rename("saved.tmp", kBook.c_str()), 0);
         },
         "replaced by another program while it was open", saved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SortRun r(mixedRecords(12));
        r.start();
        c.before();
        r.type("sn").key(testsupport::kEnter);
        r.run(Next::CommandLoop);
        const bool shown = std::any_of(r.terminal.presented.begin(), r.terminal.presented.end(), [&](const auto& p) {
            std::string row8;
            for (int column = 0; column < console::kColumns; ++column)
                row8 += static_cast<char>(p.second[(7 * console::kColumns + column) * 2]);
            return row8.find(" CLUB.ADR: " + c.reason + " ") != std::string::npos;
        });
        EXPECT_TRUE(shown) << "no window naming the reason";
        EXPECT_EQ(readFile(kBook), c.book);
        EXPECT_EQ(r.program->modeText, mainscreen::browseModeText());
        EXPECT_TRUE(r.program->book.file.isOpen());
    }
}

}  // namespace
