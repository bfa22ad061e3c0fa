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
    return {{"ROLVEX_COM1", com1}, {"ROLVEX_COM2", std::nullopt}};
}

void writePhoneBook() {
    auto first = fixture::record(1);
    first.setField(storage::Phone, "(503) 555-0142");
    fixture::writeBook("PHONES.ADR", {first, fixture::record(2)});
}

TEST(DialOnTheTerminal, SendsBothLinesRingsOnceAndKeepsTypedKeys) {
    TempDir dir;
    writePhoneBook();
    SerialLine com1;
    PtySession rolvex(rolvexIn(dir, onlyCom1(com1.device())));
    ASSERT_TRUE(rolvex.waitForText(20, "Active Comm port: 1")) << rolvex.picture();

    const auto pressed = std::chrono::steady_clock::now();
    rolvex.send("d");
    ASSERT_TRUE(rolvex.waitForText(6, "Dialing (503) 555-0142")) << rolvex.picture();
    std::string sent;
    ASSERT_TRUE(rolvex.waitUntil([&] { return (sent += com1.received()).find('\r') != std::string::npos; }));
    EXPECT_EQ(sent, "ATE1 S7=255 S11=50 V1 X4 S0=0\r");

    rolvex.send("\x1b[B");  // Down, typed while Dial waits
    ASSERT_TRUE(rolvex.waitForText(7, "Please lift the receiver.", 5000ms)) << rolvex.picture();
    sent += com1.received();
    EXPECT_EQ(sent, "ATE1 S7=255 S11=50 V1 X4 S0=0\rATDT(503) 555-0142\r");
    EXPECT_TRUE(rolvex.cell(7, 32).blink);
    EXPECT_GT(rolvex.unreadInput(), 0u) << "the key waits in the terminal's queue";
    EXPECT_EQ(rolvex.rowText(18).find("Active record No:  2"), std::string::npos);

    // Back after the waits, and then the Down acts.
    ASSERT_TRUE(rolvex.waitForText(18, "Active record No:  2", 10000ms)) << rolvex.picture();
    const auto took = std::chrono::steady_clock::now() - pressed;
    EXPECT_GE(took, 6500ms);
    EXPECT_TRUE(rolvex.waitForText(17, "Browse"));
    EXPECT_EQ(rolvex.bells(), 1);
    EXPECT_EQ(com1.received(), "") << "nothing after the dial line, no hang-up command";

    const termios line = com1.settings();
    EXPECT_EQ(cfgetospeed(&line), B1200);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL), static_cast<tcflag_t>(CS8 | CLOCAL));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
}

TEST(DialOnTheTerminal, APortThatCannotBeOpenedIsNamedAndTheProgramGoesOn) {
    TempDir dir;
    writePhoneBook();
    PtySession rolvex(rolvexIn(dir, onlyCom1("/dev/ttyRolvexMissing")));
    ASSERT_TRUE(rolvex.waitForText(20, "Active Comm port: 1")) << rolvex.picture();
    rolvex.send("d");
    ASSERT_TRUE(rolvex.waitForText(10, "/dev/ttyRolvexMissing: No such file or directory"))
        << rolvex.picture();
    ASSERT_TRUE(rolvex.waitForText(17, "Browse", 5000ms)) << rolvex.picture();
    EXPECT_FALSE(rolvex.screenContains("ttyRolvexMissing"));
    quitWithZero(rolvex);
}

}  // namespace
