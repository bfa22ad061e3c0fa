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

// A text from a file, or a file name, as a message shows it: control
// characters escaped as bookshift shows names, and no more than a short piece.
std::string shown(std::string_view text);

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

// Appends one vCard content line, folded after 75 octets (never inside a
// UTF-8 character), each of its lines ended by lineEnd.
void appendContentLine(std::string& out, std::string_view line, std::string_view lineEnd);

// The book's records as vCards or CSV rows; book names them in the UIDs.
std::string exportRecords(std::string_view book, const std::vector<storage::AddressRecord>& records,
                          const ExportOptions& options);

// One property of a vCard as read: the name in upper case without its group,
// the parameters, and (for the properties the mapping reads) the value as
// UTF-8, its encoding and charset undone and still escaped. Of the others
// only whether they had a value is kept.
struct CardParameter {
    std::string key;  // upper case; empty for a bare 2.1 value such as HOME
    std::string value;
    std::string text;  // as written: "type=\"home,pref\""
};
struct CardProperty {
    std::string group;  // "item1" of "item1.TEL", as written
    std::string name;
    std::vector<CardParameter> params;
    std::string value;
    bool hasValue = false;
    int line = 0;
    // Where its content lines lie in the input, the line end of the last
    // included (counted in the UTF-8 text of a card read from UTF-16 or UTF-32).
    std::size_t begin = 0, end = 0;
};
struct Card {
    int line = 0;      // BEGIN:VCARD
    int version = 30;  // 21, 30 or 40 from VERSION; 30 when it has none
    std::vector<CardProperty> properties;
    std::size_t endAt = 0;    // where its END:VCARD line begins, counted as a property's begin
    bool transcoded = false;  // read from UTF-16 or UTF-32
};

// A property's value (as CardProperty holds it) unescaped by the rule of the
// card's version; split at sep where it is not escaped, in at least atLeast parts.
std::string valueText(std::string_view value, int version);
std::vector<std::string> valueParts(std::string_view value, char sep, int version, std::size_t atLeast = 1);
// Appends text escaped as a card of that version writes a value or a part of one.
void appendEscaped(std::string& out, std::string_view text, int version);

// What a card or row gave that the book cannot hold: summed up per file as
// "<what> on <n> cards: not kept (<why>)".
struct Unkept {
    std::string what;  // "EMAIL", "a second TEL", "ADR country", "column \"Fax\""
    std::string why;   // "the book has no field for it", "the book holds one phone"
    int at = 0;        // the property's or column's place, for the order of the report
};

// One card or row read from outside: the nine fields as UTF-8, the input line
// each came from, and what the book has no room for.
struct Incoming {
    int line = 0;  // where the card or row starts
    std::array<std::string, storage::kFieldCount> fields;
    std::array<int, storage::kFieldCount> fieldLines{};
    std::vector<Unkept> unkept;
};

// The one rule for names, both ways. The book holds a person's name as
// "Family, Given": the family name, a comma and a blank, the given names.
// personParts splits such a name at its first ", "; false for any other, an
// organisation's or a single name, which a card holds as it is. Neither part
// is blank or has a blank at the comma ("Smith,  John" is not split), so
// the parts put together again are the name as it was.
bool personParts(std::string_view name, std::string& family, std::string& given);
// A card's FN from N's parts, those with text, a blank between.
std::string displayName(std::string_view prefix, std::string_view given, std::string_view additional,
                        std::string_view family, std::string_view suffix);

// Whether a phone begins "tel:", in any case. A 4.0 TEL is read as a tel:
// URI either way, so a phone that begins so is written behind a "tel:" of
// its own there.
bool beginsWithTelScheme(std::string_view text);

// A card's fields: the name from N when it has a family and a given name
// ("Family, Given Additional"), else FN, else what N has, else ORG, else
// EMAIL; the code from NICKNAME; of several TEL, ADR, EMAIL the one with the
// lowest PREF, then TYPE=pref, then the first; an address only in LABEL on
// the address lines; NOTE as the comment. vCard 2.1 values are unescaped by
// its own rule (only "\;").
Incoming mapCard(const Card& card);

// What the conversion of one card or row to a record has to say: a line of
// the input and the text, such as "name is 26 characters long, the field holds 25".
struct Note {
    int line = 0;
    std::string text;
};
struct Converted {
    storage::AddressRecord record = storage::AddressRecord::blank();
    // A code, name, phone or address to keep: a record without any is skipped.
    bool storable = false;
    // Every text within its field (cut where truncate said so).
    bool fits = true;
    std::vector<Note> notes;  // texts too long or cut, characters replaced
    int textsCut = 0;
    int charactersReplaced = 0;
    std::vector<Unkept> unkept;
};
// The fields as a record: PC characters, a US state or Canadian province by
// name as its postal abbreviation; a text longer than its field refused, or
// cut when truncate is set.
Converted toRecord(Incoming incoming, bool truncate);
// One card in, one record and its notes out.
Converted cardToRecord(const Card& card, bool truncate);

// Malformed input: "<file>:<line>: <what>".
class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, int line, const std::string& what);
};

// All throw InputError; file names the input in the messages. Files in
// UTF-16 or UTF-32 with a byte-order mark are read too, UTF-16 without one,
// and every line end (CR LF, LF, CR CR LF, CR). A line or row that cannot be
// read is passed over; readVCards, which reads a card file of the sync,
// throws for a card the file holds only a part of (no END:VCARD or no
// BEGIN:VCARD), as a card perhaps written half.
std::vector<Card> readVCards(std::string_view data, const std::string& file);
std::vector<Incoming> readCsv(std::string_view data, const std::string& file);

// A book as every command names it: a path, whose folder is the book's
// folder (beside it the sync's state and every temporary file), and whose
// last part follows Create's rules: printable ASCII, one dot at most, ".ADR"
// added (and the name upper-cased) when it has no extension. A book of that
// folder whose name differs only in letter case is that book; one named
// exactly is taken whatever its characters.
struct BookPath {
    std::string folder;  // as given, up to and with its last slash; "" for the current directory
    std::string name;    // the book's file name in folder
    std::string path() const { return folder + name; }
};
// False when the argument cannot name a book; why says why.
bool bookPath(const std::string& argument, BookPath& book, std::string& why);

struct ImportOptions {
    Format format = Format::VCard;
    bool truncate = false;
};
// Adds the cards or rows of data to the end of book, all or nothing, under the
// book's lock. Every message (refusals, cards skipped, characters replaced,
// texts cut, what the book cannot hold, and at the end what was added) goes
// to messages as one line without the program's name. Returns the exit status.
// A book that cannot be read or written throws storage::FileError.
int importInto(const std::string& book, std::string_view data, const std::string& inputName,
               const ImportOptions& options, std::vector<std::string>& messages);
// The same from a descriptor, read a block at a time and never whole: reading
// stops at the first card past the book's capacity. A read error throws
// storage::FileError("reading", inputName, ...).
int importFrom(const std::string& book, int fd, const std::string& inputName, const ImportOptions& options,
               std::vector<std::string>& messages);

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
