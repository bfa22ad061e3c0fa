// The book file: record layout, erased marker, record counting, the record
// file's reads and writes on real files, the 16-bit limit and the book list.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/storage.h"
#include "support/files.h"
#include "support/other_process.h"

namespace {

using storage::AddressRecord;
using storage::FileError;
using storage::RecordFile;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::string bytesOf(const AddressRecord& r) { return std::string(r.bytes(), storage::kRecordSize); }

// A record whose every byte tells where it came from: field letter and record number.
AddressRecord sample(int number) {
    AddressRecord r = AddressRecord::blank();
    for (int i = 0; i < storage::kFieldCount; ++i)
        r.setField(i, std::string(storage::kFields[i].width, static_cast<char>('a' + i)) +
                          std::to_string(number));
    r.setField(storage::Code, "C" + std::to_string(number));
    return r;
}

std::string book(int records) {
    std::string bytes;
    for (int n = 1; n <= records; ++n) bytes += bytesOf(sample(n));
    return bytes;
}

TEST(AddressRecordTest, FieldsLieAtTheirOffsetsWithTheirWidths) {
    struct Expected {
        const char* name;
        int offset, width;
    };
    const Expected expected[] = {{"code", 0, 8},     {"name", 8, 25},    {"address1", 33, 25},
                                 {"address2", 58, 25}, {"city", 83, 20},  {"state", 103, 2},
                                 {"zip", 105, 12},   {"phone", 117, 20}, {"comment", 137, 45}};
    for (int i = 0; i < storage::kFieldCount; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(storage::kFields[i].name, expected[i].name);
        EXPECT_EQ(storage::kFields[i].offset, expected[i].offset);
        EXPECT_EQ(storage::kFields[i].width, expected[i].width);

        // Filling one field changes exactly its bytes and no neighbour's.
        AddressRecord r = AddressRecord::blank();
        r.setField(i, std::string(100, '#'));
        std::string want(storage::kRecordSize, ' ');
        want.replace(expected[i].offset, expected[i].width, expected[i].width, '#');
        EXPECT_EQ(bytesOf(r), want);
        EXPECT_EQ(r.field(i), std::string(expected[i].width, '#'));
    }
    AddressRecord r = AddressRecord::blank();
    EXPECT_EQ(r.phone.data() - r.bytes(), 117);
    EXPECT_EQ(r.comment.data() - r.bytes(), 137);
}

TEST(AddressRecordTest, SetFieldCutsAndBlankFills) {
    struct Case {
        int field;
        std::string value;
        std::string stored;
    } cases[] = {
        {storage::Name, "Bob", "Bob" + std::string(22, ' ')},
        {storage::Name, std::string(30, 'N') + "tail", std::string(25, 'N')},
        {storage::Comment, std::string(45, 'c'), std::string(45, 'c')},
        {storage::State, "ORE", "OR"},
        {storage::Zip, "", std::string(12, ' ')},
        {storage::Code, "  x", "  x     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        AddressRecord r = sample(1);
        r.setField(c.field, c.value);
        EXPECT_EQ(r.field(c.field), c.stored);
    }
}

TEST(AddressRecordTest, ErasedWhenTheCodeStartsWithPurgeInAnyCase) {
    struct Case {
        const char* code;
        bool erased;
    } cases[] = {
        {"Purge", true},    {"PURGE", true},     {"purge12", true}, {"PuRgE", true},
        {"purgeXYZ", true}, {"Purg", false},     {" Purge", false}, {"PURGA", false},
        {"", false},        {"XPURGE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        AddressRecord r = AddressRecord::blank();
        r.setField(storage::Code, c.code);
        EXPECT_EQ(r.erased(), c.erased);
    }
}

TEST(AddressRecordTest, EraseChangesOnlyTheCode) {
    AddressRecord r = sample(7);
    std::string before = bytesOf(r);
    r.erase();
    std::string after = bytesOf(r);
    EXPECT_EQ(after.substr(0, 8), "Purge   ");
    EXPECT_EQ(after.substr(8), before.substr(8));
    EXPECT_TRUE(r.erased());
}

TEST(AddressRecordTest, IntroductoryRecordFillsItsFields) {
    AddressRecord r = AddressRecord::introductory();
    EXPECT_EQ(r.field(storage::Address2), std::string(25, ' '));
    EXPECT_EQ(r.field(storage::Comment), storage::padded("Data Line", 45));
    for (int i : {storage::Code, storage::Name, storage::Address1, storage::City, storage::State,
                  storage::Zip, storage::Phone}) {
        SCOPED_TRACE(storage::kFields[i].name);
        EXPECT_NE(r.field(i)[0], ' ');
    }
    EXPECT_FALSE(r.erased());
}

TEST(CountRecordsTest, RoundsHalvesToEven) {
    struct Case {
        std::int64_t bytes;
        int size;
        std::int64_t count;
    } cases[] = {
        {0, 182, 0},     {90, 182, 0},    {91, 182, 0},  {92, 182, 1},    {182, 182, 1},
        {364, 182, 2},   {455, 182, 2},   {637, 182, 4}, {596, 182, 3},   {819, 182, 4},
        {1001, 182, 6},  {17, 35, 0},     {18, 35, 1},   {70, 35, 2},     {175, 35, 5},
        {471, 157, 3},   {521, 157, 3},   {550, 157, 4}, {32767LL * 182, 182, 32767},
        {(1LL << 40) * 182 + 91, 182, 1LL << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " / " + std::to_string(c.size));
        EXPECT_EQ(storage::countRecords(c.bytes, c.size), c.count);
    }
}

TEST(TextHelpersTest, UpperTrimPad) {
    EXPECT_EQ(storage::upper("atdt 9,w \x84"), "ATDT 9,W \x84");  // PC letters above 127 stay
    EXPECT_EQ(storage::trimRight("ATH0   "), "ATH0");
    EXPECT_EQ(storage::trimRight("   "), "");
    EXPECT_EQ(storage::trimRight(" a\t"), " a\t");  // only blanks go
    EXPECT_EQ(storage::padded("abc", 5), "abc  ");
    EXPECT_EQ(storage::padded("abcdef", 4), "abcd");
}

class RecordFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(RecordFileTest, CreatesAMissingFileEmpty) {
    RecordFile f;
    EXPECT_EQ(f.open("NEW.adr", 182), 0);
    EXPECT_TRUE(f.isOpen());
    f.close();
    EXPECT_EQ(readFile("NEW.adr"), "");
}

TEST_F(RecordFileTest, WritesReachTheFileAtOnce) {
    RecordFile f;
    f.open("B.adr", 182);
    AddressRecord r = sample(1);
    f.write(1, r.bytes());
    EXPECT_EQ(readFile("B.adr"), bytesOf(r));  // no close, no sync needed
    f.write(2, sample(2).bytes());
    EXPECT_EQ(readFile("B.adr"), book(2));
}

TEST_F(RecordFileTest, ErasingRecordThreeChangesOnlyItsCode) {
    writeFile("FIVE.adr", book(5));
    storage::OpenBook b;
    ASSERT_EQ(b.open("FIVE.adr"), 5);
    b.readRecord(3);
    EXPECT_EQ(bytesOf(b.recordBuffer), bytesOf(sample(3)));
    b.recordBuffer.erase();
    b.writeRecord(3);
    std::string want = book(5);
    want.replace(364, 8, "Purge   ");
    EXPECT_EQ(readFile("FIVE.adr"), want);
    EXPECT_EQ(b.lastRecord, 5);
}

// A last record that the file holds only in part reads as its bytes and then
// blanks, and writing it makes it whole.
TEST_F(RecordFileTest, PartialLastRecord) {
    struct Case {
        int tail;          // bytes of record 4 in the file
        int count;         // records counted
    } cases[] = {{91, 4}, {150, 4}, {50, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        std::string fourth = bytesOf(sample(4));
        writeFile("P.adr", book(3) + fourth.substr(0, c.tail));
        RecordFile f;
        ASSERT_EQ(f.open("P.adr", 182), c.count);
        char got[182];
        f.read(4, got);
        EXPECT_EQ(std::string(got, 182), fourth.substr(0, c.tail) + std::string(182 - c.tail, ' '));
        AddressRecord r = sample(9);
        f.write(4, r.bytes());
        EXPECT_EQ(readFile("P.adr"), book(3) + bytesOf(r));
    }
}

TEST_F(RecordFileTest, AGapBeforeAWrittenRecordIsBlank) {
    writeFile("G.adr", book(1));
    RecordFile f;
    f.open("G.adr", 182);
    f.write(3, sample(3).bytes());
    EXPECT_EQ(readFile("G.adr"), book(1) + std::string(182, ' ') + bytesOf(sample(3)));
}

TEST_F(RecordFileTest, FailedWriteToAFullDeviceThrows) {
    ASSERT_EQ(symlink("/dev/full", "FULL.adr"), 0);
    RecordFile f;
    f.open("FULL.adr", 182);
    try {
        f.write(1, sample(1).bytes());
        FAIL() << "write to a full device succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(e.doing(), "writing book");
        EXPECT_EQ(e.file(), "FULL.adr");
        EXPECT_EQ(e.reason(), "No space left on device");
        EXPECT_STREQ(e.what(), "writing book: FULL.adr: No space left on device");
    }
}

// The file size limit lets the system write only part of a record, as a disk
// that fills up does; the part must not stay.
TEST_F(RecordFileTest, ShortWriteLeavesNoHalfRecord) {
    writeFile("S.adr", book(2));
    const int status = testsupport::statusUnderFileSizeLimit(364 + 100, [] {
        RecordFile f;
        f.open("S.adr", 182);
        try {
            f.write(3, sample(3).bytes());
        } catch (const FileError& e) {
            return e.reason() == std::strerror(EFBIG) && e.doing() == "writing book" ? 0 : 2;
        }
        return 1;
    });
    ASSERT_NE(status, -1) << "the child did not exit";
    EXPECT_EQ(status, 0) << "1: no error, 2: wrong error, 126: no limit";
    EXPECT_EQ(readFile("S.adr"), book(2));
}

// Several records after a last record held in part: that record made whole
// and the others after it in one write; a write the disk cuts short leaves
// the file as it was, the part included.
TEST_F(RecordFileTest, SeveralRecordsGoInWholeOrNotAtAll) {
    const std::string part = bytesOf(sample(3)).substr(0, 100);
    const std::string records = bytesOf(sample(7)) + bytesOf(sample(8));
    writeFile("M.adr", book(2) + part);
    {
        RecordFile f;
        ASSERT_EQ(f.open("M.adr", 182), 3);
        f.writeRecords(3, 2, records.data());
        EXPECT_EQ(readFile("M.adr"), book(2) + records);
    }
    writeFile("M.adr", book(2) + part);
    const int status = testsupport::statusUnderFileSizeLimit(3 * 182 + 100, [&] {
        RecordFile f;
        f.open("M.adr", 182);
        try {
            f.writeRecords(3, 2, records.data());
        } catch (const FileError& e) {
            return e.reason() == std::strerror(EFBIG) ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "1: no error, 2: wrong error";
    EXPECT_EQ(readFile("M.adr"), book(2) + part);
}

TEST_F(RecordFileTest, OpeningFailuresNameTheFileAndReason) {
    ASSERT_EQ(mkdir("X.adr", 0755), 0);
    storage::OpenBook b;
    try {
        b.open("X.adr");
        FAIL() << "a directory opened as a book";
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "opening book: X.adr: Is a directory");
    }
    EXPECT_FALSE(b.file.isOpen());
}

// Root passes every permission check; an ordinary user does not.
TEST_F(RecordFileTest, ReadOnlyBookIsRefusedForAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
    writeFile("RO.adr", book(1));
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown("RO.adr", 65534, 65534), 0);
    ASSERT_EQ(chmod("RO.adr", 0444), 0);
    const int status = testsupport::statusAsOrdinaryUser([] {
        storage::OpenBook b;
        try {
            b.open("RO.adr");
        } catch (const FileError& e) {
            return std::string(e.what()) == "opening book: RO.adr: Permission denied" ? 0 : 2;
        }
        return 1;
    });
    ASSERT_NE(status, -1) << "the child did not exit";
    EXPECT_EQ(status, 0) << "1: opened, 2: wrong error, 3: could not switch user";
    EXPECT_EQ(readFile("RO.adr"), book(1));
}

// Only a regular file opens as a book, and at once: a FIFO under a book's
// name would hang the program in its open or its first read.
TEST_F(RecordFileTest, OnlyARegularFileOpensAsABook) {
    ASSERT_EQ(mkfifo("PIPE.adr", 0600), 0);
    ASSERT_EQ(symlink("PIPE.adr", "LINK.adr"), 0);
    for (const char* name : {"PIPE.adr", "LINK.adr"}) {
        SCOPED_TRACE(name);
        storage::OpenBook b;
        try {
            b.open(name);
            ADD_FAILURE() << "opened";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), "opening book: " + std::string(name) + ": not a regular file");
        }
        EXPECT_FALSE(b.file.isOpen());
        RecordFile reading;
        EXPECT_THROW(reading.openBook(name, {}), FileError);
    }
}

// Another program's rewrite (a Sort, a Purge, an import) renames its new
// book over the name between this program's open and its lock: the old file,
// which has no name any more, must not be the one kept open, or the records
// written into it would be lost. The rename is made while the opening
// program stands at its flock.
TEST_F(RecordFileTest, ABookRenamedOverBetweenOpenAndLockIsOpenedAgain) {
    writeFile("HOME.adr", book(2));
    writeFile("SORTED.new", book(3));
    bool called = false;
    const int status = testsupport::statusStoppedAtCall(
        SYS_flock, [] { rename("SORTED.new", "HOME.adr"); },
        [] {
            storage::OpenBook b;
            b.open("HOME.adr");
            struct stat held {}, named {};
            fstat(b.file.descriptor(), &held);
            stat("HOME.adr", &named);
            if (held.st_ino != named.st_ino) return 1;
            return b.lastRecord == 3 ? 0 : 2;
        },
        &called);
    EXPECT_TRUE(called) << "no flock";
    EXPECT_EQ(status, 0) << "1: the old file kept open, 2: the wrong count";
}

TEST_F(RecordFileTest, BooksBeyondTheSixteenBitLimitAreRefused) {
    struct Case {
        std::int64_t records;
        bool opens;
        std::int16_t available;
    } cases[] = {{251, true, -1}, {32767, true, 250 - 32767}, {32768, false, 0}, {70000, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        int fd = ::open("BIG.adr", O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.records * 182), 0);  // sparse: no real disk use
        ::close(fd);
        storage::OpenBook b;
        if (c.opens) {
            EXPECT_EQ(b.open("BIG.adr"), c.records);
            EXPECT_EQ(b.lastRecord, c.records);
            EXPECT_EQ(b.available, c.available);
        } else {
            try {
                b.open("BIG.adr");
                FAIL() << "opened";
            } catch (const FileError& e) {
                EXPECT_STREQ(e.what(), "opening book: BIG.adr: holds more than 32767 records");
            }
            EXPECT_FALSE(b.file.isOpen());
        }
    }
}

// A record shown as stored must survive a power cut: each write is followed
// by fdatasync on the book before the write returns. Seen from outside, on
// the system calls of a child that writes one record and then says so.
TEST_F(RecordFileTest, EveryWriteIsOnTheDiskBeforeItReturns) {
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        RecordFile book;
        book.open("Synced.adr", storage::kRecordSize);
        const AddressRecord record = AddressRecord::introductory();
        book.write(1, record.bytes());
        const char said = 'w';
        ssize_t ignored = ::write(done[1], &said, 1);  // the moment the screen would show it
        (void)ignored;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    // The order of the calls that matter, by name.
    std::string calls;
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        if (waitpid(child, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        const long nr = static_cast<long>(info.entry.nr);
        if (nr == SYS_pwrite64 && info.entry.args[2] == storage::kRecordSize) calls += "record ";
        if (nr == SYS_fdatasync || nr == SYS_fsync) calls += "sync ";
        if (nr == SYS_write && static_cast<int>(info.entry.args[0]) == done[1]) calls += "shown ";
    }
    close(done[0]);
    close(done[1]);
    EXPECT_EQ(calls, "record sync shown ");
}

TEST(BookListTest, HoldsEightNamesAndNoMore) {
    storage::BookList list;
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(list.add("B" + std::to_string(i) + ".adr"));
    EXPECT_FALSE(list.add("NINTH.adr"));
    EXPECT_EQ(list.bookCount, 8);
    EXPECT_EQ(list.slots[7], "B8.adr");
    list.activeBook = 8;
    EXPECT_EQ(list.active(), "B8.adr");
}

}  // namespace
