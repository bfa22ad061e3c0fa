// What the vCard and CSV readers share: the input cut into lines, each line
// checked for what no text of a book can hold.
#pragma once

#include <string>
#include <string_view>

#include "interchange/interchange.h"

namespace interchange {

// Longest line taken, in bytes: far beyond any address, short of a flood.
inline constexpr std::size_t kMaxLine = 1 << 20;
// Longest vCard property once unfolded: room for a photo a phone attached.
inline constexpr std::size_t kMaxProperty = 8 << 20;

// Calls each(line, number) for every line of data (from 1), without its line
// end (LF or CRLF) and after a leading byte-order mark. A NUL byte or an
// overlong line throws InputError. Returns the number of lines.
template <typename Each>
int forEachLine(std::string_view data, const std::string& file, Each&& each) {
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    int number = 0;
    while (!data.empty()) {
        ++number;
        const std::size_t end = data.find('\n');
        std::string_view line = data.substr(0, end);
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        if (line.size() > kMaxLine)
            throw InputError(file, number, "line longer than " + std::to_string(kMaxLine) + " bytes");
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) throw InputError(file, number, "NUL byte");
        each(line, number);
    }
    return number;
}

}  // namespace interchange
