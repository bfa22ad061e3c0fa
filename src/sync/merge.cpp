// The merge. A record's identity is its number in the book, which every
// writer of the book keeps in step in the state; a card's is its file name.
// When the state was outrun by something else, a record and a card are
// paired only on certain evidence (the same bytes, a name only the two of
// them hold, the same place when no record moved): anything weaker pairs
// nothing, and both are kept. What one side changed since the last sync
// goes to the other, field by field; what both changed differently is a
// conflict.
#include "sync/merge.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <set>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "console/cp437.h"
#include "interchange/interchange.h"
#include "sync/card.h"
#include "sync/conflict.h"

namespace vdirsync {

namespace {

using storage::AddressRecord;
using storage::Field;
using storage::kFieldCount;

constexpr Fields bit(int field) { return 1u << field; }

Fields differing(const AddressRecord& a, const AddressRecord& b) {
    Fields out = 0;
    for (int f = 0; f < kFieldCount; ++f)
        if (a.field(f) != b.field(f)) out |= bit(f);
    return out;
}

bool isBlank(std::string_view field) { return field.find_first_not_of(' ') == std::string_view::npos; }

// "phone 555-0100, city Portland": what a side held in fields.
std::string texts(const AddressRecord& r, Fields fields) {
    std::string out;
    for (int f = 0; f < kFieldCount; ++f) {
        if (!(fields & bit(f))) continue;
        if (!out.empty()) out += ", ";
        out += std::string(storage::kFields[static_cast<std::size_t>(f)].name) + " " +
               interchange::pcToUtf8(storage::trimRight(r.field(f)));
    }
    return out;
}

std::string_view bytesOf(const AddressRecord& r) { return {r.bytes(), storage::kRecordSize}; }
// Everything but the code, which Erase overwrites.
std::string_view afterCode(const AddressRecord& r) { return bytesOf(r).substr(8); }

std::string nameOf(const AddressRecord& r) {
    const std::string name = storage::trimRight(r.field(Field::Name));
    return interchange::pcToUtf8(name.empty() ? storage::trimRight(r.field(Field::Code)) : name);
}

enum class RecordKind { Same, Changed, Erased, Gone };

class Merge {
public:
    Merge(const std::vector<AddressRecord>& records, const State& base, bool trusted,
          const std::vector<ScannedCard>& cards, const std::string& book, const Options& options,
          const std::function<std::string(const ScannedCard&)>& read, const std::string& folder, const Scope& scope)
        : original_(records), book_(records), base_(base), trusted_(trusted), cards_(cards), bookName_(book),
          options_(options), read_(read), folder_(folder), scope_(scope) {}

    Plan run();

private:
    // A contact in step once the sync is done.
    struct Link {
        int record = -1;
        int card = -1;  // in cards_, -1 for a card this sync makes
        std::string href, uid;
        FileStamp stamp;
        std::uint64_t hash = 0;
        AddressRecord mapped = AddressRecord::blank();
        int write = -1;  // in plan_.writes
        int keptPair = -1;  // a pair left as it was (its card cannot be read, or waits)
    };
    struct PoolRecord {
        int record;
        int notCard = -1;  // the card of its own conflict, never matched again
        bool matched = false;
        bool held = false;  // its conflict waits for room: no new card
    };
    struct PoolCard {
        int card;
        int notRecord = -1;
        int conflictPair = -1;  // the pair whose conflict put it here
        std::optional<Decision> conflict = {};  // said once the card has its record
        bool matched = false;
    };

    void matchRecords();
    bool unchanged() const;
    void settlePairs();
    void settlePool();
    void finish();

    std::string cardPath(int card) const { return shownCard(cards_[card].href); }
    std::string bytesOfCard(int card) const {
        return cards_[card].kind == ScannedCard::Kind::Read ? cards_[card].bytes : read_(cards_[card]);
    }
    Link linkOf(int record, int card) const {
        Link link;
        link.record = record;
        link.card = card;
        link.href = cards_[card].href;
        // A card seen unchanged carries no UID of its own: its pair's is it.
        link.uid = cards_[card].kind == ScannedCard::Kind::Same && cards_[card].pair >= 0
                       ? base_.pairs[static_cast<std::size_t>(cards_[card].pair)].uid
                       : cards_[card].uid;
        link.stamp = cards_[card].stamp;
        link.hash = cards_[card].hash;
        link.mapped = cards_[card].mapped;
        return link;
    }
    Decision decided(Decision::Kind kind, std::string name, std::string card) const {
        Decision d;
        d.kind = kind;
        d.name = std::move(name);
        d.card = std::move(card);
        return d;
    }
    void say(Decision d) { plan_.report.decisions.push_back(std::move(d)); }
    void contact(Contact::State state, std::string name, int record, std::string card, Fields toCard = 0,
                 Fields toRecord = 0) {
        plan_.report.contacts.push_back({state, std::move(name), record, std::move(card), toCard, toRecord});
    }
    std::string shownCard(const std::string& href) const { return console::printableName(folder_ + "/" + href); }
    // A record and its card, each given what the other changed.
    void carry(int record, int card, Fields toCard, Fields toRecord);
    void writeCard(Link& link, CardFile card, bool replace);
    // shown: the card as messages name it.
    void updateCard(Link& link, Fields fields, const std::string& shown);
    void newCardFor(int record);
    void setFields(int record, const AddressRecord& from, Fields fields);
    void erase(int record);
    std::string freshUid();

    const std::vector<AddressRecord>& original_;
    std::vector<AddressRecord> book_;
    const State& base_;
    bool trusted_;  // the state's record numbers are the book's
    const std::vector<ScannedCard>& cards_;
    std::string bookName_;
    const Options& options_;
    const std::function<std::string(const ScannedCard&)>& read_;
    std::string folder_;
    const Scope& scope_;
    bool settled(int record) const { return scope_.settled != nullptr && (*scope_.settled)[static_cast<std::size_t>(record)]; }

    std::vector<int> recordOfPair_, pairOfRecord_;
    std::vector<RecordKind> kindOfPair_;
    std::vector<Link> links_;
    std::vector<PoolRecord> poolRecords_;
    std::vector<PoolCard> poolCards_;
    std::vector<bool> erasedBySync_;
    // Every UID and file name already taken: gathered when a new card first needs one.
    std::unordered_set<std::string_view> takenUids_, takenNames_;
    std::deque<std::string> madeNames_;  // the ones this sync made, owned here
    bool takenKnown_ = false;
    Plan plan_;
};

void Merge::matchRecords() {
    const int n = static_cast<int>(book_.size());
    const int pairs = static_cast<int>(base_.pairs.size());
    recordOfPair_.assign(pairs, -1);
    kindOfPair_.assign(pairs, RecordKind::Gone);
    pairOfRecord_.assign(n, -1);
    const auto link = [&](int p, int r, RecordKind kind) {
        recordOfPair_[p] = r;
        pairOfRecord_[r] = p;
        kindOfPair_[p] = kind;
    };
    const auto kindOf = [&](int p, int r) {
        if (bytesOf(book_[r]) == bytesOf(base_.pairs[p].record)) return RecordKind::Same;
        return book_[r].erased() ? RecordKind::Erased : RecordKind::Changed;
    };

    if (trusted_) {
        // Every writer kept the numbers in step: each contact is where the state says.
        for (int p = 0; p < pairs; ++p) {
            const int r = base_.pairs[p].position - 1;
            if (r >= 0 && r < n && pairOfRecord_[r] < 0) link(p, r, kindOf(p, r));
        }
        return;
    }

    // Among pairs of the same key, the one at the record's own number first.
    const auto pick = [&](std::vector<int>& candidates, int r) {
        auto best = candidates.end();
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            if (recordOfPair_[*it] >= 0) continue;
            if (best == candidates.end()) best = it;
            if (base_.pairs[*it].position == r + 1) {
                best = it;
                break;
            }
        }
        return best == candidates.end() ? -1 : *best;
    };
    // The same bytes: unchanged, wherever it was moved.
    std::unordered_map<std::string_view, std::vector<int>> byBytes;
    for (int p = 0; p < pairs; ++p) byBytes[bytesOf(base_.pairs[p].record)].push_back(p);
    for (int r = 0; r < n; ++r) {
        const auto it = byBytes.find(bytesOf(book_[r]));
        if (it == byBytes.end()) continue;
        if (const int p = pick(it->second, r); p >= 0) link(p, r, RecordKind::Same);
    }
    // Erased since: the same but for the erase marker.
    std::unordered_map<std::string_view, std::vector<int>> byTail;
    for (int p = 0; p < pairs; ++p)
        if (recordOfPair_[p] < 0) byTail[afterCode(base_.pairs[p].record)].push_back(p);
    for (int r = 0; r < n; ++r) {
        if (pairOfRecord_[r] >= 0 || !book_[r].erased()) continue;
        const auto it = byTail.find(afterCode(book_[r]));
        if (it == byTail.end()) continue;
        if (const int p = pick(it->second, r); p >= 0) link(p, r, RecordKind::Erased);
    }
    // A name that only that record and that contact hold.
    std::unordered_map<std::string_view, std::pair<int, int>> records, olds;  // name: count, which
    const auto nameKey = [](const AddressRecord& r) { return r.field(Field::Name); };
    for (int r = 0; r < n; ++r)
        if (!isBlank(nameKey(book_[r])) && !book_[r].erased()) {
            auto& [count, which] = records[nameKey(book_[r])];
            ++count;
            which = r;
        }
    for (int p = 0; p < pairs; ++p)
        if (!isBlank(nameKey(base_.pairs[p].record))) {
            auto& [count, which] = olds[nameKey(base_.pairs[p].record)];
            ++count;
            which = p;
        }
    for (const auto& [name, old] : olds) {
        const auto it = records.find(name);
        if (old.first != 1 || it == records.end() || it->second.first != 1) continue;
        const int p = old.second, r = it->second.second;
        if (recordOfPair_[p] < 0 && pairOfRecord_[r] < 0) link(p, r, kindOf(p, r));
    }
    // The same place, when every record found was found where it was and
    // none is missing from the end: nothing was moved or taken out.
    bool inPlace = false;
    int highest = 0;
    for (int p = 0; p < pairs; ++p) {
        highest = std::max(highest, base_.pairs[p].position);
        if (recordOfPair_[p] < 0) continue;
        if (recordOfPair_[p] != base_.pairs[p].position - 1) return;
        inPlace = true;
    }
    if (!inPlace || highest > n) return;
    for (int p = 0; p < pairs; ++p) {
        const int r = base_.pairs[p].position - 1;
        if (recordOfPair_[p] < 0 && r >= 0 && pairOfRecord_[r] < 0) link(p, r, kindOf(p, r));
    }
}

void Merge::writeCard(Link& link, CardFile card, bool replace) {
    link.hash = hashOf(card.bytes());
    link.mapped = card.record();
    if (link.write < 0) {
        link.write = static_cast<int>(plan_.writes.size());
        Vdir::Write write;
        write.name = link.href;
        write.bytes = card.bytes();
        write.replace = replace;
        if (link.card >= 0) write.expect = cards_[link.card].stamp;
        plan_.writes.push_back(std::move(write));
        plan_.writtenBase.push_back(link.card >= 0 ? cards_[link.card].pair : -1);
    } else {
        plan_.writes[static_cast<std::size_t>(link.write)].bytes = card.bytes();
    }
}

void Merge::updateCard(Link& link, Fields fields, const std::string& shown) {
    if (fields == 0) return;
    const ScannedCard& card = cards_[link.card];
    const std::string now = bytesOfCard(link.card);
    // Changed since the folder was read (vdirsyncer at work): left for the
    // next sync, which sees both changes.
    if (card.kind == ScannedCard::Kind::Same && hashOf(now) != card.hash) {
        link.keptPair = card.pair;
        plan_.stale = true;
        return;
    }
    try {
        CardFile next = CardFile(now, shown).withFields(book_[link.record], fields);
        if (next.bytes() != now) writeCard(link, std::move(next), true);
    } catch (const interchange::InputError& e) {
        // Never a card that cannot be read in place of one that can.
        ++plan_.report.unreadable;
        plan_.report.warnings.push_back(std::string(e.what()) + "; not rewritten, left as it is");
        link.keptPair = card.pair;
    }
}

void Merge::carry(int record, int card, Fields toCard, Fields toRecord) {
    setFields(record, cards_[card].mapped, toRecord);
    Link link = linkOf(record, card);
    std::string shown = cardPath(card);
    updateCard(link, toCard, shown);
    // A card that cannot be rewritten, or changed while read, keeps its side as it was.
    if (link.keptPair >= 0) toCard = 0;
    using State = Contact::State;
    const State state = toCard && toRecord ? State::BothWays
                        : toCard           ? State::ToCard
                        : toRecord         ? State::ToRecord
                        : link.keptPair >= 0 ? State::LeftAsItIs
                                             : State::InStep;
    contact(state, nameOf(book_[record]), record + 1, std::move(shown), toCard, toRecord);
    links_.push_back(std::move(link));
}

void Merge::setFields(int record, const AddressRecord& from, Fields fields) {
    for (int f = 0; f < kFieldCount; ++f)
        if (fields & bit(f)) book_[record].setField(f, from.field(f));
}

void Merge::erase(int record) {
    if (book_[record].erased()) return;
    book_[record].erase();
    erasedBySync_[record] = true;
}

// A UID no other computer makes (RFC 4122 version 4), and so no file name either.
std::string Merge::freshUid() {
    if (!takenKnown_) {
        takenKnown_ = true;
        for (const Pair& pair : (scope_.whole != nullptr ? *scope_.whole : base_).pairs) {
            takenUids_.insert(pair.uid);
            takenNames_.insert(pair.href);
        }
        for (const ScannedCard& card : cards_) {
            takenNames_.insert(card.href);
            if (!card.uid.empty()) takenUids_.insert(card.uid);
        }
    }
    std::string uid;
    do uid = randomUuid();
    while (takenUids_.count(uid) || takenNames_.count(uid + ".vcf"));
    madeNames_.push_back(uid);
    takenUids_.insert(madeNames_.back());
    madeNames_.push_back(uid + ".vcf");
    takenNames_.insert(madeNames_.back());
    return uid;
}

void Merge::newCardFor(int record) {
    Link link;
    link.record = record;
    link.uid = freshUid();
    link.href = link.uid + ".vcf";
    writeCard(link, CardFile(newCard(book_[record], link.uid, bookName_), link.href), false);
    contact(Contact::State::NewCard, nameOf(book_[record]), record + 1, shownCard(link.href));
    links_.push_back(std::move(link));
}

void Merge::settlePairs() {
    Report& report = plan_.report;
    std::vector<int> cardOfPair(base_.pairs.size(), -1);
    for (int c = 0; c < static_cast<int>(cards_.size()); ++c)
        if (cards_[c].pair >= 0) cardOfPair[static_cast<std::size_t>(cards_[c].pair)] = c;

    for (int p = 0; p < static_cast<int>(base_.pairs.size()); ++p) {
        const Pair& pair = base_.pairs[p];
        const int r = recordOfPair_[p], c = cardOfPair[p];
        const RecordKind rk = kindOfPair_[p];
        const bool present = rk == RecordKind::Same || rk == RecordKind::Changed;
        if (c >= 0 && cards_[c].kind == ScannedCard::Kind::Unreadable) {
            // Left as it is, and so is the record's side until the card reads again.
            Link kept;
            kept.record = present ? r : -1;
            kept.keptPair = p;
            links_.push_back(kept);
            contact(Contact::State::LeftAsItIs, present ? nameOf(book_[r]) : "", present ? r + 1 : 0, cardPath(c));
            continue;
        }
        if (c < 0) {
            if (!present) continue;  // gone on both sides
            if (rk == RecordKind::Same || options_.prefer == Prefer::Cards) {
                erase(r);
                contact(Contact::State::Erased, nameOf(book_[r]), r + 1, shownCard(pair.href));
                continue;
            }
            // Changed in the book, deleted from the folder: the change stays, on a new card.
            ++report.conflicts;
            say(decided(Decision::Kind::ChangedDeleted, nameOf(book_[r]), shownCard(pair.href)));
            poolRecords_.push_back({r});
            continue;
        }
        const AddressRecord& mapped = cards_[c].mapped;
        const Fields cardFields = differing(mapped, pair.card);
        if (rk == RecordKind::Gone && !trusted_) {
            // Its record not found for certain: the card is never deleted on a guess.
            poolCards_.push_back({c, -1, p, decided(Decision::Kind::KeptBoth, nameOf(mapped), cardPath(c))});
            continue;
        }
        if (!present) {
            if (cardFields == 0 || options_.prefer == Prefer::Book) {
                plan_.deletes.push_back({cards_[c].href, cards_[c].stamp, p, r + 1});
                contact(Contact::State::CardDeleted, nameOf(mapped), r + 1, cardPath(c));
                continue;
            }
            // Erased in the book, changed in the folder: the card's version comes back as a record.
            poolCards_.push_back({c, -1, p, decided(Decision::Kind::ErasedChanged, nameOf(mapped), cardPath(c))});
            continue;
        }
        const AddressRecord& now = book_[r];
        const Fields bookFields = rk == RecordKind::Changed ? differing(now, pair.record) : 0;
        const Fields apart = differing(now, mapped);
        const Fields clash = bookFields & cardFields & apart;
        if (clash != 0) {
            if (options_.prefer == Prefer::Both) {
                poolRecords_.push_back({r, c});
                poolCards_.push_back({c, r, p, decided(Decision::Kind::BothChanged, nameOf(now), cardPath(c))});
                continue;
            }
            ++report.conflicts;
            Decision d = decided(Decision::Kind::BothChanged, nameOf(now), cardPath(c));
            d.kept = options_.prefer;
            say(std::move(d));
        }
        Fields toCard, toRecord;
        if (options_.prefer == Prefer::Cards) {
            toRecord = cardFields & apart;
            toCard = bookFields & ~cardFields & apart;
        } else {
            toCard = bookFields & apart;
            toRecord = cardFields & ~bookFields & apart;
        }
        carry(r, c, toCard, toRecord);
    }
}

void Merge::settlePool() {
    Report& report = plan_.report;
    for (int r = 0; r < static_cast<int>(original_.size()); ++r)
        if (pairOfRecord_[r] < 0 && !book_[r].erased() && !settled(r)) poolRecords_.push_back({r});
    for (int c = 0; c < static_cast<int>(cards_.size()); ++c)
        if (cards_[c].pair < 0 && cards_[c].kind == ScannedCard::Kind::Read) poolCards_.push_back({c});
    // New cards first, then the ones a conflict or a doubt keeps, each in
    // the order of the names they hold (then of their files): the book's
    // order does not hang on the random names of cards.
    std::stable_sort(poolCards_.begin(), poolCards_.end(), [&](const PoolCard& a, const PoolCard& b) {
        if ((a.conflictPair >= 0) != (b.conflictPair >= 0)) return b.conflictPair >= 0;
        const std::string_view x = cards_[a.card].mapped.field(Field::Name), y = cards_[b.card].mapped.field(Field::Name);
        return x != y ? x < y : cards_[a.card].href < cards_[b.card].href;
    });

    // A record and a card met without a last sync between them (a first
    // sync, a lost state, a sync killed halfway): the same contact when they
    // map alike, or, where no trusted state says both are new, when a name
    // only the two of them hold, in the book and in the folder, is theirs.
    // Nothing weaker. With a trusted state a record with no pair was
    // appended here and a card with none came from elsewhere (another
    // computer appending the same name): two contacts, unless alike.
    std::unordered_map<std::string_view, int> recordNames, cardNames;
    const bool both = std::any_of(poolRecords_.begin(), poolRecords_.end(), [](const PoolRecord& r) { return !r.matched; }) &&
                      std::any_of(poolCards_.begin(), poolCards_.end(), [](const PoolCard& c) { return !c.matched; });
    if (both)
        for (const AddressRecord& r : book_)
        if (!r.erased() && !isBlank(r.field(Field::Name))) ++recordNames[r.field(Field::Name)];
    if (both)
        for (const ScannedCard& card : cards_)
            if (card.kind == ScannedCard::Kind::Read || card.kind == ScannedCard::Kind::Same)
                if (!isBlank(card.mapped.field(Field::Name))) ++cardNames[card.mapped.field(Field::Name)];
    const auto matchBy = [&](auto key) {
        if (!both) return;
        std::unordered_map<std::string_view, std::vector<std::size_t>> byKey;
        for (std::size_t i = 0; i < poolRecords_.size(); ++i) {
            if (poolRecords_[i].matched) continue;
            if (std::optional<std::string_view> k = key(book_[poolRecords_[i].record], true)) byKey[*k].push_back(i);
        }
        for (PoolCard& card : poolCards_) {
            if (card.matched) continue;
            const std::optional<std::string_view> k = key(cards_[card.card].mapped, false);
            if (!k) continue;
            const auto it = byKey.find(*k);
            if (it == byKey.end()) continue;
            for (std::size_t i : it->second) {
                PoolRecord& record = poolRecords_[i];
                if (record.matched || record.notCard == card.card || card.notRecord == record.record) continue;
                const int r = record.record, c = card.card;
                const Fields apart = differing(book_[r], cards_[c].mapped);
                // No last sync tells which side changed what: the preferred
                // side's texts stay (the book's unless --prefer cards), a
                // blank is filled from the other, and what the other held
                // is named, so nothing changes unsaid.
                Fields toRecord = 0, toCard = 0;
                for (int f = 0; f < kFieldCount; ++f) {
                    if (!(apart & bit(f))) continue;
                    const bool bookBlank = isBlank(book_[r].field(f)), cardBlank = isBlank(cards_[c].mapped.field(f));
                    const bool cardWins = options_.prefer == Prefer::Cards ? !cardBlank : bookBlank;
                    (cardWins ? toRecord : toCard) |= bit(f);
                }
                const bool cardsWin = options_.prefer == Prefer::Cards;
                const AddressRecord& loser = cardsWin ? book_[r] : cards_[c].mapped;
                Fields lost = 0;
                for (int f = 0; f < kFieldCount; ++f)
                    if (((cardsWin ? toRecord : toCard) & bit(f)) && !isBlank(loser.field(f))) lost |= bit(f);
                if (lost != 0) {
                    ++report.conflicts;
                    Decision d = decided(Decision::Kind::NoLastSync, nameOf(book_[r]), cardPath(c));
                    d.kept = cardsWin ? Prefer::Cards : Prefer::Book;
                    d.lost = texts(loser, lost);
                    say(std::move(d));
                }
                record.matched = card.matched = true;
                carry(r, c, toCard, toRecord);
                break;
            }
        }
    };
    matchBy([](const AddressRecord& r, bool) { return std::optional<std::string_view>(bytesOf(r)); });
    if (!trusted_) matchBy([&](const AddressRecord& r, bool isRecord) -> std::optional<std::string_view> {
        const std::string_view name = r.field(Field::Name);
        if (isBlank(name) || r.erased()) return std::nullopt;
        const auto& names = isRecord ? recordNames : cardNames;
        const auto& other = isRecord ? cardNames : recordNames;
        const auto mine = names.find(name), theirs = other.find(name);
        if (mine == names.end() || mine->second != 1 || theirs == other.end() || theirs->second != 1) return std::nullopt;
        return name;
    });

    // Cards for the book, as long as it has room; the others wait.
    int room = storage::kRecordCapacity - static_cast<int>(book_.size());
    for (PoolCard& card : poolCards_) {
        if (card.matched) continue;
        const ScannedCard& scanned = cards_[card.card];
        if (room <= 0) {
            ++report.waiting;
            const std::string shown = cardPath(card.card);
            say(decided(Decision::Kind::Waiting, "", shown));
            contact(Contact::State::Waiting, nameOf(scanned.mapped), 0, shown);
            if (card.conflictPair < 0) continue;
            // Its conflict stays as it was until there is room, unless the
            // book's side found its card meanwhile.
            const auto own = std::find_if(poolRecords_.begin(), poolRecords_.end(),
                                          [&](const PoolRecord& r) { return r.notCard == card.card; });
            if (own != poolRecords_.end() && own->matched) continue;
            Link kept;
            kept.keptPair = card.conflictPair;
            kept.record = recordOfPair_[static_cast<std::size_t>(card.conflictPair)];
            if (own != poolRecords_.end()) own->held = true;
            links_.push_back(kept);
            continue;
        }
        --room;
        book_.push_back(scanned.mapped);
        links_.push_back(linkOf(static_cast<int>(book_.size()) - 1, card.card));
        ++report.recordsAdded;
        const int number = static_cast<int>(book_.size());
        contact(Contact::State::NewRecord, nameOf(scanned.mapped), number, cardPath(card.card));
        if (card.conflict) {
            ++report.conflicts;
            card.conflict->record = number;
            say(std::move(*card.conflict));
        } else if (conflictOf(scanned.bytes)) {
            // The version vdirsyncer's conflict command set aside.
            ++report.conflicts;
            Decision d = decided(Decision::Kind::TwoDevices, nameOf(scanned.mapped), cardPath(card.card));
            d.record = number;
            say(std::move(d));
        }
    }
    for (const PoolRecord& record : poolRecords_)
        if (!record.matched && !record.held) newCardFor(record.record);
}

void Merge::finish() {
    Report& report = plan_.report;
    const int n = static_cast<int>(original_.size());
    for (int r = 0; r < n; ++r) {
        if (std::memcmp(book_[r].bytes(), original_[r].bytes(), storage::kRecordSize) == 0) continue;
        plan_.rewrites.emplace_back(r + 1, book_[r]);
        if (erasedBySync_[r]) ++report.recordsErased;
        else ++report.recordsChanged;
    }
    plan_.appends.assign(book_.begin() + n, book_.end());
    report.cardsWritten = static_cast<int>(plan_.writes.size());
    report.cardsDeleted = static_cast<int>(plan_.deletes.size());

    // More than half gone at once is an emptied or unmounted folder, or a
    // lost book, far more often than a wish.
    int records = 0;
    for (const AddressRecord& r : original_)
        if (!r.erased()) ++records;
    const int cards = scope_.folderCards >= 0 ? scope_.folderCards : static_cast<int>(cards_.size());
    if (!options_.force) {
        using What = Report::Refusal::What;
        if (report.cardsDeleted > 0 && 2 * report.cardsDeleted > cards)
            report.refused = {What::DeleteCards, report.cardsDeleted, cards};
        else if (report.recordsErased > 0 && 2 * report.recordsErased > records)
            report.refused = {What::EraseRecords, report.recordsErased, records};
        if (report.refused.what != What::None) {
            report.outcome = Outcome::Refused;
            report.problem = "refused: it would " + report.refusal() +
                             (report.refused.what == What::DeleteCards ? " (--force deletes them)" : " (--force erases them)");
        }
    }
    if (report.outcome != Outcome::Refused && report.waiting > 0) report.outcome = Outcome::CardsWait;

    // The pairs in the book's order, each with the write of its card.
    std::vector<std::pair<Pair, int>> pairs;
    pairs.reserve(links_.size());
    for (const Link& link : links_) {
        if (link.keptPair >= 0) {
            Pair pair = base_.pairs[static_cast<std::size_t>(link.keptPair)];
            if (link.record >= 0) pair.position = link.record + 1;
            pairs.emplace_back(std::move(pair), -1);
            continue;
        }
        Pair pair;
        pair.href = link.href;
        pair.uid = link.uid;
        pair.stamp = link.stamp;
        pair.hash = link.hash;
        pair.position = link.record + 1;
        pair.record = book_[link.record];
        pair.card = link.mapped;
        pairs.emplace_back(std::move(pair), link.write);
    }
    // Their places sorted, not the pairs themselves: a pair is two records long.
    std::vector<std::size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Pair &x = pairs[a].first, &y = pairs[b].first;
        return x.position != y.position ? x.position < y.position : x.href < y.href;
    });
    plan_.writtenPairs.resize(plan_.writes.size());
    plan_.next.pairs.reserve(pairs.size());
    for (std::size_t i : order) {
        auto& [pair, write] = pairs[i];
        if (write >= 0) plan_.writtenPairs[static_cast<std::size_t>(write)] = plan_.next.pairs.size();
        plan_.next.pairs.push_back(std::move(pair));
    }
}

Plan Merge::run() {
    erasedBySync_.assign(book_.size(), false);
    for (const ScannedCard& card : cards_) {
        if (card.kind == ScannedCard::Kind::Unreadable) {
            ++plan_.report.unreadable;
            plan_.report.warnings.push_back(card.problem + "; left as it is");
        }
        if (card.kind == ScannedCard::Kind::Empty)
            say(decided(Decision::Kind::Skipped, "", shownCard(card.href)));
    }
    matchRecords();
    if (unchanged()) {
        plan_.unchanged = true;
        return std::move(plan_);
    }
    settlePairs();
    settlePool();
    finish();
    return std::move(plan_);
}

// Nothing changed on either side since the last sync, which is the most
// common sync of all: the state stays as it is, and nothing is merged.
bool Merge::unchanged() const {
    if (!trusted_ || !plan_.report.decisions.empty() || plan_.report.unreadable > 0) return false;
    for (std::size_t p = 0; p < base_.pairs.size(); ++p)
        if (kindOfPair_[p] != RecordKind::Same) return false;
    for (std::size_t r = 0; r < book_.size(); ++r)
        if (pairOfRecord_[r] < 0 && !book_[r].erased() && !settled(r)) return false;
    std::size_t paired = 0;
    for (const ScannedCard& card : cards_) {
        if (card.pair < 0 || card.kind != ScannedCard::Kind::Same) return false;
        if (!(card.stamp == base_.pairs[static_cast<std::size_t>(card.pair)].stamp)) return false;  // touched: stamp renewed
        ++paired;
    }
    return paired == base_.pairs.size();
}

}  // namespace

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

Plan plan(const std::vector<AddressRecord>& records, const State& base, bool trusted,
          const std::vector<ScannedCard>& cards, const std::string& book, const Options& options,
          const std::function<std::string(const ScannedCard&)>& read, const std::string& folder,
          const Scope& scope) {
    return Merge(records, base, trusted, cards, book, options, read, folder, scope).run();
}

}  // namespace vdirsync
