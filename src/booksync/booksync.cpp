// SyncBook: the active book and its collection brought in step. What went
// wrong, a conflict, cards waiting for room are named in one window for a
// key; the book is changed only by a sync that could write the folder first.
#include "booksync/booksync.h"

#include <algorithm>
#include <vector>

#include "console/windmake.h"
#include "interchange/interchange.h"
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"
#include "sync/sync.h"

namespace booksync {

using mainscreen::Next;
using mainscreen::Program;

namespace {

// The widest line a window of the main screen shows.
constexpr std::size_t kWidest = console::kColumns - 6;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// False when a window said this once already in this run.
bool firstTelling(Program& p, const std::string& what) {
    std::vector<std::string>& told = p.vdirSync.told;
    if (std::find(told.begin(), told.end(), what) != told.end()) return false;
    told.push_back(what);
    return true;
}

// The first of several things to say, and how many more there are.
std::string firstOf(const std::vector<std::string>& things) {
    if (things.empty()) return "";
    return things.size() == 1 ? things[0] : things[0] + " (and " + std::to_string(things.size() - 1) + " more)";
}

// A sync that would delete more than half of the cards or erase more than
// half of the records is the user's to allow, never done unasked: a Y or y.
bool allowed(Program& p, const std::string& dir, const vdirsync::Report& report) {
    const bool erasing = report.refused.what == vdirsync::Report::Refusal::What::EraseRecords;
    const std::string refusal = report.refusal();
    const std::string lines[] = {
        "Keeping " + p.books.active() + " in step with " + dir + " would",
        refusal + (erasing ? " (cards gone from the folder)." : " (records erased in the book)."),
        "Do it [y/n] ?"};
    std::size_t width = 0;
    std::vector<std::string> shown;
    for (const std::string& line : lines) {
        shown.push_back(mainscreen::pcBookName(line).substr(0, kWidest));
        width = std::max(width, shown.back().size());
    }
    const int left = std::max(2, (console::kColumns - static_cast<int>(width) - 2) / 2);
    console::ScreenImage under{};
    p.console.saveScreen(under, 0);
    console::drawPopup(p.console, 8, left, 7 + static_cast<int>(shown.size()), left + static_cast<int>(width) + 1, 4,
                       14, 7);
    for (std::size_t i = 0; i < shown.size(); ++i)
        p.console.writeDirect(shown[i], 8 + static_cast<int>(i), left + 1, mainscreen::colour::kPopup);
    const console::Key key = p.console.readKey();
    p.console.restoreScreen(under, 0);
    return key.extended == 0 && (key.code == 'y' || key.code == 'Y');
}

// What the window names after a sync that ran: "" when all is well.
std::string trouble(Program& p, const vdirsync::Report& report, const std::string& dir) {
    if (report.outcome == vdirsync::Outcome::DirInUse) return report.problem;
    if (report.conflicts > 0) {
        std::vector<std::string> conflicts;
        for (const vdirsync::Decision& d : report.decisions)
            if (d.toLookAt()) conflicts.push_back(vdirsync::describe(d));
        return firstOf(conflicts);
    }
    std::vector<std::string> news;
    if (report.waiting > 0) {
        const std::string waiting = report.waitingCards() + " in " + dir + ": the book is full";
        if (firstTelling(p, waiting)) news.push_back(waiting);
    }
    for (const std::string& warning : report.warnings)
        if (firstTelling(p, warning)) news.push_back(warning);
    return firstOf(news);
}

}  // namespace

std::string collectionOf(const std::string& book) {
    const std::string stem = book.substr(0, book.rfind('.'));
    if (stem.empty() || stem == "." || stem == ".." || stem.find('/') != std::string::npos) return "";
    return lowerAscii(stem);
}

Next syncBook(Program& p) {
    Next after = p.vdirSync.after;
    p.vdirSync.after = Next::CommandLoop;
    p.vdirSync.inStep = false;
    const std::string root = platform::vdirSetting();
    storage::OpenBook& book = p.book;
    // A book Create has just made is kept in step from its first record on.
    if (root.empty() || book.newBookPending || !book.file.isOpen()) return after;

    const std::string& name = p.books.active();
    const std::string collection = collectionOf(name);
    std::string said;
    bool ran = false;
    vdirsync::Report report;
    bool shared = false;
    for (int i = 0; i < p.books.bookCount; ++i)
        if (i + 1 != p.books.activeBook && collectionOf(p.books.slots[static_cast<std::size_t>(i)]) == collection)
            shared = true;
    if (collection.empty()) {
        const std::string what = name + ": its name gives no vdir collection; not kept in step";
        if (firstTelling(p, what)) said = what;
    } else if (shared) {
        // Two books in one collection would take each other's cards.
        const std::string what = name + ": another book shares the vdir collection " + collection + "; not kept in step";
        if (firstTelling(p, what)) said = what;
    } else {
        const std::string dir = root.back() == '/' ? root + collection : root + "/" + collection;
        vdirsync::Options options;
        // At start (or another book opened) a book and folder the last sync
        // left as they are need no reading; at Quit the folder is read whole.
        options.byStamps = after != Next::Leave && !p.vdirSync.memory.valid;
        bool failed = false;
        for (;;) {
            ran = true;
            try {
                // At Quit the folder is read whole: what came in place meanwhile is taken too.
                if (after == Next::Leave) p.vdirSync.memory.valid = false;
                report = vdirsync::run(book, name, dir, options, &p.vdirSync.memory);
            } catch (const storage::FileError& e) {
                said = e.file() + ": " + e.reason();
                failed = true;
            } catch (const interchange::InputError& e) {
                said = e.what();
                failed = true;
            }
            if (failed || report.outcome != vdirsync::Outcome::Refused || options.force) break;
            if (!allowed(p, dir, report)) break;
            options.force = true;
        }
        if (!failed && report.outcome != vdirsync::Outcome::Refused) said = trouble(p, report, dir);
        // A conflict settled leaves both sides in step too.
        p.vdirSync.inStep = !failed && report.outcome == vdirsync::Outcome::InStep && report.unreadable == 0;
    }

    // The record in memory and the panel follow what the sync did to the book.
    const bool changed = ran && (report.recordsAdded + report.recordsChanged + report.recordsErased > 0 || !said.empty());
    // Cards that took the last room end a run of appends, as a full book does.
    if (after == Next::Append && book.available <= 0) after = Next::ShowRecordThenRefresh;
    if (changed && after == Next::Append) {
        mainscreen::showRecordCounts(p);
    } else if (changed && after != Next::Leave) {
        mainscreen::showRecord(p);
        if (after == Next::CommandLoop) after = Next::RefreshMainScreen;
    }
    if (!said.empty()) {
        console::ScreenImage under{};
        p.console.saveScreen(under, 0);
        mainscreen::showFailure(p, said);
        p.console.restoreScreen(under, 0);
    }
    return after;
}

}  // namespace booksync
