// The nine fields of a card or row as a record: PC characters, the widths of
// the fields, and the regions the state field holds by their abbreviation.
#include <algorithm>
#include <cstdio>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

using storage::Field;

// Pads to at least four hex digits, so 0xE9 gives "U+00E9" and 0x1F600 gives "U+1F600". The
// longest result, eight digits after "U+", fits the buffer with its terminator.
std::string codePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// The US states and territories and the Canadian provinces and territories by
// name, with their postal abbreviations: the state field holds two letters.
struct Region {
    const char* name;
    const char* abbreviation;
};
// Names are UTF-8 and may share an abbreviation, as both spellings of Quebec do; a new spelling
// needs only a row of its own.
constexpr Region kRegions[] = {
    {"Alabama", "AL"},
    {"Alaska", "AK"},
    {"Arizona", "AZ"},
    {"Arkansas", "AR"},
    {"California", "CA"},
    {"Colorado", "CO"},
    {"Connecticut", "CT"},
    {"Delaware", "DE"},
    {"District of Columbia", "DC"},
    {"Florida", "FL"},
    {"Georgia", "GA"},
    {"Hawaii", "HI"},
    {"Idaho", "ID"},
    {"Illinois", "IL"},
    {"Indiana", "IN"},
    {"Iowa", "IA"},
    {"Kansas", "KS"},
    {"Kentucky", "KY"},
    {"Louisiana", "LA"},
    {"Maine", "ME"},
    {"Maryland", "MD"},
    {"Massachusetts", "MA"},
    {"Michigan", "MI"},
    {"Minnesota", "MN"},
    {"Mississippi", "MS"},
    {"Missouri", "MO"},
    {"Montana", "MT"},
    {"Nebraska", "NE"},
    {"Nevada", "NV"},
    {"New Hampshire", "NH"},
    {"New Jersey", "NJ"},
    {"New Mexico", "NM"},
    {"New York", "NY"},
    {"North Carolina", "NC"},
    {"North Dakota", "ND"},
    {"Ohio", "OH"},
    {"Oklahoma", "OK"},
    {"Oregon", "OR"},
    {"Pennsylvania", "PA"},
    {"Rhode Island", "RI"},
    {"South Carolina", "SC"},
    {"South Dakota", "SD"},
    {"Tennessee", "TN"},
    {"Texas", "TX"},
    {"Utah", "UT"},
    {"Vermont", "VT"},
    {"Virginia", "VA"},
    {"Washington", "WA"},
    {"West Virginia", "WV"},
    {"Wisconsin", "WI"},
    {"Wyoming", "WY"},
    {"American Samoa", "AS"},
    {"Guam", "GU"},
    {"Northern Mariana Islands", "MP"},
    {"Puerto Rico", "PR"},
    {"U.S. Virgin Islands", "VI"},
    {"United States Virgin Islands", "VI"},
    {"Alberta", "AB"},
    {"British Columbia", "BC"},
    {"Manitoba", "MB"},
    {"New Brunswick", "NB"},
    {"Newfoundland and Labrador", "NL"},
    {"Newfoundland", "NL"},
    {"Northwest Territories", "NT"},
    {"Nova Scotia", "NS"},
    {"Nunavut", "NU"},
    {"Ontario", "ON"},
    {"Prince Edward Island", "PE"},
    {"Quebec", "QC"},
    {"Québec", "QC"},
    {"Saskatchewan", "SK"},
    {"Yukon", "YT"},
    {"Yukon Territory", "YT"},
};

// The abbreviation of a region named in PC characters, in any case; null
// for any other text.
const char* abbreviationOf(std::string_view pc) {
    // The names folded once, not for every card.
    static const std::vector<std::pair<std::string, const char*>> kFolded = [] {
        std::vector<std::pair<std::string, const char*>> folded;
        for (const Region& region : kRegions) {
            std::string name;
            // The table is UTF-8 and the argument PC characters, so both sides are folded into the
            // same form before they are compared.
            foldedUtf8ToPc(region.name, name);
            // Only the pointer is kept. It leads to a string literal, so the result stays valid
            // after the call.
            folded.emplace_back(std::move(name), region.abbreviation);
        }
        return folded;
    }();
    std::string wanted;
    for (char c : pc) wanted += foldedPc(c);
    // The whole name must match: "new york" finds NY, "New York State" finds nothing.
    for (const auto& [name, abbreviation] : kFolded)
        if (name == wanted) return abbreviation;
    return nullptr;
}

// The result is a view into the caller's text, so it must not outlive it. Only the space character
// is stripped, not tabs.
std::string_view withoutBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    // Text that is empty or all blanks must leave here, since substr throws when it is given npos
    // as its start.
    if (first == std::string_view::npos) return {};
    // For "  NY " first is 2 and the last non-blank is 3, so two characters are taken.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// At least one of these must hold text for a record to be worth storing. Any other field is still
// converted, but cannot make a record storable by itself.
constexpr int kStorable[] = {Field::Code, Field::Name,  Field::Address1, Field::Address2,
                             Field::City, Field::State, Field::Zip,      Field::Phone};

}  // namespace

// A field that fails clears fits without ending the loop, so one call gathers the notes for all
// the fields.
Converted toRecord(Incoming incoming, bool truncate) {
    Converted out;
    // Moved before the early return, so that even an empty card or row hands on what was not kept.
    out.unkept = std::move(incoming.unkept);
    // Nothing to keep, nothing to say of it (empty rows come by the million).
    if (std::all_of(std::begin(kStorable), std::end(kStorable), [&](int f) { return blank(incoming.fields[f]); }))
        return out;
    for (int f = 0; f < storage::kFieldCount; ++f) {
        const int line = incoming.fieldLines[f];
        std::string label = storage::kFields[f].name;
        std::string pc;
        std::vector<char32_t> missing;
        // A field with invalid bytes is never set in the record; the remaining fields are still
        // converted.
        if (!utf8ToPc(incoming.fields[f], pc, missing)) {
            out.notes.push_back({line, label + ": invalid UTF-8 sequence"});
            out.fits = false;
            continue;
        }
        if (!missing.empty()) {
            std::string list;
            for (char32_t c : missing) list += (list.empty() ? "" : " ") + codePoint(c);
            out.notes.push_back({line, label + ": no PC character for " + list + ", stored as \"?\""});
            out.charactersReplaced += static_cast<int>(missing.size());
        }
        const auto width = static_cast<std::size_t>(storage::kFields[f].width);
        // Only text too wide for the field is looked up, so a two-letter entry stays as typed.
        if (f == Field::State && withoutBlanks(pc).size() > width) {
            // "New York" becomes "NY" and passes the width check below. "Bavaria" matches nothing,
            // stays as it is, and joins the label so that the length note quotes it.
            if (const char* abbreviation = abbreviationOf(withoutBlanks(pc)))
                pc = abbreviation;
            else
                label += " \"" + shown(pcToUtf8(withoutBlanks(pc))) + "\"";
        }
        // Measured after conversion, so the width counts PC characters and not UTF-8 bytes.
        // Trailing blanks never make a text too long.
        if (storage::trimRight(pc).size() > width) {
            pc = storage::trimRight(pc);
            if (truncate) {
                // With a width of 2, "Bavaria" is noted with "varia" left out. The text itself
                // still goes to setField at full length.
                out.notes.push_back({line, label + ": cut to " + std::to_string(width) + " characters, \"" +
                                               shown(pcToUtf8(pc.substr(width))) + "\" left out"});
                ++out.textsCut;
            } else {
                out.notes.push_back({line, label + " is " + std::to_string(pc.size()) +
                                               " characters long, the field holds " + std::to_string(width)});
                out.fits = false;
            }
        }
        out.record.setField(f, pc);
    }
    // Read back from the record and not from the input, so a field skipped for invalid bytes does
    // not count as content.
    for (int f : kStorable)
        if (!withoutBlanks(out.record.field(f)).empty()) out.storable = true;
    return out;
}

Converted cardToRecord(const Card& card, bool truncate) { return toRecord(mapCard(card), truncate); }

}  // namespace interchange
