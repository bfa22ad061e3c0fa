// Drives A: and B: as directories: the disk status of each kind of setting,
// and which of them make the check wait as a real drive would.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/hung_mount.h"

namespace {

// One row of the status table: the text naming the drive, the value of ROLVEX_DRIVE_A, and what
// checkDiskette should make of them.
struct Case {
    const char* label;
    const char* driveText;
    std::optional<std::string> driveA;  // nullopt: unset
    std::int16_t status;
    // Whether the callback handed to checkDiskette is expected to run.
    bool waits;
};

// Each test starts with both drive variables unset and a temporary directory holding an empty
// folder and an empty file; the tests then set the variables they need. The folders are named by
// relative paths, so they depend on the current directory.
class DisketteTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir("stick", 0755);
        testsupport::writeFile("plain-file", "");
    }
    testsupport::Environment drives{{{"ROLVEX_DRIVE_A", std::nullopt}, {"ROLVEX_DRIVE_B", std::nullopt}}};
    testsupport::TempDir dir;
};

TEST_F(DisketteTest, StatusOfEachSetting) {
    const Case cases[] = {
        {"unset", "A:", std::nullopt, platform::kNoSuchDrive, false},
        {"empty", "A:", "", platform::kNoSuchDrive, false},
        {"ready", "A:", "stick", platform::kDisketteReady, false},
        {"lower-case letter", "a:", "stick", platform::kDisketteReady, false},
        {"absolute path", "A:", dir.path() + "/stick", platform::kDisketteReady, false},
        {"missing", "A:", "not-inserted", platform::kNoDiskette, true},
        {"under a file", "A:", "plain-file/x", platform::kNoDiskette, true},
        {"a file", "A:", "plain-file", platform::kUnreadableDiskette, true},
        {"no drive text", "", "stick", platform::kNoSuchDrive, false},
        {"drive C", "C:", "stick", platform::kNoSuchDrive, false},
        {"B unset while A is set", "B:", "stick", platform::kNoSuchDrive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty string still sets the variable, which is a different case from unset, though
        // both give kNoSuchDrive.
        if (c.driveA)
            setenv("ROLVEX_DRIVE_A", c.driveA->c_str(), 1);
        else
            unsetenv("ROLVEX_DRIVE_A");
        int waits = 0;
        EXPECT_EQ(platform::checkDiskette(c.driveText, [&] { ++waits; }), c.status);
        // The callback runs exactly once for a missing or unreadable diskette, and not at all for
        // a ready one or a drive that does not exist.
        EXPECT_EQ(waits, c.waits ? 1 : 0);
    }
}

TEST_F(DisketteTest, DriveBHasItsOwnSetting) {
    setenv("ROLVEX_DRIVE_B", "stick", 1);
    EXPECT_EQ(platform::checkDiskette("B:", [] {}), platform::kDisketteReady);
    // The colon is optional and the letter's case does not matter.
    EXPECT_EQ(platform::checkDiskette("b", [] {}), platform::kDisketteReady);
    EXPECT_EQ(platform::checkDiskette("A:", [] {}), platform::kNoSuchDrive);
    EXPECT_EQ(platform::driveDirectory("B:"), "stick");
    // Setting B leaves A unset, and an unset drive gives an empty directory name.
    EXPECT_EQ(platform::driveDirectory("A:"), "");
}

TEST_F(DisketteTest, AFolderThatCannotBeWrittenIsAnUnreadableDiskette) {
    // Root bypasses the permission bits, so mode 0555 would not stop the write for it.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    chmod("stick", 0555);
    setenv("ROLVEX_DRIVE_A", "stick", 1);
    EXPECT_EQ(platform::checkDiskette("A:", [] {}), platform::kUnreadableDiskette);
    chmod("stick", 0755);
}

TEST_F(DisketteTest, AFolderOnAMountThatDoesNotAnswerIsADriveWithoutADiskette) {
    // The reverse of the test above: a single run covers one of the two and skips the other.
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    testsupport::HungMount hung(dir.path() + "/server-gone");
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE here to stand for a hung mount";
    setenv("ROLVEX_DRIVE_A", "server-gone", 1);
    int waits = 0;
    // A steady clock, so a change of the system time cannot distort the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::checkDiskette("A:", [&] { ++waits; }), platform::kNoDiskette);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Together the bounds show that the check gave up at its own limit, neither failing at once
    // nor hanging with the mount.
    EXPECT_GE(took, platform::kDriveAnswerSeconds - 0.1);
    EXPECT_LT(took, platform::kDriveAnswerSeconds + 2);
    EXPECT_EQ(waits, 0) << "the time without an answer was the drive's time-out";
    // The next look goes the same way: nothing of the first one is waited for.
    EXPECT_EQ(platform::checkDiskette("A:", [] {}), platform::kNoDiskette);
}

}  // namespace
