/*
 * Runs the console's field editor on scripted keys against a headless terminal and checks what it
 * returns, leaves in the text and draws. A test builds a Field, which queues a script of keys,
 * runs one edit to its terminating key and hands back the result code, the changed text and the
 * cursor seen at that last key. Bells, characters and colours are then read from the same Field,
 * so its terminal and console must outlive the edit. Later tests vary key timing, colours, cursor
 * shape, layout and page, and the last one checks the key numbering by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/field_editor.h"
#include "console/headless_terminal.h"
#include "support/picture.h"

namespace {

using console::CursorShape;
using console::CursorState;
using console::Key;

// Keys written as text: plain characters stand for themselves, <Name> for a
// named key and <#n> for the ordinary key with character code n.
std::vector<Key> parseKeys(const std::string& script) {
    // The second number tells the two kinds of key apart: 0 is an ordinary key with its character
    // code, 1 an extended key with its scan code. Tab is therefore {9, 0} while Shift+Tab is {15,
    // 1}.
    static const std::map<std::string, Key> named = {
        {"Esc", {27, 0}},      {"Enter", {13, 0}},    {"CtrlEnter", {10, 0}}, {"Tab", {9, 0}},
        {"BS", {8, 0}},        {"CtrlBS", {127, 0}},  {"CtrlA", {1, 0}},      {"CtrlC", {3, 0}},
        {"CtrlG", {7, 0}},     {"ShiftTab", {15, 1}}, {"Up", {72, 1}},        {"Down", {80, 1}},
        {"PgUp", {73, 1}},     {"PgDn", {81, 1}},     {"Left", {75, 1}},      {"Right", {77, 1}},
        {"Home", {71, 1}},     {"End", {79, 1}},      {"Ins", {82, 1}},       {"Del", {83, 1}},
        {"CtrlHome", {119, 1}}, {"CtrlEnd", {117, 1}}, {"F1", {59, 1}},       {"F10", {68, 1}},
        {"ShiftF1", {84, 1}},  {"CtrlF10", {103, 1}}, {"AltF1", {104, 1}},    {"AltF10", {113, 1}},
        {"AltF11", {139, 1}},  {"Null", {0, 0}},
    };
    std::vector<Key> keys;
    // Every '<' opens a name and needs its '>', so a literal '<' has to be written as <#60>.
    for (std::size_t at = 0; at < script.size(); ++at) {
        if (script[at] != '<') {
            // The step through unsigned char keeps bytes above 127 positive: "\xE1" in a script
            // becomes code 225, not -31.
            keys.push_back({static_cast<std::int16_t>(static_cast<unsigned char>(script[at])), 0});
            continue;
        }
        const std::size_t end = script.find('>', at);
        const std::string name = script.substr(at + 1, end - at - 1);
        if (name[0] == '#') {
            keys.push_back({static_cast<std::int16_t>(std::stoi(name.substr(1))), 0});
        } else {
            // at() throws on a name missing from the table, so a misspelt key fails the test
            // instead of being dropped from the script.
            keys.push_back(named.at(name));
        }
        // Leaves the index on the '>', and the loop's own increment then moves past it.
        at = end;
    }
    return keys;
}

// The 95 characters from blank to '~'. Code 127 stays out, as do control codes and everything from
// 128 up; a case that wants one of those typed adds it to the set itself.
std::string printable() {
    std::string set;
    for (int c = 32; c <= 126; ++c) set.push_back(static_cast<char>(c));
    return set;
}

// The field stands away from the screen's edges, so tests can look at the cells to its left and
// right for anything drawn outside it.
constexpr int kRow = 10;
constexpr int kColumn = 20;

// One field at row 10, column 20 of a fresh console.
struct Field {
    // Must be declared before the console, which is built on a reference to it: members are made
    // in this order and destroyed in reverse.
    console::HeadlessTerminal terminal;
    console::Console console{terminal};
    // Twice the tenth of a second within which refused keys share one bell, so by default the bell
    // count equals the number of refused keys.
    double typingInterval = 0.2;  // keys typed by hand, each refused one rings

    struct Run {
        int result;
        std::string text;
        CursorState cursorAtLastKey;  // as shown while the last key was awaited
    };

    // The text is taken by value because the editor changes it in place; the caller's string stays
    // as it was and the edited one comes back in Run. The remaining arguments default to a plain
    // field that Enter or Esc ends.
    Run edit(std::string text, const std::string& script, int keys = 1,
             const std::string& allowed = printable(), std::string layout = "",
             int attribute = 3, int page = 0) {
        // A blank in the layout is a place for one character of the text, so this default gives a
        // field as wide as the text with no fixed characters: 8 characters take columns 20 to 27.
        if (layout.empty()) layout.assign(text.size(), ' ');
        terminal.typingInterval = typingInterval;
        // The editor keeps reading until a terminating key, so the whole script has to be queued
        // before the call.
        for (const Key& key : parseKeys(script)) terminal.push(key);
        const int result = console::FieldEditor::edit(console, allowed, text, layout, kRow,
                                                      kColumn, attribute, page, keys);
        // Every script ends on its terminating key: keys left over mean the
        // editor stopped too early.
        EXPECT_EQ(terminal.keysLeft(), 0u) << "editing ended before the script did";
        // The cursor is asked of the terminal, not the console: by now the editor has put the
        // console's cursor back to where it was before the edit.
        return {result, text, terminal.shownCursor()};
    }

    // Reads the screen cells, not the edited string, and may start before the field or run past
    // its end to take in the neighbours.
    std::string shownText(int column, int length) const {
        std::string text;
        for (int k = 0; k < length; ++k) {
            text.push_back(static_cast<char>(console.cellCharacter(kRow, column + k)));
        }
        return text;
    }
};

// The last two members have defaults so that most rows can leave them out. The cursor is an index
// into the text and may equal its length, which is the place behind the last position.
struct Case {
    const char* name;
    std::string text;
    std::string script;
    std::string edited;
    int cursor;  // index while the terminating key was awaited
    int result;
    int bells;
    int keys = 1;
    std::string allowed = printable();
};

TEST(FieldEditor, KeyScripts) {
    const std::string digits = "0123456789";
    // Overwriting "abcdef" with <Right>X goes to index 1, replaces b and ends at 2. Inserting xyz
    // into "ab  " pushes out the two trailing blanks for x and y, then z finds b in the last place
    // and rings. With a positive keys value, a key ends the edit if its result is not above that
    // value: 20 admits F10 (20) but not Shift+F1, and 99 is held to 50, so Alt+F11 rings. The rows
    // with 0 and -5 accept results as high as 50 and 10. Literals such as "\xE1" "ab " are split
    // because a hex escape would swallow the a.
    const Case cases[] = {
        {"esc first keeps the text", "abc     ", "<Esc>", "abc     ", 0, 0, 0},
        {"enter first", "abc     ", "<Enter>", "abc     ", 0, 1, 0},
        {"overwrite three letters", "        ", "abc<Enter>", "abc     ", 3, 1, 0},
        {"overwrite in the middle", "abcdef", "<Right>X<Enter>", "aXcdef", 2, 1, 0},
        {"edits stay after esc", "        ", "xy<Esc>", "xy      ", 2, 0, 0},
        {"typing at the end beeps", "abcdefgh", "<End>z<Enter>", "abcdefgh", 8, 1, 1},
        {"case counts", "    ", "aA<Enter>", "A   ", 1, 1, 1, 1, "ABC"},
        {"letters refused among digits", "    ", "1a2<Enter>", "12  ", 2, 1, 1, 1, digits},
        {"ctrl+c, 200, nul and code 255 beep", "    ", "<CtrlC><#200><Null><#255><Enter>", "    ",
         0, 1, 4},
        {"a PC character beyond ASCII is typed where the set holds it", "    ",
         "<#129><#200><#255>a<Enter>", "\x81\xC8\xFF" "a", 4, 1, 0, 1,
         printable() + "\x81\xC8\xFF"},
        {"insert a PC character", "ab  ", "<Ins><#225><Enter>", "\xE1" "ab ", 1, 1, 0, 1,
         printable() + "\xE1"},
        {"a PC character the set lacks beeps, ctrl+c beeps whatever the set holds", "    ",
         "<#130><CtrlC>a<Enter>", "a   ", 1, 1, 2, 1, printable() + "\x03"},
        {"code 127 is ctrl+backspace, not a character", "abc ", "<Right><CtrlBS><Enter>", "  c ",
         1, 1, 0},

        {"insert before text", "abc     ", "<Ins>x<Enter>", "xabc    ", 1, 1, 0},
        {"insert in the middle", "abc     ", "<Right><Ins>xy<Enter>", "axybc   ", 3, 1, 0},
        {"insert into a full field beeps", "abcdefgh", "<Ins>x<Enter>", "abcdefgh", 0, 1, 1},
        {"insert until full", "ab  ", "<Ins>xyz<Enter>", "xyab", 2, 1, 1},
        {"ins twice is overwrite again", "abc ", "<Ins><Ins>x<Enter>", "xbc ", 1, 1, 0},

        {"left at 0 beeps", "abc", "<Left><Enter>", "abc", 0, 1, 1},
        {"right stops behind the last position", "abc", "<Right><Right><Right><Right><Enter>",
         "abc", 3, 1, 1},
        {"backspace at 0 does nothing quietly", "abc", "<BS><Enter>", "abc", 0, 1, 0},
        {"del at the end does nothing quietly", "abc", "<End><Del><Enter>", "abc", 3, 1, 0},
        {"del pulls the rest left", "abcdef", "<Right><Del><Enter>", "acdef ", 1, 1, 0},
        {"backspace removes before the cursor", "abcdef", "<Right><Right><Right><BS><Enter>",
         "abdef ", 2, 1, 0},
        {"home", "abcdef", "<End><Home><Enter>", "abcdef", 0, 1, 0},
        {"end behind the last non-blank", "ab  c   ", "<End><Enter>", "ab  c   ", 5, 1, 0},
        {"end on blanks", "        ", "<Right><Right><End><Enter>", "        ", 0, 1, 0},
        {"ctrl+backspace blanks up to the cursor", "abcdef", "<Right><Right><CtrlBS><Enter>",
         "   def", 2, 1, 0},
        {"ctrl+backspace at the end blanks all", "abcdef", "<Right><Right><Right><Right><Right>"
         "<Right><CtrlBS><Enter>", "      ", 6, 1, 0},
        {"ctrl+end blanks from the cursor", "abcdef", "<Right><Right><Right><CtrlEnd><Enter>",
         "abc   ", 3, 1, 0},
        {"ctrl+home blanks all and goes home", "abcdef", "<End><CtrlHome><Enter>", "      ", 0, 1,
         0},

        {"keys 1: up, tab and f1 beep", "ab", "<Up><Tab><F1><Enter>", "ab", 0, 1, 3},
        {"keys 1: esc still ends", "ab", "<Up><Esc>", "ab", 0, 0, 1},
        {"keys 8: up", "ab", "<Up>", "ab", 0, 5, 0, 8},
        {"keys 8: down", "ab", "<Down>", "ab", 0, 6, 0, 8},
        {"keys 8: ctrl+enter", "ab", "<CtrlEnter>", "ab", 0, 2, 0, 8},
        {"keys 8: shift+tab", "ab", "<ShiftTab>", "ab", 0, 4, 0, 8},
        {"keys 8: pgdn", "ab", "<PgDn>", "ab", 0, 8, 0, 8},
        {"keys 8: ctrl+g beeps", "ab", "<CtrlG><CtrlA><F1><PgUp>", "ab", 0, 7, 3, 8},
        {"keys 0: f10", "ab", "<F10>", "ab", 0, 20, 0, 0},
        {"keys 0: alt+f10", "ab", "<AltF10>", "ab", 0, 50, 0, 0},
        {"keys -5: ctrl+g", "ab", "<CtrlG>", "ab", 0, 9, 0, -5},
        {"keys -5: ctrl+a", "ab", "<CtrlA>", "ab", 0, 10, 0, -5},
        {"keys 20: f10 but not shift+f1", "ab", "<ShiftF1><F10>", "ab", 0, 20, 1, 20},
        {"keys 40: ctrl+f10 but not alt+f1", "ab", "<AltF1><CtrlF10>", "ab", 0, 40, 1, 40},
        {"keys 99 count as 50", "ab", "<AltF11><AltF1>", "ab", 0, 41, 1, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Field for each row, so bells, leftover keys and screen contents of one case cannot
        // reach the next.
        Field field;
        const Field::Run run = field.edit(c.text, c.script, c.keys, c.allowed);
        EXPECT_EQ(run.text, c.edited);
        EXPECT_EQ(run.result, c.result);
        // Adding the index to the start column works only because these cases use the all-blank
        // layout; fixed characters would shift the later positions.
        EXPECT_EQ(run.cursorAtLastKey.column, kColumn + c.cursor);
        EXPECT_EQ(field.terminal.bells(), c.bells);
        // The field on the screen shows the text as edited.
        EXPECT_EQ(field.shownText(kColumn, static_cast<int>(c.edited.size())), c.edited);
    }
}

// A paste into a full field: the refused keys of one burst (less than a tenth
// of a second apart) ring the bell once, not once per character.
TEST(FieldEditor, RefusedKeysOfOneBurstRingOnce) {
    struct Burst {
        const char* what;
        double interval;
        int refused;
        int bells;
    };
    // The 40 repeats at 50 ms last about two seconds and still ring once, so the tenth of a second
    // counts from the previous refused key, not from the last bell. At 150 ms each gap is long
    // enough for a new ring.
    for (const Burst& b : {Burst{"a paste of 5000 characters", 0.0, 5000, 1},
                           Burst{"a held key repeating every 50 ms", 0.05, 40, 1},
                           Burst{"keys typed 150 ms apart", 0.15, 6, 6}}) {
        SCOPED_TRACE(b.what);
        Field field;
        field.typingInterval = b.interval;
        // <End> puts the cursor behind the fourth letter, where overwriting has no position left,
        // so each x is refused.
        const Field::Run run =
            field.edit("full", "<End>" + std::string(static_cast<std::size_t>(b.refused), 'x') + "<Enter>");
        EXPECT_EQ(run.text, "full");
        EXPECT_EQ(field.terminal.bells(), b.bells);
    }
}

TEST(FieldEditor, FieldIsShownInReversedColours) {
    // The two halves of the attribute byte are swapped and the top bit of the outcome is cleared.
    // 0x9F becomes 0xF9 and then 0x79; 0x1E becomes 0xE1 and then 0x61.
    struct Case {
        int attribute, shown;
    };
    // Foreground and background change places; the blink bit goes.
    const Case cases[] = {{3, 48}, {112, 7}, {0x9F, 0x79}, {0x1E, 0x61}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        Field field;
        // Fills the row with dots in a colour of its own, so a field drawn one cell too far on
        // either side would show in the picture and in the text below.
        field.console.writeDirect(std::string(80, '.'), kRow, 1, 0x2A);
        field.edit("ab  ", "<Esc>", 1, printable(), "", c.attribute);
        EXPECT_EQ(testsupport::attributePicture(field.console.memory().page(0), kRow, kColumn - 1,
                                                kRow, kColumn + 4),
                  "|ABBBBA|\nA = 10 on 2\nB = " + testsupport::describeAttribute(
                                                      static_cast<std::uint8_t>(c.shown)) +
                      "\n");
        EXPECT_EQ(field.shownText(kColumn - 1, 6), ".ab  .");
    }
}

TEST(FieldEditor, TypedCharactersTakeTheFieldColours) {
    Field field;
    // Typing gives "ab  ", <Left> returns to index 1, and the inserted c pushes b right for "acb
    // ". The cells checked are thus a mix of typed, shifted and untouched ones, and 112 (0x70)
    // reversed is 7 for all of them.
    field.edit("    ", "ab<Left><Ins>c<Enter>", 1, printable(), "", 112);
    EXPECT_EQ(field.shownText(kColumn, 4), "acb ");
    for (int k = 0; k < 4; ++k) EXPECT_EQ(field.console.cellAttribute(kRow, kColumn + k), 7) << k;
}

TEST(FieldEditor, CursorShapeFollowsInsertMode) {
    struct Case {
        const char* script;
        CursorShape shape;
        int column;
    };
    // The fourth row shows that insert mode outlasts typing and <Del>; a second <Ins> ends it.
    const Case cases[] = {
        {"<Enter>", CursorShape::Overwrite, kColumn},
        {"a<Enter>", CursorShape::Overwrite, kColumn + 1},
        {"<Ins><Enter>", CursorShape::Insert, kColumn},
        {"<Ins>ab<Del><Enter>", CursorShape::Insert, kColumn + 2},
        {"<Ins><Ins><Enter>", CursorShape::Overwrite, kColumn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Field field;
        // Differs from the editing cursor in place and visibility, so the last check can tell a
        // restored cursor from one left behind by the editor.
        const CursorState before{25, 80, false, CursorShape::Insert};
        field.console.setCursor(before);
        const Field::Run run = field.edit("    ", c.script);
        EXPECT_TRUE(run.cursorAtLastKey.visible);
        EXPECT_EQ(run.cursorAtLastKey.shape, c.shape);
        EXPECT_EQ(run.cursorAtLastKey.row, kRow);
        EXPECT_EQ(run.cursorAtLastKey.column, c.column);
        EXPECT_EQ(field.console.cursor(), before);
    }
}

TEST(FieldEditor, LayoutPlacesThePositionsAndShowsItsFixedText) {
    struct Case {
        const char* script;
        int column;  // of the cursor at the last key
    };
    // Positions 0..3 stand at columns +1, +2, +4, +5; the place behind the
    // last one is the cell right of the area, +7.
    const Case cases[] = {
        {"<Enter>", kColumn + 1},
        {"<Right><Right><Enter>", kColumn + 4},
        {"9<Right><Right><Enter>", kColumn + 5},
        {"<End><Enter>", kColumn + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Field field;
        const Field::Run run = field.edit("12ab", c.script, 1, printable(), "[  -  ]");
        EXPECT_EQ(run.cursorAtLastKey.column, c.column);
    }
    // Inserting 9 turns "12a " into "912a", which the layout spreads as "[91-2a]". The bracket at
    // +6 has the field's reversed colour, 3 shown as 48, while the cell at +7 keeps the 7 of a
    // fresh console.
    Field field;
    const Field::Run run = field.edit("12a ", "<Ins>9<Enter>", 1, printable(), "[  -  ]");
    EXPECT_EQ(run.text, "912a");
    EXPECT_EQ(field.shownText(kColumn, 8), "[91-2a] ");
    EXPECT_EQ(field.console.cellAttribute(kRow, kColumn + 6), 48);
    EXPECT_EQ(field.console.cellAttribute(kRow, kColumn + 7), 7);
}

// Six blanks for four characters: position 4 has a blank of its own at +4, so the cursor goes
// there and not behind the area at +6. The spare blanks are still drawn in the field's colour.
TEST(FieldEditor, LayoutWithSpareBlanksPutsTheEndOnTheNextBlank) {
    Field field;
    const Field::Run run = field.edit("abcd", "<End><Enter>", 1, printable(), "      ");
    EXPECT_EQ(run.cursorAtLastKey.column, kColumn + 4);
    EXPECT_EQ(field.shownText(kColumn, 6), "abcd  ");
    EXPECT_EQ(field.console.cellAttribute(kRow, kColumn + 5), 48);
}

TEST(FieldEditor, OtherPagesAreDrawnOnPageZero) {
    Field field;
    // A copy, not a reference, since the edit that follows draws into the console's memory.
    const console::VideoMemory before = field.console.memory();
    field.edit("xy", "<Enter>", 1, printable(), "", 3, 2);
    EXPECT_EQ(field.shownText(kColumn, 2), "xy");
    // Compares from the start of page 1 to the end of video memory, so a stray write to page 2,
    // the one asked for, or to another later page would be found.
    EXPECT_TRUE(std::equal(before.page(1), before.bytes.data() + before.bytes.size(),
                           field.console.memory().page(1)));
}

TEST(EditorCode, OrdinaryKeysByByteExtendedByMinusTheScanCode) {
    EXPECT_EQ(console::editorCode({13, 0}), 13);
    // A negative character code is read as an unsigned byte: -56 is 256 - 56 = 200. The negative
    // numbers are thereby left to extended keys, which keeps Up (-72) apart from the letter H
    // (72).
    EXPECT_EQ(console::editorCode({-56, 0}), 200);
    EXPECT_EQ(console::editorCode({-1, 0}), 255);
    EXPECT_EQ(console::editorCode({72, 1}), -72);
    EXPECT_EQ(console::editorCode({113, 1}), -113);
}

}  // namespace
