// The Print command: its menu, the mask and copies prompts, the choice of a
// ready printer, and the layout chosen, sent as one job.
#include "print/print.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "console/field_editor.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"
#include "print/layouts.h"

namespace print {

namespace {

using mainscreen::Next;
using mainscreen::Program;
namespace colour = mainscreen::colour;

constexpr console::Key kEscape{27, 0};
constexpr mainscreen::RingNeighbours kPrintRing{Next::Sort, Next::Install};

constexpr int kMenuColumn = 56;
constexpr int kPrinters = 3;

// The mask takes the record-field characters but the double quote.
constexpr std::string_view kMaskCharacters = mainscreen::kRecordFieldCharacters.substr(0, 94);
static_assert(mainscreen::kRecordFieldCharacters[94] == '"');

// The menu's entries in the order the key is matched against them.
struct Layout {
    char letter;
    int row;
    std::string_view entry;  // also its highlighted form, blank-filled
    bool asksOptions;        // the single record asks for neither mask nor copies
    bool buildsPageTable;
    void (*print)(LayoutRun&);
};
constexpr std::array<Layout, 4> kLayouts = {{
    {'B', 6, "Book  ", true, false, printBookListing},
    {'P', 7, "Pocket", true, true, printPocketBook},
    {'L', 8, "Labels", true, false, printLabels},
    {'R', 9, "Record", false, false, printSingleRecord},
}};

constexpr std::array<std::string_view, 5> kMaskHelp = {
    "If you like, you may specify a print", "Mask.  If you do, only those records",
    "in which the Mask is found will be",   "printed.  Only the Name and Code ",
    "are searched.",
};

const Layout* layoutFor(console::Key key) {
    if (key.extended != 0) return nullptr;
    for (const Layout& layout : kLayouts) {
        if (key.code == layout.letter || key.code == layout.letter - 'A' + 'a') return &layout;
    }
    return nullptr;
}

// LPT1 when it is ready, else the first of LPT2 and LPT3 that is; when none
// is, LPT1 with its own status.
void choosePrinter(mainscreen::PrintOptions& options) {
    options.printer = 1;
    platform::PrinterReadiness first = platform::printerReadiness(1);
    options.printerStatus = first.status;
    options.printerProblem = std::move(first.problem);
    for (int n = 2; n <= kPrinters && options.printerStatus != 0; ++n) {
        if (platform::printerStatus(n) == 0) {
            options.printer = static_cast<std::int16_t>(n);
            options.printerStatus = 0;
            options.printerProblem.clear();
        }
    }
    options.printerName = "LPT" + std::to_string(options.printer) + ":";
}

// The number the digits of the field form, blanks between them ignored; at least 1.
std::int16_t copiesFrom(std::string_view field) {
    int copies = 0;
    for (char c : field) {
        if (c >= '0' && c <= '9') copies = copies * 10 + (c - '0');
    }
    return static_cast<std::int16_t>(copies == 0 ? 1 : copies);
}

void drawMenu(console::Console& c) {
    console::drawPopup(c, 6, kMenuColumn, 9, 61, 1, 0, 7);
    for (const Layout& layout : kLayouts) {
        c.writeDirect(storage::trimRight(layout.entry), layout.row, kMenuColumn, colour::kPopup);
        c.writeDirect(std::string(1, layout.letter), layout.row, kMenuColumn, colour::kMenuLetter);
    }
}

// The mask and copies prompts; false when Esc ended one of them.
bool askOptions(Program& p) {
    auto& c = p.console;
    auto& options = p.print;
    console::drawPopup(c, 6, 12, 11, 49, 4, 7, 0);
    for (std::size_t i = 0; i < kMaskHelp.size(); ++i)
        c.writeDirect(kMaskHelp[i], 6 + static_cast<int>(i), 13, console::makeAttribute(7, 0));

    c.writeDirect("Mask:", 10, 30, console::makeAttribute(3, 0));
    std::string mask(10, ' ');
    if (console::FieldEditor::edit(c, kMaskCharacters, mask, "          ", 10, 36,
                                   console::makeAttribute(3, 0), 0, 1) == console::kEndEsc)
        return false;
    options.mask = storage::trimRight(storage::upper(mask));
    options.maskFlag = options.mask.empty() ? 0 : 1;

    c.writeDirect("How many copies:", 11, 19, console::makeAttribute(10, 0));
    std::string copies(3, ' ');
    if (console::FieldEditor::edit(c, "1234567890", copies, "   ", 11, 36,
                                   console::makeAttribute(3, 0), 0, 1) == console::kEndEsc)
        return false;
    options.copies = copiesFrom(copies);
    return true;
}

// The message, and below it what keeps the printer from being ready when
// there is more to say: the window grows to the right for that line, and
// moves left only where it would pass the screen's edge.
void showNotReady(Program& p) {
    constexpr int kWidest = console::kColumns - 6;  // frame, margins, shadow
    std::string problem;
    if (!p.print.printerProblem.empty()) {
        problem = p.print.printerName + " " + p.print.printerProblem;
        if (static_cast<int>(problem.size()) > kWidest) problem.resize(kWidest);
    }
    const int width = std::max(21, static_cast<int>(problem.size()) + 2);
    const int left = std::min(25, console::kColumns - 1 - width);
    const int bottom = problem.empty() ? 7 : 8;
    console::drawPopup(p.console, 7, left, bottom, left + width - 1, 4, 14, 4);
    p.console.writeDirect("Printer not ready!", 7, left + 1, console::makeAttribute(7, 0));
    if (!problem.empty()) p.console.writeDirect(problem, 8, left + 1, console::makeAttribute(14, 4));
    p.console.waitSeconds(3);
}

// A printer that failed during the job: its setting and the reason, until a key.
void showPrinterFailure(Program& p, const platform::PrinterJob& job) {
    const std::string name = p.print.printerName.substr(0, p.print.printerName.size() - 1);
    std::string text = "Printer " + name + " (" + job.setting() + "): " + job.reason();
    constexpr std::size_t kWidest = console::kColumns - 6;  // frame, margins, shadow
    if (text.size() > kWidest) text.resize(kWidest);
    const int width = static_cast<int>(text.size()) + 2;
    const int left = (console::kColumns - width) / 2 + 1;
    console::drawPopup(p.console, 7, left, 7, left + width - 1, 4, 14, 4);
    p.console.writeDirect(text, 7, left + 1, console::makeAttribute(14, 4));
    p.console.readKey();
}

// The chosen layout, copies times (the single record once), as one job.
void printJob(Program& p, const Layout& layout, const PageTable& pages) {
    mainscreen::EscapableWait escapable(p.console);
    platform::PrinterJob job(p.print.printer, escapable);
    if (!job.failed()) {
        PrinterChannel out(job);
        LayoutRun run{p, out, dateText(p.console.today()), pages};
        const int copies = layout.asksOptions ? p.print.copies : 1;
        for (int copy = 1; copy <= copies && !out.failed(); ++copy) layout.print(run);
        out.flush();
    }
    if (!job.finish()) showPrinterFailure(p, job);
}

// Every way out but Esc and the arrows: the screen back and the current
// record shown again, since the layouts read other records into the buffer.
Next ending(Program& p) {
    p.console.restoreScreen(p.savedMainScreen, 0);
    mainscreen::showRecord(p);
    return Next::RefreshMainScreen;
}

}  // namespace

bool maskMatches(const Program& p) {
    const std::string& mask = p.print.mask;
    if (mask.empty()) return true;
    const auto& record = p.book.recordBuffer;
    return storage::upper(record.field(storage::Name)).find(mask) != std::string::npos ||
           storage::upper(record.field(storage::Code)).find(mask) != std::string::npos;
}

Next printMenu(Program& p) {
    auto& c = p.console;
    auto& options = p.print;
    options = mainscreen::PrintOptions{};

    c.saveScreen(p.savedMainScreen, 0);
    p.modeText = "Print     ";
    mainscreen::showModeText(p);
    c.writeDirect("Print", 4, 55, colour::kHighlight);
    choosePrinter(options);

    drawMenu(c);
    options.lineCounter = 0;
    options.copies = 0;
    options.menuKey = c.readKey();
    const console::Key key = options.menuKey;

    if (key == kEscape) {
        c.restoreScreen(p.savedMainScreen, 0);
        return Next::RefreshMainScreen;
    }
    if (const auto next = mainscreen::ringStep(p, key, kPrintRing)) {
        c.restoreScreen(p.savedMainScreen, 0);
        return *next;
    }

    const Layout* layout = layoutFor(key);
    if (layout == nullptr || layout->asksOptions) {
        if (!askOptions(p)) return ending(p);
    } else {
        options.mask.clear();
        options.maskFlag = 0;
    }
    if (layout != nullptr) {
        c.writeDirect(layout->entry, layout->row, kMenuColumn, colour::kHighlight);
        PageTable pages;
        if (layout->buildsPageTable) pages = buildPageTable(p);
        if (options.printerStatus != 0) {
            showNotReady(p);
        } else {
            c.present();  // the chosen entry shows while the job runs
            printJob(p, *layout, pages);
        }
    }
    return ending(p);
}

}  // namespace print
