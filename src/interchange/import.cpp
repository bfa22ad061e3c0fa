// Import: cards or rows added to the end of a book, all or nothing. The new
// book is written beside the old one under the old one's lock, synced, and
// renamed over it, so a refusal, a failure or a kill leaves the book as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "interchange/interchange.h"

namespace interchange {

namespace {

using storage::AddressRecord;
using storage::FileError;

std::string codePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// Converts the cards to records; refusals and notices go to messages.
bool toRecords(const std::vector<Incoming>& cards, const std::string& input, bool truncate,
               std::vector<AddressRecord>& records, std::vector<std::string>& messages) {
    bool fits = true;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Incoming& card = cards[i];
        AddressRecord record = AddressRecord::blank();
        std::string name;
        std::vector<char32_t> ignored;
        utf8ToPc(card.fields[storage::Field::Name], name, ignored);
        const std::string label = "card " + std::to_string(i + 1) +
                                  (name.empty() ? "" : " (" + pcToUtf8(name.substr(0, 25)) + ")");
        for (int f = 0; f < storage::kFieldCount; ++f) {
            const std::string where = input + ":" + std::to_string(card.fieldLines[f]) + ": " + label + ": " +
                                      storage::kFields[f].name;
            std::string pc;
            std::vector<char32_t> missing;
            if (!utf8ToPc(card.fields[f], pc, missing)) {
                messages.push_back(where + ": invalid UTF-8 sequence");
                fits = false;
                continue;
            }
            if (!missing.empty()) {
                std::string list;
                for (char32_t c : missing) list += (list.empty() ? "" : " ") + codePoint(c);
                messages.push_back(where + ": no PC character for " + list + ", stored as \"?\"");
            }
            const auto width = static_cast<std::size_t>(storage::kFields[f].width);
            if (storage::trimRight(pc).size() > width) {
                pc = storage::trimRight(pc);
                if (truncate) {
                    messages.push_back(where + ": cut to " + std::to_string(width) + " characters, \"" +
                                       pcToUtf8(pc.substr(width)) + "\" left out");
                } else {
                    messages.push_back(where + " is " + std::to_string(pc.size()) +
                                       " characters long, the field holds " + std::to_string(width));
                    fits = false;
                }
            }
            record.setField(f, pc);
        }
        records.push_back(record);
    }
    return fits;
}

}  // namespace

std::string bookName(const std::string& argument, std::string& why) {
    if (argument.empty()) {
        why = "no book name";
        return "";
    }
    if (argument.find('/') != std::string::npos) {
        why = "a book name has no path; run rolvex-book in the book's directory";
        return "";
    }
    // Create's prompt takes the printable ASCII characters, and so does this.
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            why = "a book name of printable ASCII characters only";
            return "";
        }
    }
    const auto dot = argument.find('.');
    if (dot == std::string::npos) return storage::upper(argument) + ".ADR";
    if (argument.find('.', dot + 1) != std::string::npos) {
        why = "a book name has one dot at most";
        return "";
    }
    if (dot == 0 || storage::upper(argument.substr(dot)) != ".ADR") {
        why = "a book is a name with the extension .adr";
        return "";
    }
    return argument;
}

int importInto(const std::string& book, std::string_view data, const std::string& inputName,
               const ImportOptions& options, std::vector<std::string>& messages) {
    const std::vector<Incoming> cards =
        options.format == Format::Csv ? readCsv(data, inputName) : readVCards(data, inputName);
    if (cards.empty()) {
        messages.push_back(inputName + ": no cards or rows; " + book + " left as it was");
        return 0;
    }
    std::vector<AddressRecord> records;
    if (!toRecords(cards, inputName, options.truncate, records, messages)) {
        messages.push_back(book + ": nothing imported: texts longer than their fields (--truncate cuts them)");
        return 1;
    }

    // A FIFO under the book's name is refused at once, a dangling link is
    // never created through, and the book locked is the one the name holds.
    storage::RecordFile file;
    const std::int64_t count = file.openBook(book, {.create = true, .lock = true});
    // A new book that receives nothing does not stay.
    struct Leftover {
        const std::string& book;
        bool remove;
        ~Leftover() {
            if (remove) ::unlink(book.c_str());
        }
    } leftover{book, file.created()};

    const std::int64_t total = count + static_cast<std::int64_t>(records.size());
    if (total > storage::kRecordCapacity) {
        messages.push_back(book + ": nothing imported: the book would hold " + std::to_string(total) +
                           " records, and a book holds " + std::to_string(storage::kRecordCapacity) + " at most");
        return 1;
    }
    // The cards after the records; bytes after the last record (a record
    // cut short) stay at the end, as they were.
    std::string content(static_cast<std::size_t>(total) * storage::kRecordSize, ' ');
    for (std::int64_t n = 1; n <= count; ++n) file.read(n, &content[static_cast<std::size_t>(n - 1) * storage::kRecordSize]);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(&content[(static_cast<std::size_t>(count) + i) * storage::kRecordSize], records[i].bytes(),
                    storage::kRecordSize);
    content += file.tail(count);

    storage::FileReplacement replacement(book, "importing", storage::Links::Follow, file.descriptor());
    replacement.write(content.data(), content.size());
    ::close(replacement.commit());
    leftover.remove = false;
    return 0;
}

}  // namespace interchange
