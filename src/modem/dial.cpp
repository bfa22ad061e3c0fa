// Dial: the modem (or the dialer that stands for it) dials the shown
// record's phone number, and the user lifts the receiver. Nothing is read
// back from the modem.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "modem/modem.h"
#include "platform/platform.h"

namespace modem {

using mainscreen::Next;
using mainscreen::Program;

namespace {

// 20 on 7: blinking red on white.
constexpr int kLiftNotice = 0x80 | (7 << 4) | 4;
// The port failure window: white on red in a yellow double frame.
constexpr int kFailureText = 15 + 4 * 16;
constexpr int kFailureRow = 10;
constexpr int kFailureSeconds = 3;

// The PC's timer ticks 18.2 times a second; each tone lasts 0.3 of a tick.
constexpr double kToneSeconds = 0.3 / 18.2065;
constexpr int kToneMilliseconds = 16;
constexpr int kRingPairs = 18;
constexpr int kRingHertz[2] = {875, 710};

// The port commPort names: a whole number from 1 to the port count, possibly
// after blanks; anything else (0, "1.5", "1X", "-1", empty) names none and gives 0.
int portNumber(const storage::ModemSettings& settings) {
    const std::string text = storage::trimRight(settings.commPort);
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
        if (value > settings.serialPortCount) return 0;
    }
    return static_cast<int>(value);
}

// 18 pairs of tones on a virtual console; elsewhere one bell for them all.
// Either way the ringing takes its 0.6 second.
void ring(Program& p) {
    const int terminal = p.console.terminalDescriptor();
    p.console.present();
    if (!platform::isVirtualConsole(terminal) ||
        platform::startTone(terminal, kRingHertz[0], kToneMilliseconds) != 0) {
        p.console.beep();
        p.console.pause(2 * kRingPairs * kToneSeconds);
        return;
    }
    for (int tone = 0; tone < 2 * kRingPairs; ++tone) {
        if (tone > 0) platform::startTone(terminal, kRingHertz[tone % 2], kToneMilliseconds);
        p.console.pause(kToneSeconds);
    }
}

// A port or dialer that failed: its name and the reason, for a while.
void showFailure(Program& p, const std::string& device, const std::string& reason) {
    std::string message = device + ": " + reason;
    constexpr std::size_t kWidest = console::kColumns - 6;  // frame and shadow stay on screen
    if (message.size() > kWidest - 2) message.resize(kWidest - 2);
    const int width = static_cast<int>(message.size()) + 2;
    const int left = (console::kColumns - width) / 2 + 1;
    console::drawPopup(p.console, kFailureRow, left, kFailureRow, left + width - 1, 4, 14, 4);
    p.console.writeDirect(message, kFailureRow, left + 1, kFailureText);
    p.console.waitSeconds(kFailureSeconds);
}

// The lines to the modem on the port: the init line, a second, the dial
// line, a second. The port stays open until the user has the receiver.
bool dialThroughModem(Program& p, platform::SerialPort& serial, const std::string& device, int port,
                      const std::string& number) {
    mainscreen::EscapableWait escapable(p.console);
    if (serial.open(device) != 0 || serial.send(storage::trimRight(p.modem.initString) + "\r", escapable) != 0) {
        showFailure(p, device.empty() ? "COM" + std::to_string(port) : device, serial.reason());
        return false;
    }
    p.console.waitSeconds(1);
    if (serial.send(storage::trimRight(p.modem.dialPrefix) + number + "\r", escapable) != 0) {
        showFailure(p, device, serial.reason());
        return false;
    }
    p.console.waitSeconds(1);
    return true;
}

// The dialer run in the modem's place, no shell between it and the number;
// waited for until it ends, or until Esc ends it.
bool dialThroughDialer(Program& p, const std::string& setting, const std::string& number) {
    std::vector<std::string> words;
    std::string reason;
    if (!platform::dialerArguments(setting, number, words, reason)) {
        showFailure(p, "ROLVEX_DIALER", reason);
        return false;
    }
    if (number.find_first_of("0123456789") == std::string::npos) {
        showFailure(p, words[0], "no number to dial");
        return false;
    }
    platform::ChildProcess dialer;
    if (const int error = dialer.start(words); error != 0) {
        showFailure(p, words[0], std::strerror(error));
        return false;
    }
    mainscreen::EscapableWait escapable(p.console);
    if (!dialer.waitForEnd(escapable)) {
        dialer.stop();
        showFailure(p, words[0], std::string(platform::kStoppedWait));
        return false;
    }
    if (const std::string failure = dialer.failure(); !failure.empty()) {
        showFailure(p, words[0], failure);
        return false;
    }
    p.console.waitSeconds(1);
    return true;
}

}  // namespace

Next dial(Program& p) {
    const std::string dialer = platform::dialerSetting();
    const int port = portNumber(p.modem);
    if (dialer.empty() && port == 0) return Next::RefreshMainScreen;

    p.console.saveScreen(p.savedMainScreen, 0);
    p.modeText = "Dialing   ";
    mainscreen::showModeText(p);
    p.console.writeDirect("Dial", 4, 45, mainscreen::colour::kHighlight);
    console::drawPopup(p.console, 6, 31, 7, 57, 1, 0, 7);
    // Only trailing blanks go: inner blanks, dashes, brackets and letters are dialled.
    const std::string number = storage::trimRight(
        std::string_view(p.book.recordBuffer.phone.data(), p.book.recordBuffer.phone.size()));
    // A full phone runs two cells past the window, as it always has; still on screen.
    p.console.writeDirect("Dialing " + number, 6, 32, mainscreen::colour::kPopup);

    const std::string device = dialer.empty() ? platform::serialDevice(port) : "";
    platform::SerialPort serial;
    if (dialer.empty() ? dialThroughModem(p, serial, device, port, number) : dialThroughDialer(p, dialer, number)) {
        p.console.writeDirect("Please lift the receiver.", 7, 32, kLiftNotice);
        if (!p.soundOff) ring(p);
        p.console.waitSeconds(4);
        p.console.restoreScreen(p.savedMainScreen, 0);
        // The modem lets go of the line now that the receiver has it.
        if (serial.isOpen() && serial.close() != 0) showFailure(p, device, serial.reason());
    }
    p.console.restoreScreen(p.savedMainScreen, 0);
    return Next::RefreshMainScreen;
}

}  // namespace modem
