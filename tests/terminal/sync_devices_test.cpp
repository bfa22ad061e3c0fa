// Books on two computers through a real CardDAV server, Radicale on
// 127.0.0.1: a contact changed on both before either synced (vdirsyncer with
// rolvex-book conflict as its conflict_resolution command, rolvex keeping
// each book in step with its vdir as a user has it, ROLVEX_VDIR), and the
// README's own recipe run as it is written there. No vdirsyncer run may fail,
// and both computers end with both versions, named.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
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
using testsupport::runProgram;
using testsupport::writeFile;

// A book's records as sorted lines "code|name|...".
std::vector<std::string> recordsOf(const std::string& book) { return testsupport::sortedRecordLines(readFile(book)); }

std::string line(const AddressRecord& r) { return testsupport::recordLines(bookOf({r}))[0]; }

const AddressRecord kAnn = recordOf({"AN", "Ann North", "1 Oak Lane", "", "Salem", "OR", "97301", "555-0101"});
const AddressRecord kBob = recordOf({"BO", "Bob Olsen", "", "", "Portland", "OR", "", "555-0102", "cousin"});

// In rolvex in folder (with the vdir folder of collections, when given, as
// ROLVEX_VDIR): Modify on Ann, the first record, one field's text typed
// over; rolvex's own sync takes the change to the vdir before Quit.
void modifyInRolvex(const std::string& folder, const std::optional<std::string>& vdir, int field,
                    const std::string& text) {
    testsupport::PtySession rolvex({.argv = {ROLVEX_BIN},
                                    .directory = folder,
                                    .environment = {{"TERM", "xterm-256color"},
                                                    {"ROLVEX_COM1", ""},
                                                    {"ROLVEX_LPT1", std::nullopt},
                                                    {"ROLVEX_VDIR", vdir}}});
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

void modifyInRolvex(const Computer& computer, int field, const std::string& text) {
    modifyInRolvex(computer.folder(), computer.folder() + "/contacts", field, text);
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

// The command as vdirsyncer runs it: a line on standard error, its status.
TEST(ConflictCommand, SaysWhatItKeptAndFailsWithOneLine) {
    testsupport::TempDir dir;
    mkdir("contacts", 0700);
    mkdir("contacts/home", 0700);
    const std::string ours = "BEGIN:VCARD\nUID:ann-1\nFN:Ann\nTEL:2\nEND:VCARD\n";
    const std::string theirs = "BEGIN:VCARD\nUID:ann-1\nFN:Ann\nTEL:1\nEND:VCARD\n";
    writeFile("contacts/home/ann-1.vcf", ours);
    writeFile("a", ours);
    writeFile("b", theirs);
    const std::vector<std::string> home = {"HOME=" + dir.path()};
    // A ~/ of the configuration is the home folder: vdirsyncer leaves it as it is.
    const ProgramRun kept = runProgram(ROLVEX_BOOK_BIN, {"conflict", "~/contacts/", "a", "b"}, "", home);
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "");
    EXPECT_TRUE(kept.err.starts_with("rolvex-book: ann-1 changed on both sides: both versions kept, the first as " +
                                     dir.path() + "/contacts/home/"))
        << kept.err;
    EXPECT_EQ(readFile("a"), theirs);
    EXPECT_EQ(testsupport::cardFiles("contacts/home").size(), 2u);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    writeFile("a", "BEGIN:VCARD\nUID:bob-1\nEND:VCARD\n");
    const std::vector<Case> cases = {
        {{"conflict", "contacts", "a", "b"}, 1,
         "rolvex-book: keeping both versions: a: not a version of the contact in b (no UID, or another)\n"},
        {{"conflict", "contacts", "gone", "b"}, 1, "rolvex-book: reading card: ./gone: No such file or directory\n"},
        {{"conflict", "contacts", "a"}, 2, "rolvex-book: conflict takes DIR and the two versions' files A and B\n"},
        {{"conflict", "--keep", "contacts", "a", "b"}, 2, "rolvex-book: conflict: unknown option --keep\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(ROLVEX_BOOK_BIN, c.args, "", home);
        EXPECT_EQ(run.status, c.status) << c.args[1];
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err) << c.args[1];
    }
    EXPECT_EQ(readFile("a"), "BEGIN:VCARD\nUID:bob-1\nEND:VCARD\n");
    EXPECT_EQ(testsupport::cardFiles("contacts/home").size(), 2u);
}

// The README's section "Books on every device", its fenced blocks in order.
std::vector<std::string> readmeBlocks() {
    const std::string readme = readFile(std::string(MAN_DIR) + "/../README.md");
    const std::size_t from = readme.find("\n## Books on every device\n");
    if (from == std::string::npos) throw std::runtime_error("README.md has no section Books on every device");
    const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
    std::vector<std::string> blocks;
    for (std::size_t at = section.find("\n```\n"); at != std::string::npos;) {
        const std::size_t end = section.find("\n```\n", at + 5);
        if (end == std::string::npos) break;
        blocks.push_back(section.substr(at + 5, end - at - 4));
        at = section.find("\n```\n", end + 5);
    }
    return blocks;
}

// The one block of the section that holds marker.
std::string readmeBlock(const std::string& marker) {
    std::vector<std::string> found;
    for (const std::string& block : readmeBlocks())
        if (block.find(marker) != std::string::npos) found.push_back(block);
    if (found.size() != 1)
        throw std::runtime_error(std::to_string(found.size()) + " blocks of the README's sync section hold " + marker);
    return found[0];
}

std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in:\n" + text);
    return text.replace(at, from.size(), to);
}

// A user's home on one computer, set up as the README says: its vdirsyncer
// configuration with only the server's address put in, the password file
// the configuration names.
class ReadmeHome {
public:
    ReadmeHome(const std::string& home, const testsupport::CardDavServer& server) : home_(home) {
        for (const std::string& folder : {home, home + "/.config", home + "/.config/vdirsyncer"})
            mkdir(folder.c_str(), 0700);
        writeFile(home + "/.config/vdirsyncer/config",
                  replacedOnce(readmeBlock("[storage contacts_server]"), "https://dav.example.org/", server.url()));
        writeFile(home + "/.config/vdirsyncer/password", "secret\n");
    }
    const std::string& home() const { return home_; }
    std::string book() const { return home_ + "/addresses/HOME.ADR"; }

    // A block of shell commands, as the user types them (y to each question).
    ProgramRun shell(const std::string& block) const {
        return runProgram("/bin/sh", {"-ec", block}, "y\ny\ny\n", environment(), chdirTo(home_));
    }
    // A systemd user service as systemd runs it: %h the home, each ExecStart
    // in turn without a shell in WorkingDirectory, stopping at the first
    // status that is neither 0 nor one of SuccessExitStatus.
    std::vector<ProgramRun> service(const std::string& unit) const {
        std::string directory = home_;
        std::vector<std::vector<std::string>> commands;
        std::set<int> success = {0};
        std::istringstream lines(replacedAll(unit, "%h", home_));
        for (std::string line; std::getline(lines, line);) {
            const auto words = [&] {
                std::istringstream in(line.substr(line.find('=') + 1));
                std::vector<std::string> out;
                for (std::string w; in >> w;) out.push_back(w);
                return out;
            };
            if (line.starts_with("WorkingDirectory=")) directory = line.substr(17);
            if (line.starts_with("ExecStart=")) commands.push_back(words());
            if (line.starts_with("SuccessExitStatus="))
                for (const std::string& w : words()) success.insert(std::stoi(w));
        }
        std::vector<ProgramRun> runs;
        for (const std::vector<std::string>& command : commands) {
            runs.push_back(runProgram("/usr/bin/env", command, "", environment(), chdirTo(directory)));
            if (!success.contains(runs.back().status)) break;
        }
        return runs;
    }

private:
    static std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }
    static std::function<void()> chdirTo(const std::string& folder) {
        return [folder] {
            if (chdir(folder.c_str()) != 0) _exit(126);
        };
    }
    std::vector<std::string> environment() const {
        const std::string bin = ROLVEX_BOOK_BIN;
        return {"HOME=" + home_,
                "PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin",
                "XDG_CONFIG_HOME",
                "XDG_DATA_HOME",
                "http_proxy",
                "https_proxy",
                "HTTP_PROXY",
                "HTTPS_PROXY",
                "ALL_PROXY",
                "all_proxy",
                "PYTHONPATH",
                "PYTHONHOME"};
    }

    std::string home_;
};

void expectRan(const ProgramRun& run, const std::string& what) {
    EXPECT_EQ(run.status, 0) << what << "\n" << run.out << run.err;
}

void expectRan(const std::vector<ProgramRun>& runs, const std::string& what) {
    EXPECT_EQ(runs.size(), 3u) << what;
    for (const ProgramRun& run : runs) expectRan(run, what);
}

std::string outputOf(const std::vector<ProgramRun>& runs) {
    std::string out;
    for (const ProgramRun& run : runs) out += run.out + run.err;
    return out;
}

TEST(ReadmeRecipe, TwoComputersFromAnEmptyAccountKeepOneBookConflictsIncluded) {
    const std::string missing = testsupport::CardDavServer::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    testsupport::TempDir dir;
    testsupport::CardDavServer server(dir.path() + "/server");
    const ReadmeHome laptop(dir.path() + "/laptop", server), desktop(dir.path() + "/desktop", server);
    const std::string setup = readmeBlock("vdirsyncer discover");
    const std::string round = readmeBlock("cd ~/addresses");
    const std::string unit = readmeBlock("[Service]");

    // The first computer makes the server's address book and sends its book.
    expectRan(laptop.shell(setup), "setting up the laptop");
    writeFile(laptop.book(), bookOf({kAnn, kBob}));
    expectRan(laptop.shell(round), "the laptop's first round");
    // The second finds it there and gets the book.
    expectRan(desktop.shell(setup), "setting up the desktop");
    expectRan(desktop.shell(round), "the desktop's first round");
    ASSERT_EQ(recordsOf(desktop.book()), recordsOf(laptop.book()));
    // One address book on the server, home, holding the two cards.
    std::vector<std::string> books;
    const std::string account = dir.path() + "/server/collections/collection-root/ann";
    for (const std::string& name : testsupport::directoryEntries(account))
        if (!name.starts_with(".")) books.push_back(name);
    EXPECT_EQ(books, std::vector<std::string>{"home"});
    EXPECT_EQ(testsupport::cardFiles(account + "/home").size(), 2u);

    // The phone changed on both: on the laptop in plain rolvex and sent up;
    // on the desktop in rolvex with the README's ROLVEX_VDIR, so that its
    // card is in the vdir before the desktop's timer runs.
    const std::string readme = readFile(std::string(MAN_DIR) + "/../README.md");
    ASSERT_NE(readme.find("ROLVEX_VDIR=~/.contacts rolvex\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(modifyInRolvex(laptop.home() + "/addresses", std::nullopt, storage::Phone, "555-7001"));
    expectRan(laptop.shell(round), "the laptop's round");
    ASSERT_NO_FATAL_FAILURE(
        modifyInRolvex(desktop.home() + "/addresses", desktop.home() + "/.contacts", storage::Phone, "555-7002"));
    const std::vector<ProgramRun> meeting = desktop.service(unit);
    expectRan(meeting, "the desktop's timer");
    const ProgramRun back = laptop.shell(round);
    expectRan(back, "the laptop's round");
    const std::vector<ProgramRun> after = desktop.service(unit);
    expectRan(after, "the desktop's timer");
    const std::string said = outputOf(meeting) + back.out + outputOf(after);
    AddressRecord laptops = kAnn, desktops = kAnn;
    laptops.setField(storage::Phone, "555-7001");
    desktops.setField(storage::Phone, "555-7002");
    std::vector<std::string> expected = {line(laptops), line(desktops), line(kBob)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordsOf(laptop.book()), expected);
    EXPECT_EQ(recordsOf(desktop.book()), expected);
    EXPECT_EQ(testsupport::cardFiles(account + "/home").size(), 3u);
    const std::string named = "conflict: Ann North: changed on two devices: both kept, ";
    EXPECT_NE(said.find(named), said.rfind(named)) << said;
}

// rolvex-book(1) gives the same configuration and commands as the README.
TEST(ReadmeRecipe, TheManualPageHasTheSameConfigurationAndSteps) {
    const std::string page = readFile(std::string(MAN_DIR) + "/rolvex-book.1");
    for (const char* marker : {"[storage contacts_server]", "vdirsyncer discover", "cd ~/addresses", "[Service]"}) {
        std::istringstream lines(readmeBlock(marker));
        for (std::string line; std::getline(lines, line);) {
            if (const std::size_t comment = line.find("  #"); comment != std::string::npos && line[0] != '#')
                line = storage::trimRight(line.substr(0, comment));  // the README's notes beside a command
            EXPECT_NE(page.find("\n" + line + "\n"), std::string::npos) << marker << ": " << line;
        }
    }
}

}  // namespace
