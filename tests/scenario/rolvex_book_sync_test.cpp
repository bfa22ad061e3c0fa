// rolvex-book sync as the shell and a timer run it: the built program on a
// book and a vdir in a fresh directory, its summary, its exit statuses, and
// the program killed at each of its file-changing calls.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/hung_mount.h"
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

    // A card that cannot be read, or a folder under a card's name: named on
    // every run and left; the rest is synced, and a timer sees a good run.
    writeFile("cards/bad.vcf", "BEGIN:VCARD\r\nFN:Unfinished\r\n");
    ASSERT_EQ(mkdir("cards/x.vcf", 0700), 0);
    writeFile("cards/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    for (const char* counts : {"0 cards written, 0 cards deleted, 1 record added", "0 cards written, 0 cards deleted, 0 records added"}) {
        r = book({"sync", "HOME.ADR", "cards"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "rolvex-book: cards/bad.vcf:1: no END:VCARD for this card; left as it is\n"
                         "rolvex-book: cards/x.vcf: not a regular file; left as it is\n");
        EXPECT_EQ(r.out, "HOME.ADR and cards: " + std::string(counts) + ", 0 records changed, 0 records erased, 0 conflicts\n");
    }
    unlink("cards/bad.vcf");
    rmdir("cards/x.vcf");

    // Too much gone at once: refused with one line, nothing written.
    std::map<std::string, std::string> cardOf;  // a name: its card's file
    for (const auto& [name, text] : cardFiles("cards")) {
        for (const char* who : {"Ann North", "Bob Olsen", "Kim Lee"})
            if (text.find(std::string("FN:") + who + "\r\n") != std::string::npos) cardOf[who] = name;
        unlink(("cards/" + name).c_str());
    }
    const std::string before = readFile("HOME.ADR");
    r = book({"sync", "HOME.ADR", "cards"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rolvex-book: HOME.ADR and cards: refused: it would erase 3 of the 3 records (--force erases them)\n");
    EXPECT_EQ(readFile("HOME.ADR"), before);
    r = book({"sync", "--dry-run", "--force", "HOME.ADR", "cards"});
    EXPECT_EQ(r.status, 0);
    // and, a line each, what would become of whom.
    EXPECT_EQ(r.out, "dry run, nothing written: HOME.ADR and cards: 0 cards written, 0 cards deleted, "
                     "0 records added, 0 records changed, 3 records erased, 0 conflicts\n"
                     "Ann North: cards/" + cardOf["Ann North"] + " deleted: record 1 erased\n"
                     "Bob Olsen: cards/" + cardOf["Bob Olsen"] + " deleted: record 2 erased\n"
                     "Kim Lee: cards/kim.vcf deleted: record 3 erased\n");
    EXPECT_EQ(readFile("HOME.ADR"), before);
}

TEST(RolvexBookSync, MakesTheFolderAndTheFoldersAboveIt) {
    TempDir dir;
    writeFile("HOME.ADR", bookOf({kAnn}));
    ASSERT_EQ(mkdir("home", 0755), 0);
    const auto r = book({"sync", "HOME.ADR", "home/.contacts/home"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cardFiles("home/.contacts/home").size(), 1u);
    for (const char* made : {"home/.contacts", "home/.contacts/home"}) {
        struct stat st {};
        ASSERT_EQ(stat(made, &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    struct stat st {};
    ASSERT_EQ(stat("home", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // a folder that was there is left as it was
}

// A folder on a mount whose server has gone: the sync gives up with one line
// and status 1 within seconds, and the book is free again.
TEST(RolvexBookSync, AFolderThatDoesNotAnswerFailsWithinSeconds) {
    TempDir dir;
    testsupport::HungMount hung(dir.path() + "/gone");
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE mount here (needs root and /dev/fuse)";
    writeFile("HOME.ADR", bookOf({kAnn}));
    const auto started = std::chrono::steady_clock::now();
    const auto r = book({"sync", "HOME.ADR", "gone/home"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rolvex-book: opening folder: gone/home: no answer within 3 seconds (a network mount whose "
                     "server has gone?)\n");
    EXPECT_LT(seconds, 10.0);
    storage::OpenBook open;
    EXPECT_NO_THROW(open.open("HOME.ADR"));  // the lock was given back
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
    {
        // As rolvex writes them: Append, Modify, Erase.
        storage::OpenBook open;
        open.open("HOME.ADR");
        const AddressRecord eve = recordOf({"EE", "Eve East"});
        open.file.write(6, eve.bytes());
        for (const auto& [n, record] : {std::pair{1, ann}, std::pair{2, bob}, std::pair{3, cyd}})
            open.file.write(n, record.bytes());
    }
    writeFile("cards/new.vcf", card("new", "New Person", "555-0200"));
    writeFile("cards/kim.vcf", card("kim", "Kim Lee", "555-0999"));
    unlink(testsupport::cardFileOf("cards", "Dee Dee").c_str());
    const std::string annCard = testsupport::cardFileOf("cards", "Ann North");
    std::string text = readFile(annCard);
    text.replace(text.find("TEL:555-0101"), 12, "TEL:222");
    writeFile(annCard, text);
}

// New cards are named by random UUIDs: what they hold, with the UUIDs
// taken out, and in no order.
std::string withoutUuids(std::string text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_replace(text, uuid, "UUID");
}
std::multiset<std::string> cardTexts(const std::string& folder) {
    std::multiset<std::string> out;
    for (const auto& [name, text] : cardFiles(folder)) out.insert(withoutUuids(name + "\n" + text));
    return out;
}

// A sync killed at each of its file-changing calls leaves the book and every
// card whole, and the next sync ends exactly where an uninterrupted one does.
// Phones' cards of each version: the book holds a person's name as
// "Family, Given" and its phone without a 4.0 tel:; a name changed in the
// book reaches N and FN by the same rule, in the card's own version.
TEST(RolvexBookSync, NamesGoBothWaysByTheOneRule) {
    TempDir dir;
    mkdir("cards", 0700);
    struct Case {
        std::string file, before, name, renamed, after;
    } cases[] = {
        {"a.vcf", "VERSION:3.0\r\nUID:a\r\nN:Smith;Jon;;;\r\nFN:Jon Smith\r\nTEL:1", "Smith, Jon", "Smyth, Jon",
         "VERSION:3.0\r\nUID:a\r\nN:Smyth;Jon;;;\r\nFN:Jon Smyth\r\nTEL:1"},
        {"b.vcf", "VERSION:3.0\r\nUID:b\r\nN:Smith;Jon;Q.;Dr.;Jr.\r\nFN:Dr. Jon Q. Smith Jr.\r\nTEL:2", "Smith, Jon Q.",
         "Smyth, Jon Q.", "VERSION:3.0\r\nUID:b\r\nN:Smyth;Jon;Q.;Dr.;Jr.\r\nFN:Dr. Jon Q. Smyth Jr.\r\nTEL:2"},
        {"c.vcf", "VERSION:2.1\r\nUID:c\r\nN:Muller;Jurgen;;;\r\nFN:Jurgen Muller\r\nTEL;CELL:3", "Muller, Jurgen",
         "M\x81ller, J\x81rgen",
         "VERSION:2.1\r\nUID:c\r\nN;CHARSET=UTF-8:Müller;Jürgen;;;\r\nFN;CHARSET=UTF-8:Jürgen Müller\r\nTEL;CELL:3"},
        {"d.vcf", "VERSION:4.0\r\nUID:d\r\nFN:Pierre Lefèvre\r\nN:Lefèvre;Pierre;;;\r\nTEL;TYPE=cell:tel:+1-555-555-0112",
         "Lef\x8Avre, Pierre", "Acme Widgets",
         "VERSION:4.0\r\nUID:d\r\nFN:Acme Widgets\r\nN:Acme Widgets;;;;\r\nTEL;TYPE=cell:tel:+1-555-555-0112"},
    };
    const auto vcard = [](const std::string& lines) { return "BEGIN:VCARD\r\n" + lines + "\r\nEND:VCARD\r\n"; };
    for (const Case& c : cases) writeFile("cards/" + c.file, vcard(c.before));
    ASSERT_EQ(book({"sync", "HOME.ADR", "cards"}).status, 0);
    std::vector<AddressRecord> records = interchange::readBook("HOME.ADR");
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, std::string> names;  // by phone
    for (const AddressRecord& r : records) names[storage::trimRight(r.field(storage::Phone))] = storage::trimRight(r.field(storage::Name));
    EXPECT_EQ(names, (std::map<std::string, std::string>{
                         {"1", "Smith, Jon"}, {"2", "Smith, Jon Q."}, {"3", "Muller, Jurgen"}, {"+1-555-555-0112", "Lef\x8Avre, Pierre"}}));

    for (AddressRecord& r : records)
        for (const Case& c : cases)
            if (storage::trimRight(r.field(storage::Name)) == c.name) r.setField(storage::Name, c.renamed);
    testsupport::modifyRecords("HOME.ADR", records);
    const auto renamed = book({"sync", "HOME.ADR", "cards"});
    EXPECT_EQ(renamed.out, "HOME.ADR and cards: 4 cards written, 0 cards deleted, 0 records added, 0 records changed, "
                           "0 records erased, 0 conflicts\n");
    std::map<std::string, std::string> expected;
    for (const Case& c : cases) expected[c.file] = vcard(c.after);
    EXPECT_EQ(cardFiles("cards"), expected);
    EXPECT_EQ(readFile("HOME.ADR"), bookOf(records));
    EXPECT_EQ(book({"sync", "HOME.ADR", "cards"}).out,
              "HOME.ADR and cards: 0 cards written, 0 cards deleted, 0 records added, 0 records changed, "
              "0 records erased, 0 conflicts\n");
}

TEST(RolvexBookSyncKilled, TheNextSyncEndsWhereAnUninterruptedOneDoes) {
    std::string expectedBook;
    std::multiset<std::string> expectedCards;
    {
        TempDir reference;
        prepareEveryKind();
        const auto r = book({"sync", "HOME.ADR", "cards"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(withoutUuids(r.out), "HOME.ADR and cards: 3 cards written, 1 card deleted, 2 records added, 1 record changed, "
                                       "1 record erased, 1 conflict\nconflict: Ann North: changed in the book and in "
                                       "cards/UUID.vcf: both kept, the card's version as record 8\n");
        expectedBook = readFile("HOME.ADR");
        expectedCards = cardTexts("cards");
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
        EXPECT_EQ(cardTexts("cards"), expectedCards);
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
