// Every writer of rolvex killed at each of its file-changing calls in turn
// (support/kill_points.h): whatever call it dies at, each file holds one of
// the states the writer passes through, never an earlier one than a later
// kill left, and the run that gets through leaves the last one. No record is
// lost, none is doubled, every book is whole records.
//
// A writer is one row of kWriters: the files it starts on, its keys, and the
// states of each file in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sort/ordering.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/kill_points.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::ScriptStep;
using testsupport::writeFile;

// A file's content, or nullopt for no file.
using State = std::optional<std::string>;

std::string bytes(const storage::AddressRecord& r) { return std::string(r.bytes(), storage::kRecordSize); }

std::string record(const std::string& code, const std::string& name, const std::string& phone = "") {
    storage::AddressRecord r = storage::AddressRecord::blank();
    r.setField(storage::Code, code);
    r.setField(storage::Name, name);
    r.setField(storage::Phone, phone);
    return bytes(r);
}

const std::string kA = record("A1", "Alpha Person", "555-0101");
const std::string kB = record("B2", "Bravo Person", "555-0102");
const std::string kC = record("C3", "Charlie Person", "555-0103");
const std::string kHome = kA + kB + kC;

std::string settings() {
    std::string prm;
    for (const char* s : {"ATE1 S7=255 S11=50 V1 X4 S0=0", "ATDT", "ATH0", "1"}) prm += storage::padded(s, 35);
    return prm;
}

// A record typed into the form: code, name, then Enter through the rest.
std::string typed(const std::string& code, const std::string& name) {
    return code + "\r" + name + std::string(8, '\r');
}

const std::vector<ScriptStep> kQuit = {{"Browse", "q"}, {"Yes", "y"}};

std::vector<ScriptStep> then(std::vector<ScriptStep> steps, const std::vector<ScriptStep>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// The book ordered on one field (1..9) as Sort orders it.
std::string sorted(const std::string& book, std::int16_t column) {
    sort::SortTable table;
    for (std::size_t at = 0; at + storage::kRecordSize <= book.size(); at += storage::kRecordSize) {
        storage::AddressRecord r;
        std::copy_n(book.data() + at, storage::kRecordSize, r.bytes());
        table.rows.push_back(r);
    }
    sort::orderTable(table, column, [](auto) {});
    std::string out;
    for (const auto& r : table.rows) out += bytes(r);
    return out;
}

struct Writer {
    const char* name;
    std::map<std::string, std::string> before;  // a name ending in "/" is a folder
    std::vector<ScriptStep> script;             // rolvex on the terminal ...
    std::map<std::string, std::vector<State>> states;  // the first as found, the last as left
    std::vector<std::string> command = {};      // ... or this command, with input on a pipe
    std::string input = {};
};

std::vector<Writer> writers() {
    std::vector<State> prmFilled = {std::nullopt};
    for (int n = 0; n <= 4; ++n) prmFilled.push_back(settings().substr(0, 35 * n));
    std::string modified = kA;
    modified.replace(8, 25, storage::padded("New Name", 25));
    std::string prefixed = settings();
    prefixed.replace(35, 35, storage::padded("ATDP9,", 35));
    std::string erased = kB;
    erased.replace(0, 8, "Purge   ");
    const std::string withErased = kA + erased + kC;
    const std::string unordered = kC + kA + kB;
    const std::string imported = record("I1", "Imported One", "555-0201") + record("I2", "Imported Two", "555-0202");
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
         {{"HOME.adr", {kHome, kHome + record("N1", "New One"), kHome + record("N1", "New One") +
                                                                  record("N2", "New Two")}},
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
        {"Create, and the new book's first record", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
         then({{"Browse", "f"},
               {"reate", "c"},
               {"file name", "NEWBOOK\r"},
               {"Appending", typed("N1", "New One")},
               {"Last record No:  1", "\x1b"}},
              kQuit),
         {{"HOME.adr", {kHome}}, {"NEWBOOK.ADR", {std::nullopt, "", record("N1", "New One")}}}},
        {"Purge", {{"HOME.adr", withErased}, {"rolvex.prm", settings()}},
         then({{"Browse", "f"}, {"urge", "p"}}, kQuit),
         {{"HOME.adr", {withErased, kA + kC}}, {"HOME.BAK", {std::nullopt, withErased}}}},
        {"Sort by name", {{"HOME.adr", unordered}, {"rolvex.prm", settings()}},
         then({{"Browse", "s"}, {"cIty", "n"}}, kQuit),
         {{"HOME.adr", {unordered, sorted(unordered, 2)}}}},
        {"Backup to drive A", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}, {"drive-a/", ""}},
         then({{"Browse", "f"}, {"ackup", "b"}, {"Drive B", "a"}}, kQuit),
         {{"HOME.adr", {kHome}}, {"drive-a/HOME.adr", {std::nullopt, kHome}}}},
        {"rolvex-book import", {{"HOME.adr", kHome}}, {},
         {{"HOME.adr", {kHome, kHome + imported}}},
         {ROLVEX_BOOK_BIN, "import", "--format", "csv", "-", "HOME.adr"},
         "code,name,phone\r\nI1,Imported One,555-0201\r\nI2,Imported Two,555-0202\r\n"},
    };
}

State stateOf(const std::string& name) {
    return fileExists(name) ? State(readFile(name)) : std::nullopt;
}

std::vector<std::string> books() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".adr") == 0) names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::string shown(const State& s) { return s ? std::to_string(s->size()) + " bytes" : "no file"; }

TEST(KillAtEveryWrite, EveryWriterLeavesEveryFileInOneOfItsStates) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        for (const auto& [name, states] : w.states)
            for (std::size_t i = 1; i < states.size(); ++i) ASSERT_NE(states[i - 1], states[i]) << name;
        testsupport::KillSession session;
        session.argv = {ROLVEX_BIN};
        session.script = w.script;
        // No serial port of the machine, no printer; drive A a folder of the book folder.
        session.environment = {{"ROLVEX_COM1", ""}, {"ROLVEX_LPT1", std::nullopt}, {"ROLVEX_DRIVE_A", "drive-a"}};
        if (!w.command.empty()) {
            session.argv = w.command;
            session.terminal = false;
            session.input = w.input;
        }
        std::map<std::string, std::size_t> reached;  // the latest state a kill left, per file
        const int points = testsupport::killAtEveryWrite(
            session,
            [&] {
                for (const auto& [name, bytes] : w.before) {
                    if (name.ends_with("/")) {
                        mkdir(name.c_str(), 0700);
                    } else {
                        writeFile(name, bytes);
                    }
                }
            },
            [&](const testsupport::KillPoint& at) {
                for (const auto& [name, states] : w.states) {
                    const State now = stateOf(name);
                    const auto found = std::find(states.begin(), states.end(), now);
                    ASSERT_NE(found, states.end()) << name << " holds " << shown(now) << ", none of its states";
                    const auto index = static_cast<std::size_t>(found - states.begin());
                    EXPECT_GE(index, reached[name]) << name << " went back to an earlier state";
                    reached[name] = index;
                    if (!at.killed) {
                        EXPECT_EQ(index, states.size() - 1) << name << " as the run left it";
                    }
                }
                for (const std::string& book : books())
                    EXPECT_TRUE(w.states.count(book)) << "a book no writer makes: " << book;
                if (!at.killed) {
                    EXPECT_EQ(at.exitStatus, 0);
                }
            });
        for (const auto& [name, states] : w.states)
            EXPECT_GE(points, static_cast<int>(states.size()) - 1) << name << ": a state no kill saw";
        std::printf("%s: %d kill points\n", w.name, points);
    }
}

}  // namespace
