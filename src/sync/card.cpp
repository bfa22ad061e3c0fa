// Card files: their mapping to a record through interchange's reader, and
// their content lines, rewritten one property at a time.
#include "sync/card.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "console/cp437.h"
#include "interchange/interchange.h"

namespace vdirsync {

namespace {

using storage::AddressRecord;
using storage::Field;

constexpr Fields bit(int field) { return 1u << field; }
constexpr Fields kAddress = bit(Field::Address1) | bit(Field::Address2) | bit(Field::City) | bit(Field::State) |
                            bit(Field::Zip);

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits at sep outside double quotes.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == sep && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The parts of a structured value, still escaped, split where sep is not.
std::vector<std::string> components(std::string_view value, char sep) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value[i];
            parts.back() += value[++i];
        } else if (value[i] == sep) {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

bool allEmpty(const std::vector<std::string>& parts) {
    return std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
}

Fields differing(const AddressRecord& a, const AddressRecord& b) {
    Fields out = 0;
    for (int f = 0; f < storage::kFieldCount; ++f)
        if (a.field(f) != b.field(f)) out |= bit(f);
    return out;
}

// The line's name and parameters, less those that describe how the old value
// was encoded (the new one is plain UTF-8 text) and, for an address, its
// formatted label, which would no longer match.
std::string headerFor(std::string_view text, std::size_t colon, bool dropLabel) {
    const std::vector<std::string_view> parts = splitOutsideQuotes(text.substr(0, colon), ';');
    std::string out(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const auto eq = part.find('=');
        const std::string key = upperAscii(part.substr(0, eq));
        const bool bareEncoding =
            eq == std::string_view::npos && (key == "QUOTED-PRINTABLE" || key == "BASE64" || key == "8BIT" || key == "B");
        if (bareEncoding || key == "ENCODING" || key == "CHARSET" || key == "VALUE" || (dropLabel && key == "LABEL"))
            continue;
        out += ';';
        out += part;
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A line's value as UTF-8, still escaped, when its parameters say it was
// encoded otherwise (vCard 2.1: quoted-printable, ISO-8859-1), so that the
// parts a change keeps can go on without those parameters. Nothing for an
// encoding the book does not read.
std::optional<std::string> plainValue(std::string_view text, std::size_t colon) {
    bool quotedPrintable = false;
    std::string charset;
    const std::vector<std::string_view> parts = splitOutsideQuotes(text.substr(0, colon), ';');
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        const std::string key = upperAscii(parts[i].substr(0, eq));
        const std::string value = eq == std::string_view::npos ? key : upperAscii(parts[i].substr(eq + 1));
        if (key == "CHARSET") charset = value;
        else if ((key == "ENCODING" || eq == std::string_view::npos) && value == "QUOTED-PRINTABLE") quotedPrintable = true;
        else if ((key == "ENCODING" || eq == std::string_view::npos) && (value == "BASE64" || value == "B")) return std::nullopt;
    }
    const std::string_view raw = text.substr(colon + 1);
    std::string bytes;
    if (quotedPrintable) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '=' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
                bytes += static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
                i += 2;
            } else if (!(raw[i] == '=' && i + 1 == raw.size())) {
                bytes += raw[i];
            }
        }
    } else {
        bytes.assign(raw);
    }
    if (charset == "ISO-8859-1" || charset == "LATIN1" || charset == "ISO8859-1") {
        std::string utf8;
        for (char c : bytes) console::appendUtf8(utf8, static_cast<std::uint8_t>(c));
        bytes = std::move(utf8);
    } else if (!charset.empty() && charset != "UTF-8" && charset != "US-ASCII") {
        return std::nullopt;
    }
    if (interchange::invalidUtf8At(bytes) != std::string::npos) return std::nullopt;
    return bytes;
}

}  // namespace

AddressRecord recordOfCard(std::string_view bytes, const std::string& name, std::string* uid) {
    const std::vector<interchange::Card> cards = interchange::readVCards(bytes, name);
    if (cards.size() != 1)
        throw interchange::InputError(name, 1, cards.empty() ? "no card in the file" : "more than one card in the file");
    const interchange::Incoming incoming = interchange::mapCard(cards[0]);
    AddressRecord record = AddressRecord::blank();
    for (int f = 0; f < storage::kFieldCount; ++f) {
        std::string pc;
        std::vector<char32_t> missing;
        interchange::utf8ToPc(incoming.fields[f], pc, missing);
        record.setField(f, storage::trimRight(pc));
    }
    if (uid != nullptr) *uid = CardFile(std::string(bytes)).uid();
    return record;
}

std::string newCard(const AddressRecord& record, const std::string& uid, std::string_view book) {
    interchange::ExportOptions options;
    options.includeErased = true;
    std::string card = interchange::exportRecords(book, {record}, options);
    // Export's UID is the one of a record seen first under its code and name.
    const std::size_t start = card.find("\r\nUID:") + 6;
    card.replace(start, card.find("\r\n", start) - start, uid);
    return card;
}

CardFile::CardFile(std::string bytes) : bytes_(std::move(bytes)) {
    // Lines are unfolded as interchange's reader unfolds them.
    const std::string_view data = bytes_;
    std::size_t at = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    bool quotedPrintable = false;
    const auto finish = [&] {
        Line& line = lines_.back();
        bool quoted = false;
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            if (line.text[i] == '"') quoted = !quoted;
            if (line.text[i] == ':' && !quoted) {
                line.colon = i;
                break;
            }
        }
        std::string_view name = std::string_view(line.text).substr(0, std::min(line.colon, line.text.find(';')));
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
        line.name = upperAscii(name);
    };
    while (at < data.size()) {
        const std::size_t newline = data.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? data.size() : newline + 1;
        std::string_view physical = data.substr(at, next - at);
        if (!physical.empty() && physical.back() == '\n') physical.remove_suffix(1);
        const bool crlf = !physical.empty() && physical.back() == '\r';
        if (crlf) physical.remove_suffix(1);
        if (lines_.empty()) lineEnd_ = crlf || newline == std::string_view::npos ? "\r\n" : "\n";
        Line* open = lines_.empty() ? nullptr : &lines_.back();
        if (open != nullptr && !open->text.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            open->text.append(physical.substr(1));
        } else if (open != nullptr && quotedPrintable && !open->text.empty() && open->text.back() == '=') {
            open->text.pop_back();
            open->text.append(physical);
        } else {
            if (open != nullptr) finish();
            Line line;
            line.begin = lines_.empty() ? 0 : at;
            line.text.assign(physical);
            lines_.push_back(std::move(line));
            const std::string header = upperAscii(physical.substr(0, physical.find(':')));
            quotedPrintable = header.find("QUOTED-PRINTABLE") != std::string::npos;
        }
        lines_.back().end = next;
        at = next;
    }
    if (!lines_.empty()) finish();
}

const CardFile::Line* CardFile::first(std::string_view name) const {
    for (const Line& line : lines_)
        if (line.name == name) return &line;
    return nullptr;
}

std::string CardFile::uid() const {
    const Line* line = first("UID");
    if (line == nullptr) return "";
    const std::string_view value = line->value();
    const auto start = value.find_first_not_of(" \t");
    return start == std::string_view::npos ? "" : std::string(value.substr(start, value.find_last_not_of(" \t") - start + 1));
}

const CardFile::Line* CardFile::shown(std::string_view name, const AddressRecord& mapped, Fields fields) const {
    const Line* firstOne = nullptr;
    for (const Line& line : lines_) {
        if (line.name != name) continue;
        if (firstOne == nullptr) firstOne = &line;
        try {
            const AddressRecord alone = recordOfCard("BEGIN:VCARD\r\n" + line.text + "\r\nEND:VCARD\r\n", "card");
            if ((differing(alone, mapped) & fields) == 0) return &line;
        } catch (const interchange::InputError&) {
        }
    }
    return firstOne;
}

std::string CardFile::withFields(const AddressRecord& record, Fields changed, std::string_view book) const {
    interchange::ExportOptions options;
    options.includeErased = true;
    const CardFile fresh(interchange::exportRecords(book, {record}, options));
    const AddressRecord mapped = recordOfCard(bytes_, "card");

    enum class Action { Keep, Replace, Remove };
    std::vector<Action> actions(lines_.size(), Action::Keep);
    std::vector<std::string> texts(lines_.size());
    std::vector<std::string> added;
    const auto index = [&](const Line* line) { return static_cast<std::size_t>(line - lines_.data()); };
    const auto replace = [&](const Line* line, const std::string& value, bool dropLabel = false) {
        actions[index(line)] = Action::Replace;
        texts[index(line)] = headerFor(line->text, line->colon, dropLabel) + ":" + value;
    };
    // A line removed keeps its emptied form, for a card whose other lines of
    // the property the reader would take instead cannot be read.
    const auto remove = [&](const Line* line, const std::string& emptied, bool dropLabel = false) {
        replace(line, emptied, dropLabel);
        actions[index(line)] = Action::Remove;
    };
    // The value export gives the property, when the record has one for it.
    const auto freshValue = [&](std::string_view name) -> std::optional<std::string> {
        const Line* line = fresh.first(name);
        if (line == nullptr) return std::nullopt;
        return std::string(line->value());
    };
    const auto add = [&](std::string_view name) { added.push_back(fresh.first(name)->text); };
    // The parts of a structured value that a change keeps; none of a value
    // in an encoding the book cannot read.
    const auto partsOf = [&](const Line* line, char sep) {
        const std::optional<std::string> value = plainValue(line->text, line->colon);
        return value ? components(*value, sep) : std::vector<std::string>(1);
    };
    // A property of one value: replaced, removed when the field is blank, added when missing.
    const auto single = [&](const Line* line, std::string_view name) {
        const std::optional<std::string> value = freshValue(name);
        if (line != nullptr && value) replace(line, *value);
        else if (line != nullptr) remove(line, "");
        else if (value) add(name);
    };

    if (changed & bit(Field::Code)) {
        // The code is the first nickname; the others stay.
        const Line* line = first("NICKNAME");
        const std::optional<std::string> value = freshValue("NICKNAME");
        if (line != nullptr) {
            std::vector<std::string> parts = partsOf(line, ',');
            if (value) parts[0] = *value;
            else parts.erase(parts.begin());
            if (allEmpty(parts)) remove(line, "");
            else replace(line, joined(parts, ','));
        } else if (value) {
            add("NICKNAME");
        }
    }
    if (changed & bit(Field::Name)) {
        single(first("FN"), "FN");
        // Family and given name from the record; prefixes and suffixes stay.
        const Line* line = first("N");
        const std::optional<std::string> value = freshValue("N");
        if (line != nullptr) {
            std::vector<std::string> parts = partsOf(line, ';');
            parts.resize(std::max<std::size_t>(parts.size(), 2));
            std::vector<std::string> now = value ? components(*value, ';') : std::vector<std::string>(2);
            parts[0] = now[0];
            parts[1] = now[1];
            if (allEmpty(parts)) remove(line, joined(parts, ';'));
            else replace(line, joined(parts, ';'));
        } else if (value) {
            add("N");
        }
    }
    if (changed & kAddress) {
        const Line* line = shown("ADR", mapped, kAddress);
        const std::optional<std::string> value = freshValue("ADR");
        if (line != nullptr) {
            std::vector<std::string> parts = partsOf(line, ';');
            parts.resize(std::max<std::size_t>(parts.size(), 7));
            std::vector<std::string> now = value ? components(*value, ';') : std::vector<std::string>(7);
            now.resize(7);
            // A post office box was read into the address lines: once one of
            // them changes, the lines say it all.
            if (!parts[0].empty() && (changed & (bit(Field::Address1) | bit(Field::Address2)))) {
                parts[0].clear();
                parts[1] = now[1];
                parts[2] = now[2];
            }
            // Extended address; street; locality; region; postal code. The
            // country stays.
            static constexpr std::pair<int, int> kParts[] = {
                {Field::Address2, 1}, {Field::Address1, 2}, {Field::City, 3}, {Field::State, 4}, {Field::Zip, 5}};
            for (const auto& [field, part] : kParts)
                if (changed & bit(field)) parts[static_cast<std::size_t>(part)] = now[static_cast<std::size_t>(part)];
            if (allEmpty(parts)) remove(line, joined(parts, ';'), true);
            else replace(line, joined(parts, ';'), true);
        } else if (value) {
            add("ADR");
        }
    }
    if (changed & bit(Field::Phone)) single(shown("TEL", mapped, bit(Field::Phone)), "TEL");
    if (changed & bit(Field::Comment)) single(first("NOTE"), "NOTE");

    std::size_t end = lines_.size();
    for (std::size_t i = lines_.size(); i-- > 0;) {
        if (lines_[i].name == "END") {
            end = i;
            break;
        }
    }
    const auto assemble = [&](bool keepEmptied) {
        std::string out;
        out.reserve(bytes_.size() + 256);
        for (std::size_t i = 0; i <= lines_.size(); ++i) {
            if (i == end)
                for (const std::string& text : added) interchange::appendContentLine(out, text, lineEnd_);
            if (i == lines_.size()) break;
            if (actions[i] == Action::Keep) out.append(bytes_, lines_[i].begin, lines_[i].end - lines_[i].begin);
            else if (actions[i] == Action::Replace || keepEmptied)
                interchange::appendContentLine(out, texts[i], lineEnd_);
        }
        return out;
    };
    std::string out = assemble(false);
    try {
        recordOfCard(out, "card");
    } catch (const interchange::InputError&) {
        out = assemble(true);
    }
    return out;
}

}  // namespace vdirsync
