// rolvex-book sync as the shell and a timer run it: the built program on a
// book and a vdir in a fresh directory, its summary, its exit statuses, and
// the program killed at each of its file-changing calls.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/kill_points.h"
#include "support/process.h"
#include "support/records.h"
#include "sync/card.h"

namespace {

using storage::AddressRecord;
using testsupport::bookOf;
using testsupport::cardFiles;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::TempDir;
using testsupport::writeFile;

testsupport::ProgramRun book(std::vector<std::string> args) {
    return testsupport::runProgram(ROLVEX_BOOK_BIN, args);
}

const AddressRecord kAnn = recordOf({"AN", "Ann North", "1 Oak Lane", "", "Salem", "OR", "97301", "555-0101"});
const AddressRecord kBob = recordOf({"BO", "Bob Olsen", "", "", "Portland", "OR", "", "555-0102", "cousin"});
const AddressRecord kCyd = recordOf({"", "Cyd Park", "", "", "", "", "", "555-0103"});
const AddressRecord kDee = recordOf({"DD", "Dee Dee", "", "", "", "", "", "555-0104"});

std::string card(const std::string& uid, const std::string& name, const std::string& phone) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nTEL:" + phone +
           "\r\nEMAIL:" + uid + "@example.org\r\nEND:VCARD\r\n";
}

TEST(RolvexBookSync, SaysWhatItDidAndExitsAsATimerExpects) {
    TempDir dir;
    writeFile("HOME.ADR", bookOf({kAnn, kBob}));
    auto r = book({"sync", "home", "cards"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HOME.ADR and cards: 2 cards written, 0 cards deleted, 0 records added, 0 records changed, "
                     "0 records erased, 0 conflicts\n");
    EXPECT_EQ(cardFiles("cards").size(), 2u);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } usage[] = {
        {"no DIR", {"sync", "HOME.ADR"}, 2, "", "rolvex-book: sync takes BOOK and DIR\n"},
        {"bad --prefer", {"sync", "--prefer", "newest", "HOME.ADR", "cards"}, 2, "",
         "rolvex-book: --prefer takes book or cards, not newest\n"},
        {"not a book's name", {"sync", "HOME.TXT", "cards"}, 2, "",
         "rolvex-book: HOME.TXT: a book is a name with the extension .adr\n"},
        {"DIR a file", {"sync", "HOME.ADR", "HOME.ADR"}, 1, "",
         "rolvex-book: opening folder: HOME.ADR: not a folder\n"},
    };
    for (const Case& c : usage) {
        r = book(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << c.name;
    }

    // In use: the book open in rolvex, or the folder in another sync.
    for (const char* locked : {"HOME.ADR", "cards"}) {
        const int fd = open(locked, O_RDONLY);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        r = book({"sync", "HOME.ADR", "cards"});
        close(fd);
        EXPECT_EQ(r.status, 75) << locked;
        EXPECT_EQ(r.err, std::string(locked) == "cards"
                             ? "rolvex-book: HOME.ADR and cards: cards: in use by another sync\n"
                             : "rolvex-book: opening book: HOME.ADR: in use by another program\n");
    }

    // A card that cannot be read: named, left, status 1; the rest is synced.
    writeFile("cards/bad.vcf", "BEGIN:VCARD\r\nFN:Unfinished\r\n");
    writeFile("cards/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    r = book({"sync", "HOME.ADR", "cards"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rolvex-book: cards/bad.vcf:1: no END:VCARD for this card; left as it is\n");
    EXPECT_EQ(r.out, "HOME.ADR and cards: 0 cards written, 0 cards deleted, 1 record added, 0 records changed, "
                     "0 records erased, 0 conflicts\n");
    unlink("cards/bad.vcf");

    // Too much gone at once: refused with one line, nothing written.
    for (const auto& [name, text] : cardFiles("cards")) unlink(("cards/" + name).c_str());
    const std::string before = readFile("HOME.ADR");
    r = book({"sync", "HOME.ADR", "cards"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rolvex-book: HOME.ADR and cards: refused: it would erase 3 of the 3 records (--force erases them)\n");
    EXPECT_EQ(readFile("HOME.ADR"), before);
    r = book({"sync", "--dry-run", "--force", "HOME.ADR", "cards"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dry run, nothing written: HOME.ADR and cards: 0 cards written, 0 cards deleted, "
                     "0 records added, 0 records changed, 3 records erased, 0 conflicts\n");
    EXPECT_EQ(readFile("HOME.ADR"), before);
}

TEST(RolvexBookSync, AFullBookLeavesCardsWaitingWithStatusThree) {
    TempDir dir;
    std::vector<AddressRecord> full;
    for (int i = 0; i < 250; ++i) full.push_back(recordOf({"", "Person " + std::to_string(i)}));
    writeFile("FULL.ADR", bookOf(full));
    ASSERT_EQ(book({"sync", "FULL.ADR", "cards"}).status, 0);
    writeFile("cards/new.vcf", card("new", "New Person", "1"));
    const auto r = book({"sync", "FULL.ADR", "cards"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "FULL.ADR and cards: 0 cards written, 0 cards deleted, 0 records added, 0 records changed, "
                     "0 records erased, 0 conflicts; 1 card waits: the book is full\n"
                     "waiting: cards/new.vcf: the book is full\n");
}

TEST(RolvexBookSync, ANewBookIsMadeOnlyWhenCardsComeIn) {
    TempDir dir;
    mkdir("empty", 0700);
    auto r = book({"sync", "new", "empty"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileExists("NEW.ADR"));
    // A dry run makes neither the book nor the folder.
    r = book({"sync", "--dry-run", "other", "nowhere"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileExists("OTHER.ADR"));
    EXPECT_FALSE(fileExists("nowhere"));
    mkdir("cards", 0700);
    writeFile("cards/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    r = book({"sync", "new", "cards"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile("NEW.ADR"), bookOf({recordOf({"", "Kim Lee", "", "", "", "", "", "555-0199"})}));
}

// A sync with something of every kind to do: a record added, one changed,
// one erased; a card added, one changed, one deleted; a contact changed on
// both sides.
void prepareEveryKind() {
    writeFile("HOME.ADR", bookOf({kAnn, kBob, kCyd, kDee}));
    mkdir("cards", 0700);
    writeFile("cards/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    const auto first = testsupport::runProgram(ROLVEX_BOOK_BIN, {"sync", "HOME.ADR", "cards"});
    if (first.status != 0) throw std::runtime_error("first sync: " + first.err);
    AddressRecord ann = kAnn, bob = kBob, cyd = kCyd;
    ann.setField(storage::Phone, "111");
    bob.setField(storage::Comment, "moved");
    cyd.erase();
    writeFile("HOME.ADR", readFile("HOME.ADR").substr(0, 5 * storage::kRecordSize) + bookOf({recordOf({"EE", "Eve East"})}));
    for (const auto& [n, record] : {std::pair{1, ann}, std::pair{2, bob}, std::pair{3, cyd}}) {
        std::string bytes = readFile("HOME.ADR");
        bytes.replace(static_cast<std::size_t>(n - 1) * storage::kRecordSize, storage::kRecordSize, record.bytes(),
                      storage::kRecordSize);
        writeFile("HOME.ADR", bytes);
    }
    writeFile("cards/new.vcf", card("new", "New Person", "555-0200"));
    writeFile("cards/kim.vcf", card("kim", "Kim Lee", "555-0999"));
    unlink(("cards/" + interchange::recordUid("HOME.ADR", kDee, 1) + ".vcf").c_str());
    const std::string annCard = "cards/" + interchange::recordUid("HOME.ADR", kAnn, 1) + ".vcf";
    std::string text = readFile(annCard);
    text.replace(text.find("TEL:555-0101"), 12, "TEL:222");
    writeFile(annCard, text);
}

// A sync killed at each of its file-changing calls leaves the book and every
// card whole, and the next sync ends exactly where an uninterrupted one does.
TEST(RolvexBookSyncKilled, TheNextSyncEndsWhereAnUninterruptedOneDoes) {
    std::string expectedBook;
    std::map<std::string, std::string> expectedCards;
    {
        TempDir reference;
        prepareEveryKind();
        const auto r = book({"sync", "HOME.ADR", "cards"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out, "HOME.ADR and cards: 3 cards written, 1 card deleted, 2 records added, 1 record changed, "
                         "1 record erased, 1 conflict\nconflict: Ann North: changed in the book and in cards/" +
                             interchange::recordUid("HOME.ADR", kAnn, 1) +
                             ".vcf: both kept, the card's version as record 8\n");
        expectedBook = readFile("HOME.ADR");
        expectedCards = cardFiles("cards");
    }
    testsupport::KillSession session;
    session.argv = {ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"};
    session.terminal = false;
    const int points = testsupport::killAtEveryWrite(session, prepareEveryKind, [&](const testsupport::KillPoint& at) {
        // Whole at the kill: every record, every card file.
        EXPECT_EQ(readFile("HOME.ADR").size() % storage::kRecordSize, 0u);
        for (const auto& [name, text] : cardFiles("cards"))
            EXPECT_NO_THROW(vdirsync::CardFile(text, name)) << name;
        if (!at.killed) {
            EXPECT_EQ(at.exitStatus, 0);
        }
        const auto next = book({"sync", "HOME.ADR", "cards"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(readFile("HOME.ADR"), expectedBook);
        EXPECT_EQ(cardFiles("cards"), expectedCards);
        const auto after = book({"sync", "HOME.ADR", "cards"});
        EXPECT_EQ(after.out, "HOME.ADR and cards: 0 cards written, 0 cards deleted, 0 records added, "
                             "0 records changed, 0 records erased, 0 conflicts\n");
        // A kill leaves at most hidden temporary files, which the next sync removes.
        for (const std::string& name : testsupport::directoryEntries("cards"))
            EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".vcf") << name;
    });
    EXPECT_GE(points, 20);
    std::printf("sync: %d kill points\n", points);
}

}  // namespace
