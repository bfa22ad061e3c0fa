// The similarity code: the sound-alike key of names and codes. Shared by
// Locate and rolvex-book, so it depends on nothing but the standard library.
#pragma once

#include <string>
#include <string_view>

namespace search {

// Like Soundex in spirit, but: the first character stays as it is, silent
// letters do not separate equal digits, the character after a blank is kept
// uncoded, other characters are written as they are, and there is no length
// limit. An empty or blank text gives a single blank.
std::string similarityCode(std::string_view text);

}  // namespace search
