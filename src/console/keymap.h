// Keys as the terminal sends them, turned into the pairs the PC keyboard gives.
//
// The decoder reads the raw bytes of the terminal: plain characters, control
// characters, UTF-8, and the escape sequences of the cursor and function keys
// with their Shift/Ctrl/Alt forms (xterm's "CSI 1;5H", "CSI 21;3~", the Linux
// console's "CSI [A" and "CSI 23~", modifyOtherKeys "CSI 27;5;13~", CSI-u
// "CSI 13;5u"). The sequences the terminal's own description names are tried
// first. An escape sequence it does not know is dropped whole; a lone Esc is
// only decided when the caller says the escape delay has passed (expire).
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"

namespace console {

// PC keyboard scan codes (the extended keys).
namespace scan {
inline constexpr int kShiftTab = 15;
inline constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
inline constexpr int kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
inline constexpr int kF1 = 59, kShiftF1 = 84, kCtrlF1 = 94, kAltF1 = 104;  // +0..9
inline constexpr int kF11 = 133, kShiftF11 = 135, kCtrlF11 = 137, kAltF11 = 139;  // +0..1
inline constexpr int kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlPgDn = 118;
inline constexpr int kCtrlHome = 119, kCtrlPgUp = 132, kCtrlUp = 141, kCtrlDown = 145;
inline constexpr int kCtrlIns = 146, kCtrlDel = 147, kCtrlTab = 148;
inline constexpr int kAltHome = 151, kAltUp = 152, kAltPgUp = 153, kAltLeft = 155;
inline constexpr int kAltRight = 157, kAltEnd = 159, kAltDown = 160, kAltPgDn = 161;
inline constexpr int kAltIns = 162, kAltDel = 163, kAltTab = 165;
inline constexpr int kAltBackspace = 14, kAltEnter = 28;
inline constexpr int kCtrlAt = 3;  // Ctrl+@ (Ctrl+2): the NUL character
// A character typed that the PC set lacks (the euro sign, an l with stroke):
// no PC key has this code, so a field refuses it with a beep as it does any
// key it cannot use, and a menu takes it as any other key.
inline constexpr int kNotInCharacterSet = 255;
}  // namespace scan

// Whose conventions the function keys follow where terminals differ: on the
// Linux console "CSI 23~" is Shift+F1, on xterm it is F11.
enum class KeyboardFamily { Xterm, LinuxConsole };

// A key capability of the terminal description (terminfo name) and its PC pair.
struct CapabilityKey {
    const char* name;
    Key key;
};

// The capabilities worth asking the terminal description for; their numbering
// of the shifted function keys depends on the family.
std::span<const CapabilityKey> capabilityKeys(KeyboardFamily family);

// One sequence of the terminal description, already looked up.
struct KnownSequence {
    std::string bytes;
    Key key;
};

struct KeyboardSetup {
    KeyboardFamily family = KeyboardFamily::Xterm;
    // The byte Backspace sends (the terminal's erase character, ^? or ^H); the
    // other one of the two is taken as Ctrl+Backspace.
    unsigned char erase = 0x7F;
    std::vector<KnownSequence> known;
};

class KeyDecoder {
public:
    explicit KeyDecoder(KeyboardSetup setup) : setup_(std::move(setup)) {}

    // Takes bytes as they arrived; every key they complete joins the queue.
    void feed(std::string_view bytes);
    // True while the bytes held may still be the start of a longer sequence.
    bool holding() const { return !held_.empty() || skip_ != Skip::None; }
    // The escape delay has passed without more bytes: decides what is held
    // (a lone ESC is the Esc key, a cut-off sequence is dropped).
    void expire();

    std::deque<Key>& keys() { return keys_; }

    // Where the rest of a sequence too long to wait for is being dropped.
    enum class Skip { None, Parameters, Intermediates };

private:
    void decide(bool final);

    KeyboardSetup setup_;
    std::string held_;
    Skip skip_ = Skip::None;
    std::deque<Key> keys_;
};

}  // namespace console
