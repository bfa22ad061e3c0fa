// The whole-file services of storage/: copies and rewrites that never leave a
// partial file under the real name, keep the file's times and permission bits,
// follow a symbolic link and refuse anything that is not a regular file.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"

namespace {

using testsupport::directoryEntries;
using testsupport::FileSizeLimit;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::string someBytes(std::size_t n) {
    std::string bytes(n, ' ');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('A' + i % 23);
    return bytes;
}

struct stat statOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st;
}

TEST(CopyFileTest, CopiesEveryByteWithTheTimeAndPermissionBits) {
    TempDir dir;
    const std::string bytes = someBytes(10 * 2048 + 17);  // several buffers and a part
    writeFile("HOME.ADR", bytes);
    chmod("HOME.ADR", 0640);
    const struct timespec times[2] = {{1000000000, 123456789}, {1000000042, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, "HOME.ADR", times, 0), 0);
    writeFile("HOME.BAK", "an older, longer backup that the copy replaces whole" + bytes);

    ASSERT_EQ(storage::copyFile("HOME.ADR", "HOME.BAK"), 0);
    EXPECT_EQ(readFile("HOME.BAK"), bytes);
    const struct stat copy = statOf("HOME.BAK");
    EXPECT_EQ(copy.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile("HOME.ADR"), bytes);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK"}));
}

TEST(CopyFileTest, AnEmptyBookGivesAnEmptyCopy) {
    TempDir dir;
    writeFile("EMPTY.ADR", "");
    ASSERT_EQ(storage::copyFile("EMPTY.ADR", "EMPTY.BAK"), 0);
    EXPECT_EQ(readFile("EMPTY.BAK"), "");
}

TEST(CopyFileTest, AShortWriteFailsAndLeavesNoCopy) {
    TempDir dir;
    const std::string bytes = someBytes(20000);
    writeFile("HOME.ADR", bytes);
    writeFile("HOME.BAK", "the good old copy");
    int result = 0, error = 0;
    {
        FileSizeLimit limit(5000);  // the copy breaks off inside its third buffer
        result = storage::copyFile("HOME.ADR", "HOME.BAK");
        error = errno;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readFile("HOME.BAK"), "the good old copy");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK"}));  // no temporary file
}

TEST(CopyFileTest, RefusalsReturnMinusOneAndChangeNothing) {
    TempDir dir;
    writeFile("HOME.ADR", "book");
    mkdir("FOLDER.BAK", 0755);
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"", "HOME.BAK"},          // empty names
        {"HOME.ADR", ""},
        {"MISSING.ADR", "HOME.BAK"},
        {"HOME.ADR", "FOLDER.BAK"},  // not a regular file
        {"HOME.ADR", "nowhere/HOME.BAK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        errno = 0;
        EXPECT_EQ(storage::copyFile(c.from, c.to), -1);
        EXPECT_NE(errno, 0);
        EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"FOLDER.BAK", "HOME.ADR"}));
        EXPECT_TRUE(directoryEntries("FOLDER.BAK").empty());
    }
}

TEST(CopyFileTest, ALinkedDestinationIsReplacedBesideTheFileItNames) {
    TempDir dir;
    mkdir("elsewhere", 0755);
    writeFile("elsewhere/HOME.BAK", "old");
    ASSERT_EQ(symlink("elsewhere/HOME.BAK", "HOME.BAK"), 0);
    writeFile("HOME.ADR", "new content");
    ASSERT_EQ(storage::copyFile("HOME.ADR", "HOME.BAK"), 0);
    struct stat st {};
    ASSERT_EQ(lstat("HOME.BAK", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile("elsewhere/HOME.BAK"), "new content");
    EXPECT_EQ(directoryEntries("elsewhere"), (std::vector<std::string>{"HOME.BAK"}));
}

TEST(CopyFileTest, ADanglingLinkGetsTheCopyWhereItPoints) {
    TempDir dir;
    mkdir("elsewhere", 0755);
    ASSERT_EQ(symlink("elsewhere/HOME.BAK", "HOME.BAK"), 0);
    writeFile("HOME.ADR", "book");
    ASSERT_EQ(storage::copyFile("HOME.ADR", "HOME.BAK"), 0);
    struct stat st {};
    ASSERT_EQ(lstat("HOME.BAK", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile("elsewhere/HOME.BAK"), "book");
}

TEST(CopyFileTest, ACopyOntoTheFileItselfIsRefused) {
    TempDir dir;
    writeFile("HOME.ADR", "book");
    ASSERT_EQ(symlink("HOME.ADR", "HOME.BAK"), 0);
    ASSERT_EQ(link("HOME.ADR", "SAME.ADR"), 0);
    for (const char* to : {"HOME.ADR", "./HOME.ADR", "HOME.BAK", "SAME.ADR"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(storage::copyFile("HOME.ADR", to), -1);
    }
    EXPECT_EQ(readFile("HOME.ADR"), "book");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "HOME.BAK", "SAME.ADR"}));
    EXPECT_EQ(statOf("HOME.ADR").st_nlink, 2u);
}

TEST(DeleteFileTest, RemovesAFileAndRefusesTheRest) {
    TempDir dir;
    writeFile("HOME.ADR", "book");
    mkdir("FOLDER", 0755);
    EXPECT_EQ(storage::deleteFile(""), -1);
    EXPECT_EQ(storage::deleteFile("MISSING.ADR"), -1);
    EXPECT_EQ(storage::deleteFile("FOLDER"), -1);
    EXPECT_TRUE(fileExists("FOLDER"));
    EXPECT_EQ(storage::deleteFile("HOME.ADR"), 0);
    EXPECT_FALSE(fileExists("HOME.ADR"));
}

TEST(FileReplacementTest, CommitPutsTheNewContentInPlaceLockedWithTheOldBits) {
    TempDir dir;
    writeFile("HOME.ADR", "old content, longer than the new");
    chmod("HOME.ADR", 0604);
    int fd = -1;
    {
        storage::FileReplacement r("HOME.ADR", "rewriting book");
        r.write("new", 3);
        EXPECT_EQ(readFile("HOME.ADR"), "old content, longer than the new");  // not yet
        fd = r.commit();
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readFile("HOME.ADR"), "new");
    EXPECT_EQ(statOf("HOME.ADR").st_mode & 07777, 0604u);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR"}));
    // The descriptor is the new file, open for writing and held against other programs.
    EXPECT_EQ(pwrite(fd, "N", 1, 0), 1);
    EXPECT_EQ(readFile("HOME.ADR"), "New");
    const int other = open("HOME.ADR", O_RDONLY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    close(fd);
}

TEST(FileReplacementTest, WithoutCommitTheOldFileStaysAndNoTemporaryRemains) {
    TempDir dir;
    writeFile("HOME.ADR", "old");
    {
        storage::FileReplacement r("HOME.ADR", "rewriting book");
        r.write("half of the new", 15);
        EXPECT_EQ(directoryEntries().size(), 2u);  // the temporary file beside it
    }
    EXPECT_EQ(readFile("HOME.ADR"), "old");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR"}));
}

TEST(FileReplacementTest, AFailedWriteThrowsNamingTheFile) {
    TempDir dir;
    writeFile("HOME.ADR", "old");
    FileSizeLimit limit(100);
    storage::FileReplacement r("HOME.ADR", "rewriting book");
    try {
        r.write(someBytes(1000).data(), 1000);
        FAIL() << "the write went through";
    } catch (const storage::FileError& e) {
        EXPECT_EQ(e.file(), "HOME.ADR");
        EXPECT_EQ(e.doing(), "rewriting book");
        EXPECT_EQ(e.errorNumber(), EFBIG);
    }
}

TEST(FileReplacementTest, ALinkStaysAndTheFileItNamesIsReplacedBesideIt) {
    TempDir dir;
    mkdir("real", 0755);
    writeFile("real/HOME.ADR", "old");
    chmod("real/HOME.ADR", 0640);
    ASSERT_EQ(symlink("real/HOME.ADR", "HOME.ADR"), 0);
    {
        storage::FileReplacement r("HOME.ADR", "rewriting book");
        // The temporary file lies beside the real file, so the rename stays
        // inside one directory (one file system).
        EXPECT_EQ(directoryEntries("real").size(), 2u);
        r.write("new", 3);
        close(r.commit());
    }
    struct stat st {};
    ASSERT_EQ(lstat("HOME.ADR", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile("real/HOME.ADR"), "new");
    EXPECT_EQ(statOf("real/HOME.ADR").st_mode & 07777, 0640u);
    EXPECT_EQ(directoryEntries("real"), (std::vector<std::string>{"HOME.ADR"}));
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"HOME.ADR", "real"}));
}

TEST(FileReplacementTest, OnlyARegularFileIsReplaced) {
    TempDir dir;
    mkdir("FOLDER.ADR", 0755);
    ASSERT_EQ(symlink("/dev/null", "NULL.ADR"), 0);
    mkfifo("PIPE.ADR", 0600);
    for (const char* name : {"FOLDER.ADR", "NULL.ADR", "PIPE.ADR"}) {
        SCOPED_TRACE(name);
        try {
            storage::FileReplacement r(name, "rewriting book");
            ADD_FAILURE() << "accepted";
        } catch (const storage::FileError& e) {
            EXPECT_EQ(e.file(), name);
            EXPECT_EQ(e.reason(), "not a regular file");
        }
    }
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"FOLDER.ADR", "NULL.ADR", "PIPE.ADR"}));
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FileReplacementTest, ANewFileIsMadeForTheOwnerOnly) {
    TempDir dir;
    {
        storage::FileReplacement r("NEW.ADR", "writing book");
        r.write("x", 1);
        close(r.commit());
    }
    EXPECT_EQ(readFile("NEW.ADR"), "x");
    EXPECT_EQ(statOf("NEW.ADR").st_mode & 07777, 0600u);
}

}  // namespace
