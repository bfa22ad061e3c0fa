// The merge: from the book's records, the card files and the state of the last
// sync, what each side must be told. It decides everything before anything
// is written, so a refused sync writes nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/storage.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "sync/vdir.h"

namespace vdirsync {

struct ScannedCard {
    enum class Kind {
        Same,        // the bytes of the last sync (not read when its stamp is the same)
        Read,        // new or changed: read and mapped
        Unreadable,  // not one card, or not a regular file: left as it is
        Empty,       // a new card with nothing the book keeps: left as it is
    };
    std::string href;
    Kind kind = Kind::Same;
    int pair = -1;  // the state's pair for this file
    FileStamp stamp;
    std::uint64_t hash = 0;
    std::string bytes;  // Read
    std::string uid;    // Read (for Same, the pair's)
    storage::AddressRecord mapped = storage::AddressRecord::blank();  // Read, or the state's for Same
    std::string problem;                                              // Unreadable
};

struct Plan {
    std::vector<Vdir::Write> writes;
    std::vector<std::size_t> writtenPairs;  // for each write, its pair in next
    std::vector<int> writtenBase;           // for each write, its pair in the base, -1 for none
    struct Delete {
        std::string name;
        FileStamp expect;
        int base = -1;     // its pair in the base
        int position = 0;  // its record's number now, 0 for none
    };
    std::vector<Delete> deletes;
    std::vector<std::pair<int, storage::AddressRecord>> rewrites;  // record number, new record
    std::vector<storage::AddressRecord> appends;
    State next;
    Report report;
    bool unchanged = false;  // nothing to do: next is not made, the state stays
    bool stale = false;      // a card taken for unchanged had changed: left for the next sync
};

// "1 card", "3 cards": the report's counts and the refusal say them so.
std::string plural(int n, const char* one, const char* many);

// What a merge of part of the contacts needs to know of the rest: with a
// trusted state, only the contacts that changed on either side are merged,
// the others being in step as they are.
struct Scope {
    const std::vector<char>* settled = nullptr;  // for each record, 1: in step outside this merge
    const State* whole = nullptr;                // every pair, whose names and UIDs are taken
    int folderCards = -1;                        // the cards in the folder, -1: the ones given
};

// base: the last sync's state (empty on a first sync); trusted when its
// record numbers are the book's (every writer kept it in step). book names
// the book in new cards; read gives the bytes of a card not read yet.
Plan plan(const std::vector<storage::AddressRecord>& records, const State& base, bool trusted,
          const std::vector<ScannedCard>& cards, const std::string& book, const Options& options,
          const std::function<std::string(const ScannedCard&)>& read, const std::string& folder,
          const Scope& scope = {});

}  // namespace vdirsync
