// Import: cards or rows added to the end of a book, all or nothing. The new
// book is written beside the old one under the old one's lock, synced, and
// renamed over it, so a refusal, a failure or a kill leaves the book as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The descriptor of the book, open and locked; created empty when missing.
int lockBook(const std::string& book, bool& created) {
    created = false;
    for (;;) {
        // O_NONBLOCK: a FIFO under the book's name must not hang the import.
        int fd = ::open(book.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(book.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: take it as it is
            created = fd >= 0;
        }
        if (fd < 0) throw FileError("opening book", book, std::strerror(errno), errno);
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = errno;
            ::close(fd);
            throw FileError("opening book", book, S_ISREG(st.st_mode) ? std::strerror(error) : "not a regular file");
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (created) ::unlink(book.c_str());
            throw FileError("opening book", book,
                            error == EWOULDBLOCK ? "in use by another program" : std::strerror(error), error);
        }
        return fd;
    }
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

    bool created = false;
    const int fd = lockBook(book, created);
    storage::RecordFile file;
    file.adopt(fd, book, storage::kRecordSize);
    // A new book that receives nothing does not stay.
    struct Leftover {
        const std::string& book;
        bool remove;
        ~Leftover() {
            if (remove) ::unlink(book.c_str());
        }
    } leftover{book, created};

    const std::int64_t count = storage::countRecords(file.length(), storage::kRecordSize);
    const std::int64_t total = count + static_cast<std::int64_t>(records.size());
    if (total > storage::kRecordCapacity) {
        messages.push_back(book + ": nothing imported: the book would hold " + std::to_string(total) +
                           " records, and a book holds " + std::to_string(storage::kRecordCapacity) + " at most");
        return 1;
    }
    std::string content(static_cast<std::size_t>(total) * storage::kRecordSize, ' ');
    for (std::int64_t n = 1; n <= count; ++n) file.read(n, &content[static_cast<std::size_t>(n - 1) * storage::kRecordSize]);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(&content[(static_cast<std::size_t>(count) + i) * storage::kRecordSize], records[i].bytes(),
                    storage::kRecordSize);

    storage::FileReplacement replacement(book, "importing");
    replacement.write(content.data(), content.size());
    ::close(replacement.commit());
    leftover.remove = false;
    return 0;
}

}  // namespace interchange
