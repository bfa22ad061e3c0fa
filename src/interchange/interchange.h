// rolvex-book: books as vCard and CSV, in and out, and a find from the shell.
// Shares storage/ and the similarity code; never the screen.
#pragma once

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

namespace interchange {

enum class Format { VCard, Csv };

// The texts of a book are PC characters; the world outside speaks UTF-8.
std::string pcToUtf8(std::string_view pc);
void appendPcAsUtf8(std::string& out, std::string_view pc);
// UTF-8 as PC characters, composed first (Unicode NFC: an e and a combining
// acute are one é): a character the set lacks becomes "?" and is listed in
// missing. Line ends and tabs become blanks. False on invalid UTF-8.
bool utf8ToPc(std::string_view utf8, std::string& pc, std::vector<char32_t>& missing);
// The first invalid byte of a UTF-8 text, or npos.
std::size_t invalidUtf8At(std::string_view text);
// A PC character as find compares it: the small letter of each pair the set
// holds in both cases (Ü and ü, É and é, Σ and σ), any other as it is.
char foldedPc(char pc);
// A UTF-8 text as find compares it: composed, each letter folded, also a
// capital the set lacks whose small letter it holds (Ë as ë); "?" for what
// the set lacks. False on invalid UTF-8.
bool foldedUtf8ToPc(std::string_view utf8, std::string& pc);

// The records of a book as they are stored; throws storage::FileError.
std::vector<storage::AddressRecord> readBook(const std::string& book);

// A card's UID: the same for a record in every export while the book's name,
// the record's code and name stay the same; occurrence tells apart records
// that share all three: how many records up to this one have its name, erased
// ones too, so that erasing one (its code becomes "Purge") moves no other UID.
std::string recordUid(std::string_view book, const storage::AddressRecord& record, int occurrence);

struct ExportOptions {
    Format format = Format::VCard;
    bool version4 = false;  // vCard 4.0 instead of 3.0
    bool includeErased = false;
};
// The book's records as vCards or CSV rows; book names them in the UIDs.
std::string exportRecords(std::string_view book, const std::vector<storage::AddressRecord>& records,
                          const ExportOptions& options);

// One card or row read from outside: the nine fields as UTF-8, and the input
// line each came from.
struct Incoming {
    int line = 0;  // where the card or row starts
    std::array<std::string, storage::kFieldCount> fields;
    std::array<int, storage::kFieldCount> fieldLines{};
};

// Malformed input: "<file>:<line>: <what>".
class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, int line, const std::string& what);
};

// Both throw InputError; file names the input in the messages.
std::vector<Incoming> readVCards(std::string_view data, const std::string& file);
std::vector<Incoming> readCsv(std::string_view data, const std::string& file);

// The name a book gets from the import's BOOK argument: no path, at most one
// dot, ".ADR" added (and the name upper-cased, as Create does) when it has no
// extension. Empty when the name cannot be a book; why says why.
std::string bookName(const std::string& argument, std::string& why);

struct ImportOptions {
    Format format = Format::VCard;
    bool truncate = false;
};
// Adds the cards or rows of data to the end of book, all or nothing, under the
// book's lock. Every message (refusals, characters replaced, texts cut) goes to
// messages as one line without the program's name. Returns the exit status.
// A book that cannot be read or written throws storage::FileError.
int importInto(const std::string& book, std::string_view data, const std::string& inputName,
               const ImportOptions& options, std::vector<std::string>& messages);

// The records of book whose name or code holds text (UTF-8; compared in any
// letter case, anywhere, at the full stored width), or with soundsLike whose
// name's or code's similarity code holds text's: one line each appended to
// out, book (escaped as messages show it), record number, name and phone
// separated by tabs. Erased records only with includeErased. Returns how
// many matched; a book that cannot be read throws storage::FileError.
struct FindOptions {
    bool soundsLike = false;
    bool includeErased = false;
};
int findInBook(std::string_view text, const std::string& book, const FindOptions& options,
               std::string& out);

}  // namespace interchange
