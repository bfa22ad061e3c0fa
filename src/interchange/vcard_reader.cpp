// Reading vCards (2.1, 3.0, 4.0). None of the Debian vCard libraries reads
// the 3.0 cards of real address books correctly (escaped commas and
// semicolons, quoted-printable with charsets, folded lines), so this is
// written out: lines unfolded, then each property split and decoded.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

struct Param {
    std::string key;  // upper case; empty for a bare 2.1 value such as HOME
    std::string value;
};

struct Property {
    std::string name;  // upper case, group dropped
    std::vector<Param> params;
    std::string value;  // raw, still escaped and encoded
    int line = 0;
};

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits at sep outside double quotes.
std::vector<std::string> splitOutsideQuotes(std::string_view text, char sep) {
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == sep && !quoted) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Splits a value at sep where it is not escaped by a backslash.
std::vector<std::string> splitUnescaped(std::string_view value, char sep) {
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

std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += (next == 'n' || next == 'N') ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

bool hasQuotedPrintable(std::string_view header) {
    return upperAscii(header).find("QUOTED-PRINTABLE") != std::string::npos;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class CardReader {
public:
    CardReader(const std::string& file) : file_(file) {}

    void line(std::string_view text, int lineNo);
    void end(int lastLine);
    std::vector<Incoming> cards;

private:
    [[noreturn]] void fail(int line, const std::string& what) const { throw InputError(file_, line, what); }
    void property(const Property& p);
    std::string decoded(const Property& p) const;
    void finishCard(int line);

    const std::string& file_;
    bool inCard_ = false;
    int cardLine_ = 0;
    // What the card has said so far; a preferred TEL or ADR wins over the first.
    std::vector<Property> chosen_;
    bool telPref_ = false, adrPref_ = false;
};

bool preferred(const Property& p) {
    for (const Param& param : p.params) {
        const std::string key = upperAscii(param.key);
        if (key == "PREF") return true;
        if (key.empty() || key == "TYPE") {
            for (const std::string& type : splitOutsideQuotes(param.value, ','))
                if (upperAscii(type) == "PREF") return true;
        }
    }
    return false;
}

std::string CardReader::decoded(const Property& p) const {
    std::string encoding, charset;
    for (const Param& param : p.params) {
        const std::string value = upperAscii(param.value);
        if (param.key == "ENCODING") encoding = value;
        else if (param.key == "CHARSET") charset = value;
        else if (param.key.empty() && (value == "QUOTED-PRINTABLE" || value == "BASE64" || value == "8BIT"))
            encoding = value;
    }
    std::string bytes;
    if (encoding == "QUOTED-PRINTABLE") {
        for (std::size_t i = 0; i < p.value.size(); ++i) {
            const char c = p.value[i];
            if (c == '=' && i + 2 < p.value.size() && hexDigit(p.value[i + 1]) >= 0 &&
                hexDigit(p.value[i + 2]) >= 0) {
                bytes += static_cast<char>(hexDigit(p.value[i + 1]) * 16 + hexDigit(p.value[i + 2]));
                i += 2;
            } else if (c == '=' && i + 1 == p.value.size()) {
                // a soft line break left at the very end
            } else {
                bytes += c;
            }
        }
    } else if (encoding == "BASE64" || encoding == "B") {
        fail(p.line, p.name + " is base64-encoded, which a text field cannot take");
    } else {
        bytes = p.value;
    }
    if (charset.empty() || charset == "UTF-8" || charset == "US-ASCII") {
        const std::size_t bad = invalidUtf8At(bytes);
        if (bad != std::string::npos) fail(p.line, "invalid UTF-8 sequence in " + p.name);
        return bytes;
    }
    if (charset == "ISO-8859-1" || charset == "LATIN1" || charset == "ISO8859-1") {
        std::string utf8;
        for (char c : bytes) {
            const auto b = static_cast<std::uint8_t>(c);
            if (b < 0x80) {
                utf8 += c;
            } else {
                utf8 += static_cast<char>(0xC0 | (b >> 6));
                utf8 += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        return utf8;
    }
    fail(p.line, "unknown charset " + charset + " in " + p.name);
}

void CardReader::line(std::string_view text, int lineNo) {
    if (text.find_first_not_of(" \t") == std::string_view::npos) return;
    // Name and parameters up to the first colon outside quotes.
    std::size_t colon = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) fail(lineNo, "no colon in the line");
    Property p;
    p.line = lineNo;
    p.value = std::string(text.substr(colon + 1));
    std::vector<std::string> header = splitOutsideQuotes(text.substr(0, colon), ';');
    std::string name = header[0];
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    p.name = upperAscii(name);
    for (std::size_t i = 1; i < header.size(); ++i) {
        const auto eq = header[i].find('=');
        Param param;
        if (eq == std::string::npos) {
            param.value = header[i];
        } else {
            param.key = upperAscii(header[i].substr(0, eq));
            param.value = header[i].substr(eq + 1);
            if (param.value.size() >= 2 && param.value.front() == '"' && param.value.back() == '"')
                param.value = param.value.substr(1, param.value.size() - 2);
        }
        p.params.push_back(std::move(param));
    }
    property(p);
}

void CardReader::property(const Property& p) {
    const std::string kind = storage::trimRight(upperAscii(p.value));
    if (p.name == "BEGIN") {
        if (inCard_) fail(p.line, "BEGIN:VCARD inside the card that starts on line " + std::to_string(cardLine_));
        if (kind != "VCARD") fail(p.line, "BEGIN:" + p.value + " is not a card");
        inCard_ = true;
        cardLine_ = p.line;
        chosen_.clear();
        telPref_ = adrPref_ = false;
        return;
    }
    if (!inCard_) fail(p.line, p.name + " outside a card");
    if (p.name == "END") {
        if (kind != "VCARD") fail(p.line, "END:" + p.value + " does not end a card");
        finishCard(p.line);
        return;
    }
    static const char* const kUsed[] = {"FN", "N", "NICKNAME", "ADR", "TEL", "NOTE"};
    if (std::find(std::begin(kUsed), std::end(kUsed), p.name) == std::end(kUsed)) {
        // Not read, but its text must still be sound, unless it names its charset.
        if (invalidUtf8At(p.value) != std::string::npos &&
            std::none_of(p.params.begin(), p.params.end(), [](const Param& q) { return q.key == "CHARSET"; }))
            fail(p.line, "invalid UTF-8 sequence in " + p.name);
        return;
    }
    auto held = std::find_if(chosen_.begin(), chosen_.end(), [&](const Property& q) { return q.name == p.name; });
    const bool pref = preferred(p);
    bool& heldPref = p.name == "TEL" ? telPref_ : adrPref_;
    if (held == chosen_.end()) {
        chosen_.push_back(p);
        if (p.name == "TEL" || p.name == "ADR") heldPref = pref;
    } else if ((p.name == "TEL" || p.name == "ADR") && pref && !heldPref) {
        *held = p;
        heldPref = true;
    }
}

void CardReader::finishCard(int line) {
    (void)line;
    Incoming card;
    card.line = cardLine_;
    card.fieldLines.fill(cardLine_);
    using storage::Field;
    const auto set = [&](int field, std::string value, int at) {
        card.fields[field] = std::move(value);
        card.fieldLines[field] = at;
    };
    std::string fromN;
    int nLine = cardLine_;
    for (const Property& p : chosen_) {
        const std::string value = decoded(p);
        if (p.name == "FN") {
            set(Field::Name, unescaped(value), p.line);
        } else if (p.name == "N") {
            const auto parts = splitUnescaped(value, ';');
            const std::string family = unescaped(parts[0]);
            const std::string given = parts.size() > 1 ? unescaped(parts[1]) : "";
            fromN = family.empty() ? given : given.empty() ? family : family + ", " + given;
            nLine = p.line;
        } else if (p.name == "NICKNAME") {
            set(Field::Code, unescaped(splitUnescaped(value, ',')[0]), p.line);
        } else if (p.name == "TEL") {
            std::string tel = unescaped(value);
            // Only a value the card says is a URI has a scheme to drop; a text
            // that begins "tel:" is a phone as typed.
            const bool uri = std::any_of(p.params.begin(), p.params.end(), [](const Param& q) {
                return q.key == "VALUE" && upperAscii(q.value) == "URI";
            });
            if (uri && upperAscii(tel.substr(0, 4)) == "TEL:") tel = tel.substr(4);
            set(Field::Phone, tel, p.line);
        } else if (p.name == "NOTE") {
            set(Field::Comment, unescaped(value), p.line);
        } else if (p.name == "ADR") {
            auto parts = splitUnescaped(value, ';');
            parts.resize(std::max<std::size_t>(parts.size(), 7));
            for (auto& part : parts) part = unescaped(part);
            std::string box = parts[0], extended = parts[1], street = parts[2];
            // A post office box takes the first free address line.
            if (!box.empty()) {
                if (street.empty()) street = box;
                else if (extended.empty()) extended = box;
                else extended = box + ", " + extended;
            }
            set(Field::Address1, street, p.line);
            set(Field::Address2, extended, p.line);
            set(Field::City, parts[3], p.line);
            set(Field::State, parts[4], p.line);
            set(Field::Zip, parts[5], p.line);
        }
    }
    if (card.fields[Field::Name].empty() && !fromN.empty()) set(Field::Name, fromN, nLine);
    cards.push_back(std::move(card));
    inCard_ = false;
}

void CardReader::end(int lastLine) {
    (void)lastLine;
    if (inCard_) fail(cardLine_, "no END:VCARD for this card");
}

}  // namespace

std::vector<Incoming> readVCards(std::string_view data, const std::string& file) {
    CardReader reader(file);
    std::string logical;
    int logicalLine = 0;
    bool quotedPrintable = false;
    const int lines = forEachLine(data, file, [&](std::string_view physical, int lineNo) {
        if (!logical.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            logical.append(physical.substr(1));
        } else if (quotedPrintable && !logical.empty() && logical.back() == '=') {
            // A quoted-printable soft line break: the text goes on as it is.
            logical.pop_back();
            logical.append(physical);
        } else {
            if (!logical.empty()) reader.line(logical, logicalLine);
            logical.assign(physical);
            logicalLine = lineNo;
            const auto colon = logical.find(':');
            quotedPrintable = hasQuotedPrintable(logical.substr(0, colon));
        }
        if (logical.size() > kMaxProperty)
            throw InputError(file, logicalLine,
                             "property longer than " + std::to_string(kMaxProperty) + " bytes unfolded");
    });
    if (!logical.empty()) reader.line(logical, logicalLine);
    reader.end(lines);
    return std::move(reader.cards);
}

}  // namespace interchange
