// The state of a book's last sync: for each contact in step, its card file and
// the record and card as they were then, so that the next sync tells which
// side changed what. One text file beside the book, replaced whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"
#include "sync/vdir.h"

namespace vdirsync {

struct Pair {
    std::string href;  // the card's file name in the folder
    std::string uid;
    FileStamp stamp;
    std::uint64_t hash = 0;  // of the card file's bytes
    int position = 0;        // the record's number in the book
    storage::AddressRecord record = storage::AddressRecord::blank();
    storage::AddressRecord card = storage::AddressRecord::blank();  // the record the card mapped to
};

struct State {
    std::string book;    // the book's file name, without its folder
    std::string folder;  // the vdir's absolute path
    std::vector<Pair> pairs;
    bool operator==(const State&) const;
};

std::uint64_t hashOf(std::string_view bytes);

std::string encodeState(const State& state);
// False when the text is not a whole state file.
bool decodeState(std::string_view text, State& state);

// The state in the file; false when there is none (why empty) or it is
// damaged (why says so). Throws storage::FileError when it cannot be read.
bool loadState(const std::string& path, State& state, std::string& why);
// Replaces the file in one rename; throws storage::FileError.
void saveState(const std::string& path, const State& state);

}  // namespace vdirsync
