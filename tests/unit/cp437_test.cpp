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
    for (int code = 1; code < 256; ++code) {
        const char32_t glyph = cp437ToUnicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(glyph).second) << "glyph of " << code << " used twice";
        EXPECT_EQ(unicodeToCp437(glyph), code) << code;
    }
}

TEST(Cp437, CharactersOutsideTheSetHaveNoCode) {
    for (char32_t c : {U'\u0000', U'\u0001', U'\n', U'\u001B', U'\u001F', U'\u007F', U'\u20AC',
                       U'\u00E3', U'\u4E00', U'\U0001F600'}) {
        EXPECT_EQ(unicodeToCp437(c), -1) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(unicodeToCp437(U' '), 32);
}

}  // namespace
