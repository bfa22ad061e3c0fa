// Locate and Sort in the built rolvex on a pseudo-terminal read back by
// libvterm: the questions as the terminal shows them, the book's bytes after
// a sort, and a sort that cannot write its book ending with the one line.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scenario/book_fixture.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;

const std::string kBook = "CLUB.ADR";

storage::AddressRecord named(int i, const char* name) {
    auto r = fixture::record(i);
    r.setField(storage::Name, name);
    return r;
}

// Carter, Baker, Adams: sorted by name they become Baker, Adams, Carter.
const std::vector<storage::AddressRecord> kRecords = {named(1, "Carter"), named(2, "Baker"),
                                                      named(3, "Adams")};

bool browsing(PtySession& s) { return s.waitForText(17, "Browse") && s.waitForText(20, "Comm port:"); }

TEST(SearchSortOnTheTerminal, LocateAsksAtEachMatchAndKeepsTheLastShown) {
    TempDir dir;
    fixture::writeBook(kBook, {named(1, "Smith, John"), named(2, "Lloyd"), named(3, "JOHN SMITH")});
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(browsing(rolvex)) << rolvex.picture();

    rolvex.send("l");
    ASSERT_TRUE(rolvex.waitForText(8, "Search for")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(17, "Locate"));
    rolvex.send("smith\r");
    ASSERT_TRUE(rolvex.waitForText(11, "Continue search [y/n] ?")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(6, "Smith, John"));
    EXPECT_TRUE(rolvex.cell(11, 46).blink);
    EXPECT_FALSE(rolvex.cursorVisible());
    rolvex.send("y");
    ASSERT_TRUE(rolvex.waitForText(6, "JOHN SMITH")) << rolvex.picture();
    ASSERT_TRUE(rolvex.waitForText(11, "Continue search [y/n] ?"));
    rolvex.send("n");
    ASSERT_TRUE(browsing(rolvex)) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(18, "Active record No:  3  "));
    EXPECT_FALSE(rolvex.screenContains("Continue search"));
    quitWithZero(rolvex);
}

// A u umlaut typed in UTF-8 is searched as the PC character (\x81) the book
// holds: "m\u00fcller" passes over "Muller" and finds "M\u00fcller", whatever case the
// other letters are in.
TEST(SearchSortOnTheTerminal, LocateFindsALetterBeyondAsciiAsTyped) {
    TempDir dir;
    fixture::writeBook(kBook, {named(1, "Muller, Jan"), named(2, "M\x81LLER, Hans"), named(3, "Lloyd")});
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(browsing(rolvex)) << rolvex.picture();

    rolvex.send("l");
    ASSERT_TRUE(rolvex.waitForText(8, "Search for")) << rolvex.picture();
    rolvex.send("m\u00fcller");
    ASSERT_TRUE(rolvex.waitForText(8, "m\u00fcller")) << rolvex.picture();
    rolvex.send("\r");
    ASSERT_TRUE(rolvex.waitForText(11, "Continue search [y/n] ?")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(6, "M\u00fcLLER, Hans")) << rolvex.picture();
    rolvex.send("n");
    ASSERT_TRUE(browsing(rolvex)) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(18, "Active record No:  2  "));
    quitWithZero(rolvex);
}

TEST(SearchSortOnTheTerminal, SortByNameWritesTheBookInItsNewOrder) {
    TempDir dir;
    fixture::writeBook(kBook, kRecords);
    PtySession rolvex(rolvexIn(dir, kNoModem));
    ASSERT_TRUE(browsing(rolvex)) << rolvex.picture();
    rolvex.send("\x1b[B");  // to record 2, so that record 1 coming back shows
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2  "));

    rolvex.send("s");
    ASSERT_TRUE(rolvex.waitForText(11, "Phone")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(17, "Sort"));
    rolvex.send("N");
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  1  ")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(6, "Baker"));
    EXPECT_TRUE(browsing(rolvex));
    EXPECT_EQ(readFile(kBook), fixture::bytesOf({kRecords[1], kRecords[2], kRecords[0]}));
    quitWithZero(rolvex);
    EXPECT_EQ(readFile(kBook), fixture::bytesOf({kRecords[1], kRecords[2], kRecords[0]}));
}

TEST(SearchSortOnTheTerminal, ASortThatCannotWriteEndsWithTheOneLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an ordinary user in a locked folder";
    TempDir dir;
    fixture::writeBook(kBook, kRecords);
    writeFile("rolvex.prm", std::string(140, ' '));
    chmod(kBook.c_str(), 0666);
    chmod("rolvex.prm", 0666);
    chmod(".", 0555);  // the book can be changed, nothing can be made beside it
    PtySession rolvex(rolvexIn(dir, kNoModem, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", ROLVEX_BIN}));
    ASSERT_TRUE(browsing(rolvex)) << rolvex.picture();
    rolvex.send("sn");
    const auto end = rolvex.waitExit();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->status, 1);
    EXPECT_FALSE(rolvex.alternateScreen());
    EXPECT_TRUE(rolvex.screenContains("rolvex: sorting book: CLUB.ADR: Permission denied"))
        << rolvex.picture();
    chmod(".", 0755);
    EXPECT_EQ(readFile(kBook), fixture::bytesOf(kRecords));
}

}  // namespace
