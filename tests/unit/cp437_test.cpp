/*
 * Checks the code page 437 mapping in both directions, the escaping of names for display, and the
 * reading of single UTF-8 characters. The mapping tests treat the two conversion functions as
 * inverses over codes 1 to 255. The other two run tables of byte strings, valid and broken.
 */
#include <gtest/gtest.h>

#include <set>

#include "console/cp437.h"
#include "support/glyphs.h"

namespace {

using console::cp437ToUnicode;
using console::unicodeToCp437;

TEST(Cp437, GlyphsOfTheFramesAndSymbols) {
    for (const testsupport::Glyph& g : testsupport::kPcGlyphs) {
        EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(g.code)), g.shown) << g.code;
    }
}

TEST(Cp437, EveryGlyphIsItsOwnAndLeadsBack) {
    std::set<char32_t> seen;
    // Starts at 1 because U+0000 has no code in the reverse direction, as the next test expects.
    for (int code = 1; code < 256; ++code) {
        const char32_t glyph = cp437ToUnicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(glyph).second) << "glyph of " << code << " used twice";
        EXPECT_EQ(unicodeToCp437(glyph), code) << code;
    }
}

TEST(Cp437, CharactersOutsideTheSetHaveNoCode) {
    // Low codes stand for glyphs here, not controls, so U+0001 has no code although code 1 has a
    // glyph.
    for (char32_t c : {U'\u0000', U'\u0001', U'\n', U'\u001B', U'\u001F', U'\u007F', U'\u20AC',
                       U'\u00E3', U'\u4E00', U'\U0001F600'}) {
        EXPECT_EQ(unicodeToCp437(c), -1) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(unicodeToCp437(U' '), 32);
}

// Names on their way to the terminal: no control character goes out raw.
TEST(PrintableName, ControlsEscapedUtf8Kept) {
    struct Case {
        const char* what;
        std::string name, shown;
    };
    // Escapes are three octal digits. The C1 control is two bytes in UTF-8 but gives one escape
    // for its code point, 0x9B = octal 233.
    for (const Case& c : {
             Case{"a title sequence", "a\x1b]2;PWNED\x07.adr", "a\\033]2;PWNED\\007.adr"},
             Case{"delete and a new line", "x\x7f\ny.adr", "x\\177\\012y.adr"},
             Case{"UTF-8 as it is", "\xc3\x9c" "ber.adr", "\xc3\x9c" "ber.adr"},
             Case{"a C1 control in UTF-8", "a\xc2\x9b" "2J.adr", "a\\2332J.adr"},
             Case{"not UTF-8: every byte beyond ASCII", "\xff\x9b" "J.adr", "\\377\\233J.adr"},
         }) {
        EXPECT_EQ(console::printableName(c.name), c.shown) << c.what;
    }
}

// A UTF-8 text one character at a time: lengths, and where it is cut or wrong.
TEST(Utf8Character, LengthsAndFaults) {
    struct Case {
        std::string text;
        // Positive is the character's size in bytes, 0 means the text ends too early, and negative
        // counts the faulty bytes: E2 82 followed by A gives -2, so A is not swallowed.
        int length;
        char32_t character;
    };
    for (const Case& c : {Case{"A", 1, U'A'}, Case{"\xc3\xa9", 2, U'\u00E9'},
                          Case{"\xe2\x82\xac", 3, U'\u20AC'}, Case{"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
                          Case{"\xe2\x82", 0, 0}, Case{"\xe2" "A", -1, 0}, Case{"\xe2\x82" "A", -2, 0},
                          Case{"\xc0\x80", -1, 0}, Case{"\xe0\x80\x80", -3, 0},
                          Case{"\xed\xa0\x80", -3, 0}, Case{"\xff", -1, 0}}) {
        char32_t got = 0;
        EXPECT_EQ(console::utf8Character(c.text, got), c.length) << c.text.size();
        if (c.length > 0) {
            EXPECT_EQ(got, c.character);
        }
    }
}

}  // namespace
