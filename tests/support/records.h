// Records and books from field texts, for the tests that write books.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace testsupport {

// The fields in their order (code, name, address1, ...); those left out are blank.
inline storage::AddressRecord recordOf(std::vector<std::string> values) {
    storage::AddressRecord r = storage::AddressRecord::blank();
    values.resize(storage::kFieldCount);
    for (int f = 0; f < storage::kFieldCount; ++f) r.setField(f, values[f]);
    return r;
}

// The bytes of a book holding these records.
inline std::string bookOf(const std::vector<storage::AddressRecord>& records) {
    std::string out;
    for (const storage::AddressRecord& r : records) out.append(r.bytes(), storage::kRecordSize);
    return out;
}

// The bytes of one record holding only this code, name and phone.
inline std::string recordBytes(const std::string& code, const std::string& name, const std::string& phone = "") {
    return bookOf({recordOf({code, name, "", "", "", "", "", phone})});
}

// The records of a book's bytes as lines "code|name|...|comment", each field
// without its trailing blanks and the blank fields at the end left out.
inline std::vector<std::string> recordLines(const std::string& book) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at + storage::kRecordSize <= book.size(); at += storage::kRecordSize) {
        storage::AddressRecord r;
        std::memcpy(r.bytes(), book.data() + at, storage::kRecordSize);
        std::string line;
        for (int f = 0; f < storage::kFieldCount; ++f) line += (f ? "|" : "") + storage::trimRight(r.field(f));
        while (!line.empty() && line.back() == '|') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The book's records put where they stand, as rolvex's Modify writes them:
// its sync states stay in step, as they do for every change rolvex makes.
inline void modifyRecords(const std::string& book, const std::vector<storage::AddressRecord>& records) {
    storage::OpenBook open;
    open.open(book);
    for (std::size_t i = 0; i < records.size(); ++i) open.file.write(static_cast<std::int64_t>(i) + 1, records[i].bytes());
}

// The same, sorted: the same records whatever order each book holds them in.
inline std::vector<std::string> sortedRecordLines(const std::string& book) {
    std::vector<std::string> lines = recordLines(book);
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace testsupport
