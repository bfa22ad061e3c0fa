// PC characters to UTF-8 and back, through the console's character table.
#include <cstdint>

#include "console/cp437.h"
#include "interchange/interchange.h"

namespace interchange {

namespace {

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

// Decodes the character at text[i], advancing i; -1 for an invalid sequence
// (overlong forms, surrogates and values past U+10FFFF included).
long decodeAt(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int length;
    char32_t c;
    char32_t least;
    if ((b & 0xE0) == 0xC0) {
        length = 2, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (i + length > text.size()) return -1;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return -1;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    i += length;
    return static_cast<long>(c);
}

}  // namespace

void appendPcAsUtf8(std::string& out, std::string_view pc) {
    for (char c : pc) {
        const auto code = static_cast<std::uint8_t>(c);
        if (code >= 0x20 && code < 0x7F) {
            out += c;
        } else {
            appendUtf8(out, console::cp437ToUnicode(code));
        }
    }
}

std::string pcToUtf8(std::string_view pc) {
    std::string out;
    out.reserve(pc.size());
    appendPcAsUtf8(out, pc);
    return out;
}

std::size_t invalidUtf8At(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        if (decodeAt(text, i) < 0) return at;
    }
    return std::string_view::npos;
}

bool utf8ToPc(std::string_view utf8, std::string& pc, std::vector<char32_t>& missing) {
    pc.clear();
    std::size_t i = 0;
    while (i < utf8.size()) {
        const long c = decodeAt(utf8, i);
        if (c < 0) return false;
        if (c == '\n' || c == '\r' || c == '\t') {
            pc += ' ';
            continue;
        }
        const int code = console::unicodeToCp437(static_cast<char32_t>(c));
        if (code < 0) {
            pc += '?';
            missing.push_back(static_cast<char32_t>(c));
        } else {
            pc += static_cast<char>(code);
        }
    }
    return true;
}

}  // namespace interchange

namespace interchange {

InputError::InputError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + what) {}

}  // namespace interchange
