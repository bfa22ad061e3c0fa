// PC characters to UTF-8 and back, through the console's character table.
#include <cstdint>

#include "console/cp437.h"
#include "interchange/interchange.h"

namespace interchange {

namespace {

// The character at text[i], advancing i; -1 for an invalid or cut sequence.
long decodeAt(std::string_view text, std::size_t& i) {
    char32_t c = 0;
    const int length = console::utf8Character(text.substr(i), c);
    if (length <= 0) return -1;
    i += static_cast<std::size_t>(length);
    return static_cast<long>(c);
}

}  // namespace

void appendPcAsUtf8(std::string& out, std::string_view pc) {
    for (char c : pc) {
        const auto code = static_cast<std::uint8_t>(c);
        if (code >= 0x20 && code < 0x7F) {
            out += c;
        } else {
            console::appendUtf8(out, console::cp437ToUnicode(code));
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
