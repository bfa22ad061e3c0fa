// Dial in the built rolvex on a pseudo-terminal, with another pseudo-terminal
// as COM1: what the modem gets, the screen and the bell meanwhile, a key typed
// during the waits acting afterwards, and a port that cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <termios.h>
#include <thread>

#include "scenario/book_fixture.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/rolvex_pty.h"
#include "support/serial_line.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// COM1 on com1, no COM2.
PtyEnvironment onlyCom1(const std::string& com1) {
    return {{"ROLVEX_COM1", com1}, {"ROLVEX_COM2", std::nullopt}, {"ROLVEX_DIALER", std::nullopt}};
}

// Call it once the TempDir exists, because the book is written by relative name. The first record
// is the active one at start, so its number is the one dialled; the second is there for Down to
// move to.
void writePhoneBook() {
    auto first = fixture::record(1);
    first.setField(storage::Phone, "(503) 555-0142");
    fixture::writeBook("PHONES.ADR", {first, fixture::record(2)});
}

TEST(DialOnTheTerminal, SendsBothLinesRingsOnceAndKeepsTypedKeys) {
    TempDir dir;
    writePhoneBook();
    SerialLine com1;
    // Taken before rolvex starts, as the reference for the comparison at the end.
    const termios found = com1.settings();
    PtySession rolvex(rolvexIn(dir, onlyCom1(com1.device())));
    ASSERT_TRUE(rolvex.waitForText(20, "Active Comm port: 1")) << rolvex.picture();

    const auto pressed = std::chrono::steady_clock::now();
    rolvex.send("d");
    ASSERT_TRUE(rolvex.waitForText(6, "Dialing (503) 555-0142")) << rolvex.picture();
    std::string sent;
    // What has arrived is added up until the first carriage return. The exact match that follows
    // also shows that the dial line is held back for a while after the init line.
    ASSERT_TRUE(rolvex.waitUntil([&] { return (sent += com1.received()).find('\r') != std::string::npos; }));
    EXPECT_EQ(sent, "ATE1 S7=255 S11=50 V1 X4 S0=0\r");

    rolvex.send("\x1b[B");  // Down, typed while Dial waits
    ASSERT_TRUE(rolvex.waitForText(7, "Please lift the receiver.", 5000ms)) << rolvex.picture();
    sent += com1.received();
    EXPECT_EQ(sent, "ATE1 S7=255 S11=50 V1 X4 S0=0\rATDT(503) 555-0142\r");
    EXPECT_TRUE(rolvex.cell(7, 32).blink);
    EXPECT_GT(rolvex.unreadInput(), 0u) << "the key waits in the terminal's queue";
    // Checked while the receiver message is up: had Dial read the key, record 2 would be active by
    // now.
    EXPECT_EQ(rolvex.rowText(18).find("Active record No:  2"), std::string::npos);
    const termios dialling = com1.settings();
    EXPECT_EQ(cfgetospeed(&dialling), B1200);
    // PARENB and CSTOPB are in the mask but not in the expected value, so both must be clear: 8
    // data bits, no parity, one stop bit, modem control lines ignored.
    EXPECT_EQ(dialling.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL), static_cast<tcflag_t>(CS8 | CLOCAL));
    EXPECT_EQ(dialling.c_lflag & (ICANON | ECHO), 0u);

    // Back after the waits, and then the Down acts.
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2", 10000ms)) << rolvex.picture();
    const auto took = std::chrono::steady_clock::now() - pressed;
    // Measured from the keypress to the Down taking effect, so it covers both waits, before and
    // after the dial line.
    EXPECT_GE(took, 6500ms);
    EXPECT_TRUE(rolvex.waitForText(17, "Browse"));
    // Counted over the whole session, so the key typed ahead must not have beeped either.
    EXPECT_EQ(rolvex.bells(), 1);
    EXPECT_EQ(com1.received(), "") << "nothing after the dial line, no hang-up command";

    // The port has its own settings back.
    const termios after = com1.settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
}

TEST(DialOnTheTerminal, EscLetsGoOfAPortThatTakesNothing) {
    TempDir dir;
    writePhoneBook();
    SerialLine com1;
    // Stopped before rolvex starts, so that even the init line cannot leave.
    com1.stopOutput();
    PtySession rolvex(rolvexIn(dir, onlyCom1(com1.device())));
    ASSERT_TRUE(rolvex.waitForText(20, "Active Comm port: 1")) << rolvex.picture();
    rolvex.send("d");
    ASSERT_TRUE(rolvex.waitForText(6, "Dialing (503) 555-0142")) << rolvex.picture();
    rolvex.settle(300ms);
    EXPECT_FALSE(rolvex.screenContains("Please lift")) << "the init line has not gone yet";
    rolvex.send("\x1b");
    ASSERT_TRUE(rolvex.waitForText(10, com1.device() + ": stopped with Esc")) << rolvex.picture();
    ASSERT_TRUE(rolvex.waitForText(17, "Browse", 5000ms)) << rolvex.picture();
    // Output has to flow again before the check: on a stopped line, an empty read would prove
    // nothing.
    com1.startOutput();
    EXPECT_EQ(com1.received(), "") << "nothing was left queued on the line";
    quitWithZero(rolvex);
}

TEST(DialOnTheTerminal, APortThatCannotBeOpenedIsNamedAndTheProgramGoesOn) {
    TempDir dir;
    writePhoneBook();
    PtySession rolvex(rolvexIn(dir, onlyCom1("/dev/ttyRolvexMissing")));
    ASSERT_TRUE(rolvex.waitForText(20, "Active Comm port: 1")) << rolvex.picture();
    rolvex.send("d");
    ASSERT_TRUE(rolvex.waitForText(10, "/dev/ttyRolvexMissing: No such file or directory"))
        << rolvex.picture();
    // No key is sent after the message; the program has to come back to Browse by itself and take
    // the message down.
    ASSERT_TRUE(rolvex.waitForText(17, "Browse", 5000ms)) << rolvex.picture();
    EXPECT_FALSE(rolvex.screenContains("ttyRolvexMissing"));
    quitWithZero(rolvex);
}

}  // namespace
