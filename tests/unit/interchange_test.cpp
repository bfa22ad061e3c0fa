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
    // The default options write vCard 3.0, as CardsAreWellFormed checks. The book's name T.ADR
    // reaches the UID, and the filter at the end drops that line, so the expected lists in the
    // tests need not know it.
    const std::string out = interchange::exportRecords("T.ADR", {record}, ExportOptions{});
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop counts on the output ending in CRLF: after the last line start lands exactly on
    // out.size() and the loop ends.
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        std::string line = out.substr(start, end - start);
        start = end + 2;
        // A leading blank marks a folded continuation. Just that one blank is removed, so a blank
        // belonging to the text at the fold survives. lines.back() needs a line before it, which
        // the card's BEGIN line provides.
        if (line[0] == ' ') {
            lines.back() += line.substr(1);
            continue;
        }
        lines.push_back(line);
    }
    // The filter runs on the unfolded lines. Before unfolding, it would remove the first piece of
    // a long UID and leave its continuation behind.
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.rfind("BEGIN:", 0) != 0 && l.rfind("VERSION:", 0) != 0 && l.rfind("UID:", 0) != 0 &&
            l.rfind("END:", 0) != 0)
            kept.push_back(l);
    return kept;
}

// Each character code makes the trip alone, so a failure names the one code that breaks. The trip
// must be exact in both directions: two codes sharing one UTF-8 character would show up as a wrong
// code coming back.
TEST(Characters, EveryPcCharacterButNulComesBackFromUtf8) {
    // The loop starts at 1 because NUL has no place in a text: the readers refuse it, as
    // MalformedInputNamesTheFileAndLine shows. The counter is an int, since an unsigned char could
    // not reach 256 and the loop would not end.
    for (int c = 1; c < 256; ++c) {
        const std::string pc(1, static_cast<char>(c));
        std::string back;
        // This collects the code points for which the PC set has no character. An empty list after
        // the conversion means that nothing was replaced by a question mark.
        std::vector<char32_t> missing;
        ASSERT_TRUE(interchange::utf8ToPc(interchange::pcToUtf8(pc), back, missing)) << c;
        EXPECT_EQ(back, pc) << c;
        EXPECT_TRUE(missing.empty()) << c;
    }
}

// Each pair is checked in both directions. The sample holds accented letters, the sharp s,
// box-drawing characters, plain ASCII and code 1, which is converted as the smiling face and not
// as a control character.
TEST(Characters, Conversions) {
    // The literal for Straße is split after \xE1 because a hex escape goes on for as long as hex
    // digits follow. Without the split the letter e would be read as part of the number.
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
    // The conversion succeeds although characters are missing; false is kept for bytes that are
    // not UTF-8. The newline and the tab each become a blank, and since neither is listed as
    // missing, the user is not told of them.
    ASSERT_TRUE(interchange::utf8ToPc("5 € and 日本\nnext\tto", pc, missing));
    // One question mark stands for one character, not for one byte: 日本 is six bytes in UTF-8 and
    // becomes two question marks. The missing list names the same three characters in the order of
    // the text.
    EXPECT_EQ(pc, "5 ? and ?? next to");
    EXPECT_EQ(missing, (std::vector<char32_t>{U'€', U'日', U'本'}));
}

// Phones and Macs write an accent as its own combining character after the letter.
TEST(Characters, DecomposedAccentsAreComposedFirst) {
    // In the first case e followed by U+0301 composes to é, which is \x82 in the PC set. In the
    // fourth, s with a caron composes to š, so one question mark is stored and š is reported, not
    // an s followed by a missing mark.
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
        // The list holds the code points after composition. The user therefore reads about the
        // letter as it is seen, and about a bare combining mark only where no letter could take
        // it.
        EXPECT_EQ(missing, c.missing) << c.utf8;
    }
}

TEST(Characters, InvalidUtf8IsRefused) {
    // The inputs are, in order, a byte that cannot occur in UTF-8, a two-byte character cut short,
    // an overlong form of the slash, a surrogate, a code point past U+10FFFF, and a continuation
    // byte with nothing before it.
    for (const char* bad : {"\xFF", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
        std::string pc;
        std::vector<char32_t> missing;
        EXPECT_FALSE(interchange::utf8ToPc(bad, pc, missing)) << bad;
        // npos means that the text is valid throughout. The check and the conversion have to agree
        // on what is valid, because callers may ask one and then rely on the other.
        EXPECT_NE(interchange::invalidUtf8At(bad), std::string::npos);
    }
}

TEST(Export, MapsEachFieldAndLeavesBlankOnesOut) {
    // The fields are listed in the book's order: code, name, address1, address2, city, state, zip,
    // phone, comment. A shorter list leaves the remaining fields blank, so a case needs to give
    // just the fields it is about.
    struct Case {
        std::vector<std::string> fields;
        std::vector<std::string> lines;
    } cases[] = {
        {{"JS", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100", "chess"},
         {"FN:John Smith", "N:Smith;John;;;", "NICKNAME:JS", "ADR:;Apt 4;12 Elm Street;Springfield;OR;97477;",
          "TEL:555-0100", "NOTE:chess"}},
        // No comma: the whole name is the family name.
        {{"", "Acme Widgets"}, {"FN:Acme Widgets", "N:Acme Widgets;;;;"}},
        // Split at the first comma only.
        {{"", "Smith, John, Jr."}, {"FN:John\\, Jr. Smith", "N:Smith;John\\, Jr.;;;"}},
        {{"", " Lee"}, {"FN: Lee", "N: Lee;;;;"}},
        // Only the city: one ADR all the same.
        {{"", "", "", "", "Berlin"}, {"FN:", "ADR:;;;Berlin;;;"}},
        {{"A;B", "", "", "", "", "", "", "", "back\\slash"}, {"FN:", "NICKNAME:A\\;B", "NOTE:back\\\\slash"}},
        {{"", "M\x81ller"}, {"FN:Müller", "N:Müller;;;;"}},
        // A blank record is a card with an empty FN.
        {{}, {"FN:"}},
    };
    // The whole list is compared, so an additional, missing or reordered line fails the case. ADR
    // puts the second address line before the first: Apt 4 goes to the extended address and 12 Elm
    // Street to the street, with the post office box and the country left empty. FN is written
    // even when blank, because a 3.0 card must have one, while a blank name gives no N.
    for (const Case& c : cases) EXPECT_EQ(cardLines(recordOf(c.fields)), c.lines) << c.fields[1];
}

TEST(Export, CardsAreWellFormed) {
    // The texts are chosen to force folds at awkward places. \xDB is the full block, three bytes
    // in UTF-8, so 25 of them take 75 octets before the property name is added. In N, a cut after
    // 75 octets would fall inside the 25th block, so the fold has to come one octet earlier. The
    // 45 é take 90 octets in NOTE.
    const AddressRecord r = recordOf({"C", std::string(25, '\xDB'), "", "", "", "", "", "", std::string(45, '\x82')});
    const std::string out = interchange::exportRecords("T.ADR", {r}, ExportOptions{});
    // rfind with position 0 can match at the very start alone, which makes it a test for a prefix.
    // The order BEGIN, VERSION, UID is fixed by it as well.
    EXPECT_EQ(out.rfind("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:rolvex-", 0), 0u);
    // The tail END:VCARD with its CRLF is 11 characters long. The line end after the last card
    // matters, since cards are written one after the other and the next BEGIN must start its own
    // line.
    EXPECT_EQ(out.substr(out.size() - 11), "END:VCARD\r\n");
    // Folded after 75 octets, never inside a character.
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        // The 75 octets include the blank that opens a continuation and leave out the CRLF, so a
        // continuation carries 74 octets of text at most.
        EXPECT_LE(line.size(), 75u) << line;
        // Each piece is checked without its fold blank. A character cut by a fold would leave an
        // incomplete sequence at the end of one piece and stray continuation bytes at the start of
        // the next, and either is reported as invalid.
        EXPECT_EQ(interchange::invalidUtf8At(line[0] == ' ' ? line.substr(1) : line), std::string::npos) << line;
        start = end + 2;
    }
    ExportOptions four;
    four.version4 = true;
    // The search text begins with the CRLF of the line before, so VERSION has to stand at the
    // start of a line and cannot be found inside another value.
    EXPECT_NE(interchange::exportRecords("T.ADR", {r}, four).find("\r\nVERSION:4.0\r\n"), std::string::npos);
}

// A card's own line may hold bytes that are not UTF-8 (a parameter a phone
// wrote): it is folded where 75 octets fall, and the folding ends.
TEST(Export, ALineThatIsNotUtf8IsFoldedToo) {
    // The bytes \x80 are all continuation bytes. A fold that steps back to the start of a
    // character would find none to stop at, so there has to be a limit to the stepping back. The
    // line has 216 octets and needs three pieces at least, since two hold 75 and 74.
    const std::string line = "TEL;X-PLACE=" + std::string(200, '\x80') + ":555";
    std::string out;
    // The function appends to out and takes the line end as an argument. It is called directly
    // here because a record's own text is converted from PC characters and comes out as valid
    // UTF-8, so an export could not produce such a line.
    interchange::appendContentLine(out, line, "\r\n");
    std::string unfolded;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string piece = out.substr(start, end - start);
        EXPECT_LE(piece.size(), 75u);
        // The first piece has no fold blank; each later one gives up exactly one octet. Cutting an
        // octet from the first piece too would lose the T of TEL.
        unfolded += start == 0 ? piece : piece.substr(1);
        start = end + 2;
    }
    // Unfolding must give back the same bytes. Folding may not repair, replace or drop those that
    // are not UTF-8.
    EXPECT_EQ(unfolded, line);
}

// A UID that stays the same lets a program that imports the export again update its card and not
// add a second one. These cases pin what may enter the UID: the name of the book's file and the
// record's name do, while the address and the folder do not.
TEST(Export, UidsStayWhileBookCodeAndNameStay) {
    const AddressRecord a = recordOf({"JS", "Smith, John", "12 Elm"});
    // The copy differs from the first record in its street alone, so an equal UID shows that the
    // address plays no part.
    AddressRecord moved = a;
    moved.setField(Field::Address1, "99 Oak");
    const AddressRecord renamed = recordOf({"JS", "Smith, Johnny", "12 Elm"});
    EXPECT_EQ(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("HOME.ADR", moved, 1));
    // The folder in front of the file name is left out, so the UID does not depend on where the
    // command was started or on how the path was written.
    EXPECT_EQ(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("./dir/HOME.ADR", a, 1));
    EXPECT_NE(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("HOME.ADR", renamed, 1));
    EXPECT_NE(interchange::recordUid("HOME.ADR", a, 1), interchange::recordUid("WORK.ADR", a, 1));
    // Two equal records of one book get two UIDs.
    const std::string out = interchange::exportRecords("HOME.ADR", {a, a}, ExportOptions{});
    // The second search starts one character after the first hit; starting at the hit itself would
    // find the same UID again.
    const auto first = out.find("UID:"), second = out.find("UID:", first + 1);
    EXPECT_NE(out.substr(first, 45), out.substr(second, 45));
}

// Two records of one code and name: erasing one leaves the other its UID.
TEST(Export, UidsStayWhenAnotherRecordIsErased) {
    // The code and the name are the same in both records, so these alone cannot tell the two UIDs
    // apart. The streets differ and serve as the key by which the test finds each record's UID.
    const AddressRecord first = recordOf({"JS", "Smith, John", "12 Elm"}), second = recordOf({"JS", "Smith, John", "9 Oak"});
    // The helper exports the records and returns each card's UID line under its street. Comparing
    // by street and not by position matters, because erasing a record moves the cards that follow
    // it up in the output.
    const auto uids = [](const std::vector<AddressRecord>& records) {
        const std::string out = interchange::exportRecords("HOME.ADR", records, ExportOptions{});
        std::map<std::string, std::string> byStreet;
        for (std::size_t at = out.find("UID:"); at != std::string::npos; at = out.find("UID:", at + 1)) {
            // The search starts at the UID, so it finds the ADR of the same card, provided that
            // each card has one and writes it after the UID. Six characters are skipped to reach
            // the street: the four of "ADR:" and the two semicolons after the empty box and
            // extended address.
            const std::size_t adr = out.find("ADR:", at);
            byStreet[out.substr(adr + 6, out.find(';', adr + 6) - adr - 6)] = out.substr(at, out.find("\r\n", at) - at);
        }
        return byStreet;
    };
    const auto before = uids({first, second});
    // Two records under one street would leave a single entry in the map and make the comparisons
    // below meaningless, so the size is checked first.
    ASSERT_EQ(before.size(), 2u);
    AddressRecord erased = first;
    erased.erase();
    // The erased record stays in the list handed to the export, though no card is written for it.
    // The second record must not take over the UID that the first one had, or an address book
    // synchronised with the export would mix up the two people.
    EXPECT_EQ(uids({erased, second}).at("9 Oak"), before.at("9 Oak"));
    AddressRecord erasedSecond = second;
    erasedSecond.erase();
    // The other way round: erasing the later record does not touch the earlier one. at() throws
    // when a street is absent, so a card that vanished fails the test and does not compare as an
    // empty string.
    EXPECT_EQ(uids({first, erasedSecond}).at("12 Elm"), before.at("12 Elm"));
}

TEST(Export, ErasedRecordsOnlyWhenAsked) {
    // Erasing marks the record and keeps its text, which is why the name can still be exported
    // when erased records are asked for.
    AddressRecord erased = recordOf({"X", "Gone"});
    erased.erase();
    const std::vector<AddressRecord> records = {recordOf({"K", "Kept"}), erased};
    // Both formats go through the same two checks, since the choice to leave erased records out
    // must not depend on how a record is written.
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
    // A field is quoted for a comma, for a quote and for a blank at its start, which some programs
    // would otherwise strip. Blank fields stay bare: the four between address1 and phone appear as
    // a run of five commas. A quote inside a quoted field is doubled.
    const std::string out = interchange::exportRecords(
        "B.ADR", {recordOf({"JS", "Smith, John", " lead", "", "", "", "", "555", "say \"hi\""})}, csv);
    EXPECT_EQ(out, "code,name,address1,address2,city,state,zip,phone,comment\r\n"
                   "JS,\"Smith, John\",\" lead\",,,,,555,\"say \"\"hi\"\"\"\r\n");
}

// A cell that a spreadsheet would take for a formula is quoted behind a "'";
// a phone written +digits stays readable. A text that already starts with
// "'" and a formula character gets one more, which import takes off again.
TEST(Export, CsvCellsThatASpreadsheetWouldRunAreGuarded) {
    // The phone cases show where the exception ends. A plus followed by digits, blanks, brackets
    // and hyphens stays bare; "+cmd" and "-555" are guarded even in the phone column. "'=1" gets a
    // second apostrophe, since import takes one off and would otherwise turn the text into "=1".
    // "'quoted'" needs none, because no formula character follows its apostrophe.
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
        // The record is blank except for the one field under test, so the expected row is a run of
        // commas with a single cell in it.
        std::vector<std::string> fields(storage::kFieldCount);
        fields[static_cast<std::size_t>(c.field)] = c.text;
        const std::string out = interchange::exportRecords("B.ADR", {recordOf(fields)}, csv);
        // A row has one comma fewer than it has fields. Inserting at the field's index puts the
        // cell after that many commas: the name, index 1, follows the first comma, and the
        // comment, index 8, lands after the last one.
        std::string row(storage::kFieldCount - 1, ',');
        row.insert(static_cast<std::size_t>(c.field), c.cell);
        // The header row is skipped by cutting after the first CRLF. The CRLF appended to the
        // expected row also shows that nothing follows it.
        EXPECT_EQ(out.substr(out.find("\r\n") + 2), row + "\r\n") << c.text;
    }
}

// The fields are copied into a vector so that they can be compared with a braced list, and so that
// the test library prints both sides when they differ.
std::vector<std::string> fieldsOf(const interchange::Incoming& card) {
    return {card.fields.begin(), card.fields.end()};
}
// A card goes through mapCard first, so the tests below check the parser and the mapping together.
// A CSV row comes from its reader already mapped and uses the overload above.
std::vector<std::string> fieldsOf(const interchange::Card& card) { return fieldsOf(interchange::mapCard(card)); }

// The results are still UTF-8 and uncut: 日本 and the euro sign come through, though the PC set has
// neither. Converting to PC characters and checking lengths belong to a later step, so a case may
// expect text that no record could hold.
TEST(VCardReader, MapsTheCardsOfRealAddressBooks) {
    // Among several TEL or ADR the best ranked wins, not the last: with 000, TYPE=pref 333, PREF=2
    // 222 and PREF=1 111, the phone is 111. With no preference the first one stands. A LABEL
    // counts only without an ADR: its first line becomes address1 and the rest are joined by ", "
    // into address2. The same backslash is read differently by version, so "\n" breaks a line in
    // 3.0 and stays two characters in 2.1.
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
        // In 4.0 a TEL is a URI whether VALUE says so or not.
        {"vCard 4.0 tel: URI without VALUE",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:E\r\nTEL;TYPE=cell:tel:+1-555-555-0112\r\nEND:VCARD\r\n",
         {"", "E", "", "", "", "", "", "+1-555-555-0112", ""}},
        {"vCard 4.0 TEL as text", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:E\r\nTEL;TYPE=work:+1-555-555-0113\r\nEND:VCARD\r\n",
         {"", "E", "", "", "", "", "", "+1-555-555-0113", ""}},
        {"groups, other properties, lower-case names",
         "begin:vcard\r\nversion:3.0\r\nitem1.tel:555\r\nEMAIL:x@y\r\nPHOTO;ENCODING=b:AAAA\r\nfn:C\r\nend:vcard\r\n",
         {"", "C", "", "", "", "", "", "555", ""}},
        {"name from N when FN is empty",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n",
         {"", "Doe, Jane", "", "", "", "", "", "", ""}},
        {"post office box", "BEGIN:VCARD\r\nFN:D\r\nADR:PO Box 7;;;Town;;;\r\nEND:VCARD\r\n",
         {"", "D", "PO Box 7", "", "Town", "", "", "", ""}},
        {"a street of two lines", "BEGIN:VCARD\r\nFN:D\r\nADR:;;12 Elm Street\\nApt 4;Town;;;\r\nEND:VCARD\r\n",
         {"", "D", "12 Elm Street", "Apt 4", "Town", "", "", "", ""}},
        // The "=" joins the next line as it is, its leading blank included.
        {"quoted-printable soft line break before a blank",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Q\r\nNOTE;ENCODING=QUOTED-PRINTABLE:Call after six,=\r\n not before=\r\n\tnine\r\n"
         "END:VCARD\r\n",
         {"", "Q", "", "", "", "", "", "", "Call after six, not before\tnine"}},
        // In 2.1 only "\;" is an escape.
        {"vCard 2.1 backslashes",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:A;B\\C\\;D:E\\\\\r\nADR;HOME:;;12 Elm St\\;Rear;C:\\Town\\n;;;\r\nEND:VCARD\r\n",
         {"", "A;B\\C;D:E\\\\", "12 Elm St;Rear", "", "C:\\Town\\n", "", "", "", ""}},
        {"vCard 4.0: the lowest PREF, then TYPE=pref, then the first",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:P\r\nTEL:000\r\nTEL;TYPE=pref:333\r\nTEL;PREF=2:222\r\nTEL;PREF=1:111\r\n"
         "ADR;TYPE=home:;;First;;;;\r\nADR;TYPE=work,pref:;;Preferred;;;;\r\nEND:VCARD\r\n",
         {"", "P", "Preferred", "", "", "", "", "111", ""}},
        {"name from ORG without FN and N",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nORG:Acme Widgets\\, Inc.;Sales\r\nTEL:800\r\nEND:VCARD\r\n",
         {"", "Acme Widgets, Inc.", "", "", "", "", "", "800", ""}},
        {"name from EMAIL without FN, N and ORG",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL;TYPE=work:lee@work.example\r\nEMAIL;TYPE=home,pref:lee@example.org\r\n"
         "END:VCARD\r\n",
         {"", "lee@example.org", "", "", "", "", "", "", ""}},
        {"N before ORG", "BEGIN:VCARD\r\nVERSION:3.0\r\nORG:Acme\r\nN:Doe;Jane;Q;;\r\nEND:VCARD\r\n",
         {"", "Doe, Jane Q", "", "", "", "", "", "", ""}},
        {"an address only in LABEL",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:L\r\nLABEL;TYPE=home:12 Elm Street\\nSpringfield\\, OR 97477\\nUSA\r\nEND:VCARD\r\n",
         {"", "L", "12 Elm Street", "Springfield, OR 97477, USA", "", "", "", "", ""}},
        {"an address only in a 2.1 quoted-printable LABEL",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:L\r\nLABEL;HOME;ENCODING=QUOTED-PRINTABLE:PO Box 7=0D=0A=\r\nAlbany, NY\r\nEND:VCARD\r\n",
         {"", "L", "PO Box 7", "Albany, NY", "", "", "", "", ""}},
        {"LABEL beside ADR", "BEGIN:VCARD\r\nFN:L\r\nLABEL:Elsewhere\r\nADR:;;1 Road;Town;;;\r\nEND:VCARD\r\n",
         {"", "L", "1 Road", "", "Town", "", "", "", ""}},
        {"charsets iconv knows",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=Windows-1252:M\xFCller \x80\r\nNOTE;CHARSET=SHIFT_JIS:\x93\xFA\x96\x7B\r\n"
         "ADR;CHARSET=ISO-8859-15;ENCODING=QUOTED-PRINTABLE:;;=A4 5;;;;\r\nEND:VCARD\r\n",
         {"", "Müller €", "€ 5", "", "", "", "", "", "日本"}},
        {"8-bit bytes in a property not read", "BEGIN:VCARD\r\nFN:X\r\nX-LABEL:\xFF\x81\r\nEND:VCARD\r\n",
         {"", "X", "", "", "", "", "", "", ""}},
        {"8-bit text without a charset",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Jos\xE9 M\xFCller\r\nNOTE;ENCODING=QUOTED-PRINTABLE:Caf=E9\r\nEND:VCARD\r\n",
         {"", "José Müller", "", "", "", "", "", "", "Café"}},
    };
    for (const Case& c : cases) {
        const auto cards = interchange::readVCards(c.card, "in.vcf");
        // The assertion stops the test before cards[0] is used on an empty result. It also fails
        // when one card is read as two.
        ASSERT_EQ(cards.size(), 1u) << c.name;
        EXPECT_EQ(fieldsOf(cards[0]), c.fields) << c.name;
    }
}

// The second card is examined because a count that restarted with each card would still look right
// in the first.
TEST(VCardReader, NamesTheLineOfEachField) {
    const auto cards =
        interchange::readVCards("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nNOTE:x\n y\nFN:B\nEND:VCARD\n", "f");
    ASSERT_EQ(cards.size(), 2u);
    const interchange::Incoming second = interchange::mapCard(cards[1]);
    EXPECT_EQ(second.line, 4);
    EXPECT_EQ(second.fieldLines[Field::Comment], 6);
    EXPECT_EQ(second.fieldLines[Field::Name], 8);
}

// The one rule for names, both ways: "Family, Given" in the book is a
// person's name in parts on the card, FN as the person is called; any other
// name is a firm's or a single one, as it is. Each reads back as it was.
TEST(Names, TheBooksNameOnTheCardAndBack) {
    // The rule splits at one comma followed by exactly one blank, with text on both sides. "Smith,
    // John" has two blanks and goes out unsplit: splitting it would lose a blank on the way back.
    // The comma is then escaped in N, so a reader does not take it for a list of values.
    struct Case {
        std::string name;  // PC characters
        std::string fn, n;
    } cases[] = {
        {"Smith, John", "FN:John Smith", "N:Smith;John;;;"},
        {"Maier, Anna", "FN:Anna Maier", "N:Maier;Anna;;;"},
        {"M\x81ller, J\x81rgen", "FN:Jürgen Müller", "N:Müller;Jürgen;;;"},
        // Middle names go with the given ones.
        {"Smith, John Q.", "FN:John Q. Smith", "N:Smith;John Q.;;;"},
        {"van der Berg, Anna-Lena", "FN:Anna-Lena van der Berg", "N:van der Berg;Anna-Lena;;;"},
        // Without a comma: a single name or a firm's, as it is.
        {"Ingrid Bergstr\x94m", "FN:Ingrid Bergström", "N:Ingrid Bergström;;;;"},
        {"Cher", "FN:Cher", "N:Cher;;;;"},
        {"Acme Widgets", "FN:Acme Widgets", "N:Acme Widgets;;;;"},
        // A comma not in the book's form: the name as it is, so that it reads back so.
        {"A,B,C", "FN:A\\,B\\,C", "N:A\\,B\\,C;;;;"},
        {"Smith,  John", "FN:Smith\\,  John", "N:Smith\\,  John;;;;"},
        {"Smith ,John", "FN:Smith \\,John", "N:Smith \\,John;;;;"},
        {"Smith,", "FN:Smith\\,", "N:Smith\\,;;;;"},
        // Nor one whose part ends in a comma, which abook's N has and a reader passes over.
        {"Smith, John,", "FN:Smith\\, John\\,", "N:Smith\\, John\\,;;;;"},
        {"Smith,, John", "FN:Smith\\,\\, John", "N:Smith\\,\\, John;;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        const AddressRecord record = recordOf({"", c.name});
        const std::vector<std::string> lines = cardLines(record);
        // A record with nothing but a name gives exactly an FN and an N, since blank fields write
        // no line. The check also guards the two index accesses that follow.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.fn);
        EXPECT_EQ(lines[1], c.n);
        // The rule for names may not depend on the version of the card, so the round trip is run
        // for 3.0 and for 4.0.
        for (bool version4 : {false, true}) {
            ExportOptions options;
            options.version4 = version4;
            const std::string first = interchange::exportRecords("T.ADR", {record}, options);
            const auto cards = interchange::readVCards(first, "t.vcf");
            ASSERT_EQ(cards.size(), 1u);
            const AddressRecord back = interchange::cardToRecord(cards[0], false).record;
            // The name is compared in the record's own PC characters, so an umlaut has to survive
            // the conversion to UTF-8 and back as well as the splitting and joining.
            EXPECT_EQ(back.field(Field::Name), record.field(Field::Name));
            // Exporting the record that came back must give the same bytes as the first export. As
            // the UID is built from the book and the name among other things, this also shows that
            // a trip through a card leaves the UID as it was.
            EXPECT_EQ(interchange::exportRecords("T.ADR", {back}, options), first);
        }
    }
}

// Whatever FN shows, a card whose N has a family and a given name is
// "Family, Given" in the book, as CSV's names in parts are; a card without
// one takes FN, then what N has, then ORG, then EMAIL.
TEST(Names, ACardsNameTakesTheBooksForm) {
    // The first two cases differ just in the order of FN and N, because the choice may not hang on
    // which comes first. For the card from abook, N reads as family "John" and given "Smith,"; the
    // comma at the end of a part shows that the split is not a true one, so FN is taken.
    struct Case {
        std::string properties;
        std::string name;  // UTF-8
    } cases[] = {
        {"FN:Pierre Lefèvre\r\nN:Lefèvre;Pierre;;;", "Lefèvre, Pierre"},
        {"N:Lefèvre;Pierre;;;\r\nFN:Pierre Lefèvre", "Lefèvre, Pierre"},
        // The title and suffix are the card's; the middle name is shown.
        {"FN:Dr. Jon Q. Smith Jr.\r\nN:Smith;Jon;Q.;Dr.;Jr.", "Smith, Jon Q."},
        {"FN:Anna Maier\r\nN:Maier;Anna", "Maier, Anna"},
        {"FN:Maier\\, Anna", "Maier, Anna"},
        {"N:Doe;Jane;;;\r\nFN:", "Doe, Jane"},
        // No given name, or no family name: FN as it is.
        {"FN:Ingrid Bergström\r\nN:Ingrid Bergström;;;;", "Ingrid Bergström"},
        {"FN:Cher\r\nN:;Cher;;;", "Cher"},
        {"FN:Acme Widgets\\, Inc.\r\nN:;;;;\r\nORG:Acme Widgets\\, Inc.", "Acme Widgets, Inc."},
        {"N:;;;;\r\nORG:Acme Widgets;Sales", "Acme Widgets"},
        {"N:Bergström;;;;", "Bergström"},
        {"EMAIL:lee@example.org", "lee@example.org"},
        // abook splits "Smith, John" at its last blank: FN holds the name.
        {"FN:Smith, John\r\nN:John;Smith,", "Smith, John"},
        {"FN:Acme Widgets, Inc.\r\nN:Inc.;Acme Widgets,", "Acme Widgets, Inc."},
    };
    for (const Case& c : cases) {
        // The case's lines are placed in the smallest card that will do. The last one gets its
        // CRLF here, so the properties in the table are written without one.
        const auto cards =
            interchange::readVCards("BEGIN:VCARD\r\nVERSION:3.0\r\n" + c.properties + "\r\nEND:VCARD\r\n", "in.vcf");
        ASSERT_EQ(cards.size(), 1u);
        // mapCard alone is enough for this test: the name is chosen before any conversion to PC
        // characters, so the expected names are UTF-8.
        EXPECT_EQ(interchange::mapCard(cards[0]).fields[Field::Name], c.name) << c.properties;
    }
}

// Windows and old Macs, phones and iOS: every line end gives the same card and rows.
TEST(Readers, TakeEveryLineEnd) {
    // The third form is what a text-mode copy makes of CRLF. It has to count as one line end; as
    // two it would put a blank line after each line and shift the reported line numbers.
    for (const char* end : {"\r\n", "\n", "\r\r\n", "\r"}) {
        const std::string e = end;
        const auto cards = interchange::readVCards(
            "BEGIN:VCARD" + e + "VERSION:3.0" + e + "FN:Jo" + e + " hn" + e + "TEL:1" + e + "END:VCARD" + e, "in");
        ASSERT_EQ(cards.size(), 1u) << testing::PrintToString(e);
        EXPECT_EQ(fieldsOf(cards[0]), (std::vector<std::string>{"", "John", "", "", "", "", "", "1", ""}));
        // The input has an empty line between its rows, and a quoted field that runs over a line
        // end. The empty line gives no row, and the break inside the quotes does not end one.
        const auto rows = interchange::readCsv("name,phone" + e + "Lee,1" + e + e + "\"two" + e + "lines\",2" + e, "in");
        ASSERT_EQ(rows.size(), 2u) << testing::PrintToString(e);
        EXPECT_EQ(rows[1].line, 4);
        // Inside a field each kind of line end becomes a single newline, so what is stored does
        // not depend on the system that wrote the file.
        EXPECT_EQ(rows[1].fields[Field::Name], "two\nlines");
    }
}

// UTF-16 and UTF-32, as Windows programs save them, with their byte-order
// mark; UTF-16 also without one, as a webmail client writes it.
TEST(Readers, UnicodeFilesWithOrWithoutAByteOrderMark) {
    // This writes the text in code units of width bytes, 2 for UTF-16 and 4 for UTF-32, in the
    // given byte order. Building the input from one source text keeps the encodings comparable and
    // the table of cases short.
    const auto encoded = [](const std::u32string& text, int width, bool little, bool mark = true) {
        std::string out;
        const auto unit = [&](std::uint32_t u) {
            for (int i = 0; i < width; ++i) {
                // The first byte written is the lowest one for little endian and the highest one
                // for big endian. The byte-order mark 0xFEFF therefore comes out as FF FE or as FE
                // FF in UTF-16.
                const int shift = 8 * (little ? i : width - 1 - i);
                out += static_cast<char>((u >> shift) & 0xFF);
            }
        };
        if (mark) unit(0xFEFF);
        for (char32_t c : text) {
            // UTF-16 has no single unit for a code point past U+FFFF and uses a surrogate pair.
            // For U+1F600, taking away 0x10000 leaves 0xF600; its upper ten bits give D83D and its
            // lower ten DE00. UTF-32 writes the code point as it is.
            if (width == 2 && c > 0xFFFF) {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unit(c);
            }
        }
        return out;
    };
    // The two entries without a mark are both UTF-16. With no mark the byte order has to be found
    // from the text itself, so both orders are tried.
    const struct Encoding {
        int width;
        bool little, mark;
    } encodings[] = {{2, true, true}, {2, false, true}, {4, true, true}, {4, false, true}, {2, true, false}, {2, false, false}};
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(std::to_string(e.width * 8) + (e.little ? " LE" : " BE") + (e.mark ? "" : " without a mark"));
        const auto cards = interchange::readVCards(
            encoded(U"BEGIN:VCARD\r\nFN:Zoë 日本 \U0001F600\r\nEND:VCARD\r\n", e.width, e.little, e.mark), "in");
        ASSERT_EQ(cards.size(), 1u);
        // The name holds an accented letter, two characters of three bytes in UTF-8, and one past
        // U+FFFF that arrives as a surrogate pair. All must reach the field unchanged, as the
        // mapping still works in UTF-8.
        EXPECT_EQ(fieldsOf(cards[0])[Field::Name], "Zoë 日本 \U0001F600");
        const auto rows = interchange::readCsv(encoded(U"name,city\r\nZoë,Köln\r\n", e.width, e.little, e.mark), "in");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].fields[Field::City], "Köln");
    }
    // A NUL is still no text, and a cut character is no UTF-16.
    EXPECT_THROW(interchange::readCsv(encoded(U"name\r\nA\0B\r\n"s, 2, true), "in"), interchange::InputError);
    // The additional byte makes the length odd, which leaves half a UTF-16 unit at the end. It is
    // refused and not quietly dropped, because a file cut inside a character may have lost more
    // than that.
    EXPECT_THROW(interchange::readCsv(encoded(U"name\r\nA\r\n", 2, true) + "x", "in"), interchange::InputError);
}

// The message is compared as a whole, with the file and line at its front, since that is what the
// user needs to find the place in the input.
struct Malformed {
    const char* name;
    std::string input;
    std::string message;
};

// Taking the array by reference lets the compiler deduce its length, so a case can be added
// without a count. Reader is whatever can be called with the text and a file name, which fits both
// readers.
template <std::size_t N, typename Reader>
void expectRefused(const Malformed (&cases)[N], Reader read) {
    for (const Malformed& m : cases) {
        try {
            read(m.input, "in");
            // This line is reached when the reader accepted the input. The failure is recorded
            // without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << m.name << ": taken";
        } catch (const interchange::InputError& e) {
            EXPECT_EQ(std::string(e.what()), m.message) << m.name;
        }
    }
}

TEST(Readers, MalformedInputNamesTheFileAndLine) {
    // An unclosed card is reported at its BEGIN, a NUL at its own line. Called directly,
    // readVCards refuses a card that is cut short, while importInto takes the same kind of input
    // and names the problem in a message. The last case keeps each line near 70 bytes, within the
    // limit for a line, but unfolds to about 10.5 million bytes and so reaches the separate limit
    // for a property.
    const Malformed vcards[] = {
        // A card file of the sync that holds a part of a card is left alone.
        {"cut short", "BEGIN:VCARD\nFN:A\n", "in:1: no END:VCARD for this card"},
        {"ended by the next", "BEGIN:VCARD\nFN:A\n\nBEGIN:VCARD\nFN:B\nEND:VCARD\n", "in:1: no END:VCARD for this card"},
        {"no BEGIN", "VERSION:3.0\nFN:A\nEND:VCARD\n", "in:1: no BEGIN:VCARD for this card"},
        {"NUL byte", "BEGIN:VCARD\nFN:A\0B\nEND:VCARD\n"s, "in:2: NUL byte"},
        {"10 MB line", "BEGIN:VCARD\nNOTE:" + std::string(10 << 20, 'x') + "\nEND:VCARD\n",
         "in:2: line longer than 1048576 bytes"},
        {"10 MB of folded lines", "BEGIN:VCARD\nNOTE:" + [] {
             std::string s;
             for (int i = 0; i < 150000; ++i) s += std::string(70, 'x') + "\n ";
             return s;
         }() + "\nEND:VCARD\n",
         "in:2: property longer than 8388608 bytes unfolded"},
    };
    expectRefused(vcards, interchange::readVCards);
    // An unterminated quote is reported at the row where it opens, because the end of the file
    // says nothing of where the mistake is. Control characters from the header are shown as octal
    // escapes, \x1b as \033, so that the message cannot steer the terminal. "Name" and "FULL NAME"
    // are two headings for the same field, and the input is refused since it is unclear which of
    // them to keep.
    const Malformed rows[] = {
        {"unterminated quote", "code,name\nA,\"Smith\nB,Lee\n", "in:2: unterminated quote in the row that starts here"},
        {"stray quote", "code,name\nA,\"Smith \"J\" x\"\n", "in:2: a quote out of place (quote the whole field, and double the quotes inside it)"},
        {"quote in a bare field", "code,name\nA,say \"hi\"\n",
         "in:2: a quote out of place (quote the whole field, and double the quotes inside it)"},
        {"NUL byte", "code,name\nA,B\0\n"s, "in:2: NUL byte"},
        {"10 MB line", "code,name\nA," + std::string(10 << 20, 'x') + "\n", "in:2: line longer than 1048576 bytes"},
        {"a header that names no field", "a,b,c\n1,2,3\n", "in:1: header \"a,b,c\": no column has a field in the book"},
        {"control characters in the header", "na\x1bme,\x07\n", "in:1: header \"na\\033me,\\007\": no column has a field in the book"},
        // Five columns, but no e-mail where abook writes it.
        {"an unknown header of five columns", "Given,Family,E-mail,Mobile,Phone Number\nJo,Lee,jo@example.org,555,1\n",
         "in:1: header \"Given,Family,E-mail,Mobile,Phone Number\": no column has a field in the book"},
        {"field twice", "Name,FULL NAME\n", "in:1: column \"FULL NAME\" names a field twice"},
    };
    expectRefused(rows, interchange::readCsv);
}

TEST(CsvReader, TakesTheHeaderInAnyOrderAndCase) {
    // The file opens with a UTF-8 byte-order mark, which must not become part of the first
    // heading: Phone would then be an unknown column. EMAIL has no field in the book and is passed
    // over.
    const auto rows = interchange::readCsv(
        "\xEF\xBB\xBFPhone,EMAIL,Name,CODE,Comment\r\n555,x@y,\"Smith, John\",JS,\"two\r\nlines\"\r\n\r\n1,,Lee,,\r\n", "in");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(fieldsOf(rows[0]), (std::vector<std::string>{"JS", "Smith, John", "", "", "", "", "", "555", "two\nlines"}));
    EXPECT_EQ(rows[1].line, 5);
    EXPECT_EQ(fieldsOf(rows[1]), (std::vector<std::string>{"", "Lee", "", "", "", "", "", "1", ""}));
}

TEST(CsvReader, BlanksAtTheEndsOfAFieldStay) {
    // The blanks stand in bare fields. A reader that trimmed them would break the round trip of a
    // record whose text starts with a blank.
    const auto rows = interchange::readCsv("name,city\n Lee , x\n", "in");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields[Field::Name], " Lee ");
    EXPECT_EQ(rows[0].fields[Field::City], " x");
}

// The path a book argument names, or "" when it cannot name a book.
std::string bookPathOf(const std::string& argument, std::string& why) {
    interchange::BookPath book;
    // bookPath returns false for an argument that cannot name a book and puts the reason in why.
    // Turning that into an empty string lets a table hold accepted and refused arguments side by
    // side.
    return interchange::bookPath(argument, book, why) ? book.path() : "";
}

// The rules apply to the last part; the folder stays as given.
TEST(BookNames, FollowCreatesRules) {
    // The folder has to be free of books, because bookPath looks at what is there: a home.adr
    // already present would change the expected results, as the next test shows.
    TempDir dir;
    // A bare name is put in capitals and given .ADR, so "friends" becomes FRIENDS.ADR. A name that
    // already ends in .adr, in whatever case, is kept as typed. Another ending, a further dot,
    // nothing before the ending, a control character or a letter outside ASCII is refused. Dots in
    // the folder part do not count: "a.b/c" is accepted.
    struct Case {
        const char* argument;
        const char* book;  // "" when refused
    } cases[] = {
        {"friends", "FRIENDS.ADR"},    {"home.adr", "home.adr"},         {"Work.ADR", "Work.ADR"},
        {"my book", "MY BOOK.ADR"},    {"dir/x.adr", "dir/x.adr"},       {"../x", "../X.ADR"},
        {"/a/b/home", "/a/b/HOME.ADR"}, {"/Home.Adr", "/Home.Adr"},      {"a.b/c", "a.b/C.ADR"},
        {"a.b.adr", ""},               {"dir/a.b.adr", ""},              {"x.txt", ""},
        {"dir/x.txt", ""},             {".adr", ""},                     {"dir/", ""},
        {"", ""},                      {"tab\tname", ""},                {"M\xC3\xBCller", ""},
        {"dir/M\xC3\xBCller.adr", ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(bookPathOf(c.argument, why), c.book) << c.argument;
        // A refusal has to come with a reason, as the user would otherwise be left without an
        // explanation. The wording itself is not fixed here.
        if (*c.book == '\0') {
            EXPECT_FALSE(why.empty()) << c.argument;
        }
    }
}

// As Create and Use see it: a name that differs from a book of its folder
// only in letter case is that book; a book there under the very name given
// is taken whatever its characters.
TEST(BookNames, ANameDifferingOnlyInCaseIsThatBook) {
    TempDir dir;
    mkdir("sub", 0755);
    // Twin.adr and TWIN.ADR can exist together only on a file system that tells case apart, so
    // this test needs one. notes.txt is there to show that a file with another ending is not taken
    // for a book.
    for (const char* name : {"Address1.adr", "home.ADR", "Twin.adr", "TWIN.ADR", "notes.txt", "sub/Work.adr",
                             "M\xC3\xBCller.adr", "a.b.adr"})
        writeFile(name, "");
    // "twin" becomes TWIN.ADR, which exists under exactly that name, so it is taken. "twin.adr"
    // matches neither file exactly and both by letters, and the choice is left to the user. The
    // search stays in the folder named: sub has no home book, so "sub/home" gives a new HOME.ADR
    // there although home.ADR exists one level up.
    struct Case {
        const char* argument;
        const char* book;  // "" when refused
    } cases[] = {
        {"Address1", "Address1.adr"}, {"ADDRESS1.ADR", "Address1.adr"}, {"address1.adr", "Address1.adr"},
        {"HOME", "home.ADR"},         {"new", "NEW.ADR"},               {"NOTES", "NOTES.ADR"},
        {"TWIN.ADR", "TWIN.ADR"},     {"Twin.adr", "Twin.adr"},         {"twin", "TWIN.ADR"},
        {"sub/work", "sub/Work.adr"}, {"sub/WORK.ADR", "sub/Work.adr"}, {"sub/home", "sub/HOME.ADR"},
        {"./home", "./home.ADR"},     {"M\xC3\xBCller.adr", "M\xC3\xBCller.adr"}, {"a.b.adr", "a.b.adr"},
        {"twin.adr", ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(bookPathOf(c.argument, why), c.book) << c.argument;
        if (*c.book == '\0') {
            // The message lists both candidates in a fixed order, so the result does not depend on
            // the order in which the folder's entries are read.
            EXPECT_EQ(why, "names both TWIN.ADR and Twin.adr; give one of them exactly") << c.argument;
        }
    }
}

// Records that fit come back byte for byte through either format.
TEST(RoundTrip, ExportThenImportGivesTheSameBook) {
    // Each record aims at one danger: separators and quotes, blanks at the start, codes that have
    // a meaning as control characters, fields filled to their full length, commas that do not
    // split a name, a phone that looks like a URI, and texts that resemble formulas or guarded
    // ones. The record with nothing but a code shows that a code is enough to be kept.
    std::vector<AddressRecord> records = {
        recordOf({"JS", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100",
                  "likes chess; go, and \"bridge\""}),
        recordOf({"", "  Leading, blanks", "", "", "", "", "", "", "back\\slash"}),
        recordOf({"\x01\x02\x7F", "M\x81ller \xE1\xC9\xCD\xBB\xB0\xFE", "", "", "K\x94ln"}),
        recordOf({std::string(8, 'C'), std::string(25, 'N'), std::string(25, 'A'), std::string(25, 'B'),
                  std::string(20, 'T'), "ST", std::string(12, 'Z'), std::string(20, 'P'), std::string(45, 'M')}),
        recordOf({"X", "A,B,C", "; ; ;"}),
        recordOf({"T", "Phone as typed", "", "", "", "", "", "TEL:555-0199"}),  // text, not a tel: URI
        // What a spreadsheet would run, and texts that look guarded already.
        recordOf({"@x", "=Smith", "-1 Road", "+2", "", "", "", "+49 30 1", "'=kept as it is"}),
        recordOf({"", "'-", "", "", "", "", "", "'+1", "''@"}),
        recordOf({"", "Name only"}),
        recordOf({"ONLY"}),
        recordOf({"", "", "", "", "Address only"}),
    };
    AddressRecord erased = recordOf({"", "Erased one"});
    erased.erase();
    // The erased record goes last, which makes twelve in all, the number that the summary message
    // must report.
    records.push_back(erased);
    const std::string original = bookOf(records);
    // CSV is listed once because version4 concerns the form of a card.
    struct Way {
        Format format;
        bool version4;
    } ways[] = {{Format::VCard, false}, {Format::VCard, true}, {Format::Csv, false}};
    for (const Way& way : ways) {
        // Each way gets a folder of its own, so COPY.ADR does not exist yet and the import has to
        // create it. A copy left from the way before would be added to.
        TempDir dir;
        writeFile("ORIG.ADR", original);
        ExportOptions out;
        out.format = way.format;
        out.version4 = way.version4;
        // Without this the erased record would be missing from the export, and the copy could not
        // match the original.
        out.includeErased = true;
        const std::string exported = interchange::exportRecords("ORIG.ADR", interchange::readBook("ORIG.ADR"), out);
        interchange::ImportOptions in;
        in.format = way.format;
        std::vector<std::string> messages;
        ASSERT_EQ(interchange::importInto("COPY.ADR", exported, "x", in, messages), 0);
        // The summary has to be the one message. A skipped record, a cut text or a replaced
        // character would add a line or change a number here, before the bytes are compared.
        EXPECT_EQ(messages, (std::vector<std::string>{std::string("COPY.ADR: 12 ") +
                                                      (way.format == Format::Csv ? "rows" : "cards") +
                                                      " added; 0 texts cut, 0 characters replaced"}));
        // The comparison covers the whole file and not just the fields read back, so padding and
        // the erased record have to come out the same too.
        EXPECT_EQ(readFile("COPY.ADR"), original) << static_cast<int>(way.format) << way.version4;
    }
}

// The test library makes a new object of this class for each test, so each one starts with its own
// folder and an empty list of messages.
class Import : public ::testing::Test {
protected:
    TempDir dir;
    // The same list is handed to each import, so a test that imports more than once clears it
    // before comparing it as a whole.
    std::vector<std::string> messages;

    // The name passed for the input is in.csv whatever the format, which is why a card import made
    // through this helper names in.csv in its messages. The result is 0 when the import went
    // through, also with nothing to add, and 1 when it was refused.
    int import(const std::string& data, const std::string& book = "BOOK.ADR", bool truncate = false,
               Format format = Format::Csv) {
        interchange::ImportOptions options;
        options.format = format;
        options.truncate = truncate;
        return interchange::importInto(book, data, "in.csv", options, messages);
    }
    // The options keep their defaults: the format is vCard and texts that are too long are not
    // cut.
    int vcard(const std::string& data, const std::string& book = "BOOK.ADR") {
        interchange::ImportOptions options;
        return interchange::importInto(book, data, "in.vcf", options, messages);
    }
};

TEST_F(Import, AddsToTheEndOrCreatesTheBook) {
    // A stray end shorter than half a record is no record, as for rolvex; it
    // stays at the end, after the new records, as Sort keeps it.
    writeFile("BOOK.ADR", bookOf({recordOf({"OLD", "Old one"})}) + "half");
    ASSERT_EQ(import("name,phone\nNew one,555\n"), 0);
    // The new record goes in before the stray end, not after it. Written after "half", it would no
    // longer start where a record starts, and the book would read as garbage from there on.
    EXPECT_EQ(readFile("BOOK.ADR"),
              bookOf({recordOf({"OLD", "Old one"}), recordOf({"", "New one", "", "", "", "", "", "555"})}) + "half");
    // With no file of that name the import creates the book, holding just the new records.
    ASSERT_EQ(import("name\nFresh\n", "NEW.ADR"), 0);
    EXPECT_EQ(readFile("NEW.ADR"), bookOf({recordOf({"", "Fresh"})}));
}

TEST_F(Import, NothingToImportLeavesEverythingAsItWas) {
    // An empty input and one with a header but no rows are both treated as success with nothing to
    // do. No empty book may be left behind, as it would look like the result of an import.
    EXPECT_EQ(import("", "NEW.ADR", false, Format::VCard), 0);
    EXPECT_EQ(import("name,phone\r\n", "NEW.ADR"), 0);
    EXPECT_FALSE(fileExists("NEW.ADR"));
    EXPECT_EQ(messages[0], "in.csv: no cards or rows; NEW.ADR left as it was");
}

TEST_F(Import, RefusesPastTwoHundredFiftyRecordsWithNothingWritten) {
    // The book holds 249 records, one below the limit, so the same book can show both sides of it:
    // two more are refused and one more is taken.
    const std::string book = bookOf(std::vector<AddressRecord>(249, recordOf({"C", "N"})));
    writeFile("BOOK.ADR", book);
    EXPECT_EQ(import("name\nA\nB\n"), 1);
    // The import is all or nothing. The one record that would still have fitted is not added, so
    // the user can correct the input and run it again without getting duplicates.
    EXPECT_EQ(readFile("BOOK.ADR"), book);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "BOOK.ADR: nothing imported: the book would hold 251 records, and a book holds 250 at most");
    messages.clear();
    // 249 and 1 make exactly 250, which is allowed.
    EXPECT_EQ(import("name\nA\n"), 0);
    // A refused new book does not stay behind.
    std::string rows = "name\n";
    for (int i = 0; i < 251; ++i) rows += "X\n";
    // The limit holds for a book that does not exist yet as well, and the file must not be created
    // before the rows have been counted.
    EXPECT_EQ(import(rows, "NEW.ADR"), 1);
    EXPECT_FALSE(fileExists("NEW.ADR"));
}

TEST_F(Import, TooLongTextsAreNamedOrCut) {
    writeFile("BOOK.ADR", "");
    // Three texts are too long: 26 characters for a name of 25, ORE for a state of 2 and CODE12345
    // for a code of 8. The columns are not in the book's order, yet the messages and the stored
    // fields follow the book: code is reported before state.
    const std::string rows = "name,state,code\n" + std::string(26, 'N') + ",OR,ok\nfine,ORE,CODE12345\n";
    EXPECT_EQ(import(rows), 1);
    EXPECT_EQ(readFile("BOOK.ADR"), "");
    // All the problems are listed in one run, so the user need not correct and repeat for each of
    // them. A row is identified by its line, its number and its name, and a long name is shortened
    // to 25 characters in that label.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv:2: row 1 (" + std::string(25, 'N') + "): name is 26 characters long, the field holds 25",
                            "in.csv:3: row 2 (fine): code is 9 characters long, the field holds 8",
                            "in.csv:3: row 2 (fine): state \"ORE\" is 3 characters long, the field holds 2",
                            "BOOK.ADR: nothing imported: texts longer than their fields (--truncate cuts them)"}));
    messages.clear();
    // The same rows are imported again with truncation on. The messages now give the part left
    // out, so the user can see what was lost.
    EXPECT_EQ(import(rows, "BOOK.ADR", true), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv:2: row 1 (" + std::string(25, 'N') + "): name: cut to 25 characters, \"N\" left out",
                            "in.csv:3: row 2 (fine): code: cut to 8 characters, \"5\" left out",
                            "in.csv:3: row 2 (fine): state \"ORE\": cut to 2 characters, \"E\" left out",
                            "BOOK.ADR: 2 rows added; 3 texts cut, 0 characters replaced"}));
    EXPECT_EQ(readFile("BOOK.ADR"),
              bookOf({recordOf({"ok", std::string(25, 'N'), "", "", "", "OR"}), recordOf({"CODE1234", "fine", "", "", "", "OR"})}));
}

TEST_F(Import, CharactersThePcSetLacksAreReported) {
    // é exists in the PC set and is stored as \x82 without a message. The euro sign does not, so
    // it is stored as a question mark and reported with its code point, which can be read even on
    // a terminal unable to show the character.
    EXPECT_EQ(import("name,comment\nJosé,costs 5 €\n"), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"in.csv:2: row 1 (José): comment: no PC character for U+20AC, stored as \"?\"",
                                                  "BOOK.ADR: 1 row added; 0 texts cut, 1 character replaced"}));
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Jos\x82", "", "", "", "", "", "", "costs 5 ?"})}));
}

TEST_F(Import, ABookInUseIsRefused) {
    writeFile("BOOK.ADR", bookOf({recordOf({"A"})}));
    // The book is held open by this very process. The import has to be refused all the same, so
    // the lock must belong to the opening of the file and not to the process.
    storage::OpenBook open;
    open.open("BOOK.ADR");
    // The exception is caught by hand because its reason is checked too; a test for the type alone
    // would also pass for a missing or unreadable file.
    try {
        import("name\nX\n");
        ADD_FAILURE() << "imported into a locked book";
    } catch (const storage::FileError& e) {
        EXPECT_EQ(e.reason(), "in use by another program");
    }
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"A"})}));
}

TEST_F(Import, OnlyARegularFileIsABook) {
    // Opening a FIFO for reading normally waits until something opens it for writing. The import
    // has to notice that it is no regular file before it waits, or the test would hang.
    ASSERT_EQ(mkfifo("FIFO.ADR", 0600), 0);
    EXPECT_THROW(import("name\nX\n", "FIFO.ADR"), storage::FileError);
    ASSERT_EQ(symlink("REAL.ADR", "LINK.ADR"), 0);
    writeFile("REAL.ADR", "");
    // A link to a regular file is followed. The record must arrive in REAL.ADR, the file behind
    // the link.
    ASSERT_EQ(import("name\nX\n", "LINK.ADR"), 0);
    EXPECT_EQ(readFile("REAL.ADR"), bookOf({recordOf({"", "X"})}));
    // readlink does not write a terminating NUL. The buffer starts zeroed and one byte is held
    // back from the call, so what is read is a proper string.
    char target[64] = {};
    ASSERT_GT(readlink("LINK.ADR", target, sizeof target - 1), 0);
    // The link must still be a link after the import. Writing a new file and renaming it over the
    // name given would replace the link and leave REAL.ADR without the record.
    EXPECT_STREQ(target, "REAL.ADR");
}

// The column sets of the mail programs and phones, as their documentation lists them.
const std::vector<std::string> kGoogleOld = {
    "Name", "Given Name", "Additional Name", "Family Name", "Yomi Name", "Given Name Yomi", "Additional Name Yomi",
    "Family Name Yomi", "Name Prefix", "Name Suffix", "Initials", "Nickname", "Short Name", "Maiden Name", "Birthday",
    "Gender", "Location", "Billing Information", "Directory Server", "Mileage", "Occupation", "Hobby", "Sensitivity",
    "Priority", "Subject", "Notes", "Group Membership", "E-mail 1 - Type", "E-mail 1 - Value", "Phone 1 - Type",
    "Phone 1 - Value", "Phone 2 - Type", "Phone 2 - Value", "Address 1 - Type", "Address 1 - Formatted",
    "Address 1 - Street", "Address 1 - City", "Address 1 - PO Box", "Address 1 - Region", "Address 1 - Postal Code",
    "Address 1 - Country", "Address 1 - Extended Address", "Organization 1 - Type", "Organization 1 - Name",
    "Organization 1 - Title"};
// This set names the person's parts First, Middle and Last Name where the older one has Given,
// Additional and Family Name, and it has no whole name. The columns ending in Label describe the
// value next to them and hold no data of their own.
const std::vector<std::string> kGoogleCurrent = {
    "First Name", "Middle Name", "Last Name", "Phonetic First Name", "Phonetic Middle Name", "Phonetic Last Name",
    "Name Prefix", "Name Suffix", "Nickname", "File As", "Organization Name", "Organization Title",
    "Organization Department", "Birthday", "Notes", "Photo", "Labels", "E-mail 1 - Label", "E-mail 1 - Value",
    "Phone 1 - Label", "Phone 1 - Value", "Phone 2 - Label", "Phone 2 - Value", "Address 1 - Label",
    "Address 1 - Formatted", "Address 1 - Street", "Address 1 - City", "Address 1 - PO Box", "Address 1 - Region",
    "Address 1 - Postal Code", "Address 1 - Country", "Address 1 - Extended Address"};
// Here are business, home and other addresses and a long row of phones, so the import has to
// choose among them by rank and cannot just take the first column that fits.
const std::vector<std::string> kOutlook = {
    "Title", "First Name", "Middle Name", "Last Name", "Suffix", "Company", "Department", "Job Title",
    "Business Street", "Business Street 2", "Business Street 3", "Business City", "Business State",
    "Business Postal Code", "Business Country/Region", "Home Street", "Home Street 2", "Home Street 3", "Home City",
    "Home State", "Home Postal Code", "Home Country/Region", "Other Street", "Other City", "Other State",
    "Other Postal Code", "Other Country/Region", "Assistant's Phone", "Business Fax", "Business Phone",
    "Business Phone 2", "Callback", "Car Phone", "Company Main Phone", "Home Fax", "Home Phone", "Home Phone 2", "ISDN",
    "Mobile Phone", "Other Fax", "Other Phone", "Pager", "Primary Phone", "Radio Phone", "TTY/TDD Phone", "Telex",
    "Anniversary", "Birthday", "E-mail Address", "E-mail Type", "E-mail Display Name", "E-mail 2 Address", "Notes",
    "Web Page"};
// A whole name stands beside the first and last names, and the phones and addresses use headings
// of their own, such as Mobile Number and Home ZipCode.
const std::vector<std::string> kThunderbird = {
    "First Name", "Last Name", "Display Name", "Nickname", "Primary Email", "Secondary Email", "Screen Name",
    "Work Phone", "Home Phone", "Fax Number", "Pager Number", "Mobile Number", "Home Address", "Home Address 2",
    "Home City", "Home State", "Home ZipCode", "Home Country", "Work Address", "Work Address 2", "Work City",
    "Work State", "Work ZipCode", "Work Country", "Job Title", "Department", "Organization", "Web Page 1",
    "Web Page 2", "Birth Year", "Birth Month", "Birth Day", "Custom 1", "Custom 2", "Custom 3", "Custom 4", "Notes"};

using Row = std::map<std::string, std::string>;

// A CSV file of these columns, a row each heading to its value, the other cells empty.
std::string csvOf(const std::vector<std::string>& header, const std::vector<Row>& rows) {
    // A cell is quoted only when it holds a comma, a quote or a line end, as the programs
    // themselves tend to do, and the quotes inside it are doubled.
    const auto cell = [](const std::string& value) {
        if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
        std::string quoted = "\"";
        for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    std::string out;
    for (std::size_t c = 0; c < header.size(); ++c) out += (c ? "," : "") + cell(header[c]);
    out += "\r\n";
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < header.size(); ++c) {
            // A column for which the row has no value gets an empty cell, so each row has as many
            // cells as the header. A key that is not among the headings is dropped without notice:
            // a misspelt heading in a test shows up just as a missing value.
            const auto value = row.find(header[c]);
            out += (c ? "," : "") + cell(value == row.end() ? "" : value->second);
        }
        out += "\r\n";
    }
    return out;
}

TEST_F(Import, MailProgramsAndPhonesCsvLayoutsFillTheFields) {
    // For Outlook the home address and phone win over the business ones, and the second row falls
    // back to business because it has no others. Google's formatted address is used only where the
    // parts are empty: "PO Box 7" and "Albany, NY 12207" become the two address lines. New York,
    // Oregon and Ontario are stored as NY, OR and ON, which fit the field of two characters.
    struct Case {
        const char* name;
        std::string csv;
        std::vector<AddressRecord> records;
    } cases[] = {
        {"Google, older", csvOf(kGoogleOld, {{{"Name", "John Smith"}, {"Given Name", "John"}, {"Family Name", "Smith"},
                                              {"Nickname", "JS"}, {"Notes", "chess"}, {"Group Membership", "* myContacts"},
                                              {"E-mail 1 - Type", "* Home"}, {"E-mail 1 - Value", "john@example.org"},
                                              {"Phone 1 - Type", "Mobile"}, {"Phone 1 - Value", "555-0100"},
                                              {"Address 1 - Type", "Home"},
                                              {"Address 1 - Formatted", "12 Elm Street\nSpringfield, OR 97477"},
                                              {"Address 1 - Street", "12 Elm Street"}, {"Address 1 - City", "Springfield"},
                                              {"Address 1 - Region", "OR"}, {"Address 1 - Postal Code", "97477"}},
                                             {{"Organization 1 - Name", "Acme Widgets"}, {"Phone 2 - Value", "800-555-0000"},
                                              {"Address 1 - Formatted", "PO Box 7\nAlbany, NY 12207"}}}),
         // A name in parts is "Family, Given", whatever the whole name says.
         {recordOf({"JS", "Smith, John", "12 Elm Street", "", "Springfield", "OR", "97477", "555-0100", "chess"}),
          recordOf({"", "Acme Widgets", "PO Box 7", "Albany, NY 12207", "", "", "", "800-555-0000"})}},
        {"Google, current",
         csvOf(kGoogleCurrent, {{{"First Name", "John"}, {"Middle Name", "Q"}, {"Last Name", "Smith"},
                                 {"Phone 1 - Label", "Mobile"}, {"Phone 1 - Value", "555-0100"}, {"Phone 2 - Label", "Work"},
                                 {"Phone 2 - Value", "555-0111"}, {"Address 1 - Street", "12 Elm Street"},
                                 {"Address 1 - Extended Address", "Apt 4"}, {"Address 1 - City", "Springfield"},
                                 {"Address 1 - Region", "Oregon"}, {"Address 1 - Postal Code", "97477"},
                                 {"Address 1 - Country", "US"}, {"Notes", "chess"}},
                                {{"E-mail 1 - Value", "lee@example.org"}, {"Phone 1 - Value", "555-0122"}},
                                {{"First Name", "Ann"}, {"Address 1 - PO Box", "PO Box 9"}, {"Address 1 - City", "Toronto"},
                                 {"Address 1 - Region", "Ontario"}, {"Address 1 - Postal Code", "M5V 2T6"}}}),
         {recordOf({"", "Smith, John Q", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100", "chess"}),
          recordOf({"", "lee@example.org", "", "", "", "", "", "555-0122"}),
          recordOf({"", "Ann", "PO Box 9", "", "Toronto", "ON", "M5V 2T6"})}},
        {"Outlook",
         csvOf(kOutlook, {{{"First Name", "Jane"}, {"Middle Name", "Q"}, {"Last Name", "Doe"}, {"Company", "Acme"},
                           {"Business Street", "1 Main St"}, {"Business City", "Albany"}, {"Business State", "NY"},
                           {"Business Postal Code", "12207"}, {"Home Street", "5 Oak Ave"}, {"Home Street 2", "Unit 2"},
                           {"Home City", "Albany"}, {"Home State", "New York"}, {"Home Postal Code", "12208"},
                           {"Home Country/Region", "United States"}, {"Business Phone", "518-555-0101"},
                           {"Home Phone", "518-555-0102"}, {"Mobile Phone", "518-555-0103"},
                           {"E-mail Address", "jane@example.org"}, {"Notes", "likes tea"}},
                          {{"Company", "Acme Widgets"}, {"Business Street", "1 Main St"}, {"Business City", "Albany"},
                           {"Business State", "NY"}, {"Business Phone", "518-555-0199"}},
                          {{"Last Name", "Cher"}, {"Mobile Phone", "555-0133"}}}),
         {recordOf({"", "Doe, Jane Q", "5 Oak Ave", "Unit 2", "Albany", "NY", "12208", "518-555-0102", "likes tea"}),
          recordOf({"", "Acme Widgets", "1 Main St", "", "Albany", "NY", "", "518-555-0199"}),
          recordOf({"", "Cher", "", "", "", "", "", "555-0133"})}},
        {"Thunderbird",
         csvOf(kThunderbird, {{{"First Name", "Zoë"}, {"Last Name", "Müller"}, {"Display Name", "Zoë Müller"},
                               {"Nickname", "zm"}, {"Primary Email", "zoe@example.org"}, {"Home Phone", "+49 30 1234567"},
                               {"Home Address", "Hauptstraße 5"}, {"Home City", "Berlin"}, {"Home ZipCode", "10115"},
                               {"Home Country", "Germany"}, {"Notes", "Met in Berlin"}},
                              {{"First Name", "Tom"}, {"Last Name", "Baker"}, {"Mobile Number", "555-0177"},
                               {"Work Address", "1 Main St"}, {"Work Address 2", "Floor 3"}, {"Work City", "Albany"}}}),
         {recordOf({"zm", "M\x81ller, Zo\x89", "Hauptstra\xE1" "e 5", "", "Berlin", "", "10115", "+49 30 1234567",
                    "Met in Berlin"}),
          recordOf({"", "Baker, Tom", "1 Main St", "Floor 3", "Albany", "", "", "555-0177"})}},
        {"the book's own, in another order and case",
         "PHONE,Zip,Name,CITY,State,ADDRESS2,Address1,Code,comment\r\n1,97477,Lee,Salem,OR,Apt 4,1 Road,L,x\r\n",
         {recordOf({"L", "Lee", "1 Road", "Apt 4", "Salem", "OR", "97477", "1", "x"})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink("BOOK.ADR");
        messages.clear();
        // When the import is refused, the first message is printed, since it says which text or
        // column was the cause.
        ASSERT_EQ(import(c.csv), 0) << (messages.empty() ? "" : messages[0]);
        EXPECT_EQ(readFile("BOOK.ADR"), bookOf(c.records));
        ASSERT_FALSE(messages.empty());
        // Just the last message is compared here. The lines before it report columns that were not
        // kept, which is the subject of the next test.
        EXPECT_EQ(messages.back(), "BOOK.ADR: " + std::to_string(c.records.size()) + " row" +
                                       (c.records.size() == 1 ? "" : "s") + " added; 0 texts cut, 0 characters replaced");
    }
}

// One line for each kind of value not kept, whichever columns it came from;
// a column that only labels another ("Phone 1 - Label", "Labels") none.
TEST_F(Import, WhatIsNotKeptIsReportedOncePerKindWithItsRows) {
    // John and Ann have an e-mail, so that is 2 rows; John and Bo have a second phone, also 2.
    // John alone has a country and Ann alone a birthday. The labels are filled in each row and
    // give no message, because nothing the user would miss is lost with them.
    const std::string csv =
        csvOf(kGoogleCurrent,
              {{{"First Name", "John"}, {"Last Name", "Smith"}, {"Labels", "* myContacts"}, {"E-mail 1 - Label", "* Home"},
                {"E-mail 1 - Value", "j@example.org"}, {"Phone 1 - Label", "Mobile"}, {"Phone 1 - Value", "1"},
                {"Phone 2 - Label", "Work"}, {"Phone 2 - Value", "2"}, {"Address 1 - Label", "Home"},
                {"Address 1 - Street", "1 Road"}, {"Address 1 - Country", "US"}},
               {{"First Name", "Ann"}, {"Labels", "* myContacts ::: Friends"}, {"E-mail 1 - Value", "a@example.org"},
                {"Phone 1 - Label", "Mobile"}, {"Phone 1 - Value", "3"}, {"Birthday", "1990-01-01"}},
               {{"First Name", "Bo"}, {"Labels", "* myContacts"}, {"Phone 1 - Label", "Home"}, {"Phone 1 - Value", "4"},
                {"Phone 2 - Label", "Work"}, {"Phone 2 - Value", "5"}}});
    ASSERT_EQ(import(csv), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv: e-mail on 2 rows: not kept (the book has no field for it)",
                            "in.csv: a second phone on 2 rows: not kept (the book holds one phone)",
                            "in.csv: country on 1 row: not kept (the book has no field for it)",
                            "in.csv: column \"Birthday\" on 1 row: not kept (the book has no field for it)",
                            "BOOK.ADR: 3 rows added; 0 texts cut, 0 characters replaced"}));
    // Outlook's second address, and abook's e-mail column, which has no heading.
    messages.clear();
    ::unlink("BOOK.ADR");
    // The home address is kept, so the business one becomes the second address. It is reported
    // once although it fills two columns. The CRLF added at the end makes an empty line, which
    // does not count as a row.
    ASSERT_EQ(import(csvOf(kOutlook, {{{"Last Name", "Doe"}, {"Home Street", "5 Oak Ave"}, {"Business Street", "1 Main St"},
                                       {"Business City", "Albany"}}}) +
                     "\r\n"),
              0);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv: a second address on 1 row: not kept (the book holds one address)",
                            "BOOK.ADR: 1 row added; 0 texts cut, 0 characters replaced"}));
    messages.clear();
    // The five cells are name, e-mail, phone, notes and nickname, with no header above them. The
    // row itself must be kept as data, and the nickname AL becomes the code.
    ASSERT_EQ(import("\"Lee, Ann\",\"ann@example.org\",\"555-1\",\"\",\"AL\"\n", "ABOOK.ADR"), 0);
    EXPECT_EQ(readFile("ABOOK.ADR"), bookOf({recordOf({"AL", "Lee, Ann", "", "", "", "", "", "555-1"})}));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv: e-mail on 1 row: not kept (the book has no field for it)",
                            "ABOOK.ADR: 1 row added; 0 texts cut, 0 characters replaced"}));
}

// A first row is a header when it names a known column; abook's headerless
// rows are known by what they hold.
TEST_F(Import, AHeaderIsKnownByItsNamesAndAbookByItsContent) {
    // Company is the heading recognised here, and one is enough to make the first row a header.
    // The other columns are not mapped by a guess, so Jo Lee is stored under the company's name.
    ASSERT_EQ(import("Given,Family,E-mail,Mobile,Company\r\nJo,Lee,jo@example.org,555,Acme\r\n"), 0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Acme"})}));
    ::unlink("BOOK.ADR");
    // In the first row the e-mail is empty, so that row has to be recognised without one. In the
    // second, the comma in "a, b" stands inside quotes and stays in the comment. A name with no
    // comma is taken as it is and not turned round.
    const std::string abook = "\"Zoë Müller\",\"\",\"\",\"\",\"\"\n\"Lee\",\"lee@example.org\",\"+1 (555) 010-0\",\"a, b\",\"L\"\n";
    ASSERT_EQ(import(abook), 0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Zo\x89 M\x81ller"}),
                                            recordOf({"L", "Lee", "", "", "", "", "", "+1 (555) 010-0", "a, b"})}));
}

TEST_F(Import, CardsWithoutFnAreNamedAndWhatTheBookCannotHoldIsReported) {
    // The second card has nothing but a version and the fourth nothing but a note and an empty
    // EMAIL, so both are skipped; a note alone is not enough to find a person by. Where the name
    // comes from EMAIL or ORG, that property is used and is not reported as lost. PRODID, REV and
    // UID are bookkeeping of the card and pass without a message.
    const std::string cards =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:lee@example.org\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nORG:Acme Widgets\r\nTITLE:Sales\r\nTEL;TYPE=work:800-555-0000\r\n"
        "TEL;TYPE=fax:800-555-0001\r\nADR:;;1 Main St;Albany;New York;12207;USA\r\nPRODID:-//Phone//EN\r\n"
        "REV:20260101T000000Z\r\nUID:x\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:only a note\r\nEMAIL:\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nEMAIL;TYPE=home:jane@example.org\r\n"
        "EMAIL;TYPE=work:jane@work.example\r\nBDAY:1990-01-01\r\nX-\x1b[2J:x\r\nEND:VCARD\r\n";
    ASSERT_EQ(vcard(cards), 0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "lee@example.org"}),
                                            recordOf({"", "Acme Widgets", "1 Main St", "", "Albany", "NY", "12207", "800-555-0000"}),
                                            recordOf({"", "Doe, Jane"})}));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.vcf:5: card 2: skipped, nothing the book can hold (no name, phone or address)",
                            "in.vcf:19: card 4: skipped, nothing the book can hold (no name, phone or address)",
                            "in.vcf: TITLE on 1 card: not kept (the book has no field for it)",
                            "in.vcf: a second TEL on 1 card: not kept (the book holds one phone)",
                            "in.vcf: ADR country on 1 card: not kept (the book has no field for it)",
                            "in.vcf: EMAIL on 1 card: not kept (the book has no field for it)",
                            "in.vcf: BDAY on 1 card: not kept (the book has no field for it)",
                            "in.vcf: X-\\033[2J on 1 card: not kept (the book has no field for it)",
                            "BOOK.ADR: 3 cards added, 2 skipped; 0 texts cut, 0 characters replaced"}));
    // An empty row, and a book's own blank record, are skipped all the same.
    messages.clear();
    ExportOptions csv;
    csv.format = Format::Csv;
    ASSERT_EQ(import(interchange::exportRecords("B.ADR", {recordOf({}), recordOf({"", "Lee"})}, csv) + ",,,,,,,,\r\n"), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv:2: row 1: skipped, nothing the book can hold (no name, phone or address)",
                            "in.csv:4: row 3: skipped, nothing the book can hold (no name, phone or address)",
                            "BOOK.ADR: 1 row added, 2 skipped; 0 texts cut, 0 characters replaced"}));
    messages.clear();
    // A blank record is exported as a card with an empty FN, which holds nothing to add. The
    // import counts as a success, and no book is created for it.
    EXPECT_EQ(vcard(interchange::exportRecords("B.ADR", {recordOf({})}, ExportOptions{}), "NONE.ADR"), 0);
    EXPECT_FALSE(fileExists("NONE.ADR"));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.vcf:1: card 1: skipped, nothing the book can hold (no name, phone or address)",
                            "in.vcf: no card to add; NONE.ADR left as it was"}));
}

TEST_F(Import, EightBitTextWithoutACharsetIsReadAsWindows1252AndSaidOnce) {
    ASSERT_EQ(vcard("BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Jos\xE9\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ren\xE9\r\nNOTE:caf\xE9\r\nEND:VCARD\r\n"),
              0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Jos\x82"}), recordOf({"", "Ren\x82", "", "", "", "", "", "", "caf\x82"})}));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.vcf:3: 8-bit text that names no charset read as Windows-1252 (first here)",
                            "BOOK.ADR: 2 cards added; 0 texts cut, 0 characters replaced"}));
    messages.clear();
    ASSERT_EQ(import("name,city\r\nM\xFCller,K\xF6ln\r\n", "CSV.ADR"), 0);
    EXPECT_EQ(readFile("CSV.ADR"), bookOf({recordOf({"", "M\x81ller", "", "", "K\x94ln"})}));
    EXPECT_EQ(messages[0], "in.csv:2: 8-bit text that names no charset read as Windows-1252 (first here)");
}

// What a phone's reader passes over is passed over here too: the line, row or
// block named, each card kept with what could be read of it.
TEST_F(Import, WhatCannotBeReadIsSkippedAndNamedAndTheRestTaken) {
    // Many of the cases below expect this same record. It shows that the readable part of the card
    // came through whole, with the name as FN gives it.
    const AddressRecord ann = recordOf({"", "Ann Lee", "", "", "", "", "", "555-0100"});
    struct Case {
        const char* name;
        std::string input;
        std::vector<AddressRecord> records;
        std::vector<std::string> messages;  // before the summary line
    } vcards[] = {
        {"a 2.1 address going on without a blank",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nADR;HOME:;;12 Elm Street\r\nSpringfield\r\nTEL:555-0100\r\nEND:VCARD\r\n",
         {recordOf({"", "Lee, Ann", "12 Elm Street", "", "", "", "", "555-0100"})},
         {"in.vcf:5: no colon in the line; line skipped"}},
        {"a comment and an FN alone",
         "# exported contacts\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN\r\nFN:Ann Lee\r\nTEL:555-0100\r\nEND:VCARD\r\n",
         {ann},
         {"in.vcf:1: no colon in the line; line skipped", "in.vcf:4: no colon in the line; line skipped"}},
        {"no END:VCARD at the end", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nTEL:555-0100\n", {ann},
         {"in.vcf:1: no END:VCARD for this card; read to the end of the file"}},
        {"no END:VCARD before the next card",
         "BEGIN:VCARD\nFN:Ann Lee\nTEL:555-0100\nBEGIN:VCARD\nFN:Bo\nEND:VCARD\n", {ann, recordOf({"", "Bo"})},
         {"in.vcf:1: no END:VCARD for this card; read up to the BEGIN:VCARD on line 4"}},
        {"a card in an AGENT",
         "BEGIN:VCARD\nVERSION:2.1\nFN:Ann Lee\nAGENT:\nBEGIN:VCARD\nVERSION:2.1\nFN:Her Assistant\nTEL:555-0199\n"
         "END:VCARD\nTEL:555-0100\nEND:VCARD\n",
         {ann},
         {"in.vcf:5: a card inside the card that starts on line 1 (its AGENT); lines 5 to 9 skipped"}},
        {"VERSION first, no BEGIN", "VERSION:3.0\r\nFN:Ann Lee\r\nTEL:555-0100\r\nEND:VCARD\r\n", {ann},
         {"in.vcf:1: no BEGIN:VCARD before this VERSION; read as the start of a card"}},
        {"other blocks and lines outside the cards",
         "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\nX-TAG:a\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:Ann Lee\nTEL:555-0100\nEND:VEVENT\nEND:VCARD\n",
         {ann},
         {"in.vcf:1: BEGIN:VCALENDAR is not a card; lines 1 to 5 skipped", "in.vcf:6: X-TAG outside a card; line skipped",
          "in.vcf:7: END outside a card; line skipped", "in.vcf:11: END:VEVENT does not end a card; line skipped"}},
        {"an unknown charset, said once",
         "BEGIN:VCARD\nFN;CHARSET=BLABLA:Zo\xC3\xAB\nEND:VCARD\nBEGIN:VCARD\nFN;CHARSET=blabla:Ann Lee\nEND:VCARD\n",
         {recordOf({"", "Zo\x89"}), recordOf({"", "Ann Lee"})},
         {"in.vcf:2: unknown charset BLABLA read as if it named none (first here)"}},
        {"a charset name with a conversion option", "BEGIN:VCARD\nFN;CHARSET=UTF-16//IGNORE:Ann Lee\nEND:VCARD\n",
         {recordOf({"", "Ann Lee"})},
         {"in.vcf:2: unknown charset UTF-16//IGNORE read as if it named none (first here)"}},
        {"not UTF-8 where it says so: a quoted-printable value cut short",
         "BEGIN:VCARD\nVERSION:2.1\nFN:Ann Lee\nORG;CHARSET=UTF-8:M\xFC" "ller\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=C3\n"
         "END:VCARD\n",
         {recordOf({"", "Ann Lee", "", "", "", "", "", "", "caf?"})},
         {"in.vcf:4: 2 bytes not of the text's charset stored as \"?\" (first here)",
          "in.vcf: ORG on 1 card: not kept (the book has no field for it)"}},
        {"a byte Windows-1252 leaves undefined", "BEGIN:VCARD\nFN:Ann \x81 Lee\nEND:VCARD\n", {recordOf({"", "Ann ? Lee"})},
         {"in.vcf:2: 8-bit text that names no charset read as Windows-1252 (first here)",
          "in.vcf:2: 1 byte not of the text's charset stored as \"?\" (first here)"}},
        {"not the charset it names, and base64 text",
         "BEGIN:VCARD\nFN;CHARSET=SHIFT_JIS:\x81\nFN:Ann Lee\nNOTE;ENCODING=BASE64:aGk=\nTEL:555-0100\nEND:VCARD\n", {ann},
         {"in.vcf:2: FN is not SHIFT_JIS text; line skipped",
          "in.vcf:4: NOTE is base64-encoded, which a text field cannot take; line skipped"}},
        // What reaches the terminal: control characters escaped, a short piece of the line.
        {"control characters and a long line",
         "BEGIN:\x1b]0;title\x07\nEND:\x1b]0;title\x07\nBEGIN:" + std::string(300, 'x') + "\nEND:" + std::string(300, 'x') +
             "\nBEGIN:VCARD\rFN:Ann Lee\rTEL:555-0100\rEND:VCARD\r",
         {ann},
         {"in.vcf:1: BEGIN:\\033]0;title\\007 is not a card; lines 1 to 2 skipped",
          "in.vcf:3: BEGIN:" + std::string(60, 'x') + "... is not a card; lines 3 to 4 skipped"}},
    };
    for (const Case& c : vcards) {
        SCOPED_TRACE(c.name);
        ::unlink("BOOK.ADR");
        messages.clear();
        ASSERT_EQ(vcard(c.input), 0) << testing::PrintToString(messages);
        EXPECT_EQ(readFile("BOOK.ADR"), bookOf(c.records));
        ASSERT_FALSE(messages.empty());
        // The last message is the summary and is left out of the comparison. The check before
        // makes sure that there is one, since end() - 1 on an empty list is not valid.
        EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.end() - 1), c.messages);
    }
    // Fields past the header are harmless as long as they are empty: "Di,3,," has four fields for
    // two headings and is taken. "Bo,1,2" has a value for which no column exists, and "Cy" has a
    // field too few, so it is unclear what belongs where and the rows are skipped. The rows around
    // them are still added.
    const Case rows[] = {
        // Thunderbird ends each row with a comma.
        {"one empty field past the header",
         "First Name,Last Name,Primary Email,Home Phone,Notes\r\nAnn,Lee,,555-0100,,\r\nBo,,,,,\r\n",
         {recordOf({"", "Lee, Ann", "", "", "", "", "", "555-0100"}), recordOf({"", "Bo"})},
         {}},
        {"a field too many or too few",
         "name,phone\nAnn Lee,555-0100\nBo,1,2\nCy\nDi,3,,\n",
         {ann, recordOf({"", "Di", "", "", "", "", "", "3"})},
         {"in.csv:3: 3 fields where the header has 2; row skipped", "in.csv:4: 1 fields where the header has 2; row skipped"}},
        {"8-bit text with a byte Windows-1252 leaves undefined", "name,city\nAnn \x81,K\xF6ln\n",
         {recordOf({"", "Ann ?", "", "", "K\x94ln"})},
         {"in.csv:2: 8-bit text that names no charset read as Windows-1252 (first here)",
          "in.csv:2: 1 byte not of the text's charset stored as \"?\" (first here)"}},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        ::unlink("BOOK.ADR");
        messages.clear();
        ASSERT_EQ(import(c.input), 0) << testing::PrintToString(messages);
        EXPECT_EQ(readFile("BOOK.ADR"), bookOf(c.records));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.end() - 1), c.messages);
    }
    // A flood of them: the first hundred named, the others counted.
    messages.clear();
    ::unlink("BOOK.ADR");
    std::string flood;
    for (int i = 0; i < 150; ++i) flood += "#\n";
    ASSERT_EQ(vcard(flood + "BEGIN:VCARD\nFN:Ann Lee\nEND:VCARD\n"), 0);
    // 100 named lines, one that counts the other 50, and the summary make 102 messages. The limit
    // keeps a file of the wrong kind from filling the terminal.
    ASSERT_EQ(messages.size(), 102u);
    EXPECT_EQ(messages[99], "in.vcf:100: no colon in the line; line skipped");
    EXPECT_EQ(messages[100], "in.vcf: 50 more skipped, each a line, row or block that cannot be read");
    // Bytes stored as "?" are counted with the characters replaced.
    messages.clear();
    ::unlink("BOOK.ADR");
    // \xFF cannot occur in UTF-8, which the property claims to be. The name is kept with a
    // question mark in its place.
    ASSERT_EQ(vcard("BEGIN:VCARD\nFN;CHARSET=UTF-8:Ann \xFF\nEND:VCARD\n"), 0);
    EXPECT_EQ(messages.back(), "BOOK.ADR: 1 card added; 0 texts cut, 1 character replaced");
}

// Nothing readable is refused as a file that cannot be read at all: one line.
TEST_F(Import, AFileWithNothingReadableIsRefusedInOneLine) {
    // The result is 1 here, unlike for an empty input, because there was content and none of it
    // could be used. The single message names the first cause and counts the other, so no separate
    // lines for the skipped text come before it.
    EXPECT_EQ(vcard("# contacts\nFN Ann Lee\n"), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.vcf: no card could be read (line 1: no colon in the line, and 1 more); BOOK.ADR left as it was"}));
    messages.clear();
    EXPECT_EQ(import("name,phone\nAnn,1,2\n"), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{"in.csv: no row could be read (line 2: 3 fields where the header has 2); "
                                                  "BOOK.ADR left as it was"}));
    // Neither refusal may leave an empty book behind.
    EXPECT_FALSE(fileExists("BOOK.ADR"));
}

// Outlook and Thunderbird separate by a semicolon where a comma is the
// decimal point, and some programs by a tab: known from the header row.
TEST_F(Import, TheSeparatorIsKnownFromTheHeaderRow) {
    // The same table is read with each separator. The quoted comment holds a semicolon and a tab,
    // which must not split it even where that character is the separator. The tab becomes a blank
    // when the text is converted to PC characters.
    for (const char* sep : {",", ";", "\t"}) {
        SCOPED_TRACE(testing::PrintToString(sep));
        const std::string s = sep;
        ::unlink("BOOK.ADR");
        messages.clear();
        ASSERT_EQ(import("Name" + s + "Phone" + s + "Notes\r\n\"Lee, Ann\"" + s + "555-0100" + s + "\"a;b\tc\"\r\n"), 0)
            << testing::PrintToString(messages);
        EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Lee, Ann", "", "", "", "", "", "555-0100", "a;b c"})}));
    }
    // A heading with a comma in it, semicolons between: the semicolon cuts more known columns.
    ::unlink("BOOK.ADR");
    // Cut at the semicolons, the header gives Last Name, First Name and Mobile Phone as known
    // columns. The bare comma in "Acme, Sales" then belongs to the value, and the row has four
    // fields like the header.
    ASSERT_EQ(import("\"Last Name\";\"Company, Dept\";First Name;Mobile Phone\r\nLee;Acme, Sales;Ann;555\r\n"), 0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Lee, Ann", "", "", "", "", "", "555"})}));
}

// Google joins the values of one label in a cell, " ::: " between them.
TEST_F(Import, GooglesJoinedValuesKeepTheFirstAndNameTheOthers) {
    // Each cell is cut at the joiner and its first value kept, so street and city both come from
    // the first address. A later value is reported by its kind: the street and the city each hold
    // a second one, yet they give a single message on one row.
    const std::string csv =
        csvOf(kGoogleCurrent, {{{"First Name", "Gianna"}, {"Phone 1 - Label", "Mobile"},
                                {"Phone 1 - Value", "+39 333 123 4567 ::: +39 333 765 4321"},
                                {"Address 1 - Street", "Via Roma 1 ::: Via Po 2"}, {"Address 1 - City", "Torino ::: Asti"}},
                               {{"Organization Name", "Acme ::: Widgets"}, {"E-mail 1 - Value", "a@x.example ::: b@x.example"}}});
    ASSERT_EQ(import(csv), 0);
    EXPECT_EQ(readFile("BOOK.ADR"), bookOf({recordOf({"", "Gianna", "Via Roma 1", "", "Torino", "", "", "+39 333 123 4567"}),
                                            recordOf({"", "Acme"})}));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "in.csv: a second phone on 1 row: not kept (the book holds one phone)",
                            "in.csv: a second address on 1 row: not kept (the book holds one address)",
                            "in.csv: company on 1 row: not kept (the book has no field for it)",
                            "in.csv: e-mail on 1 row: not kept (the book has no field for it)",
                            "BOOK.ADR: 2 rows added; 0 texts cut, 0 characters replaced"}));
}

TEST_F(Import, StatesAndProvincesByNameBecomeTheirPostalAbbreviations) {
    // The names are matched in any case and without the blanks around them, so " Québec " gives
    // QC. "ny" already fits the field and is kept as typed, in small letters.
    ASSERT_EQ(import("name,state\r\nA,New York\r\nB,ontario\r\nC, Québec \r\nD,District of Columbia\r\nE,ny\r\n"
                     "F,NEWFOUNDLAND AND LABRADOR\r\n"),
              0);
    EXPECT_EQ(readFile("BOOK.ADR"),
              bookOf({recordOf({"", "A", "", "", "", "NY"}), recordOf({"", "B", "", "", "", "ON"}),
                      recordOf({"", "C", "", "", "", "QC"}), recordOf({"", "D", "", "", "", "DC"}),
                      recordOf({"", "E", "", "", "", "ny"}), recordOf({"", "F", "", "", "", "NL"})}));
    // Any other region is named, as a text too long for its field.
    messages.clear();
    // Bavaria is not in the list of names, so it keeps its seven characters and the import is
    // refused for a field that holds two. It is not cut to "Ba", which would say nothing.
    EXPECT_EQ(import("name,state\r\nG,Bavaria\r\n", "OTHER.ADR"), 1);
    EXPECT_EQ(messages[0], "in.csv:2: row 1 (G): state \"Bavaria\" is 7 characters long, the field holds 2");
}

// The cap is counted as the rows come: the rest of the input is never read.
TEST_F(Import, ReadingStopsAtTheCap) {
    // The 251st row passes the cap. After it comes a quote that is not closed, which would be
    // reported as malformed if the reader got that far, so the message about the cap shows that
    // reading stopped before it.
    std::string rows = "name\n";
    for (int i = 0; i < 251; ++i) rows += "X\n";
    EXPECT_EQ(import(rows + "\"never read\n"), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "BOOK.ADR: nothing imported: in.csv holds more than 250 rows to add, and a book holds 250 at most"}));
    EXPECT_FALSE(fileExists("BOOK.ADR"));
}

TEST(Find, MatchesLikeLocate) {
    TempDir dir;
    // The records are numbered from 1 in the order of the book. In the second one "SMITHY" stands
    // in the code and not in the name, which tells a search of several fields from one that looks
    // at names alone.
    writeFile("B.ADR", bookOf({recordOf({"JS", "Smith, John", "", "", "", "", "", "555-0100"}),
                               recordOf({"SMITHY", "Lloyd"}), recordOf({"", "JOHN SMITH"}),
                               recordOf({"", "Smythe, Lee", "", "", "", "", "", "1"})}));
    // Each line gives the book, the record's number, the name and the phone, with tabs between
    // them and an empty phone at the end if there is none. A blank in the search text counts: "
    // SMITH" finds JOHN SMITH, where a blank comes before the word, but not "Smith, John". An
    // empty text matches each record. By sound, Lee reduces to L, which is found in Lloyd and in
    // Smythe, Lee.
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
        // The function returns the number of records found and writes one line for each, so the
        // two have to agree. Zero comes with an empty output.
        EXPECT_EQ(found, static_cast<int>(std::count(out.begin(), out.end(), '\n'))) << c.text;
    }
}

// Any case, for every letter that the PC set holds in both cases, and for a
// capital it lacks when it holds the small letter (Ë finds ë).
TEST(Find, AnyCaseHoldsForEveryLetterPairOfThePcSet) {
    TempDir dir;
    // The book's texts are given as PC codes while the search texts are UTF-8, so a match needs
    // the conversion as well as the folding of case. "\x87" is split from "a va" because the a
    // would be read as another hex digit.
    writeFile("B.ADR", bookOf({recordOf({"", "M\x81ller"}), recordOf({"", "Zo\x89"}), recordOf({"\x90T\x90", "\x87" "a va"}),
                               recordOf({"", "\xE5igma \xED"}), recordOf({"", "\x8F\x92\x99\xA5"}),
                               recordOf({"", "\xE2" "amma"})}));
    // The PC set has ë but no Ë, so ZOË has to be compared by its small letter. For gamma it holds
    // the capital alone: Γ finds it and γ finds nothing. Ignoring case does not mean ignoring
    // accents, so ZOE does not find Zoë.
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
        // The empty braces are the default options, which compare the text itself and not its
        // sound.
        interchange::findInBook(c.text, "B.ADR", {}, out);
        std::string numbers;
        // "B.ADR" and its tab are six characters, and the record's number runs from there to the
        // next tab. The numbers are joined without a separator, which stays readable because each
        // case expects one record at most.
        for (std::size_t at = 0; (at = out.find("B.ADR\t", at)) != std::string::npos; at += 6)
            numbers += out.substr(at + 6, out.find('\t', at + 6) - at - 6);
        EXPECT_EQ(numbers, c.numbers) << c.text;
    }
}

}  // namespace
