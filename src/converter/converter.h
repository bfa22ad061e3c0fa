// bookshift: rewrites the old books (157-byte records) of the current directory
// in the 182-byte layout, keeping each old file under the extension ".old".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/line_screen.h"
#include "storage/storage.h"

namespace converter {

inline constexpr int kOldRecordSize = 157;
// The nine fields of an old record, in the order of the current one.
inline constexpr std::array<int, storage::kFieldCount> kOldWidths = {8, 25, 20, 20, 20, 2, 12, 20, 30};

// The text shown before the one question.
extern const std::array<const char*, 18> kIntroduction;

// Whether a book is in the current layout already, from its bytes. Its
// length decides when it is a whole number of records of one layout and not
// of the other. Otherwise (an empty book, a length of both, or of neither: a
// file cut short) its records do: every text is stored left-aligned, so read
// in the wrong layout nearly every record has fields that begin with a blank
// before their text; the layout with fewer such fields is the book's, and a
// tie is the old one.
bool inCurrentLayout(std::string_view bytes);

// One old record (157 bytes) in the current layout, each field blank-padded.
storage::AddressRecord convertRecord(const char* old);

// HOME.ADR is converted into HOME.new (the name up to its first dot, then
// "new") and kept as HOME.old (its base name, then ".old").
std::string convertedName(const std::string& book);
std::string keptName(const std::string& book);

// The whole program; returns the exit status. File errors are thrown as
// storage::FileError, after the converted files made so far are removed.
int run(console::LineScreen& screen);

}  // namespace converter
