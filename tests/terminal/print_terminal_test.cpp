// Print on the built program in a pseudo-terminal: P, B, Enter, Enter sends
// the book listing to the printer file, byte for byte, and the main screen
// comes back.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "console/console.h"
#include "print/layouts.h"
#include "scenario/book_fixture.h"
#include "scenario/print_fixture.h"
#include "support/files.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;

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

}  // namespace
