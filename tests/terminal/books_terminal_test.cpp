// The File menu on the built rolvex in a pseudo-terminal: a book made with
// Create and its first record on disk, Purge rewriting the book, Backup to a
// drive folder.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/files.h"
#include "support/records.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;

// Drive A on folder a (none when nullopt), no drive B.
PtyEnvironment drives(std::optional<std::string> a = std::nullopt) {
    // Both names are listed whatever the argument, so each test states the whole drive setup. Left
    // at its default, the call gives a program with no drive at all.
    return {{"ROLVEX_DRIVE_A", std::move(a)}, {"ROLVEX_DRIVE_B", std::nullopt}};
}

TEST(BooksOnTheTerminal, CreateThenOneRecordReachesTheNewFile) {
    TempDir dir;
    // Three records here and one in the new book, so the record counts on screen tell which of the
    // two is open.
    const std::string home = recordBytes("H1", "Home Person") + recordBytes("H2", "") + recordBytes("H3", "");
    writeFile("HOME.ADR", home);
    PtySession rolvex(rolvexIn(dir, drives()));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    rolvex.send("f");
    ASSERT_TRUE(rolvex.waitForText(7, "Create")) << rolvex.picture();
    rolvex.send("c");
    ASSERT_TRUE(rolvex.waitForText(6, "Enter the")) << rolvex.picture();
    rolvex.send("friends\r");
    ASSERT_TRUE(rolvex.waitForText(17, "Appending")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(17, "FRIENDS.ADR"));
    // Create puts the file on disk at once, empty, before a record is typed.
    EXPECT_EQ(readFile("FRIENDS.ADR"), "");
    // The first two fields are typed. Of the eight returns the first ends the name and the others
    // pass over fields left empty.
    rolvex.send("PAL\rPat Friend" + std::string(8, '\r'));
    ASSERT_TRUE(rolvex.waitForText(19, "Last record No:  1 ")) << rolvex.picture();
    EXPECT_EQ(readFile("FRIENDS.ADR"), recordBytes("PAL", "Pat Friend"));
    rolvex.send("\x1b");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(19, "No. of Books: 2"));
    quitWithZero(rolvex);
    EXPECT_EQ(readFile("HOME.ADR"), home);
}

TEST(BooksOnTheTerminal, PurgeRewritesTheBookAndKeepsTheBackup) {
    TempDir dir;
    // The middle record carries Purge in its first field, which marks it as erased. Purge must
    // drop it and keep the order of the other two.
    const std::string book = recordBytes("ONE", "First") + recordBytes("Purge", "Erased") + recordBytes("THREE", "Third");
    writeFile("HOME.ADR", book);
    PtySession rolvex(rolvexIn(dir, drives()));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    rolvex.send("\x1b[B");  // to record 2
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2"));
    rolvex.send("fp");
    ASSERT_TRUE(rolvex.waitForText(19, "Last record No:  2 ")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(18, "Active record No:  1"));
    EXPECT_TRUE(rolvex.waitForText(17, "Browse"));
    EXPECT_TRUE(rolvex.screenContains("First"));
    EXPECT_EQ(readFile("HOME.ADR"), recordBytes("ONE", "First") + recordBytes("THREE", "Third"));
    // The backup is the book byte for byte as it was before, erased record included.
    EXPECT_EQ(readFile("HOME.BAK"), book);
    // Record 1 is active after the purge, so one step down must land on Third, now record 2.
    rolvex.send("\x1b[B");
    ASSERT_TRUE(rolvex.waitForText(6, "Third")) << rolvex.picture();
    quitWithZero(rolvex);
}

TEST(BooksOnTheTerminal, BackupToTheDriveFolder) {
    TempDir dir;
    mkdir("drive-a", 0755);
    writeFile("HOME.ADR", recordBytes("ONE", "First"));
    PtySession rolvex(rolvexIn(dir, drives("drive-a")));
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    // The first key opens the File menu, the second picks Backup, which then asks for the drive.
    rolvex.send("fb");
    ASSERT_TRUE(rolvex.waitForText(8, "Drive A")) << rolvex.picture();
    EXPECT_EQ(rolvex.cell(8, 33).foreground, 1);  // PC red is the terminal's colour 1
    rolvex.send("a");
    ASSERT_TRUE(rolvex.waitForText(17, "Browse")) << rolvex.picture();
    EXPECT_EQ(readFile("drive-a/HOME.ADR"), recordBytes("ONE", "First"));
    quitWithZero(rolvex);
}

}  // namespace
