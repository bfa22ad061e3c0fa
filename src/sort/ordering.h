// The sort table and its ordering on one field, apart from the menu so that
// the order it gives can be checked row by row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mainscreen/mainscreen.h"
#include "storage/storage.h"

namespace sort {

// The whole book in memory while Sort runs: row r is record r. A field is
// kept as stored; its trailing blanks would be stripped and filled again on
// the way back, which gives the same bytes.
struct SortTable {
    std::vector<storage::AddressRecord> rows;
    // The record number each row had in the book: the sync states follow it.
    std::vector<int> origin;
    // Bytes after the last counted record (a record cut short and rounded
    // away): they go back after the rows as they were.
    std::string tail;
};

// Byte by byte as unsigned codes; a text that begins another is the smaller.
inline bool greaterText(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char.
    return a.compare(b) > 0;
}

// Orders the rows on column (1..9) by the gap passes, comparing the upper-cased
// fields without their trailing blanks; exchanges swap whole rows. progress(i)
// is called before each comparison of row i. True when any row moved.
template <typename Progress>
bool orderTable(SortTable& table, std::int16_t column, Progress progress) {
    const auto n = static_cast<std::int16_t>(table.rows.size());
    std::vector<std::string> keys;
    keys.reserve(table.rows.size());
    for (const auto& row : table.rows) keys.push_back(storage::upper(storage::trimRight(row.field(column - 1))));
    std::vector<std::int16_t> order(table.rows.size());
    for (std::int16_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;

    bool moved = false;
    mainscreen::gapPassOrder(
        n,
        [&](std::int16_t i, std::int16_t j) {
            progress(i);
            return greaterText(keys[static_cast<std::size_t>(i - 1)], keys[static_cast<std::size_t>(j - 1)]);
        },
        [&](std::int16_t i, std::int16_t j) {
            std::swap(keys[static_cast<std::size_t>(i - 1)], keys[static_cast<std::size_t>(j - 1)]);
            std::swap(order[static_cast<std::size_t>(i - 1)], order[static_cast<std::size_t>(j - 1)]);
            moved = true;
        });
    if (moved) {
        std::vector<storage::AddressRecord> rows;
    // The record number each row had in the book: the sync states follow it.
    std::vector<int> origin;
        rows.reserve(table.rows.size());
        for (std::int16_t from : order) rows.push_back(table.rows[static_cast<std::size_t>(from)]);
        table.rows = std::move(rows);
        if (table.origin.size() == order.size()) {
            std::vector<int> origin;
            origin.reserve(order.size());
            for (std::int16_t from : order) origin.push_back(table.origin[static_cast<std::size_t>(from)]);
            table.origin = std::move(origin);
        }
    }
    return moved;
}

// Loads every record of the open book (a record cut short reads as its bytes
// and blanks, as everywhere) and what follows the last counted one.
// loaded(r) is called after each read.
template <typename Loaded>
SortTable loadTable(storage::OpenBook& book, Loaded loaded) {
    SortTable table;
    const std::int16_t n = book.lastRecord;
    table.rows.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    table.origin.resize(table.rows.size());
    for (std::size_t r = 0; r < table.origin.size(); ++r) table.origin[r] = static_cast<int>(r) + 1;
    constexpr int kChunk = 64;  // records a read brings in
    // Counted wider than the record numbers: a 16-bit count would wrap past
    // the highest one (32767) to a negative number.
    for (int first = 1; first <= n; first += kChunk) {
        const int count = std::min(kChunk, n - first + 1);
        book.file.readRecords(first, count, table.rows[static_cast<std::size_t>(first - 1)].bytes());
        for (int r = first; r < first + count; ++r) loaded(static_cast<std::int16_t>(r));
    }
    loaded(static_cast<std::int16_t>(n + 1));  // the read that meets the end
    table.tail = book.file.tail(n < 0 ? 0 : n);
    return table;
}

// Puts the table in place of the open book's file: a new file beside it,
// synced and renamed over it, then taken over as the open book (still locked).
void writeBook(storage::OpenBook& book, const SortTable& table);

}  // namespace sort
