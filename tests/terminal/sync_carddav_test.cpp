// Books on two computers kept in step through a real CardDAV server: Radicale
// on 127.0.0.1, vdirsyncer carrying each computer's vdir to it, rolvex-book
// sync keeping each book and vdir in step, rolvex and khard making the
// changes a user makes. Two folders stand for the two computers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interchange/interchange.h"
#include "storage/storage.h"
#include "support/carddav.h"
#include "support/files.h"
#include "support/pty_session.h"
#include "support/records.h"
#include "support/rolvex_pty.h"

namespace {

using storage::AddressRecord;
using testsupport::bookOf;
using testsupport::Computer;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::vdirsyncerTransfers;
using testsupport::writeFile;

// A book's records as sorted lines "code|name|...".
std::vector<std::string> recordsOf(const std::string& book) { return testsupport::sortedRecordLines(readFile(book)); }

// Inode and modification time of the book's files and of every card: what
// a sync that writes nothing leaves as it was.
std::map<std::string, std::pair<ino_t, std::int64_t>> stamps(const Computer& computer) {
    std::map<std::string, std::pair<ino_t, std::int64_t>> out;
    for (const std::string& folder : {computer.folder(), computer.collection()})
        for (const std::string& name : testsupport::directoryEntries(folder)) {
            struct stat st {};
            lstat((folder + "/" + name).c_str(), &st);
            if (S_ISREG(st.st_mode))
                out[folder + "/" + name] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        }
    return out;
}

const std::string kInStep = "HOME.ADR and contacts/home: 0 cards written, 0 cards deleted, 0 records added, "
                            "0 records changed, 0 records erased, 0 conflicts\n";

// rolvex on the computer's book, driven as a user drives it: each step waits
// for a text on the screen, then types; Quit at the end. keptInStep: with
// ROLVEX_VDIR the computer's vdir, so that rolvex keeps the book in step itself.
void inRolvex(const Computer& computer, const std::vector<std::pair<std::string, std::string>>& steps,
              bool keptInStep = false) {
    testsupport::PtySession rolvex(
        {.argv = {ROLVEX_BIN},
         .directory = computer.folder(),
         .environment = {{"TERM", "xterm-256color"},
                         {"ROLVEX_COM1", ""},
                         {"ROLVEX_LPT1", std::nullopt},
                         {"ROLVEX_VDIR", keptInStep ? std::optional<std::string>(computer.folder() + "/contacts")
                                                    : std::nullopt}}});
    for (const auto& [text, keys] : steps) {
        ASSERT_TRUE(rolvex.waitForScreenText(text)) << "waiting for " << text << "\n" << rolvex.picture();
        rolvex.send(keys);
    }
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    testsupport::quitWithZero(rolvex);
}

// Modify on the shown record: Enter up to the field, the new text over the old.
std::vector<std::pair<std::string, std::string>> modify(int field, const std::string& text) {
    return {{"Browse", "m"}, {"Editing", std::string(field, '\r') + "\x1b[1;5H" + text + "\r"}, {text, "\x1b"}};
}

class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = testsupport::CardDavServer::missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        server = std::make_unique<testsupport::CardDavServer>(dir.path() + "/server");
        laptop = std::make_unique<Computer>(dir.path() + "/laptop", *server);
        desktop = std::make_unique<Computer>(dir.path() + "/desktop", *server);
        laptop->discover();
        desktop->discover();
    }
    // Each computer in turn, in the order that loses nothing.
    void syncBoth() {
        for (Computer* c : {laptop.get(), desktop.get(), laptop.get()}) {
            SCOPED_TRACE(c->folder());
            c->syncAll();
        }
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::CardDavServer> server;
    std::unique_ptr<Computer> laptop, desktop;
};

TEST_F(TwoComputers, ABookOfTwoHundredFiftyReachesTheOtherAsTheSameRecords) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        records.push_back(recordOf({"C" + n, (i % 2 ? "Smith, John " : "M\x81ller; Hans ") + n, n + " Elm Street",
                                    i % 3 ? "" : "Apt " + n, "Springfield", "OR", "97477", "555-" + n,
                                    "met at the fair, likes chess \\ go"}));
    }
    writeFile(laptop->book(), bookOf(records));
    const Computer::Round first = laptop->syncAll();
    EXPECT_EQ(first.sync.out.substr(0, 46), "HOME.ADR and contacts/home: 250 cards written,");
    EXPECT_EQ(vdirsyncerTransfers(first.up).size(), 250u);

    const Computer::Round second = desktop->syncAll();
    EXPECT_EQ(vdirsyncerTransfers(second.down).size(), 250u);
    EXPECT_EQ(second.sync.out, "HOME.ADR and contacts/home: 0 cards written, 0 cards deleted, 250 records added, "
                               "0 records changed, 0 records erased, 0 conflicts\n");
    EXPECT_EQ(vdirsyncerTransfers(second.up), std::vector<std::string>{});
    EXPECT_EQ(recordsOf(desktop->book()), recordsOf(laptop->book()));

    // Nothing changed: nothing is written anywhere, nothing goes up or down.
    for (Computer* c : {laptop.get(), desktop.get()}) {
        SCOPED_TRACE(c->folder());
        const std::string book = readFile(c->book());
        const auto before = stamps(*c);
        const Computer::Round again = c->syncAll();
        EXPECT_EQ(again.sync.out, kInStep);
        EXPECT_EQ(vdirsyncerTransfers(again.down), std::vector<std::string>{});
        EXPECT_EQ(vdirsyncerTransfers(again.up), std::vector<std::string>{});
        EXPECT_EQ(readFile(c->book()), book);
        EXPECT_EQ(stamps(*c), before);
    }
}

const AddressRecord kAnn = recordOf({"AN", "Ann North", "1 Oak Lane", "", "Salem", "OR", "97301", "555-0101"});
const AddressRecord kBob = recordOf({"BO", "Bob Olsen", "", "", "Portland", "OR", "", "555-0102", "cousin"});
const AddressRecord kCyd = recordOf({"CY", "Cyd Park", "", "", "", "", "", "555-0103"});
const AddressRecord kDee = recordOf({"DD", "Dee Dee", "", "", "", "", "", "555-0104"});

std::string line(const AddressRecord& r) { return testsupport::recordLines(bookOf({r}))[0]; }

TEST_F(TwoComputers, ChangesAndDeletionsOnEitherSideReachTheOther) {
    writeFile(laptop->book(), bookOf({kAnn, kBob, kCyd, kDee}));
    syncBoth();
    ASSERT_EQ(recordsOf(desktop->book()), recordsOf(laptop->book()));

    // In rolvex on the laptop, Ann's name changes; on the desktop khard adds Kim.
    ASSERT_NO_FATAL_FAILURE(inRolvex(*laptop, modify(1, "Ann West")));
    const auto added = desktop->khard({"new", "-a", "home"}, "First name : Kim\nLast name : Lee\n"
                                                              "Phone :\n    cell : 555-0199\n"
                                                              "Email :\n    home : kim@example.org\n");
    ASSERT_EQ(added.status, 0) << added.err;
    syncBoth();
    AddressRecord ann = kAnn;
    ann.setField(storage::Name, "Ann West");
    // khard writes her N in parts: the book's "Family, Given".
    const AddressRecord kim = recordOf({"", "Lee, Kim", "", "", "", "", "", "555-0199"});
    std::vector<std::string> expected = {line(ann), line(kBob), line(kCyd), line(kDee), line(kim)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(laptop->book()), expected);
    EXPECT_EQ(recordsOf(desktop->book()), expected);

    // Erase in rolvex on the laptop (Bob, record 2); khard removes Cyd on the desktop.
    ASSERT_NO_FATAL_FAILURE(
        inRolvex(*laptop, {{"Browse", "\x1b[B"}, {"Active record No:  2", "e"}, {"Purge", ""}}));
    const std::string cydsCard = readFile(testsupport::cardFileOf(desktop->collection(), "Cyd Park"));
    const auto uidAt = cydsCard.find("\nUID:") + 5;
    const std::string cydsUid = cydsCard.substr(uidAt, cydsCard.find_first_of("\r\n", uidAt) - uidAt);
    const auto removed = desktop->khard({"remove", "--force", "-u", cydsUid});
    ASSERT_EQ(removed.status, 0) << removed.err;
    syncBoth();
    AddressRecord bob = kBob, cyd = kCyd;
    bob.erase();
    cyd.erase();
    expected = {line(ann), line(bob), line(cyd), line(kDee), line(kim)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(laptop->book()), expected);
    EXPECT_EQ(recordsOf(desktop->book()), expected);

    // Sort and Purge in rolvex between syncs send nothing to the server.
    ASSERT_NO_FATAL_FAILURE(inRolvex(*laptop, {{"Browse", "s"}, {"Phone", "N"}, {"Browse", "fp"}}));
    ASSERT_EQ(recordsOf(laptop->book()).size(), 3u);
    const Computer::Round after = laptop->syncAll();
    EXPECT_EQ(after.sync.out, kInStep);
    EXPECT_EQ(vdirsyncerTransfers(after.up), std::vector<std::string>{});
}

// The same code and name appended on both computers before either syncs:
// each makes a card of its own (a random UUID, so no item is changed on both
// sides for vdirsyncer), and both records reach both books.
TEST_F(TwoComputers, TheSameNameAppendedOnBothReachesBothAsTwoRecords) {
    writeFile(laptop->book(), bookOf({kAnn}));
    syncBoth();
    ASSERT_EQ(recordsOf(desktop->book()), recordsOf(laptop->book()));
    AddressRecord onLaptop = kDee, onDesktop = kDee;
    onLaptop.setField(storage::Phone, "555-1111");
    onDesktop.setField(storage::Phone, "555-2222");
    for (const auto& [computer, record] : {std::pair{laptop.get(), onLaptop}, std::pair{desktop.get(), onDesktop}}) {
        storage::OpenBook open;  // Append, as rolvex writes it
        open.open(computer->book());
        open.file.write(open.lastRecord + 1, record.bytes());
    }
    syncBoth();
    std::vector<std::string> expected = {line(kAnn), line(onLaptop), line(onDesktop)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(laptop->book()), expected);
    EXPECT_EQ(recordsOf(desktop->book()), expected);
    EXPECT_EQ(testsupport::cardFiles(laptop->collection()).size(), 3u);
    EXPECT_EQ(testsupport::cardFiles(desktop->collection()).size(), 3u);
}

TEST_F(TwoComputers, AContactChangedOnBothKeepsBothVersionsOnBoth) {
    // The same book on both already: the first syncs match it, nothing doubles.
    writeFile(laptop->book(), bookOf({kAnn, kBob}));
    writeFile(desktop->book(), bookOf({kAnn, kBob}));
    syncBoth();
    ASSERT_EQ(readFile(desktop->book()), bookOf({kAnn, kBob}));
    // The phone changes on both computers before either syncs.
    ASSERT_NO_FATAL_FAILURE(inRolvex(*laptop, modify(7, "555-7001")));
    ASSERT_NO_FATAL_FAILURE(inRolvex(*desktop, modify(7, "555-7002")));
    laptop->syncAll();
    const Computer::Round meeting = desktop->syncAll();
    EXPECT_NE(meeting.sync.out.find("1 conflict\nconflict: Ann North: changed in the book and in contacts/home/"),
              std::string::npos)
        << meeting.sync.out;
    EXPECT_EQ(vdirsyncerTransfers(meeting.up).size(), 1u);
    laptop->syncAll();
    AddressRecord fromLaptop = kAnn, fromDesktop = kAnn;
    fromLaptop.setField(storage::Phone, "555-7001");
    fromDesktop.setField(storage::Phone, "555-7002");
    std::vector<std::string> expected = {line(fromLaptop), line(fromDesktop), line(kBob)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(laptop->book()), expected);
    EXPECT_EQ(recordsOf(desktop->book()), expected);
    for (Computer* c : {laptop.get(), desktop.get()}) EXPECT_EQ(c->syncAll().sync.out, kInStep) << c->folder();
}

// rolvex keeps the book in step itself: vdirsyncer alone carries the vdir.
TEST_F(TwoComputers, ARecordTypedInRolvexIsOnTheOtherComputersBookAfterItsNextStart) {
    writeFile(laptop->book(), bookOf({kAnn}));
    writeFile(desktop->book(), bookOf({kBob}));
    ASSERT_NO_FATAL_FAILURE(inRolvex(*laptop,
                                     {{"Browse", "a"},
                                      {"Appending", "KL\rKim Lee\r\r\r\r\r\r555-0199\r\r"},
                                      {"Last record No:  2", "\x1b"}},
                                     true));
    const auto up = laptop->vdirsyncer({"sync"});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(vdirsyncerTransfers(up).size(), 2u);
    const auto down = desktop->vdirsyncer({"sync"});
    ASSERT_EQ(down.status, 0) << down.err;
    // The next start on the desktop: its first screen's book holds both of the laptop's.
    ASSERT_NO_FATAL_FAILURE(inRolvex(*desktop, {{"Last record No:  3", ""}}, true));
    const AddressRecord kim = recordOf({"KL", "Kim Lee", "", "", "", "", "", "555-0199"});
    std::vector<std::string> expected = {line(kAnn), line(kBob), line(kim)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(desktop->book()), expected);
    // And the desktop's own record reaches the laptop the same way.
    const auto back = desktop->vdirsyncer({"sync"});
    ASSERT_EQ(back.status, 0) << back.err;
    ASSERT_EQ(laptop->vdirsyncer({"sync"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(inRolvex(*laptop, {{"Last record No:  3", ""}}, true));
    EXPECT_EQ(recordsOf(laptop->book()), expected);
}

}  // namespace
