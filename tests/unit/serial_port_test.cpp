// The serial port on a pseudo-terminal standing for the modem line: its
// settings, the lock other serial programs see, the terminals that are no
// modem line; and the speaker's test for a virtual console.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/serial_line.h"

namespace {

using testsupport::SerialLine;

// The settings are read through the line's own descriptor while the port is still open, because
// closing puts the earlier settings back.
TEST(SerialPortTest, SetsTheLineTo1200Baud8N1RawWithoutModemLines) {
    SerialLine line;
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0) << port.reason();

    const termios t = line.settings();
    EXPECT_EQ(cfgetospeed(&t), B1200);
    EXPECT_EQ(cfgetispeed(&t), B1200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "no modem line may be waited on";
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    // Raw: no line editing, no echo, no signals, no output or input translation.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    ASSERT_EQ(port.close(), 0) << port.reason();
}

TEST(SerialPortTest, ClosingGivesThePortItsSettingsBack) {
    SerialLine line;
    // These settings are the opposite of what open sets: 9600 baud, line editing, echo and flow
    // control. A close that restored nothing, or only the speed, would therefore show.
    termios own = line.settings();
    cfsetospeed(&own, B9600);
    cfsetispeed(&own, B9600);
    own.c_lflag |= ICANON | ECHO;
    own.c_iflag |= IXON | ICRNL;
    ASSERT_EQ(tcsetattr(line.slave(), TCSANOW, &own), 0);
    // Read back rather than taken from own, since tcsetattr reports success even when the driver
    // took only some of the changes.
    const termios before = line.settings();
    // Both rounds use the same line, so the second also starts from the settings that the first
    // close restored.
    for (bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "after sending" : "opened and closed");
        platform::SerialPort port;
        ASSERT_EQ(port.open(line.device()), 0) << port.reason();
        if (sent) {
            ASSERT_EQ(port.send("ATZ\r"), 0) << port.reason();
        }
        EXPECT_EQ(port.close(), 0) << port.reason();
        const termios after = line.settings();
        EXPECT_EQ(cfgetospeed(&after), B9600);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
    }
    // Only the second round sends, so one ATZ is expected, and opening or closing must add no
    // bytes of its own.
    EXPECT_EQ(line.received(), "ATZ\r");
}

TEST(SerialPortTest, SendsEveryByteAsGivenAndOnlyThose) {
    SerialLine line;
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0);
    // The NUL is appended as a single char because a string built from a literal would end there.
    // With CR, LF, 0x01 and 0xff the text holds bytes that a terminal not in raw mode could
    // translate, act on or strip.
    const std::string bytes = std::string("ATDT(555) 12-34\r\n\x01") + '\0' + "\xff";
    ASSERT_EQ(port.send(bytes), 0);
    // An empty text counts as sent and puts nothing on the line.
    ASSERT_EQ(port.send(""), 0);
    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(line.received(), bytes);
}

TEST(SerialPortTest, FailuresGiveTheReason) {
    testsupport::TempDir dir;
    testsupport::writeFile("modem.txt", "");
    struct Case {
        const char* device;
        int error;
    } cases[] = {
        {"/dev/no-such-serial-port", ENOENT},
        {"modem.txt", ENOTTY},  // a plain file takes no line settings
        {"", ENODEV},           // the machine has no such port
    };
    // The empty name must give ENODEV, not the ENOENT that the system's own open gives for an
    // empty path. After each failure the port stays closed, and a send on it is refused with -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        platform::SerialPort port;
        EXPECT_EQ(port.open(c.device), -1);
        EXPECT_EQ(port.reason(), std::strerror(c.error));
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.send("AT\r"), -1);
    }
    EXPECT_FALSE(testsupport::fileExists(platform::serialLockFile("modem.txt"))) << "no lock left behind";
}

// A lock file in the lock folder for one test, gone afterwards.
class LockFile {
public:
    // Uses the same name function as the port, so the bytes written here are exactly what open
    // finds as an existing lock.
    LockFile(const std::string& device, const std::string& bytes) : path_(platform::serialLockFile(device)) {
        testsupport::writeFile(path_, bytes);
    }
    // In the cases where the port takes the lock over, its close has already removed the file;
    // remove then fails, and the result is ignored on purpose.
    ~LockFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Right-aligned in ten columns plus a newline: pid 1 becomes nine blanks, "1" and the line end, 11
// characters in all, which the 16-byte buffer holds with its NUL.
std::string pidText(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

TEST(SerialPortTest, TakesTheLockOtherSerialProgramsLookForAndTheLineAlone) {
    SerialLine line;
    const std::string lock = platform::serialLockFile(line.device());
    // Only the part after the last slash goes into the name: a device /dev/pts/5 would give
    // /run/lock/LCK..5.
    EXPECT_EQ(lock, "/run/lock/LCK.." + line.device().substr(line.device().rfind('/') + 1));
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0) << port.reason();
    EXPECT_EQ(testsupport::readFile(lock), pidText(getpid())) << "the pid in ten characters, as minicom and cu write it";
    // Starts at 0 so that the 1 expected below can only come from the ioctl. The line's own
    // descriptor was open before the port, so it can still ask about the exclusive mode.
    int exclusive = 0;
    ASSERT_EQ(ioctl(line.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    // The lock counts even within one process: a second port here is refused, and the reason names
    // this very pid.
    platform::SerialPort second;
    EXPECT_EQ(second.open(line.device()), -1);
    EXPECT_EQ(second.reason(), "in use by process " + std::to_string(getpid()));

    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(testsupport::fileExists(lock));
    // The line's descriptor keeps the terminal open, so the exclusive mode would outlast the
    // port's descriptor unless close cleared it.
    ASSERT_EQ(ioctl(line.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST(SerialPortTest, ALockOfALiveProcessRefusesThePortAndAStaleOneIsTakenOver) {
    SerialLine line;
    // The binary pid is four bytes, lowest first, so 01 00 00 00 is process 1; the explicit length
    // keeps the NULs. 2147483600 lies above the highest pid Linux gives out, so no process can
    // have it.
    struct Case {
        const char* label;
        std::string bytes;
        const char* reason;  // nullptr: the port is taken
    } cases[] = {
        {"process 1 lives", pidText(1), "in use by process 1"},
        {"an older program's binary pid", std::string("\x01\x00\x00\x00", 4), "in use by process 1"},
        {"no such process", pidText(2147483600), nullptr},
        {"nothing readable", "garbage\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LockFile lock(line.device(), c.bytes);
        platform::SerialPort port;
        if (c.reason != nullptr) {
            EXPECT_EQ(port.open(line.device()), -1);
            EXPECT_EQ(port.reason(), c.reason);
            EXPECT_EQ(testsupport::readFile(lock.path()), c.bytes) << "another's lock stays";
        } else {
            EXPECT_EQ(port.open(line.device()), 0) << port.reason();
            // A stale lock is rewritten with this process's pid, not merely ignored, so other
            // programs see the new owner.
            EXPECT_EQ(testsupport::readFile(lock.path()), pidText(getpid()));
            port.close();
            EXPECT_FALSE(testsupport::fileExists(lock.path()));
        }
    }
}

TEST(SerialPortTest, AnotherProcesssTerminalIsNoModemLine) {
    SerialLine line;
    // The pipe carries one byte from the child once it has tried to open the terminal. Without
    // that wait the checks below could run before the terminal belongs to the new session.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        // A session leader opening a terminal without O_NOCTTY makes it its own.
        setsid();
        const int fd = ::open(line.device().c_str(), O_RDWR);
        const char done = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &done, 1) != 1) _exit(1);
        // The terminal stays the child's only while the child lives, so it sleeps here until the
        // parent kills it.
        pause();
        _exit(0);
    }
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ASSERT_EQ(done, 'y');
    EXPECT_EQ(platform::terminalUser(line.device()), "process " + std::to_string(session));
    platform::SerialPort port;
    EXPECT_EQ(port.open(line.device()), -1);
    EXPECT_EQ(port.reason(), "in use by process " + std::to_string(session));
    // The refusal must come before anything is written: stray bytes would land on another
    // session's screen.
    EXPECT_TRUE(line.received().empty());
    kill(session, SIGKILL);
    // Waiting for the child makes sure it is gone, and its hold on the terminal with it, before
    // terminalUser is asked again and must answer with an empty string.
    waitpid(session, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(platform::terminalUser(line.device()), "");
}

TEST(SerialPortTest, ALineThatTakesNothingWaitsUntilEsc) {
    SerialLine line;
    line.stopOutput();
    console::HeadlessTerminal terminal;
    console::Console console(terminal);
    mainscreen::EscapableWait escapable(console);
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0) << port.reason();
    // An ordinary key is queued ahead of the Esc. The wait must find the Esc behind it and leave
    // the x for whoever reads keys next, hence one key left.
    terminal.pushText("x");
    terminal.push({27, 0});
    EXPECT_EQ(port.send("ATZ\r", escapable), -1);
    EXPECT_EQ(port.reason(), "stopped with Esc");
    EXPECT_EQ(terminal.keysLeft(), 1u) << "only the Esc is taken";
    // Closing with output still stopped must drop the bytes that never went out: once output
    // starts again, nothing of ATZ may arrive.
    port.close();
    line.startOutput();
    EXPECT_EQ(line.received(), "");
}

TEST(SerialPortTest, ALineThatGoesAwayFailsTheNextSend) {
    SerialLine line;
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0);
    ASSERT_EQ(port.send("AT\r"), 0);
    // The first send shows that the line worked, so the EIO of the next one comes from the hang-up
    // alone.
    line.hangUp();
    EXPECT_EQ(port.send("ATDT1\r"), -1);
    EXPECT_EQ(port.reason(), std::strerror(EIO));
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST(SpeakerTest, OnlyAVirtualConsoleHasTones) {
    SerialLine line;
    // O_NOCTTY keeps the test process from taking this terminal as its controlling one.
    const int pty = ::open(line.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    // A pseudo-terminal, as under every terminal emulator, rings the bell instead.
    EXPECT_FALSE(platform::isVirtualConsole(pty));
    EXPECT_EQ(platform::startTone(pty, 875, 16), -1);
    ::close(pty);
    // A descriptor that is not open gives the same answers as a terminal without tones: false and
    // -1.
    EXPECT_FALSE(platform::isVirtualConsole(-1));
    EXPECT_EQ(platform::startTone(-1, 875, 16), -1);
}

}  // namespace
