#include "console/keymap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "console/cp437.h"

namespace console {

namespace {

constexpr unsigned char kEsc = 0x1B;
// Longer escape sequences than this are no key; they are dropped unfinished.
constexpr std::size_t kLongestSequence = 32;

constexpr Key extended(int scanCode) { return {static_cast<std::int16_t>(scanCode), 1}; }
// Character codes arrive sign-extended: 200 as -56.
constexpr Key character(int code) {
    return {static_cast<std::int16_t>(static_cast<std::int8_t>(code)), 0};
}

constexpr Key kUpKey = extended(scan::kUp), kDownKey = extended(scan::kDown);
constexpr Key kLeftKey = extended(scan::kLeft), kRightKey = extended(scan::kRight);
constexpr Key kHomeKey = extended(scan::kHome), kEndKey = extended(scan::kEnd);
constexpr Key kPgUpKey = extended(scan::kPgUp), kPgDnKey = extended(scan::kPgDn);
constexpr Key kInsKey = extended(scan::kIns), kDelKey = extended(scan::kDel);
constexpr Key f(int n) { return extended(scan::kF1 + n - 1); }
constexpr Key shiftF(int n) { return extended(scan::kShiftF1 + n - 1); }
constexpr Key ctrlF(int n) { return extended(scan::kCtrlF1 + n - 1); }
constexpr Key altF(int n) { return extended(scan::kAltF1 + n - 1); }

// Keys every family names alike.
constexpr CapabilityKey kCommonCapabilities[] = {
    {"kcuu1", kUpKey}, {"kcud1", kDownKey}, {"kcub1", kLeftKey}, {"kcuf1", kRightKey},
    {"khome", kHomeKey}, {"kend", kEndKey}, {"kpp", kPgUpKey}, {"knp", kPgDnKey},
    {"kich1", kInsKey}, {"kdch1", kDelKey}, {"kcbt", extended(scan::kShiftTab)},
    {"kent", character(13)}, {"kHOM5", extended(scan::kCtrlHome)},
    {"kEND5", extended(scan::kCtrlEnd)},
    {"kf1", f(1)}, {"kf2", f(2)}, {"kf3", f(3)}, {"kf4", f(4)}, {"kf5", f(5)},
    {"kf6", f(6)}, {"kf7", f(7)}, {"kf8", f(8)}, {"kf9", f(9)}, {"kf10", f(10)},
};

constexpr CapabilityKey kXtermCapabilities[] = {
    // xterm numbers twelve keys per modifier: kf13 is Shift+F1, kf25 Ctrl+F1, kf49 Alt+F1.
    {"kf13", shiftF(1)}, {"kf14", shiftF(2)}, {"kf15", shiftF(3)}, {"kf16", shiftF(4)},
    {"kf17", shiftF(5)}, {"kf18", shiftF(6)}, {"kf19", shiftF(7)}, {"kf20", shiftF(8)},
    {"kf21", shiftF(9)}, {"kf22", shiftF(10)},
    {"kf25", ctrlF(1)}, {"kf26", ctrlF(2)}, {"kf27", ctrlF(3)}, {"kf28", ctrlF(4)},
    {"kf29", ctrlF(5)}, {"kf30", ctrlF(6)}, {"kf31", ctrlF(7)}, {"kf32", ctrlF(8)},
    {"kf33", ctrlF(9)}, {"kf34", ctrlF(10)},
    {"kf49", altF(1)}, {"kf50", altF(2)}, {"kf51", altF(3)}, {"kf52", altF(4)},
    {"kf53", altF(5)}, {"kf54", altF(6)}, {"kf55", altF(7)}, {"kf56", altF(8)},
    {"kf57", altF(9)}, {"kf58", altF(10)},
};

constexpr CapabilityKey kLinuxCapabilities[] = {
    // The console's Shift+F1..F10 send F11..F20.
    {"kf11", shiftF(1)}, {"kf12", shiftF(2)}, {"kf13", shiftF(3)}, {"kf14", shiftF(4)},
    {"kf15", shiftF(5)}, {"kf16", shiftF(6)}, {"kf17", shiftF(7)}, {"kf18", shiftF(8)},
    {"kf19", shiftF(9)}, {"kf20", shiftF(10)},
};

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta); Meta counts as Alt.
Modifiers modifiersFrom(long parameter) {
    const long bits = parameter > 1 ? parameter - 1 : 0;
    return {(bits & 1) != 0, (bits & (2 | 8)) != 0, (bits & 4) != 0};
}

// A cursor or editing key: Shift leaves it plain, Ctrl and Alt have codes of their own.
struct NavigationKey {
    int plain, ctrl, alt;
};
constexpr NavigationKey kHome{scan::kHome, scan::kCtrlHome, scan::kAltHome};
constexpr NavigationKey kUp{scan::kUp, scan::kCtrlUp, scan::kAltUp};
constexpr NavigationKey kPgUp{scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp};
constexpr NavigationKey kLeft{scan::kLeft, scan::kCtrlLeft, scan::kAltLeft};
constexpr NavigationKey kRight{scan::kRight, scan::kCtrlRight, scan::kAltRight};
constexpr NavigationKey kEnd{scan::kEnd, scan::kCtrlEnd, scan::kAltEnd};
constexpr NavigationKey kDown{scan::kDown, scan::kCtrlDown, scan::kAltDown};
constexpr NavigationKey kPgDn{scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn};
constexpr NavigationKey kIns{scan::kIns, scan::kCtrlIns, scan::kAltIns};
constexpr NavigationKey kDel{scan::kDel, scan::kCtrlDel, scan::kAltDel};

// The PC looks at Alt first, then Ctrl, then Shift.
Key navigation(const NavigationKey& key, Modifiers m) {
    return extended(m.alt ? key.alt : m.ctrl ? key.ctrl : key.plain);
}

// Function key n, 1..12.
Key function(int n, Modifiers m) {
    if (n <= 10) {
        const int first = m.alt    ? scan::kAltF1
                          : m.ctrl ? scan::kCtrlF1
                          : m.shift ? scan::kShiftF1
                                    : scan::kF1;
        return extended(first + n - 1);
    }
    const int first = m.alt    ? scan::kAltF11
                      : m.ctrl ? scan::kCtrlF11
                      : m.shift ? scan::kShiftF11
                                : scan::kF11;
    return extended(first + n - 11);
}

// Alt with a character key: the scan code of that key, as the PC gives it.
std::optional<Key> altCharacter(int c) {
    struct Row {
        std::string_view keys;
        int firstScan;
    };
    static constexpr Row kRows[] = {
        {"1234567890-=", 120}, {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30},
        {"\\zxcvbnm,./", 43},
    };
    if (c == 0x7F || c == 0x08) return extended(scan::kAltBackspace);
    if (c == '\r') return extended(scan::kAltEnter);
    if (c == '\t') return extended(scan::kAltTab);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    for (const Row& row : kRows) {
        const std::size_t at = row.keys.find(static_cast<char>(c));
        if (at != std::string_view::npos) {
            // Alt+[ and Alt+] sit at 26, 27 right after the letters, Alt+1..= at 120..131.
            return extended(row.firstScan + static_cast<int>(at));
        }
    }
    return std::nullopt;
}

// A character typed beyond ASCII: its PC code when the set has it. The glyphs
// that the set shows for the control codes (a smiley is 1) are not taken: as
// keys those codes are Ctrl+letters, not what the user typed.
Key typedCharacter(char32_t c) {
    const int code = unicodeToCp437(c);
    if (code < 128) return extended(scan::kNotInCharacterSet);
    return character(code);
}

// A key reported with its modifiers as a character code (CSI-u, modifyOtherKeys).
std::optional<Key> modifiedCharacter(long code, Modifiers m) {
    switch (code) {
    case 13:
        return m.alt ? extended(scan::kAltEnter) : m.ctrl ? character(10) : character(13);
    case 9:
        return m.alt    ? extended(scan::kAltTab)
               : m.ctrl ? extended(scan::kCtrlTab)
               : m.shift ? extended(scan::kShiftTab)
                         : character(9);
    case 8:
    case 127:
        return m.alt ? extended(scan::kAltBackspace) : m.ctrl ? character(127) : character(8);
    case 27:
        return character(27);
    default:
        break;
    }
    if (code >= 32 && code < 127) {
        const int c = static_cast<int>(code);
        if (m.alt) return altCharacter(c);
        if (m.ctrl) {
            if (c == ' ' || c == '2' || c == '@') return extended(scan::kCtrlAt);
            const int upper = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
            if (upper > '@' && upper <= '_') return character(upper & 0x1F);
            return std::nullopt;
        }
        if (m.shift && c >= 'a' && c <= 'z') return character(c - ('a' - 'A'));
        return character(c);
    }
    if (code >= 128 && code <= 0x10FFFF) return typedCharacter(static_cast<char32_t>(code));
    return std::nullopt;
}

// The outcome of looking at the start of the held bytes.
struct Parsed {
    bool complete = true;     // false: the bytes may still grow into a longer sequence
    std::size_t length = 0;   // bytes used up, when complete (at least 1)
    std::optional<Key> key;   // none: the bytes are dropped
    // The bytes were the start of a sequence too long to wait for: its rest,
    // still to come, is dropped as well (in its parameters or intermediates).
    KeyDecoder::Skip skip = KeyDecoder::Skip::None;
};

Parsed needMore() { return {false, 0, std::nullopt}; }
Parsed taken(std::size_t length, std::optional<Key> key = std::nullopt) {
    return {true, length, key};
}

// Up to four numeric parameters of "1;5" or "97:65;5" (the first field of
// each); a missing one reads as -1.
struct Parameters {
    std::array<long, 4> value{-1, -1, -1, -1};
    long at(std::size_t i, long otherwise) const {
        return i < value.size() && value[i] >= 0 ? value[i] : otherwise;
    }
};

Parameters parameters(std::string_view text) {
    Parameters p;
    std::size_t index = 0;
    bool subField = false;
    for (char c : text) {
        if (c == ';') {
            ++index;
            subField = false;
        } else if (c == ':') {
            subField = true;
        } else if (!subField && index < p.value.size() && c >= '0' && c <= '9') {
            const long digit = c - '0';
            p.value[index] = p.value[index] < 0 ? digit : std::min(p.value[index] * 10 + digit, 99999L);
        }
    }
    return p;
}

// "CSI n ~" keys: the editing keys, F1..F12 (vt220 numbering) and modifyOtherKeys.
std::optional<Key> tildeKey(const Parameters& p, Modifiers m, KeyboardFamily family) {
    const long n = p.at(0, 0);
    Modifiers shifted = m;
    shifted.shift = true;
    switch (n) {
    case 1:
    case 7:
        return navigation(kHome, m);
    case 2:
        return navigation(kIns, m);
    case 3:
        return navigation(kDel, m);
    case 4:
    case 8:
        return navigation(kEnd, m);
    case 5:
        return navigation(kPgUp, m);
    case 6:
        return navigation(kPgDn, m);
    case 11: case 12: case 13: case 14: case 15:
        return function(static_cast<int>(n - 10), m);
    case 17: case 18: case 19: case 20: case 21:
        return function(static_cast<int>(n - 11), m);
    case 23:
    case 24:
        // F11/F12 on xterm; on the Linux console these are Shift+F1/F2.
        if (family == KeyboardFamily::LinuxConsole) return function(static_cast<int>(n - 22), shifted);
        return function(static_cast<int>(n - 12), m);
    case 25: case 26:
        return function(static_cast<int>(n - 22), shifted);  // F13, F14: Shift+F3, F4
    case 28: case 29:
        return function(static_cast<int>(n - 23), shifted);  // F15, F16: Shift+F5, F6
    case 31: case 32: case 33: case 34:
        return function(static_cast<int>(n - 24), shifted);  // F17..F20: Shift+F7..F10
    case 27:
        return modifiedCharacter(p.at(2, -1), m);  // modifyOtherKeys: CSI 27 ; modifiers ; code ~
    default:
        return std::nullopt;
    }
}

std::optional<Key> csiKey(std::string_view text, unsigned char final, bool altPrefix,
                          const KeyboardSetup& setup) {
    // Private parameters (<, =, >, ?) belong to reports, not to keys.
    for (char c : text) {
        if (c >= '<' && c <= '?') return std::nullopt;
    }
    const Parameters p = parameters(text);
    Modifiers m = modifiersFrom(p.at(1, 1));
    m.alt = m.alt || altPrefix;
    switch (final) {
    case 'A': return navigation(kUp, m);
    case 'B': return navigation(kDown, m);
    case 'C': return navigation(kRight, m);
    case 'D': return navigation(kLeft, m);
    case 'H': return navigation(kHome, m);
    case 'F': return navigation(kEnd, m);
    case 'P': case 'Q': case 'R': case 'S':
        return function(final - 'P' + 1, m);  // xterm's modified F1..F4: CSI 1 ; 2 P
    case 'Z':
        return extended(scan::kShiftTab);
    case 'u':
        return modifiedCharacter(p.at(0, -1), m);  // CSI-u: CSI code ; modifiers u
    case '~':
        return tildeKey(p, m, setup.family);
    default:
        return std::nullopt;
    }
}

// ESC [ ... from index start (just behind the "[").
Parsed parseCsi(std::string_view b, std::size_t start, bool final, bool altPrefix,
                const KeyboardSetup& setup) {
    std::size_t i = start;
    if (i < b.size() && b[i] == '[') {
        // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
        if (i + 1 == b.size()) return final ? taken(b.size()) : needMore();
        const unsigned char c = static_cast<unsigned char>(b[i + 1]);
        Modifiers m;
        m.alt = altPrefix;
        if (c >= 'A' && c <= 'E') return taken(i + 2, function(c - 'A' + 1, m));
        return taken(c >= 0x40 && c <= 0x7E ? i + 2 : i + 1);
    }
    const std::size_t parametersStart = i;
    while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
    const std::size_t parametersEnd = i;
    while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
    if (i == b.size()) {
        if (final) return taken(b.size());
        if (i < kLongestSequence) return needMore();
        Parsed dropped = taken(b.size());
        dropped.skip = parametersEnd == i ? KeyDecoder::Skip::Parameters : KeyDecoder::Skip::Intermediates;
        return dropped;
    }
    const unsigned char c = static_cast<unsigned char>(b[i]);
    // Broken off by a byte that cannot be in a sequence: drop the start, the byte begins anew.
    if (c < 0x40 || c > 0x7E) return taken(i);
    // Intermediate bytes: no key has them. A sequence too long to wait for
    // gives no key either, however its bytes arrive.
    if (parametersEnd != i || i >= kLongestSequence) return taken(i + 1);
    return taken(i + 1,
                 csiKey(b.substr(parametersStart, parametersEnd - parametersStart), c,
                        altPrefix, setup));
}

// ESC O ... from index start (just behind the "O").
Parsed parseSs3(std::string_view b, std::size_t start, bool final, bool altPrefix) {
    std::size_t i = start;
    long modifier = 0;  // old xterms put it here: ESC O 5 P
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') {
        modifier = std::min(modifier * 10 + (b[i] - '0'), 999L);
        ++i;
    }
    if (i == b.size()) return final ? taken(b.size()) : needMore();
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if (c < 0x40 || c > 0x7E) return taken(i);
    Modifiers m = modifiersFrom(i > start ? modifier : 1);
    m.alt = m.alt || altPrefix;
    std::optional<Key> key;
    switch (c) {
    case 'A': key = navigation(kUp, m); break;
    case 'B': key = navigation(kDown, m); break;
    case 'C': key = navigation(kRight, m); break;
    case 'D': key = navigation(kLeft, m); break;
    case 'H': key = navigation(kHome, m); break;
    case 'F': key = navigation(kEnd, m); break;
    case 'P': case 'Q': case 'R': case 'S': key = function(c - 'P' + 1, m); break;
    case 'M': key = character(13); break;  // keypad Enter
    case 'X': key = character('='); break;
    default:
        // The keypad in application mode: ESC O j .. ESC O y.
        if (c >= 'j' && c <= 'o') key = character("*+,-./"[c - 'j']);
        if (c >= 'p' && c <= 'y') key = character('0' + (c - 'p'));
        break;
    }
    return taken(i + 1, key);
}

Parsed parseUtf8(std::string_view b, bool final) {
    char32_t c = 0;
    const int length = utf8Character(b, c);
    if (length == 0) return final ? taken(b.size()) : needMore();
    if (length < 0) return taken(static_cast<std::size_t>(-length));
    return taken(static_cast<std::size_t>(length), typedCharacter(c));
}

Parsed parseEscape(std::string_view b, bool final, const KeyboardSetup& setup) {
    if (b.size() == 1) return final ? taken(1, character(27)) : needMore();
    const unsigned char c = static_cast<unsigned char>(b[1]);
    if (c == '[') {
        if (b.size() == 2 && final) return taken(1, character(27));
        return parseCsi(b, 2, final, false, setup);
    }
    if (c == 'O') {
        if (b.size() == 2) return final ? taken(1, character(27)) : needMore();
        return parseSs3(b, 2, final, false);
    }
    if (c == kEsc) {
        // ESC before a key's sequence is Alt with that key; else the first ESC is an Esc.
        if (b.size() == 2) return final ? taken(1, character(27)) : needMore();
        const std::string_view inner = b.substr(1);
        if (inner[1] == '[' || inner[1] == 'O') {
            Parsed p = inner[1] == '[' ? parseCsi(inner, 2, final, true, setup)
                                       : parseSs3(inner, 2, final, true);
            if (p.complete) ++p.length;  // the Alt prefix
            return p;
        }
        return taken(1, character(27));
    }
    if (c >= 0x80) {
        // Alt with a character beyond ASCII: no PC key.
        const Parsed p = parseUtf8(b.substr(1), final);
        if (!p.complete) return p;
        return taken(p.length + 1);
    }
    // No screen takes Alt with a printable key: ESC and a character typed
    // quickly after it (typed ahead, over a slow link) are Esc and that character.
    if (c >= 0x20 && c < 0x7F) return taken(1, character(27));
    return taken(2, altCharacter(c));
}

Key plainByte(unsigned char c, unsigned char erase) {
    if (c == erase) return character(8);
    if (c == 0x08 || c == 0x7F) return character(127);  // the other one: Ctrl+Backspace
    if (c == 0) return extended(scan::kCtrlAt);
    return character(c);
}

Parsed parseOne(std::string_view b, bool final, const KeyboardSetup& setup) {
    std::size_t best = 0;
    std::optional<Key> bestKey;
    bool longerPossible = false;
    for (const KnownSequence& known : setup.known) {
        if (known.bytes.empty()) continue;
        if (b.starts_with(known.bytes)) {
            if (known.bytes.size() > best) {
                best = known.bytes.size();
                bestKey = known.key;
            }
        } else if (known.bytes.size() > b.size() && std::string_view(known.bytes).starts_with(b)) {
            longerPossible = true;
        }
    }
    if (longerPossible && !final) return needMore();
    if (best > 0) return taken(best, bestKey);

    const unsigned char c = static_cast<unsigned char>(b[0]);
    if (c == kEsc) return parseEscape(b, final, setup);
    if (c >= 0x80) return parseUtf8(b, final);
    return taken(1, plainByte(c, setup.erase));
}

}  // namespace

std::span<const CapabilityKey> capabilityKeys(KeyboardFamily family) {
    const auto joined = [](std::span<const CapabilityKey> own) {
        std::vector<CapabilityKey> keys(std::begin(kCommonCapabilities), std::end(kCommonCapabilities));
        keys.insert(keys.end(), own.begin(), own.end());
        return keys;
    };
    static const std::vector<CapabilityKey> xterm = joined(kXtermCapabilities);
    static const std::vector<CapabilityKey> linuxConsole = joined(kLinuxCapabilities);
    return family == KeyboardFamily::LinuxConsole ? linuxConsole : xterm;
}

void KeyDecoder::feed(std::string_view bytes) {
    held_.append(bytes);
    decide(false);
}

void KeyDecoder::expire() { decide(true); }

void KeyDecoder::decide(bool final) {
    std::size_t used = 0;
    while (used < held_.size()) {
        if (skip_ != Skip::None) {
            // The rest of a sequence too long to wait for, up to its final byte.
            const unsigned char c = static_cast<unsigned char>(held_[used]);
            if (skip_ == Skip::Parameters && c >= 0x30 && c <= 0x3F) {
                ++used;
            } else if (c >= 0x20 && c <= 0x2F) {
                skip_ = Skip::Intermediates;
                ++used;
            } else {
                skip_ = Skip::None;
                if (c >= 0x40 && c <= 0x7E) ++used;  // its final byte; any other begins anew
            }
            continue;
        }
        const Parsed p = parseOne(std::string_view(held_).substr(used), final, setup_);
        if (!p.complete) break;
        if (p.key) keys_.push_back(*p.key);
        used += p.length;
        skip_ = p.skip;
    }
    held_.erase(0, used);
    if (final) skip_ = Skip::None;
}

}  // namespace console
