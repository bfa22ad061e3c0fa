// The PC character set as Unicode, both ways.
#include "console/cp437.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <utility>

namespace console {

namespace {

// The usual glyphs of the PC screen: codes 1..31 and 127 show as symbols.
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00
    U' ', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    // 0x10
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 0x20..0x7E: ASCII
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// (glyph, code) sorted by glyph, for the way back.
struct Reverse {
    std::array<std::pair<char32_t, std::uint8_t>, 256> entries{};
    constexpr Reverse() {
        for (int c = 0; c < 256; ++c) {
            entries[c] = {kGlyphs[c], static_cast<std::uint8_t>(c)};
        }
        // Pairs compare by glyph first, then by code, which gives the order the binary search in
        // unicodeToCp437 needs. The blank's glyph occurs twice, for codes 0 and 32, with 0 first.
        std::sort(entries.begin(), entries.end());
    }
};

// Built and sorted at compile time, so a lookup needs no set-up at run time.
constexpr Reverse kReverse{};

}  // namespace

// The table has an entry for each of the 256 values a byte can hold, so no range check is needed.
char32_t cp437ToUnicode(std::uint8_t code) { return kGlyphs[code]; }

int unicodeToCp437(char32_t character) {
    // Typed characters only: code 0 shares the blank's glyph, and the
    // control characters are keys, not glyphs.
    if (character < 0x20) return -1;
    // ASCII maps to itself. Answering here also keeps the blank away from the table, where the
    // search would find code 0 before 32. 0x7F is left to the search and gives -1, because code
    // 127 stands for the glyph U+2302.
    if (character < 0x7F) return static_cast<int>(character);
    const auto& entries = kReverse.entries;
    auto it = std::lower_bound(entries.begin(), entries.end(), character,
                               [](const auto& entry, char32_t c) { return entry.first < c; });
    // lower_bound stops at the first glyph not below the one sought, so a character the set lacks
    // lands on a neighbour or the end; only an exact match counts.
    if (it == entries.end() || it->first != character) return -1;
    return it->second;
}

// Appends one to four bytes, six bits in each byte after the lead. U+20AC takes three: 0xE2, 0x82,
// 0xAC. The value is not checked, so surrogates and values above U+10FFFF are for the caller to
// keep out.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads the one character at the start of text, which must not be empty. A positive result is its
// length in bytes; 0 means the text ends inside a sequence that is well formed so far; a negative
// result is minus the number of bytes that form the bad part. character is set only on a positive
// result.
int utf8Character(std::string_view text, char32_t& character) {
    const auto lead = static_cast<unsigned char>(text[0]);
    int length;
    char32_t c;
    if (lead < 0x80) {
        character = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        // The mask keeps the lead's payload bits. For 0xC3 0xA9 that is 3, and the loop below
        // makes it 3 * 64 + 0x29 = 0xE9.
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        // Continuation bytes cannot lead. 0xC0 and 0xC1 could only begin overlong forms, and leads
        // from 0xF5 up would pass U+10FFFF.
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<std::size_t>(k) >= text.size()) return 0;
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
        // The offending byte is not counted, since it may begin a character itself: 0xE2 followed
        // by 'A' gives -1, leaving the 'A' to be read next.
        if ((next & 0xC0) != 0x80) return -k;
        c = (c << 6) | (next & 0x3F);
    }
    // Two-byte overlong forms were already refused by their lead, so lengths 3 and 4 remain: 0xE0
    // 0x80 0xAF would spell '/' (0x2F) in three bytes. The range test below is still needed, as
    // 0xF4 0x90 0x80 0x80 comes to 0x110000.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -length;
    character = c;
    return length;
}

// All or nothing for the caller: on false, characters holds just what came before the bad or
// cut-off sequence. Empty text succeeds with no characters.
bool decodeUtf8(std::string_view text, std::u32string& characters) {
    characters.clear();
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const int length = utf8Character(text.substr(i), c);
        if (length <= 0) return false;
        characters.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// Gives one byte per character, so the result's length is its width in cells: the two bytes of
// U+00E9 become the single code 0x82. Invalid UTF-8 gives nullopt, while a valid character outside
// the set becomes '?'.
std::optional<std::string> utf8ToCp437(std::string_view text) {
    std::u32string characters;
    if (!decodeUtf8(text, characters)) return std::nullopt;
    std::string pc;
    for (const char32_t c : characters) {
        // ASCII goes round the lookup, which answers -1 for control characters and 0x7F; line
        // breaks and tabs would otherwise turn into '?'.
        const int code = c < 0x80 ? static_cast<int>(c) : unicodeToCp437(c);
        pc.push_back(code < 0 ? '?' : static_cast<char>(code));
    }
    return pc;
}

// Makes a name fit to print by writing control bytes as a backslash and three octal digits, so Esc
// becomes \033. The result is for showing, not for opening a file: a backslash in the name passes
// unchanged, so the escapes cannot be told from the name's own text.
std::string printableName(std::string_view name) {
    std::u32string characters;
    // Decoded only to learn whether the whole name is valid UTF-8; one bad sequence makes the loop
    // escape each byte from 0x80 up.
    const bool utf8 = decodeUtf8(name, characters);
    std::string shown;
    char escape[8];
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters, and in a name that is not UTF-8 every byte beyond
        // ASCII (0x9b alone starts a sequence on some terminals).
        if (byte < 0x20 || byte == 0x7f || (!utf8 && byte >= 0x80)) {
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    if (!utf8) return shown;
    // The C1 controls (U+0080..U+009F) of a UTF-8 name.
    std::string safe;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
        // In valid UTF-8 0xC2 occurs only as a lead byte, and the escapes added above are ASCII,
        // so this pair is surely a C1 control. The lead is dropped and the second byte escaped:
        // 0xC2 0x85 shows as \205.
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\%03o", next);
            safe += escape;
            ++i;
        } else {
            safe += shown[i];
        }
    }
    return safe;
}

}  // namespace console
