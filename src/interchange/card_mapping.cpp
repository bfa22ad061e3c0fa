// A card's properties to the nine fields, and what the book cannot hold.
#include <algorithm>
#include <cstdlib>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

using storage::Field;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string personName(std::string_view family, std::string_view given, std::string_view additional) {
    std::string first(given);
    if (!blank(additional)) first += (blank(first) ? "" : " ") + std::string(additional);
    if (blank(family)) return blank(first) ? "" : first;
    return blank(first) ? std::string(family) : std::string(family) + ", " + first;
}

bool personParts(std::string_view name, std::string& family, std::string& given) {
    const std::size_t comma = name.find(", ");
    if (comma == std::string_view::npos) return false;
    const std::string_view before = name.substr(0, comma), after = name.substr(comma + 2);
    // "Smith,  John" or "Smith , John" would not read back as they were, nor
    // a part that ends in a comma, which a card's reader does not take as one.
    if (blank(before) || blank(after) || before.back() == ' ' || after.front() == ' ' || before.back() == ',' ||
        after.back() == ',')
        return false;
    family.assign(before);
    given.assign(after);
    return true;
}

bool beginsWithTelScheme(std::string_view text) { return storage::upper(text.substr(0, 4)) == "TEL:"; }

std::string displayName(std::string_view prefix, std::string_view given, std::string_view additional,
                        std::string_view family, std::string_view suffix) {
    std::string out;
    for (std::string_view part : {prefix, given, additional, family, suffix}) {
        if (blank(part)) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    return lines;
}

std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : ", ") + std::string(parts[i]);
    return out;
}

}  // namespace

void setAddress(Incoming& in, const PostalAddress& address, int line) {
    std::vector<std::string_view> lines;
    for (std::string_view l : linesOf(address.street))
        if (!blank(l)) lines.push_back(l);
    std::string first = lines.empty() ? "" : std::string(lines[0]);
    std::string second = joined(lines, 1);
    if (!blank(address.extended)) second += (second.empty() ? "" : ", ") + address.extended;
    // A post office box takes the first free address line.
    if (!blank(address.box)) {
        if (first.empty())
            first = address.box;
        else
            second = second.empty() ? address.box : address.box + ", " + second;
    }
    const std::pair<int, const std::string*> parts[] = {{Field::Address1, &first},
                                                        {Field::Address2, &second},
                                                        {Field::City, &address.city},
                                                        {Field::State, &address.region},
                                                        {Field::Zip, &address.code}};
    for (const auto& [field, value] : parts) {
        in.fields[field] = *value;
        in.fieldLines[field] = line;
    }
}

void setAddressLabel(Incoming& in, std::string_view label, int line) {
    std::vector<std::string_view> lines;
    for (std::string_view l : linesOf(label))
        if (!blank(l)) lines.push_back(trimmedBlanks(l));
    in.fields[Field::Address1] = lines.empty() ? "" : std::string(lines[0]);
    in.fields[Field::Address2] = joined(lines, 1);
    in.fieldLines[Field::Address1] = in.fieldLines[Field::Address2] = line;
}

namespace {

// A vCard 2.1 value has one escape, "\;"; 3.0 and 4.0 escape the backslash,
// comma and semicolon and write a line end as "\n".
std::size_t escapeAt(std::string_view value, std::size_t i, int version) {
    if (value[i] != '\\' || i + 1 == value.size()) return 0;
    return version == 21 && value[i + 1] != ';' ? 0 : 2;
}

}  // namespace

std::string valueText(std::string_view value, int version) {
    if (value.find('\\') == std::string_view::npos) return std::string(value);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (escapeAt(value, i, version) == 2) {
            const char next = value[++i];
            out += version != 21 && (next == 'n' || next == 'N') ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::vector<std::string> valueParts(std::string_view value, char sep, int version, std::size_t atLeast) {
    std::vector<std::string> parts;
    parts.reserve(std::max<std::size_t>(atLeast, std::count(value.begin(), value.end(), sep) + 1));
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && escapeAt(value, i, version) == 2) {
            ++i;
        } else if (i == value.size() || value[i] == sep) {
            parts.push_back(valueText(value.substr(start, i - start), version));
            start = i + 1;
        }
    }
    parts.resize(std::max(parts.size(), atLeast));
    return parts;
}

void appendEscaped(std::string& out, std::string_view text, int version) {
    for (const char c : text) {
        if (version == 21) {
            if (c == ';') out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '\\' || c == ',' || c == ';') out += '\\';
            out += c;
        }
    }
}

namespace {

// The lower the better: a PREF number (4.0), then TYPE=pref (3.0) or a bare
// PREF (2.1), then none.
int preference(const CardProperty& p) {
    int rank = 102;
    for (const CardParameter& param : p.params) {
        if (param.key == "PREF") {
            char* end = nullptr;
            const long n = std::strtol(param.value.c_str(), &end, 10);
            rank =
                std::min(rank, !param.value.empty() && *end == '\0' && n >= 1 && n <= 100 ? static_cast<int>(n) : 101);
        } else if (param.key.empty() || param.key == "TYPE") {
            for (const std::string& type : valueParts(param.value, ',', 30))
                if (storage::upper(trimmedBlanks(type)) == "PREF") rank = std::min(rank, 101);
        }
    }
    return rank;
}

// About the card, not the person: nothing of the person is lost with them.
bool aboutTheCard(std::string_view name) {
    static const char* const kMeta[] = {"VERSION", "PRODID", "REV",          "UID",     "KIND",     "PROFILE",
                                        "SOURCE",  "NAME",   "CLIENTPIDMAP", "X-ABUID", "X-ABLABEL"};
    return std::find(std::begin(kMeta), std::end(kMeta), name) != std::end(kMeta);
}

class Mapping {
public:
    explicit Mapping(const Card& card) : used(card.properties.size(), false), card_(card) {
        in.line = card.line;
        in.fieldLines.fill(card.line);
    }
    Incoming in;
    std::vector<bool> used;  // for each property, whether a field took it

    // The properties of this name that have a value, best first.
    std::vector<std::size_t> ranked(std::string_view name) const {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < card_.properties.size(); ++i)
            if (card_.properties[i].name == name && card_.properties[i].hasValue) found.push_back(i);
        std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
            return preference(card_.properties[a]) < preference(card_.properties[b]);
        });
        return found;
    }
    const CardProperty& at(std::size_t i) const { return card_.properties[i]; }
    std::string text(std::size_t i) const { return valueText(at(i).value, card_.version); }
    std::vector<std::string> parts(std::size_t i, char sep, std::size_t atLeast = 1) const {
        return valueParts(at(i).value, sep, card_.version, atLeast);
    }
    void set(int field, std::string value, std::size_t from) {
        in.fields[field] = std::move(value);
        in.fieldLines[field] = at(from).line;
        used[from] = true;
    }
    // Every one of these left unused: the book holds one.
    void oneOnly(const std::vector<std::size_t>& all, const std::string& what, const char* why) {
        for (std::size_t i : all)
            if (!used[i]) unkept(i, what, why);
    }
    void unkept(std::size_t i, const std::string& what, const char* why) {
        const bool reported =
            std::any_of(in.unkept.begin(), in.unkept.end(), [&](const Unkept& u) { return u.what == what; });
        if (!reported) in.unkept.push_back({what, why, static_cast<int>(i)});
    }

private:
    const Card& card_;
};

}  // namespace

Incoming mapCard(const Card& card) {
    Mapping m(card);
    constexpr const char* kNoField = "the book has no field for it";

    const auto fn = m.ranked("FN"), n = m.ranked("N"), org = m.ranked("ORG"), email = m.ranked("EMAIL");
    // A person's name as the book holds it, "Family, Given", whatever FN
    // shows; else FN, else what N has, else the firm's, else the e-mail. A
    // part that ends in a comma is a name split in the wrong place: abook
    // writes "Smith, John" as N:John;Smith, and FN holds it as it was.
    const auto namePart = [](const std::string& part) { return !blank(part) && part.back() != ','; };
    for (std::size_t i : n) {
        const auto parts = m.parts(i, ';', 3);
        if (!namePart(parts[0]) || !namePart(parts[1])) continue;
        m.set(Field::Name, personName(parts[0], parts[1], parts[2]), i);
        break;
    }
    for (std::size_t i : fn) {
        if (!m.in.fields[Field::Name].empty()) break;
        std::string name = m.text(i);
        if (blank(name)) continue;
        m.set(Field::Name, std::move(name), i);
    }
    for (std::size_t i : n) {
        const auto parts = m.parts(i, ';', 3);
        std::string name = personName(parts[0], parts[1], parts[2]);
        // With a name from FN, N says the same in parts.
        if (!m.in.fields[Field::Name].empty()) m.used[i] = true;
        if (m.in.fields[Field::Name].empty() && !blank(name)) m.set(Field::Name, std::move(name), i);
    }
    if (m.in.fields[Field::Name].empty() && !org.empty()) {
        std::string name = m.parts(org[0], ';')[0];
        if (!blank(name)) m.set(Field::Name, std::move(name), org[0]);
    }
    if (m.in.fields[Field::Name].empty() && !email.empty()) m.set(Field::Name, m.text(email[0]), email[0]);

    if (const auto nick = m.ranked("NICKNAME"); !nick.empty()) m.set(Field::Code, m.parts(nick[0], ',')[0], nick[0]);

    const auto tel = m.ranked("TEL");
    if (!tel.empty()) {
        std::string phone = m.text(tel[0]);
        // In 4.0 a phone is a tel: URI, said or not; in 3.0 only a value the
        // card says is a URI has a scheme to drop, and a text that begins
        // "tel:" is a phone as typed.
        const auto& params = m.at(tel[0]).params;
        const bool uri = card.version == 40 || std::any_of(params.begin(), params.end(), [](const CardParameter& q) {
                             return q.key == "VALUE" && storage::upper(q.value) == "URI";
                         });
        if (uri && beginsWithTelScheme(phone)) phone = phone.substr(4);
        m.set(Field::Phone, phone, tel[0]);
    }

    std::vector<std::size_t> adr;
    std::vector<std::string> parts;  // of the first ADR that says anything
    for (std::size_t i : m.ranked("ADR")) {
        auto its = m.parts(i, ';', 7);
        if (std::none_of(its.begin(), its.end(), [](const std::string& part) { return !blank(part); })) continue;
        if (adr.empty()) parts = std::move(its);
        adr.push_back(i);
    }
    const auto label = m.ranked("LABEL");
    if (!adr.empty()) {
        setAddress(m.in, {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]}, m.at(adr[0]).line);
        m.used[adr[0]] = true;
        if (!blank(parts[6])) m.unkept(adr[0], "ADR country", kNoField);
        // A label is the same address formatted.
        for (std::size_t i : label) m.used[i] = true;
    } else if (!label.empty()) {
        setAddressLabel(m.in, m.text(label[0]), m.at(label[0]).line);
        m.used[label[0]] = true;
    }

    if (const auto note = m.ranked("NOTE"); !note.empty()) {
        m.set(Field::Comment, m.text(note[0]), note[0]);
        m.oneOnly(note, "a second NOTE", "the book holds one comment");
    }
    // Reported in the order of the card.
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
        const CardProperty& p = card.properties[i];
        if (m.used[i] || !p.hasValue || aboutTheCard(p.name) || p.name == "FN" || p.name == "N") continue;
        if (p.name == "TEL")
            m.unkept(i, "a second TEL", "the book holds one phone");
        else if (p.name == "ADR") {
            if (std::find(adr.begin(), adr.end(), i) != adr.end())
                m.unkept(i, "a second ADR", "the book holds one address");
        } else if (p.name == "ORG") {
            const auto parts = m.parts(i, ';');
            if (std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return !blank(part); }))
                m.unkept(i, "ORG", kNoField);
        } else if (p.name == "LABEL")
            m.unkept(i, "a second LABEL", "the book holds one address");
        else if (p.name == "NICKNAME")
            m.used[i] = true;  // one of its names is the code
        else if (p.name == "NOTE")
            continue;  // reported above
        else
            m.unkept(i, shown(p.name), kNoField);
    }
    std::stable_sort(m.in.unkept.begin(), m.in.unkept.end(),
                     [](const Unkept& a, const Unkept& b) { return a.at < b.at; });
    return std::move(m.in);
}

}  // namespace interchange
