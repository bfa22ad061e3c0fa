// The printers on real files, devices and commands: the status the Print
// command reads, and jobs that reach the printer or fail on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "scenario/print_fixture.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/hung_mount.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

TEST(PrinterStatusFromLines, KeepsErrorSelectAndPaperOnly) {
    // The driver's lines: 0x08 error (active low), 0x10 selected, 0x20 out of
    // paper, 0x40 acknowledge, 0x80 not busy.
    struct Case {
        int lines;
        std::int16_t status;
        const char* what;
    } cases[] = {
        {0x08 | 0x10 | 0x80, 0, "selected, no error, paper, not busy"},
        {0x08 | 0x10, 0, "busy counts as ready"},
        {0x08 | 0x10 | 0x40, 0, "acknowledge ignored"},
        {0x08, 4096, "deselected"},
        {0x08 | 0x10 | 0x20, 8192, "out of paper"},
        {0x08 | 0x20, 12288, "out of paper and deselected"},
        {0x10, 2048, "I/O error"},
        {0x00, 6144, "I/O error and deselected"},
        {0x20, 14336, "everything wrong"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::printerStatusFromLines(c.lines), c.status) << c.what;
}

TEST(PrinterStatus, ReadyExactlyWhenOutputCanGoThere) {
    TempDir dir;
    mkdir("adir", 0755);
    testsupport::writeFile("existing.txt", "old");
    mkfifo("unread-fifo", 0600);
    struct Case {
        const char* setting;  // nullptr: unset
        bool ready;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"printer.txt", true},  // made on the first job
        {"existing.txt", true},
        {"adir", false},
        {"adir/printer.txt", true},
        {"missing/printer.txt", false},
        {"existing.txt/printer.txt", false},
        {"/dev/null", true},  // a device without a printer status
        {"unread-fifo", false},  // nobody reads it: a job would wait for ever
        {"|cat", true},
        {"|  cat -u", true},
        {"|false", true},  // it starts; how it ends is the job's affair
        {"|LANG=C cat", true},
        {"|no-such-printer-command-here", false},
        {"|/no/such/lp -o raw", false},
        {"|/etc/passwd", false},  // not a program
        {"|", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        fixture::Printers printers{c.setting};
        EXPECT_EQ(platform::printerStatus(1) == 0, c.ready);
        if (!c.ready) {
            EXPECT_EQ(platform::printerStatus(1), 4096);
        }
    }
    EXPECT_FALSE(testsupport::fileExists("printer.txt"));  // asking creates nothing
    EXPECT_FALSE(testsupport::fileExists("adir/printer.txt"));
}

TEST(PrinterStatus, ADirectoryTheUserMayNotWriteIsNotReady) {
    TempDir dir;
    mkdir("locked", 0555);
    fixture::Printers printers{"locked/printer.txt"};
    if (geteuid() != 0) {
        EXPECT_EQ(platform::printerStatus(1), 4096);
        return;
    }
    // Root writes anywhere; an ordinary user may not.
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    const int status = testsupport::statusAsOrdinaryUser([] { return platform::printerStatus(1) == 4096 ? 0 : 1; });
    ASSERT_NE(status, -1) << "the child did not exit";
    EXPECT_EQ(status, 0) << "1: counted as ready, 3: could not switch user";
}

std::string allBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST(PrinterJob, AFileGetsEveryByteAppendedAndIsPrivate) {
    TempDir dir;
    fixture::Printers printers{"printer.txt"};
    for (int round = 0; round < 2; ++round) {
        platform::PrinterJob job(1);
        EXPECT_TRUE(job.write(allBytes().data(), 256));
        EXPECT_TRUE(job.finish());
    }
    EXPECT_EQ(readFile("printer.txt"), allBytes() + allBytes());
    struct stat st {};
    ASSERT_EQ(stat("printer.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PrinterJob, APipeWithAReaderIsAPrinter) {
    TempDir dir;
    ASSERT_EQ(mkfifo("spool", 0600), 0);
    const int reader = ::open("spool", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fixture::Printers printers{"spool"};
    EXPECT_EQ(platform::printerStatus(1), 0);
    platform::PrinterJob job(1);
    EXPECT_TRUE(job.write("\f\r\n", 3));
    EXPECT_TRUE(job.finish()) << job.reason();
    char taken[8] = {};
    EXPECT_EQ(::read(reader, taken, sizeof taken), 3);
    EXPECT_EQ(std::string(taken, 3), "\f\r\n");
    ::close(reader);
}

TEST(PrinterJob, ACommandTakesTheJobOnItsStandardInput) {
    TempDir dir;
    fixture::Printers printers{"|cat > taken.txt"};
    std::string big;
    for (int i = 0; i < 4096; ++i) big += allBytes();  // 1 MiB: more than a pipe holds
    platform::PrinterJob job(1);
    EXPECT_TRUE(job.write(big.data(), big.size()));
    EXPECT_TRUE(job.finish()) << job.reason();
    EXPECT_EQ(readFile("taken.txt"), big);
}

TEST(PrinterJob, FailuresStopTheJobWithTheReason) {
    TempDir dir;
    std::string big(1 << 20, 'x');
    struct Case {
        const char* setting;
        std::size_t bytes;
        const char* reason;
    } cases[] = {
        {"/dev/full", 10, "No space left on device"},
        {"|false", 10, "the command exited with status 1"},
        {"|exit 4", big.size(), "the command exited with status 4"},
        {"|head -c 10 >/dev/null", 100, "the command ended before taking the whole job"},
        {"|head -c 10 >/dev/null", big.size(), "the command ended before taking the whole job"},
        {"|cat >/dev/null; echo 'no paper' >&2; exit 2", 100, "no paper"},
        {"|kill -9 $$", big.size(), "the command ended by signal: Killed"},
        {"|true", 0, ""},  // nothing to take: nothing left behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        fixture::Printers printers{c.setting};
        platform::PrinterJob job(1);
        job.write(big.data(), c.bytes);
        EXPECT_EQ(job.finish(), std::string(c.reason).empty());
        EXPECT_EQ(job.reason(), c.reason);
        EXPECT_EQ(job.setting(), c.setting);
        EXPECT_FALSE(job.write("x", 1));  // nothing after the end
    }
}

void countPipes(int) {}

TEST(PrinterJob, SigpipeIsIgnoredOnlyWhileAJobIsOpen) {
    TempDir dir;
    struct sigaction mine {}, seen {};
    mine.sa_handler = countPipes;
    sigemptyset(&mine.sa_mask);
    struct sigaction before {};
    sigaction(SIGPIPE, &mine, &before);
    {
        fixture::Printers printers{"|exec 0<&-; sleep 0.05"};
        platform::PrinterJob job(1);
        sigaction(SIGPIPE, nullptr, &seen);
        EXPECT_EQ(seen.sa_handler, SIG_IGN);
        std::string big(1 << 20, 'x');
        EXPECT_FALSE(job.write(big.data(), big.size()));
        job.finish();
        EXPECT_EQ(job.reason(), "the command ended before taking the whole job");
    }
    sigaction(SIGPIPE, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, &countPipes);
    sigaction(SIGPIPE, &before, nullptr);
}

TEST(PrinterJob, OfAFloodOnStandardErrorOnlyTheFirstLineIsKept) {
    TempDir dir;
    // 20 MB of errors, under a file size limit of 1 MiB: held in a file, the
    // flood would be cut off and head would fail.
    fixture::Printers printers{"|cat >/dev/null; yes flood | head -c 20000000 >&2 && touch flooded; exit 3"};
    testsupport::FileSizeLimit limit(1 << 20);
    platform::PrinterJob job(1);
    EXPECT_TRUE(job.write("job\f", 4));
    EXPECT_FALSE(job.finish());
    EXPECT_EQ(job.reason(), "flood");
    EXPECT_TRUE(testsupport::fileExists("flooded")) << "the command could write all its errors";
}

// An ignored SIGCHLD (inherited from whoever started rolvex) would let the
// system reap the command, and its status be lost.
TEST(PrinterJob, AnIgnoredSigchldAtStartLosesNoStatus) {
    TempDir dir;
    struct sigaction ignore {}, before {}, seen {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, &before);
    {
        fixture::Printers printers{"|cat"};
        EXPECT_EQ(platform::printerStatus(1), 0) << "a command found on the PATH is ready";
    }
    struct Case {
        const char* setting;
        const char* reason;
    } cases[] = {
        {"|false", "the command exited with status 1"},
        {"|cat >/dev/null; exit 5", "the command exited with status 5"},
        {"|cat > taken.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        fixture::Printers printers{c.setting};
        platform::PrinterJob job(1);
        job.write("page\f", 5);
        EXPECT_EQ(job.finish(), std::string(c.reason).empty());
        EXPECT_EQ(job.reason(), c.reason);
    }
    EXPECT_EQ(readFile("taken.txt"), "page\f");
    sigaction(SIGCHLD, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, SIG_IGN) << "put back as it was";
    sigaction(SIGCHLD, &before, nullptr);
}

// A PATH through a mount that does not answer: looking the command up would
// hold the Print menu for ever.
TEST(PrinterStatus, ACommandLookUpThatDoesNotAnswerIsNotReady) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    testsupport::HungMount hung(dir.path() + "/server-gone");
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE here to stand for a hung mount";
    const char* path = std::getenv("PATH");
    testsupport::Environment searched({{"PATH", dir.path() + "/server-gone:" + (path ? path : "/usr/bin:/bin")}});
    fixture::Printers printers{"|cat"};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::printerStatus(1), 4096);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

TEST(PrinterJob, NoPrinterSetFailsAtOnce) {
    fixture::Printers printers{nullptr};
    platform::PrinterJob job(1);
    EXPECT_TRUE(job.failed());
    EXPECT_FALSE(job.write("x", 1));
    EXPECT_FALSE(job.finish());
}

}  // namespace
