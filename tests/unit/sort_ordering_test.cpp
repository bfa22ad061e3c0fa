// Sort's ordering of the table: the gap passes on one upper-cased field, whole
// rows moving, and an order that is deliberately not always complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sort/ordering.h"

namespace {

using storage::AddressRecord;

// A table whose rows carry these names, each row's other fields naming it.
sort::SortTable tableOf(const std::vector<std::string>& names) {
    sort::SortTable table;
    // Code and comment carry the starting row number, counted from 1, so rows with equal names can
    // still be told apart.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto r = AddressRecord::blank();
        r.setField(storage::Name, names[i]);
        r.setField(storage::Code, "R" + std::to_string(i + 1));
        r.setField(storage::Comment, "row " + std::to_string(i + 1) + " " + names[i]);
        table.rows.push_back(r);
    }
    return table;
}

std::vector<std::string> namesOf(const sort::SortTable& table) {
    std::vector<std::string> names;
    // Fields come back padded with blanks to their full width, so they are trimmed to compare with
    // the plain names.
    for (const auto& r : table.rows) names.push_back(storage::trimRight(r.field(storage::Name)));
    return names;
}

// Columns count from 1, so 2 is the name, the second field of a record. The result tells whether
// any rows were exchanged; the callback ignores the progress reports.
bool orderByName(sort::SortTable& table) {
    return sort::orderTable(table, 2, [](std::int16_t) {});
}

struct OrderCase {
    const char* what;
    std::vector<std::string> before, after;
};

TEST(SortOrdering, OrdersByTheGapPassesAsTheyFall) {
    // A single sweep of neighbours carries the largest key to the end and moves the others up one
    // place. D C B A becomes C D B A, then C B D A, then C B A D, and there it stops. These
    // unfinished orders are the expected results; a full sort would fail here.
    const OrderCase cases[] = {
        {"two records, either order", {"b", "A"}, {"A", "b"}},
        {"two records already ordered", {"A", "b"}, {"A", "b"}},
        {"gap 3 compares nothing, gap 1 sweeps once", {"Carter", "Baker", "Adams"},
         {"Baker", "Adams", "Carter"}},
        {"four records get one sweep: not ordered", {"D", "C", "B", "A"}, {"C", "B", "A", "D"}},
        {"five records, the same", {"E", "D", "C", "B", "A"}, {"D", "C", "B", "A", "E"}},
        {"upper case only: equal keys never exchange", {"smith", "SMITH", "Smith"},
         {"smith", "SMITH", "Smith"}},
        {"an empty key first", {"Zed", ""}, {"", "Zed"}},
        {"a leading blank before a letter", {"Zed", " Zed"}, {" Zed", "Zed"}},
        {"a beginning of a text is the smaller", {"SMITHSON", "SMITH"}, {"SMITH", "SMITHSON"}},
        {"bytes are unsigned: PC letters after Z", {"\x81" "ller", "Zoe"}, {"Zoe", "\x81" "ller"}},
        {"the first differing byte decides", {"Ab", "Aa"}, {"Aa", "Ab"}},
    };
    for (const OrderCase& c : cases) {
        auto table = tableOf(c.before);
        orderByName(table);
        EXPECT_EQ(namesOf(table), c.after) << c.what;
    }
}

TEST(SortOrdering, ExchangesMoveWholeRows) {
    auto table = tableOf({"Carter", "Baker", "Adams"});
    const auto before = table.rows;
    EXPECT_TRUE(orderByName(table));
    // Baker, Adams, Carter: rows 2, 3, 1 as they were, every field.
    const std::size_t from[] = {1, 2, 0};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(table.rows[i].bytes(), storage::kRecordSize),
                  std::string(before[from[i]].bytes(), storage::kRecordSize));
}

TEST(SortOrdering, SaysWhetherAnyRowMoved) {
    auto ordered = tableOf({"A", "B", "C", "D", "E", "F", "G"});
    EXPECT_FALSE(orderByName(ordered));
    auto one = tableOf({"A"});
    EXPECT_FALSE(orderByName(one));
    auto none = tableOf({});
    EXPECT_FALSE(orderByName(none));
    auto swapped = tableOf({"B", "A"});
    EXPECT_TRUE(orderByName(swapped));
}

TEST(SortOrdering, OrdersOnTheChosenColumn) {
    auto table = tableOf({"A", "B"});
    // The names are already in order, so only a comparison of the zips, column 7, can exchange the
    // rows: 10001 goes before 97999.
    table.rows[0].setField(storage::Zip, "97999");
    table.rows[1].setField(storage::Zip, "10001");
    EXPECT_TRUE(sort::orderTable(table, 7, [](std::int16_t) {}));
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"B", "A"}));
}

TEST(SortOrdering, ReportsTheRowOfEachComparison) {
    auto table = tableOf({"C", "B", "A"});
    std::vector<int> rows;
    sort::orderTable(table, 2, [&](std::int16_t i) { rows.push_back(i); });
    // Each report is the upper row of the compared pair, counted from 1: row 1 against 2, then 2
    // against 3.
    EXPECT_EQ(rows, (std::vector<int>{1, 2}));  // gap 3: none; gap 1: rows 1 and 2
}

TEST(SortOrdering, TextComparison) {
    EXPECT_TRUE(sort::greaterText("b", "a"));
    // Equal texts are not greater, which is what keeps rows with equal keys from being exchanged.
    EXPECT_FALSE(sort::greaterText("a", "a"));
    EXPECT_FALSE(sort::greaterText("a", "ab"));
    EXPECT_TRUE(sort::greaterText("ab", "a"));
    // As an unsigned byte 0xe1 is 225, above the 122 of z; as a signed char it would be -31 and
    // sort below it.
    EXPECT_TRUE(sort::greaterText("\xe1", "z"));
    EXPECT_FALSE(sort::greaterText("", "\x01"));
}

}  // namespace
