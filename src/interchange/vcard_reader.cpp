// Reading vCards (2.1, 3.0, 4.0). None of the Debian vCard libraries reads
// the 3.0 cards of real address books correctly (escaped commas and
// semicolons, quoted-printable with charsets, folded lines), so this is
// written out: lines unfolded, then each property split and decoded. A line
// that cannot be read is passed over and named, as a phone's reader passes
// over it, and the card kept.
#include <algorithm>
#include <cctype>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

// Splits at sep outside double quotes.
std::vector<std::string> splitOutsideQuotes(std::string_view text, char sep) {
    std::vector<std::string> parts;
    bool quoted = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == sep && !quoted) {
            parts.emplace_back(text.substr(from, i - from));
            from = i + 1;
        }
    }
    parts.emplace_back(text.substr(from));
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
    static constexpr std::string_view kRead[] = {"FN",    "N",   "NICKNAME", "ADR",     "LABEL", "TEL",
                                                 "EMAIL", "ORG", "NOTE",     "VERSION", "UID"};
    return std::find(std::begin(kRead), std::end(kRead), name) != std::end(kRead);
}

// A header line's name and what follows its colon, for the lines of a block
// passed over; false without a colon.
bool nameAndValue(std::string_view text, std::string& name, std::string& value) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view head = text.substr(0, colon);
    head = head.substr(0, head.find(';'));
    if (const auto dot = head.rfind('.'); dot != std::string_view::npos) head.remove_prefix(dot + 1);
    name = storage::upper(head);
    value = storage::trimRight(storage::upper(text.substr(colon + 1)));
    return true;
}

std::string linesSkipped(int from, int to) {
    return from == to ? "line skipped" : "lines " + std::to_string(from) + " to " + std::to_string(to) + " skipped";
}

class CardReader {
public:
    CardReader(const LineReader& lines, FileNotes& notes, const std::function<bool(Card&&)>& each)
        : file_(lines.file()), transcoded_(lines.transcoded()), notes_(notes), each_(each) {}

    // False once each has said to stop. begin and end: where its lines lie.
    bool line(std::string_view text, int lineNo, std::size_t begin, std::size_t end);
    // At the end of the input, which ends at end.
    bool end(std::size_t end);

private:
    [[noreturn]] void fail(int line, const std::string& what) const { throw InputError(file_, line, what); }
    // wanted: one of the properties the mapping reads.
    bool property(CardProperty&& p, bool wanted);
    // The value as UTF-8; false (the line named) when it cannot be read.
    bool decode(CardProperty& p);
    void startCard(int line);
    bool endCard(std::size_t endAt);
    // Passes over the lines up to the END of a BEGIN.
    void skipBlock(int line, const std::string& kind, std::string why);
    // A card of which the file holds a part, taken all the same; lacking
    // says what, as the sync names it.
    void incomplete(int line, const char* lacking, std::string what, std::string done) {
        if (notes_.incomplete.line == 0) notes_.incomplete = {line, std::string("no ") + lacking + " for this card", ""};
        notes_.skip(line, std::move(what), std::move(done));
    }

    const std::string& file_;
    bool transcoded_;
    FileNotes& notes_;
    const std::function<bool(Card&&)>& each_;
    bool inCard_ = false;
    Card card_;
    std::size_t cardText_ = 0;
    // A block passed over: BEGIN:<kind> on line from, depth of its BEGINs.
    struct Block {
        std::string kind, why;
        int from = 0, depth = 0, last = 0;
    } block_;
};

bool CardReader::decode(CardProperty& p) {
    std::string encoding, charset;
    for (const CardParameter& param : p.params) {
        const std::string value = storage::upper(param.value);
        if (param.key == "ENCODING") encoding = value;
        else if (param.key == "CHARSET") charset = value;
        else if (param.key.empty() && (value == "QUOTED-PRINTABLE" || value == "BASE64" || value == "8BIT"))
            encoding = value;
    }
    // Most values: plain UTF-8 or ASCII, as they stand.
    const bool plain = encoding != "QUOTED-PRINTABLE" && encoding != "BASE64" && encoding != "B";
    if (plain && (charset.empty() || transcoded_) && invalidUtf8At(p.value) == std::string::npos) return true;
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
        notes_.skip(p.line, shown(p.name) + " is base64-encoded, which a text field cannot take", "line skipped");
        return false;
    } else {
        bytes = p.value;
    }
    // Text turned from UTF-16 is UTF-8 already, whatever charset it names;
    // only bytes that quoted-printable spelled out are still in theirs.
    if (transcoded_ && encoding != "QUOTED-PRINTABLE") charset.clear();
    if (charset == "UTF-8" || charset == "UTF8" || charset == "US-ASCII") {
        replaceInvalidUtf8(bytes, p.value, notes_, p.line);
        return true;
    }
    if (!charset.empty()) {
        std::string utf8;
        switch (convertCharset(bytes, charset, utf8)) {
            case Charset::Converted:
                p.value = std::move(utf8);
                return true;
            case Charset::Unknown:
                // Read as if it named none, as a phone does.
                if (notes_.unknownCharsetLine == 0) {
                    notes_.unknownCharsetLine = p.line;
                    notes_.unknownCharset = charset;
                }
                break;
            case Charset::Invalid:
                notes_.skip(p.line, shown(p.name) + " is not " + shown(charset) + " text", "line skipped");
                return false;
        }
    }
    untaggedToUtf8(bytes, p.value, notes_, p.line);
    return true;
}

void CardReader::startCard(int line) {
    inCard_ = true;
    card_ = Card{};
    card_.properties.reserve(16);
    card_.line = line;
    card_.transcoded = transcoded_;
    cardText_ = 0;
}

bool CardReader::endCard(std::size_t endAt) {
    inCard_ = false;
    card_.endAt = endAt;
    return each_(std::move(card_));
}

void CardReader::skipBlock(int line, const std::string& kind, std::string why) {
    block_ = Block{kind, std::move(why), line, 1, line};
}

bool CardReader::line(std::string_view text, int lineNo, std::size_t begin, std::size_t end) {
    if (text.find_first_not_of(" \t") == std::string_view::npos) return true;
    if (block_.depth > 0) {
        std::string name, value;
        block_.last = lineNo;
        if (!nameAndValue(text, name, value) || value != block_.kind) return true;
        if (name == "BEGIN") ++block_.depth;
        if (name == "END" && --block_.depth == 0) notes_.skip(block_.from, block_.why, linesSkipped(block_.from, lineNo));
        return true;
    }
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
    // A 2.1 address that goes on without a blank, a "#" comment: a phone
    // passes over such a line, and so does this.
    if (colon == std::string_view::npos) {
        notes_.skip(lineNo, "no colon in the line", "line skipped");
        return true;
    }
    CardProperty p;
    p.line = lineNo;
    p.begin = begin;
    p.end = end;
    std::vector<std::string> header = splitOutsideQuotes(text.substr(0, colon), ';');
    std::string_view name = header[0];
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        p.group = name.substr(0, dot);
        name.remove_prefix(dot + 1);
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
    const bool wanted = read(p.name);
    if (wanted || p.name == "BEGIN" || p.name == "END")
        p.value.assign(value);
    else
        p.hasValue = !blank(value);
    return property(std::move(p), wanted);
}

bool CardReader::property(CardProperty&& p, bool wanted) {
    const bool marker = p.name == "BEGIN" || p.name == "END" || p.name == "VERSION";
    const std::string kind = marker ? storage::trimRight(storage::upper(p.value)) : "";
    if (p.name == "BEGIN") {
        if (kind != "VCARD") {
            skipBlock(p.line, kind, "BEGIN:" + shown(p.value) + " is not a card");
            return true;
        }
        if (inCard_) {
            // A 2.1 AGENT holds a card of its own on the lines that follow.
            if (!card_.properties.empty() && card_.properties.back().name == "AGENT") {
                skipBlock(p.line, kind,
                          "a card inside the card that starts on line " + std::to_string(card_.line) + " (its AGENT)");
                return true;
            }
            incomplete(card_.line, "END:VCARD", "no END:VCARD for this card", "read up to the BEGIN:VCARD on line " + std::to_string(p.line));
            if (!endCard(p.begin)) return false;
        }
        startCard(p.line);
        return true;
    }
    if (!inCard_) {
        // The card's own properties with no BEGIN before them begin a card.
        if (p.name == "END" || (p.name != "VERSION" && !wanted)) {
            notes_.skip(p.line, shown(p.name) + " outside a card", "line skipped");
            return true;
        }
        incomplete(p.line, "BEGIN:VCARD", "no BEGIN:VCARD before this " + shown(p.name), "read as the start of a card");
        startCard(p.line);
    }
    if (p.name == "END") {
        if (kind != "VCARD") {
            notes_.skip(p.line, "END:" + shown(p.value) + " does not end a card", "line skipped");
            return true;
        }
        return endCard(p.begin);
    }
    if (card_.properties.size() == kMaxParts)
        fail(card_.line, "more than " + std::to_string(kMaxParts) + " properties in this card");
    if (wanted) {
        if (p.value.size() > kMaxText)
            fail(p.line, shown(p.name) + " longer than " + std::to_string(kMaxText) + " bytes");
        if (!decode(p)) return true;
        cardText_ += p.value.size();
        if (cardText_ > kMaxCardText)
            fail(card_.line, "more than " + std::to_string(kMaxCardText) + " bytes of text in this card");
        if (p.name == "VERSION") card_.version = kind == "2.1" ? 21 : kind == "4.0" ? 40 : 30;
        p.hasValue = !blank(p.value);
    }
    card_.properties.push_back(std::move(p));
    return true;
}

bool CardReader::end(std::size_t end) {
    if (block_.depth > 0)
        notes_.skip(block_.from, block_.why + " and has no END", linesSkipped(block_.from, block_.last));
    if (!inCard_) return true;
    incomplete(card_.line, "END:VCARD", "no END:VCARD for this card", "read to the end of the file");
    return endCard(end);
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
    reader.end(end);
}

std::vector<Card> readVCards(std::string_view data, const std::string& file) {
    LineReader lines(memorySource(data), file);
    FileNotes notes;
    std::vector<Card> cards;
    readCards(
        lines,
        [&](Card&& card) {
            cards.push_back(std::move(card));
            return true;
        },
        notes);
    if (notes.incomplete.line > 0) throw InputError(file, notes.incomplete.line, notes.incomplete.what);
    return cards;
}

}  // namespace interchange
