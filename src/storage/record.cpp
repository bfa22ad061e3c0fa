// The 182-byte address record, its erased marker and the text helpers.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "storage/storage.h"

namespace storage {

// Keeps each address as one flat run of bytes, reached through a single table of offsets and
// widths that the assertions tie to the struct. Unused bytes are blanks, so what is stored is cut
// or filled to its width and trimRight takes the filling off again. A file's length becomes a
// record count by rounding, not by cutting off. The error joins its parts into the message first,
// as the base is built before the members take the strings over.
FileError::FileError(std::string doing, std::string file, std::string reason, int errorNumber)
    : std::runtime_error(doing + ": " + file + ": " + reason),
      doing_(std::move(doing)),
      file_(std::move(file)),
      reason_(std::move(reason)),
      errorNumber_(errorNumber) {}

const std::array<FieldInfo, kFieldCount> kFields = {{
    {"code", 0, 8},
    {"name", 8, 25},
    {"address1", 33, 25},
    {"address2", 58, 25},
    {"city", 83, 20},
    {"state", 103, 2},
    {"zip", 105, 12},
    {"phone", 117, 20},
    {"comment", 137, 45},
}};

// The table and the struct must describe the same bytes.
static_assert(offsetof(AddressRecord, code) == 0);
static_assert(offsetof(AddressRecord, name) == 8);
static_assert(offsetof(AddressRecord, address1) == 33);
static_assert(offsetof(AddressRecord, address2) == 58);
static_assert(offsetof(AddressRecord, city) == 83);
static_assert(offsetof(AddressRecord, state) == 103);
static_assert(offsetof(AddressRecord, zip) == 105);
static_assert(offsetof(AddressRecord, phone) == 117);
static_assert(offsetof(AddressRecord, comment) == 137);

AddressRecord AddressRecord::blank() {
    AddressRecord r;
    std::memset(r.bytes(), ' ', kRecordSize);
    return r;
}

AddressRecord AddressRecord::introductory() {
    AddressRecord r = blank();
    r.setField(Code, ROLVEX_INTRO_CODE);
    r.setField(Name, ROLVEX_INTRO_NAME);
    r.setField(Address1, ROLVEX_INTRO_ADDRESS);
    r.setField(City, ROLVEX_INTRO_CITY);
    r.setField(State, ROLVEX_INTRO_STATE);
    r.setField(Zip, ROLVEX_INTRO_ZIP);
    r.setField(Phone, ROLVEX_INTRO_PHONE);
    r.setField(Comment, "Data Line");
    return r;
}

// The view points into this record and keeps the trailing blanks, so it must not outlive the
// record. An index outside the table throws std::out_of_range.
std::string_view AddressRecord::field(int i) const {
    const FieldInfo& f = kFields.at(i);
    return {bytes() + f.offset, static_cast<std::size_t>(f.width)};
}

// A longer value is cut at the width and a shorter one filled with blanks, so nothing of the old
// value stays and the next field is never touched.
void AddressRecord::setField(int i, std::string_view value) {
    const FieldInfo& f = kFields.at(i);
    std::size_t kept = std::min(value.size(), static_cast<std::size_t>(f.width));
    char* at = bytes() + f.offset;
    std::memcpy(at, value.data(), kept);
    std::memset(at + kept, ' ', f.width - kept);
}

// The test looks at the stored code alone, so a typed "purge12" counts too.
bool AddressRecord::erased() const {
    return upper(std::string_view(code.data(), 5)) == "PURGE";
}

// Only the code is overwritten; the other fields keep their text.
void AddressRecord::erase() { setField(Code, "Purge"); }

// Rounds to the nearest count, an exact half to the even one: at 182 bytes a record, 273 bytes
// (1.5) give 2, and so do 455 (2.5).
std::int64_t countRecords(std::int64_t bytes, int recordSize) {
    if (bytes <= 0 || recordSize <= 0) return 0;
    std::int64_t whole = bytes / recordSize;
    std::int64_t twiceRest = 2 * (bytes % recordSize);
    if (twiceRest > recordSize || (twiceRest == recordSize && whole % 2 == 1)) ++whole;
    return whole;
}

// With 182-byte records, 1 to 91 bytes would round to 0; they count as one record, so a book
// holding anything is not taken for empty.
std::int64_t countBookRecords(std::int64_t bytes, int recordSize) {
    const std::int64_t count = countRecords(bytes, recordSize);
    return count == 0 && bytes > 0 ? 1 : count;
}

// Upper case as the PC did it: only a-z change; other bytes stay.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string trimRight(std::string_view text) {
    std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string padded(std::string_view text, int width) {
    std::string out(text.substr(0, std::min(text.size(), static_cast<std::size_t>(width))));
    out.resize(width, ' ');
    return out;
}

bool BookList::add(std::string name) {
    if (bookCount >= kBookSlots) return false;
    slots[bookCount] = std::move(name);
    ++bookCount;
    return true;
}

}  // namespace storage
