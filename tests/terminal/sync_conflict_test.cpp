// A contact changed on two computers before either synced, through a real
// CardDAV server: Radicale on 127.0.0.1, vdirsyncer with rolvex-book
// conflict as its conflict_resolution command, rolvex keeping each book in
// step with its vdir as a user has it (ROLVEX_VDIR). No vdirsyncer run may
// fail, and both computers end with both versions, named.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::writeFile;

std::vector<std::string> recordsOf(const std::string& book) {
    std::vector<std::string> lines = testsupport::recordLines(readFile(book));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string line(const AddressRecord& r) { return testsupport::recordLines(bookOf({r}))[0]; }

const AddressRecord kAnn = recordOf({"AN", "Ann North", "1 Oak Lane", "", "Salem", "OR", "97301", "555-0101"});
const AddressRecord kBob = recordOf({"BO", "Bob Olsen", "", "", "Portland", "OR", "", "555-0102", "cousin"});

// In rolvex on the computer's book, with its vdir (ROLVEX_VDIR): Modify on
// Ann, the first record, one field's text typed over; rolvex's own sync
// takes the change to the vdir before Quit.
void modifyInRolvex(const Computer& computer, int field, const std::string& text) {
    testsupport::PtySession rolvex({.argv = {ROLVEX_BIN},
                                    .directory = computer.folder(),
                                    .environment = {{"TERM", "xterm-256color"},
                                                    {"ROLVEX_COM1", ""},
                                                    {"ROLVEX_LPT1", std::nullopt},
                                                    {"ROLVEX_VDIR", computer.folder() + "/contacts"}}});
    ASSERT_TRUE(rolvex.waitForScreenText("Browse")) << rolvex.picture();
    rolvex.send("m");
    ASSERT_TRUE(rolvex.waitForScreenText("Editing")) << rolvex.picture();
    // Enter down to the field, Ctrl+Home empties it, the new text, Enter.
    rolvex.send(std::string(static_cast<std::size_t>(field), '\r') + "\x1b[1;5H" + text + "\r");
    ASSERT_TRUE(rolvex.waitForScreenText(text)) << rolvex.picture();
    rolvex.send("\x1b");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    testsupport::quitWithZero(rolvex);
}

ProgramRun succeeded(const ProgramRun& run, const std::string& what) {
    EXPECT_EQ(run.status, 0) << what << "\n" << run.out << run.err;
    return run;
}

struct Case {
    const char* name;
    bool laptopFirst;      // whose change reaches the server first
    bool bothBeforeSync;   // both change before either syncs; else the second after the first synced
    int secondField;       // the field the second computer changes
    const char* secondText;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ConflictBetweenComputers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string missing = testsupport::CardDavServer::missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        server = std::make_unique<testsupport::CardDavServer>(dir.path() + "/server");
        laptop = std::make_unique<Computer>(dir.path() + "/laptop", *server);
        desktop = std::make_unique<Computer>(dir.path() + "/desktop", *server);
        for (Computer* c : {laptop.get(), desktop.get()}) {
            // The pair's conflicts go to rolvex-book, given vdirsyncer's folder of collections.
            const std::string config = c->folder() + "/vdirsyncer.conf";
            std::string text = readFile(config);
            const std::string after = "collections = [\"home\"]\n";
            text.insert(text.find(after) + after.size(), "conflict_resolution = [\"command\", \"" +
                                                              std::string(ROLVEX_BOOK_BIN) + "\", \"conflict\", \"" +
                                                              c->folder() + "/contacts/\"]\n");
            writeFile(config, text);
            c->discover();
        }
    }
    // vdirsyncer sync, rolvex-book sync, vdirsyncer sync: each must succeed.
    std::string round(Computer& c) {
        SCOPED_TRACE(c.folder());
        succeeded(c.vdirsyncer({"sync"}), "vdirsyncer sync (down)");
        const ProgramRun sync = succeeded(c.rolvexBook({"sync", "HOME.ADR", "contacts/home"}), "rolvex-book sync");
        succeeded(c.vdirsyncer({"sync"}), "vdirsyncer sync (up)");
        return sync.out;
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::CardDavServer> server;
    std::unique_ptr<Computer> laptop, desktop;
};

TEST_P(ConflictBetweenComputers, BothVersionsEndOnBothComputersAndNoVdirsyncerRunFails) {
    const Case& c = GetParam();
    writeFile(laptop->book(), bookOf({kAnn, kBob}));
    round(*laptop);
    round(*desktop);
    ASSERT_EQ(recordsOf(desktop->book()), recordsOf(laptop->book()));

    Computer& first = c.laptopFirst ? *laptop : *desktop;
    Computer& second = c.laptopFirst ? *desktop : *laptop;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(modifyInRolvex(first, storage::Phone, "555-7001"));
    if (c.bothBeforeSync) {
        ASSERT_NO_FATAL_FAILURE(modifyInRolvex(second, c.secondField, c.secondText));
    }
    said += round(first);
    if (!c.bothBeforeSync) {
        ASSERT_NO_FATAL_FAILURE(modifyInRolvex(second, c.secondField, c.secondText));
    }
    // The second's card is in its vdir before vdirsyncer runs there: the
    // conflict, settled by rolvex-book conflict.
    said += round(second);
    said += round(first);

    AddressRecord firsts = kAnn, seconds = kAnn;
    firsts.setField(storage::Phone, "555-7001");
    seconds.setField(static_cast<storage::Field>(c.secondField), c.secondText);
    std::vector<std::string> expected = {line(firsts), line(seconds), line(kBob)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(laptop->book()), expected);
    EXPECT_EQ(recordsOf(desktop->book()), expected);
    // The same three cards on both (each as the server gave it, or as it went up).
    std::vector<std::string> laptopCards, desktopCards;
    for (const auto& [name, bytes] : testsupport::cardFiles(laptop->collection())) laptopCards.push_back(name);
    for (const auto& [name, bytes] : testsupport::cardFiles(desktop->collection())) desktopCards.push_back(name);
    EXPECT_EQ(laptopCards.size(), 3u);
    EXPECT_EQ(laptopCards, desktopCards);
    // Named on each computer as its book takes the version set aside.
    const std::string named = "conflict: Ann North: changed on two devices: both kept, contacts/home/";
    std::size_t times = 0;
    for (std::size_t at = said.find(named); at != std::string::npos; at = said.find(named, at + 1)) ++times;
    EXPECT_EQ(times, 2u) << said;

    // And in step from then on: nothing more to do on either.
    for (Computer* computer : {&second, &first}) {
        const std::string again = round(*computer);
        EXPECT_NE(again.find(": 0 cards written, 0 cards deleted, 0 records added, 0 records changed, "
                             "0 records erased, 0 conflicts\n"),
                  std::string::npos)
            << again;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ConflictBetweenComputers,
    ::testing::Values(Case{"SameFieldTheDesktopChangesAfterTheLaptopSynced", true, false, storage::Phone, "555-7002"},
                      Case{"SameFieldBothChangeBeforeEitherSyncs", false, true, storage::Phone, "555-7002"},
                      Case{"OtherFieldsTheLaptopChangesAfterTheDesktopSynced", false, false, storage::City, "Eugene"},
                      Case{"OtherFieldsBothChangeBeforeEitherSyncs", true, true, storage::City, "Eugene"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
