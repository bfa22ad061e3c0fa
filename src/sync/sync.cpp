// One sync: the folder locked and read, the state of the last sync loaded,
// the merge planned; then the folder changed, synced, the book changed, and
// the new state put in place last. A kill between any two steps leaves each
// side whole, and the next sync finds what was done by matching.
#include "sync/sync.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include "console/cp437.h"
#include "interchange/interchange.h"
#include "platform/platform.h"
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
// entries: the folder's, when it was listed already.
std::vector<ScannedCard> scan(Vdir& vdir, const State& base, bool tidy, std::vector<VdirEntry>* listed = nullptr) {
    std::unordered_map<std::string_view, int> pairOf;
    pairOf.reserve(base.pairs.size());
    for (std::size_t p = 0; p < base.pairs.size(); ++p) pairOf[base.pairs[p].href] = static_cast<int>(p);
    std::vector<ScannedCard> cards;
    std::vector<VdirEntry> entries = listed != nullptr ? std::move(*listed) : vdir.list(tidy);
    cards.reserve(entries.size());
    for (VdirEntry& entry : entries) {
        ScannedCard card;
        card.stamp = entry.stamp;
        const auto it = pairOf.find(entry.name);
        card.pair = it == pairOf.end() ? -1 : it->second;
        const Pair* pair = card.pair >= 0 ? &base.pairs[static_cast<std::size_t>(card.pair)] : nullptr;
        // Named only for a card that is read or cannot be: most are neither.
        const auto shown = [&] { return console::printableName(vdir.pathOf(entry.name)); };
        const auto same = [&] {
            card.kind = ScannedCard::Kind::Same;  // its UID is its pair's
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
        card.href = std::move(entry.name);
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

// The stamp of a file or folder by its name, a link not followed; a stamp of
// nothing (size -1) when there is none.
FileStamp stampAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return storage::fileStampOf(st);
}

// The folder's cards as the last sync left them, every one unchanged.
std::vector<ScannedCard> rememberedCards(const State& base) {
    std::vector<ScannedCard> cards(base.pairs.size());
    for (std::size_t p = 0; p < base.pairs.size(); ++p) {
        const Pair& pair = base.pairs[p];
        ScannedCard& card = cards[p];
        card.href = pair.href;
        card.kind = ScannedCard::Kind::Same;
        card.pair = static_cast<int>(p);
        card.stamp = pair.stamp;
        card.hash = pair.hash;
        card.mapped = pair.card;
    }
    return cards;
}

// With a trusted state, the contacts that changed on either side: only
// these are merged, the others being in step as they are, and the state is
// then patched, not written whole. A state whose numbers overlap is merged
// whole.
struct Part {
    State base;                 // the pairs of the contacts that changed
    std::vector<char> settled;  // for each record: in step as it is
    std::vector<ScannedCard> cards;
    int folderCards = 0;
};

bool partOf(const State& whole, const std::vector<AddressRecord>& records, const std::vector<ScannedCard>* listed,
            Part& part) {
    const std::size_t n = records.size(), pairs = whole.pairs.size();
    std::vector<int> cardOf;
    if (listed != nullptr) {
        cardOf.assign(pairs, -1);
        for (std::size_t c = 0; c < listed->size(); ++c)
            if ((*listed)[c].pair >= 0) cardOf[static_cast<std::size_t>((*listed)[c].pair)] = static_cast<int>(c);
    }
    std::vector<char> claimed(n, 0);
    std::vector<int> subOf(pairs, -1);
    part.settled.assign(n, 0);
    for (std::size_t p = 0; p < pairs; ++p) {
        const Pair& pair = whole.pairs[p];
        const int r = pair.position - 1;
        if (r >= 0 && static_cast<std::size_t>(r) < n) {
            if (claimed[static_cast<std::size_t>(r)]) return false;
            claimed[static_cast<std::size_t>(r)] = 1;
        }
        bool same = r >= 0 && static_cast<std::size_t>(r) < n &&
                    std::memcmp(records[static_cast<std::size_t>(r)].bytes(), pair.record.bytes(), storage::kRecordSize) == 0;
        if (same && listed != nullptr) {
            const int c = cardOf[p];
            same = c >= 0 && (*listed)[static_cast<std::size_t>(c)].kind == ScannedCard::Kind::Same &&
                   (*listed)[static_cast<std::size_t>(c)].stamp == pair.stamp;
        }
        if (same) {
            part.settled[static_cast<std::size_t>(r)] = 1;
            continue;
        }
        subOf[p] = static_cast<int>(part.base.pairs.size());
        part.base.pairs.push_back(pair);
    }
    if (listed == nullptr) {
        // The folder as the last sync left it: each changed contact's card unchanged.
        part.cards = rememberedCards(part.base);
        part.folderCards = static_cast<int>(pairs);
    } else {
        for (const ScannedCard& card : *listed) {
            if (card.pair >= 0 && subOf[static_cast<std::size_t>(card.pair)] < 0) continue;
            part.cards.push_back(card);
            if (card.pair >= 0) part.cards.back().pair = subOf[static_cast<std::size_t>(card.pair)];
        }
        part.folderCards = static_cast<int>(listed->size());
    }
    return true;
}

// What a merge of part made of its pairs, as a patch of the whole state:
// the pairs it put (those not as they were) and the ones that went.
storage::SyncPatch patchOf(const Part& part, std::vector<Pair>&& made) {
    storage::SyncPatch patch;
    std::unordered_map<std::string_view, const Pair*> was;
    for (const Pair& pair : part.base.pairs) was[pair.href] = &pair;
    std::unordered_map<std::string_view, bool> kept;
    for (const Pair& pair : made) kept[pair.href] = true;
    for (const Pair& pair : part.base.pairs)
        if (!kept.count(pair.href)) patch.drops.push_back(pair.href);
    for (Pair& pair : made) {
        const auto it = was.find(pair.href);
        if (it == was.end() || !(*it->second == pair)) patch.puts.push_back(std::move(pair));
    }
    return patch;
}

void changedMeanwhile(Report& report, std::string card) {
    Decision d;
    d.kind = Decision::Kind::ChangedMeanwhile;
    d.card = std::move(card);
    report.decisions.push_back(std::move(d));
}

// Every card of the folder is a pair's, each with the stamp its pair holds,
// and every pair has its card.
bool inStep(const State& state, const std::vector<VdirEntry>& entries) {
    if (entries.size() != state.pairs.size()) return false;
    std::unordered_map<std::string_view, const FileStamp*> stampOf;
    stampOf.reserve(state.pairs.size());
    for (const Pair& pair : state.pairs) stampOf[pair.href] = &pair.stamp;
    if (stampOf.size() != entries.size()) return false;
    return std::all_of(entries.begin(), entries.end(), [&](const VdirEntry& entry) {
        const auto it = stampOf.find(entry.name);
        return entry.regular && it != stampOf.end() && *it->second == entry.stamp;
    });
}

// Where the version before kept one state for all folders.
std::string formerStatePath(const std::string& bookName) {
    const auto slash = bookName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : bookName.substr(0, slash + 1);
    return folder + "." + baseName(bookName) + ".sync";
}

}  // namespace

std::string describe(const Decision& d) {
    using Kind = Decision::Kind;
    const std::string asRecord = d.record > 0 ? " as record " + std::to_string(d.record) : "";
    switch (d.kind) {
        case Kind::BothChanged:
            return "conflict: " + d.name + ": changed in the book and in " + d.card +
                   (d.kept == Prefer::Both   ? ": both kept, the card's version" + asRecord
                    : d.kept == Prefer::Book ? ": the book's version kept"
                                             : ": the card's version kept");
        case Kind::ChangedDeleted:
            return "conflict: " + d.name + ": changed in the book, its card " + d.card +
                   " deleted: the record kept, on a new card";
        case Kind::ErasedChanged:
            return "conflict: " + d.name + ": erased in the book, its card " + d.card + " changed: the card kept" + asRecord;
        case Kind::NoLastSync: {
            const bool cards = d.kept == Prefer::Cards;
            return "conflict: " + d.name + " and " + d.card + " differ with no last sync to tell which changed: the " +
                   (cards ? "card's" : "book's") + " version kept; the " + (cards ? "book" : "card") + " had " + d.lost;
        }
        case Kind::TwoDevices:
            return "conflict: " + d.name + ": changed on two devices: both kept, " + d.card + asRecord;
        case Kind::KeptBoth:
            return "kept both: " + d.name + ": its record was not found in the book for certain, the card " + d.card +
                   " kept" + asRecord;
        case Kind::Waiting:
            return "waiting: " + d.card + ": the book is full";
        case Kind::Skipped:
            return "skipped: " + d.card + ": no name, code, phone or address for the book";
        case Kind::ChangedMeanwhile:
            return "changed meanwhile: " + d.card + ": left for the next sync";
    }
    return "";
}

std::string describe(const Contact& c) {
    using State = Contact::State;
    const auto fields = [](unsigned bits) {
        std::string out;
        for (int f = 0; f < storage::kFieldCount; ++f)
            if (bits & (1u << f)) out += (out.empty() ? "" : ", ") + std::string(storage::kFields[f].name);
        return out;
    };
    const std::string who = c.name.empty() ? "" : c.name + ": ";
    const std::string record = "record " + std::to_string(c.record);
    switch (c.state) {
        case State::InStep:
            return who + c.card + ": in step";
        case State::ToCard:
            return who + fields(c.toCard) + " from the book to " + c.card;
        case State::ToRecord:
            return who + fields(c.toRecord) + " from " + c.card + " to " + record;
        case State::BothWays:
            return who + fields(c.toCard) + " from the book to " + c.card + ", " + fields(c.toRecord) + " from it to " +
                   record;
        case State::NewCard:
            return who + record + " written as a new card, " + c.card;
        case State::NewRecord:
            return who + c.card + " added to the book as " + record;
        case State::CardDeleted:
            return who + "erased in the book: " + c.card + " deleted";
        case State::Erased:
            return who + c.card + " deleted: " + record + " erased";
        case State::Waiting:
            return who + c.card + " waits: the book is full";
        case State::LeftAsItIs:
            return who + c.card + " left as it is";
    }
    return "";
}

bool Report::changedAnything() const {
    return cardsWritten + cardsDeleted + recordsAdded + recordsChanged + recordsErased > 0;
}

std::string Report::refusal() const {
    switch (refused.what) {
        case Refusal::What::DeleteCards:
            return "delete " + std::to_string(refused.count) + " of the " + plural(refused.all, "card", "cards");
        case Refusal::What::EraseRecords:
            return "erase " + std::to_string(refused.count) + " of the " + plural(refused.all, "record", "records");
        case Refusal::What::None:
            break;
    }
    return "";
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

std::string statePath(const std::string& bookName, const std::string& folder) {
    return storage::syncStatePath(bookName, folder);
}

namespace {

// One sync; again says a card edited in place was taken for unchanged, so
// that the folder must be read whole.
Report runOnce(storage::OpenBook& book, const std::string& bookName, const std::string& dir, const Options& options,
               Memory* memory, bool& again) {
    // A folder on a mount whose server has gone would hold the sync, and the
    // book's lock with it, until the server comes back.
    if (!platform::folderAnswers(dir))
        throw storage::FileError("opening folder", dir,
                                 "no answer within " + std::to_string(static_cast<int>(platform::kDriveAnswerSeconds)) +
                                     " seconds (a network mount whose server has gone?)",
                                 ETIMEDOUT);
    Vdir vdir(dir, !options.dryRun);
    if (!vdir.locked()) {
        Report report;
        report.outcome = Outcome::DirInUse;
        report.problem = console::printableName(dir) + ": in use by another sync";
        return report;
    }
    const std::string bookFile = baseName(bookName);
    const std::string folder = vdir.realPath();
    const std::string path = statePath(bookName, folder);

    // The last sync's state with this folder. It is trusted, record numbers
    // and all, when it knew the book as it is now; else what it holds is
    // only evidence. Lost or damaged, the sync matches as a first one does.
    storage::syncStatesOf(bookName);  // a carried state a kill left pending is settled first
    if (options.byStamps && !options.dryRun && book.file.isOpen()) {
        storage::BookStamp stamp;
        std::uint64_t id = 0;
        storage::SyncSeen seen;
        const storage::BookStamp now = storage::bookStampOf(book.file.descriptor());
        if (storage::syncStateHead(path, stamp, id, &seen) && now.size >= 0 && stamp == now && seen.book == now &&
            seen.folder.size >= 0 && stampAt(dir) == seen.folder)
            return Report{};
    }
    // The state this caller wrote last, while its file is as it left it but
    // for the book's stamp, which each write of the book renews in place.
    bool remembered = false;
    if (memory != nullptr && memory->valid && memory->path == path && !options.dryRun) {
        // The file it saved (by the id it saved it under: an inode may be
        // used again), its stamp of the book perhaps renewed.
        const FileStamp now = stampAt(path);
        storage::BookStamp stamp;
        std::uint64_t id = 0;
        remembered = now.inode == memory->stateFile.inode && now.size == memory->stateFile.size &&
                     storage::syncStateHead(path, stamp, id) && id == memory->state.id;
        if (remembered) {
            memory->state.bookStamp = stamp;
            memory->stateFile = now;
        }
    }
    if (memory != nullptr && !remembered) memory->valid = false;
    State fromFile;
    State& loaded = remembered ? memory->state : fromFile;
    std::string why;
    bool found = remembered || storage::loadSyncState(path, fromFile, why);
    const bool existed = found || !why.empty();
    std::vector<std::string> notes;
    if (found && (loaded.book != bookFile || loaded.folder != folder)) {
        notes.push_back(console::printableName(path) + ": kept in step with " + console::printableName(loaded.folder) +
                        ", matched as on a first sync");
        found = false;
        loaded = State{};
    } else if (!found && !why.empty()) {
        notes.push_back(console::printableName(path) + ": " + why + ", matched as on a first sync");
    }
    // The state of the version before, one for all folders: evidence only.
    const std::string former = formerStatePath(bookName);
    State formerState;
    bool fromFormer = false;
    if (!found) {
        std::string ignored;
        try {
            fromFormer = storage::loadFormerSyncState(former, formerState) && formerState.book == bookFile &&
                         formerState.folder == folder;
        } catch (const storage::FileError&) {
            fromFormer = false;
        }
    }
    const State none;
    const State& base = found ? loaded : fromFormer ? formerState : none;
    const bool trusted = found && book.file.isOpen() && loaded.bookStamp == storage::bookStampOf(book.file.descriptor());

    // The sync a timer runs most: nothing changed since one that left both
    // sides in step. The book and the folder are as it saw them and every
    // card is where it was, its stamp the same: nothing is read or merged.
    std::vector<VdirEntry> listing;
    bool listed = false;
    if (trusted && memory == nullptr && !options.dryRun && loaded.seen.book == loaded.bookStamp &&
        stampAt(dir) == loaded.seen.folder) {
        listing = vdir.list(true);
        listed = true;
        if (inStep(loaded, listing)) return Report{};
    }

    std::vector<AddressRecord> records;
    if (book.file.isOpen() && book.lastRecord > 0) {
        records.assign(static_cast<std::size_t>(book.lastRecord), AddressRecord::blank());
        book.file.readRecords(1, book.lastRecord, records.front().bytes());
    }
    // Nor is the folder listed while nothing was renamed into it or out.
    const bool unlisted = remembered && stampAt(dir) == memory->folder;
    std::vector<ScannedCard> cards;
    Part part;
    bool partial = false;
    if (!unlisted) {
        cards = scan(vdir, base, !options.dryRun, listed ? &listing : nullptr);
        partial = trusted && partOf(base, records, &cards, part);
    } else {
        partial = trusted && partOf(base, records, nullptr, part);
        if (!partial) cards = rememberedCards(base);
    }
    // The pairs the merge is given, whose places its plan names.
    const State& merged = partial ? part.base : base;
    const auto read = [&](const ScannedCard& card) {
        FileStamp stamp;
        return vdir.read(card.href, stamp);
    };
    std::string shown = dir;  // the folder as the messages name it
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    Plan plan = partial ? vdirsync::plan(records, part.base, true, part.cards, bookFile, options, read, shown,
                                         Scope{&part.settled, &base, part.folderCards})
                        : vdirsync::plan(records, base, trusted, cards, bookFile, options, read, shown);
    plan.next.book = bookFile;
    plan.next.folder = folder;
    Report& report = plan.report;
    report.warnings.insert(report.warnings.begin(), notes.begin(), notes.end());
    if (report.outcome == Outcome::Refused || options.dryRun) return report;
    // What the sync leaves, for the look at rolvex's next start: only a sync
    // that left both sides wholly in step says so.
    const auto seenNow = [&](bool inStep) {
        storage::SyncSeen seen;
        if (inStep && report.outcome == Outcome::InStep && report.unreadable == 0 && report.waiting == 0) {
            seen.book = storage::bookStampOf(book.file.descriptor());
            seen.folder = stampAt(dir);
        }
        return seen;
    };
    // state's seen, where it is not the file's (was), written in place; a
    // sight of nothing if that cannot be.
    const auto renewSeen = [&](State& state, const storage::SyncSeen& was) {
        if (!(state.seen == was) && !storage::renewSyncSeen(path, state)) state.seen = {};
    };
    const auto remember = [&](State&& state) {
        if (memory == nullptr) return;
        if (&state != &memory->state) memory->state = std::move(state);
        memory->path = path;
        memory->stateFile = stampAt(path);
        memory->folder = stampAt(dir);
        memory->valid = memory->stateFile.size >= 0 && memory->folder.size >= 0;
    };
    if (plan.unchanged) {
        if (found && !fromFormer) {
            const storage::SyncSeen was = loaded.seen;
            loaded.seen = seenNow(true);
            renewSeen(loaded, was);
            remember(std::move(loaded));
        }
        return report;
    }

    int skipped = 0;  // cards found changed since they were seen
    // The folder first: a sync that cannot write it leaves the book as it was.
    if (!plan.writes.empty()) vdir.write(plan.writes);
    std::vector<bool> dropped(plan.next.pairs.size(), false);
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        Pair& pair = plan.next.pairs[plan.writtenPairs[i]];
        if (!plan.writes[i].skipped) {
            pair.stamp = plan.writes[i].stamp;
            continue;
        }
        // Changed meanwhile: the pair stays as the last sync left it, so the
        // next sync sees the change and merges it.
        --report.cardsWritten;
        ++skipped;
        changedMeanwhile(report, console::printableName(vdir.pathOf(plan.writes[i].name)));
        const int b = plan.writtenBase[i];
        if (b < 0) {
            dropped[plan.writtenPairs[i]] = true;
        } else {
            const int position = pair.position;
            pair = merged.pairs[static_cast<std::size_t>(b)];
            pair.position = position;
        }
    }
    for (const Plan::Delete& d : plan.deletes) {
        if (vdir.remove(d.name, d.expect)) continue;
        --report.cardsDeleted;
        ++skipped;
        changedMeanwhile(report, console::printableName(vdir.pathOf(d.name)));
        Pair pair = merged.pairs[static_cast<std::size_t>(d.base)];
        pair.position = d.position;
        plan.next.pairs.push_back(std::move(pair));
        dropped.push_back(false);
    }
    if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
        std::vector<Pair> kept;
        for (std::size_t i = 0; i < plan.next.pairs.size(); ++i)
            if (!dropped[i]) kept.push_back(std::move(plan.next.pairs[i]));
        plan.next.pairs = std::move(kept);
    }
    // On the disk before the state says so: a power cut must not make a card
    // look deleted by the user.
    if (!plan.writes.empty() || !plan.deletes.empty()) vdir.syncFolder();
    for (const auto& [number, record] : plan.rewrites) book.file.write(number, record.bytes());
    appendRecords(book, plan.appends);
    const storage::BookStamp stamp = storage::bookStampOf(book.file.descriptor());
    if (partial) {
        // The few pairs that changed, put into the state as a patch.
        const storage::SyncPatch patch = patchOf(part, std::move(plan.next.pairs));
        const storage::SyncSeen seen = seenNow(skipped == 0 && !plan.stale);
        if (!patch.empty() || !(loaded.bookStamp == stamp)) {
            storage::applySyncPatch(loaded, patch);
            loaded.bookStamp = stamp;
            loaded.seen = seen;
            if (!storage::appendSyncPatch(path, loaded, patch)) storage::saveSyncState(path, loaded);
        } else {
            const storage::SyncSeen was = loaded.seen;
            loaded.seen = seen;
            renewSeen(loaded, was);
        }
        remember(std::move(loaded));
        again = unlisted && (skipped > 0 || plan.stale);
        return report;
    }
    plan.next.bookStamp = stamp;
    plan.next.id = loaded.id;  // the file's, unless it is saved anew
    plan.next.file = loaded.file;
    plan.next.seen = seenNow(skipped == 0 && !plan.stale);
    if (existed ? !(plan.next == loaded) : !plan.next.pairs.empty()) storage::saveSyncState(path, plan.next);
    else if (existed) renewSeen(plan.next, loaded.seen);
    remember(std::move(plan.next));
    if (fromFormer) ::unlink(former.c_str());
    again = unlisted && (skipped > 0 || plan.stale);
    return report;
}

}  // namespace

Report run(storage::OpenBook& book, const std::string& bookName, const std::string& dir, const Options& options,
           Memory* memory) {
    bool again = false;
    Report report = runOnce(book, bookName, dir, options, memory, again);
    const auto described = [](Report&& r) {
        for (const Decision& d : r.decisions) r.notes.push_back(describe(d));
        return std::move(r);
    };
    if (!again) return described(std::move(report));
    // A card edited in place (no rename moved the folder's stamp): the
    // folder is read whole at once, and the change merged now.
    memory->valid = false;
    Options read = options;
    read.byStamps = false;
    Report whole = runOnce(book, bookName, dir, read, memory, again);
    whole.cardsWritten += report.cardsWritten;
    whole.cardsDeleted += report.cardsDeleted;
    whole.recordsChanged += report.recordsChanged;
    whole.recordsErased += report.recordsErased;
    whole.contacts.insert(whole.contacts.begin(), report.contacts.begin(), report.contacts.end());
    return described(std::move(whole));
}

}  // namespace vdirsync
