// One card file of a vdir as the sync sees it: the record it maps to, as
// import maps it, and its content lines, so that a change in the book
// rewrites only the lines of the properties the book has fields for and
// keeps every other byte as it was.
#pragma once

#include <string>
#include <string_view>

#include "interchange/interchange.h"
#include "storage/storage.h"

namespace vdirsync {

// A set of the record's fields: bit f for field f.
using Fields = unsigned;
inline constexpr Fields kAllFields = (1u << storage::kFieldCount) - 1;

// A new card for record under uid, as export writes it.
std::string newCard(const storage::AddressRecord& record, const std::string& uid, std::string_view book);

class CardFile {
public:
    // Reads bytes as import reads a card file; name names it in messages.
    // Throws interchange::InputError unless they are exactly one readable card.
    CardFile(std::string bytes, const std::string& name);

    const std::string& bytes() const { return bytes_; }
    const std::string& uid() const { return uid_; }  // empty when it has none
    // The record it maps to as import maps it with --truncate: texts cut to
    // their fields, a character the PC set lacks as "?". Blank when it holds
    // nothing the book keeps (no name, code, phone or address): storable() false.
    const storage::AddressRecord& record() const { return record_; }
    bool storable() const { return storable_; }

    // The card with the fields in changed as record holds them: the lines of
    // their properties replaced (their parameters kept), added or removed;
    // every other line byte for byte. Of several phones and addresses the one
    // the book shows is the one changed; a field not changed keeps the card's
    // own text, however much of it the book could hold. Throws InputError
    // when the card cannot be rewritten in place.
    CardFile withFields(const storage::AddressRecord& record, Fields changed) const;

private:
    std::string bytes_, name_;
    interchange::Card card_;
    interchange::Incoming own_;  // which property each field came from, as import maps it
    storage::AddressRecord record_ = storage::AddressRecord::blank();
    bool storable_ = false;
    std::string uid_;
};

}  // namespace vdirsync
