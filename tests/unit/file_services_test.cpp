// The whole-file services of storage/: copies and rewrites that never leave a
// partial file under the real name, keep the file's times and permission bits,
// follow a symbolic link and refuse anything that is not a regular file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/other_process.h"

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

// The copy's name is one the program made up (a .BAK, a copy on a drive):
// whatever stands there that is not a regular file is refused, never followed.
TEST(CopyFileTest, ADestinationThatIsNotARegularFileIsRefusedAndNotFollowed) {
    TempDir dir;
    mkdir("books", 0755);
    mkdir("outside", 0755);
    writeFile("books/HOME.ADR", "home's records");
    writeFile("books/WORK.ADR", "work's records");
    writeFile("outside/HOME.BAK", "a file out of the folder");
    struct Case {
        const char* what;
        std::function<void()> make;  // puts something at books/HOME.BAK
    };
    const Case cases[] = {
        {"a link to another book", [] { ASSERT_EQ(symlink("WORK.ADR", "books/HOME.BAK"), 0); }},
        {"a link out of the folder", [] { ASSERT_EQ(symlink("../outside/HOME.BAK", "books/HOME.BAK"), 0); }},
        {"a dangling link out of the folder", [] { ASSERT_EQ(symlink("../outside/NEW.BAK", "books/HOME.BAK"), 0); }},
        {"a dangling link in the folder", [] { ASSERT_EQ(symlink("GONE.BAK", "books/HOME.BAK"), 0); }},
        {"a FIFO", [] { ASSERT_EQ(mkfifo("books/HOME.BAK", 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        struct stat before {};
        ASSERT_EQ(lstat("books/HOME.BAK", &before), 0);
        std::string refusal;
        EXPECT_EQ(storage::copyFile("books/HOME.ADR", "books/HOME.BAK", &refusal), -1);
        EXPECT_FALSE(refusal.empty());
        struct stat after {};
        ASSERT_EQ(lstat("books/HOME.BAK", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(readFile("books/WORK.ADR"), "work's records");
        EXPECT_EQ(readFile("outside/HOME.BAK"), "a file out of the folder");
        EXPECT_EQ(directoryEntries("books"), (std::vector<std::string>{"HOME.ADR", "HOME.BAK", "WORK.ADR"}));
        EXPECT_EQ(directoryEntries("outside"), std::vector<std::string>{"HOME.BAK"});
        unlink("books/HOME.BAK");
    }
}

// Another program holds the old copy open and locked (a rolvex working on
// the book on the drive): replacing it would lose what that program writes.
TEST(CopyFileTest, ADestinationHeldByAnotherProgramIsNotReplaced) {
    TempDir dir;
    writeFile("HOME.ADR", "the book");
    writeFile("COPY.ADR", "the copy in use");
    testsupport::HeldFile other("COPY.ADR");
    ASSERT_TRUE(other.holding());
    std::string refusal;
    EXPECT_EQ(storage::copyFile("HOME.ADR", "COPY.ADR", &refusal), -1);
    EXPECT_EQ(refusal, "in use by another program");
    EXPECT_EQ(readFile("COPY.ADR"), "the copy in use");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"COPY.ADR", "HOME.ADR"}));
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

// A shared folder: group-writable, its group given to every new file. A
// rewrite by root (or by anyone) leaves the book its owner's, as it was.
TEST(FileReplacementTest, TheOwnerGroupAndModeStay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    TempDir dir;
    ASSERT_EQ(chown(".", 0, 100), 0);
    ASSERT_EQ(chmod(".", 02775), 0);
    writeFile("HOME.ADR", "old");
    ASSERT_EQ(chown("HOME.ADR", 65534, 65534), 0);
    ASSERT_EQ(chmod("HOME.ADR", 0660), 0);
    {
        storage::FileReplacement r("HOME.ADR", "rewriting book");
        r.write("new", 3);
        close(r.commit());
    }
    const struct stat st = statOf("HOME.ADR");
    EXPECT_EQ(readFile("HOME.ADR"), "new");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);

    // A copy over an older one keeps that one's owner and group; a new copy
    // is given the book's.
    writeFile("OLD.BAK", "an older copy");
    ASSERT_EQ(chown("OLD.BAK", 1234, 1234), 0);
    ASSERT_EQ(storage::copyFile("HOME.ADR", "OLD.BAK"), 0);
    ASSERT_EQ(storage::copyFile("HOME.ADR", "NEW.BAK"), 0);
    EXPECT_EQ(statOf("OLD.BAK").st_uid, 1234u);
    EXPECT_EQ(statOf("OLD.BAK").st_gid, 1234u);
    EXPECT_EQ(statOf("NEW.BAK").st_uid, 65534u);
    EXPECT_EQ(statOf("NEW.BAK").st_gid, 65534u);
    EXPECT_EQ(statOf("NEW.BAK").st_mode & 07777, 0660u);
}

// Where the owner cannot be kept (a member of the group rewriting another
// member's book), or the book has other names (hard links that a rename
// would part), the rewrite is refused before anything is written.
TEST(FileReplacementTest, ABookWhoseOwnerOrLinksCannotBeKeptIsRefused) {
    TempDir dir;
    writeFile("LINKED.ADR", "linked");
    ASSERT_EQ(link("LINKED.ADR", "OTHER.ADR"), 0);
    try {
        storage::FileReplacement r("LINKED.ADR", "sorting book");
        ADD_FAILURE() << "a book with two names accepted";
    } catch (const storage::FileError& e) {
        EXPECT_EQ(e.file(), "LINKED.ADR");
        EXPECT_EQ(e.reason(), "has other hard links, which a rewrite would part");
    }
    EXPECT_EQ(statOf("OTHER.ADR").st_nlink, 2u);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"LINKED.ADR", "OTHER.ADR"}));

    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's book";
    ASSERT_EQ(chown(".", 65534, 65534), 0);
    writeFile("THEIRS.ADR", "theirs");
    ASSERT_EQ(chown("THEIRS.ADR", 1234, 65534), 0);
    ASSERT_EQ(chmod("THEIRS.ADR", 0666), 0);
    const int status = testsupport::statusAsOrdinaryUser([] {
        try {
            storage::FileReplacement r("THEIRS.ADR", "sorting book");
            r.write("mine", 4);
            close(r.commit());
        } catch (const storage::FileError& e) {
            return e.reason() == "cannot keep its owner and group: Operation not permitted" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "1: rewritten, 2: another reason, 3: could not switch user";
    EXPECT_EQ(readFile("THEIRS.ADR"), "theirs");
    EXPECT_EQ(statOf("THEIRS.ADR").st_uid, 1234u);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"LINKED.ADR", "OTHER.ADR", "THEIRS.ADR"}));
}

// A temporary file holds its lock from the moment it is made, so that the
// next writer of the folder can tell one left by a kill (no lock) from one
// still being written, and removes only the first kind.
TEST(FileReplacementTest, TemporaryFilesLeftByAKillAreRemovedByTheNextWriter) {
    TempDir dir;
    writeFile("HOME.ADR", "home");
    writeFile("WORK.ADR", "work");
    const std::vector<std::string> left = {".HOME.ADR.a1B2c3", ".home.bak.Zz9Yy8", "..HOME.ADR.sync.k9L8m7"};
    // Not ours, or not to be touched: another name, the state of a sync, a link, one still held.
    const std::vector<std::string> kept = {".notes.backup", ".profile.ADR~", ".HOME.ADR.abc", ".HOME.ADR.sync",
                                           ".LINK.ADR.q1w2e3", ".WORK.ADR.x7Y8z9"};
    for (const std::string& name : left) writeFile(name, "a book cut short");
    for (const std::string& name : kept) writeFile(name, "kept");
    unlink(".LINK.ADR.q1w2e3");
    ASSERT_EQ(symlink("HOME.ADR", ".LINK.ADR.q1w2e3"), 0);
    testsupport::HeldFile writing(".WORK.ADR.x7Y8z9");
    ASSERT_TRUE(writing.holding());
    {
        storage::FileReplacement r("WORK.ADR", "sorting book");
        // The new file, locked while it is written.
        std::vector<std::string> now = directoryEntries();
        std::vector<std::string> made;
        for (const std::string& name : now)
            if (name.rfind(".WORK.ADR.", 0) == 0 && name != ".WORK.ADR.x7Y8z9") made.push_back(name);
        ASSERT_EQ(made.size(), 1u);
        const int other = open(made[0].c_str(), O_RDONLY);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1) << made[0] << " is not locked";
        close(other);
        r.write("new", 3);
        close(r.commit());
    }
    std::vector<std::string> expected = kept;
    expected.push_back("HOME.ADR");
    expected.push_back("WORK.ADR");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryEntries(), expected);
    EXPECT_EQ(readFile("WORK.ADR"), "new");
}

// A name near the system's limit of 255 bytes: the temporary name stays short.
TEST(FileReplacementTest, ABookNameOfAnyLengthCanBeRewritten) {
    TempDir dir;
    for (std::size_t length : {250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'N') + ".ADR";
        writeFile(name, "old");
        {
            storage::FileReplacement r(name, "sorting book");
            r.write("new", 3);
            close(r.commit());
        }
        EXPECT_EQ(readFile(name), "new");
        ASSERT_EQ(storage::copyFile(name, std::string(length - 4, 'N') + ".BAK"), 0);
        EXPECT_EQ(directoryEntries().size(), 2u);
        unlink(name.c_str());
        unlink((std::string(length - 4, 'N') + ".BAK").c_str());
    }
}

}  // namespace
