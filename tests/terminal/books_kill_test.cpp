// Create, Purge and Backup killed at each of their file-changing calls in turn
// (support/kill_points.h): whatever call the program dies at, every file holds
// one of the states the command passes through, in order, and no record is
// ever only in a file that is gone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/kill_points.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::FileState;
using testsupport::ScriptStep;
using testsupport::Writer;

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

// Rolvex on the terminal, drive A a folder of the book folder.
Writer command(const char* name, std::map<std::string, std::string> before, std::vector<ScriptStep> script,
               std::map<std::string, std::vector<FileState>> states) {
    before["drive-a/"] = "";
    Writer w{name, {}, std::move(before), std::move(states)};
    w.session.argv = {ROLVEX_BIN};
    w.session.environment = {{"ROLVEX_DRIVE_A", "drive-a"}, {"ROLVEX_DRIVE_B", std::nullopt}};
    w.session.script = std::move(script);
    return w;
}

std::vector<Writer> commands() {
    Writer purge = command("Purge", {{"HOME.adr", kHome}, {"HOME.BAK", "an older backup"}},
                           {{"Browse", "fp"}, {"Last record No:  3", "q"}, {"Yes", "y"}},
                           {{"HOME.adr", {kHome, kPurged}}, {"HOME.BAK", {"an older backup", kHome}}});
    // The purged book never stands without the complete backup.
    purge.check = [](const testsupport::KillPoint& at) {
        if (fileExists("HOME.adr") && readFile("HOME.adr") == kPurged) {
            EXPECT_EQ(readFile("HOME.BAK"), kHome) << at.describe();
        }
    };
    return {
        purge,
        command("Backup", {{"HOME.adr", kHome}, {"drive-a/HOME.adr", "an older copy"}},
                {{"Browse", "fba"}, {"Browse", "q"}, {"Yes", "y"}},
                {{"HOME.adr", {kHome}}, {"drive-a/HOME.adr", {"an older copy", kHome}}}),
        command("Create with its first record", {{"HOME.adr", kHome}},
                {{"Browse", "fc"},
                 {"Enter the", "friends\r"},
                 {"Appending", "F1\rFox Friend" + std::string(8, '\r')},
                 {"Last record No:  1", "\x1b"},
                 {"Browse", "q"},
                 {"Yes", "y"}},
                {{"HOME.adr", {kHome}}, {"FRIENDS.ADR", {std::nullopt, "", record("F1", "Fox Friend", "")}}}),
    };
}

TEST(BooksKilledAtEveryWrite, EveryFileStaysInOneOfItsStates) {
    for (const Writer& w : commands()) testsupport::killWriterAtEveryWrite(w);
}

}  // namespace
