// Rolvex's writers of the main screen and Install killed at each of their
// file-changing calls in turn (support/kill_points.h): whatever call it dies
// at, each file holds one of the states the writer passes through, never an
// earlier one than a later kill left, and the run that gets through leaves
// the last one. No record is lost, none is doubled, every book is whole
// records. A writer is one row of writers(). (Create, Purge and Backup are in
// books_kill_test.cpp, Sort in sort_kill_test.cpp, the import in
// rolvex_book_test.cpp, on the same helper.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/storage.h"
#include "support/kill_points.h"

namespace {

using testsupport::ScriptStep;
using testsupport::Writer;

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

// Rolvex on the terminal with these files and keys.
Writer onTheTerminal(const char* name, std::map<std::string, std::string> before, std::vector<ScriptStep> script,
                     std::map<std::string, std::vector<testsupport::FileState>> states) {
    Writer w{name, {}, std::move(before), std::move(states)};
    w.session.argv = {ROLVEX_BIN};
    w.session.script = std::move(script);
    // No serial port of the machine, no printer.
    w.session.environment = {{"ROLVEX_COM1", ""}, {"ROLVEX_LPT1", std::nullopt}};
    return w;
}

std::vector<Writer> writers() {
    std::vector<testsupport::FileState> prmFilled = {std::nullopt};
    for (int n = 0; n <= 4; ++n) prmFilled.push_back(settings().substr(0, 35 * n));
    std::string modified = kA;
    modified.replace(8, 25, storage::padded("New Name", 25));
    std::string prefixed = settings();
    prefixed.replace(35, 35, storage::padded("ATDP9,", 35));
    std::string erased = kB;
    erased.replace(0, 8, "Purge   ");
    return {
        onTheTerminal("Start-up in an empty folder", {}, kQuit,
                      {{"Address1.adr", {std::nullopt, "", bytes(storage::AddressRecord::introductory())}},
                       {"rolvex.prm", prmFilled}}),
        onTheTerminal("Append", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
                      then({{"Browse", "a"},
                            {"Appending", typed("N1", "New One")},
                            {"Last record No:  4", typed("N2", "New Two")},
                            {"Last record No:  5", "\x1b"}},
                           kQuit),
                      {{"HOME.adr", {kHome, kHome + record("N1", "New One"),
                                     kHome + record("N1", "New One") + record("N2", "New Two")}},
                       {"rolvex.prm", {settings()}}}),
        onTheTerminal("Modify", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
                      then({{"Browse", "m"}, {"Editing", "\r\x1b[1;5HNew Name\r"}, {"New Name", "\x1b"}}, kQuit),
                      {{"HOME.adr", {kHome, modified + kB + kC}}, {"rolvex.prm", {settings()}}}),
        onTheTerminal("Erase", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
                      {{"Browse", "\x1b[B"}, {"Active record No:  2", "e"}, {"Purge", "q"}, {"Yes", "y"}},
                      {{"HOME.adr", {kHome, kA + erased + kC}}, {"rolvex.prm", {settings()}}}),
        onTheTerminal("Install: the dial prefix", {{"HOME.adr", kHome}, {"rolvex.prm", settings()}},
                      then({{"Browse", "i"}, {"Modem Init", "p"}, {"Dial Prefix:", "\x1b[1;5Hatdp9,\r\x1b"}}, kQuit),
                      {{"HOME.adr", {kHome}}, {"rolvex.prm", {settings(), prefixed}}}),
    };
}

TEST(KillAtEveryWrite, EveryWriterLeavesEveryFileInOneOfItsStates) {
    for (const Writer& w : writers()) testsupport::killWriterAtEveryWrite(w);
}

}  // namespace
