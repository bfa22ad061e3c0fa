/*
 * Drives a Console over a HeadlessTerminal and reads the result back as cells, attributes, cursor
 * position or raw page bytes. Rows and columns count from 1, while a page is a flat run of
 * character and attribute bytes, so a cell of page 0 starts at byte ((row - 1) * 80 + column - 1)
 * * 2. Tests of untouched memory take a copy first and compare against it afterwards. Tests of
 * waiting and key input also look at what the terminal was shown, its clock and the keys left in
 * its queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/headless_terminal.h"

namespace {

using console::Console;
using console::HeadlessTerminal;
using console::Key;

class ConsolePrimitives : public ::testing::Test {
protected:
    // Must stay above the console, which is built from it: members are constructed in declaration
    // order and destroyed in reverse.
    HeadlessTerminal terminal;
    Console console{terminal};

    // Does not wrap: column + k is passed on as it is, so a text that crosses column 80 has to be
    // read back with one call for each row.
    std::string cells(int row, int column, int length) const {
        std::string text;
        for (int k = 0; k < length; ++k) {
            text.push_back(static_cast<char>(console.cellCharacter(row, column + k)));
        }
        return text;
    }
    // Gives page p a pattern of its own in every byte of its 4096.
    void fillPage(int p, std::uint8_t seed) {
        std::uint8_t* bytes = console.memory().page(p);
        // The step of 7 is odd, so 256 neighbouring bytes all differ before the pattern repeats;
        // seed 9 gives 9, 16, 23 and so on. A copy shifted by a few bytes therefore shows.
        for (int i = 0; i < console::kPageStride; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
};

TEST(MakeAttribute, AddsTheBackgroundTimesSixteenWithoutMasking) {
    struct Case {
        std::int16_t foreground, background, attribute;
    };
    // The sum is cut to one byte: 7 on 9 gives 7 + 144 = 151, and 2 on 16 gives 2 + 256 = 258,
    // which leaves 2.
    const Case cases[] = {
        {3, 0, 3},     {0, 7, 112},  {15, 1, 31},
        {7, 9, 151},   // a bright background sets the blink bit
        {17, 0, 17},   // a foreground above 15 spills into the background bits
        {2, 16, 2},    // only the low four bits of the background count
        {15, 15, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console::makeAttribute(c.foreground, c.background), c.attribute)
            << c.foreground << " on " << c.background;
    }
}

TEST_F(ConsolePrimitives, SaveAndRestoreCopyWholePages) {
    // Page 0 starts from seed 1 and page 2 from seed 101, so the two differ at every offset and
    // the restore below cannot pass without copying.
    for (int p = 0; p < console::kPageCount; ++p) fillPage(p, static_cast<std::uint8_t>(p * 50 + 1));
    const console::VideoMemory before = console.memory();

    console::ScreenImage image{};
    ASSERT_EQ(console.saveScreen(image, 2), 0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), before.page(2)));

    ASSERT_EQ(console.restoreScreen(image, 0), 0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), console.memory().page(0)));
    // Only the 4000 bytes of the page move; the rest of the 4096 is left alone.
    EXPECT_TRUE(std::equal(before.page(0) + console::kPageBytes, before.page(1),
                           console.memory().page(0) + console::kPageBytes));
    // This range runs from page 1 to the end of the memory, so it also covers page 2, the source
    // of the save.
    EXPECT_TRUE(std::equal(before.page(1), before.bytes.data() + before.bytes.size(),
                           console.memory().page(1)));
}

TEST_F(ConsolePrimitives, BadPagesCopyNothing) {
    fillPage(0, 3);
    const console::VideoMemory before = console.memory();
    console::ScreenImage image;
    image.fill(0xA5);
    // -1 and 4 lie just outside the valid pages 0 to 3.
    for (std::int16_t page : {std::int16_t{-1}, std::int16_t{4}, std::int16_t{100}}) {
        EXPECT_EQ(console.saveScreen(image, page), -1) << page;
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](auto b) { return b == 0xA5; }));
        EXPECT_EQ(console.restoreScreen(image, page), -1) << page;
        EXPECT_EQ(console.memory().bytes, before.bytes);
    }
}

TEST_F(ConsolePrimitives, WriteDirectFollowsDisplayMemoryOrder) {
    console.setColours(14, 1);
    // Position and colours unlike those written below, so that the checks at the end would notice
    // a change to either.
    console.moveTo(3, 4);

    console.writeDirect("abc", 25, 78, 0x1F);
    EXPECT_EQ(cells(25, 78, 3), "abc");
    // Row 1 ends after one cell, and the next cell in memory is row 2, column 1, so the y lands
    // there.
    console.writeDirect("xy", 1, 80, 0x2E);
    EXPECT_EQ(cells(1, 80, 1), "x");
    EXPECT_EQ(cells(2, 1, 1), "y");
    EXPECT_EQ(console.cellAttribute(2, 1), 0x2E);
    console.writeDirect("q", 5, 5, 0x1F1);  // only the low byte
    EXPECT_EQ(console.cellAttribute(5, 5), 0xF1);

    // Neither the cursor nor the colours of the console services move.
    EXPECT_EQ(console.cursorRow(), 3);
    EXPECT_EQ(console.cursorColumn(), 4);
    EXPECT_EQ(console.foreground(), 14);
    EXPECT_EQ(console.background(), 1);
}

TEST_F(ConsolePrimitives, WriteDirectStaysInsidePageZero) {
    fillPage(0, 9);
    fillPage(1, 77);
    console::VideoMemory expected = console.memory();
    // Two cells fit at the end of the page, the rest is cut.
    console.writeDirect("abcdef", 25, 79, 0x70);
    // Row 25, column 79 is cell 24 * 80 + 78 = 1998, hence byte 3996; the page ends after byte
    // 3999.
    expected.page(0)[3996] = 'a';
    expected.page(0)[3997] = 0x70;
    expected.page(0)[3998] = 'b';
    expected.page(0)[3999] = 0x70;
    EXPECT_EQ(console.memory().bytes, expected.bytes);

    // Cells before the start of the page are left out, the rest written.
    console.writeDirect("uvw", 1, -1, 0x70);
    // Column -1 puts u at byte -4 and v at byte -2, both dropped, which leaves w at byte 0.
    expected.page(0)[0] = 'w';
    expected.page(0)[1] = 0x70;
    console.writeDirect("", 10, 10, 0x70);
    // Row 40 would start at byte 39 * 80 * 2 = 6240, inside page 1, whose pattern would show a
    // stray write.
    console.writeDirect("zz", 40, 1, 0x70);
    EXPECT_EQ(console.memory().bytes, expected.bytes);
}

TEST_F(ConsolePrimitives, NumbersTakeASignPositionAndATrailingBlank) {
    struct Case {
        int value;
        std::string shown;
    };
    const Case cases[] = {{7, " 7 "}, {0, " 0 "}, {-42, "-42 "}, {250, " 250 "}, {-32768, "-32768 "}};
    for (const Case& c : cases) {
        console.moveTo(4, 10);
        console.writeNumber(c.value);
        EXPECT_EQ(cells(4, 10, static_cast<int>(c.shown.size())), c.shown) << c.value;
        // The cursor stops after the trailing blank: 7 takes three cells and ends at column 13,
        // -32768 takes seven and ends at column 17.
        EXPECT_EQ(console.cursorColumn(), 10 + static_cast<int>(c.shown.size())) << c.value;
    }
}

TEST_F(ConsolePrimitives, TextTakesTheCurrentColoursWithBlink) {
    struct Case {
        int foreground, background, attribute;
    };
    // Unlike makeAttribute, this keeps only three bits of the background and takes blink from
    // foreground bit 16. So 17 on 1 gives 0x80 + 0x10 + 1 = 0x91, and 7 on 9 gives 0x17, not 0x97.
    const Case cases[] = {{14, 0, 14}, {15, 1, 31}, {17, 1, 0x91}, {31, 7, 0xFF}, {7, 9, 0x17}};
    for (const Case& c : cases) {
        console.setColours(c.foreground, c.background);
        console.moveTo(6, 1);
        console.write("x");
        EXPECT_EQ(console.cellAttribute(6, 1), c.attribute) << c.foreground << " on " << c.background;
    }
}

TEST_F(ConsolePrimitives, WriteLineEndsAtColumnOneOfTheNextRow) {
    console.moveTo(7, 30);
    console.writeLine("abc");
    EXPECT_EQ(cells(7, 30, 3), "abc");
    EXPECT_EQ(console.cursorRow(), 8);
    EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(ConsolePrimitives, TeletypeKeepsTheCellAttributeAndRingsForSeven) {
    // Plants an attribute that differs from the console's own colours, so the check can tell
    // keeping from recolouring.
    console.writeDirect(" ", 9, 9, 0x4E);
    console.moveTo(9, 9);
    console.teletype('k');
    EXPECT_EQ(cells(9, 9, 1), "k");
    EXPECT_EQ(console.cellAttribute(9, 9), 0x4E);
    EXPECT_EQ(console.cursorColumn(), 10);

    // Character 7 only rings: no cell is written and the cursor stays at column 10.
    const console::VideoMemory before = console.memory();
    console.teletype(7);
    EXPECT_EQ(terminal.bells(), 1);
    EXPECT_EQ(console.memory().bytes, before.bytes);
    EXPECT_EQ(console.cursorColumn(), 10);
}

TEST_F(ConsolePrimitives, ReadKeyGivesThePcPairAndShowsTheScreenFirst) {
    terminal.pushExtended(72);
    // The byte 0xC8 is 200, which as a signed char is -56; the raw 200 pushed next has to come out
    // as the same key.
    terminal.pushText("a\xC8");
    terminal.push({200, 0});  // a device that did not sign-extend
    console.writeDirect("seen", 1, 1, 7);

    EXPECT_EQ(console.readKey(), (Key{72, 1}));
    // Characters and attributes alternate, so seven bytes hold four characters and three
    // attributes. The literal is split because a hex escape would otherwise swallow the following
    // e.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(terminal.shown().data()), 7),
              std::string("s\x07" "e\x07" "e\x07" "n"));
    EXPECT_EQ(console.readKey(), (Key{97, 0}));
    EXPECT_EQ(console.readKey(), (Key{-56, 0}));
    EXPECT_EQ(console.readKey(), (Key{-56, 0}));
}

TEST_F(ConsolePrimitives, KeyReadyDoesNotConsume) {
    EXPECT_EQ(console.keyReady(), 0);
    terminal.pushText("q");
    // Ready is reported as -1, not 1, and asking twice gives the same answer because the key stays
    // queued.
    EXPECT_EQ(console.keyReady(), -1);
    EXPECT_EQ(console.keyReady(), -1);
    EXPECT_EQ(terminal.keysLeft(), 1u);
    EXPECT_EQ(console.readKey(), (Key{'q', 0}));
    EXPECT_EQ(console.keyReady(), 0);
}

TEST_F(ConsolePrimitives, WaitSecondsSleepsAndLeavesKeysQueued) {
    terminal.pushText("yn");
    const double start = terminal.clock();
    console.writeDirect("wait", 12, 1, 7);
    console.waitSeconds(2);
    EXPECT_DOUBLE_EQ(terminal.clock(), start + 2);
    EXPECT_EQ(terminal.keysLeft(), 2u);
    EXPECT_EQ(terminal.shown()[(11 * 80) * 2], 'w');  // shown before sleeping

    // Zero and negative times return without sleeping, so the clock stays where the first wait
    // left it.
    for (int seconds : {0, -3}) {
        console.waitSeconds(seconds);
        EXPECT_DOUBLE_EQ(terminal.clock(), start + 2) << seconds;
    }
    EXPECT_EQ(terminal.keysLeft(), 2u);
}

TEST_F(ConsolePrimitives, PauseSleepsAPartOfASecondAndLeavesKeysQueued) {
    terminal.pushText("y");
    const double start = terminal.clock();
    console.writeDirect("tone", 12, 1, 7);
    console.pause(0.3 / 18.2);
    // 0.3 / 18.2 is about 0.01648 seconds, within the tolerance around 0.0165.
    EXPECT_NEAR(terminal.clock() - start, 0.0165, 0.0001);
    EXPECT_EQ(terminal.shown()[(11 * 80) * 2], 't');  // shown before sleeping
    console.pause(0);
    console.pause(-1);
    EXPECT_NEAR(terminal.clock() - start, 0.0165, 0.0001);
    EXPECT_EQ(terminal.keysLeft(), 1u);
}

TEST_F(ConsolePrimitives, StartsWithTheDeviceScreenAndAHiddenCursor) {
    // A device of its own, because the image and cursor must be set before the console is
    // constructed; the fixture's console already exists.
    HeadlessTerminal device;
    device.startImage[0] = 'Z';
    device.startImage[1] = 0x1E;
    device.startCursor = {12, 34, true, console::CursorShape::Insert};
    Console started(device);
    EXPECT_EQ(started.cellCharacter(1, 1), 'Z');
    EXPECT_EQ(started.cellAttribute(1, 1), 0x1E);
    EXPECT_EQ(started.cursorRow(), 12);
    EXPECT_EQ(started.cursorColumn(), 34);
    // The device's cursor was visible: the console takes over its position but not its visibility.
    EXPECT_FALSE(started.cursor().visible);
}

}  // namespace
