// Card files: read and mapped by interchange's reader, and rewritten one
// property at a time where the reader found each one.
#include "sync/card.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vdirsync {

namespace {

using interchange::Card;
using interchange::CardParameter;
using interchange::CardProperty;
using storage::AddressRecord;
using storage::Field;

constexpr Fields bit(int field) { return 1u << field; }
constexpr Fields kAddress = bit(Field::Address1) | bit(Field::Address2) | bit(Field::City) | bit(Field::State) |
                            bit(Field::Zip);
constexpr Fields kAddressLines = bit(Field::Address1) | bit(Field::Address2);
// The part of ADR each address field is: post office box (0); extended
// address; street; locality; region; postal code; country (6).
constexpr std::pair<int, std::size_t> kAddressParts[] = {
    {Field::Address2, 1}, {Field::Address1, 2}, {Field::City, 3}, {Field::State, 4}, {Field::Zip, 5}};

Card readOne(std::string_view bytes, const std::string& name) {
    std::vector<Card> cards = interchange::readVCards(bytes, name);
    if (cards.size() != 1)
        throw interchange::InputError(name, 1, cards.empty() ? "no card in the file" : "more than one card in the file");
    return std::move(cards[0]);
}

bool allBlank(const std::vector<std::string>& parts) {
    return std::all_of(parts.begin(), parts.end(),
                       [](const std::string& p) { return p.find_first_not_of(" \t") == std::string::npos; });
}

// The line end of the file, for the lines a rewrite writes.
std::string lineEndOf(std::string_view bytes) {
    const auto at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\r\n";
    for (std::string_view end : {"\r\r\n", "\r\n", "\n"})
        if (bytes.substr(at, end.size()) == end) return std::string(end);
    return "\r";
}

// The property's name and parameters, less those that said how its old value
// was encoded (the new one is plain UTF-8 text) and, for an address, its
// formatted label, which would no longer match. Readers join a line that
// ends in "=" to the next wherever the words QUOTED-PRINTABLE stand before
// its colon, so no group or parameter that holds them stays.
std::string header(const CardProperty& p, bool dropLabel) {
    const auto namesQuotedPrintable = [](std::string_view text) {
        return storage::upper(text).find("QUOTED-PRINTABLE") != std::string::npos;
    };
    std::string out = p.group.empty() || namesQuotedPrintable(p.group) ? p.name : p.group + "." + p.name;
    for (const CardParameter& param : p.params) {
        const std::string value = storage::upper(param.value);
        const bool bareEncoding = param.key.empty() && (value == "QUOTED-PRINTABLE" || value == "BASE64" ||
                                                        value == "8BIT" || value == "B");
        if (bareEncoding || param.key == "ENCODING" || param.key == "CHARSET" || param.key == "VALUE" ||
            (dropLabel && param.key == "LABEL") || namesQuotedPrintable(param.text))
            continue;
        out += ';';
        out += param.text;
    }
    return out;
}

// A compound value split at each ";" that is not escaped, its parts as
// written (still escaped), at least atLeast of them.
std::vector<std::string> rawParts(std::string_view value, int version, std::size_t atLeast) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && (version != 21 || value[i + 1] == ';')) {
            parts.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    parts.resize(std::max(parts.size(), atLeast));
    return parts;
}

// Whether text ends with word, a blank before it; and begins with it, a blank after.
bool endsWithWord(std::string_view text, std::string_view word) {
    return text.size() > word.size() + 1 && text.substr(text.size() - word.size()) == word &&
           text[text.size() - word.size() - 1] == ' ';
}
bool beginsWithWord(std::string_view text, std::string_view word) {
    return text.size() > word.size() + 1 && text.substr(0, word.size()) == word && text[word.size()] == ' ';
}

// A content line of a 2.1 card as its readers take it. Text that is not
// ASCII names its charset (2.1 has no default but ASCII). A value that a
// plain line cannot carry is quoted-printable: a line end or another control
// character, a blank at either end (readers trim them). The line is never
// folded: 2.1 folds only at a blank and keeps it, and readers that take a
// quoted-printable soft line break (Radicale's and khard's do not) need no
// break to read a long line.
void appendLine21(std::string& out, std::string head, std::string_view value, std::string_view lineEnd) {
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; };
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
    if (!ascii) head += ";CHARSET=UTF-8";
    const bool quoted = std::any_of(value.begin(), value.end(), control) ||
                        (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (quoted) head += ";ENCODING=QUOTED-PRINTABLE";
    out += head;
    out += ':';
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Spelled out: what is not printable ASCII, "=" itself, a blank at an end.
        const bool literal = !quoted || (c > 32 && c < 127 && c != '=') || (c == ' ' && i > 0 && i + 1 < value.size());
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += lineEnd;
}

}  // namespace

std::string newCard(const AddressRecord& record, const std::string& uid, std::string_view book) {
    interchange::ExportOptions options;
    options.includeErased = true;
    std::string card = interchange::exportRecords(book, {record}, options);
    // Export's UID is the one of a record seen first under its code and name.
    const std::size_t start = card.find("\r\nUID:") + 6;
    card.replace(start, card.find("\r\n", start) - start, uid);
    return card;
}

CardFile::CardFile(std::string bytes, const std::string& name)
    : bytes_(std::move(bytes)), name_(name), card_(readOne(bytes_, name)), own_(interchange::mapCard(card_)) {
    const interchange::Converted converted = interchange::toRecord(own_, true);
    record_ = converted.record;
    storable_ = converted.storable;
    for (const CardProperty& p : card_.properties) {
        if (p.name != "UID") continue;
        const auto start = p.value.find_first_not_of(" \t");
        if (start != std::string::npos) uid_ = p.value.substr(start, p.value.find_last_not_of(" \t") - start + 1);
        break;
    }
}

CardFile CardFile::withFields(const AddressRecord& record, Fields changed) const {
    // Its bytes are not the text the reader found its lines in.
    if (card_.transcoded)
        throw interchange::InputError(name_, card_.line, "a card in UTF-16 or UTF-32 is not rewritten in place");
    const int version = card_.version;
    const std::vector<CardProperty>& properties = card_.properties;
    // Which property each field came from, and the card's own full texts.
    const interchange::Incoming& own = own_;
    // What export writes for a field, as a reader takes it back: its text in
    // UTF-8 without the blanks at its end; nothing for a blank field.
    const auto freshText = [&](int field) -> std::optional<std::string> {
        const std::string_view stored = record.field(field);
        const auto last = stored.find_last_not_of(' ');
        if (last == std::string_view::npos) return std::nullopt;
        return interchange::pcToUtf8(stored.substr(0, last + 1));
    };
    const auto freshAddress = [&] {
        std::vector<std::string> parts(7);
        for (const auto& [field, part] : kAddressParts) parts[part] = freshText(field).value_or("");
        return parts;
    };

    // The property of that name a field came from, else the first of that name.
    const auto source = [&](int field, std::string_view name, bool orFirst = true) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == name && properties[i].line == own.fieldLines[field]) return i;
        for (std::size_t i = 0; orFirst && i < properties.size(); ++i)
            if (properties[i].name == name) return i;
        return std::nullopt;
    };
    // Texts as this card's version writes them.
    const auto escaped = [&](std::string_view text) {
        std::string out;
        interchange::appendEscaped(out, text, version);
        return out;
    };
    const auto joined = [&](const std::vector<std::string>& parts, char sep) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) out += sep;
            interchange::appendEscaped(out, parts[i], version);
        }
        return out;
    };

    // A new line as its card's version writes it: UTF-8 text in 3.0 and 4.0,
    // a charset named and quoted-printable where needed in 2.1.
    const std::string lineEnd = lineEndOf(bytes_);
    const auto written = [&](const std::string& head, const std::string& value) {
        std::string out;
        if (version == 21) appendLine21(out, head, value, lineEnd);
        else interchange::appendContentLine(out, head + ":" + value, lineEnd);
        return out;
    };
    enum class Action { Keep, Replace, Remove };
    std::vector<Action> actions(properties.size(), Action::Keep);
    std::vector<std::string> texts(properties.size());  // the lines written in place of each, line ends and all
    std::vector<std::string> added;
    const auto replace = [&](std::size_t i, const std::string& value, bool dropLabel = false) {
        actions[i] = Action::Replace;
        texts[i] = written(header(properties[i], dropLabel), value);
    };
    const auto remove = [&](std::size_t i) { actions[i] = Action::Remove; };
    const auto add = [&](std::string_view name, const std::string& value) {
        added.push_back(written(std::string(name), value));
    };
    // A property of one text: replaced, removed when the field is blank, added when missing.
    const auto single = [&](int field, std::string_view name, std::string_view scheme = "") {
        const std::optional<std::string> text = freshText(field);
        const std::optional<std::size_t> at = source(field, name);
        if (at && text) replace(*at, std::string(scheme) + escaped(*text));
        else if (at) remove(*at);
        else if (text) add(name, std::string(scheme) + escaped(*text));
    };

    if (changed & bit(Field::Code)) {
        // The code is the first nickname; the others stay.
        const std::optional<std::string> code = freshText(Field::Code);
        if (const std::optional<std::size_t> at = source(Field::Code, "NICKNAME")) {
            std::vector<std::string> parts = interchange::valueParts(properties[*at].value, ',', version);
            if (code) parts[0] = *code;
            else parts.erase(parts.begin());
            if (allBlank(parts)) remove(*at);
            else replace(*at, joined(parts, ','));
        } else if (code) {
            add("NICKNAME", escaped(*code));
        }
    }
    if (changed & bit(Field::Name)) {
        // The book's name by the rule export writes: "Family, Given" as N's
        // family and given names, any other name as it is, all family name.
        // N's middle names stay where the new given names still end with
        // them (the book shows them there), its title and suffix while the
        // name is still a person's and does not spell them out itself.
        const std::string name = interchange::pcToUtf8(storage::trimRight(record.field(Field::Name)));
        std::string family, given;
        const bool person = interchange::personParts(name, family, given);
        // An N of the card for the new name, and the FN that goes with it.
        const auto forName = [&](std::string_view old, std::string& fn) {
            std::vector<std::string> parts = rawParts(old, version, 5);
            if (!person) {
                fn = name;
                return escaped(name) + ";;;;";
            }
            std::string first = given;
            std::string additional = interchange::valueText(parts[2], version);
            std::string prefix = interchange::valueText(parts[3], version);
            std::string suffix = interchange::valueText(parts[4], version);
            const auto drop = [&](std::string& text, std::size_t part) {
                text.clear();
                parts[part].clear();
            };
            // Taken out of the given names only where they still read as given names.
            if (!allBlank({additional}) && endsWithWord(first, additional) &&
                first[first.size() - additional.size() - 2] != ',')
                first.resize(first.size() - additional.size() - 1);
            else
                drop(additional, 2);
            if (beginsWithWord(first, prefix)) drop(prefix, 3);
            if (endsWithWord(first, suffix)) drop(suffix, 4);
            parts[0] = escaped(family);
            parts[1] = escaped(first);
            fn = interchange::displayName(prefix, first, additional, family, suffix);
            std::string out;
            for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ";" : "") + parts[i];
            return out;
        };
        // Every N the card has, so that no other one shows through.
        std::string fn;
        const std::optional<std::size_t> at = source(Field::Name, "N");
        for (std::size_t i = 0; i < properties.size(); ++i) {
            if (properties[i].name != "N" || i == at) continue;
            std::string itsFn;
            if (name.empty()) remove(i);
            else replace(i, forName(properties[i].value, itsFn));
        }
        const std::string n = forName(at ? std::string_view(properties[*at].value) : std::string_view(), fn);
        if (name.empty()) {
            if (at) remove(*at);
        } else if (at) {
            replace(*at, n);
        } else {
            add("N", n);
        }
        if (const std::optional<std::size_t> fnAt = source(Field::Name, "FN")) replace(*fnAt, escaped(fn));
        else add("FN", escaped(fn));
    }
    if (changed & kAddress) {
        const std::vector<std::string> now = freshAddress();
        const std::optional<std::size_t> at = source(Field::Address1, "ADR");
        // The country stays. A field not changed keeps the card's text, cut or not.
        std::vector<std::string> parts =
            at ? interchange::valueParts(properties[*at].value, ';', version, 7) : std::vector<std::string>(7);
        for (const auto& [field, part] : kAddressParts) {
            const bool line = (bit(field) & kAddressLines) != 0;
            // A box or a street of several lines was read into the address
            // lines: once one of them changes, the two lines say it all.
            if ((changed & bit(field)) || (line && (changed & kAddressLines)) || !at)
                parts[part] = (changed & bit(field)) ? now[part] : own.fields[field];
        }
        if (changed & kAddressLines) parts[0].clear();
        if (at && allBlank(parts)) remove(*at);
        else if (at) replace(*at, joined(parts, ';'), true);
        else if (!allBlank(parts)) add("ADR", joined(parts, ';'));
        // An address read from a label alone: the new one takes its place.
        if (!at)
            if (const std::optional<std::size_t> label = source(Field::Address1, "LABEL", false)) remove(*label);
    }
    if (changed & bit(Field::Phone)) {
        // A 4.0 TEL is read as a tel: URI: a phone that begins so keeps its own.
        const std::optional<std::string> phone = freshText(Field::Phone);
        single(Field::Phone, "TEL", version == 40 && phone && interchange::beginsWithTelScheme(*phone) ? "tel:" : "");
    }
    if (changed & bit(Field::Comment)) single(Field::Comment, "NOTE");

    std::string out;
    out.reserve(bytes_.size() + 256);
    std::size_t kept = 0;  // bytes up to here are in out
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const CardProperty& p = properties[i];
        out.append(bytes_, kept, p.begin - kept);
        if (actions[i] == Action::Keep) out.append(bytes_, p.begin, p.end - p.begin);
        else if (actions[i] == Action::Replace) out += texts[i];
        kept = p.end;
    }
    out.append(bytes_, kept, card_.endAt - kept);
    for (const std::string& text : added) out += text;
    out.append(bytes_, card_.endAt);
    // Read again: never a card that cannot be read in place of one that can,
    // nor one whose lines passed over as unreadable (kept as they were) would
    // now read as another name or comment than the book's.
    CardFile next(std::move(out), name_);
    for (const int f : {static_cast<int>(storage::Name), static_cast<int>(storage::Comment)}) {
        const std::string text = storage::trimRight(record.field(f));
        // NUL is the one PC character a card cannot carry back.
        if ((changed & (1u << f)) && !text.empty() && text.find('\0') == std::string::npos &&
            next.record().field(f) != record.field(f))
            throw interchange::InputError(name_, card_.line,
                                          std::string("not rewritten in place: it would read back with another ") +
                                              storage::kFields[static_cast<std::size_t>(f)].name);
    }
    return next;
}

}  // namespace vdirsync
