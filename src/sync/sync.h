// A book and a vdir (a folder of vCard files, one contact a file) kept in step
// both ways. No screen and no network: vdirsyncer carries the vdir to a
// CardDAV server. rolvex-book sync opens and locks the book itself; rolvex
// runs the same sync on the book it holds open. The namespace is vdirsync:
// POSIX already has a sync().
#pragma once

#include <string>
#include <vector>

#include "storage/storage.h"

namespace vdirsync {

// How a contact changed on both sides since the last sync is settled.
enum class Prefer { Both, Book, Cards };

struct Options {
    Prefer prefer = Prefer::Both;  // Both: the card's version becomes a record of its own
    bool dryRun = false;           // plan and report, write nothing
    bool force = false;            // delete or erase more than half all the same
    // A book and folder whose stamps are still the ones the last sync left
    // are in step, and neither is read: rolvex's look at start. A card edited
    // in place (no rename moved the folder's stamp) waits for the next sync.
    bool byStamps = false;
};

enum class Outcome {
    InStep,
    CardsWait,  // the book is full: some cards stay in the folder until there is room
    Refused,    // nothing written: it would delete or erase too much (see problem)
    DirInUse,   // another sync holds the folder
};

// What the sync decided for one contact where the counts do not say it all,
// as data: its text is made in one place (describe), never parsed back.
struct Decision {
    enum class Kind {
        BothChanged,       // changed in the book and on its card since the last sync
        ChangedDeleted,    // changed in the book, its card deleted: the record kept, on a new card
        ErasedChanged,     // erased in the book, its card changed: the card kept, as a record
        NoLastSync,        // a record and a card paired with no last sync to tell which changed
        TwoDevices,        // a version vdirsyncer's conflict command set aside: kept, as a record
        KeptBoth,          // a card whose record was not found in the book for certain: kept, as a record
        Waiting,           // a card left in the folder: the book is full
        Skipped,           // a card with nothing the book keeps
        ChangedMeanwhile,  // a card changed since it was read: left for the next sync
    };
    Kind kind = Kind::BothChanged;
    std::string name;  // the contact, as the book or the card names it
    std::string card;  // the card file, as messages show it
    int record = 0;    // the record the card became, 0 for none
    // BothChanged and NoLastSync: whose version stays (Prefer::Both: both,
    // the card's as a record of its own); NoLastSync: what the other held.
    Prefer kept = Prefer::Both;
    std::string lost;
    // A conflict, or a contact kept twice: what the user must look at.
    bool toLookAt() const { return kind != Kind::Waiting && kind != Kind::Skipped && kind != Kind::ChangedMeanwhile; }
};
// "conflict: Kim Lee: changed in the book and in cards/kim.vcf: ..."
std::string describe(const Decision& decision);

// What the sync does with one contact it merged, as data: its named state,
// and the fields it carries each way (bit f for field f). A contact in step
// outside the merge (a trusted sync merges only what changed) has none.
struct Contact {
    enum class State {
        InStep,       // alike on both sides: nothing to carry
        ToCard,       // changed in the book: the fields go to its card
        ToRecord,     // changed on its card: the fields go to its record
        BothWays,     // changed on both sides: each side's fields go to the other
        NewCard,      // a record with no card: a card made for it
        NewRecord,    // a card with no record: a record appended for it
        CardDeleted,  // erased in the book: its card deleted
        Erased,       // its card deleted from the folder: its record erased
        Waiting,      // a card left in the folder: the book is full
        LeftAsItIs,   // its card cannot be read, or changed while read: neither side touched
    };
    State state = State::InStep;
    std::string name;  // as the book or the card names it
    int record = 0;    // its record's number once the sync is done, 0 for none
    std::string card;  // its card file, as messages show it
    unsigned toCard = 0, toRecord = 0;
};
// "Kim Lee: phone, city from the book to cards/kim.vcf"
std::string describe(const Contact& contact);

struct Report {
    Outcome outcome = Outcome::InStep;
    int cardsWritten = 0, cardsDeleted = 0;
    int recordsAdded = 0, recordsChanged = 0, recordsErased = 0;
    int conflicts = 0;
    int waiting = 0;     // cards left in the folder for want of room
    int unreadable = 0;  // card files left untouched because they cannot be read
    // What a refused sync would do: more than half of the cards deleted or
    // of the records erased, count of all.
    struct Refusal {
        enum class What { None, DeleteCards, EraseRecords } what = What::None;
        int count = 0, all = 0;
    } refused;
    std::string problem;                // why a sync was refused, or the folder is in use
    // "delete 3 of the 4 cards"
    std::string refusal() const;
    std::vector<Decision> decisions;    // in the order they were made
    std::vector<Contact> contacts;      // every contact merged, in the order settled
    std::vector<std::string> notes;     // each decision described, one line each
    std::vector<std::string> warnings;  // cards that cannot be read, a state that was lost
    bool changedAnything() const;
    // "2 cards written, 0 cards deleted, 1 record added, ..."
    std::string counts() const;
    // "1 card waits", "3 cards wait"
    std::string waitingCards() const;
};

// What a caller that syncs the same book again and again (rolvex after
// every change) keeps between two syncs, so that the next one neither reads
// the state again nor lists the folder while neither file changed: the state
// as it was written, and the stamps of its file and of the folder then.
// Cards are renamed into place by vdirsyncer, khard and this sync, which
// moves the folder's stamp; a card edited in place without a rename is taken
// at the next sync that passes no memory.
using Memory = storage::SyncMemory;

// Keeps book, open and locked by the caller, in step with the vdir dir (made
// when missing). bookName names the book's file (its last part goes into the
// UIDs of new cards); the state of the last sync lives beside it. A book
// that is not open is read as an empty one: only for a dry run. Every change
// of the folder is made before the book's, so a sync that cannot write the
// folder leaves the book as it was. File errors throw storage::FileError.
Report run(storage::OpenBook& book, const std::string& bookName, const std::string& dir, const Options& options,
           Memory* memory = nullptr);

// The file that holds the state of the book's last sync with the folder (its
// absolute path): ".<book>.<key>.sync" beside the book, one for each folder.
std::string statePath(const std::string& bookName, const std::string& folder);

}  // namespace vdirsync
