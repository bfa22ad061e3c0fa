#include <gtest/gtest.h>

#include <set>

#include "console/cp437.h"

namespace {

using console::cp437ToUnicode;
using console::unicodeToCp437;

TEST(Cp437, GlyphsOfTheFramesAndSymbols) {
    struct Case {
        int code;
        char32_t glyph;
    };
    const Case cases[] = {
        {0, U' '},        {1, U'\u263A'},   {7, U'\u2022'},   {8, U'\u25D8'},   {10, U'\u25D9'},
        {24, U'\u2191'},  {27, U'\u2190'},  {32, U' '},       {65, U'A'},       {126, U'~'},
        {127, U'\u2302'}, {128, U'\u00C7'}, {154, U'\u00DC'}, {176, U'\u2591'}, {179, U'\u2502'},
        {191, U'\u2510'}, {196, U'\u2500'}, {201, U'\u2554'}, {205, U'\u2550'}, {214, U'\u2553'},
        {217, U'\u2518'}, {218, U'\u250C'}, {219, U'\u2588'}, {220, U'\u2584'}, {223, U'\u2580'},
        {224, U'\u03B1'}, {225, U'\u00DF'}, {254, U'\u25A0'}, {255, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(c.code)), c.glyph) << c.code;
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
