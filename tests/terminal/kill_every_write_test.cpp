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

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scenario/modem_fixture.h"
#include "storage/storage.h"
#include "support/file_states.h"
#include "support/files.h"
#include "support/kill_points.h"
#include "support/records.h"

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

}  // namespace
