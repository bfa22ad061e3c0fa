#include "search/similarity.h"

namespace search {

namespace {

// The class digit of an upper-cased character; '0' for the silent ones, the
// character itself for those of no class (digits, other punctuation, blank).
char classDigit(char c) {
    switch (c) {
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'H': case 'W': case 'Y':
        case '\'': case ',': case '.': case '-': return '0';
        case 'B': case 'F': case 'P': case 'V': return '1';
        case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
        case 'D': case 'T': return '3';
        case 'L': return '4';
        case 'M': case 'N': return '5';
        case 'R': return '6';
        default: return c;
    }
}

}  // namespace

std::string similarityCode(std::string_view text) {
    std::string work(text);
    for (char& c : work) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    while (!work.empty() && work.back() == ' ') work.pop_back();
    work += ' ';

    std::string code(1, work[0]);
    std::string last(1, work[0]);  // empty after a blank that ends the text
    for (std::size_t j = 1; j < work.size(); ++j) {
        std::string c(1, classDigit(work[j]));
        if (c == " ") {
            // The character after a blank is taken over uncoded.
            ++j;
            c = j < work.size() ? std::string(1, work[j]) : std::string();
        }
        if (c != last && c != "0") {
            code += c;
            last = c;
        }
    }
    return code;
}

}  // namespace search
