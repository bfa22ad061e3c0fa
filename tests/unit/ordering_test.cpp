// The gap-pass ordering: its gap sequence, seen through the pairs it compares,
// and the book-name order it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mainscreen/mainscreen.h"

namespace {

using mainscreen::gapPassOrder;

// The gap of every pass that compares something, read off the compared pairs:
// a pass starts again at item 1 and walks i = 1 .. n - gap in order.
std::vector<int> observedGaps(std::int16_t n) {
    std::vector<int> gaps;
    // The item the next pair should start with. It is back at 1 whenever a pass is complete.
    int expectedNext = 1;
    gapPassOrder(
        n,
        [&](std::int16_t i, std::int16_t j) {
            const int gap = j - i;
            // A pass is recognised by its start at item 1, not by a new gap, so passes that repeat
            // a gap are recorded separately, such as the three with gap 2 for 8 items.
            if (i == 1) {
                gaps.push_back(gap);
            } else {
                EXPECT_EQ(i, expectedNext) << "pass skipped an item, n = " << n;
                EXPECT_EQ(gap, gaps.back()) << "gap changed inside a pass, n = " << n;
            }
            EXPECT_LE(j, n);
            expectedNext = i + 1;
            // With n = 6 and gap 2 the pairs are (1,3), (2,4), (3,5) and (4,6); at the last one 4
            // + 2 == 6 and the pass is over.
            if (i + gap == n) expectedNext = 1;  // the pass is complete
            // False means that the pair is in order. No exchange is ever due, and the pairs seen
            // depend on n alone.
            return false;
        },
        [](std::int16_t, std::int16_t) { ADD_FAILURE() << "nothing to exchange"; });
    EXPECT_EQ(expectedNext, 1) << "last pass ended early, n = " << n;
    return gaps;
}

struct GapCase {
    std::int16_t n;
    std::vector<int> gaps;  // pass by pass; a gap of n or more compares nothing
};

TEST(GapPassOrder, RunsOnePassPerGapOfTheTable) {
    // The lists hold every gap of the table, also those too wide to compare anything, such as the
    // 2 for two items.
    const std::vector<GapCase> cases = {
        {2, {2, 1}},
        {3, {3, 1}},
        {4, {1}},
        {5, {1}},
        {6, {3, 2, 1}},
        {7, {3, 2, 1}},
        {8, {2, 2, 2, 1}},
        {10, {5, 3, 2, 2, 1}},
        {20, {10, 6, 5, 4, 3, 2, 2, 1}},
        {100, {50, 33, 25, 20, 16, 12, 10, 8, 6, 5, 4, 3, 2, 2, 1}},
        {250, {125, 83, 62, 50, 41, 31, 25, 20, 15, 12, 10, 8, 6, 5, 4, 3, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        std::vector<int> comparing;
        // Drops the gaps that observedGaps cannot see: for n = 3 the list {3, 1} becomes {1},
        // because items 1 and 4 would be needed for gap 3.
        std::copy_if(c.gaps.begin(), c.gaps.end(), std::back_inserter(comparing),
                     [&](int gap) { return gap < c.n; });
        EXPECT_EQ(observedGaps(c.n), comparing) << "n = " << c.n;
    }
}

// Both callbacks fail the test if they are called at all, and a negative count must behave like an
// empty list.
TEST(GapPassOrder, MakesNoComparisonForFewerThanTwoItems) {
    for (std::int16_t n : {std::int16_t{-3}, std::int16_t{0}, std::int16_t{1}}) {
        gapPassOrder(
            n, [](std::int16_t, std::int16_t) { ADD_FAILURE(); return false; },
            [](std::int16_t, std::int16_t) { ADD_FAILURE(); });
    }
}

// gapPassOrder numbers items from 1, the vector from 0, hence the - 1 in both callbacks. The
// comparison is strict, so equal items are not exchanged.
std::vector<int> ordered(std::vector<int> items) {
    gapPassOrder(
        static_cast<std::int16_t>(items.size()),
        [&](std::int16_t i, std::int16_t j) { return items[i - 1] > items[j - 1]; },
        [&](std::int16_t i, std::int16_t j) { std::swap(items[i - 1], items[j - 1]); });
    return items;
}

// These results are the required ones: a full sort in place of the passes would fail here. The
// single sweep turns 4 3 2 1 into 3 4 2 1, then 3 2 4 1, then 3 2 1 4, carrying the largest item
// to the end and moving the others up by one.
TEST(GapPassOrder, LeavesSomeListsOnlyPartlyOrdered) {
    // Four or five items get a single pass with gap 1: one exchange sweep.
    EXPECT_EQ(ordered({4, 3, 2, 1}), (std::vector<int>{3, 2, 1, 4}));
    EXPECT_EQ(ordered({5, 4, 3, 2, 1}), (std::vector<int>{4, 3, 2, 1, 5}));
    // Gaps 3, 2, 1 and 5, 3, 2, 2, 1 do not always suffice either.
    EXPECT_EQ(ordered({3, 2, 6, 7, 5, 4, 1}), (std::vector<int>{1, 3, 2, 4, 5, 6, 7}));
    // After gaps 5, 3, 2 and 2 the items stand as 1 2 5 3 6 4 8 7 9 10. The last sweep exchanges 5
    // with 3, 6 with 4 and 8 with 7, but does not go back, so 5 stays before 4.
    EXPECT_EQ(ordered({8, 3, 9, 2, 5, 1, 6, 10, 4, 7}),
              (std::vector<int>{1, 2, 3, 5, 4, 6, 7, 8, 9, 10}));
    // Already ordered input stays as it is.
    EXPECT_EQ(ordered({1, 2, 3, 4, 5, 6}), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(GapPassOrder, OrdersManyItemsWhenThePassesSuffice) {
    std::vector<int> items(250);
    // 37 and 250 have no common factor, so each value from 0 to 249 occurs exactly once, well
    // mixed: 0, 37, 74, 111 and so on.
    for (int i = 0; i < 250; ++i) items[i] = (i * 37) % 250;
    const auto result = ordered(items);
    EXPECT_TRUE(std::is_sorted(result.begin(), result.end()));
}

storage::BookList bookList(const std::vector<std::string>& names) {
    storage::BookList books;
    for (const auto& name : names) books.add(name);
    return books;
}

// Only the first bookCount slots belong to the list.
std::vector<std::string> slots(const storage::BookList& books) {
    return {books.slots.begin(), books.slots.begin() + books.bookCount};
}

struct NameCase {
    const char* what;
    std::vector<std::string> found;  // in directory order
    std::vector<std::string> ordered;
};

TEST(OrderBookList, ComparesNamesAsUnsignedBytes) {
    // In the case of three books ZETA moves past MID and then past ALPHA, and the sweep ends with
    // MID still before ALPHA. The byte 0x90 is 144 unsigned; compared as a signed char it would be
    // negative and come before the Z.
    const std::vector<NameCase> cases = {
        {"three books: gap 3 compares nothing, then one sweep",
         {"ZETA.ADR", "MID.ADR", "ALPHA.ADR"},
         {"MID.ADR", "ALPHA.ADR", "ZETA.ADR"}},
        {"two books", {"WORK.ADR", "HOME.ADR"}, {"HOME.ADR", "WORK.ADR"}},
        {"capitals before small letters, no case folding",
         {"apple.adr", "Banana.adr"},
         {"Banana.adr", "apple.adr"}},
        {"codes above 127 after the letters", {"\x90TUDE.ADR", "ZOO.ADR"},
         {"ZOO.ADR", "\x90TUDE.ADR"}},
        {"a beginning of a name is the smaller", {"BOOKS.adr", "BOOK", "BOOKS"},
         {"BOOK", "BOOKS", "BOOKS.adr"}},
        {"four books: one sweep leaves them partly ordered",
         {"D.ADR", "C.ADR", "B.ADR", "A.ADR"},
         {"C.ADR", "B.ADR", "A.ADR", "D.ADR"}},
    };
    for (const auto& c : cases) {
        auto books = bookList(c.found);
        mainscreen::orderBookList(books);
        EXPECT_EQ(slots(books), c.ordered) << c.what;
    }
}

TEST(OrderBookList, TouchesOnlyTheFilledSlots) {
    auto books = bookList({"B.ADR", "A.ADR"});
    // The digit 0 sorts before the letters, so if this slot were taken into the ordering, the name
    // would be exchanged forward and both checks below would fail.
    books.slots[2] = "0-left-over";  // beyond bookCount: not part of the list
    mainscreen::orderBookList(books);
    EXPECT_EQ(slots(books), (std::vector<std::string>{"A.ADR", "B.ADR"}));
    EXPECT_EQ(books.slots[2], "0-left-over");
}

}  // namespace
