// The writers of the main screen and Install killed at each of its file-changing calls in turn
// (support/kill_points.h): whatever call it dies at, each file holds one of
// the states the writer passes through, never an earlier one than a later
// kill left, and the run that gets through leaves the last one. No record is
// lost, none is doubled, every book is whole records. (Create, Purge and
// Backup are in books_kill_test.cpp, Sort in sort_kill_test.cpp, the import in
// rolvex_book_test.cpp, bookshift in bookshift_test.cpp.)
//
// A writer is one row of kWriters: the files it starts on, its keys, and the
// states of each file in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/headless_terminal.h"
#include "scenario/modem_fixture.h"
#include "storage/storage.h"
#include "support/environment.h"
#include "support/file_states.h"
#include "support/files.h"
#include "support/kill_points.h"
#include "support/records.h"
#include "support/scenario.h"
#include "sync/card.h"
#include "sync/sync.h"

namespace {

using testsupport::recordBytes;
using testsupport::ScriptStep;
using testsupport::writeFile;

using State = testsupport::FileState;

std::string bytes(const storage::AddressRecord& r) { return std::string(r.bytes(), storage::kRecordSize); }

const std::string kA = recordBytes("A1", "Alpha Person", "555-0101");
const std::string kB = recordBytes("B2", "Bravo Person", "555-0102");
const std::string kC = recordBytes("C3", "Charlie Person", "555-0103");
const std::string kHome = kA + kB + kC;

// rolvex.prm as the program first writes it.
std::string settings() { return fixture::prm(fixture::kDefaultSettings); }

// A record typed into the form: code, name, then Enter through the rest.
std::string typed(const std::string& code, const std::string& name) {
    return code + "\r" + name + std::string(8, '\r');
}

const std::vector<ScriptStep> kQuit = {{"Browse", "q"}, {"Yes", "y"}};

std::vector<ScriptStep> then(std::vector<ScriptStep> steps, const std::vector<ScriptStep>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

struct Writer {
    const char* name;
    std::map<std::string, std::string> before;
    std::vector<ScriptStep> script;
    testsupport::FileStates states;
};

std::vector<Writer> writers() {
    std::vector<State> prmFilled = {std::nullopt};
    for (int n = 0; n <= 4; ++n) prmFilled.push_back(settings().substr(0, 35 * n));
    std::string modified = kA;
    modified.replace(8, 25, storage::padded("New Name", 25));
    std::string erased = kB;
    erased.replace(0, 8, "Purge   ");
    std::string prefixed = settings();
    prefixed.replace(35, 35, storage::padded("ATDP9,", 35));
    return {
        {"Start-up in an empty folder", {}, kQuit,
         {{"Address1.adr", {std::nullopt, "", bytes(storage::AddressRecord::introductory())}},
          {"rolvex.prm", prmFilled}}},
        {"Append", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
         then({{"Browse", "a"},
               {"Appending", typed("N1", "New One")},
               {"Last record No:  4", typed("N2", "New Two")},
               {"Last record No:  5", "\x1b"}},
              kQuit),
         {{"HOME.adr", {kHome, kHome + recordBytes("N1", "New One"), kHome + recordBytes("N1", "New One") +
                                                                  recordBytes("N2", "New Two")}},
          {"rolvex.prm", {settings()}}}},
        {"Modify", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
         then({{"Browse", "m"}, {"Editing", "\r\x1b[1;5HNew Name\r"}, {"New Name", "\x1b"}}, kQuit),
         {{"HOME.adr", {kHome, modified + kB + kC}}, {"rolvex.prm", {settings()}}}},
        {"Erase", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
         {{"Browse", "\x1b[B"}, {"Active record No:  2", "e"}, {"Purge", "q"}, {"Yes", "y"}},
         {{"HOME.adr", {kHome, kA + erased + kC}}, {"rolvex.prm", {settings()}}}},
        {"Install: the dial prefix", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
         then({{"Browse", "i"}, {"Modem Init", "p"}, {"Dial Prefix:", "\x1b[1;5Hatdp9,\r\x1b"}}, kQuit),
         {{"HOME.adr", {kHome}}, {"rolvex.prm", {settings(), prefixed}}}},
    };
}

TEST(KillAtEveryWrite, EveryWriterLeavesEveryFileInOneOfItsStates) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        testsupport::KillSession session;
        session.argv = {ROLVEX_BIN};
        session.script = w.script;
        // No serial port of the machine, no printer.
        session.environment = {{"ROLVEX_COM1", ""}, {"ROLVEX_LPT1", std::nullopt}};
        std::map<std::string, std::size_t> reached;  // the latest state a kill left, per file
        const int points = testsupport::killAtEveryWrite(
            session, [&] { for (const auto& [name, bytes] : w.before) writeFile(name, bytes); },
            [&](const testsupport::KillPoint& at) {
                ASSERT_NO_FATAL_FAILURE(testsupport::expectFilesInTheirStates(w.states, at, reached));
                for (const std::string& book : testsupport::adrFileNames())
                    EXPECT_TRUE(w.states.count(book)) << "a book no writer makes: " << book;
                if (!at.killed) {
                    EXPECT_EQ(at.exitStatus, 0);
                }
            });
        testsupport::expectEveryStateSeen(w.states, points);
        std::printf("%s: %d kill points\n", w.name, points);
    }
}

// The state of the book's sync with one folder: ".HOME.adr.<key>.sync".
bool stateName(const std::string& name) {
    return name.size() == std::string(".HOME.adr.").size() + 16 + 5 && name.rfind(".HOME.adr.", 0) == 0 &&
           name.substr(name.size() - 5) == ".sync";
}

bool cardName(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".vcf"; }

// The live records of a book, or what cards map to, as sorted lines.
std::vector<std::string> sortedLines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A writer that keeps its book in step with a vdir: killed anywhere, the book
// is in one of its states and every card file whole; the next start of rolvex
// brings book and vdir in step, every live record one card, nothing doubled.
TEST(KillAtEveryWrite, AWriterInStepWithItsVdirLeavesBothWholeAndTheNextStartInStep) {
    const std::string appended = kHome + recordBytes("N1", "New One");
    std::string erased = appended;
    erased.replace(3 * storage::kRecordSize, 8, "Purge   ");
    testsupport::KillSession session;
    session.argv = {ROLVEX_BIN};
    session.environment = {{"ROLVEX_COM1", ""}, {"ROLVEX_LPT1", std::nullopt}, {"ROLVEX_VDIR", "vdir"}};
    session.script = then({{"Browse", "a"}, {"Appending", typed("N1", "New One")}, {"Last record No:  4", "\x1b"},
                           {"Active record No:  4", "e"}, {"Purge", ""}},
                          kQuit);
    const testsupport::FileStates states = {{"HOME.adr", {kHome, appended, erased}}, {"rolvex.prm", {settings()}}};
    std::map<std::string, std::size_t> reached;
    const int points = testsupport::killAtEveryWrite(
        session,
        [] {
            writeFile("HOME.adr", kHome);
            writeFile("rolvex.prm", settings());
            mkdir("vdir", 0700);
        },
        [&](const testsupport::KillPoint& at) {
            ASSERT_NO_FATAL_FAILURE(testsupport::expectFilesInTheirStates(states, at, reached));
            if (!at.killed) {
                EXPECT_EQ(at.exitStatus, 0);
            }
            for (const auto& [name, text] : testsupport::cardFiles("vdir/home")) {
                EXPECT_NO_THROW(vdirsync::CardFile(text, name)) << name << "; " << at.describe();
            }
            // The next start, up to its first wait for a key.
            const std::string book = testsupport::readFile("HOME.adr");
            {
                testsupport::Environment vdir({{"ROLVEX_VDIR", "vdir"}, {"ROLVEX_COM1", ""}});
                console::HeadlessTerminal terminal;
                testsupport::HeadlessRun next(terminal);
                EXPECT_TRUE(next.program.vdirSync.inStep) << at.describe();
            }
            EXPECT_EQ(testsupport::readFile("HOME.adr"), book) << at.describe();
            for (const std::string& name : testsupport::directoryEntries("vdir/home"))
                EXPECT_TRUE(cardName(name)) << "left in the collection: " << name << "; " << at.describe();
            for (const std::string& name : testsupport::directoryEntries("."))
                EXPECT_TRUE(name == "HOME.adr" || name == "rolvex.prm" || stateName(name) || name == "vdir")
                    << "left beside the book: " << name << "; " << at.describe();
            std::vector<std::string> live, cards;
            for (const std::string& line : testsupport::recordLines(book))
                if (line.rfind("Purge", 0) != 0) live.push_back(line);
            for (const auto& [name, text] : testsupport::cardFiles("vdir/home"))
                cards.push_back(testsupport::recordLines(testsupport::bookOf({vdirsync::CardFile(text, name).record()}))[0]);
            EXPECT_EQ(sortedLines(cards), sortedLines(live)) << at.describe();
            // And nothing left to do.
            storage::OpenBook open;
            open.open("HOME.adr");
            EXPECT_FALSE(vdirsync::run(open, "HOME.adr", "vdir/home", {}).changedAnything()) << at.describe();
        });
    testsupport::expectEveryStateSeen(states, points);
    std::printf("a writer in step with its vdir: %d kill points\n", points);
}

}  // namespace
