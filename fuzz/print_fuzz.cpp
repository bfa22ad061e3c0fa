// Each print layout on a book of any bytes, with any mask and a few copies:
// the printer stream stays well formed, every line ended by CR LF and none
// past the width in force (80 columns, 132 in condensed print).
#include <cstdlib>
#include <unistd.h>

#include "console/headless_terminal.h"
#include "fuzz.h"
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"
#include "print/layouts.h"

namespace {

void (*const kLayouts[])(print::LayoutRun&) = {print::printBookListing, print::printPocketBook,
                                                print::printLabels, print::printSingleRecord};

constexpr char kFormFeed = 12, kCondensedOn = 15, kCondensedOff = 18;

void checkStream(const std::string& stream) {
    int width = 80;
    std::size_t start = 0;
    while (start < stream.size()) {
        const std::size_t end = stream.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);  // the last line ended too
        const std::string_view line(stream.data() + start, end - start);
        if (line.size() == 1 && (line[0] == kFormFeed || line[0] == kCondensedOn || line[0] == kCondensedOff)) {
            if (line[0] == kCondensedOn) width = 132;
            if (line[0] == kCondensedOff) width = 80;
        } else {
            FUZZ_CHECK(line.size() <= static_cast<std::size_t>(width));
            // No control character of the printer inside a line of text.
            for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
        }
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    static const bool printerSet = [] {
        char* here = getcwd(nullptr, 0);
        setenv("ROLVEX_LPT1", (std::string(here) + "/printer.out").c_str(), 1);
        std::free(here);
        return true;
    }();
    (void)printerSet;
    fuzz::Input in(data, size);
    const int layout = in.byte() % 4;
    const int copies = in.number(1, 3);
    const int current = in.number(1, 40);
    // The mask as its prompt takes it: the record-field characters but the double quote.
    std::string mask;
    for (char c : in.take(in.number(0, 6)))
        if (c >= 32 && c < 127 && c != '"') mask += c;
    mask = storage::trimRight(storage::upper(mask));
    fuzz::writeWholeFile("FUZZ.adr", in.rest());
    fuzz::writeWholeFile("printer.out", "");

    console::HeadlessTerminal terminal;
    mainscreen::Program p(terminal);
    p.books.add("FUZZ.adr");
    mainscreen::firstDrawing(p);
    p.book.currentRecord = static_cast<std::int16_t>(std::min<int>(current, p.book.lastRecord));
    p.book.readRecord(p.book.currentRecord);
    p.print.mask = mask;
    p.print.maskFlag = mask.empty() ? 0 : 1;
    p.print.copies = static_cast<std::int16_t>(copies);
    {
        platform::PrinterJob job(1);
        FUZZ_CHECK(!job.failed());
        print::PrinterChannel out(job);
        const print::PageTable pages = layout == 1 ? print::buildPageTable(p) : print::PageTable{};
        print::LayoutRun run{p, out, print::dateText(p.console.today()), pages};
        for (int copy = 1; copy <= (layout == 3 ? 1 : copies); ++copy) kLayouts[layout](run);
        FUZZ_CHECK(out.flush());
        FUZZ_CHECK(job.finish());
    }
    p.book.close();
    checkStream(fuzz::readWholeFile("printer.out"));
    return 0;
}
