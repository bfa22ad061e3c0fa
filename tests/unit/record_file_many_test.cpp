// Many records in one read: the same bytes as reading them one by one, a
// record cut short completed with blanks, and blanks past the end.
#include <gtest/gtest.h>

#include <string>

#include "storage/storage.h"
#include "support/files.h"

namespace {

// The comment is 45 repeats of a letter chosen by i, 'b' for 1 up to 'e' for 4, so a record read
// from the wrong place can't pass for another.
std::string recordBytes(int i) {
    auto r = storage::AddressRecord::blank();
    r.setField(storage::Name, "Record " + std::to_string(i));
    r.setField(storage::Comment, std::string(45, static_cast<char>('a' + i)));
    return std::string(r.bytes(), storage::kRecordSize);
}

TEST(RecordFileMany, ReadsWhatOneByOneReadsGive) {
    testsupport::TempDir dir;
    const std::string fourth = recordBytes(4);
    // Three whole records and 91 bytes make 637 bytes, or 3.5 records; the half rounds to the even
    // 4, so the open below counts the cut record.
    testsupport::writeFile("M.adr", recordBytes(1) + recordBytes(2) + recordBytes(3) + fourth.substr(0, 91));
    storage::RecordFile f;
    ASSERT_EQ(f.open("M.adr", storage::kRecordSize), 4);

    struct Case {
        std::int64_t first, count;
    };
    for (const Case c : {Case{1, 1}, Case{1, 3}, Case{2, 3}, Case{2, 4}, Case{4, 1}, Case{5, 2}}) {
        // Filled with NULs, not blanks, so a byte that readRecords leaves unwritten shows up as a
        // difference.
        std::string many(static_cast<std::size_t>(c.count) * storage::kRecordSize, '\0');
        f.readRecords(c.first, c.count, many.data());
        std::string single;
        for (std::int64_t n = c.first; n < c.first + c.count; ++n) {
            char one[storage::kRecordSize];
            f.read(n, one);
            single.append(one, storage::kRecordSize);
        }
        EXPECT_EQ(many, single) << c.first << " + " << c.count;
    }
    std::string tail(2 * storage::kRecordSize, '\0');
    f.readRecords(4, 2, tail.data());
    // Record 4 lacks 91 bytes and record 5 all 182, so 273 blanks follow.
    EXPECT_EQ(tail, fourth.substr(0, 91) + std::string(91 + storage::kRecordSize, ' '));
    EXPECT_THROW(f.readRecords(0, 1, tail.data()), storage::FileError);
}

}  // namespace
