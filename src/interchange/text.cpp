// PC characters to UTF-8 and back, through the console's character table;
// utf8proc composes the text and knows the letter pairs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <utf8proc.h>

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

namespace {

// utf8proc, loaded by the first text that needs it rather than at every
// start: rolvex's first screen never does. Should it be missing (a broken
// install), texts stay as they are and letters keep their case.
struct Utf8proc {
    decltype(&utf8proc_map) map = nullptr;
    decltype(&utf8proc_tolower) tolower = nullptr;
};

const Utf8proc& utf8proc() {
    static const Utf8proc loaded = [] {
        Utf8proc functions;
        if (void* library = ::dlopen(ROLVEX_UTF8PROC, RTLD_NOW | RTLD_LOCAL)) {
            *reinterpret_cast<void**>(&functions.map) = ::dlsym(library, "utf8proc_map");
            *reinterpret_cast<void**>(&functions.tolower) = ::dlsym(library, "utf8proc_tolower");
        }
        return functions;
    }();
    return loaded;
}

std::int32_t lowerCase(char32_t c) {
    const auto tolower = utf8proc().tolower;
    return tolower != nullptr ? tolower(static_cast<utf8proc_int32_t>(c)) : static_cast<std::int32_t>(c);
}

// The text in NFC, or as it is when it needs none (or utf8proc fails). Every
// character below U+0300, the first combining mark, is in NFC whatever comes
// before it: a text of only those (a lead byte below 0xCC) is left as it is.
std::string composed(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0xCC; }))
        return std::string(utf8);
    const auto map = utf8proc().map;
    if (map == nullptr) return std::string(utf8);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()), &out,
            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::string result =
        n < 0 ? std::string(utf8) : std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

// Each character of a valid, composed UTF-8 text.
template <typename Each>
void eachCharacter(std::string_view utf8, Each&& each) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const long c = decodeAt(utf8, i);
        if (c < 0) return;
        each(static_cast<char32_t>(c));
    }
}

}  // namespace

bool utf8ToPc(std::string_view utf8, std::string& pc, std::vector<char32_t>& missing) {
    pc.clear();
    // Printable ASCII is itself, the common case.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    if (ascii) {
        pc.assign(utf8);
        return true;
    }
    if (invalidUtf8At(utf8) != std::string_view::npos) return false;
    eachCharacter(composed(utf8), [&](char32_t c) {
        if (c == '\n' || c == '\r' || c == '\t') {
            pc += ' ';
            return;
        }
        const int code = console::unicodeToCp437(c);
        if (code < 0) {
            pc += '?';
            missing.push_back(c);
        } else {
            pc += static_cast<char>(code);
        }
    });
    return true;
}

char foldedPc(char pc) {
    static const std::array<char, 256> kFolded = [] {
        std::array<char, 256> table{};
        for (int code = 0; code < 256; ++code) {
            const auto c = console::cp437ToUnicode(static_cast<std::uint8_t>(code));
            const int small = console::unicodeToCp437(static_cast<char32_t>(lowerCase(c)));
            table[static_cast<std::size_t>(code)] = static_cast<char>(small >= 0 && code >= 0x20 ? small : code);
        }
        return table;
    }();
    return kFolded[static_cast<unsigned char>(pc)];
}

bool foldedUtf8ToPc(std::string_view utf8, std::string& pc) {
    pc.clear();
    if (invalidUtf8At(utf8) != std::string_view::npos) return false;
    eachCharacter(composed(utf8), [&](char32_t c) {
        int code = console::unicodeToCp437(static_cast<char32_t>(lowerCase(c)));
        if (code < 0) code = console::unicodeToCp437(c);
        pc += code < 0 ? '?' : foldedPc(static_cast<char>(code));
    });
    return true;
}

std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::size_t i = 0, characters = 0;
    while (i < text.size() && characters < kShown) {
        std::size_t at = i;
        if (decodeAt(text, at) < 0) at = i + 1;  // a stray byte counts as one
        i = at;
        ++characters;
    }
    std::string out = console::printableName(text.substr(0, i));
    if (i < text.size()) out += "...";
    return out;
}

}  // namespace interchange
