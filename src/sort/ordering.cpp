/*
 * Joins the table's rows and tail in memory, writes them to a replacement file, and commits it
 * with a map from old to new record numbers.
 */
#include "sort/ordering.h"

namespace sort {

void writeBook(storage::OpenBook& book, const SortTable& table) {
    std::string bytes;
    bytes.reserve(table.rows.size() * storage::kRecordSize + table.tail.size());
    for (const auto& row : table.rows) bytes.append(row.bytes(), storage::kRecordSize);
    bytes += table.tail;

    const std::string name = book.file.name();
    storage::FileReplacement replacement(name, "sorting book", storage::Links::Follow, book.file.descriptor());
    replacement.write(bytes.data(), bytes.size());
    // Each sync state follows its records to their new numbers.
    std::vector<int> positions(table.rows.size(), 0);
    // Inverts origin: {3, 1, 2} gives positions {2, 3, 1}, so old record 1 is now record 2.
    for (std::size_t row = 0; row < table.origin.size() && row < table.rows.size(); ++row) {
        const int from = table.origin[row];
        // Numbers outside the table are skipped; an old record that no row names keeps 0.
        if (from >= 1 && static_cast<std::size_t>(from) <= positions.size())
            positions[static_cast<std::size_t>(from - 1)] = static_cast<int>(row) + 1;
    }
    storage::commitBookRewrite(book.file, replacement, positions);
}

}  // namespace sort
