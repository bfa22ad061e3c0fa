// rolvex-pdf: a printer stream laid out as the sheets a dot-matrix printer
// gives, and those sheets written as one PDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdf {

// Positions along a line in 1/170 inch: both pitches are whole steps of it.
inline constexpr int kUnitsPerInch = 170;
inline constexpr int kPicaPitch = 17;       // 10 characters per inch
inline constexpr int kCondensedPitch = 10;  // 17 characters per inch (after code 15)
inline constexpr int kLinesPerInch = 6;
// The printable line: 80 columns at 10 characters per inch.
inline constexpr int kLineUnits = 8 * kUnitsPerInch;

enum class Paper { Letter, A4 };

// Where the printable area sits on a sheet of the paper, in points.
struct PageGeometry {
    double width = 0, height = 0;   // the sheet
    double left = 0, top = 0;       // where column 1 of line 1 starts
    int lines = 0;                  // lines the page holds at 6 per inch
};
PageGeometry pageGeometry(Paper paper);

// One character struck on a page.
struct Strike {
    int line;            // 0 is the top line of the page
    int x;               // left edge, in units from the left margin
    std::uint8_t code;   // PC character code
    bool condensed;
};

struct Page {
    std::vector<Strike> strikes;  // in the order the head struck them
};

// What the page could not hold as the stream had it: reported once each.
struct Overflow {
    int wrappedLines = 0;    // stream lines wider than the page
    int firstWrapPage = 0;
    int longSheets = 0;      // sheets with more lines than the page
    int firstLongPage = 0;
};

// The printer: reads a stream's bytes and hands on each page it finishes.
// Form feed ends a page; CR returns to the start of the line; LF moves down a
// line and back to its start, as on the usual dot-matrix printers; code 15
// starts condensed print and code 18 ends it; other control codes are dropped.
class PrinterStream {
public:
    PrinterStream(int linesPerPage, std::function<void(const Page&)> pageDone);

    void feed(const char* data, std::size_t size);
    // The end of the stream: text after the last form feed makes a last
    // page; line ends alone do not.
    void finish();

    int pages() const { return pages_; }
    const Overflow& overflow() const { return overflow_; }

private:
    void strike(std::uint8_t code);
    void lineFeed();
    void endPage();

    int linesPerPage_;
    std::function<void(const Page&)> pageDone_;
    Page page_;
    int pages_ = 0;
    int line_ = 0;
    int x_ = 0;
    bool condensed_ = false;
    bool lineWrapped_ = false;   // this stream line has wrapped already
    bool sheetLong_ = false;     // this sheet has run past a page already
    Overflow overflow_;
};

// No font that draws the PC character set: the message names it and the package.
struct FontError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Receives the PDF's bytes; false means they could not be written (errno says why).
using PdfSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// One PDF document: pages drawn by cairo in a monospaced font from fontconfig
// (DejaVu Sans Mono) that has every glyph of the PC character set.
class PdfDocument {
public:
    // Throws FontError when no such font is installed.
    PdfDocument(Paper paper, PdfSink sink);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void addPage(const Page& page);
    // Writes the rest of the document; returns "" or the reason it failed.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The output named by -o. A regular file or a new name: a temporary file
// beside it (beside the file a symbolic link names, the link staying),
// renamed over it only when complete, so an interrupted run never leaves half
// a PDF under the name. A FIFO or a character device, or a link to one, is
// written in place and stays what it is; anything else is refused.
class OutputFile {
public:
    // Throws std::runtime_error("<file>: <reason>") when it cannot be created.
    explicit OutputFile(std::string name);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool write(const unsigned char* data, std::size_t size);
    // Syncs and renames; throws std::runtime_error("<file>: <reason>").
    void commit();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string target_;  // the file renamed over: name_, or what its link names
    std::string temporary_;
    int fd_ = -1;
    bool inPlace_ = false;
};

// Writes all of it to fd, again after an interruption; false with errno on failure.
bool writeAll(int fd, const unsigned char* data, std::size_t size);

// The temporary file to remove should a signal end the program.
void removeOnSignal(const std::string& path);

// The paper of the locale (LC_PAPER): A4 when it says A4; letter otherwise,
// and for the C and POSIX locales, which name no country's paper.
Paper localePaper();

}  // namespace pdf
