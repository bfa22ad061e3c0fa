// Locate: the exact search of names and codes for a typed text, then, when
// nothing (more) matches, the offer of the sound-alike search by similarity codes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/field_editor.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "search/search.h"
#include "search/similarity.h"

namespace search {

using mainscreen::Next;
using mainscreen::Program;

namespace {

constexpr mainscreen::RingNeighbours kLocateRing{Next::FileMenu, Next::Sort};

constexpr int kCyan = 3;             // 3 on 0
constexpr int kYellow = 14;          // 14 on 0
constexpr int kBlinkingCyan = 0x83;  // 19 on 0: cyan, blinking
constexpr int kSearchTextWidth = 28;

// The record-field characters without the double quote.
constexpr std::string_view kSearchCharacters =
    mainscreen::kRecordFieldCharacters.substr(0, mainscreen::kRecordFieldCharacters.size() - 1);
static_assert(kSearchCharacters.size() == 94 && kSearchCharacters.find('"') == std::string_view::npos);

// Every window of Locate: style 4, 7 on 0, no growing, a shadow, no title.
void window(Program& p, int top, int left, int bottom, int right) {
    console::drawPopup(p.console, top, left, bottom, right, 4, 7, 0);
}

void showModeAndHighlight(Program& p) {
    p.modeText = "Locate    ";
    mainscreen::showModeText(p);
    p.console.writeDirect("Locate", 4, 13, mainscreen::colour::kHighlight);
}

// One key; only Y or y, as ordinary keys, is yes. An arrow or a function key
// is a no like any other key and goes no further.
bool yes(Program& p) {
    const console::Key key = p.console.readKey();
    return key.extended == 0 && (key.code == 'y' || key.code == 'Y');
}

// Does the record in recordBuffer match in field?
using Test = bool (*)(const storage::AddressRecord& record, int field, const std::string& wanted);

bool containsText(const storage::AddressRecord& record, int field, const std::string& text) {
    return storage::upper(record.field(field)).find(text) != std::string::npos;
}

bool containsCode(const storage::AddressRecord& record, int field, const std::string& code) {
    return similarityCode(record.field(field)).find(code) != std::string::npos;
}

class Search {
public:
    explicit Search(Program& p) : p_(p) {}

    // The passes over the names, then the codes, from record 1 to lastRecord;
    // each match is shown and asked about, and a no ends every pass.
    void run(Test test, const std::string& wanted) {
        bool answer = true;
        for (int field : {storage::Name, storage::Code}) {
            if (!answer) break;
            const std::int16_t passEnd = p_.book.lastRecord;
            // A wider count than the record numbers: past the highest one
            // (32767) a 16-bit one would wrap to a negative number.
            for (int n = 1; n <= passEnd; ++n) {
                const auto i = static_cast<std::int16_t>(n);
                if (!test(record(i, passEnd), field, wanted)) continue;
                answer = showFound(i);
                if (!answer) break;
            }
        }
    }

    bool stopped() const { return stopped_; }

private:
    // Record i, read with the records after it up to the pass end: one read
    // for many records instead of one each. Locate changes no record, so
    // what was read stays true while the passes run.
    const storage::AddressRecord& record(std::int16_t i, std::int16_t passEnd) {
        if (i < first_ || i >= first_ + count_) {
            count_ = std::min<std::int16_t>(kReadAhead, static_cast<std::int16_t>(passEnd - i + 1));
            first_ = i;
            p_.book.file.readRecords(first_, count_, records_[0].bytes());
        }
        return records_[static_cast<std::size_t>(i - first_)];
    }

    bool showFound(std::int16_t i) {
        p_.console.restoreScreen(p_.savedMainScreen, 0);
        showModeAndHighlight(p_);
        stopped_ = true;
        p_.book.currentRecord = i;
        mainscreen::showRecord(p_);
        p_.console.saveScreen(p_.savedMainScreen, 0);
        window(p_, 11, 45, 11, 70);
        p_.console.writeDirect("Continue search [y/n] ?", 11, 46, kBlinkingCyan);
        const bool more = yes(p_);
        p_.console.restoreScreen(p_.savedMainScreen, 0);
        if (more) stopped_ = false;
        return more;
    }

    static constexpr std::int16_t kReadAhead = 64;
    Program& p_;
    bool stopped_ = false;
    std::array<storage::AddressRecord, kReadAhead> records_{};
    std::int16_t first_ = 0, count_ = 0;
};

void endOfSearch(Program& p) {
    p.console.restoreScreen(p.savedMainScreen, 0);
    window(p, 11, 52, 11, 70);
    p.console.writeDirect("End of Search.", 11, 53, kCyan);
    p.console.waitSeconds(2);
    p.console.restoreScreen(p.savedMainScreen, 0);
}

// Locate's passes read other records into recordBuffer; Erase and Modify
// work on the buffer as the record shown, so it is given the current record
// back (the form already shows that one).
Next leave(Program& p) {
    if (p.book.currentRecord >= 1 && p.book.currentRecord <= p.book.lastRecord)
        p.book.readRecord(p.book.currentRecord);
    return Next::RefreshMainScreen;
}

}  // namespace

Next locate(Program& p) {
    p.console.saveScreen(p.savedMainScreen, 0);
    showModeAndHighlight(p);
    // No pull-down here: an arrow that arrives passes on along the ring.
    if (const auto next = mainscreen::ringStep(p, p.handoverKey, kLocateRing)) {
        p.console.restoreScreen(p.savedMainScreen, 0);
        return *next;
    }

    window(p, 8, 26, 8, 66);
    p.console.writeDirect("Search for ", 8, 27, kCyan);
    std::string entry(kSearchTextWidth, ' ');
    const std::string layout(kSearchTextWidth, ' ');
    // Typed letters beyond ASCII are searched as the PC characters the book holds.
    const std::string allowed = std::string(kSearchCharacters) + std::string(mainscreen::kPcCharactersBeyondAscii);
    const int end = console::FieldEditor::edit(p.console, allowed, entry, layout, 8, 38,
                                               console::makeAttribute(3, 0), 0, 1);
    if (end == console::kEndEsc) {
        p.console.restoreScreen(p.savedMainScreen, 0);
        return Next::RefreshMainScreen;
    }
    const std::string text = storage::trimRight(storage::upper(entry));

    Search search(p);
    search.run(containsText, text);
    if (search.stopped()) return leave(p);

    p.console.restoreScreen(p.savedMainScreen, 0);
    window(p, 11, 26, 12, 70);
    p.console.writeDirect("Unable to locate exact spelling.", 11, 27, kYellow);
    p.console.writeDirect("Search for similar spelling (y/n)?", 12, 27, kYellow);
    if (!yes(p)) {
        endOfSearch(p);
        return leave(p);
    }
    p.console.writeDirect("Now searching for similar spelling.", 12, 27, kYellow);
    p.console.waitSeconds(3);
    search.run(containsCode, similarityCode(text));
    if (search.stopped()) return leave(p);
    endOfSearch(p);
    return leave(p);
}

}  // namespace search
