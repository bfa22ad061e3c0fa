// One sync: the folder locked and read, the state of the last sync loaded,
// the merge planned; then the folder changed, synced, the book changed, and
// the new state put in place last. A kill between any two steps leaves each
// side whole, and the next sync finds what was done by matching.
#include "sync/sync.h"

#include <unordered_map>

#include "console/cp437.h"
#include "interchange/interchange.h"
#include "sync/card.h"
#include "sync/merge.h"
#include "sync/state.h"
#include "sync/vdir.h"

namespace vdirsync {

namespace {

using storage::AddressRecord;
using storage::FileError;

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cards of the folder as the last sync left them, changed or new; only
// those whose stamp moved are read.
std::vector<ScannedCard> scan(Vdir& vdir, const State& base, bool tidy) {
    std::unordered_map<std::string, int> pairOf;
    for (std::size_t p = 0; p < base.pairs.size(); ++p) pairOf[base.pairs[p].href] = static_cast<int>(p);
    std::vector<ScannedCard> cards;
    for (const VdirEntry& entry : vdir.list(tidy)) {
        ScannedCard card;
        card.href = entry.name;
        card.stamp = entry.stamp;
        const auto it = pairOf.find(entry.name);
        card.pair = it == pairOf.end() ? -1 : it->second;
        const Pair* pair = card.pair >= 0 ? &base.pairs[static_cast<std::size_t>(card.pair)] : nullptr;
        // Named only for a card that is read or cannot be: most are neither.
        const auto shown = [&] { return console::printableName(vdir.pathOf(entry.name)); };
        const auto same = [&] {
            card.kind = ScannedCard::Kind::Same;
            card.uid = pair->uid;
            card.hash = pair->hash;
            card.mapped = pair->card;
        };
        if (!entry.regular) {
            card.kind = ScannedCard::Kind::Unreadable;
            card.problem = shown() + ": not a regular file";
        } else if (pair != nullptr && pair->stamp == entry.stamp) {
            same();
        } else {
            std::string bytes;
            try {
                bytes = vdir.read(entry.name, card.stamp);
                card.hash = hashOf(bytes);
                if (pair != nullptr && pair->hash == card.hash) {
                    same();
                } else {
                    const CardFile file(bytes, shown());
                    card.mapped = file.record();
                    card.uid = file.uid();
                    // A card of a contact in step maps as it maps, even to nothing.
                    card.kind = file.storable() || pair != nullptr ? ScannedCard::Kind::Read : ScannedCard::Kind::Empty;
                    card.bytes = std::move(bytes);
                }
            } catch (const FileError& e) {
                card.kind = ScannedCard::Kind::Unreadable;
                card.problem = shown() + ": " + e.reason();
            } catch (const interchange::InputError& e) {
                card.kind = ScannedCard::Kind::Unreadable;
                card.problem = e.what();
            }
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

// The new records at the end of the book in one write, or none of them.
void appendRecords(storage::OpenBook& book, const std::vector<AddressRecord>& records) {
    if (records.empty()) return;
    book.file.writeRecords(book.lastRecord + 1, static_cast<std::int64_t>(records.size()), records.front().bytes());
    book.lastRecord = static_cast<std::int16_t>(book.lastRecord + static_cast<std::int16_t>(records.size()));
    book.available = static_cast<std::int16_t>(book.recordCapacity - book.lastRecord);
}

}  // namespace

bool Report::changedAnything() const {
    return cardsWritten + cardsDeleted + recordsAdded + recordsChanged + recordsErased > 0;
}

std::string Report::waitingCards() const { return plural(waiting, "card waits", "cards wait"); }

std::string Report::counts() const {
    return plural(cardsWritten, "card written", "cards written") + ", " +
           plural(cardsDeleted, "card deleted", "cards deleted") + ", " +
           plural(recordsAdded, "record added", "records added") + ", " +
           plural(recordsChanged, "record changed", "records changed") + ", " +
           plural(recordsErased, "record erased", "records erased") + ", " +
           plural(conflicts, "conflict", "conflicts");
}

std::string statePath(const std::string& bookName) {
    const auto slash = bookName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : bookName.substr(0, slash + 1);
    return folder + "." + baseName(bookName) + ".sync";
}

Report run(storage::OpenBook& book, const std::string& bookName, const std::string& dir, const Options& options) {
    Vdir vdir(dir, !options.dryRun);
    if (!vdir.locked()) {
        Report report;
        report.outcome = Outcome::DirInUse;
        report.problem = console::printableName(dir) + ": in use by another sync";
        return report;
    }
    const std::string bookFile = baseName(bookName);
    const std::string folder = vdir.realPath();
    const std::string path = statePath(bookName);

    // The last sync's state, unless it is lost, damaged or of another folder:
    // then this sync matches as a first one does.
    State loaded;
    std::string why;
    const bool found = loadState(path, loaded, why);
    const bool existed = found || !why.empty();
    std::vector<std::string> notes;
    const bool ours = found && loaded.book == bookFile && loaded.folder == folder;
    const State none;
    const State& base = ours ? loaded : none;
    if (found && !ours) {
        notes.push_back(console::printableName(path) + ": kept in step with " + console::printableName(loaded.folder) +
                        ", matched as on a first sync");
    } else if (!found && !why.empty()) {
        notes.push_back(console::printableName(path) + ": " + why + ", matched as on a first sync");
    }

    std::vector<AddressRecord> records;
    if (book.file.isOpen() && book.lastRecord > 0) {
        records.assign(static_cast<std::size_t>(book.lastRecord), AddressRecord::blank());
        book.file.readRecords(1, book.lastRecord, records.front().bytes());
    }
    const std::vector<ScannedCard> cards = scan(vdir, base, !options.dryRun);
    const auto read = [&](const ScannedCard& card) {
        FileStamp stamp;
        return vdir.read(card.href, stamp);
    };
    std::string shown = dir;  // the folder as the messages name it
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    Plan plan = vdirsync::plan(records, base, cards, bookFile, options, read, shown);
    plan.next.book = bookFile;
    plan.next.folder = folder;
    Report& report = plan.report;
    report.warnings.insert(report.warnings.begin(), notes.begin(), notes.end());
    if (report.outcome == Outcome::Refused || options.dryRun) return report;

    // The folder first: a sync that cannot write it leaves the book as it was.
    if (!plan.writes.empty()) vdir.write(plan.writes);
    for (std::size_t i = 0; i < plan.writes.size(); ++i) plan.next.pairs[plan.writtenPairs[i]].stamp = plan.writes[i].stamp;
    for (const std::string& name : plan.deletes) vdir.remove(name);
    // On the disk before the state says so: a power cut must not make a card
    // look deleted by the user.
    if (!plan.writes.empty() || !plan.deletes.empty()) vdir.syncFolder();
    for (const auto& [number, record] : plan.rewrites) book.file.write(number, record.bytes());
    appendRecords(book, plan.appends);
    if (existed ? !(plan.next == loaded) : !plan.next.pairs.empty()) saveState(path, plan.next);
    return report;
}

}  // namespace vdirsync
