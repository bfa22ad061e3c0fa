/*
 * Draws framed windows onto an in-memory 80 by 25 screen and checks the resulting characters,
 * colour attributes and argument values. The tests share a fixture that fills the screen with dots
 * in one known colour, passes a set of window arguments to the drawing call and reads the cells
 * back as text pictures or single bytes. The coordinates given to a window name its interior, so
 * its frame lies one cell outside them on each side. The growing animation is checked twice: as a
 * plain list of boxes, and through the screen it finally leaves behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless_terminal.h"
#include "console/windmake.h"
#include "support/picture.h"

namespace {

using console::WindowBox;
using testsupport::attributePicture;
using testsupport::picture;

constexpr std::uint8_t kBackground = 0x17;  // 7 on 1, under every window here

// Windows drawn over a screen of dots, so every cell a window or its shadow
// touches stands out.
struct DottedScreen {
    console::HeadlessTerminal terminal;
    // The console is built on the terminal, so the terminal has to stay declared first: members
    // are constructed in declaration order.
    console::Console console{terminal};

    DottedScreen() {
        for (int row = 1; row <= console::kRows; ++row) {
            console.writeDirect(std::string(console::kColumns, '.'), row, 1, kBackground);
        }
    }

    // Holds one set of drawing arguments, with defaults for a single-line frame, 0 on 7, shadowed
    // and not growing. The tests fill it with designated initializers, so it must remain an
    // aggregate, and initializers must follow the order of the fields.
    struct Call {
        int top, left, bottom, right;
        int style = 1, foreground = 0, background = 7, grow = 0, shadow = 1;
        std::string title = "";
    };
    // Draws and hands back the caller's variables as the call left them.
    Call draw(Call call) {
        // The call may change style, grow and shadow. It works on this function's own copy of the
        // arguments, and returning that copy is how a test sees the changes.
        console::drawWindow(console, call.top, call.left, call.bottom, call.right, call.style,
                            call.foreground, call.background, call.grow, call.shadow, call.title);
        return call;
    }

    const std::uint8_t* screen() const { return console.memory().page(0); }
    std::string glyphs(int top, int left, int bottom, int right) const {
        return picture(screen(), top, left, bottom, right);
    }
    std::string attributes(int top, int left, int bottom, int right) const {
        return attributePicture(screen(), top, left, bottom, right);
    }
    // Counts cells that differ from the initial fill in character or attribute. A shadow cell that
    // still shows a dot is counted through its attribute.
    int changedCells() const {
        int changed = 0;
        for (int row = 1; row <= console::kRows; ++row) {
            for (int column = 1; column <= console::kColumns; ++column) {
                if (console.cellCharacter(row, column) != '.' ||
                    console.cellAttribute(row, column) != kBackground) {
                    ++changed;
                }
            }
        }
        return changed;
    }
};

class Windows : public ::testing::Test, public DottedScreen {};

TEST_F(Windows, SmallWindowWithShadow) {
    // Interior rows 6 to 7 and columns 70 to 72 put the frame on rows 5 to 8 and columns 69 to 73.
    // The shadow takes columns 74 and 75 from row 6 to row 8, then row 9 from column 71 to 75, so
    // it starts one row down and two columns in.
    const Call after = draw({.top = 6, .left = 70, .bottom = 7, .right = 72});

    EXPECT_EQ(glyphs(4, 67, 10, 77),
              "|...........|\n"
              "|..┌───┐....|\n"
              "|..│   │....|\n"
              "|..│   │....|\n"
              "|..└───┘....|\n"
              "|...........|\n"
              "|...........|\n");
    // Letters are handed out in order of first appearance, so the same colours can have different
    // letters in different pictures. The legend at the end ties them down.
    EXPECT_EQ(attributes(4, 67, 10, 77),
              "|AAAAAAAAAAA|\n"
              "|AABBBBBAAAA|\n"
              "|AABBBBBCCAA|\n"
              "|AABBBBBCCAA|\n"
              "|AABBBBBCCAA|\n"
              "|AAAACCCCCAA|\n"
              "|AAAAAAAAAAA|\n"
              "A = 7 on 1\n"
              "B = 0 on 7\n"
              "C = 8 on 0\n");
    // 20 cells of window, 6 of shadow at the right and 5 below make 31.
    EXPECT_EQ(changedCells(), 4 * 5 + 3 * 2 + 5);  // nothing beyond window and shadow
    EXPECT_EQ(after.shadow, 1);
    EXPECT_EQ(after.style, 1);
}

TEST_F(Windows, ShadowKeepsTheShapesUnderIt) {
    // Both texts lie exactly on shadow cells, the first on the right strip and the second on the
    // bottom one. The shadow must replace their attribute with 8 on 0 and leave the characters.
    console.writeDirect("XY", 6, 74, 0x4E);
    console.writeDirect("pqrst", 9, 71, 0x4E);
    draw({.top = 6, .left = 70, .bottom = 7, .right = 72});
    EXPECT_EQ(glyphs(6, 74, 6, 75), "|XY|\n");
    EXPECT_EQ(glyphs(9, 71, 9, 75), "|pqrst|\n");
    EXPECT_EQ(console.cellAttribute(6, 74), 8);
    EXPECT_EQ(console.cellAttribute(9, 75), 8);
}

TEST_F(Windows, FrameCharactersOfEveryStyle) {
    struct Case {
        int style;
        // Top and bottom are separate because style 4 uses 223 above and 220 below. Left and right
        // share one value in all five styles.
        std::uint8_t topLeft, top, topRight, side, bottomLeft, bottom, bottomRight;
    };
    const Case cases[] = {
        {0, 32, 32, 32, 32, 32, 32, 32},         {1, 218, 196, 191, 179, 192, 196, 217},
        {2, 201, 205, 187, 186, 200, 205, 188},  {3, 214, 196, 183, 186, 211, 196, 189},
        {4, 219, 223, 219, 219, 219, 220, 219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // Each pass draws over the previous window in the same place, which works because all 4 by
        // 5 cells are rewritten.
        const Call after = draw({.top = 10, .left = 10, .bottom = 11, .right = 12, .style = c.style,
                                 .foreground = 15, .background = 1, .shadow = 0});
        EXPECT_EQ(after.style, c.style);
        for (int column = 10; column <= 12; ++column) {
            EXPECT_EQ(console.cellCharacter(9, column), c.top);
            EXPECT_EQ(console.cellCharacter(12, column), c.bottom);
            EXPECT_EQ(console.cellCharacter(10, column), ' ');
            EXPECT_EQ(console.cellCharacter(11, column), ' ');
        }
        EXPECT_EQ(console.cellCharacter(9, 9), c.topLeft);
        EXPECT_EQ(console.cellCharacter(9, 13), c.topRight);
        for (int row : {10, 11}) {
            EXPECT_EQ(console.cellCharacter(row, 9), c.side);
            EXPECT_EQ(console.cellCharacter(row, 13), c.side);
        }
        EXPECT_EQ(console.cellCharacter(12, 9), c.bottomLeft);
        EXPECT_EQ(console.cellCharacter(12, 13), c.bottomRight);
        EXPECT_EQ(attributes(9, 9, 12, 13),
                  "|AAAAA|\n|AAAAA|\n|AAAAA|\n|AAAAA|\nA = 15 on 1\n");
    }
}

TEST_F(Windows, UnknownStylesDrawBlanksAndBecomeZero) {
    // 5 is the first number past the known styles 0 to 4; the negative values cover the other end.
    for (int style : {7, 5, -1, -100}) {
        SCOPED_TRACE(style);
        const Call after = draw({.top = 3, .left = 3, .bottom = 3, .right = 5, .style = style,
                                 .shadow = 0});
        EXPECT_EQ(after.style, 0);
        EXPECT_EQ(glyphs(2, 2, 4, 6), "|     |\n|     |\n|     |\n");
        EXPECT_EQ(console.cellAttribute(2, 2), 0x70);
    }
}

TEST_F(Windows, OneRowWindowHasOneMiddleLine) {
    draw({.top = 5, .left = 20, .bottom = 5, .right = 23, .style = 2, .shadow = 0});
    EXPECT_EQ(glyphs(3, 18, 7, 26),
              "|.........|\n"
              "|.╔════╗..|\n"
              "|.║    ║..|\n"
              "|.╚════╝..|\n"
              "|.........|\n");
}

TEST_F(Windows, BackgroundUsesOnlyItsLowThreeBits) {
    draw({.top = 5, .left = 5, .bottom = 5, .right = 5, .foreground = 14, .background = 9,
          .shadow = 0});
    // 9 is binary 1001, and its low three bits give 1. The attribute is therefore 14 + 16 = 30,
    // with the top bit of the byte left clear.
    EXPECT_EQ(console.cellAttribute(5, 5), 14 + 1 * 16);
}

TEST_F(Windows, ShadowNeedsRoomRightOfTheWindow) {
    // The shadow would begin at right + 2, here column 81. With no column available it is dropped
    // entirely, bottom strip included, and the caller's shadow variable becomes 0.
    const Call blocked = draw({.top = 5, .left = 70, .bottom = 6, .right = 79});
    EXPECT_EQ(blocked.shadow, 0);
    EXPECT_EQ(changedCells(), 4 * 12);  // the window alone, its frame reaching column 80
}

TEST_F(Windows, ShadowCellsOffTheScreenAreLeftOut) {
    // right + 2 is column 80: the shadow goes there, never wrapping into column 1.
    const Call after = draw({.top = 20, .left = 60, .bottom = 24, .right = 78});
    EXPECT_EQ(after.shadow, 1);
    EXPECT_EQ(attributes(19, 79, 25, 80),
              "|AB|\n|AC|\n|AC|\n|AC|\n|AC|\n|AC|\n|AC|\n"
              "A = 0 on 7\nB = 7 on 1\nC = 8 on 0\n");
    for (int row = 20; row <= 25; ++row) {
        EXPECT_EQ(console.cellAttribute(row, 80), 8) << row;
        EXPECT_EQ(console.cellAttribute(row, 1), kBackground) << row;
    }
    // Row bottom + 2 would be row 26: not drawn, and nothing wraps onto row 1.
    EXPECT_EQ(attributes(1, 1, 1, 80), "|" + std::string(80, 'A') + "|\nA = 7 on 1\n");
}

TEST_F(Windows, TitleSitsNearTheMiddleRoundingHalvesToEven) {
    struct Case {
        int width;
        std::string title;
        std::string topLine;
    };
    // The number worked out for each title is the position of its opening bracket, counting the
    // left corner as 1: with 8, six line characters stand between corner and bracket.
    const Case cases[] = {
        // 22 cells: 11 - 2.5 = 8.5 goes down to 8
        {20, "Quit", "┌──────[Quit]────────┐"},
        // 23 cells: 11.5 - 2.5 = 9
        {21, "Quit", "┌───────[Quit]────────┐"},
        // 24 cells: 12 - 2.5 = 9.5 goes up to 10
        {22, "Quit", "┌────────[Quit]────────┐"},
        // the longest title that fits: the line's length less 5
        {20, "ABCDEFGHIJKLMNOPQ", "┌[ABCDEFGHIJKLMNOPQ]─┐"},
        // one more and the title is left out
        {20, "ABCDEFGHIJKLMNOPQR", "┌────────────────────┐"},
        {1, "", "┌─┐"},
        {1, "x", "┌─┐"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + " in " + std::to_string(c.width));
        // With left at 10, a right edge of 9 + width gives an interior of that many columns. The
        // top line is two cells longer, from column 9 to column 10 + width.
        draw({.top = 10, .left = 10, .bottom = 11, .right = 9 + c.width, .shadow = 0,
              .title = c.title});
        EXPECT_EQ(glyphs(9, 9, 9, 10 + c.width), "|" + c.topLine + "|\n");
    }
}

TEST(GrowingBoxes, OpenThreeColumnsAndOneRowAtATime) {
    // The centre is row 7, column 20. The first box is already one step out from it, and each side
    // stops at its final position: the left edge goes 17, 14, 11 and then 10 instead of 8.
    EXPECT_EQ(console::growingBoxes({5, 10, 9, 30}),
              (std::vector<WindowBox>{{6, 17, 8, 23}, {5, 14, 9, 26}, {5, 11, 9, 29},
                                      {5, 10, 9, 30}}));
    // Even sizes start from a centre two wide or two high.
    EXPECT_EQ(console::growingBoxes({5, 10, 8, 13}),
              (std::vector<WindowBox>{{5, 10, 8, 13}}));
    // The columns are full after one step, while the rows need three, from 6 and 7 out to 3 and
    // 10. The list runs until both directions are done.
    EXPECT_EQ(console::growingBoxes({3, 1, 10, 4}),
              (std::vector<WindowBox>{{5, 1, 8, 4}, {4, 1, 9, 4}, {3, 1, 10, 4}}));
    // A window no bigger than its centre is drawn once.
    EXPECT_EQ(console::growingBoxes({7, 7, 7, 7}), (std::vector<WindowBox>{{7, 7, 7, 7}}));
    // An inverted rectangle cannot grow into its corners; it is drawn once too.
    EXPECT_EQ(console::growingBoxes({5, 30, 9, 10}), (std::vector<WindowBox>{{5, 30, 9, 10}}));
    EXPECT_EQ(console::growingBoxes({9, 10, 5, 30}), (std::vector<WindowBox>{{9, 10, 5, 30}}));
}

TEST_F(Windows, GrownWindowEndsAsTheWindowItselfAndClearsGrow) {
    const Call grown = draw({.top = 5, .left = 10, .bottom = 9, .right = 30, .style = 4,
                             .grow = 1, .title = "Menu"});
    EXPECT_EQ(grown.grow, 0);
    EXPECT_EQ(grown.shadow, 1);

    DottedScreen plain;
    plain.draw({.top = 5, .left = 10, .bottom = 9, .right = 30, .style = 4, .title = "Menu"});
    // Comparing all 25 rows with a window drawn directly shows that the intermediate boxes leave
    // nothing behind, in the shadow area or elsewhere.
    EXPECT_EQ(attributes(1, 1, 25, 80), plain.attributes(1, 1, 25, 80));
    EXPECT_EQ(glyphs(1, 1, 25, 80), plain.glyphs(1, 1, 25, 80));

    // Drawing an inverted rectangle with grow on ends too.
    EXPECT_EQ(draw({.top = 9, .left = 10, .bottom = 5, .right = 30, .grow = 1}).grow, 0);
}

TEST_F(Windows, PopupIsAShadowedWindowWithoutTitle) {
    console::drawPopup(console, 6, 70, 7, 72, 1, 0, 7);
    DottedScreen plain;
    // The defaults of the argument set, style 1 and 0 on 7 with a shadow and no title, match the
    // values passed to the popup.
    plain.draw({.top = 6, .left = 70, .bottom = 7, .right = 72});
    EXPECT_EQ(attributes(1, 1, 25, 80), plain.attributes(1, 1, 25, 80));
    EXPECT_EQ(glyphs(1, 1, 25, 80), plain.glyphs(1, 1, 25, 80));
}

TEST_F(Windows, DrawingLeavesCursorAndColoursAlone) {
    console.setColours(14, 0);
    console.moveTo(2, 3);
    // Growing is switched on so that the intermediate boxes are covered too. The window's own
    // colours, 0 on 7, differ from the 14 on 0 set before, so a leak into the console's current
    // colours would show.
    draw({.top = 5, .left = 10, .bottom = 9, .right = 30, .grow = 1});
    EXPECT_EQ(console.cursorRow(), 2);
    EXPECT_EQ(console.cursorColumn(), 3);
    EXPECT_EQ(console.foreground(), 14);
    EXPECT_EQ(console.background(), 0);
}

}  // namespace
