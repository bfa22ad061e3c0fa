// Print on the built program in a pseudo-terminal: P, B, Enter, Enter sends
// the book listing to the printer file, byte for byte, and the main screen
// comes back; a printer that holds the job is let go with Esc.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "print/layouts.h"
#include "scenario/book_fixture.h"
#include "scenario/print_fixture.h"
#include "support/files.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return print::dateText({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

// The expected stream with the date of the day the program printed.
std::string expectedOn(const std::string& date) {
    std::string expected = fixture::golden("listing_edges.txt");
    const std::string goldenDate = print::dateText({2026, 3, 7});
    expected.replace(expected.find(goldenDate), goldenDate.size(), date);
    return expected;
}

PtyOptions rolvexWithPrinter(const TempDir& dir, const char* lpt1) {
    return rolvexIn(dir, {{"ROLVEX_COM1", "/dev/null"},
                          {"ROLVEX_LPT1", lpt1},
                          {"ROLVEX_LPT2", std::nullopt},
                          {"ROLVEX_LPT3", std::nullopt}});
}

// P, B, Enter at the mask, Enter at the copies.
void printBookListing(PtySession& s) {
    ASSERT_TRUE(s.waitForText(17, "Browse"));
    s.send("P");
    ASSERT_TRUE(s.waitForText(9, "Record"));
    s.send("B");
    ASSERT_TRUE(s.waitForText(10, "Mask:"));
    s.send("\r");
    ASSERT_TRUE(s.waitForText(11, "How many copies:"));
    s.send("\r");
}

TEST(PrintOnTheTerminal, BookListingReachesThePrinterFile) {
    TempDir dir;
    fixture::writeBook("HOME.ADR", fixture::listingEdgeBook());
    const std::string before = today();
    PtySession s(rolvexWithPrinter(dir, "printer.txt"));
    printBookListing(s);
    ASSERT_TRUE(s.waitForText(17, "Browse"));
    EXPECT_FALSE(s.screenContains("Mask:"));
    const std::string printed = readFile(dir.path() + "/printer.txt");
    const std::string after = today();
    EXPECT_TRUE(printed == expectedOn(before) || printed == expectedOn(after));
    s.send("Qy");
    ASSERT_TRUE(s.waitExit().has_value());
}

TEST(PrintOnTheTerminal, AFailingPrinterIsNamedUntilAKey) {
    TempDir dir;
    fixture::writeBook("HOME.ADR", 3);
    const std::string book = readFile(dir.path() + "/HOME.ADR");
    PtySession s(rolvexWithPrinter(dir, "/dev/full"));
    printBookListing(s);
    ASSERT_TRUE(s.waitForText(7, "Printer LPT1 (/dev/full): No space left on device"));
    s.settle();
    EXPECT_TRUE(s.rowText(7).find("Printer LPT1") != std::string::npos);  // still there
    s.send("x");
    ASSERT_TRUE(s.waitForText(17, "Browse"));
    EXPECT_FALSE(s.screenContains("No space left"));
    EXPECT_EQ(readFile(dir.path() + "/HOME.ADR"), book);
    s.send("Qy");
    ASSERT_TRUE(s.waitExit().has_value());
}

// The pid a printer command wrote into pid.txt, once it is there.
pid_t commandPid(PtySession& s, const TempDir& dir) {
    std::string text;
    s.waitUntil([&] {
        text = fileExists(dir.path() + "/pid.txt") ? readFile(dir.path() + "/pid.txt") : "";
        return text.find('\n') != std::string::npos;
    });
    return static_cast<pid_t>(std::atol(text.c_str()));
}

// Whether the process runs: there, and not only its exit status left for its parent.
bool runs(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    if (!fileExists(stat)) return false;
    const std::string text = readFile(stat);
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A printer that never takes the job holds it until Esc: a command is ended
// (SIGTERM, then SIGKILL two seconds later when it ignores that), and the
// window says the job was not printed.
TEST(PrintOnTheTerminal, EscLetsGoOfAPrinterThatHoldsTheJob) {
    struct Case {
        const char* command;  // the printer: |exec sh job.sh
        bool ignoresTerm;
    } cases[] = {
        {"echo $$ >pid.txt; exec sleep 60", false},
        {"trap '' TERM; echo $$ >pid.txt; sleep 60; sleep 60", true},
        {"cat >/dev/null; echo $$ >pid.txt; exec sleep 60", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        fixture::writeBook("HOME.ADR", 3);
        writeFile("job.sh", c.command);
        PtySession s(rolvexWithPrinter(dir, "|exec sh job.sh"));
        printBookListing(s);
        const pid_t command = commandPid(s, dir);
        ASSERT_GT(command, 0);
        s.settle(300ms);
        EXPECT_TRUE(s.screenContains("Record")) << "the Print menu stays while the job waits";
        EXPECT_FALSE(s.screenContains("Printer LPT1"));
        EXPECT_TRUE(runs(command)) << "the command still runs";

        const auto pressed = std::chrono::steady_clock::now();
        s.send("\x1b");
        ASSERT_TRUE(s.waitForText(7, "Printer LPT1 (|exec sh job.sh): the job was stopped with Esc")) << s.picture();
        const auto took = std::chrono::steady_clock::now() - pressed;
        if (c.ignoresTerm) {
            EXPECT_GE(took, 1900ms);
        }
        EXPECT_LT(took, 5000ms);
        EXPECT_FALSE(runs(command)) << "the command is gone";
        s.send("x");
        ASSERT_TRUE(s.waitForText(17, "Browse")) << s.picture();
        quitWithZero(s);
    }
}

TEST(PrintOnTheTerminal, EscLetsGoOfAPipeWhoseReaderNeverReads) {
    TempDir dir;
    fixture::writeBook("HOME.ADR", 400);  // more than a pipe holds
    ASSERT_EQ(mkfifo((dir.path() + "/spool").c_str(), 0600), 0);
    const int reader = ::open((dir.path() + "/spool").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    PtySession s(rolvexWithPrinter(dir, "spool"));
    printBookListing(s);
    s.settle(300ms);
    EXPECT_FALSE(s.screenContains("Printer LPT1"));
    s.send("\x1b");
    EXPECT_TRUE(s.waitForText(7, "Printer LPT1 (spool): the job was stopped with Esc")) << s.picture();
    s.send("x");
    EXPECT_TRUE(s.waitForText(17, "Browse")) << s.picture();
    ::close(reader);
    quitWithZero(s);
}

}  // namespace
