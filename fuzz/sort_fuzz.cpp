// Sort on a book of any bytes, on the field of any key of its menu: the book
// afterwards holds the same records (when it is rewritten, a last one held in
// more than half made whole with blanks, less than half kept as it was),
// only their order changed, and the open book has as many.
#include <algorithm>
#include <vector>

#include "console/headless_terminal.h"
#include "fuzz.h"
#include "mainscreen/mainscreen.h"
#include "sort/sort.h"

namespace {

std::vector<std::string> recordsOf(const std::string& book, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < count; ++n) {
        std::string r = book.substr(std::min(book.size(), n * 182), 182);
        r.resize(182, ' ');
        out.push_back(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    fuzz::Input in(data, size);
    const char key = static_cast<char>("CNISZPcnx\x1b"[in.byte() % 10]);
    const std::string book = in.rest();
    fuzz::writeWholeFile("FUZZ.adr", book);

    console::HeadlessTerminal terminal;
    mainscreen::Program p(terminal);
    p.books.add("FUZZ.adr");
    mainscreen::firstDrawing(p);
    const std::size_t count = static_cast<std::size_t>(p.book.lastRecord);
    const std::string before = fuzz::readWholeFile("FUZZ.adr");  // with the introductory record, if it got one
    terminal.push({key, 0});
    terminal.push({27, 0});  // whatever else it may ask
    try {
        sort::sortMenu(p);
    } catch (const console::HeadlessTerminal::OutOfKeys&) {
    }
    p.book.close();
    const std::string after = fuzz::readWholeFile("FUZZ.adr");
    // Untouched when nothing moved; else rewritten, the last record whole.
    FUZZ_CHECK(after == before || after.size() == std::max(before.size(), count * 182));
    FUZZ_CHECK(recordsOf(after, count) == recordsOf(before, count));
    const std::size_t whole = count * 182;
    FUZZ_CHECK((after.size() > whole ? after.substr(whole) : "") == (before.size() > whole ? before.substr(whole) : ""));
    FUZZ_CHECK(p.book.lastRecord == static_cast<std::int16_t>(count));
    return 0;
}
