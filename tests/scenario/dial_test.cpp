// Dial on a pseudo-terminal standing for each serial port: the bytes the modem
// gets and the moment it gets them, the screen meanwhile, the settings that
// leave Dial silent, the ringing, and a port that cannot be used.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console/headless_terminal.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "scenario/modem_fixture.h"
#include "storage/storage.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/scenario.h"
#include "support/serial_line.h"

namespace {

using namespace testsupport;
using console::ScreenImage;
using fixture::drawnOver;
using fixture::expectSameScreen;
using fixture::prm;

// Drives Dial end to end and judges it by what a hook records whenever the program sleeps. A test
// may first write rolvex.prm. Then dial() writes a book, starts the program, notes the screen and
// the clock, types d and resumes until the program wants a key again. The hook turns those waits
// into a list, so checks index it by wait: the init line, the dial line, then the ringing or the
// pause for the receiver. Later fixtures repeat the pattern with an unusable device and with an
// external dialer program in place of the port.
constexpr const char* kBook = "PHONES.ADR";
// 36 tones of 0.3 of a clock tick.
constexpr double kRinging = 36 * 0.3 / 18.2065;

// Dial's window over the main screen, as it stands while the user lifts the receiver.
ScreenImage dialScreen(const ScreenImage& before, const std::string& number, bool lift) {
    // Builds the expected screen by drawing over the one seen before d, so a cell that Dial
    // changes outside these few places fails the comparison.
    return drawnOver(before, [&](console::Console& c) {
        c.writeDirect("Dialing   ", 17, 59, 15);
        c.writeDirect("Dial", 4, 45, 7);
        // The popup's inside is rows 6 and 7, columns 31 to 57. Text starts at 32, so "Dialing "
        // and a twenty-character number end at column 59, two cells past the inside.
        console::drawPopup(c, 6, 31, 7, 57, 1, 0, 7);
        c.writeDirect("Dialing " + number, 6, 32, 0x70);
        if (lift) c.writeDirect("Please lift the receiver.", 7, 32, 0xF4);  // 20 on 7: blinking red on white
    });
}

class DialTest : public ::testing::Test {
protected:
    // One look at the program each time it sleeps: when, what each line got so far.
    struct Moment {
        // Seconds on the terminal's clock since d was typed, taken as the sleep begins: the first
        // wait reads 0, not 1.
        double at;
        // Bytes that arrived since the previous look, not a running total. The second moment
        // therefore holds the dial line without the init line before it.
        std::string com1, com2;
        ScreenImage shown;
        // Typed keys the program has not read yet; a drop between moments would mean Dial consumed
        // one.
        std::size_t keysLeft;
        termios line;  // com1's settings
    };

    // Declaration order matters here: members initialise from top to bottom, and both the saved
    // settings and the port names below are taken from these lines.
    SerialLine com1, com2;
    // Taken before the program runs, as the reference for the settings Dial has to put back.
    const termios found = com1.settings();
    fixture::SerialPorts ports{com1.device().c_str(), com2.device().c_str()};
    Scenario s;
    std::vector<Moment> moments;
    double started = 0;
    ScreenImage before{};

    void SetUp() override {
        s.terminal.whileSleeping = [this] {
            // The values follow the order of Moment's members. Reading the lines here also empties
            // them for the next look.
            moments.push_back({s.terminal.clock() - started, com1.received(), com2.received(),
                               s.terminal.shown(), s.terminal.keysLeft(), com1.settings()});
        };
    }

    // Starts on a book whose first record has this phone, then presses d.
    void dial(const std::string& phone, const std::vector<std::string>& arguments = {},
              const std::function<void()>& more = {}) {
        auto r = fixture::record(1);
        r.setField(storage::Phone, phone);
        // Two records, so that a Down typed during Dial has somewhere to go.
        fixture::writeBook(kBook, {r, fixture::record(2)});
        // Returns once the program waits for a key, so the screen and the clock taken next belong
        // to an idle main screen.
        s.start(arguments);
        before = s.terminal.shown();
        started = s.terminal.clock();
        s.type("d");
        // Extra keys are queued behind the d before the program resumes, so they are already
        // pending throughout Dial.
        if (more) more();
        s.resume();
    }
    // Counts from the d to the moment of the call, so it includes the last wait, which the moments
    // see only at its start.
    double elapsed() { return s.terminal.clock() - started; }
};

// The Down is queued behind the d to prove two things: Dial leaves it unread, and the main screen
// acts on it afterwards.
TEST_F(DialTest, SendsTheInitLineThenTheDialLineASecondApartAndRings) {
    dial("555-0142", {}, [this] { s.extended(scan::kDown); });

    ASSERT_EQ(moments.size(), 4u);  // 1 s, 1 s, the ringing, 4 s
    // Start times of the waits. The ringing lasts 10.8 / 18.2065, about 0.593 s, so the last wait
    // begins near 2.593 s.
    const double at[] = {0, 1, 2, 2 + kRinging};
    for (std::size_t k = 0; k < moments.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(moments[k].at, at[k], 1e-6);
        EXPECT_EQ(moments[k].com2, "");
        EXPECT_EQ(moments[k].keysLeft, 1u) << "Dial reads no key";
    }
    EXPECT_EQ(moments[0].com1, fixture::kDefaultSettings[0] + "\r");
    EXPECT_EQ(moments[1].com1, "ATDT555-0142\r");
    // The looks after the dial line and one final read are joined, so a single stray byte at a
    // later time fails here.
    EXPECT_EQ(moments[2].com1 + moments[3].com1 + com1.received(), "") << "never a hang-up command";
    // 1 + 1 + 0.593 + 4 seconds: the four waits and nothing else.
    EXPECT_NEAR(elapsed(), 6 + kRinging, 1e-6);
    EXPECT_EQ(s.terminal.bells(), 1) << "one bell stands for the ringing off a virtual console";

    // The receiver line is missing during the first second and present once the dial line has gone
    // out.
    expectSameScreen(moments[0].shown, dialScreen(before, "555-0142", false));
    expectSameScreen(moments[2].shown, dialScreen(before, "555-0142", true));

    // Back on the main screen; the Down typed meanwhile acts now.
    EXPECT_EQ(s.program->book.currentRecord, 2);
    EXPECT_EQ(s.program->modeText, mainscreen::browseModeText());
    // 1200 baud 8N1 while the modem dials; the port's own settings afterwards.
    const termios& line = moments[0].line;
    EXPECT_EQ(cfgetospeed(&line), B1200);
    // The mask picks out size, parity, stop bits and CLOCAL together. PARENB and CSTOPB must be
    // clear, which is no parity and one stop bit; CLOCAL makes the line ignore carrier detect.
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL), static_cast<tcflag_t>(CS8 | CLOCAL));
    // Read again after Dial has ended; speed, control flags and local flags must match those saved
    // before the start.
    const termios after = com1.settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
}

TEST_F(DialTest, EndsOnTheMainScreenAsItWas) {
    dial("555-0142");
    // The whole screen can be compared because no key follows the d here; a Down would have moved
    // to record 2.
    expectSameScreen(s.terminal.shown(), before);
    EXPECT_FALSE(s.terminal.shownCursor().visible);
}

// Without sound the ringing's wait drops out altogether, leaving 1 + 1 + 4 seconds in three waits.
TEST_F(DialTest, NosoundRingsNothingAndWaitsSixSeconds) {
    dial("555-0142", {"nosound"});
    ASSERT_EQ(moments.size(), 3u);
    EXPECT_NEAR(moments[2].at, 2, 1e-6);
    EXPECT_NEAR(elapsed(), 6, 1e-6);
    EXPECT_EQ(s.terminal.bells(), 0);
    expectSameScreen(moments[2].shown, dialScreen(before, "555-0142", true));
    EXPECT_EQ(moments[1].com1, "ATDT555-0142\r");
}

struct PhoneCase {
    const char* label;
    std::string phone;
    // The full bytes expected on the port: prefix, number and closing carriage return.
    std::string line;  // the dial line
};

// googletest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const PhoneCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one DialTest already has.
class DialedNumber : public DialTest, public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(DialedNumber, GoesAsTypedWithOnlyTrailingBlanksRemoved) {
    const PhoneCase& c = GetParam();
    // In capitals here and in small letters elsewhere; three waits instead of four show that both
    // spellings silence the ringing.
    dial(c.phone, {"NOSOUND"});
    ASSERT_EQ(moments.size(), 3u);
    EXPECT_EQ(moments[1].com1, c.line);
    // Cuts the four letters ATDT and the final carriage return. "ATDT  555-0142\r" has 15
    // characters, so 10 remain, leading blanks included; "ATDT\r" leaves an empty number.
    const std::string number = c.line.substr(4, c.line.size() - 5);
    expectSameScreen(moments[2].shown, dialScreen(before, number, true));
}

INSTANTIATE_TEST_SUITE_P(
    Phones, DialedNumber,
    ::testing::Values(PhoneCase{"InnerBlanksBracketsLetters", "(503) 555 01-Ab", "ATDT(503) 555 01-Ab\r"},
                      PhoneCase{"LeadingBlanksStay", "  555-0142", "ATDT  555-0142\r"},
                      PhoneCase{"AllBlankSendsThePrefixAlone", "", "ATDT\r"},
                      // Runs two cells past the window's inside, still on the screen.
                      PhoneCase{"FullTwentyCharacters", "+1 (503) 555-0142 x9", "ATDT+1 (503) 555-0142 x9\r"}),
    [](const ::testing::TestParamInfo<PhoneCase>& info) { return std::string(info.param.label); });

TEST_F(DialTest, SendsTheStoredSettingsWithoutTheirTrailingBlanks) {
    // Written before dial(), which starts the program. The values in order are the init line, the
    // dial prefix, the hang-up command and the port number.
    writeFile("rolvex.prm", prm({"  atz  ", "ATDP ", "ATH0", "1"}));
    dial("123", {"nosound"});
    ASSERT_EQ(moments.size(), 3u);
    EXPECT_EQ(moments[0].com1, "  atz\r");
    // The blank after ATDP is dropped before the number is joined on, while the blanks in front of
    // atz above stay.
    EXPECT_EQ(moments[1].com1, "ATDP123\r");
}

TEST_F(DialTest, CommPortTwoGoesToTheSecondPort) {
    writeFile("rolvex.prm", prm({"ATZ", "ATDT", "ATH0", "2"}));
    dial("7", {"nosound"});
    ASSERT_EQ(moments.size(), 3u);
    EXPECT_EQ(moments[0].com2, "ATZ\r");
    EXPECT_EQ(moments[1].com2, "ATDT7\r");
    // The first port must stay silent to the end, not just during the two sends.
    EXPECT_EQ(moments[0].com1 + moments[1].com1 + com1.received(), "");
}

// A setting that names no port of the machine: Dial does nothing at all.
class SilentPort : public DialTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SilentPort, TouchesNoPortAndChangesNothing) {
    writeFile("rolvex.prm", prm({"ATZ", "ATDT", "ATH0", GetParam()}));
    dial("555-0142");
    EXPECT_TRUE(moments.empty()) << "no wait, no window";
    // Exact equality is right here: without a wait the clock does not move at all.
    EXPECT_EQ(elapsed(), 0);
    EXPECT_EQ(com1.received() + com2.received(), "");
    EXPECT_EQ(s.terminal.bells(), 0);
    expectSameScreen(s.terminal.shown(), before);
    EXPECT_EQ(s.program->book.currentRecord, 1);
}

// Besides the out-of-range 0 and 3, these are values a lenient parser would accept: atoi reads
// "1.5", "1X" and "+1" as 1. A number counts as a port only when written plainly.
INSTANTIATE_TEST_SUITE_P(CommPorts, SilentPort,
                         ::testing::Values("0", "3", "1.5", "1X", "-1", "+1", "", "two"));

TEST_F(DialTest, AShortParameterFileLeavesDialSilent) {
    // Two values instead of four, so no port is named and Dial does not fall back to the first
    // one.
    writeFile("rolvex.prm", prm({"ATZ", "ATDT"}));
    dial("555-0142");
    EXPECT_TRUE(moments.empty());
    EXPECT_EQ(com1.received(), "");
}

TEST_F(DialTest, ALineThatGoesAwayMidDialShowsTheFailure) {
    // Replaces the hook from SetUp. It has to read the line before hanging it up, or the init line
    // could not be checked.
    s.terminal.whileSleeping = [this] {
        moments.push_back({s.terminal.clock() - started, com1.received(), "", s.terminal.shown(), 0, {}});
        // Runs during the first second, after the init line went out, so the failure strikes when
        // the dial line is due.
        com1.hangUp();
    };
    dial("555-0142");
    ASSERT_EQ(moments.size(), 2u);  // the first second, then the failure's three
    EXPECT_EQ(moments[0].com1, fixture::kDefaultSettings[0] + "\r");
    EXPECT_NEAR(moments[1].at, 1, 1e-6);
    // One second after the init line plus three for the message; the receiver's four seconds are
    // skipped.
    EXPECT_NEAR(elapsed(), 4, 1e-6);
    const std::string message = com1.device() + ": Input/output error";
    const std::string shown = picture(moments[1].shown.data());
    EXPECT_NE(shown.find(message), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Please lift"), std::string::npos);
    EXPECT_EQ(s.terminal.bells(), 0);
    expectSameScreen(s.terminal.shown(), before);
}

struct FailureCase {
    const char* label;
    const char* device;
    const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class PortFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PortFailure, ShowsTheDeviceAndTheReasonForThreeSeconds) {
    const FailureCase& c = GetParam();
    fixture::SerialPorts ports(c.device);
    Scenario s;
    // An ordinary file opens without trouble but refuses terminal settings, which gives the second
    // case its ENOTTY text.
    writeFile("modem.txt", "");
    fixture::writeBook(kBook, 2);
    s.start();
    const ScreenImage before = s.terminal.shown();
    const double started = s.terminal.clock();
    std::vector<ScreenImage> shown;
    s.terminal.whileSleeping = [&] { shown.push_back(s.terminal.shown()); };
    s.type("d");
    s.resume();

    // The failure comes before the init line's second, so the message's wait is the only one.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(s.terminal.clock() - started, 3, 1e-6);
    const std::string message = std::string(c.device) + ": " + c.reason;
    // One blank on either side of the text. "modem.txt: Inappropriate ioctl for device" has 41
    // characters, so width is 43, left is (80 - 43) / 2 + 1 = 19, and the box's inside covers
    // columns 19 to 61.
    const int width = static_cast<int>(message.size()) + 2;
    const int left = (80 - width) / 2 + 1;
    // Dial's own window stays underneath, without the receiver line. The number is the one
    // writeBook gives record 1.
    const ScreenImage expected = drawnOver(dialScreen(before, "555-011", false), [&](console::Console& k) {
        console::drawPopup(k, 10, left, 10, left + width - 1, 4, 14, 4);
        k.writeDirect(message, 10, left + 1, 15 + 4 * 16);
    });
    expectSameScreen(shown[0], expected);
    expectSameScreen(s.terminal.shown(), before);
    EXPECT_FALSE(s.exited());
    // The file must still be empty: nothing was sent before its settings were refused.
    EXPECT_EQ(readFile("modem.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PortFailure,
    ::testing::Values(FailureCase{"Missing", "/dev/ttyRolvexMissing", "No such file or directory"},
                      FailureCase{"NotATerminal", "modem.txt", "Inappropriate ioctl for device"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// ROLVEX_DIALER in the modem's place: a program started with the words of
// the setting and the number, no shell between; here scripts that write down
// what they were given, with no serial port at all.
class DialerTest : public ::testing::Test {
protected:
    fixture::SerialPorts noPorts{fixture::kNoPort};
    Scenario s;
    std::vector<std::string> shown;  // the screen at each wait
    double started = 0;

    void SetUp() override {
        // One word to a line, so "two words" passed as a single argument can be told from two
        // arguments.
        writeScript("dialer.sh", "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > words.txt");
        s.terminal.whileSleeping = [this] { shown.push_back(picture(s.terminal.shown().data())); };
    }
    static void writeScript(const std::string& name, const std::string& body) {
        writeFile(name, "#!/bin/sh\n" + body + "\n");
        // The script is started directly, so it needs execute permission besides its #! line.
        chmod(name.c_str(), 0755);
    }
    // With this dialer, on a book whose first record has this phone, presses d.
    void dial(const std::string& dialer, const std::string& phone, const std::vector<std::string>& more = {}) {
        // Lives until dial() returns, so the setting holds through both start and resume.
        Environment setting({{"ROLVEX_DIALER", dialer}});
        auto r = fixture::record(1);
        r.setField(storage::Phone, phone);
        fixture::writeBook(kBook, {r, fixture::record(2)});
        s.start({"nosound"});
        started = s.terminal.clock();
        s.type("d");
        for (const std::string& key : more) s.type(key);
        s.resume();
    }
    // Gives an empty list when the script did not run; otherwise one entry for each newline-ended
    // line.
    std::vector<std::string> words() {
        std::vector<std::string> out;
        if (!fileExists("words.txt")) return out;
        std::string text = readFile("words.txt");
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(text.substr(at, end - at));
        return out;
    }
};

TEST_F(DialerTest, GetsTheWordsAndTheNumberAndNothingReachesAShell) {
    // Quotes and backslashes group words as a shell would, but ; $( ) and backquotes stay plain
    // characters. The number replaces %n wherever it stands, cut down to what can be dialled: "+1
    // (503) 555-0142" becomes +15035550142, and "5;touch x$(touch y)\"" becomes 5.
    struct Case {
        const char* dialer;
        const char* phone;
        std::vector<std::string> words;
    } cases[] = {
        {"./dialer.sh 'two words' tel:%n", "+1 (503) 555-0142", {"two words", "tel:+15035550142"}},
        // Without %n the number is the last word; what a dialer cannot dial is left out.
        {"./dialer.sh --call", "5;touch x$(touch y)\"", {"--call", "5"}},
        {"./dialer.sh a\\ b \"c  d\" %n%n", "*31#555,1", {"a b", "c  d", "*31#555,1*31#555,1"}},
        {"./dialer.sh x;touch shell-ran", "555", {"x;touch", "shell-ran", "555"}},
        {"./dialer.sh '$(touch z)' \"`touch w`\" \"\\$HOME\"", "1", {"$(touch z)", "`touch w`", "$HOME", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialer);
        shown.clear();
        // Otherwise the words of the previous case could pass for this one's.
        std::remove("words.txt");
        dial(c.dialer, c.phone);
        EXPECT_EQ(words(), c.words);
        for (const char* made : {"x", "y", "z", "w", "shell-ran"})
            EXPECT_FALSE(fileExists(made)) << made << ": a shell ran";
        // Dial's windows as with a modem: the number as typed, then the receiver.
        ASSERT_EQ(shown.size(), 2u);
        // The window shows the phone as stored, although the dialer received the reduced number.
        EXPECT_NE(shown[0].find(std::string("Dialing ") + c.phone), std::string::npos) << shown[0];
        EXPECT_NE(shown[1].find("Please lift the receiver."), std::string::npos) << shown[1];
        // The wide tolerance leaves room for the time a real process takes to run.
        EXPECT_NEAR(s.terminal.clock() - started, 5, 0.5);
        EXPECT_EQ(s.text(17, 59, 6), "Browse");
    }
}

TEST_F(DialerTest, ADialerThatFailsIsNamedWithTheReason) {
    // What the dialer writes to its error output becomes the reason; quiet.sh below writes
    // nothing, so its exit status is shown instead.
    writeScript("unpaired.sh", "echo 'no phone is paired' >&2; exit 4");
    writeScript("quiet.sh", "exit 4");
    struct Case {
        const char* dialer;
        const char* phone;
        const char* message;
    } cases[] = {
        {"./unpaired.sh", "555", "./unpaired.sh: no phone is paired"},
        {"./quiet.sh", "555", "./quiet.sh: exited with status 4"},
        {"no-such-dialer-here tel:%n", "555", "no-such-dialer-here: No such file or directory"},
        {"./dialer.sh 'tel:%n", "555", "ROLVEX_DIALER: a quote (') is not closed"},
        {"./dialer.sh", "", "./dialer.sh: no number to dial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialer);
        shown.clear();
        dial(c.dialer, c.phone);
        ASSERT_EQ(shown.size(), 1u) << "the failure's three seconds";
        EXPECT_NE(shown[0].find(c.message), std::string::npos) << shown[0];
        EXPECT_EQ(shown[0].find("Please lift"), std::string::npos);
        EXPECT_EQ(s.text(17, 59, 6), "Browse");
        EXPECT_FALSE(s.exited());
    }
    // The case with an empty phone also names dialer.sh, so this shows that it was not started
    // without a number either.
    EXPECT_FALSE(fileExists("words.txt")) << "an unfinished quote runs nothing";
}

TEST_F(DialerTest, EscEndsADialerThatHangs) {
    // exec puts sleep in the shell's own process, so the number in pid.txt is that of the process
    // that hangs.
    writeScript("hang.sh", "echo $$ > pid.txt; echo started >&2; exec sleep 60");
    // Esc once the dialer is under way, after an x.
    s.terminal.whileWaiting = [this] {
        // The file proves the dialer is running, and the empty queue keeps keys from piling up on
        // repeated calls.
        if (fileExists("pid.txt") && s.terminal.keysLeft() == 0) s.type("x").key(kEsc);
    };
    // Real time, since the dialer is a real process; anything near its 60 seconds means Esc did
    // not end it.
    const auto pressed = std::chrono::steady_clock::now();
    dial("./hang.sh", "555");
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("./hang.sh: stopped with Esc"), std::string::npos) << shown[0];
    const pid_t pid = static_cast<pid_t>(std::atol(readFile("pid.txt").c_str()));
    // atol gives 0 for unreadable text, and kill with 0 would address the test's own process
    // group.
    ASSERT_GT(pid, 0);
    errno = 0;
    // Signal 0 sends nothing and only tests for existence. ESRCH also shows the child was reaped,
    // since a zombie would still be found.
    EXPECT_EQ(kill(pid, 0), -1) << "the dialer is gone";
    EXPECT_EQ(errno, ESRCH);
    // The x typed before the Esc is for the main screen.
    EXPECT_EQ(s.terminal.keysLeft(), 0u);
}

}  // namespace
