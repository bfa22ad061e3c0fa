// The printer: bytes of a printer stream to the pages they put on paper.
#include <utility>

#include "pdf/pdf.h"

namespace pdf {

namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kCondensedOn = 15;
constexpr std::uint8_t kCondensedOff = 18;
constexpr std::uint8_t kDelete = 127;

// A blank moves the head and leaves no mark, so it never hides what it
// passes over on an overprinted line.
bool leavesNoMark(std::uint8_t code) { return code == ' ' || code == 255; }

}  // namespace

PrinterStream::PrinterStream(int linesPerPage, std::function<void(const Page&)> pageDone)
    : linesPerPage_(linesPerPage), pageDone_(std::move(pageDone)) {}

void PrinterStream::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto code = static_cast<std::uint8_t>(data[i]);
        switch (code) {
            case kCarriageReturn: x_ = 0; break;
            case kLineFeed: lineFeed(); break;
            case kFormFeed:
                endPage();
                line_ = 0;
                x_ = 0;
                lineWrapped_ = false;
                sheetLong_ = false;
                break;
            case kCondensedOn: condensed_ = true; break;
            case kCondensedOff: condensed_ = false; break;
            default:
                if (code >= 32 && code != kDelete) strike(code);
                break;
        }
    }
}

void PrinterStream::finish() {
    if (!page_.strikes.empty()) endPage();
}

void PrinterStream::lineFeed() {
    ++line_;
    x_ = 0;
    lineWrapped_ = false;
}

void PrinterStream::strike(std::uint8_t code) {
    const int pitch = condensed_ ? kCondensedPitch : kPicaPitch;
    if (x_ + pitch > kLineUnits) {
        if (!lineWrapped_) {
            lineWrapped_ = true;
            if (overflow_.wrappedLines++ == 0) overflow_.firstWrapPage = pages_ + 1;
        }
        ++line_;
        x_ = 0;
    }
    // Only a mark moves the sheet on: lines fed past the bottom with nothing
    // printed below them make no page.
    if (!leavesNoMark(code)) {
        while (line_ >= linesPerPage_) {
            if (!sheetLong_) {
                sheetLong_ = true;
                if (overflow_.longSheets++ == 0) overflow_.firstLongPage = pages_ + 1;
            }
            const int below = line_ - linesPerPage_;
            endPage();
            line_ = below;
        }
        page_.strikes.push_back({line_, x_, code, condensed_});
    }
    x_ += pitch;
}

void PrinterStream::endPage() {
    pageDone_(page_);
    ++pages_;
    page_.strikes.clear();
}

}  // namespace pdf
