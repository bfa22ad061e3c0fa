// Import: cards or rows added to the end of a book, all or nothing. The new
// book is written beside the old one under the old one's lock, synced, and
// renamed over it, so a refusal, a failure or a kill leaves the book as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <unistd.h>

#include "console/cp437.h"
#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

using storage::AddressRecord;
using storage::FileError;

std::string counted(std::size_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Skipped cards named one by one up to here; the rest are counted.
constexpr int kSkipsNamed = 100;
// Kinds of what the book cannot hold, summed up each; the rest together.
constexpr std::size_t kKindsSummed = 100;

// The cards or rows of one import as they come: the records to add, and what
// is to be said of them.
class Tally {
public:
    Tally(const std::string& input, const char* unit, bool truncate, std::vector<std::string>& messages)
        : input_(input), unit_(unit), truncate_(truncate), messages_(messages) {}

    // False once the records would pass what a book holds.
    bool take(Incoming&& incoming);
    // What reading passed over and how it read the rest, before the end.
    void reportReading(const FileNotes& notes) const;
    // The lines that end an import that added records.
    void report(const std::string& book, const FileNotes& notes) const;

    std::vector<AddressRecord> records;
    int seen = 0, skipped = 0, cut = 0, replaced = 0;
    bool fits = true, overCapacity = false;

private:
    struct Kind {
        Unkept unkept;
        int count;
    };
    const std::string& input_;
    const std::string unit_;
    bool truncate_;
    std::vector<std::string>& messages_;
    std::vector<Kind> kinds_;
    int otherKinds_ = 0;  // values of the kinds past kKindsSummed
};

bool Tally::take(Incoming&& incoming) {
    ++seen;
    const int line = incoming.line;
    Converted c = toRecord(std::move(incoming), truncate_);
    if (!c.storable) {
        if (++skipped <= kSkipsNamed)
            messages_.push_back(input_ + ":" + std::to_string(line) + ": " + unit_ + " " + std::to_string(seen) +
                                ": skipped, nothing the book can hold (no name, phone or address)");
        return true;
    }
    if (records.size() == static_cast<std::size_t>(storage::kRecordCapacity)) {
        overCapacity = true;
        return false;
    }
    const std::string name = storage::trimRight(c.record.field(storage::Field::Name));
    const std::string label = unit_ + " " + std::to_string(seen) + (name.empty() ? "" : " (" + pcToUtf8(name) + ")");
    for (const Note& note : c.notes)
        messages_.push_back(input_ + ":" + std::to_string(note.line) + ": " + label + ": " + note.text);
    fits = fits && c.fits;
    cut += c.textsCut;
    replaced += c.charactersReplaced;
    for (const Unkept& u : c.unkept) {
        auto kind = std::find_if(kinds_.begin(), kinds_.end(),
                                 [&](const Kind& k) { return k.unkept.what == u.what && k.unkept.why == u.why; });
        if (kind != kinds_.end())
            ++kind->count;
        else if (kinds_.size() < kKindsSummed)
            kinds_.push_back({u, 1});
        else
            ++otherKinds_;
    }
    records.push_back(c.record);
    return true;
}

void Tally::reportReading(const FileNotes& notes) const {
    for (const FileNotes::Skip& s : notes.skips)
        messages_.push_back(input_ + ":" + std::to_string(s.line) + ": " + s.what + "; " + s.done);
    if (notes.skipped > static_cast<int>(notes.skips.size()))
        messages_.push_back(input_ + ": " + std::to_string(notes.skipped - static_cast<int>(notes.skips.size())) +
                            " more skipped, each a line, row or block that cannot be read");
    if (notes.windows1252Line > 0)
        messages_.push_back(input_ + ":" + std::to_string(notes.windows1252Line) +
                            ": 8-bit text that names no charset read as Windows-1252 (first here)");
    if (notes.unknownCharsetLine > 0)
        messages_.push_back(input_ + ":" + std::to_string(notes.unknownCharsetLine) + ": unknown charset " +
                            shown(notes.unknownCharset) + " read as if it named none (first here)");
    if (notes.bytesReplaced > 0)
        messages_.push_back(input_ + ":" + std::to_string(notes.replacedLine) + ": " +
                            counted(static_cast<std::size_t>(notes.bytesReplaced), "byte") +
                            " not of the text's charset stored as \"?\" (first here)");
}

void Tally::report(const std::string& book, const FileNotes& notes) const {
    if (skipped > kSkipsNamed)
        messages_.push_back(input_ + ": " + std::to_string(skipped - kSkipsNamed) + " more " + unit_ +
                            "s skipped, nothing the book can hold");
    reportReading(notes);
    for (const Kind& k : kinds_)
        messages_.push_back(input_ + ": " + k.unkept.what + " on " + counted(static_cast<std::size_t>(k.count), unit_) +
                            ": not kept (" + k.unkept.why + ")");
    if (otherKinds_ > 0)
        messages_.push_back(input_ + ": other properties and columns, " +
                            counted(static_cast<std::size_t>(otherKinds_), "value") + ": not kept");
    messages_.push_back(book + ": " + counted(records.size(), unit_) + " added" +
                        (skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : "") + "; " +
                        counted(static_cast<std::size_t>(cut), "text") + " cut, " +
                        counted(static_cast<std::size_t>(replaced + notes.bytesReplaced), "character") + " replaced");
}

}  // namespace

namespace {

int importFromSource(const std::string& book, ByteSource source, const std::string& inputName,
                     const ImportOptions& options, std::vector<std::string>& messages) {
    const std::string input = console::printableName(inputName);
    const std::string shownBook = console::printableName(book);
    const bool csv = options.format == Format::Csv;
    const std::size_t before = messages.size();
    LineReader lines(std::move(source), inputName);
    FileNotes notes;
    Tally tally(input, csv ? "row" : "card", options.truncate, messages);
    if (csv) {
        readRows(
            lines, [&](Incoming&& row) { return tally.take(std::move(row)); }, notes);
    } else {
        readCards(
            lines, [&](Card&& card) { return tally.take(mapCard(card)); }, notes);
    }
    if (tally.overCapacity) {
        // What each card had to say is beside the point now.
        messages.resize(before);
        messages.push_back(shownBook + ": nothing imported: " + input + " holds more than " +
                           std::to_string(storage::kRecordCapacity) + " " + (csv ? "rows" : "cards") +
                           " to add, and a book holds " + std::to_string(storage::kRecordCapacity) + " at most");
        return 1;
    }
    if (tally.seen == 0 && notes.skipped > 0) {
        // Nothing read: one line, as for a file that cannot be read at all.
        const FileNotes::Skip& first = notes.skips.front();
        messages.push_back(input + ": no " + (csv ? "row" : "card") + " could be read (line " + std::to_string(first.line) +
                           ": " + first.what +
                           (notes.skipped > 1 ? ", and " + std::to_string(notes.skipped - 1) + " more" : "") + "); " +
                           shownBook + " left as it was");
        return 1;
    }
    if (tally.seen == 0) {
        messages.push_back(input + ": no cards or rows; " + shownBook + " left as it was");
        return 0;
    }
    std::vector<AddressRecord>& records = tally.records;
    if (records.empty()) {
        tally.reportReading(notes);
        messages.push_back(input + ": no " + (csv ? "row" : "card") + " to add; " + shownBook + " left as it was");
        return 0;
    }
    if (!tally.fits) {
        tally.reportReading(notes);
        messages.push_back(shownBook + ": nothing imported: texts longer than their fields (--truncate cuts them)");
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
    // The records stay where they were: the sync states only learn the new file.
    std::vector<int> positions(static_cast<std::size_t>(count));
    for (std::size_t n = 0; n < positions.size(); ++n) positions[n] = static_cast<int>(n) + 1;
    storage::commitBookRewrite(file, replacement, positions);
    leftover.remove = false;
    tally.report(shownBook, notes);
    return 0;
}

}  // namespace

int importInto(const std::string& book, std::string_view data, const std::string& inputName,
               const ImportOptions& options, std::vector<std::string>& messages) {
    return importFromSource(book, memorySource(data), inputName, options, messages);
}

int importFrom(const std::string& book, int fd, const std::string& inputName, const ImportOptions& options,
               std::vector<std::string>& messages) {
    const auto source = [&](char* buffer, std::size_t size) -> std::size_t {
        for (;;) {
            const ssize_t r = ::read(fd, buffer, size);
            if (r >= 0) return static_cast<std::size_t>(r);
            if (errno != EINTR)
                throw FileError("reading", console::printableName(inputName), std::strerror(errno), errno);
        }
    };
    return importFromSource(book, source, inputName, options, messages);
}

}  // namespace interchange
