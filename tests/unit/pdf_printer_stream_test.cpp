// The printer of rolvex-pdf: a stream's bytes to the pages and the strikes on them.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pdf/pdf.h"

namespace {

using pdf::kCondensedPitch;
using pdf::kPicaPitch;
using namespace std::string_literals;

// A page as the text of its lines: each strike at its column (its position
// over its pitch), a later strike in the same place replacing the earlier.
std::vector<std::string> pageText(const pdf::Page& page) {
    std::vector<std::string> lines;
    for (const pdf::Strike& s : page.strikes) {
        const int column = s.x / (s.condensed ? kCondensedPitch : kPicaPitch);
        if (static_cast<int>(lines.size()) <= s.line) lines.resize(s.line + 1);
        std::string& line = lines[s.line];
        if (static_cast<int>(line.size()) <= column) line.resize(column + 1, ' ');
        line[column] = static_cast<char>(s.code);
    }
    return lines;
}

struct Printed {
    std::vector<pdf::Page> pages;
    pdf::Overflow overflow;
};

Printed print(const std::string& stream, int linesPerPage = 63) {
    Printed printed;
    pdf::PrinterStream printer(linesPerPage, [&](const pdf::Page& page) { printed.pages.push_back(page); });
    // Fed in two pieces: a page does not depend on where the reads fall.
    const std::size_t half = stream.size() / 2;
    printer.feed(stream.data(), half);
    printer.feed(stream.data() + half, stream.size() - half);
    printer.finish();
    printed.overflow = printer.overflow();
    EXPECT_EQ(printer.pages(), static_cast<int>(printed.pages.size()));
    return printed;
}

std::vector<std::vector<std::string>> pagesText(const Printed& printed) {
    std::vector<std::vector<std::string>> pages;
    for (const pdf::Page& page : printed.pages) pages.push_back(pageText(page));
    return pages;
}

struct SheetCase {
    const char* what;
    std::string stream;
    std::vector<std::vector<std::string>> pages;
};

class SheetTest : public ::testing::TestWithParam<SheetCase> {};

TEST_P(SheetTest, PagesHoldTheStreamsLines) {
    EXPECT_EQ(pagesText(print(GetParam().stream)), GetParam().pages) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SheetTest,
    ::testing::Values(
        SheetCase{"lines without a form feed make one page", "AB\r\n  CD\r\n", {{"AB", "  CD"}}},
        SheetCase{"a form feed starts a page; its CR LF is the new page's first line",
                  "A\r\n\f\r\nB\r\n", {{"A"}, {"", "B"}}},
        SheetCase{"the closing form feed and its CR LF give no blank page", "A\r\n\f\r\n", {{"A"}}},
        SheetCase{"line ends after the last form feed make no page", "A\r\n\f\r\n\r\n\r\n", {{"A"}}},
        SheetCase{"two form feeds eject a blank sheet between", "A\f\fB", {{"A"}, {}, {"B"}}},
        SheetCase{"text after the last form feed makes a last page", "A\r\n\f\r\nB", {{"A"}, {"", "B"}}},
        SheetCase{"carriage return strikes the line again; blanks hide nothing",
                  "Name:\r      Smith\r\n", {{"Name: Smith"}}},
        SheetCase{"a line feed alone also starts the line at column 1", "ab\ncd\n", {{"ab", "cd"}}},
        SheetCase{"other control codes and DEL are dropped", "\x01" "A\x1b" "B\x7f" "C\tD\bE\x00" "F"s,
                  {{"ABCDEF"}}},
        SheetCase{"PC characters 128..255 are glyphs", "M\x81ller \xc9\xcd\xbb", {{"M\x81ller \xc9\xcd\xbb"}}},
        SheetCase{"an empty stream has no page", "", {}},
        SheetCase{"line ends and printer codes alone have no page", "\r\n\x0f\r\n\x12\r\n\r\n", {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PrinterStreamTest, CondensedPrintSetsSeventeenCharactersPerInch) {
    Printed printed = print("A\x0f" "BC\x12" "D\r\n\x0f" "E\r\n");
    ASSERT_EQ(printed.pages.size(), 1u);
    const auto& s = printed.pages[0].strikes;
    ASSERT_EQ(s.size(), 5u);
    // A at pica, B and C condensed after it, D at pica again; condensed print
    // goes on over the line end until code 18.
    const int expected[5][3] = {{0, 0, 0},
                                {0, kPicaPitch, 1},
                                {0, kPicaPitch + kCondensedPitch, 1},
                                {0, kPicaPitch + 2 * kCondensedPitch, 0},
                                {1, 0, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].line, expected[i][0]) << i;
        EXPECT_EQ(s[i].x, expected[i][1]) << i;
        EXPECT_EQ(s[i].condensed, expected[i][2] == 1) << i;
    }
    EXPECT_EQ(pdf::kLineUnits / kPicaPitch, 80);
    EXPECT_EQ(pdf::kLineUnits / kCondensedPitch, 136);
}

TEST(PrinterStreamTest, ALineWiderThanThePageWrapsAndIsCountedOnce) {
    struct Case {
        std::string stream;
        std::vector<std::string> lines;
        int wrapped;
    };
    const std::string x80(80, 'x'), w80(80, 'w'), c136(136, 'c');
    const Case cases[] = {
        {x80 + "\r\nnext", {x80, "next"}, 0},
        {x80 + "yz\r\nnext", {x80, "yz", "next"}, 1},
        {std::string(170, 'w') + "\r\n" + x80 + "!", {w80, w80, std::string(10, 'w'), x80, "!"}, 2},
        {"\x0f" + c136 + "\r\n", {c136}, 0},
        {"\x0f" + c136 + "d", {c136, "d"}, 1},
    };
    for (const Case& c : cases) {
        Printed printed = print(c.stream);
        ASSERT_EQ(printed.pages.size(), 1u) << c.stream;
        EXPECT_EQ(pageText(printed.pages[0]), c.lines) << c.stream;
        EXPECT_EQ(printed.overflow.wrappedLines, c.wrapped) << c.stream;
        EXPECT_EQ(printed.overflow.firstWrapPage, c.wrapped ? 1 : 0) << c.stream;
    }
}

std::string numberedLines(int first, int count) {
    std::string out;
    for (int n = first; n < first + count; ++n) out += "L" + std::to_string(n) + "\r\n";
    return out;
}

std::vector<std::string> numbered(int first, int count) {
    std::vector<std::string> lines;
    for (int n = first; n < first + count; ++n) lines.push_back("L" + std::to_string(n));
    return lines;
}

TEST(PrinterStreamTest, ASheetLongerThanThePageGoesOnOnANewPage) {
    // A full page and its closing form feed: no continuation, nothing reported.
    Printed full = print(numberedLines(1, 10) + "\f\r\n", 10);
    EXPECT_EQ(pagesText(full), (std::vector<std::vector<std::string>>{numbered(1, 10)}));
    EXPECT_EQ(full.overflow.longSheets, 0);

    // Sheet 2 of 25 lines on pages of 10: it takes pages 2 to 4; then sheet 3.
    Printed longSheet = print("A\f" + numberedLines(1, 25) + "\fB", 10);
    EXPECT_EQ(pagesText(longSheet), (std::vector<std::vector<std::string>>{
                                        {"A"}, numbered(1, 10), numbered(11, 10), numbered(21, 5), {"B"}}));
    EXPECT_EQ(longSheet.overflow.longSheets, 1);
    EXPECT_EQ(longSheet.overflow.firstLongPage, 2);

    // Two long sheets are two reports' worth, counted in one.
    Printed two = print(numberedLines(1, 12) + "\f" + numberedLines(1, 12), 10);
    EXPECT_EQ(two.pages.size(), 4u);
    EXPECT_EQ(two.overflow.longSheets, 2);
    EXPECT_EQ(two.overflow.firstLongPage, 1);
}

TEST(PrinterStreamTest, PaperHoldsEightyColumnsAndSixLinesPerInchInsideMargins) {
    struct Case {
        pdf::Paper paper;
        double width, height, left;
        int lines;
    };
    const Case cases[] = {{pdf::Paper::Letter, 612, 792, 14.4, 63}, {pdf::Paper::A4, 595.28, 841.89, 7.2, 67}};
    for (const Case& c : cases) {
        const pdf::PageGeometry g = pdf::pageGeometry(c.paper);
        EXPECT_NEAR(g.width, c.width, 0.01);
        EXPECT_NEAR(g.height, c.height, 0.01);
        EXPECT_NEAR(g.left, c.left, 1e-9);
        EXPECT_EQ(g.lines, c.lines);
        // 80 columns of 1/10 inch and the lines of 1/6 inch stay on the sheet.
        EXPECT_LE(g.left + 576, g.width);
        EXPECT_GE(g.top, 18);
        EXPECT_LE(g.top + g.lines * 12, g.height - 18);
    }
}

}  // namespace
