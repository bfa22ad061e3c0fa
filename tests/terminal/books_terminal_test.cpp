// The File menu on the built rolvex in a pseudo-terminal: a book made with
// Create and its first record on disk, Purge rewriting the book, Backup to a
// drive folder.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/files.h"
#include "support/pty_session.h"

namespace {

using namespace testsupport;

std::string record(const std::string& code, const std::string& name) {
    std::string r = code;
    r.resize(8, ' ');
    std::string n = name;
    n.resize(25, ' ');
    r += n;
    r.resize(182, ' ');
    return r;
}

PtyOptions rolvexIn(const TempDir& dir, std::optional<std::string> driveA = std::nullopt) {
    return PtyOptions{.argv = {ROLVEX_BIN},
                      .directory = dir.path(),
                      .environment = {{"TERM", "xterm-256color"},
                                      {"NO_COLOR", std::nullopt},
                                      {"ROLVEX_DRIVE_A", driveA},
                                      {"ROLVEX_DRIVE_B", std::nullopt}}};
}

void quit(PtySession& rolvex) {
    rolvex.send("q");
    ASSERT_TRUE(rolvex.waitForText(6, "Yes"));
    rolvex.send("y");
    const auto exit = rolvex.waitExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->status, 0);
}

TEST(BooksOnTheTerminal, CreateThenOneRecordReachesTheNewFile) {
    TempDir dir;
    const std::string home = record("H1", "Home Person") + record("H2", "") + record("H3", "");
    writeFile("HOME.ADR", home);
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    rolvex.send("f");
    ASSERT_TRUE(rolvex.waitForText(7, "Create")) << rolvex.picture();
    rolvex.send("c");
    ASSERT_TRUE(rolvex.waitForText(6, "Enter the")) << rolvex.picture();
    rolvex.send("friends\r");
    ASSERT_TRUE(rolvex.waitForText(17, "Appending")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(17, "FRIENDS.ADR"));
    EXPECT_EQ(readFile("FRIENDS.ADR"), "");
    rolvex.send("PAL\rPat Friend" + std::string(8, '\r'));
    ASSERT_TRUE(rolvex.waitForText(19, "Last record No:  1 ")) << rolvex.picture();
    EXPECT_EQ(readFile("FRIENDS.ADR"), record("PAL", "Pat Friend"));
    rolvex.send("\x1b");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(19, "No. of Books: 2"));
    quit(rolvex);
    EXPECT_EQ(readFile("HOME.ADR"), home);
}

TEST(BooksOnTheTerminal, PurgeRewritesTheBookAndKeepsTheBackup) {
    TempDir dir;
    const std::string book = record("ONE", "First") + record("Purge", "Erased") + record("THREE", "Third");
    writeFile("HOME.ADR", book);
    PtySession rolvex(rolvexIn(dir));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    rolvex.send("\x1b[B");  // to record 2
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2"));
    rolvex.send("fp");
    ASSERT_TRUE(rolvex.waitForText(19, "Last record No:  2 ")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(18, "Active record No:  1"));
    EXPECT_TRUE(rolvex.waitForText(17, "Browse"));
    EXPECT_TRUE(rolvex.screenContains("First"));
    EXPECT_EQ(readFile("HOME.ADR"), record("ONE", "First") + record("THREE", "Third"));
    EXPECT_EQ(readFile("HOME.BAK"), book);
    rolvex.send("\x1b[B");
    ASSERT_TRUE(rolvex.waitForText(6, "Third")) << rolvex.picture();
    quit(rolvex);
}

TEST(BooksOnTheTerminal, BackupToTheDriveFolder) {
    TempDir dir;
    mkdir("drive-a", 0755);
    writeFile("HOME.ADR", record("ONE", "First"));
    PtySession rolvex(rolvexIn(dir, "drive-a"));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    rolvex.send("fb");
    ASSERT_TRUE(rolvex.waitForText(8, "Drive A")) << rolvex.picture();
    EXPECT_EQ(rolvex.cell(8, 33).foreground, 1);  // PC red is the terminal's colour 1
    rolvex.send("a");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    EXPECT_EQ(readFile("drive-a/HOME.ADR"), record("ONE", "First"));
    quit(rolvex);
}

}  // namespace
