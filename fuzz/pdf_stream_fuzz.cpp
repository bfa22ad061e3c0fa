// rolvex-pdf's printer fed any stream, in any number of reads, for either
// paper: every strike lands on its page and line, and the sheets do not depend
// on how the stream was cut.
#include <vector>

#include "fuzz.h"
#include "pdf/pdf.h"

namespace {

struct Sheets {
    std::vector<std::vector<pdf::Strike>> pages;
    pdf::Overflow overflow;
};

// Plays one stream through a fresh PrinterStream, so no state carries over between the runs that
// are compared. Sheets arrive through the callback, which copies the strikes of each page. The
// page count is checked and the overflow read only after finish(), when the stream has been told
// that no more bytes follow.
Sheets print(int lines, const std::vector<std::string>& reads) {
    Sheets out;
    pdf::PrinterStream stream(lines, [&](const pdf::Page& page) { out.pages.push_back(page.strikes); });
    for (const std::string& bytes : reads) stream.feed(bytes.data(), bytes.size());
    stream.finish();
    FUZZ_CHECK(stream.pages() == static_cast<int>(out.pages.size()));
    out.overflow = stream.overflow();
    return out;
}

bool same(const Sheets& a, const Sheets& b) {
    // The sizes are compared first, here and for each page, because the loops index b with
    // positions counted in a.
    if (a.pages.size() != b.pages.size()) return false;
    for (std::size_t p = 0; p < a.pages.size(); ++p) {
        if (a.pages[p].size() != b.pages[p].size()) return false;
        for (std::size_t i = 0; i < a.pages[p].size(); ++i) {
            const pdf::Strike& x = a.pages[p][i];
            const pdf::Strike& y = b.pages[p][i];
            // Order counts too: the same strikes recorded in another sequence make the sheets
            // differ.
            if (x.line != y.line || x.x != y.x || x.code != y.code || x.condensed != y.condensed) return false;
        }
    }
    return a.overflow.wrappedLines == b.overflow.wrappedLines && a.overflow.longSheets == b.overflow.longSheets &&
           a.overflow.firstWrapPage == b.overflow.firstWrapPage && a.overflow.firstLongPage == b.overflow.firstLongPage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const pdf::PageGeometry geometry = pdf::pageGeometry(in.byte() & 1 ? pdf::Paper::A4 : pdf::Paper::Letter);
    const std::size_t cut = in.byte();
    const std::string stream = in.rest();

    const Sheets whole = print(geometry.lines, {stream});
    for (const auto& page : whole.pages) {
        for (const pdf::Strike& s : page) {
            FUZZ_CHECK(s.line >= 0 && s.line < geometry.lines);
            const int pitch = s.condensed ? pdf::kCondensedPitch : pdf::kPicaPitch;
            // The whole cell must fit, not just its left edge, so the pitch of the strike's own
            // print width is added.
            FUZZ_CHECK(s.x >= 0 && s.x + pitch <= pdf::kLineUnits);
            FUZZ_CHECK(s.code > 32 && s.code != 127 && s.code != 255);  // a blank leaves no mark
        }
    }
    if (whole.overflow.wrappedLines > 0) FUZZ_CHECK(whole.overflow.firstWrapPage >= 1);
    // cut is one byte, 0 to 255, and may exceed the stream, where substr would throw. With 10
    // bytes and a cut of 200, at is 10 and the second read is empty.
    const std::size_t at = std::min(cut, stream.size());
    FUZZ_CHECK(same(print(geometry.lines, {stream.substr(0, at), stream.substr(at)}), whole));
    return 0;
}
