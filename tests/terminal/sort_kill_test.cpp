// Sort killed (SIGKILL) at each of its file-changing calls in turn: the book
// is always whole, in its old order or in its new one, every record in it
// exactly once; a temporary file left by a kill is never taken for a book.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scenario/book_fixture.h"
#include "sort/ordering.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/kill_points.h"

namespace {

using testsupport::readFile;

const std::string kBook = "CLUB.ADR";

std::vector<storage::AddressRecord> unordered() {
    const char* names[] = {"Kowalski", "adams", "Zimmer", "Baker", "o'Neil", "Carter",
                           "Young",    "Lee",   "Meyer",  "Evans", "Novak",  "Diaz"};
    std::vector<storage::AddressRecord> records;
    for (int i = 0; i < 12; ++i) {
        auto r = fixture::record(i + 1);
        r.setField(storage::Name, names[i]);
        records.push_back(r);
    }
    return records;
}

std::string byName(const std::vector<storage::AddressRecord>& records) {
    sort::SortTable table;
    table.rows = records;
    sort::orderTable(table, storage::Name + 1, [](std::int16_t) {});
    return fixture::bytesOf(table.rows);
}

// The records of a book, as a sorted list of their bytes.
std::vector<std::string> recordsOf(const std::string& book) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + storage::kRecordSize <= book.size(); at += storage::kRecordSize)
        out.push_back(book.substr(at, storage::kRecordSize));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SortKilled, AtEveryCallTheBookIsInItsOldOrderOrItsNewOne) {
    const std::string before = fixture::bytesOf(unordered());
    const std::string after = byName(unordered());
    ASSERT_NE(before, after);

    testsupport::KillSession session;
    session.argv = {ROLVEX_BIN};
    session.environment = {{"ROLVEX_COM1", "/dev/null"}};
    session.script = {{"Browse", "s"}, {"Phone", "N"}, {"Browse", "q"}, {"Yes", "y"}};
    bool sortedSeen = false;
    int killedInOld = 0, killedInNew = 0;
    const int points = testsupport::killAtEveryWrite(
        session,
        [&] {
            testsupport::writeFile(kBook, before);
            chmod(kBook.c_str(), 0640);
            // Another user's book (root keeps its owner with one more call),
            // and a temporary file an earlier kill left.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(kBook.c_str(), 65534, 65534), 0);
            }
            testsupport::writeFile(".CLUB.ADR.k1L2m3", before.substr(0, 500));
            // The settings already there, so that every kill point is Sort's.
            std::string settings;
            for (const char* s : {"ATZ", "ATDT", "ATH0", "1"}) settings += storage::padded(s, storage::kSettingSize);
            testsupport::writeFile(storage::kParameterFile, settings);
        },
        [&](const testsupport::KillPoint& at) {
            const std::string now = readFile(kBook);
            ASSERT_EQ(recordsOf(now), recordsOf(before)) << "records lost or doubled";
            ASSERT_TRUE(now == before || now == after) << "neither order";
            // Once the new order is in place, no later kill finds the old one.
            if (sortedSeen) {
                EXPECT_EQ(now, after) << "back to the old order";
            }
            sortedSeen = sortedSeen || now == after;
            struct stat st {};
            ASSERT_EQ(stat(kBook.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            if (geteuid() == 0) {
                EXPECT_EQ(st.st_uid, 65534u);
            }
            EXPECT_EQ(testsupport::adrFileNames(), std::vector<std::string>{kBook});
            if (at.killed) ++(now == after ? killedInNew : killedInOld);
            if (!at.killed) {
                EXPECT_EQ(now, after);
                EXPECT_EQ(at.exitStatus, 0);
                EXPECT_FALSE(testsupport::fileExists(".CLUB.ADR.k1L2m3"));
            }
        });
    // Kills fell both before the rename (the temporary file written, synced,
    // given its mode) and after it (the directory synced, the old file closed).
    EXPECT_GE(killedInOld, 3);
    EXPECT_GE(killedInNew, 1);
    std::printf("Sort: %d kill points\n", points);
}

}  // namespace
