// The book listing, the pocket book, labels and the single record, byte for
// byte as they reach the printer.
#include "print/layouts.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "mainscreen/mainscreen.h"
#include "print/print.h"

namespace print {

namespace {

using storage::AddressRecord;

constexpr char kFormFeed = 12;
// The pocket book's rows are 104 columns wide, more than a normal line of 80, so it prints
// condensed and switches the pitch back when it is done.
constexpr char kCondensedOn = 15;
constexpr char kCondensedOff = 18;
// Compared only after a whole block or a whole pair of pages, so a sheet may run past it: a
// listing block of six lines begun at 55 ends at 61.
constexpr int kSheetLines = 55;
constexpr int kPageLines = 12;

constexpr std::string_view kCutLine =
    "+-------------------- cut here --------------------|"
    "-------------------- cut here ---------------------+";
// Its two halves are 52 characters each, so its bar and its last corner stand exactly over the
// bars that rowEnd puts in columns 52 and 104.
static_assert(kCutLine.size() == 104);

std::string_view field(const AddressRecord& r, int i) { return r.field(i); }
// An empty text counts as blank too, since the search finds nothing in it either.
bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Between records the screen may be shown (so keys stay queued and nothing
// looks hung); the printer is waited on only while it takes the bytes.
void keepScreenAlive(LayoutRun& run) { run.p.console.presentIfDue(); }

// Reads record r into recordBuffer; true when it passes the mask.
bool readPassing(LayoutRun& run, std::int16_t r) {
    // The mask is tested against recordBuffer, so the read has to come first; the layouts then
    // print from that same buffer.
    run.p.book.readRecord(r);
    return maskMatches(run.p);
}

// A record takes from two lines (the name and the rule) to six. Each line ended here adds one to
// lineCounter, from which printBookListing decides on a new sheet, so a line added to the block
// must be counted as well.
void bookBlock(LayoutRun& run, const AddressRecord& r, int number) {
    auto& out = run.out;
    auto& lines = run.p.print.lineCounter;
    out.print(field(r, storage::Name));
    out.moveTo(30);
    out.print("Code: ");
    out.print(field(r, storage::Code));
    out.moveTo(72);
    // The record's own number in the book, not a running count: under a mask the printed numbers
    // skip.
    out.print("[" + std::to_string(number) + "]");
    out.endLine();
    ++lines;
    for (int i : {storage::Address1, storage::Address2}) {
        if (blank(field(r, i))) continue;
        out.print("  ");
        out.print(field(r, i));
        out.endLine();
        ++lines;
    }
    // City or state brings this line; a zip alone does not.
    if (!blank(field(r, storage::City)) || !blank(field(r, storage::State))) {
        out.print("  ");
        out.print(field(r, storage::City));
        out.print("  ");
        out.print(field(r, storage::State));
        out.print(" - ");
        out.print(field(r, storage::Zip));
        out.endLine();
        ++lines;
    }
    if (!blank(field(r, storage::Phone)) || !blank(field(r, storage::Comment))) {
        out.print("  ");
        out.print(field(r, storage::Phone));
        out.moveTo(30);
        out.print(field(r, storage::Comment));
        out.endLine();
        ++lines;
    }
    out.print(std::string(79, '-'));
    out.endLine();
    ++lines;
}

// The pocket book's rows: separators in columns 1, 52 and 104.
void rowEnd(PrinterChannel& out) {
    // moveTo only pads and never cuts, so the text before must end by column 51; a longer one
    // pushes both bars to the right.
    out.moveTo(52);
    out.print("|");
    out.moveTo(103);
    out.print(" |");
    out.endLine();
}

void emptyRow(PrinterChannel& out) {
    out.print("|");
    rowEnd(out);
}

void cutLine(PrinterChannel& out) {
    out.print(kCutLine);
    out.endLine();
}

// "|", then text from column 10, then the row end.
void titleRow(PrinterChannel& out, std::string_view text) {
    out.print("|");
    out.moveTo(10);
    out.print(text);
    rowEnd(out);
}

// "- 7 -": the number as signed decimal text, a blank standing for the plus.
std::string pageNumber(int n) { return "-" + std::string(n < 0 ? "" : " ") + std::to_string(n) + " -"; }

}  // namespace

std::string dateText(const console::Date& date) {
    char text[16];
    // The remainders bound each number's digits, so the text always fits the 16 characters.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.month % 100, date.day % 100,
                  date.year % 10000);
    return text;
}

std::string pocketEntry(const AddressRecord& record) {
    const std::string name = storage::trimRight(field(record, storage::Name));
    const std::string phone = storage::trimRight(field(record, storage::Phone));
    // Name, periods and phone share 45 columns, and the three blanks make 48, which is what half a
    // row holds. A name of 20 and a phone of 12 get 13 periods; two empty fields get 43, and texts
    // of 45 or more get none.
    const int periods = std::min(45 - static_cast<int>(name.size() + phone.size()), 43);
    return " " + name + " " + std::string(static_cast<std::size_t>(std::max(periods, 0)), '.') +
           " " + phone;
}

PageTable buildPageTable(mainscreen::Program& p) {
    PageTable table;
    table.pages = p.book.lastRecord / kPageLines + 1;
    // Pages are printed in pairs, so an odd count would leave the middle page out. With 24
    // records, 24 / 12 + 1 gives 3, rounded up to 4.
    if (table.pages % 2 != 0) ++table.pages;
    // The table has more lines than the book has records, so next stays in range even when every
    // record passes. Lines not filled stay empty and print as blank rows.
    table.lines.assign(static_cast<std::size_t>(table.pages) * kPageLines, std::string());
    std::size_t next = 0;  // records that do not pass leave no gap
    const std::int16_t last = p.book.lastRecord;
    for (std::int16_t r = 1; r <= last; ++r) {
        p.book.readRecord(r);
        if (maskMatches(p)) table.lines[next++] = pocketEntry(p.book.recordBuffer);
        p.console.presentIfDue();
    }
    return table;
}

void printBookListing(LayoutRun& run) {
    auto& out = run.out;
    auto& options = run.p.print;
    out.moveTo(23);
    out.print("            Rolvex        ");
    out.endLine();
    out.moveTo(23);
    out.print("      Personal Phone Book. ");
    out.endLine();
    out.moveTo(23);
    out.print("Containing addresses from ");
    out.print(mainscreen::pcBookName(run.p.books.active()));
    out.endLine();
    out.moveTo(23);
    out.print("         Date: ");
    out.print(run.date);
    out.endLine();
    if (options.maskFlag == 1) {
        out.moveTo(28);
        out.print("All occurances of ");
        out.print(options.mask);
        out.endLine();
    }
    out.print(std::string(79, '='));
    out.endLine();
    out.endLine();
    // The heading is seven lines with the mask line and six without; counting starts at 7 in both
    // cases.
    options.lineCounter = 7;

    const std::int16_t last = run.p.book.lastRecord;
    for (std::int16_t r = 1; r <= last && !out.failed(); ++r) {
        if (readPassing(run, r)) {
            bookBlock(run, run.p.book.recordBuffer, r);
            // A block is never split: the sheet ends only after a whole one.
            if (options.lineCounter > kSheetLines) {
                out.controlLine(kFormFeed);
                options.lineCounter = 0;
            }
        }
        keepScreenAlive(run);
    }
    out.controlLine(kFormFeed);
}

void printPocketBook(LayoutRun& run) {
    auto& out = run.out;
    auto& lines = run.p.print.lineCounter;
    const PageTable& table = run.pages;

    out.setWidth(132);
    out.controlLine(kCondensedOn);
    cutLine(out);
    for (int i = 0; i < 3; ++i) emptyRow(out);
    out.print("|");
    out.print("    Personal Pocket Phone Book for ");
    out.print(mainscreen::pcBookName(run.p.books.active()));
    rowEnd(out);
    emptyRow(out);
    titleRow(out, "       As of " + run.date);
    emptyRow(out);
    if (run.p.print.maskFlag == 1)
        titleRow(out, "   All occurances of " + run.p.print.mask);
    else
        emptyRow(out);
    emptyRow(out);
    emptyRow(out);
    titleRow(out, "    Brevant Computer Services");
    titleRow(out, "            Rolvex");
    emptyRow(out);
    // The cover's 14 lines so far are the cut line and 13 rows. The mask row is printed empty when
    // there is no mask, so the count holds either way.
    lines = 14;
    cutLine(out);
    ++lines;

    // Page 1 beside the last page, page 2 beside the last but one: a folded booklet.
    int right = table.pages;
    // With 4 pages the pairs are 1 and 4, then 2 and 3. This relies on the even page count from
    // buildPageTable.
    for (int left = 1; left <= table.pages / 2 && !out.failed(); ++left) {
        for (int k = 1; k <= kPageLines; ++k) {
            out.print("| ");
            out.print(table.line(left, k));
            out.moveTo(52);
            out.print("|  ");
            out.print(table.line(right, k));
            out.moveTo(103);
            out.print(" |");
            out.endLine();
            ++lines;
        }
        out.print("|");
        out.moveTo(24);
        out.print(pageNumber(left));
        out.moveTo(52);
        out.print("|");
        out.moveTo(75);
        out.print(pageNumber(right));
        out.moveTo(103);
        out.print(" |");
        out.endLine();
        ++lines;
        cutLine(out);
        ++lines;
        --right;
        // A pair takes 14 lines: 12 entries, the page numbers and the cut line. After the cover's
        // 15 the counter goes 29, 43, 57, so the first sheet holds three pairs; a later one starts
        // at 1 and holds four.
        if (lines > kSheetLines) {
            lines = 1;
            out.controlLine(kFormFeed);
            cutLine(out);  // the top border of the new sheet
        }
        keepScreenAlive(run);
    }
    // Reached after a printer failure too; the channel then drops these bytes instead of sending
    // them.
    out.controlLine(kCondensedOff);
    out.controlLine(kFormFeed);
    out.setWidth(80);
}

void printLabels(LayoutRun& run) {
    auto& out = run.out;
    const std::int16_t last = run.p.book.lastRecord;
    for (std::int16_t r = 1; r <= last && !out.failed(); ++r) {
        const AddressRecord& rec = run.p.book.recordBuffer;
        // rec refers to the buffer itself, so readPassing must stay first in the condition: the
        // tests after it then see record r and not the one before.
        if (readPassing(run, r) && !blank(field(rec, storage::Name)) &&
            !blank(field(rec, storage::City)) && !blank(field(rec, storage::State))) {
            // Blank address lines are printed too: each label is then six lines, four of text and
            // two empty, and the labels keep their distance on the paper.
            for (int i : {storage::Name, storage::Address1, storage::Address2}) {
                out.print(field(rec, i));
                out.endLine();
            }
            out.print(field(rec, storage::City));
            out.print(" ");
            out.print(field(rec, storage::State));
            out.print(" ");
            out.print(field(rec, storage::Zip));
            out.endLine();
            out.endLine();
            out.endLine();
        }
        keepScreenAlive(run);
    }
}

// Ignores the mask and lineCounter and sends no form feed. Without a valid current record the form
// is printed with a blank record's fields.
void printSingleRecord(LayoutRun& run) {
    auto& out = run.out;
    auto& book = run.p.book;
    // The record on the form, whatever the buffer was last used for.
    if (book.currentRecord >= 1 && book.currentRecord <= book.lastRecord)
        book.readRecord(book.currentRecord);
    else
        book.recordBuffer = AddressRecord::blank();
    // A reference to the buffer, not a copy, so nothing may read another record before the last
    // field is printed.
    const AddressRecord& r = book.recordBuffer;

    out.print("Address found in ");
    out.print(mainscreen::pcBookName(run.p.books.active()));
    out.print("   As of ");
    out.print(run.date);
    out.endLine();
    out.endLine();
    out.print("   Name: ");
    out.print(field(r, storage::Name));
    out.moveTo(37);
    out.print("Code: ");
    out.print(field(r, storage::Code));
    out.endLine();
    out.endLine();
    out.print("Address: ");
    out.print(field(r, storage::Address1));
    out.endLine();
    out.print("         ");
    out.print(field(r, storage::Address2));
    out.endLine();
    out.print("         ");
    out.print(field(r, storage::City));
    out.moveTo(31);
    out.print(field(r, storage::State));
    out.print(" - ");
    out.print(field(r, storage::Zip));
    out.endLine();
    out.endLine();
    out.print("  Phone: ");
    out.print(field(r, storage::Phone));
    out.endLine();
    out.print(field(r, storage::Comment));
    out.endLine();
}

}  // namespace print
