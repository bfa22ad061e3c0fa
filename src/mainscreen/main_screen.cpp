// The main screen: its first drawing, the record form, the status panel and the
// menu bar, opening the active book, browsing and Erase.
#include <algorithm>
#include <string_view>

#include "console/cp437.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"

namespace mainscreen {

namespace {

constexpr std::string_view kTitle = "* Rolvex v2.0   Personal Address & Telephone Book *";
static_assert(kTitle.size() == 51);

constexpr std::string_view kMenuLetters =
    " F    L      M      A      E     G    D    S    P     I       Q   ";
static_assert(kMenuLetters.size() == 66);

struct Placed {
    int row;
    int column;
    std::string_view text;
};

constexpr Placed kMenuRests[] = {
    {4, 9, "ile"},  {4, 14, "ocate"}, {4, 21, "odify"}, {4, 28, "ppend"},
    {4, 35, "rase"}, {4, 41, "oto"},   {4, 46, "ial"},   {4, 51, "ort"},
    {4, 56, "rint"}, {4, 62, "nstall"}, {4, 70, "uit"},
};

// The command initial at the column before each rest of a name.
char menuLetter(const Placed& rest) { return kMenuLetters[static_cast<std::size_t>(rest.column - 1 - 7)]; }

constexpr Placed kFormLabels[] = {
    {6, 11, "   Name:                                 Code:"},
    {7, 11, "Address:"},
    {8, 11, "       :"},
    {9, 11, "   City:                          St:     Zip:"},
    {11, 11, "  Phone:"},
    {12, 11, "Comment:"},
};

constexpr int kNameColumn = 29;
// The active-book line blanks up to column 40; a longer name from the directory
// is cut where "Current Mode:" begins so it never runs over the panel.
constexpr std::size_t kShownNameWidth = 16;
// commPort is shown up to the panel's right edge, never over its frame.
constexpr std::size_t kShownPortWidth = 14;

void writeAt(console::Console& c, int row, int column, std::string_view text, int attribute) {
    c.setColours(attribute & 15, (attribute >> 4) & 7);
    c.moveTo(row, column);
    c.write(text);
}

// A record number takes at most a sign, 5 digits and two blanks (up to
// column 36): a shorter one written where a longer one stood must not leave
// its last digits behind. What is left of the old one is blanked in its colours.
constexpr int kNumberEnd = 36;

void clearRestOfNumber(console::Console& c) {
    const int row = c.cursorRow();
    for (int column = c.cursorColumn(); column <= kNumberEnd; ++column) {
        if (c.cellCharacter(row, column) != ' ') c.writeDirect(" ", row, column, c.cellAttribute(row, column));
    }
}

void writeNumberAt(console::Console& c, int row, int column, int value, int attribute) {
    c.setColours(attribute & 15, (attribute >> 4) & 7);
    c.moveTo(row, column);
    c.writeNumber(value);
    clearRestOfNumber(c);
}

std::string shownBookName(const Program& p) { return pcBookName(p.books.active()).substr(0, kShownNameWidth); }

}  // namespace

std::string pcBookName(const std::string& name) { return console::utf8ToCp437(name).value_or(name); }

std::string browseModeText() {
    return std::string("Browse ") + static_cast<char>(24) + ' ' + static_cast<char>(25);
}

void showModeText(Program& p) { writeAt(p.console, 17, 59, p.modeText, colour::kStatusValue); }

Next firstDrawing(Program& p) {
    auto& c = p.console;
    for (int row = 3; row <= 23; ++row) c.writeDirect(p.shadeLine, row, 5, colour::kShade);
    console::drawPopup(c, 5, 8, 12, 72, 4, 7, 1);
    console::drawPopup(c, 17, 8, 20, 72, 1, 7, 0);
    writeAt(c, 21, 15, kTitle, colour::kPanel);
    for (const auto& label : kFormLabels)
        writeAt(c, label.row, label.column, label.text, colour::kFormLabel);
    openActiveBook(p);
    return Next::RefreshMainScreen;
}

void openActiveBook(Program& p) {
    auto& book = p.book;
    book.close();
    book.lastRecord = book.open(p.books.active());
    if (book.lastRecord == 0 && !book.newBookPending) {
        book.recordBuffer = storage::AddressRecord::introductory();
        book.writeRecord(1);
        book.lastRecord = 1;
    }
    book.available = static_cast<std::int16_t>(storage::kRecordCapacity - book.lastRecord);
    book.currentRecord = 1;

    auto& c = p.console;
    writeAt(c, 17, 10, "   Active book is:             ", colour::kStatusLabel);
    // Cells a longer name of the previous book may have used, in the panel's colours.
    writeAt(c, 17, 41, "    ", colour::kPanel);
    writeAt(c, 17, kNameColumn, shownBookName(p), colour::kStatusValue);
    showRecord(p);
}

void showRecord(Program& p) {
    auto& book = p.book;
    if (book.currentRecord >= 1 && book.currentRecord <= book.lastRecord) {
        book.readRecord(book.currentRecord);
    } else {
        // Only a book just made by Create has no record to show yet.
        book.recordBuffer = storage::AddressRecord::blank();
    }

    auto& c = p.console;
    for (int i = 0; i < storage::kFieldCount; ++i) {
        const auto& place = kFormPlaces[i];
        writeAt(c, place.row, place.column, std::string(storage::kFields[i].width, ' '),
                colour::kFormValue);
    }
    const auto& record = book.recordBuffer;
    for (int i = 0; i < storage::kFieldCount; ++i) {
        const int attribute =
            i == storage::Code && record.erased() ? colour::kErasedCode : colour::kFormValue;
        writeAt(c, kFormPlaces[i].row, kFormPlaces[i].column, record.field(i), attribute);
    }
    writeAt(c, 18, kNameColumn, " " + std::to_string(book.currentRecord) + "  ",
            colour::kStatusLabel);
    clearRestOfNumber(c);
}

Next refreshMainScreen(Program& p) {
    auto& c = p.console;
    writeAt(c, 4, 7, kMenuLetters, colour::kMenuLetter);
    for (const auto& rest : kMenuRests) writeAt(c, rest.row, rest.column, rest.text, colour::kMenuName);

    p.modeText = browseModeText();
    writeAt(c, 18, 10, " Active record No:     ", colour::kStatusLabel);
    writeAt(c, 19, 10, "   Last record No:     ", colour::kStatusLabel);
    writeAt(c, 20, 10, "        Available:     ", colour::kStatusLabel);
    writeAt(c, 17, 45, "Current Mode:", colour::kModeLabel);
    writeAt(c, 19, 45, "No. of Books:", colour::kPanelInfo);
    showCommPort(p);
    writeAt(c, 19, 59, std::to_string(p.books.bookCount), colour::kPanelInfo);

    showModeText(p);
    writeAt(c, 17, kNameColumn, shownBookName(p), colour::kStatusValue);

    writeNumberAt(c, 18, kNameColumn, p.book.currentRecord, colour::kStatusLabel);
    showRecordCounts(p);
    return p.portsCounted ? Next::CommandLoop : Next::CountPorts;
}

void showRecordCounts(Program& p) {
    writeNumberAt(p.console, 19, kNameColumn, p.book.lastRecord, colour::kStatusLabel);
    writeNumberAt(p.console, 20, kNameColumn, p.book.available, colour::kStatusLabel);
}

void showCommPort(Program& p) {
    auto& c = p.console;
    writeAt(c, 20, 41, "Active Comm port:      ", colour::kPanelInfo);
    const std::string port = storage::trimRight(p.modem.commPort).substr(0, kShownPortWidth);
    writeAt(c, 20, 59, port, colour::kPanelInfo);
}

void showPreviousRecord(Program& p) {
    auto& book = p.book;
    if (book.currentRecord - 1 > 0)
        --book.currentRecord;
    else
        book.currentRecord = book.lastRecord;
    showRecord(p);
}

void showNextRecord(Program& p) {
    auto& book = p.book;
    if (book.currentRecord + 1 > book.lastRecord)
        book.currentRecord = 1;
    else
        ++book.currentRecord;
    showRecord(p);
}

void eraseShownRecord(Program& p) {
    auto& book = p.book;
    writeAt(p.console, 6, 58, "Purge   ", colour::kErasedCode);
    if (book.currentRecord < 1 || book.currentRecord > book.lastRecord) return;
    book.recordBuffer.erase();
    book.writeRecord(book.currentRecord);
}

std::vector<std::string> menuBarCommands() {
    std::vector<std::string> names;
    for (const Placed& rest : kMenuRests) names.push_back(menuLetter(rest) + std::string(rest.text));
    return names;
}

void showFailure(Program& p, const std::string& message) {
    // Centred, in the colours of the File menu's message windows: one line,
    // or a longer text on up to three, broken at blanks and cut after that.
    // A file name is shown as the status panel shows the book's.
    constexpr std::size_t kWidest = console::kColumns - 6;
    constexpr std::size_t kLines = 3;
    std::string rest = pcBookName(message);
    std::vector<std::string> lines;
    while (!rest.empty() && lines.size() < kLines) {
        std::size_t cut = rest.size() <= kWidest ? rest.size() : rest.rfind(' ', kWidest);
        if (cut == std::string::npos || cut == 0 || lines.size() + 1 == kLines) cut = std::min(rest.size(), kWidest);
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    if (lines.empty()) lines.emplace_back();
    std::size_t widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, line.size());
    const int width = static_cast<int>(widest) + 2;
    const int left = std::max(2, (console::kColumns - width) / 2);
    const int bottom = 8 + static_cast<int>(lines.size()) - 1;
    console::drawPopup(p.console, 8, left, bottom, left + width - 1, 4, 14, 7);
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.console.writeDirect(lines[i], 8 + static_cast<int>(i), left + 1, colour::kPopup);
    p.console.readKey();
}

}  // namespace mainscreen
