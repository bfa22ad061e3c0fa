// rolvex-book's pieces: the character conversion, the mapping of a record to
// a vCard or CSV row and back, the readers' refusals, the import's rules.
#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"
#include "support/files.h"
#include "support/records.h"

namespace {

using namespace std::string_literals;
using interchange::ExportOptions;
using interchange::Format;
using storage::AddressRecord;
using storage::Field;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::bookOf;
using testsupport::recordOf;
using testsupport::TempDir;
using testsupport::writeFile;

// The content lines of one exported card, unfolded, without BEGIN, VERSION,
// UID and END.
std::vector<std::string> cardLines(const AddressRecord& record) {
    const std::string out = interchange::exportRecords("T.ADR", {record}, ExportOptions{});
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        std::string line = out.substr(start, end - start);
        start = end + 2;
        if (line[0] == ' ') {
            lines.back() += line.substr(1);
            continue;
        }
        lines.push_back(line);
    }
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.rfind("BEGIN:", 0) != 0 && l.rfind("VERSION:", 0) != 0 && l.rfind("UID:", 0) != 0 &&
            l.rfind("END:", 0) != 0)
            kept.push_back(l);
    return kept;
}

TEST(Characters, EveryPcCharacterButNulComesBackFromUtf8) {
    for (int c = 1; c < 256; ++c) {
        const std::string pc(1, static_cast<char>(c));
        std::string back;
        std::vector<char32_t> missing;
        ASSERT_TRUE(interchange::utf8ToPc(interchange::pcToUtf8(pc), back, missing)) << c;
        EXPECT_EQ(back, pc) << c;
        EXPECT_TRUE(missing.empty()) << c;
    }
}

TEST(Characters, Conversions) {
    struct Case {
        std::string pc, utf8;
    } cases[] = {
        {"M\x81ller", "Müller"}, {"Stra\xE1" "e", "Straße"}, {"\x01", "☺"},
        {"caf\x82", "café"},     {"\xC9\xCD\xBB", "╔═╗"},   {"plain ASCII ~", "plain ASCII ~"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interchange::pcToUtf8(c.pc), c.utf8);
        std::string pc;
        std::vector<char32_t> missing;
        EXPECT_TRUE(interchange::utf8ToPc(c.utf8, pc, missing));
        EXPECT_EQ(pc, c.pc);
    }
}

TEST(Characters, WhatThePcSetLacksBecomesAQuestionMark) {
    std::string pc;
    std::vector<char32_t> missing;
    ASSERT_TRUE(interchange::utf8ToPc("5 € and 日本\nnext\tto", pc, missing));
    EXPECT_EQ(pc, "5 ? and ?? next to");
    EXPECT_EQ(missing, (std::vector<char32_t>{U'€', U'日', U'本'}));
}

// Phones and Macs write an accent as its own combining character after the letter.
TEST(Characters, DecomposedAccentsAreComposedFirst) {
    struct Case {
        std::string utf8, pc;
        std::vector<char32_t> missing;
    } cases[] = {
        {"Jose\xCC\x81", "Jos\x82", {}},
        {"A\xCC\x8Angstr\xC3\xB6m", "\x8Fngstr\x94m", {}},
        {"Pen\xCC\x83" "a", "Pe\xA4" "a", {}},
        // Composed, but still not a PC character.
        {"Zs\xCC\x8C", "Z?", {U'š'}},
        // Nothing to compose with: the mark alone is what the set lacks.
        {"q\xCC\x81", "q?", {U'\u0301'}},
    };
    for (const Case& c : cases) {
        std::string pc;
        std::vector<char32_t> missing;
        ASSERT_TRUE(interchange::utf8ToPc(c.utf8, pc, missing)) << c.utf8;
        EXPECT_EQ(pc, c.pc) << c.utf8;
        EXPECT_EQ(missing, c.missing) << c.utf8;
    }
}

TEST(Characters, InvalidUtf8IsRefused) {
    for (const char* bad : {"\xFF", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
        std::string pc;
        std::vector<char32_t> missing;
        EXPECT_FALSE(interchange::utf8ToPc(bad, pc, missing)) << bad;
        EXPECT_NE(interchange::invalidUtf8At(bad), std::string::npos);
    }
}

TEST(Export, MapsEachFieldAndLeavesBlankOnesOut) {
    struct Case {
        std::vector<std::string> fields;
        std::vector<std::string> lines;
    } cases[] = {
        {{"JS", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100", "chess"},
         {"FN:Smith\\, John", "N:Smith;John;;;", "NICKNAME:JS", "ADR:;Apt 4;12 Elm Street;Springfield;OR;97477;",
          "TEL:555-0100", "NOTE:chess"}},
        // No comma: the whole name is the family name.
        {{"", "Acme Widgets"}, {"FN:Acme Widgets", "N:Acme Widgets;;;;"}},
        // Split at the first comma only; the blanks after it go.
        {{"", "Smith,  John, Jr."}, {"FN:Smith\\,  John\\, Jr.", "N:Smith;John\\, Jr.;;;"}},
        {{"", " Lee"}, {"FN: Lee", "N: Lee;;;;"}},
        // Only the city: one ADR all the same.
        {{"", "", "", "", "Berlin"}, {"FN:", "ADR:;;;Berlin;;;"}},
        {{"A;B", "", "", "", "", "", "", "", "back\\slash"}, {"FN:", "NICKNAME:A\\;B", "NOTE:back\\\\slash"}},
        {{"", "M\x81ller"}, {"FN:Müller", "N:Müller;;;;"}},
        // A blank record is a card with an empty FN.
        {{}, {"FN:"}},
    };
    for (const Case& c : cases) EXPECT_EQ(cardLines(recordOf(c.fields)), c.lines) << c.fields[1];
}

TEST(Export, CardsAreWellFormed) {
    const AddressRecord r = recordOf({"C", std::string(25, '\xDB'), "", "", "", "", "", "", std::string(45, '\x82')});
    const std::string out = interchange::exportRecords("T.ADR", {r}, ExportOptions{});
    EXPECT_EQ(out.rfind("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:rolvex-", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 11), "END:VCARD\r\n");
    // Folded after 75 octets, never inside a character.
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        EXPECT_LE(line.size(), 75u) << line;
        EXPECT_EQ(interchange::invalidUtf8At(line[0] == ' ' ? line.substr(1) : line), std::string::npos) << line;
        start = end + 2;
    }
    ExportOptions four;
    four.version4 = true;
    EXPECT_NE(interchange::exportRecords("T.ADR", {r}, four).find("\r\nVERSION:4.0\r\n"), std::string::npos);
}

TEST(Export, UidsStayWhileBookCodeAndNameStay) {
    const AddressRecord a = recordOf({"JS", "Smith, John", "12 Elm"});
    AddressRecord moved = a;
    moved.setField(Field::Address1, "99 Oak");
    const AddressRecord renamed = recordOf({"JS", "Smith, Johnny", "12 Elm"});
    EXPECT_EQ(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("HOME.ADR", moved, 1));
    EXPECT_EQ(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("./dir/HOME.ADR", a, 1));
    EXPECT_NE(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("HOME.ADR", renamed, 1));
    EXPECT_NE(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("WORK.ADR", a, 1));
    // Two equal records of one book get two UIDs.
    const std::string out = interchange::exportRecords("HOME.ADR", {a, a}, ExportOptions{});
    const auto first = out.find("UID:"), second = out.find("UID:", first + 1);
    EXPECT_NE(out.substr(first, 45), out.substr(second, 45));
}

// Two records of one code and name: erasing one leaves the other its UID.
TEST(Export, UidsStayWhenAnotherRecordIsErased) {
    const AddressRecord first = recordOf({"JS", "Smith, John", "12 Elm"}), second = recordOf({"JS", "Smith, John", "9 Oak"});
    const auto uids = [](const std::vector<AddressRecord>& records) {
        const std::string out = interchange::exportRecords("HOME.ADR", records, ExportOptions{});
        std::map<std::string, std::string> byStreet;
        for (std::size_t at = out.find("UID:"); at != std::string::npos; at = out.find("UID:", at + 1)) {
            const std::size_t adr = out.find("ADR:", at);
            byStreet[out.substr(adr + 6, out.find(';', adr + 6) - adr - 6)] = out.substr(at, out.find("\r\n", at) - at);
        }
        return byStreet;
    };
    const auto before = uids({first, second});
    ASSERT_EQ(before.size(), 2u);
    AddressRecord erased = first;
    erased.erase();
    EXPECT_EQ(uids({erased, second}).at("9 Oak"), before.at("9 Oak"));
    AddressRecord erasedSecond = second;
    erasedSecond.erase();
    EXPECT_EQ(uids({first, erasedSecond}).at("12 Elm"), before.at("12 Elm"));
}

TEST(Export, ErasedRecordsOnlyWhenAsked) {
    AddressRecord erased = recordOf({"X", "Gone"});
    erased.erase();
    const std::vector<AddressRecord> records = {recordOf({"K", "Kept"}), erased};
    for (Format format : {Format::VCard, Format::Csv}) {
        ExportOptions options;
        options.format = format;
        EXPECT_EQ(interchange::exportRecords("B.ADR", records, options).find("Gone"), std::string::npos);
        options.includeErased = true;
        EXPECT_NE(interchange::exportRecords("B.ADR", records, options).find("Gone"), std::string::npos);
    }
}

TEST(Export, CsvHasTheHeaderAndQuotesWhatNeedsIt) {
    ExportOptions csv;
    csv.format = Format::Csv;
    const std::string out = interchange::exportRecords(
        "B.ADR", {recordOf({"JS", "Smith, John", " lead", "", "", "", "", "555", "say \"hi\""})}, csv);
    EXPECT_EQ(out, "code,name,address1,address2,city,state,zip,phone,comment\r\n"
                   "JS,\"Smith, John\",\" lead\",,,,,555,\"say \"\"hi\"\"\"\r\n");
}

// A cell that a spreadsheet would take for a formula is quoted behind a "'";
// a phone written +digits stays readable. A text that already starts with
// "'" and a formula character gets one more, which import takes off again.
TEST(Export, CsvCellsThatASpreadsheetWouldRunAreGuarded) {
    struct Case {
        const char* text;
        int field;
        const char* cell;
    } cases[] = {
        {"=HYPERLINK(\"x\")", Field::Comment, "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1+1", Field::Comment, "\"'+1+1\""},
        {"-2", Field::Name, "\"'-2\""},
        {"@SUM(A1)", Field::Code, "\"'@SUM(A1)\""},
        {"'=1", Field::Comment, "\"''=1\""},
        {"+49 30 1234567", Field::Phone, "+49 30 1234567"},
        {"+1 (555) 010-0", Field::Phone, "+1 (555) 010-0"},
        {"+cmd", Field::Phone, "\"'+cmd\""},
        {"-555", Field::Phone, "\"'-555\""},
        {"a=b", Field::Comment, "a=b"},
        {"'quoted'", Field::Comment, "'quoted'"},
    };
    ExportOptions csv;
    csv.format = Format::Csv;
    for (const Case& c : cases) {
        std::vector<std::string> fields(storage::kFieldCount);
        fields[static_cast<std::size_t>(c.field)] = c.text;
        const std::string out = interchange::exportRecords("B.ADR", {recordOf(fields)}, csv);
        std::string row(storage::kFieldCount - 1, ',');
        row.insert(static_cast<std::size_t>(c.field), c.cell);
        EXPECT_EQ(out.substr(out.find("\r\n") + 2), row + "\r\n") << c.text;
    }
}

std::vector<std::string> fieldsOf(const interchange::Incoming& card) {
    return {card.fields.begin(), card.fields.end()};
}

TEST(VCardReader, MapsTheCardsOfRealAddressBooks) {
    struct Case {
        const char* name;
        std::string card;
        std::vector<std::string> fields;  // code, name, address1, address2, city, state, zip, phone, comment
    } cases[] = {
        {"escapes and N split",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smith\\, John\r\nNICKNAME:JS\\,X,Other\r\n"
         "NOTE:a\\; b\\, c\\\\d\r\nEND:VCARD\r\n",
         {"JS,X", "Smith, John", "", "", "", "", "", "", "a; b, c\\d"}},
        {"folded lines",
         "BEGIN:VCARD\nVERSION:3.0\nFN:Jo\n hn\nNOTE:one\n\t two\nEND:VCARD\n",
         {"", "John", "", "", "", "", "", "", "one two"}},
        {"quoted-printable with charsets",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BC=\r\nller\r\n"
         "NOTE;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Gr=FC=DFe\r\nEND:VCARD\r\n",
         {"", "Jürgen Müller", "", "", "", "", "", "", "Grüße"}},
        {"vCard 2.1 bare parameters",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:M=FCller;Hans\r\nTEL;HOME:111\r\nTEL;WORK;PREF:222\r\n"
         "END:VCARD\r\n",
         {"", "Müller, Hans", "", "", "", "", "", "222", ""}},
        {"first TEL and ADR, or the preferred one",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nTEL;TYPE=home:111\r\nTEL;TYPE=cell:333\r\n"
         "ADR;TYPE=home:;;1 Road;Town;;;\r\nADR;TYPE=work,pref:;Floor 2;Main\\, 2;City\\;X;ST;12345;Land\r\n"
         "END:VCARD\r\n",
         {"", "A", "Main, 2", "Floor 2", "City;X", "ST", "12345", "111", ""}},
        {"vCard 4.0 PREF and tel: URI",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:B\r\nTEL;VALUE=uri:tel:+1-555\r\nTEL;VALUE=uri;PREF=1:tel:+1-777\r\n"
         "END:VCARD\r\n",
         {"", "B", "", "", "", "", "", "+1-777", ""}},
        {"a phone text that begins like a URI", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:E\r\nTEL:tel:555\r\nEND:VCARD\r\n",
         {"", "E", "", "", "", "", "", "tel:555", ""}},
        {"groups, other properties, lower-case names",
         "begin:vcard\r\nversion:3.0\r\nitem1.tel:555\r\nEMAIL:x@y\r\nPHOTO;ENCODING=b:AAAA\r\nfn:C\r\nend:vcard\r\n",
         {"", "C", "", "", "", "", "", "555", ""}},
        {"name from N when FN is empty",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n",
         {"", "Doe, Jane", "", "", "", "", "", "", ""}},
        {"post office box", "BEGIN:VCARD\r\nFN:D\r\nADR:PO Box 7;;;Town;;;\r\nEND:VCARD\r\n",
         {"", "D", "PO Box 7", "", "Town", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        const auto cards = interchange::readVCards(c.card, "in.vcf");
        ASSERT_EQ(cards.size(), 1u) << c.name;
        EXPECT_EQ(fieldsOf(cards[0]), c.fields) << c.name;
    }
}

TEST(VCardReader, NamesTheLineOfEachField) {
    const auto cards =
        interchange::readVCards("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nNOTE:x\n y\nFN:B\nEND:VCARD\n", "f");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].line, 4);
    EXPECT_EQ(cards[1].fieldLines[Field::Comment], 6);
    EXPECT_EQ(cards[1].fieldLines[Field::Name], 8);
}

struct Malformed {
    const char* name;
    std::string input;
    std::string message;
};

template <std::size_t N, typename Reader>
void expectRefused(const Malformed (&cases)[N], Reader read) {
    for (const Malformed& m : cases) {
        try {
            read(m.input, "in");
            ADD_FAILURE() << m.name << ": taken";
        } catch (const interchange::InputError& e) {
            EXPECT_EQ(std::string(e.what()), m.message) << m.name;
        }
    }
}

TEST(Readers, MalformedInputNamesTheFileAndLine) {
    const Malformed vcards[] = {
        {"no END:VCARD", "BEGIN:VCARD\nFN:A\n\nBEGIN:VCARD\nFN:B\n", "in:4: BEGIN:VCARD inside the card that starts on line 1"},
        {"cut short", "BEGIN:VCARD\nFN:A\n", "in:1: no END:VCARD for this card"},
        {"NUL byte", "BEGIN:VCARD\nFN:A\0B\nEND:VCARD\n"s, "in:2: NUL byte"},
        {"invalid UTF-8", "BEGIN:VCARD\nVERSION:3.0\nFN:\xC3(\nEND:VCARD\n", "in:3: invalid UTF-8 sequence in FN"},
        {"invalid UTF-8 after decoding", "BEGIN:VCARD\nNOTE;ENCODING=QUOTED-PRINTABLE:=FF\nEND:VCARD\n",
         "in:2: invalid UTF-8 sequence in NOTE"},
        {"10 MB line", "BEGIN:VCARD\nNOTE:" + std::string(10 << 20, 'x') + "\nEND:VCARD\n",
         "in:2: line longer than 1048576 bytes"},
        {"10 MB of folded lines", "BEGIN:VCARD\nNOTE:" + [] {
             std::string s;
             for (int i = 0; i < 150000; ++i) s += std::string(70, 'x') + "\n ";
             return s;
         }() + "\nEND:VCARD\n",
         "in:2: property longer than 8388608 bytes unfolded"},
        {"outside a card", "FN:A\n", "in:1: FN outside a card"},
        {"END alone", "END:VCARD\n", "in:1: END outside a card"},
        {"END of something else", "BEGIN:VCARD\nEND:VEVENT\n", "in:2: END:VEVENT does not end a card"},
        {"not a card", "BEGIN:VCALENDAR\n", "in:1: BEGIN:VCALENDAR is not a card"},
        {"no colon", "BEGIN:VCARD\nFN A\nEND:VCARD\n", "in:2: no colon in the line"},
        {"unknown charset", "BEGIN:VCARD\nFN;CHARSET=KOI8-R:x\nEND:VCARD\n", "in:2: unknown charset KOI8-R in FN"},
        {"invalid UTF-8 in a property not read", "BEGIN:VCARD\nX-LABEL:\xFF\nEND:VCARD\n",
         "in:2: invalid UTF-8 sequence in X-LABEL"},
    };
    expectRefused(vcards, interchange::readVCards);
    const Malformed rows[] = {
        {"unterminated quote", "code,name\nA,\"Smith\nB,Lee\n", "in:2: unterminated quote in the row that starts here"},
        {"stray quote", "code,name\nA,\"Smith \"J\" x\"\n", "in:2: a quote out of place (quote the whole field, and double the quotes inside it)"},
        {"quote in a bare field", "code,name\nA,say \"hi\"\n",
         "in:2: a quote out of place (quote the whole field, and double the quotes inside it)"},
        {"NUL byte", "code,name\nA,B\0\n"s, "in:2: NUL byte"},
        {"invalid UTF-8", "code,name\n\nA,\xFF\n", "in:3: invalid UTF-8 sequence"},
        {"10 MB line", "code,name\nA," + std::string(10 << 20, 'x') + "\n", "in:2: line longer than 1048576 bytes"},
        {"too many fields", "name,phone\nA,1\nB,2,3\n", "in:3: 3 fields where the header has 2"},
        {"no header", "a,b,c\n", "in:1: no header row (code,name,address1,address2,city,state,zip,phone,comment)"},
        {"field twice", "Name,FULL NAME\n", "in:1: column \"FULL NAME\" names a field twice"},
    };
    expectRefused(rows, interchange::readCsv);
}

TEST(CsvReader, TakesTheHeaderInAnyOrderAndCase) {
    const auto rows = interchange::readCsv(
        "\xEF\xBB\xBFPhone,EMAIL,Name,CODE,Comment\r\n555,x@y,\"Smith, John\",JS,\"two\r\nlines\"\r\n\r\n1,,Lee,,\r\n", "in");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(fieldsOf(rows[0]), (std::vector<std::string>{"JS", "Smith, John", "", "", "", "", "", "555", "two\nlines"}));
    EXPECT_EQ(rows[1].line, 5);
    EXPECT_EQ(fieldsOf(rows[1]), (std::vector<std::string>{"", "Lee", "", "", "", "", "", "1", ""}));
}

TEST(CsvReader, BlanksAtTheEndsOfAFieldStay) {
    const auto rows = interchange::readCsv("name,city\n Lee , x\n", "in");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields[Field::Name], " Lee ");
    EXPECT_EQ(rows[0].fields[Field::City], " x");
}

TEST(BookNames, FollowCreatesRules) {
    struct Case {
        const char* argument;
        const char* book;  // "" when refused
    } cases[] = {
        {"friends", "FRIENDS.ADR"}, {"home.adr", "home.adr"}, {"Work.ADR", "Work.ADR"}, {"my book", "MY BOOK.ADR"},
        {"a.b.adr", ""},            {"dir/x.adr", ""},        {"../x", ""},          {"x.txt", ""},
        {".adr", ""},               {"", ""},                 {"tab\tname", ""},     {"M\xC3\xBCller", ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(interchange::bookName(c.argument, why), c.book) << c.argument;
        if (*c.book == '\0') {
            EXPECT_FALSE(why.empty()) << c.argument;
        }
    }
}

// Records that fit come back byte for byte through either format.
TEST(RoundTrip, ExportThenImportGivesTheSameBook) {
    std::vector<AddressRecord> records = {
        recordOf({"JS", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100",
                  "likes chess; go, and \"bridge\""}),
        recordOf({"", "  Leading, blanks", "", "", "", "", "", "", "back\\slash"}),
        recordOf({"\x01\x02\x7F", "M\x81ller \xE1\xC9\xCD\xBB\xB0\xFE", "", "", "K\x94ln"}),
        recordOf({std::string(8, 'C'), std::string(25, 'N'), std::string(25, 'A'), std::string(25, 'B'),
                  std::string(20, 'T'), "ST", std::string(12, 'Z'), std::string(20, 'P'), std::string(45, 'M')}),
        recordOf({}),
        recordOf({"X", "A,B,C", "; ; ;"}),
        recordOf({"T", "Phone as typed", "", "", "", "", "", "TEL:555-0199"}),  // text, not a tel: URI
        // What a spreadsheet would run, and texts that look guarded already.
        recordOf({"@x", "=Smith", "-1 Road", "+2", "", "", "", "+49 30 1", "'=kept as it is"}),
        recordOf({"", "'-", "", "", "", "", "", "'+1", "''@"}),
    };
    AddressRecord erased = recordOf({"", "Erased one"});
    erased.erase();
    records.push_back(erased);
    const std::string original = bookOf(records);
    struct Way {
        Format format;
        bool version4;
    } ways[] = {{Format::VCard, false}, {Format::VCard, true}, {Format::Csv, false}};
    for (const Way& way : ways) {
        TempDir dir;
        writeFile("ORIG.ADR", original);
        ExportOptions out;
        out.format = way.format;
        out.version4 = way.version4;
        out.includeErased = true;
        const std::string exported = interchange::exportRecords("ORIG.ADR", interchange::readBook("ORIG.ADR"), out);
        interchange::ImportOptions in;
        in.format = way.format;
        std::vector<std::string> messages;
        ASSERT_EQ(interchange::importInto("COPY.ADR", exported, "x", in, messages), 0);
        EXPECT_TRUE(messages.empty()) << messages[0];
        EXPECT_EQ(readFile("COPY.ADR"), original) << static_cast<int>(way.format) << way.version4;
    }
}

class Import : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<std::string> messages;

    int import(const std::string& data, const std::string& book = "BOOK.ADR", bool truncate = false,
               Format format = Format::Csv) {
        interchange::ImportOptions options;
        options.format = format;
        options.truncate = truncate;
        return interchange::importInto(book, data, "in.csv", options, messages);
    }
};

TEST_F(Import, AddsToTheEndOrCreatesTheBook) {
    // A stray end shorter than half a record is no record, as for rolvex.
    writeFile("BOOK.ADR", bookOf({recordOf({"OLD", "Old one"})}) + "half");
    ASSERT_EQ(import("name,phone\nNew one,555\n"), 0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"OLD", "Old one"}), recordOf({"", "New one", "", "", "", "", "", "555"})}));
    ASSERT_EQ(import("name\nFresh\n", "NEW.ADR"), 0);
    EXPECT_EQ(readFile("NEW.ADR"), bookOf({recordOf({"", "Fresh"})}));
}

TEST_F(Import, NothingToImportLeavesEverythingAsItWas) {
    EXPECT_EQ(import("", "NEW.ADR", false, Format::VCard), 0);
    EXPECT_EQ(import("name,phone\r\n", "NEW.ADR"), 0);
    EXPECT_FALSE(fileExists("NEW.ADR"));
    EXPECT_EQ(messages[0], "in.csv: no cards or rows; NEW.ADR left as it was");
}

TEST_F(Import, RefusesPastTwoHundredFiftyRecordsWithNothingWritten) {
    const std::string book = bookOf(std::vector<AddressRecord>(249, recordOf({"C", "N"})));
    writeFile("BOOK.ADR", book);
    EXPECT_EQ(import("name\nA\nB\n"), 1);
    EXPECT_EQ(readFile("BOOK.ADR"), book);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "BOOK.ADR: nothing imported: the book would hold 251 records, and a book holds 250 at most");
    messages.clear();
    EXPECT_EQ(import("name\nA\n"), 0);
    // A refused new book does not stay behind.
    std::string rows = "name\n";
    for (int i = 0; i < 251; ++i) rows += "X\n";
    EXPECT_EQ(import(rows, "NEW.ADR"), 1);
    EXPECT_FALSE(fileExists("NEW.ADR"));
}

TEST_F(Import, TooLongTextsAreNamedOrCut) {
    writeFile("BOOK.ADR", "");
    const std::string rows = "name,state,code\n" + std::string(26, 'N') + ",OR,ok\nfine,ORE,CODE12345\n";
    EXPECT_EQ(import(rows), 1);
    EXPECT_EQ(readFile("BOOK.ADR"), "");
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv:2: card 1 (" + std::string(25, 'N') + "): name is 26 characters long, the field holds 25",
                            "in.csv:3: card 2 (fine): code is 9 characters long, the field holds 8",
                            "in.csv:3: card 2 (fine): state is 3 characters long, the field holds 2",
                            "BOOK.ADR: nothing imported: texts longer than their fields (--truncate cuts them)"}));
    messages.clear();
    EXPECT_EQ(import(rows, "BOOK.ADR", true), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv:2: card 1 (" + std::string(25, 'N') + "): name: cut to 25 characters, \"N\" left out",
                            "in.csv:3: card 2 (fine): code: cut to 8 characters, \"5\" left out",
                            "in.csv:3: card 2 (fine): state: cut to 2 characters, \"E\" left out"}));
    EXPECT_EQ(readFile("BOOK.ADR"),
              bookOf({recordOf({"ok", std::string(25, 'N'), "", "", "", "OR"}), recordOf({"CODE1234", "fine", "", "", "", "OR"})}));
}

TEST_F(Import, CharactersThePcSetLacksAreReported) {
    EXPECT_EQ(import("name,comment\nJosé,costs 5 €\n"), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"in.csv:2: card 1 (José): comment: no PC character for U+20AC, stored as \"?\""}));
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Jos\x82", "", "", "", "", "", "", "costs 5 ?"})}));
}

TEST_F(Import, ABookInUseIsRefused) {
    writeFile("BOOK.ADR", bookOf({recordOf({"A"})}));
    storage::OpenBook open;
    open.open("BOOK.ADR");
    try {
        import("name\nX\n");
        ADD_FAILURE() << "imported into a locked book";
    } catch (const storage::FileError& e) {
        EXPECT_EQ(e.reason(), "in use by another program");
    }
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"A"})}));
}

TEST_F(Import, OnlyARegularFileIsABook) {
    ASSERT_EQ(mkfifo("FIFO.ADR", 0600), 0);
    EXPECT_THROW(import("name\nX\n", "FIFO.ADR"), storage::FileError);
    ASSERT_EQ(symlink("REAL.ADR", "LINK.ADR"), 0);
    writeFile("REAL.ADR", "");
    ASSERT_EQ(import("name\nX\n", "LINK.ADR"), 0);
    EXPECT_EQ(readFile("REAL.ADR"), bookOf({recordOf({"", "X"})}));
    char target[64] = {};
    ASSERT_GT(readlink("LINK.ADR", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "REAL.ADR");
}

TEST(Find, MatchesLikeLocate) {
    TempDir dir;
    writeFile("B.ADR", bookOf({recordOf({"JS", "Smith, John", "", "", "", "", "", "555-0100"}),
                               recordOf({"SMITHY", "Lloyd"}), recordOf({"", "JOHN SMITH"}),
                               recordOf({"", "Smythe, Lee", "", "", "", "", "", "1"})}));
    struct Case {
        const char* text;
        bool soundsLike;
        const char* lines;
    } cases[] = {
        {"smith", false, "B.ADR\t1\tSmith, John\t555-0100\nB.ADR\t2\tLloyd\t\nB.ADR\t3\tJOHN SMITH\t\n"},
        {" SMITH", false, "B.ADR\t3\tJOHN SMITH\t\n"},
        {"mit", false, "B.ADR\t1\tSmith, John\t555-0100\nB.ADR\t2\tLloyd\t\nB.ADR\t3\tJOHN SMITH\t\n"},
        {"smythe", false, "B.ADR\t4\tSmythe, Lee\t1\n"},
        {"", false, "B.ADR\t1\tSmith, John\t555-0100\nB.ADR\t2\tLloyd\t\nB.ADR\t3\tJOHN SMITH\t\nB.ADR\t4\tSmythe, Lee\t1\n"},
        {"nobody", false, ""},
        // S53 is in S53J5 (Smith, John), S53 (SMITHY), J5S53 and S53L (Smythe, Lee).
        {"Smythe", true,
         "B.ADR\t1\tSmith, John\t555-0100\nB.ADR\t2\tLloyd\t\nB.ADR\t3\tJOHN SMITH\t\nB.ADR\t4\tSmythe, Lee\t1\n"},
        {"Lee", true, "B.ADR\t2\tLloyd\t\nB.ADR\t4\tSmythe, Lee\t1\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        interchange::FindOptions options;
        options.soundsLike = c.soundsLike;
        const int found = interchange::findInBook(c.text, "B.ADR", options, out);
        EXPECT_EQ(out, c.lines) << c.text;
        EXPECT_EQ(found, static_cast<int>(std::count(out.begin(), out.end(), '\n'))) << c.text;
    }
}

// Any case, for every letter that the PC set holds in both cases, and for a
// capital it lacks when it holds the small letter (Ë finds ë).
TEST(Find, AnyCaseHoldsForEveryLetterPairOfThePcSet) {
    TempDir dir;
    writeFile("B.ADR", bookOf({recordOf({"", "M\x81ller"}), recordOf({"", "Zo\x89"}), recordOf({"\x90T\x90", "\x87" "a va"}),
                               recordOf({"", "\xE5igma \xED"}), recordOf({"", "\x8F\x92\x99\xA5"}),
                               recordOf({"", "\xE2" "amma"})}));
    struct Case {
        const char* text;
        const char* numbers;  // of the records found
    } cases[] = {
        {"MÜLLER", "1"}, {"müller", "1"}, {"ZOË", "2"}, {"été", "3"}, {"ÇA VA", "3"}, {"ΣIGMA Φ", "4"},
        {"åæöñ", "5"},   {"ÅÆÖÑ", "5"},   {"Γ", "6"},   {"γ", ""},    {"ZOE", ""},
        // Composed before it is compared.
        {"ZOE\xCC\x88", "2"},
    };
    for (const Case& c : cases) {
        std::string out;
        interchange::findInBook(c.text, "B.ADR", {}, out);
        std::string numbers;
        for (std::size_t at = 0; (at = out.find("B.ADR\t", at)) != std::string::npos; at += 6)
            numbers += out.substr(at + 6, out.find('\t', at + 6) - at - 6);
        EXPECT_EQ(numbers, c.numbers) << c.text;
    }
}

}  // namespace
