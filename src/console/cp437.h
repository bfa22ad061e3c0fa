// The PC character set (code page 437) as Unicode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The glyph of a PC character code (0..255) as a Unicode code point.
char32_t cp437ToUnicode(std::uint8_t code);
// The PC code of a Unicode character, or -1 when the set has none.
int unicodeToCp437(char32_t character);

// Appends a character in UTF-8.
void appendUtf8(std::string& out, char32_t character);
// One UTF-8 character at the start of text (not empty): its length in bytes,
// with character set; 0 when text ends inside it; minus the bytes to drop
// when it is not valid (a stray byte, a cut sequence, an overlong form, a
// surrogate: a cut sequence drops only the bytes before the one that cut it).
int utf8Character(std::string_view text, char32_t& character);
// The characters of a UTF-8 text one by one; false when it is not valid UTF-8.
bool decodeUtf8(std::string_view text, std::u32string& characters);
// A UTF-8 text in PC characters: ASCII as it is, a character the set lacks as
// "?". Nothing when the text is not valid UTF-8.
std::optional<std::string> utf8ToCp437(std::string_view text);
// A file name as it may reach the terminal in a line of text: control
// characters (and every byte beyond ASCII of a name that is not UTF-8) as
// \ooo, never raw; a UTF-8 name otherwise as it is.
std::string printableName(std::string_view name);

}  // namespace console
