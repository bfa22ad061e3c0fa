// Locate: which records the exact and the sound-alike passes show, in what
// order, what each answer leads to, the windows, and what stays current.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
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
using testsupport::readFile;
using testsupport::WatchedRun;
using testsupport::WatchingTerminal;
namespace scan = testsupport::scan;

// Every test here writes its book under this name, so the file checks after a search read back the
// same file the program opened.
const std::string kBook = "FRIENDS.ADR";

// One record of the searched book. Locate looks in both fields, the names in one pass and the
// codes in another, so a record that matches in both is shown twice.
struct Entry {
    const char* name;
    const char* code;
};
// The book every case searches.
const std::vector<Entry> kEntries = {
    {"Smith, John", "SJ1"}, {"JOHN SMITH", "JS2"}, {"Lloyd", "LL3"},
    {"Baker", "Purge"},     {"Smith, Lee", "SL5"}, {"Mitchell", "MITCH"},
};

// Builds the file contents afresh on each call. The same bytes serve as the book written before a
// run and as the expected file after it, which is how a search is shown to write nothing.
std::string bookBytes() {
    std::vector<storage::AddressRecord> records;
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        auto r = fixture::record(static_cast<int>(i + 1), kEntries[i].code);
        // The name replaces the one fixture::record gives; the remaining fields keep their
        // numbered contents, so a search text must not match those names by accident.
        r.setField(storage::Name, kEntries[i].name);
        records.push_back(r);
    }
    return fixture::bytesOf(records);
}

// What the user sees at each question and each pause.
void watch(WatchingTerminal& t) {
    // Looks at the screen when the program asks for a key and tells the open question by its text
    // at a fixed place: 23 characters from column 46, or 32 from column 27. The found name is read
    // from the record form, so the log proves what was displayed and not just what was matched. An
    // empty answer, as for keys at the text prompt or in the command loop, adds nothing to the
    // log.
    t.onKey = [](const WatchingTerminal& s) -> std::string {
        if (s.text(11, 46, 23) == "Continue search [y/n] ?")
            return "found " + storage::trimRight(s.text(6, 20, 25));
        if (s.text(11, 27, 32) == "Unable to locate exact spelling.") return "unable";
        return "";
    };
    // A pause with neither text gives "?", which no case expects, so an unforeseen pause fails the
    // comparison instead of passing unnoticed.
    t.onPause = [](const WatchingTerminal& s) -> std::string {
        if (s.text(11, 53, 14) == "End of Search.") return "end";
        if (s.text(12, 27, 35) == "Now searching for similar spelling.") return "similar";
        return "?";
    };
}

// The program on the book with record 3 shown, Locate started with l.
struct LocateRun : WatchedRun {
    fixture::SerialPorts ports{fixture::kOnePort};
    LocateRun() {
        testsupport::writeFile(kBook, bookBytes());
        watch(terminal);
        // Two Downs lead from record 1 to record 3. Starting there tells a search that shows
        // nothing, which leaves 3 current, from one that stops at record 1. These keys are queued
        // first, so a test adds its own l and answers behind them.
        extended(scan::kDown).extended(scan::kDown);
    }
};

// One search: the keys that drive it and the log and current record they must lead to.
struct LocateCase {
    const char* label;
    // Queues the search text, Enter and one answer per question. It runs before start(), so the
    // answers must already be there in the order the questions come.
    std::function<void(WatchedRun&)> keys;  // after l
    std::vector<std::string> seen;
    // Counted from 1, as the program counts records; kEntries counts from 0.
    int current;  // the record current afterwards
};

// GoogleTest finds this function by its name and prints the label when a case fails, in place of
// the raw bytes of the structure.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.label; }

class LocateSearch : public ::testing::TestWithParam<LocateCase> {};

// The whole dialogue is queued first and start() plays it until the keys run out. The log then
// gives the order of the windows, and the empty queue shows that the program asked at least as
// many questions as there were answers.
TEST_P(LocateSearch, ShowsTheMatchesInTurnAndLeavesTheLastShownCurrent) {
    const LocateCase& c = GetParam();
    LocateRun r;
    r.type("l");
    c.keys(r);
    r.start();
    EXPECT_EQ(r.terminal.log, c.seen);
    EXPECT_EQ(r.terminal.keysLeft(), 0u);
    EXPECT_EQ(r.program->book.currentRecord, c.current);
    // Back in the command loop, with the record form showing the current record.
    EXPECT_EQ(r.terminal.text(17, 59, 10), mainscreen::browseModeText());
    // The current record is a number from 1, hence the minus one. The comparison covers the full
    // 25 cells, so the rest of a longer name shown earlier in the search would be noticed.
    EXPECT_EQ(r.terminal.text(6, 20, 25), storage::padded(kEntries[c.current - 1].name, 25));
    // The blanks belong to the check: for record 5 the cells hold a blank, the 5 and two more
    // blanks.
    EXPECT_EQ(r.terminal.text(18, 29, 4), " " + std::to_string(c.current) + "  ");
    EXPECT_EQ(readFile(kBook), bookBytes());
}

// Records 1, 2 and 5, in book order. Their codes SJ1, JS2 and SL5 do not contain the word, so an
// exact search for it shows them in the name pass only.
const std::vector<std::string> kSmiths = {"found Smith, John", "found JOHN SMITH",
                                          "found Smith, Lee"};

// Joins expected logs so that the cases can share kSmiths. The left side is taken by value and
// extended as a copy, which leaves the shared list unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The log shows where a search ended: "end" comes when the offer of similar spelling is refused or
// the sound-alike passes run out, but not after a no at a match. With "MIT" the names give records
// 1, 2, 5 and 6 and the code MITCH gives 6 again: five times y, then n at the offer. With "lee"
// the exact search shows 5; after y to the offer the names give 3 and 5 and the codes give 3 once
// more, so record 3 ends up current although 5 has the higher number.
INSTANTIATE_TEST_SUITE_P(
    Texts, LocateSearch,
    ::testing::Values(
        LocateCase{"UpperCaseComparison", [](WatchedRun& r) { r.type("smith\ryyyn"); },
                   kSmiths + std::vector<std::string>{"unable", "end"}, 5},
        LocateCase{"AnywhereInTheFieldAndOncePerPass",
                   [](WatchedRun& r) { r.type("MIT\ryyyyyn"); },
                   kSmiths + std::vector<std::string>{"found Mitchell", "found Mitchell", "unable",
                                                      "end"},
                   6},
        LocateCase{"LeadingBlankStays", [](WatchedRun& r) { r.type(" smith\ryn"); },
                   {"found JOHN SMITH", "unable", "end"}, 2},
        LocateCase{"ErasedMarkerInTheCodePass", [](WatchedRun& r) { r.type("purge\ryn"); },
                   {"found Baker", "unable", "end"}, 4},
        LocateCase{"NoAtAMatchEndsThere", [](WatchedRun& r) { r.type("smith\ryn"); },
                   {"found Smith, John", "found JOHN SMITH"}, 2},
        LocateCase{"AnyOtherKeyIsNo", [](WatchedRun& r) { r.type("smith\ryx"); },
                   {"found Smith, John", "found JOHN SMITH"}, 2},
        LocateCase{"AnArrowIsNoAndGoesNoFurther",
                   [](WatchedRun& r) { r.type("smith\r").extended(scan::kRight); },
                   {"found Smith, John"}, 1},
        LocateCase{"EmptyTextMatchesRecordOne", [](WatchedRun& r) { r.type("\rn"); },
                   {"found Smith, John"}, 1},
        LocateCase{"BlanksOnlyMatchRecordOne", [](WatchedRun& r) { r.type("   \rn"); },
                   {"found Smith, John"}, 1},
        LocateCase{"NoMatchAndNoToTheOffer", [](WatchedRun& r) { r.type("zzz\rn"); },
                   {"unable", "end"}, 3},
        LocateCase{"AnArrowAtTheOfferIsNo",
                   [](WatchedRun& r) { r.type("zzz\r").extended(scan::kLeft); }, {"unable", "end"},
                   3},
        LocateCase{"SoundAlikeFindsSmithForSmythe", [](WatchedRun& r) { r.type("Smythe\ryyyy"); },
                   std::vector<std::string>{"unable", "similar"} + kSmiths +
                       std::vector<std::string>{"end"},
                   5},
        LocateCase{"SoundAlikeOfLeeInNamesThenCodes",
                   [](WatchedRun& r) { r.type("lee\ryyyyy"); },
                   {"found Smith, Lee", "unable", "similar", "found Lloyd", "found Smith, Lee",
                    "found Lloyd", "end"},
                   3},
        LocateCase{"NoInTheSoundAlikePassesEndsThere",
                   [](WatchedRun& r) { r.type("smythe\ryyn"); },
                   {"unable", "similar", "found Smith, John", "found JOHN SMITH"}, 2},
        LocateCase{"SoundAlikeWithoutAMatch", [](WatchedRun& r) { r.type("qqq\ry"); },
                   {"unable", "similar", "end"}, 3}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.label); });

TEST(Locate, EscAtThePromptLeavesTheScreenAsItWas) {
    LocateRun r;
    r.start();
    // A copy taken while record 3 is shown; the terminal's own picture changes as the run goes on.
    const auto before = r.terminal.shown();
    r.type("lsmi").key(testsupport::kEsc);
    // Goes on with the program already started, from the command loop, until the newly queued keys
    // are used up.
    r.run(Next::CommandLoop);
    EXPECT_TRUE(r.terminal.log.empty());
    // Characters and colours are compared separately, since a window could give its text back and
    // still leave its colours behind.
    EXPECT_EQ(testsupport::picture(r.terminal.shown().data()), testsupport::picture(before.data()));
    EXPECT_EQ(testsupport::attributePicture(r.terminal.shown().data()),
              testsupport::attributePicture(before.data()));
    EXPECT_EQ(r.program->book.currentRecord, 3);
}

// No Enter is queued, so the run stops with the prompt still open and its window can be examined.
TEST(Locate, PromptWindow) {
    LocateRun r;
    r.type("ls\"mi");  // the double quote is refused with a beep
    r.start();
    EXPECT_EQ(r.terminal.bells(), 1);
    EXPECT_EQ(r.terminal.text(17, 59, 10), "Locate    ");
    EXPECT_EQ(r.terminal.text(4, 13, 6), "Locate");
    const std::uint8_t* page = r.terminal.shown().data();
    EXPECT_EQ(testsupport::attributePicture(page, 4, 13, 4, 18), "|AAAAAA|\nA = 7 on 0\n");
    EXPECT_EQ(testsupport::picture(page, 7, 25, 9, 67),
              "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█|\n"
              "|█ Search for smi                          █|\n"
              "|█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█|\n");
    // The label takes 11 cells from column 27. The entry field follows in columns 38 to 65, 28
    // cells in the label's colours swapped, and column 66 belongs to the window again.
    EXPECT_EQ(testsupport::attributePicture(page, 8, 27, 8, 66),
              "|AAAAAAAAAAABBBBBBBBBBBBBBBBBBBBBBBBBBBBC|\n"
              "A = 3 on 0\n"
              "B = 0 on 3\n"
              "C = 7 on 0\n");
    EXPECT_TRUE(r.terminal.shownCursor().visible);
    EXPECT_EQ(r.terminal.shownCursor().row, 8);
    // The field starts at column 38 and holds three accepted letters, so the cursor stands at 38 +
    // 3 = 41; the refused quote did not move it.
    EXPECT_EQ(r.terminal.shownCursor().column, 41);
}

// The first part leaves each question unanswered to examine its window. The second answers y to
// the offer and examines the screen during the pauses, which a finished run no longer shows.
TEST(Locate, QuestionWindowsAndPauses) {
    struct Stop {
        const char* keys;  // after l; the run stops at the next question
        int top, left, bottom, right;  // the window's frame
        const char* picture;
        const char* attributes;  // of the window's inside
        const char* mode;
    };
    const Stop stops[] = {
        {"smith\r", 10, 44, 12, 71,
         "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█|\n"
         "|█ Continue search [y/n] ?  █|\n"
         "|█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█|\n",
         "|ABBBBBBBBBBBBBBBBBBBBBBBAA|\n"
         "A = 7 on 0\n"
         "B = 3 on 0 blink\n",
         "Locate    "},
        {"zzz\r", 10, 25, 13, 71,
         "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█|\n"
         "|█ Unable to locate exact spelling.            █|\n"
         "|█ Search for similar spelling (y/n)?          █|\n"
         "|█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█|\n",
         "|ABBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBAAAAAAAAAAAA|\n"
         "|ABBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBAAAAAAAAAA|\n"
         "A = 7 on 0\n"
         "B = 14 on 0\n",
         // the screen saved before the mode was written is back under it
         "Browse \x18 \x19"},
    };
    for (const Stop& stop : stops) {
        // Each stop needs a program of its own, because the previous one was left in the middle of
        // a question.
        LocateRun r;
        r.type("l").type(stop.keys);
        r.start();
        const std::uint8_t* page = r.terminal.shown().data();
        EXPECT_EQ(testsupport::picture(page, stop.top, stop.left, stop.bottom, stop.right),
                  stop.picture);
        // One cell less on each side leaves out the frame: the first window, 10,44 to 12,71, is
        // checked in row 11, columns 45 to 70.
        EXPECT_EQ(testsupport::attributePicture(page, stop.top + 1, stop.left + 1, stop.bottom - 1,
                                                stop.right - 1),
                  stop.attributes);
        EXPECT_EQ(r.terminal.text(17, 59, 10), stop.mode);
    }

    // The two pauses: three seconds on the search notice, two on the end.
    LocateRun r;
    std::vector<std::string> pictures;
    // Replaces the pause watcher that LocateRun installed, so these pauses are kept as pictures
    // and not as words in the log.
    r.terminal.onPause = [&](const WatchingTerminal& s) {
        pictures.push_back(testsupport::picture(s.shown().data(), 10, 25, 13, 71));
        return std::string();
    };
    r.type("lzzz\ry");
    r.start();
    // An assertion that ends the test, as pictures[0] below must not be read from an empty list.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0],
              "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█|\n"
              "|█ Unable to locate exact spelling.            █|\n"
              "|█ Now searching for similar spelling.         █|\n"
              "|█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█|\n");
    EXPECT_EQ(r.terminal.pauses, (std::vector<double>{3.0, 2.0}));
    EXPECT_EQ(r.program->book.currentRecord, 3);
}

TEST(Locate, EndOfSearchWindow) {
    LocateRun r;
    std::string shown, attributes;
    // The picture has to be taken inside the callback, while the pause holds the window on the
    // screen. Answering n to the offer gives just this one pause, so nothing overwrites the two
    // strings.
    r.terminal.onPause = [&](const WatchingTerminal& s) {
        shown = testsupport::picture(s.shown().data(), 10, 51, 12, 71);
        attributes = testsupport::attributePicture(s.shown().data(), 11, 53, 11, 70);
        return std::string();
    };
    r.type("lzzz\rn");
    r.start();
    EXPECT_EQ(shown,
              "|█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█|\n"
              "|█ End of Search.    █|\n"
              "|█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█|\n");
    // The first 14 cells are the text itself and the last four the blank rest of the line.
    EXPECT_EQ(attributes, "|AAAAAAAAAAAAAABBBB|\nA = 3 on 0\nB = 7 on 0\n");
    EXPECT_EQ(r.terminal.pauses, (std::vector<double>{2.0}));
}

// Locate reads other records on its way; Erase right after it must erase the
// record shown, keeping that record's other fields, and touch nothing else.
TEST(Locate, EraseAfterASearchErasesTheShownRecordOnly) {
    // Each search ends by itself, so the e queued after it reaches the command loop and not a
    // question.
    const std::function<void(WatchedRun&)> searches[] = {
        [](WatchedRun& r) { r.type("zzz\rn"); },      // nothing shown
        [](WatchedRun& r) { r.type("smith\ryyyn"); },  // went on past the last match
        [](WatchedRun& r) { r.type("qqq\ry"); },      // the sound-alike passes too
    };
    for (const auto& search : searches) {
        LocateRun r;
        r.type("l");
        search(r);
        r.type("e");
        r.start();
        // Taken from the program because it differs by search: 3 after the two that show no match,
        // 5 after the Smiths.
        const int shown = r.program->book.currentRecord;
        std::vector<storage::AddressRecord> expected;
        for (std::size_t i = 0; i < kEntries.size(); ++i) {
            auto record = fixture::record(static_cast<int>(i + 1), kEntries[i].code);
            record.setField(storage::Name, kEntries[i].name);
            // The expected book is built from the full records and only the shown one is erased,
            // so a buffer still holding another record's fields would show up as a difference in
            // the file.
            if (static_cast<int>(i + 1) == shown) record.erase();
            expected.push_back(record);
        }
        EXPECT_EQ(readFile(kBook), fixture::bytesOf(expected)) << "record " << shown;
    }
}

TEST(Locate, EmptyBookGoesStraightToTheOffer) {
    for (const char* answer : {"n", "y"}) {
        LocateRun r;
        // The program starts on the ordinary book first. Its file is then emptied and both
        // counters are set to 0 by hand, as the running program still has the values from the six
        // records.
        r.start();
        // A book that holds no record, as Create leaves it.
        testsupport::writeFile(kBook, "");
        r.program->book.lastRecord = 0;
        r.program->book.currentRecord = 0;
        // The empty text would match record 1 if there were one. Here both searches have to end
        // without reading a record.
        r.type("l\r").type(answer);
        r.run(Next::CommandLoop);
        EXPECT_EQ(r.terminal.log, (answer[0] == 'n' ? std::vector<std::string>{"unable", "end"}
                                                    : std::vector<std::string>{"unable", "similar",
                                                                               "end"}));
        EXPECT_EQ(r.program->book.currentRecord, 0);
        EXPECT_EQ(readFile(kBook), "");
    }
}

// The largest book that opens (32767 records, the highest record number) is
// searched to its last record and past it, in both searches.
TEST(Locate, TheLargestBookIsSearchedToItsLastRecord) {
    // Kept as an int, so the loop below can count one past the last record and stop.
    const int last = static_cast<int>(storage::kMaxRecords);
    std::vector<storage::AddressRecord> records;
    records.reserve(static_cast<std::size_t>(last));
    for (int i = 1; i <= last; ++i) records.push_back(fixture::record(i, "X"));
    // The single match sits in the last record, so stopping one record early would miss it. The
    // code X in all the records keeps the code passes silent.
    records.back().setField(storage::Name, "Zebulon");
    const std::string bytes = fixture::bytesOf(records);
    // Not a LocateRun, which would write the small book and queue two Downs; the watcher therefore
    // has to be installed here.
    WatchedRun r;
    fixture::SerialPorts ports{fixture::kOnePort};
    testsupport::writeFile(kBook, bytes);
    watch(r.terminal);
    // The y at record 32767 makes the search go on past the highest number, where a counter
    // limited to that range would wrap. The second y accepts the offer and the third does the same
    // at the sound-alike match.
    r.type("lzebulon\ryyy");
    r.start();
    EXPECT_EQ(r.terminal.log, (std::vector<std::string>{"found Zebulon", "unable", "similar",
                                                "found Zebulon", "end"}));
    EXPECT_EQ(r.terminal.keysLeft(), 0u);
    EXPECT_EQ(r.program->book.currentRecord, last);
    EXPECT_EQ(r.terminal.text(17, 59, 10), mainscreen::browseModeText());
    EXPECT_EQ(readFile(kBook), bytes);
}

// ---------------------------------------------------------------------------
// The menu ring: an arrow that arrives at Locate passes on, with no prompt.

TEST(LocateRing, AnArrowPassesStraightOnToTheNeighbour) {
    // Runs Locate for a single step with the arrow placed in handoverKey, the way a neighbouring
    // menu passes it on. No key is queued, so the answer can come only from that arrow.
    struct Pass {
        console::Key arriving;
        Next next;
    };
    for (const Pass pass : {Pass{{scan::kRight, 1}, Next::Sort}, Pass{{scan::kLeft, 1}, Next::FileMenu}}) {
        LocateRun r;
        r.start();
        const auto before = r.terminal.shown();
        const std::string mode = r.program->modeText;
        r.program->handoverKey = pass.arriving;
        EXPECT_EQ(app::step(*r.program, Next::Locate), pass.next);
        // Reads the console's own page, not the terminal's picture, so a prompt drawn but not yet
        // presented would be noticed too.
        EXPECT_EQ(testsupport::picture(r.program->console.memory().page(0)),
                  testsupport::picture(before.data()));
        EXPECT_EQ(r.terminal.keysLeft(), 0u);
    }
}

// Two keys serve three steps: the command loop takes s, Sort takes the Left arrow, and Locate
// passes on the arrow Sort handed over without reading a key. The steps must follow in this order,
// as each takes up what the one before left.
TEST(LocateRing, SortsLeftArrowPassesThroughLocateToTheFileMenu) {
    LocateRun r;
    r.start();
    r.type("s").extended(scan::kLeft);
    Next next = app::step(*r.program, Next::CommandLoop);
    EXPECT_EQ(next, Next::Sort);
    next = app::step(*r.program, next);
    EXPECT_EQ(next, Next::Locate);
    EXPECT_EQ(app::step(*r.program, next), Next::FileMenu);
    EXPECT_EQ(readFile(kBook), bookBytes());
}

// The letter is the last key, so the run stops at the open prompt.
TEST(LocateRing, TheLetterOpensThePromptInEitherCase) {
    for (const char* letter : {"l", "L"}) {
        LocateRun r;
        r.type(letter);
        r.start();
        EXPECT_EQ(r.terminal.text(8, 27, 11), "Search for ");
    }
}

}  // namespace
