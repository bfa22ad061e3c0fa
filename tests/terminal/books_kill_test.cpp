// Create, Purge and Backup killed at each of their file-changing calls in turn
// (support/kill_points.h): whatever call the program dies at, every file holds
// one of the states the command passes through, in order, and no record is
// ever only in a file that is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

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
using testsupport::stateOf;

const std::string kA = recordBytes("A1", "Alpha Person", "555-0100");
const std::string kErased = recordBytes("Purge", "Bravo Person", "555-0100");
const std::string kC = recordBytes("C3", "Charlie Person", "555-0100");
const std::string kD = recordBytes("purged", "Delta Person", "555-0100");
const std::string kE = recordBytes("E5", "Echo Person", "555-0100");
const std::string kHome = kA + kErased + kC + kD + kE;
const std::string kPurged = kA + kC + kE;

struct Command {
    const char* name;
    std::map<std::string, std::string> before;  // files made before each run
    std::vector<ScriptStep> script;
    testsupport::FileStates states;
};

std::vector<Command> commands() {
    return {
        // Each with a temporary file an earlier kill left, which the rewrite removes.
        {"Purge",
         {{"HOME.adr", kHome}, {"HOME.BAK", "an older backup"}, {".HOME.adr.k1L2m3", kA}},
         {{"Browse", "fp"}, {"Last record No:  3", "q"}, {"Yes", "y"}},
         {{"HOME.adr", {kHome, kPurged}}, {"HOME.BAK", {"an older backup", kHome}},
          {".HOME.adr.k1L2m3", {kA, std::nullopt}}}},
        {"Backup",
         {{"HOME.adr", kHome}, {"drive-a/HOME.adr", "an older copy"}, {"drive-a/.HOME.adr.k1L2m3", kA}},
         {{"Browse", "fba"}, {"Browse", "q"}, {"Yes", "y"}},
         {{"HOME.adr", {kHome}}, {"drive-a/HOME.adr", {"an older copy", kHome}},
          {"drive-a/.HOME.adr.k1L2m3", {kA, std::nullopt}}}},
        {"Create with its first record",
         {{"HOME.adr", kHome}},
         {{"Browse", "fc"},
          {"Enter the", "friends\r"},
          {"Appending", "F1\rFox Friend" + std::string(8, '\r')},
          {"Last record No:  1", "\x1b"},
          {"Browse", "q"},
          {"Yes", "y"}},
         {{"HOME.adr", {kHome}}, {"FRIENDS.ADR", {std::nullopt, "", recordBytes("F1", "Fox Friend")}}}},
    };
}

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
                ASSERT_NO_FATAL_FAILURE(testsupport::expectFilesInTheirStates(c.states, at, reached));
                // The purged book never stands without the complete backup.
                if (std::string(c.name) == "Purge" && stateOf("HOME.adr") == State(kPurged)) {
                    EXPECT_EQ(stateOf("HOME.BAK"), State(kHome)) << at.describe();
                }
                if (!at.killed) {
                    EXPECT_EQ(at.exitStatus, 0);
                }
            });
        testsupport::expectEveryStateSeen(c.states, points);
        std::printf("%s: %d kill points\n", c.name, points);
    }
}

}  // namespace
