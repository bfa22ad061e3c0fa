// The similarity code of any text.
#include "fuzz.h"
#include "search/similarity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string code = search::similarityCode(text);
    std::size_t trimmed = text.size();
    while (trimmed > 0 && text[trimmed - 1] == ' ') --trimmed;
    FUZZ_CHECK(!code.empty());
    // The 1 covers empty or all-blank text: trimmed is then 0, yet the code is still one blank.
    FUZZ_CHECK(code.size() <= std::max<std::size_t>(trimmed, 1));
    if (trimmed == 0) {
        FUZZ_CHECK(code == " ");
    } else {
        // Only a to z are folded: 'b' (98) becomes 'B' (66), while a digit or a byte above 127
        // must come through unchanged.
        const char first = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 32) : text[0];
        FUZZ_CHECK(code[0] == first);
    }
    // Trailing blanks and case make no difference.
    std::string folded(text.substr(0, trimmed));
    // Letters go down to lower case here: "Smith " is tried again as "smith" plus three blanks.
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    FUZZ_CHECK(search::similarityCode(folded + "   ") == code);
    return 0;
}
