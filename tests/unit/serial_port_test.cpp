// The serial port on a pseudo-terminal standing for the modem line, and the
// speaker's test for a virtual console.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/files.h"
#include "support/serial_line.h"

namespace {

using testsupport::SerialLine;

TEST(SerialPortTest, SetsTheLineTo1200Baud8N1RawWithoutModemLines) {
    SerialLine line;
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0) << std::strerror(errno);
    ASSERT_EQ(port.close(), 0) << std::strerror(errno);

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
}

TEST(SerialPortTest, SendsEveryByteAsGivenAndOnlyThose) {
    SerialLine line;
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0);
    const std::string bytes = std::string("ATDT(555) 12-34\r\n\x01") + '\0' + "\xff";
    ASSERT_EQ(port.send(bytes), 0);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        platform::SerialPort port;
        errno = 0;
        EXPECT_EQ(port.open(c.device), -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.send("AT\r"), -1);
    }
}

TEST(SerialPortTest, ALineThatGoesAwayFailsTheNextSend) {
    SerialLine line;
    platform::SerialPort port;
    ASSERT_EQ(port.open(line.device()), 0);
    ASSERT_EQ(port.send("AT\r"), 0);
    line.hangUp();
    errno = 0;
    EXPECT_EQ(port.send("ATDT1\r"), -1);
    EXPECT_EQ(errno, EIO);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST(SpeakerTest, OnlyAVirtualConsoleHasTones) {
    SerialLine line;
    const int pty = ::open(line.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    // A pseudo-terminal, as under every terminal emulator, rings the bell instead.
    EXPECT_FALSE(platform::isVirtualConsole(pty));
    EXPECT_EQ(platform::startTone(pty, 875, 16), -1);
    ::close(pty);
    EXPECT_FALSE(platform::isVirtualConsole(-1));
    EXPECT_EQ(platform::startTone(-1, 875, 16), -1);
}

}  // namespace
