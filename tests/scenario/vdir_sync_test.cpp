// rolvex keeping its books in step with their vdir collections (ROLVEX_VDIR)
// on the headless terminal with a real folder of cards: what reaches the
// folder before the next key, what the folder gives the book at start, at a
// change and at Quit, what must not reach it (Sort, Purge, a new book not yet
// kept), and the window for what went wrong, with the book as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "scenario/modem_fixture.h"
#include "scenario/watched_run.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/hung_mount.h"
#include "support/records.h"
#include "sync/card.h"
#include "sync/sync.h"

namespace {

using storage::AddressRecord;
using testsupport::cardFiles;
using testsupport::fileExists;
using testsupport::kEnter;
using testsupport::kEsc;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::WatchedRun;
using testsupport::WatchingTerminal;
using testsupport::writeFile;
namespace scan = testsupport::scan;

const std::string kHome = "vdir/home";

std::string card(const std::string& uid, const std::string& name, const std::string& phone) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nTEL:" + phone + "\r\nEND:VCARD\r\n";
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What the cards of a collection map to, as sorted record lines.
std::vector<std::string> cardLines(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& [name, text] : cardFiles(folder))
        lines.push_back(testsupport::recordLines(testsupport::bookOf({vdirsync::CardFile(text, name).record()}))[0]);
    return sorted(lines);
}

// The live records of a book, as sorted record lines: what its cards must be.
std::vector<std::string> liveLines(const std::string& book) {
    std::vector<std::string> lines;
    for (const std::string& line : testsupport::recordLines(readFile(book)))
        if (storage::upper(line.substr(0, 5)) != "PURGE") lines.push_back(line);
    return sorted(lines);
}

// Inode and modification time of every entry of a folder, and of the folder.
std::map<std::string, std::pair<ino_t, std::int64_t>> stamps(const std::string& folder) {
    std::map<std::string, std::pair<ino_t, std::int64_t>> out;
    std::vector<std::string> names = testsupport::directoryEntries(folder);
    names.push_back(".");
    for (const std::string& name : names) {
        struct stat st {};
        lstat((folder + "/" + name).c_str(), &st);
        out[name] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

// A record typed into the form: code, name, Enter through the address, the
// phone, Enter through the comment.
void typeRecord(WatchedRun& run, const std::string& code, const std::string& name, const std::string& phone) {
    run.type(code).key(kEnter).type(name).key(kEnter);
    for (int i = 0; i < 5; ++i) run.key(kEnter);
    run.type(phone).key(kEnter).key(kEnter);
}

// Rows 8 to 10 of the screen before each key: where a window of the main screen speaks.
std::string windowRow(const WatchingTerminal& t) { return t.text(8, 1, 80) + t.text(9, 1, 80) + t.text(10, 1, 80); }
bool saidBefore(const WatchedRun& run, const std::string& text) {
    return std::any_of(run.terminal.log.begin(), run.terminal.log.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

class VdirSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir("vdir", 0700), 0);
        run.terminal.onKey = windowRow;
    }
    const AddressRecord& shown() const { return run.program->book.recordBuffer; }
    std::string shownName() const { return storage::trimRight(shown().field(storage::Name)); }

    WatchedRun run;  // first: the folder everything else is in
    fixture::SerialPorts ports{fixture::kNoPort};
    testsupport::Environment vdir{{{"ROLVEX_VDIR", "vdir"}}};
};

TEST_F(VdirSync, ARecordAppendedIsACardBeforeTheNextKey) {
    fixture::writeBook("HOME.ADR", 2);
    run.type("a");
    typeRecord(run, "N1", "New One", "555-0001");
    run.start();
    // The next empty form waits for its first key: the card is there already.
    ASSERT_EQ(run.program->modeText, "Appending  ");
    EXPECT_EQ(testsupport::recordLines(readFile("HOME.ADR")).size(), 3u);
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
    // Its card is named by a random UUID, as its UID.
    const auto cards = cardFiles(kHome);
    EXPECT_EQ(std::count_if(cards.begin(), cards.end(),
                            [](const auto& card) {
                                return card.first.size() == 36 + 4 &&
                                       card.second.find("UID:" + card.first.substr(0, 36)) != std::string::npos &&
                                       card.second.find("FN:New One") != std::string::npos;
                            }),
              1);
    // All was well: no window, nothing but the form.
    EXPECT_FALSE(saidBefore(run, "vdir"));
}

TEST_F(VdirSync, ACardPutIntoTheFolderBeforeStartIsARecordOfTheFirstScreensBook) {
    fixture::writeBook("HOME.ADR", 2);
    ASSERT_EQ(mkdir(kHome.c_str(), 0700), 0);
    writeFile(kHome + "/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    run.extended(scan::kUp);  // from record 1 to the last
    run.start();
    // The first screen went out with the book as it was; the panel follows the sync.
    ASSERT_GE(run.terminal.presented.size(), 2u);
    const console::ScreenImage& first = run.terminal.presented.front().second;
    EXPECT_EQ(std::string(1, static_cast<char>(first[((19 - 1) * 80 + 29) * 2])), "2");
    EXPECT_EQ(run.terminal.text(19, 29, 4), " 3  ");
    EXPECT_EQ(run.terminal.text(20, 29, 6), " 247  ");
    EXPECT_EQ(run.program->book.lastRecord, 3);
    EXPECT_EQ(run.program->book.currentRecord, 3);
    EXPECT_EQ(shownName(), "Kim Lee");
    EXPECT_EQ(run.terminal.text(6, 20, 7), "Kim Lee");
    EXPECT_EQ(cardFiles(kHome).at("kim.vcf"), card("kim", "Kim Lee", "555-0199"));
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
}

TEST_F(VdirSync, EraseDeletesTheCardAndQuitTakesWhatCameMeanwhile) {
    fixture::writeBook("HOME.ADR", 3);
    run.start();
    ASSERT_EQ(cardFiles(kHome).size(), 3u);
    run.type("e");
    run.run(mainscreen::Next::CommandLoop);
    EXPECT_EQ(cardFiles(kHome).size(), 2u);
    EXPECT_EQ(testsupport::cardFileOf(kHome, storage::trimRight(fixture::record(1).field(storage::Name))), "");
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
    // A card that comes while rolvex waits is taken at Quit.
    writeFile(kHome + "/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    run.type("qy");
    run.run(mainscreen::Next::CommandLoop);
    EXPECT_EQ(testsupport::recordLines(readFile("HOME.ADR")).back(), "|Kim Lee||||||555-0199");
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
}

TEST_F(VdirSync, CardsThatFillTheBookEndTheRunOfAppends) {
    fixture::writeBook("HOME.ADR", 248);
    run.start();
    writeFile(kHome + "/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    run.type("a");
    typeRecord(run, "N1", "New One", "555-0001");
    run.run(mainscreen::Next::CommandLoop);
    // Record 249 typed, 250 from the folder: no room for another form.
    EXPECT_EQ(run.program->book.lastRecord, 250);
    EXPECT_EQ(run.program->book.available, 0);
    EXPECT_EQ(run.program->modeText, mainscreen::browseModeText());
    EXPECT_EQ(run.program->book.currentRecord, 249);
    EXPECT_EQ(shownName(), "New One");
    EXPECT_EQ(run.terminal.text(20, 29, 4), " 0  ");
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
}

TEST_F(VdirSync, SortAndPurgeChangeNothingInTheFolder) {
    fixture::writeBook("HOME.ADR", {fixture::record(4), fixture::record(3), fixture::record(2), fixture::record(1)});
    run.type("e");  // record 1, Person 4: its card goes
    run.start();
    ASSERT_EQ(cardFiles(kHome).size(), 3u);
    const auto before = stamps(kHome);
    const std::string bookBefore = readFile("HOME.ADR");
    run.type("sn").type("fp");
    run.run(mainscreen::Next::CommandLoop);
    EXPECT_NE(readFile("HOME.ADR"), bookBefore);
    EXPECT_EQ(testsupport::recordLines(readFile("HOME.ADR")).size(), 3u);
    EXPECT_EQ(stamps(kHome), before);
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
    EXPECT_TRUE(run.program->vdirSync.inStep);
}

TEST_F(VdirSync, ANewBookIsKeptInStepFromItsFirstRecordOn) {
    fixture::writeBook("HOME.ADR", 1);
    // Abandoned: no collection, no state of a sync.
    run.type("fcgone").key(kEnter).key(kEsc);
    // Stored: its collection made with the first record's card.
    run.type("fcclub").key(kEnter);
    typeRecord(run, "C1", "Club One", "555-0101");
    run.start();
    EXPECT_FALSE(fileExists("vdir/gone"));
    EXPECT_FALSE(fileExists(".GONE.ADR.sync"));
    ASSERT_EQ(run.program->books.active(), "CLUB.ADR");
    EXPECT_EQ(cardLines("vdir/club"), (std::vector<std::string>{"C1|Club One||||||555-0101"}));
    // Use takes what came into another book's collection meanwhile.
    writeFile(kHome + "/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    run.key(kEsc).type("fu").key(kEnter);  // HOME is first in the list
    run.run(mainscreen::Next::CommandLoop);
    ASSERT_EQ(run.program->books.active(), "HOME.ADR");
    EXPECT_EQ(run.program->book.lastRecord, 2);
    EXPECT_EQ(run.terminal.text(19, 29, 4), " 2  ");
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
}

TEST_F(VdirSync, AConflictIsNamedAndBothVersionsKept) {
    fixture::writeBook("HOME.ADR", 3);
    run.start();
    // The phone changed on the phone, and in rolvex, before the next sync.
    const std::string path = testsupport::cardFileOf(kHome, "Person 2");
    ASSERT_NE(path, "");
    std::string text = readFile(path);
    text.replace(text.find("TEL:555-012"), 11, "TEL:555-2222");
    writeFile(path, text);
    run.extended(scan::kDown).type("m");
    for (int i = 0; i < 7; ++i) run.key(kEnter);
    run.extended(scan::kCtrlHome).type("555-3333").key(kEnter).key(kEsc);
    run.key(' ');  // for the window
    run.run(mainscreen::Next::CommandLoop);
    EXPECT_TRUE(saidBefore(run, "conflict: Person 2: changed in the book and in")) << run.terminal.log.back();
    EXPECT_TRUE(saidBefore(run, path + ": both kept")) << run.terminal.log.back();
    // The card's version is a record of its own, and the panel says so.
    const std::vector<std::string> lines = testsupport::recordLines(readFile("HOME.ADR"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("555-3333"), std::string::npos);
    EXPECT_NE(lines[3].find("555-2222"), std::string::npos);
    EXPECT_EQ(run.terminal.text(19, 29, 4), " 4  ");
    EXPECT_EQ(run.terminal.text(20, 29, 6), " 246  ");
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
    EXPECT_TRUE(run.program->vdirSync.inStep);
}

// Another program replaced a record and moved the others: the card of the
// one replaced is not its record's for certain, so both are kept, and the
// window says so as it names a conflict.
TEST_F(VdirSync, AContactKeptTwiceForWantOfCertaintyIsNamed) {
    fixture::writeBook("HOME.ADR", 3);
    {
        storage::OpenBook book;
        book.open("HOME.ADR");
        ASSERT_EQ(vdirsync::run(book, "HOME.ADR", kHome, {}).cardsWritten, 3);
    }
    writeFile("HOME.ADR", testsupport::bookOf({fixture::record(3), fixture::record(1),
                                               recordOf({"X9", "Xavier New", "", "", "", "", "", "555-0900"})}));
    run.start();
    run.type("x");
    run.run(mainscreen::Next::CommandLoop);
    const std::string second = storage::trimRight(fixture::record(2).field(storage::Name));
    EXPECT_TRUE(saidBefore(run, "kept both: " + second)) << run.terminal.log.size();
    EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
    EXPECT_EQ(cardFiles(kHome).size(), 4u);
}

TEST_F(VdirSync, DeletingMoreThanHalfIsTheUsersToAllow) {
    struct Case {
        char answer;
        std::size_t cards;
    } cases[] = {{'n', 1}, {'y', 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        WatchedRun fresh;
        fresh.terminal.onKey = windowRow;
        ASSERT_EQ(mkdir("vdir", 0700), 0);
        fixture::writeBook("HOME.ADR", 1);
        fresh.type("e").type(std::string(1, c.answer));
        fresh.start();
        EXPECT_TRUE(saidBefore(fresh, "delete 1 of the 1 card (records erased in the book)."));
        EXPECT_TRUE(saidBefore(fresh, "Do it [y/n] ?"));
        EXPECT_EQ(cardFiles(kHome).size(), c.cards);
        EXPECT_EQ(fresh.program->vdirSync.inStep, c.answer == 'y');
    }
}

// A vdir that cannot be written: one window names it, for a key, the book is
// as the user left it, and the user goes on working.
TEST_F(VdirSync, AFailingVdirShowsItsWindowAndLeavesTheBookAsItWas) {
    struct Case {
        const char* name;
        void (*prepare)();
        const char* said;
    } cases[] = {
        {"a file where the vdir goes", [] { ASSERT_EQ(rmdir("vdir"), 0); writeFile("vdir", "a file"); },
         "vdir/home: not a folder"},
        {"a file where the collection goes", [] { writeFile(kHome, "not a folder"); }, "vdir/home: not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedRun fresh;
        fresh.terminal.onKey = windowRow;
        ASSERT_EQ(mkdir("vdir", 0700), 0);
        c.prepare();
        fixture::writeBook("HOME.ADR", 2);
        fresh.key(' ');  // for the window at start
        fresh.type("a");
        typeRecord(fresh, "N1", "New One", "555-0001");
        fresh.start();
        ASSERT_GE(fresh.terminal.log.size(), 2u);
        EXPECT_NE(fresh.terminal.log[0].find(c.said), std::string::npos) << fresh.terminal.log[0];
        EXPECT_EQ(fresh.terminal.log[1].find(c.said), std::string::npos);  // gone with the key
        // The entry was stored, and its sync failed the same way.
        EXPECT_NE(fresh.terminal.text(8, 1, 80).find(c.said), std::string::npos);
        EXPECT_EQ(readFile("HOME.ADR"),
                  fixture::bytesOf({fixture::record(1), fixture::record(2),
                                    recordOf({"N1", "New One", "", "", "", "", "", "555-0001"})}));
        EXPECT_FALSE(fileExists(".HOME.ADR.sync"));
        EXPECT_FALSE(fresh.program->vdirSync.inStep);
    }
}

// A folder made when it is missing, with the folders above it.
TEST_F(VdirSync, AMissingFolderIsMadeWithTheFoldersAboveIt) {
    testsupport::Environment deeper{{{"ROLVEX_VDIR", "new/contacts"}}};
    fixture::writeBook("HOME.ADR", 2);
    run.start();
    EXPECT_FALSE(saidBefore(run, "contacts"));
    EXPECT_EQ(cardFiles("new/contacts/home").size(), 2u);
    struct stat st {};
    ASSERT_EQ(stat("new", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A folder on a mount whose server has gone: the sync gives up within
// seconds with its window, and Quit still quits.
// At start a book and a folder the last sync left as they are are not read.
// Whatever moved a stamp is taken at once: the book changed by another
// program or by rolvex without ROLVEX_VDIR, a card put in place as
// vdirsyncer puts it. A card rewritten in place moves no stamp of the
// folder: it is taken at the first change, or at Quit. A card that cannot
// be read is named at every start.
TEST(VdirSyncAtStart, WhatMovedAStampIsTakenAtOnceAndACardEditedInPlaceAtQuit) {
    const std::string kNew = "555-7777";
    const auto withPhone = [&](std::string text) {
        const auto at = text.find("\r\nTEL");
        const auto colon = text.find(':', at);
        return text.replace(colon + 1, text.find("\r\n", colon) - colon - 1, kNew);
    };
    const auto secondCard = [&] {
        return testsupport::cardFileOf(kHome, storage::trimRight(fixture::record(2).field(storage::Name)));
    };
    const auto secondRecord = [&] {
        AddressRecord r = fixture::record(2);
        r.setField(storage::Phone, kNew);
        return r;
    };
    const struct {
        const char* what;
        std::function<void()> change;
        bool atStart;
    } cases[] = {
        {"the book rewritten by another program",
         [&] { writeFile("HOME.ADR", testsupport::bookOf({fixture::record(1), secondRecord(), fixture::record(3)})); },
         true},
        {"a Modify by rolvex without ROLVEX_VDIR",
         [&] { testsupport::modifyRecords("HOME.ADR", {fixture::record(1), secondRecord()}); }, true},
        {"a card put in place by a rename",
         [&] {
             const std::string name = secondCard();
             writeFile(kHome + "/.new", withPhone(readFile(name)));
             ASSERT_EQ(std::rename((kHome + "/.new").c_str(), name.c_str()), 0);
         },
         true},
        {"a card rewritten in place",
         [&] {
             const std::string name = secondCard();
             const std::string text = withPhone(readFile(name));
             const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
             ::close(fd);
         },
         false},
    };
    const auto inStep = [&] {
        const bool inBook = testsupport::recordLines(readFile("HOME.ADR"))[1].find(kNew) != std::string::npos;
        const bool onCard = readFile(secondCard()).find(":" + kNew + "\r\n") != std::string::npos;
        return std::to_string(inBook) + std::to_string(onCard);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedRun run;
        fixture::SerialPorts ports{fixture::kNoPort};
        testsupport::Environment vdir{{{"ROLVEX_VDIR", "vdir"}}};
        ASSERT_EQ(mkdir("vdir", 0700), 0);
        fixture::writeBook("HOME.ADR", 3);
        {
            storage::OpenBook book;
            book.open("HOME.ADR");
            ASSERT_EQ(vdirsync::run(book, "HOME.ADR", kHome, {}).cardsWritten, 3);
        }
        ASSERT_EQ(inStep(), "00");
        c.change();
        run.start();
        EXPECT_EQ(inStep(), c.atStart ? "11" : "01");
        run.type("qy");
        run.run(mainscreen::Next::CommandLoop);
        EXPECT_EQ(inStep(), "11");
        EXPECT_EQ(cardLines(kHome), liveLines("HOME.ADR"));
    }
    // Nothing changed since the sync that named it: named again at start.
    WatchedRun run;
    fixture::SerialPorts ports{fixture::kNoPort};
    testsupport::Environment vdir{{{"ROLVEX_VDIR", "vdir"}}};
    run.terminal.onKey = windowRow;
    ASSERT_EQ(mkdir("vdir", 0700), 0);
    ASSERT_EQ(mkdir(kHome.c_str(), 0700), 0);
    fixture::writeBook("HOME.ADR", 3);
    writeFile(kHome + "/bad.vcf", "BEGIN:VCARD\r\nno colon here\r\n");
    {
        storage::OpenBook book;
        book.open("HOME.ADR");
        ASSERT_EQ(vdirsync::run(book, "HOME.ADR", kHome, {}).unreadable, 1);
    }
    run.start();
    run.type("x");
    run.run(mainscreen::Next::CommandLoop);
    EXPECT_TRUE(saidBefore(run, "bad.vcf"));
}

TEST(VdirSyncHungMount, TheWindowSaysSoAndQuitWorks) {
    WatchedRun run;  // first: the folder everything else is in
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    testsupport::HungMount hung(std::string(here) + "/gone");
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE mount here (needs root and /dev/fuse)";
    fixture::SerialPorts ports{fixture::kNoPort};
    testsupport::Environment vdir{{{"ROLVEX_VDIR", "gone"}}};
    fixture::writeBook("HOME.ADR", 1);
    run.terminal.onKey = windowRow;
    run.key(' ');  // for the window at start
    run.type("qy");
    run.key(' ');  // for the window at Quit's sync
    run.start();
    run.run(mainscreen::Next::CommandLoop);
    ASSERT_GE(run.terminal.log.size(), 1u);
    EXPECT_NE(run.terminal.log[0].find("gone/home: no answer within 3 seconds"), std::string::npos)
        << run.terminal.log[0];
}

// A full disk in the folder's place: the cards cannot be written, so the card
// the folder holds does not come into the book either.
TEST(VdirSyncFullDisk, TheBookIsNeverTouchedByASyncThatCannotWriteTheFolder) {
    testsupport::TempDir dir;
    fixture::SerialPorts ports{fixture::kNoPort};
    testsupport::Environment vdir{{{"ROLVEX_VDIR", "vdir"}}};
    writeFile("rolvex.prm", fixture::prm(fixture::kDefaultSettings));
    fixture::writeBook("HOME.ADR", 1);
    ASSERT_EQ(mkdir("vdir", 0700), 0);
    ASSERT_EQ(mkdir(kHome.c_str(), 0700), 0);
    writeFile(kHome + "/kim.vcf", card("kim", "Kim Lee", "555-0199"));
    const std::string book = readFile("HOME.ADR");
    // Nothing grows past 150 bytes: the book and rolvex.prm are written
    // over, a new card is not.
    const int status = testsupport::statusUnderFileSizeLimit(150, [] {
        console::HeadlessTerminal terminal;
        testsupport::HeadlessRun rolvex(terminal);  // up to the window, which waits for a key
        std::string row;
        for (int column = 1; column <= 80; ++column)
            row += static_cast<char>(terminal.shown()[((8 - 1) * 80 + column - 1) * 2]);
        return row.find(": File too large") != std::string::npos ? 7 : 1;
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(readFile("HOME.ADR"), book);
    EXPECT_EQ(testsupport::directoryEntries(kHome), std::vector<std::string>{"kim.vcf"});
    EXPECT_FALSE(fileExists(".HOME.ADR.sync"));
}

}  // namespace
