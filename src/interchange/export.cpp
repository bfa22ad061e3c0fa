// Export: a book's records as vCards (3.0 or 4.0) or CSV rows, UTF-8.
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>
#include <unistd.h>

#include "interchange/interchange.h"

namespace interchange {

namespace {

using storage::AddressRecord;
using storage::Field;

std::string_view trimmed(const AddressRecord& record, int field) {
    const std::string_view stored = record.field(field);
    const auto last = stored.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : stored.substr(0, last + 1);
}

std::string text(const AddressRecord& record, int field) { return pcToUtf8(trimmed(record, field)); }

// Writes cards one content line at a time; the buffers live across cards, so
// a large export allocates next to nothing per record.
class CardWriter {
public:
    explicit CardWriter(std::string& out) : out_(out) {}

    void card(const AddressRecord& record, const std::string& uid, bool version4);

private:
    void start(std::string_view name) {
        line_.assign(name);
        line_ += ':';
    }
    // A text value: backslash, comma and semicolon escaped.
    void value(std::string_view pc) {
        utf8_.clear();
        appendPcAsUtf8(utf8_, pc);
        appendEscaped(line_, utf8_, 30);
    }
    void end() { appendContentLine(out_, line_, "\r\n"); }
    void property(std::string_view name, std::string_view pc) {
        if (pc.empty()) return;
        start(name);
        value(pc);
        end();
    }

    std::string& out_;
    std::string line_, utf8_, family_, given_;
};

void CardWriter::card(const AddressRecord& record, const std::string& uid, bool version4) {
    out_ += "BEGIN:VCARD\r\n";
    out_ += version4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
    start("UID");
    line_ += uid;
    end();
    const std::string_view name = trimmed(record, Field::Name);
    // "Smith, John" is John Smith, family Smith, given John; any other name,
    // a firm's or a single one, is shown as it is and is all family name.
    // FN is required, even when the name is blank.
    utf8_.clear();
    appendPcAsUtf8(utf8_, name);
    const bool person = personParts(utf8_, family_, given_);
    start("FN");
    if (person) {
        appendEscaped(line_, given_, 30);
        line_ += ' ';
        appendEscaped(line_, family_, 30);
    } else {
        appendEscaped(line_, utf8_, 30);
    }
    end();
    if (!name.empty()) {
        start("N");
        appendEscaped(line_, person ? family_ : utf8_, 30);
        line_ += ';';
        if (person) appendEscaped(line_, given_, 30);
        line_ += ";;;";
        end();
    }
    property("NICKNAME", trimmed(record, Field::Code));
    const std::string_view address1 = trimmed(record, Field::Address1), address2 = trimmed(record, Field::Address2),
                           city = trimmed(record, Field::City), state = trimmed(record, Field::State),
                           zip = trimmed(record, Field::Zip);
    if (!(address1.empty() && address2.empty() && city.empty() && state.empty() && zip.empty())) {
        // Post office box; extended address; street; locality; region; postal code; country.
        start("ADR");
        line_ += ';';
        for (std::string_view part : {address2, address1, city, state, zip}) {
            value(part);
            line_ += ';';
        }
        end();
    }
    if (const std::string_view phone = trimmed(record, Field::Phone); !phone.empty()) {
        start("TEL");
        if (version4 && beginsWithTelScheme(phone)) line_ += "tel:";
        value(phone);
        end();
    }
    property("NOTE", trimmed(record, Field::Comment));
    out_ += "END:VCARD\r\n";
}

// A spreadsheet takes a cell that starts with = + - @ for a formula, and
// runs it. Such a cell gets a "'" before it, as spreadsheets write it; so does
// one that starts with "'" and such a character, so that import can take one
// "'" off again. A phone written +digits stays as it is, to be read.
bool formulaLike(std::string_view value, bool phone) {
    const std::size_t text = value.find_first_not_of('\'');
    if (text == std::string_view::npos || std::string_view("=+-@").find(value[text]) == std::string_view::npos)
        return false;
    const bool readablePhone = phone && text == 0 && value[0] == '+' && value.size() > 1 && value[1] >= '0' &&
                               value[1] <= '9' &&
                               value.find_first_not_of("0123456789 -()./", 1) == std::string_view::npos;
    return !readablePhone;
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes
// doubled; so is one with blanks at an end, which some readers trim, and a
// guarded one.
void csvField(std::string& out, std::string_view value, bool phone) {
    const bool guard = formulaLike(value, phone);
    const bool quote = guard || value.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote) {
        out += value;
        return;
    }
    out += '"';
    if (guard) out += '\'';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void appendContentLine(std::string& out, std::string_view line, std::string_view lineEnd) {
    std::size_t start = 0;
    std::size_t limit = 75;
    while (line.size() - start > limit) {
        std::size_t cut = start + limit;
        while (cut > start && (static_cast<std::uint8_t>(line[cut]) & 0xC0) == 0x80) --cut;
        if (cut == start) cut = start + limit;  // not UTF-8 (a card's own parameters): cut where it falls
        out.append(line, start, cut - start);
        out += lineEnd;
        out += ' ';
        start = cut;
        limit = 74;  // the blank that opens a continuation line counts
    }
    out.append(line, start);
    out += lineEnd;
}

std::vector<AddressRecord> readBook(const std::string& book) {
    // Opened as rolvex opens a book (a FIFO is refused, not waited on), but
    // without its lock: reading takes nothing from the program that holds it.
    storage::RecordFile file;
    const std::int64_t count = file.openBook(book, {});
    std::vector<AddressRecord> records(static_cast<std::size_t>(count), AddressRecord::blank());
    // One read for the whole book: the records lie one after the other. A
    // book cut short (or growing meanwhile) is read record by record.
    const std::size_t size = records.size() * storage::kRecordSize;
    if (count > 0 && pread(file.descriptor(), records.data(), size, 0) != static_cast<ssize_t>(size)) {
        for (std::int64_t n = 1; n <= count; ++n) file.read(n, records[static_cast<std::size_t>(n - 1)].bytes());
    }
    return records;
}

std::string recordUid(std::string_view book, const AddressRecord& record, int occurrence) {
    // Two FNV-1a hashes of different seeds: 128 bits, stable across builds.
    std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
    const auto feed = [&](std::string_view part) {
        for (char c : part) {
            a = (a ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
            b = (b ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
            b ^= b >> 29;
        }
        a = (a ^ 0xFF) * 0x100000001b3ULL;  // a separator no text holds
        b = (b ^ 0xFF) * 0x100000001b3ULL;
    };
    const auto slash = book.rfind('/');
    feed(slash == std::string_view::npos ? book : book.substr(slash + 1));
    feed(trimmed(record, Field::Code));
    feed(trimmed(record, Field::Name));
    feed(std::to_string(occurrence));
    char uid[64];
    std::snprintf(uid, sizeof uid, "rolvex-%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return uid;
}

std::string exportRecords(std::string_view book, const std::vector<AddressRecord>& records,
                          const ExportOptions& options) {
    std::string out;
    out.reserve(records.size() * 200);
    if (options.format == Format::Csv) {
        for (int f = 0; f < storage::kFieldCount; ++f) {
            if (f > 0) out += ',';
            out += storage::kFields[f].name;
        }
        out += "\r\n";
        for (const AddressRecord& record : records) {
            if (record.erased() && !options.includeErased) continue;
            for (int f = 0; f < storage::kFieldCount; ++f) {
                if (f > 0) out += ',';
                csvField(out, text(record, f), f == Field::Phone);
            }
            out += "\r\n";
        }
        return out;
    }
    // Counted over every record, erased or not, and by the name alone: an
    // erased record's code is no longer what it was.
    std::map<std::string_view, int> seen;
    CardWriter writer(out);
    for (const AddressRecord& record : records) {
        const int occurrence = ++seen[record.field(Field::Name)];
        if (record.erased() && !options.includeErased) continue;
        writer.card(record, recordUid(book, record, occurrence), options.version4);
    }
    return out;
}

}  // namespace interchange
