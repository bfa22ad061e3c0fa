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
    book.file.adopt(replacement.commit(), name, storage::kRecordSize);
}

}  // namespace sort
