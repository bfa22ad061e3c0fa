// The merge. Records have no identity of their own, so each record is found
// again by its bytes (Sort and Purge move records without changing them),
// then by its number and what it still shares with its old self (Modify);
// a card is its file name. What one side changed since the last sync goes to
// the other, field by field; what both changed differently is a conflict.
#include "sync/merge.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_map>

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

// Fields two records hold alike that are not blank.
int shared(const AddressRecord& a, const AddressRecord& b) {
    int count = 0;
    for (int f = 0; f < kFieldCount; ++f)
        if (a.field(f) == b.field(f) && !isBlank(a.field(f))) ++count;
    return count;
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
    Merge(const std::vector<AddressRecord>& records, const State& base, const std::vector<ScannedCard>& cards,
          const std::string& book, const Options& options,
          const std::function<std::string(const ScannedCard&)>& read, const std::string& folder)
        : original_(records), book_(records), base_(base), cards_(cards), bookName_(book), options_(options),
          read_(read), folder_(folder) {}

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
        std::string conflict = {};  // the conflict's note, once the card has its record
        bool matched = false;
    };

    void matchRecords();
    void settlePairs();
    void settlePool();
    void finish();

    std::string cardPath(int card) const { return console::printableName(folder_ + "/" + cards_[card].href); }
    std::string bytesOfCard(int card) const {
        return cards_[card].kind == ScannedCard::Kind::Read ? cards_[card].bytes : read_(cards_[card]);
    }
    Link linkOf(int record, int card) const {
        Link link;
        link.record = record;
        link.card = card;
        link.href = cards_[card].href;
        link.uid = cards_[card].uid;
        link.stamp = cards_[card].stamp;
        link.hash = cards_[card].hash;
        link.mapped = cards_[card].mapped;
        return link;
    }
    void writeCard(Link& link, CardFile card, bool replace);
    void updateCard(Link& link, Fields fields);
    void newCardFor(int record);
    void setFields(int record, const AddressRecord& from, Fields fields);
    void erase(int record);
    std::string freshUid(int record);
    const std::string& exportUid(int record);

    const std::vector<AddressRecord>& original_;
    std::vector<AddressRecord> book_;
    const State& base_;
    const std::vector<ScannedCard>& cards_;
    std::string bookName_;
    const Options& options_;
    const std::function<std::string(const ScannedCard&)>& read_;
    std::string folder_;

    std::vector<int> recordOfPair_, pairOfRecord_;
    std::vector<RecordKind> kindOfPair_;
    std::vector<Link> links_;
    std::vector<PoolRecord> poolRecords_;
    std::vector<PoolCard> poolCards_;
    std::vector<bool> erasedBySync_;
    std::set<std::string> takenUids_, takenNames_;
    std::vector<std::string> exportUids_;  // what export gives each record, once asked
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

    // The same bytes: unchanged, wherever Sort or Purge put it.
    std::unordered_map<std::string_view, std::vector<int>> byBytes;
    for (int p = 0; p < pairs; ++p) byBytes[bytesOf(base_.pairs[p].record)].push_back(p);
    for (int r = 0; r < n; ++r) {
        const auto it = byBytes.find(bytesOf(book_[r]));
        if (it == byBytes.end()) continue;
        if (const int p = pick(it->second, r); p >= 0) link(p, r, RecordKind::Same);
    }
    // Erased since: the same but for the code.
    std::unordered_map<std::string_view, std::vector<int>> byTail;
    for (int p = 0; p < pairs; ++p)
        if (recordOfPair_[p] < 0) byTail[afterCode(base_.pairs[p].record)].push_back(p);
    for (int r = 0; r < n; ++r) {
        if (pairOfRecord_[r] >= 0 || !book_[r].erased()) continue;
        const auto it = byTail.find(afterCode(book_[r]));
        if (it == byTail.end()) continue;
        if (const int p = pick(it->second, r); p >= 0) link(p, r, RecordKind::Erased);
    }
    // Modified where it stands: still sharing a text with what it was.
    for (int p = 0; p < pairs; ++p) {
        const int r = base_.pairs[p].position - 1;
        if (recordOfPair_[p] >= 0 || r < 0 || r >= n || pairOfRecord_[r] >= 0 || book_[r].erased()) continue;
        if (shared(book_[r], base_.pairs[p].record) >= 1) link(p, r, RecordKind::Changed);
    }
    // Modified and moved: its name, or two texts, still the same.
    struct Candidate {
        int score, distance, p, r;
    };
    std::vector<Candidate> candidates;
    for (int p = 0; p < pairs; ++p) {
        if (recordOfPair_[p] >= 0) continue;
        const AddressRecord& old = base_.pairs[p].record;
        for (int r = 0; r < n; ++r) {
            if (pairOfRecord_[r] >= 0 || book_[r].erased()) continue;
            const int score = shared(book_[r], old);
            const bool sameName = !isBlank(old.field(Field::Name)) && old.field(Field::Name) == book_[r].field(Field::Name);
            if (score >= 2 || sameName)
                candidates.push_back({score, std::abs(base_.pairs[p].position - 1 - r), p, r});
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.p != b.p ? a.p < b.p : a.r < b.r;
    });
    for (const Candidate& c : candidates)
        if (recordOfPair_[c.p] < 0 && pairOfRecord_[c.r] < 0) link(c.p, c.r, RecordKind::Changed);
}

void Merge::writeCard(Link& link, CardFile card, bool replace) {
    link.hash = hashOf(card.bytes());
    link.mapped = card.record();
    if (link.write < 0) {
        link.write = static_cast<int>(plan_.writes.size());
        plan_.writes.push_back({link.href, card.bytes(), replace, {}});
    } else {
        plan_.writes[static_cast<std::size_t>(link.write)].bytes = card.bytes();
    }
}

void Merge::updateCard(Link& link, Fields fields) {
    if (fields == 0) return;
    const ScannedCard& card = cards_[link.card];
    const std::string now = bytesOfCard(link.card);
    // Changed since the folder was read (vdirsyncer at work): left for the
    // next sync, which sees both changes.
    if (card.kind == ScannedCard::Kind::Same && hashOf(now) != card.hash) {
        link.keptPair = card.pair;
        return;
    }
    try {
        CardFile next = CardFile(now, cardPath(link.card)).withFields(book_[link.record], fields, bookName_);
        if (next.bytes() != now) writeCard(link, std::move(next), true);
    } catch (const interchange::InputError& e) {
        // Never a card that cannot be read in place of one that can.
        ++plan_.report.unreadable;
        plan_.report.warnings.push_back(std::string(e.what()) + "; not rewritten, left as it is");
        link.keptPair = card.pair;
    }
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

// The UID rolvex-book export gives the record, taken from export itself.
const std::string& Merge::exportUid(int record) {
    if (exportUids_.empty()) {
        exportUids_.resize(original_.size());
        const std::string cards = interchange::exportRecords(bookName_, original_, {});
        std::size_t at = 0;
        for (std::size_t r = 0; r < original_.size(); ++r) {
            if (original_[r].erased()) continue;
            at = cards.find("\r\nUID:", at) + 6;
            const std::size_t end = cards.find("\r\n", at);
            exportUids_[r] = cards.substr(at, end - at);
            at = end;
        }
    }
    return exportUids_[static_cast<std::size_t>(record)];
}

// A UID no card has yet: export's when it is free, so that a card written
// by a sync killed halfway is found again by it.
std::string Merge::freshUid(int record) {
    std::string uid = exportUid(record);
    for (int occurrence = 2; uid.empty() || takenUids_.count(uid) || takenNames_.count(uid + ".vcf"); ++occurrence)
        uid = interchange::recordUid(bookName_, book_[record], occurrence);
    takenUids_.insert(uid);
    takenNames_.insert(uid + ".vcf");
    return uid;
}

void Merge::newCardFor(int record) {
    Link link;
    link.record = record;
    link.uid = freshUid(record);
    link.href = link.uid + ".vcf";
    writeCard(link, CardFile(newCard(book_[record], link.uid, bookName_), link.href), false);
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
            continue;
        }
        if (c < 0) {
            if (!present) continue;  // gone on both sides
            if (rk == RecordKind::Same || options_.prefer == Prefer::Cards) {
                erase(r);
                continue;
            }
            // Changed in the book, deleted from the folder: the change stays, on a new card.
            ++report.conflicts;
            report.notes.push_back("conflict: " + nameOf(book_[r]) + ": changed in the book, its card " +
                                   console::printableName(folder_ + "/" + pair.href) +
                                   " deleted: the record kept, on a new card");
            poolRecords_.push_back({r});
            continue;
        }
        const AddressRecord& mapped = cards_[c].mapped;
        const Fields cardFields = differing(mapped, pair.card);
        if (!present) {
            if (cardFields == 0 || options_.prefer == Prefer::Book) {
                plan_.deletes.push_back(cards_[c].href);
                continue;
            }
            // Erased in the book, changed in the folder: the card's version comes back as a record.
            poolCards_.push_back({c, -1, p,
                                  "conflict: " + nameOf(mapped) + ": erased in the book, its card " + cardPath(c) +
                                      " changed: the card kept"});
            continue;
        }
        const AddressRecord& now = book_[r];
        const Fields bookFields = rk == RecordKind::Changed ? differing(now, pair.record) : 0;
        const Fields apart = differing(now, mapped);
        const Fields clash = bookFields & cardFields & apart;
        if (clash != 0) {
            if (options_.prefer == Prefer::Both) {
                poolRecords_.push_back({r, c});
                poolCards_.push_back({c, r, p,
                                      "conflict: " + nameOf(now) + ": changed in the book and in " + cardPath(c) +
                                          ": both kept, the card's version"});
                continue;
            }
            ++report.conflicts;
            report.notes.push_back("conflict: " + nameOf(now) + ": changed in the book and in " + cardPath(c) + ": the " +
                                   (options_.prefer == Prefer::Book ? "book's" : "card's") + " version kept");
        }
        Fields toCard, toRecord;
        if (options_.prefer == Prefer::Cards) {
            toRecord = cardFields & apart;
            toCard = bookFields & ~cardFields & apart;
        } else {
            toCard = bookFields & apart;
            toRecord = cardFields & ~bookFields & apart;
        }
        setFields(r, mapped, toRecord);
        Link link = linkOf(r, c);
        updateCard(link, toCard);
        links_.push_back(std::move(link));
    }
}

void Merge::settlePool() {
    Report& report = plan_.report;
    for (int r = 0; r < static_cast<int>(original_.size()); ++r)
        if (pairOfRecord_[r] < 0 && !book_[r].erased()) poolRecords_.push_back({r});
    for (int c = 0; c < static_cast<int>(cards_.size()); ++c)
        if (cards_[c].pair < 0 && cards_[c].kind == ScannedCard::Kind::Read) poolCards_.push_back({c});
    std::stable_sort(poolCards_.begin(), poolCards_.end(),
                     [&](const PoolCard& a, const PoolCard& b) { return cards_[a.card].href < cards_[b.card].href; });

    // A record and a card met without a last sync between them (a first
    // sync, a lost state, a sync killed halfway): the same contact when they
    // map alike, or when the card carries the UID export gives the record,
    // or else the same name and phone.
    const auto matchBy = [&](auto key, bool exact) {
        std::unordered_map<std::string, std::vector<std::size_t>> byKey;
        for (std::size_t i = 0; i < poolRecords_.size(); ++i) {
            if (poolRecords_[i].matched) continue;
            if (std::optional<std::string> k = key(book_[poolRecords_[i].record], poolRecords_[i].record, -1))
                byKey[*k].push_back(i);
        }
        for (PoolCard& card : poolCards_) {
            if (card.matched) continue;
            const std::optional<std::string> k = key(cards_[card.card].mapped, -1, card.card);
            if (!k) continue;
            const auto it = byKey.find(*k);
            if (it == byKey.end()) continue;
            for (std::size_t i : it->second) {
                PoolRecord& record = poolRecords_[i];
                if (record.matched || record.notCard == card.card || card.notRecord == record.record) continue;
                const int r = record.record, c = card.card;
                const Fields apart = differing(book_[r], cards_[c].mapped);
                if (!exact && apart != 0) {
                    if (options_.prefer == Prefer::Both) {
                        // Both versions stay: the record gets a card, the card a record.
                        card.conflict = "conflict: " + nameOf(book_[r]) + " and " + cardPath(c) +
                                        " differ: both kept, the card's version";
                        record.notCard = c;
                        card.notRecord = r;
                        break;
                    }
                    ++report.conflicts;
                    report.notes.push_back("conflict: " + nameOf(book_[r]) + " and " + cardPath(c) + " differ: the " +
                                           (options_.prefer == Prefer::Book ? "book's" : "card's") + " version kept");
                }
                record.matched = card.matched = true;
                if (options_.prefer == Prefer::Cards) setFields(r, cards_[c].mapped, apart);
                Link link = linkOf(r, c);
                if (options_.prefer != Prefer::Cards) updateCard(link, apart);
                links_.push_back(std::move(link));
                break;
            }
        }
    };
    matchBy([](const AddressRecord& r, int, int) { return std::optional<std::string>(bytesOf(r)); }, true);
    matchBy(
        [&](const AddressRecord&, int record, int card) -> std::optional<std::string> {
            if (card >= 0) {
                if (cards_[card].uid.empty()) return std::nullopt;
                return cards_[card].uid;
            }
            return exportUid(record);
        },
        false);
    matchBy(
        [](const AddressRecord& r, int, int) -> std::optional<std::string> {
            if (isBlank(r.field(Field::Name)) && isBlank(r.field(Field::Phone))) return std::nullopt;
            return std::string(r.field(Field::Name)) + std::string(r.field(Field::Phone));
        },
        false);

    // Cards for the book, as long as it has room; the others wait.
    int room = storage::kRecordCapacity - static_cast<int>(book_.size());
    for (PoolCard& card : poolCards_) {
        if (card.matched) continue;
        const ScannedCard& scanned = cards_[card.card];
        if (room <= 0) {
            ++report.waiting;
            report.notes.push_back("waiting: " + cardPath(card.card) + ": the book is full");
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
        if (!card.conflict.empty()) {
            ++report.conflicts;
            report.notes.push_back(card.conflict + " as record " + std::to_string(book_.size()));
        } else if (conflictOf(scanned.bytes)) {
            // The version vdirsyncer's conflict command set aside.
            ++report.conflicts;
            report.notes.push_back("conflict: " + nameOf(scanned.mapped) + ": changed on two devices: both kept, " +
                                   cardPath(card.card) + " as record " + std::to_string(book_.size()));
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
    const int cards = static_cast<int>(cards_.size());
    if (!options_.force) {
        if (report.cardsDeleted > 0 && 2 * report.cardsDeleted > cards) {
            report.outcome = Outcome::Refused;
            report.refusal = "delete " + std::to_string(report.cardsDeleted) + " of the " + plural(cards, "card", "cards");
            report.problem = "refused: it would " + report.refusal + " (--force deletes them)";
        } else if (report.recordsErased > 0 && 2 * report.recordsErased > records) {
            report.outcome = Outcome::Refused;
            report.refusal =
                "erase " + std::to_string(report.recordsErased) + " of the " + plural(records, "record", "records");
            report.problem = "refused: it would " + report.refusal + " (--force erases them)";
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
    // Every UID and file name already taken.
    for (const Pair& pair : base_.pairs) {
        takenUids_.insert(pair.uid);
        takenNames_.insert(pair.href);
    }
    for (const ScannedCard& card : cards_) {
        takenNames_.insert(card.href);
        if (!card.uid.empty()) takenUids_.insert(card.uid);
        if (card.kind == ScannedCard::Kind::Unreadable) {
            ++plan_.report.unreadable;
            plan_.report.warnings.push_back(card.problem + "; left as it is");
        }
        if (card.kind == ScannedCard::Kind::Empty)
            plan_.report.notes.push_back("skipped: " + console::printableName(folder_ + "/" + card.href) +
                                         ": no name, code, phone or address for the book");
    }
    matchRecords();
    settlePairs();
    settlePool();
    finish();
    return std::move(plan_);
}

}  // namespace

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

Plan plan(const std::vector<AddressRecord>& records, const State& base, const std::vector<ScannedCard>& cards,
          const std::string& book, const Options& options,
          const std::function<std::string(const ScannedCard&)>& read, const std::string& folder) {
    return Merge(records, base, cards, book, options, read, folder).run();
}

}  // namespace vdirsync
