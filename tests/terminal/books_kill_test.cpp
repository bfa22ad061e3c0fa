// Create, Purge and Backup killed at each of their file-changing calls in turn
// (support/kill_points.h): whatever call the program dies at, every file holds
// one of the states the command passes through, in order, and no record is
// ever only in a file that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/kill_points.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::ScriptStep;
using testsupport::writeFile;

using State = std::optional<std::string>;  // nullopt: no file

std::string record(const std::string& code, const std::string& name, const std::string& phone = "555-0100") {
    storage::AddressRecord r = storage::AddressRecord::blank();
    r.setField(storage::Code, code);
    r.setField(storage::Name, name);
    r.setField(storage::Phone, phone);
    return std::string(r.bytes(), storage::kRecordSize);
}

const std::string kA = record("A1", "Alpha Person");
const std::string kErased = record("Purge", "Bravo Person");
const std::string kC = record("C3", "Charlie Person");
const std::string kD = record("purged", "Delta Person");
const std::string kE = record("E5", "Echo Person");
const std::string kHome = kA + kErased + kC + kD + kE;
const std::string kPurged = kA + kC + kE;

struct Command {
    const char* name;
    std::map<std::string, std::string> before;  // files made before each run
    std::vector<ScriptStep> script;
    std::map<std::string, std::vector<State>> states;  // first as found, last as left
};

std::vector<Command> commands() {
    return {
        {"Purge",
         {{"HOME.adr", kHome}, {"HOME.BAK", "an older backup"}},
         {{"Browse", "fp"}, {"Last record No:  3", "q"}, {"Yes", "y"}},
         {{"HOME.adr", {kHome, kPurged}}, {"HOME.BAK", {"an older backup", kHome}}}},
        {"Backup",
         {{"HOME.adr", kHome}, {"drive-a/HOME.adr", "an older copy"}},
         {{"Browse", "fba"}, {"Browse", "q"}, {"Yes", "y"}},
         {{"HOME.adr", {kHome}}, {"drive-a/HOME.adr", {"an older copy", kHome}}}},
        {"Create with its first record",
         {{"HOME.adr", kHome}},
         {{"Browse", "fc"},
          {"Enter the", "friends\r"},
          {"Appending", "F1\rFox Friend" + std::string(8, '\r')},
          {"Last record No:  1", "\x1b"},
          {"Browse", "q"},
          {"Yes", "y"}},
         {{"HOME.adr", {kHome}}, {"FRIENDS.ADR", {std::nullopt, "", record("F1", "Fox Friend", "")}}}},
    };
}

State stateOf(const std::string& name) { return fileExists(name) ? State(readFile(name)) : std::nullopt; }

std::string shown(const State& s) { return s ? std::to_string(s->size()) + " bytes" : "no file"; }

TEST(BooksKilledAtEveryWrite, EveryFileStaysInOneOfItsStates) {
    for (const Command& c : commands()) {
        SCOPED_TRACE(c.name);
        testsupport::KillSession session;
        session.argv = {ROLVEX_BIN};
        session.environment = {{"ROLVEX_DRIVE_A", "drive-a"}, {"ROLVEX_DRIVE_B", std::nullopt}};
        session.script = c.script;
        std::map<std::string, std::size_t> reached;
        const int points = testsupport::killAtEveryWrite(
            session,
            [&] {
                mkdir("drive-a", 0755);
                for (const auto& [name, bytes] : c.before) writeFile(name, bytes);
            },
            [&](const testsupport::KillPoint& at) {
                for (const auto& [name, states] : c.states) {
                    const State now = stateOf(name);
                    const auto found = std::find(states.begin(), states.end(), now);
                    ASSERT_NE(found, states.end())
                        << name << " holds " << shown(now) << ", none of its states; " << at.describe();
                    const auto index = static_cast<std::size_t>(found - states.begin());
                    EXPECT_GE(index, reached[name]) << name << " went back; " << at.describe();
                    reached[name] = index;
                    if (!at.killed) {
                        EXPECT_EQ(index, states.size() - 1) << name << " as the run left it";
                    }
                }
                // The purged book never stands without the complete backup.
                if (std::string(c.name) == "Purge" && stateOf("HOME.adr") == State(kPurged)) {
                    EXPECT_EQ(stateOf("HOME.BAK"), State(kHome)) << at.describe();
                }
                if (!at.killed) {
                    EXPECT_EQ(at.exitStatus, 0);
                }
            });
        for (const auto& [name, states] : c.states)
            EXPECT_GE(points, static_cast<int>(states.size()) - 1) << name << ": a state no kill saw";
        std::printf("%s: %d kill points\n", c.name, points);
    }
}

}  // namespace
