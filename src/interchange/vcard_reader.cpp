// Reading vCards (2.1, 3.0, 4.0). None of the Debian vCard libraries reads
// the 3.0 cards of real address books correctly (escaped commas and
// semicolons, quoted-printable with charsets, folded lines), so this is
// written out: lines unfolded, then each property split and decoded.
#include <algorithm>
#include <cctype>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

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

bool hasQuotedPrintable(std::string_view header) {
    constexpr std::string_view kWord = "QUOTED-PRINTABLE";
    const auto found = std::search(header.begin(), header.end(), kWord.begin(), kWord.end(),
                                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    return found != header.end();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The properties the mapping reads: only theirs are decoded and kept.
bool read(std::string_view name) {
    static const char* const kRead[] = {"FN",    "N",   "NICKNAME", "ADR",     "LABEL", "TEL",
                                        "EMAIL", "ORG", "NOTE",     "VERSION", "UID"};
    return std::find(std::begin(kRead), std::end(kRead), name) != std::end(kRead);
}

class CardReader {
public:
    CardReader(const LineReader& lines, FileNotes& notes, const std::function<bool(Card&&)>& each)
        : file_(lines.file()), transcoded_(lines.transcoded()), notes_(notes), each_(each) {}

    // False once each has said to stop. begin and end: where its lines lie.
    bool line(std::string_view text, int lineNo, std::size_t begin, std::size_t end);
    void end() const;

private:
    [[noreturn]] void fail(int line, const std::string& what) const { throw InputError(file_, line, what); }
    bool property(CardProperty&& p);
    std::string decoded(const CardProperty& p) const;

    const std::string& file_;
    bool transcoded_;
    FileNotes& notes_;
    const std::function<bool(Card&&)>& each_;
    bool inCard_ = false;
    Card card_;
    std::size_t cardText_ = 0;
};

std::string CardReader::decoded(const CardProperty& p) const {
    std::string encoding, charset;
    for (const CardParameter& param : p.params) {
        const std::string value = storage::upper(param.value);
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
        fail(p.line, shown(p.name) + " is base64-encoded, which a text field cannot take");
    } else {
        bytes = p.value;
    }
    // Text turned from UTF-16 is UTF-8 already, whatever charset it names;
    // only bytes that quoted-printable spelled out are still in theirs.
    if (transcoded_ && encoding != "QUOTED-PRINTABLE") charset.clear();
    std::string utf8;
    if (charset.empty()) {
        if (!untaggedToUtf8(bytes, utf8, notes_, p.line))
            fail(p.line, shown(p.name) + " is neither UTF-8 nor Windows-1252 text");
        return utf8;
    }
    if (charset == "UTF-8" || charset == "US-ASCII") {
        if (invalidUtf8At(bytes) != std::string::npos) fail(p.line, shown(p.name) + " is not UTF-8 text");
        return bytes;
    }
    switch (convertCharset(bytes, charset, utf8)) {
        case Charset::Converted:
            return utf8;
        case Charset::Unknown:
            fail(p.line, "unknown charset " + shown(charset) + " in " + shown(p.name));
        case Charset::Invalid:
            break;
    }
    fail(p.line, shown(p.name) + " is not " + shown(charset) + " text");
}

bool CardReader::line(std::string_view text, int lineNo, std::size_t begin, std::size_t end) {
    if (text.find_first_not_of(" \t") == std::string_view::npos) return true;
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
    CardProperty p;
    p.line = lineNo;
    p.begin = begin;
    p.end = end;
    std::vector<std::string> header = splitOutsideQuotes(text.substr(0, colon), ';');
    std::string name = header[0];
    if (const auto dot = name.rfind('.'); dot != std::string::npos) {
        p.group = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    p.name = storage::upper(name);
    for (std::size_t i = 1; i < header.size(); ++i) {
        const auto eq = header[i].find('=');
        CardParameter param;
        param.text = header[i];
        if (eq == std::string::npos) {
            param.value = header[i];
        } else {
            param.key = storage::upper(header[i].substr(0, eq));
            param.value = header[i].substr(eq + 1);
            if (param.value.size() >= 2 && param.value.front() == '"' && param.value.back() == '"')
                param.value = param.value.substr(1, param.value.size() - 2);
        }
        p.params.push_back(std::move(param));
    }
    // Of a property not read (a photo, say) only whether it has a value.
    const std::string_view value = text.substr(colon + 1);
    if (read(p.name) || p.name == "BEGIN" || p.name == "END")
        p.value.assign(value);
    else
        p.hasValue = !blank(value);
    return property(std::move(p));
}

bool CardReader::property(CardProperty&& p) {
    const bool marker = p.name == "BEGIN" || p.name == "END" || p.name == "VERSION";
    const std::string kind = marker ? storage::trimRight(storage::upper(p.value)) : "";
    if (p.name == "BEGIN") {
        if (inCard_) fail(p.line, "BEGIN:VCARD inside the card that starts on line " + std::to_string(card_.line));
        if (kind != "VCARD") fail(p.line, "BEGIN:" + shown(p.value) + " is not a card");
        inCard_ = true;
        card_ = Card{};
        card_.line = p.line;
        card_.transcoded = transcoded_;
        cardText_ = 0;
        return true;
    }
    if (!inCard_) fail(p.line, shown(p.name) + " outside a card");
    if (p.name == "END") {
        if (kind != "VCARD") fail(p.line, "END:" + shown(p.value) + " does not end a card");
        inCard_ = false;
        card_.endAt = p.begin;
        return each_(std::move(card_));
    }
    if (card_.properties.size() == kMaxParts)
        fail(card_.line, "more than " + std::to_string(kMaxParts) + " properties in this card");
    if (read(p.name)) {
        if (p.value.size() > kMaxText)
            fail(p.line, shown(p.name) + " longer than " + std::to_string(kMaxText) + " bytes");
        p.value = decoded(p);
        cardText_ += p.value.size();
        if (cardText_ > kMaxCardText)
            fail(card_.line, "more than " + std::to_string(kMaxCardText) + " bytes of text in this card");
        if (p.name == "VERSION") card_.version = kind == "2.1" ? 21 : kind == "4.0" ? 40 : 30;
        p.hasValue = !blank(p.value);
    }
    card_.properties.push_back(std::move(p));
    return true;
}

void CardReader::end() const {
    if (inCard_) fail(card_.line, "no END:VCARD for this card");
}

}  // namespace

void readCards(LineReader& lines, const std::function<bool(Card&&)>& each, FileNotes& notes) {
    CardReader reader(lines, notes, each);
    std::string logical;
    int logicalLine = 0;
    std::size_t begin = 0, end = 0;
    bool quotedPrintable = false;
    std::string_view physical;
    while (lines.next(physical)) {
        if (quotedPrintable && !logical.empty() && logical.back() == '=') {
            // A quoted-printable soft line break: the next line goes on as it
            // is, a leading blank included.
            logical.pop_back();
            logical.append(physical);
        } else if (!logical.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            logical.append(physical.substr(1));
        } else {
            if (!logical.empty() && !reader.line(logical, logicalLine, begin, end)) return;
            logical.assign(physical);
            logicalLine = lines.number();
            begin = lines.begin();
            const auto colon = logical.find(':');
            quotedPrintable = hasQuotedPrintable(std::string_view(logical).substr(0, colon));
        }
        end = lines.end();
        if (logical.size() > kMaxProperty)
            throw InputError(lines.file(), logicalLine,
                             "property longer than " + std::to_string(kMaxProperty) + " bytes unfolded");
    }
    if (!logical.empty() && !reader.line(logical, logicalLine, begin, end)) return;
    reader.end();
}

std::vector<Card> readVCards(std::string_view data, const std::string& file) {
    return readAll<Card>(data, file, readCards);
}

}  // namespace interchange
