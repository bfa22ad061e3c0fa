// One card file of a vdir as the sync sees it: the record it maps to, and its
// content lines, so that a change in the book rewrites only the lines of the
// properties the book has fields for and keeps every other byte as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

namespace vdirsync {

// A set of the record's fields: bit f for field f.
using Fields = unsigned;
inline constexpr Fields kAllFields = (1u << storage::kFieldCount) - 1;

// The record a card maps to, as import maps it (texts cut to their fields, a
// character the PC set lacks as "?"), and its UID (empty when it has none).
// A file that is not exactly one readable card throws interchange::InputError.
storage::AddressRecord recordOfCard(std::string_view bytes, const std::string& name, std::string* uid = nullptr);

// A new card for record under uid, as export writes it.
std::string newCard(const storage::AddressRecord& record, const std::string& uid, std::string_view book);

class CardFile {
public:
    explicit CardFile(std::string bytes);

    const std::string& bytes() const { return bytes_; }
    std::string uid() const;
    // The card with the fields in changed as record holds them: the lines of
    // their properties replaced (their parameters kept), added or removed;
    // every other line byte for byte. Of several phones and addresses the one
    // the book shows is the one changed.
    std::string withFields(const storage::AddressRecord& record, Fields changed, std::string_view book) const;

private:
    struct Line {
        std::size_t begin = 0, end = 0;  // its bytes, folds and line end included
        std::string text;                // unfolded
        std::string name;                // upper case, group dropped
        std::size_t colon = std::string::npos;
        std::string_view value() const {
            return colon == std::string::npos ? std::string_view() : std::string_view(text).substr(colon + 1);
        }
    };
    const Line* first(std::string_view name) const;
    // The line of the TEL or ADR the book shows: the one whose value alone
    // maps to what the whole card maps to.
    const Line* shown(std::string_view name, const storage::AddressRecord& mapped, Fields fields) const;

    std::string bytes_;
    std::vector<Line> lines_;
    std::string lineEnd_ = "\r\n";
};

}  // namespace vdirsync
