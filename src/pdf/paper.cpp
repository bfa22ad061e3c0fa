// The paper: its size, the printable area on it, and the locale's choice.
#include <cmath>
#include <cstdint>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

#include "pdf/pdf.h"

namespace pdf {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMinimumMargin = 0.25 * kPointsPerInch;

}  // namespace

PageGeometry pageGeometry(Paper paper) {
    PageGeometry g;
    if (paper == Paper::A4) {
        g.width = 210.0 / 25.4 * kPointsPerInch;
        g.height = 297.0 / 25.4 * kPointsPerInch;
    } else {
        g.width = 8.5 * kPointsPerInch;
        g.height = 11.0 * kPointsPerInch;
    }
    // The line centred, its left margin rounded down to whole columns at 10
    // per inch, so text tools that count columns from the sheet's edge count
    // the same columns as the printer.
    const double column = kPointsPerInch / 10;
    const double lineWidth = kPointsPerInch * kLineUnits / kUnitsPerInch;
    g.left = std::floor((g.width - lineWidth) / 2 / column) * column;
    const double linePitch = kPointsPerInch / kLinesPerInch;
    g.lines = static_cast<int>((g.height - 2 * kMinimumMargin) / linePitch);
    g.top = (g.height - g.lines * linePitch) / 2;
    return g;
}

Paper localePaper() {
    const char* name = setlocale(LC_PAPER, nullptr);
    const std::string_view locale = name ? name : "C";
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return Paper::Letter;
    // These items are 32-bit numbers in the place of the string pointer: only
    // the low word means anything.
    const auto number = [](nl_item item) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(nl_langinfo(item)));
    };
    const std::uint32_t height = number(_NL_PAPER_HEIGHT), width = number(_NL_PAPER_WIDTH);
    return height == 297 && width == 210 ? Paper::A4 : Paper::Letter;
}

}  // namespace pdf
