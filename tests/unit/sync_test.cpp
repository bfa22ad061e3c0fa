// A book and a vdir kept in step: the card file rewritten property by
// property, and the sync's rules on a real book and a real folder of cards.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/records.h"
#include "sync/card.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "sync/vdir.h"

namespace {

using storage::AddressRecord;
using storage::Field;
using testsupport::bookOf;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::TempDir;
using testsupport::writeFile;
using vdirsync::CardFile;
using vdirsync::Options;
using vdirsync::Prefer;
using vdirsync::Report;

constexpr vdirsync::Fields bit(int field) { return 1u << field; }

// A card as a phone keeps it, with line feeds as the server hands it out:
// much the book has no field for, two phones and two addresses.
const std::string kPhoneCard =
    "BEGIN:VCARD\n"
    "VERSION:3.0\n"
    "PRODID:-//Phone//EN\n"
    "UID:kim-1\n"
    "FN:Kim Lee\n"
    "N:Lee;Kim;Q.;Dr.;\n"
    "NICKNAME:KL,Kimmy\n"
    "ORG:Acme Widgets;Sales\n"
    "EMAIL;TYPE=home:kim@example.org\n"
    "TEL;TYPE=home:555-1111\n"
    "TEL;TYPE=cell,pref:555-0199\n"
    "ADR;TYPE=work:;;1 Works Road;Mill Town;;;\n"
    "ADR;TYPE=home,pref:;Flat 2;12 Elm Street;Springfield;OR;97477;USA\n"
    "BDAY:1980-02-29\n"
    "NOTE:met at the fair\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDA\n"
    " UTFhcYGRo=\n"
    "item1.X-ABLABEL:Gym\n"
    "END:VCARD\n";
// Its N has a family and a given name: the book holds "Family, Given".
const AddressRecord kKim =
    recordOf({"KL", "Lee, Kim Q.", "12 Elm Street", "Flat 2", "Springfield", "OR", "97477", "555-0199", "met at the fair"});

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& lines) {
    for (const auto& [from, to] : lines) {
        const auto at = text.find(from + "\n");
        if (at == std::string::npos) throw std::runtime_error("no line " + from);
        text.replace(at, from.size() + 1, to.empty() ? "" : to + "\n");
    }
    return text;
}

std::vector<std::string> shown(const std::string& book) { return testsupport::recordLines(book); }

// The cards' new names are random: what they hold is compared without their order.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ASCII as UTF-16LE with its byte-order mark, as some Windows programs write cards.
std::string utf16le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c);
        out += '\0';
    }
    return out;
}

TEST(CardFile, MapsAsImportDoes) {
    EXPECT_EQ(bookOf({CardFile(kPhoneCard, "kim.vcf").record()}), bookOf({kKim}));
    EXPECT_EQ(CardFile(kPhoneCard, "kim.vcf").uid(), "kim-1");
    // Texts cut to their fields, and a character the PC set lacks as "?".
    EXPECT_EQ(bookOf({CardFile("BEGIN:VCARD\r\nFN:Alexandra Katharina Lüdenscheidt\r\n"
                               "NOTE:5 € a month\r\nEND:VCARD\r\n",
                               "a.vcf")
                          .record()}),
              bookOf({recordOf({"", "Alexandra Katharina L\x81" "den", "", "", "", "", "", "", "5 ? a month"})}));
    for (const char* notOneCard : {"", "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n",
                                   "BEGIN:VCARD\nFN:A\n"})
        EXPECT_THROW(CardFile(notOneCard, "x.vcf"), interchange::InputError) << notOneCard;
}

TEST(CardFile, AChangedFieldRewritesOnlyTheLinesOfItsProperty) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> fields;            // set in the record
        std::vector<std::pair<std::string, std::string>> lines;  // line before, after ("" gone)
        bool mapsBack = true;  // false: another of the card's values shows through
    } cases[] = {
        // The phone the book shows is the preferred one; the other stays.
        {"phone", {{Field::Phone, "555-7777"}}, {{"TEL;TYPE=cell,pref:555-0199", "TEL;TYPE=cell,pref:555-7777"}}},
        {"phone blank", {{Field::Phone, ""}}, {{"TEL;TYPE=cell,pref:555-0199", ""}}, false},
        // Family and given name follow, the title stays; the middle name
        // went with the given name that ended with it.
        {"name", {{Field::Name, "Park, Jo"}}, {{"FN:Kim Lee", "FN:Dr. Jo Park"}, {"N:Lee;Kim;Q.;Dr.;", "N:Park;Jo;;Dr.;"}}},
        {"code", {{Field::Code, "JP"}}, {{"NICKNAME:KL,Kimmy", "NICKNAME:JP,Kimmy"}}},
        {"code blank", {{Field::Code, ""}}, {{"NICKNAME:KL,Kimmy", "NICKNAME:Kimmy"}}, false},
        {"city",
         {{Field::City, "Salem"}},
         {{"ADR;TYPE=home,pref:;Flat 2;12 Elm Street;Springfield;OR;97477;USA",
           "ADR;TYPE=home,pref:;Flat 2;12 Elm Street;Salem;OR;97477;USA"}}},
        // The country is not the book's: it stays with the address.
        {"address blank",
         {{Field::Address1, ""}, {Field::Address2, ""}, {Field::City, ""}, {Field::State, ""}, {Field::Zip, ""}},
         {{"ADR;TYPE=home,pref:;Flat 2;12 Elm Street;Springfield;OR;97477;USA", "ADR;TYPE=home,pref:;;;;;;USA"}}},
        {"comment", {{Field::Comment, "moved; new job"}}, {{"NOTE:met at the fair", "NOTE:moved\\; new job"}}},
        {"comment blank", {{Field::Comment, ""}}, {{"NOTE:met at the fair", ""}}},
    };
    for (const Case& c : cases) {
        AddressRecord record = kKim;
        vdirsync::Fields changed = 0;
        for (const auto& [field, value] : c.fields) {
            record.setField(field, value);
            changed |= bit(field);
        }
        const std::string out = CardFile(kPhoneCard, "in.vcf").withFields(record, changed).bytes();
        EXPECT_EQ(out, replaced(kPhoneCard, c.lines)) << c.name;
        if (c.mapsBack) {
            EXPECT_EQ(shown(bookOf({CardFile(out, "out.vcf").record()})), shown(bookOf({record}))) << c.name;
        }
    }
}

// A name changed in the book: N and FN by the rule export writes, N's
// middle names kept where the new given names still end with them, its
// title and suffix while the name is a person's and does not spell them out.
TEST(CardFile, ANameChangedInTheBookFollowsTheNameRule) {
    struct Case {
        std::string n;     // the card's N, FN "Dr. Jon Q. Smith Jr." beside it
        std::string name;  // the book's new name, PC characters
        std::string fn, newN;  // "" gone
    } cases[] = {
        {"N:Smith;Jon;;;", "Smyth, Jon", "FN:Jon Smyth", "N:Smyth;Jon;;;"},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Smyth, Jon Q.", "FN:Dr. Jon Q. Smyth Jr.", "N:Smyth;Jon;Q.;Dr.;Jr."},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Smyth, Jon", "FN:Dr. Jon Smyth Jr.", "N:Smyth;Jon;;Dr.;Jr."},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Smith, Joan Q.", "FN:Dr. Joan Q. Smith Jr.", "N:Smith;Joan;Q.;Dr.;Jr."},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Smith, Jon R.", "FN:Dr. Jon R. Smith Jr.", "N:Smith;Jon R.;;Dr.;Jr."},
        // Given names would end in a comma without it: the middle name stays with them.
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Smith, Jon, Q.", "FN:Dr. Jon\\, Q. Smith Jr.", "N:Smith;Jon\\, Q.;;Dr.;Jr."},
        // Spelled out in the new name, a title or suffix is not said twice.
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Smith, Dr. Jon Q.", "FN:Dr. Jon Q. Smith Jr.", "N:Smith;Dr. Jon;Q.;;Jr."},
        {"N:Smith;Jon;;Dr.;Jr.", "Smith, Jon Jr.", "FN:Dr. Jon Jr. Smith", "N:Smith;Jon Jr.;;Dr.;"},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "M\x81ller, J\x81rgen", "FN:Dr. Jürgen Müller Jr.", "N:Müller;Jürgen;;Dr.;Jr."},
        // A firm's or a single name: as it is, nothing of the person's kept.
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Acme Widgets", "FN:Acme Widgets", "N:Acme Widgets;;;;"},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "Jon Smyth", "FN:Jon Smyth", "N:Jon Smyth;;;;"},
        {"N:Smith;Jon;Q.;Dr.;Jr.", "", "FN:", ""},
        // Parts past the fifth, and the escapes of those kept, as they were.
        {"N:Smith;Jon;Q.\\, R.;Dr.;Jr.;x", "Smyth, Jon Q., R.", "FN:Dr. Jon Q.\\, R. Smyth Jr.",
         "N:Smyth;Jon;Q.\\, R.;Dr.;Jr.;x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n + " to " + c.name);
        const std::string card = "BEGIN:VCARD\nVERSION:3.0\nUID:s\nFN:Dr. Jon Q. Smith Jr.\n" + c.n + "\nTEL:1\nEND:VCARD\n";
        const AddressRecord record = recordOf({"", c.name, "", "", "", "", "", "1"});
        const CardFile out = CardFile(card, "in.vcf").withFields(record, bit(Field::Name));
        EXPECT_EQ(out.bytes(), replaced(card, {{"FN:Dr. Jon Q. Smith Jr.", c.fn}, {c.n, c.newN}}));
        // Read back, the card is the book's name, as the other computer's book takes it.
        EXPECT_EQ(out.record().field(Field::Name), record.field(Field::Name));
    }
    // A second N, which a card should not have, follows too: it would show through.
    const std::string twice = "BEGIN:VCARD\nVERSION:3.0\nFN:Kim Lee\nN:Lee;Kim;;;\nN;PREF=1:Lee;Kimberly;;;\nEND:VCARD\n";
    const CardFile acme =
        CardFile(twice, "in.vcf").withFields(recordOf({"", "Acme Widgets"}), bit(Field::Name));
    EXPECT_EQ(acme.bytes(), "BEGIN:VCARD\nVERSION:3.0\nFN:Acme Widgets\nN:Acme Widgets;;;;\n"
                            "N;PREF=1:Acme Widgets;;;;\nEND:VCARD\n");
    EXPECT_EQ(storage::trimRight(acme.record().field(Field::Name)), "Acme Widgets");
    // A card without N gets one.
    const std::string bare = "BEGIN:VCARD\nVERSION:4.0\nFN:Jon\nEND:VCARD\n";
    EXPECT_EQ(CardFile(bare, "in.vcf").withFields(recordOf({"", "Smyth, Jon"}), bit(Field::Name)).bytes(),
              "BEGIN:VCARD\nVERSION:4.0\nFN:Jon Smyth\nN:Smyth;Jon;;;\nEND:VCARD\n");
}

// A 2.1 card stays one that 2.1 readers take: a value that is not ASCII
// names its charset, and one a plain line cannot carry is quoted-printable.
// 3.0 and 4.0 cards are UTF-8 as they are.
TEST(CardFile, ARewrittenLineIsWrittenAsItsCardsVersionReadsIt) {
    struct Case {
        const char* name;
        std::string version;
        std::vector<std::pair<int, std::string>> fields;         // PC characters
        std::vector<std::pair<std::string, std::string>> lines;  // line before, after
    } cases[] = {
        {"2.1 name", "2.1", {{Field::Name, "M\x81ller, J\x81rgen"}},
         {{"N:Muller;Jurgen;;;", "N;CHARSET=UTF-8:Müller;Jürgen;;;"}, {"FN:Jurgen Muller", "FN;CHARSET=UTF-8:Jürgen Müller"}}},
        {"2.1 ASCII name", "2.1", {{Field::Name, "Miller, Jurgen"}},
         {{"N:Muller;Jurgen;;;", "N:Miller;Jurgen;;;"}, {"FN:Jurgen Muller", "FN:Jurgen Miller"}}},
        // Readers trim a blank at the end of a value.
        {"2.1 leading blank", "2.1", {{Field::Comment, "  indented"}},
         {{"NOTE:hi", "NOTE;ENCODING=QUOTED-PRINTABLE:=20 indented"}}},
        // Not folded: 2.1 folds only at a blank, and keeps it.
        {"2.1 long", "2.1",
         {{Field::Address1, "Hauptstra\xE1" "e 5 Hinterhaus"}, {Field::Address2, "Dritter Stock links"},
          {Field::City, "Berlin-Kreuzberg"}, {Field::Zip, "10115"}},
         {{"NOTE:hi",
           "NOTE:hi\r\nADR;CHARSET=UTF-8:;Dritter Stock links;Hauptstraße 5 Hinterhaus;Berlin-Kreuzberg;;10115;"}}},
        {"2.1 quoted-printable", "2.1", {{Field::Comment, " Gen\x8Ave = Genf"}},
         {{"NOTE:hi", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=20Gen=C3=A8ve =3D Genf"}}},
        {"2.1 equals sign", "2.1", {{Field::Comment, "1 = 2 \x81" "ber"}},
         {{"NOTE:hi", "NOTE;CHARSET=UTF-8:1 = 2 über"}}},
        {"2.1 kept TEL", "2.1", {{Field::Phone, "+49 170 7654321"}},
         {{"TEL;CELL:+49 170 1234567", "TEL;CELL:+49 170 7654321"}}},
        {"3.0 name", "3.0", {{Field::Name, "M\x81ller, J\x81rgen"}},
         {{"N:Muller;Jurgen;;;", "N:Müller;Jürgen;;;"}, {"FN:Jurgen Muller", "FN:Jürgen Müller"}}},
        {"4.0 name", "4.0", {{Field::Name, "M\x81ller, J\x81rgen"}},
         {{"N:Muller;Jurgen;;;", "N:Müller;Jürgen;;;"}, {"FN:Jurgen Muller", "FN:Jürgen Müller"}}},
        // A 4.0 TEL is read as a tel: URI: a phone that begins so keeps its own.
        {"4.0 phone", "4.0", {{Field::Phone, "tel:555"}}, {{"TEL;CELL:+49 170 1234567", "TEL;CELL:tel:tel:555"}}},
        {"3.0 phone", "3.0", {{Field::Phone, "tel:555"}}, {{"TEL;CELL:+49 170 1234567", "TEL;CELL:tel:555"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = "BEGIN:VCARD\r\nVERSION:" + c.version +
                                 "\r\nN:Muller;Jurgen;;;\r\nFN:Jurgen Muller\r\nTEL;CELL:+49 170 1234567\r\n"
                                 "NOTE:hi\r\nEND:VCARD\r\n";
        AddressRecord record = recordOf({"", "Muller, Jurgen", "", "", "", "", "", "+49 170 1234567", "hi"});
        vdirsync::Fields changed = 0;
        for (const auto& [field, value] : c.fields) {
            record.setField(field, value);
            changed |= bit(field);
        }
        const CardFile out = CardFile(card, "in.vcf").withFields(record, changed);
        std::string expected = card;
        for (const auto& [from, to] : c.lines) expected.replace(expected.find(from + "\r\n"), from.size(), to);
        EXPECT_EQ(out.bytes(), expected);
        EXPECT_EQ(shown(bookOf({out.record()})), shown(bookOf({record})));
    }
}

TEST(CardFile, MissingPropertiesAreAddedAndOldEncodingsDropped) {
    // vCard 2.1 with a quoted-printable name in another charset, CR LF line ends.
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:j\r\nFN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:J=FCrgen\r\n"
                             "TEL;HOME:111\r\nTEL;WORK;PREF:222\r\nEND:VCARD\r\n";
    const AddressRecord record = recordOf({"JW", "J\x81rgen Weber", "", "", "", "", "", "333", "hi"});
    const std::string out = CardFile(card, "in.vcf").withFields(record, vdirsync::kAllFields).bytes();
    // A name without a comma is a single name, as it is; the card stays 2.1.
    EXPECT_EQ(out, "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:j\r\nFN;CHARSET=UTF-8:Jürgen Weber\r\nTEL;HOME:111\r\n"
                   "TEL;WORK;PREF:333\r\nNICKNAME:JW\r\nN;CHARSET=UTF-8:Jürgen Weber;;;;\r\nNOTE:hi\r\nEND:VCARD\r\n");
    // The parts a change keeps are taken out of their old encoding.
    const std::string latin1 = "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;Hans;;Dr.=20=\r\n"
                               "med.;\r\nEND:VCARD\r\n";
    const CardFile weber =
        CardFile(latin1, "in.vcf").withFields(recordOf({"", "Weber, J\x81rgen"}), bit(Field::Name));
    EXPECT_EQ(weber.bytes(), "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:Weber;Jürgen;;Dr. med.;\r\n"
                             "FN;CHARSET=UTF-8:Dr. med. Jürgen Weber\r\nEND:VCARD\r\n");
    EXPECT_EQ(storage::trimRight(weber.record().field(Field::Name)), "Weber, J\x81rgen");
    // Readers join a line that ends in "=" to the next wherever the words
    // QUOTED-PRINTABLE stand before its colon: such a group or parameter goes.
    const std::string named = "BEGIN:VCARD\r\nVERSION:3.0\r\nQUOTED-PRINTABLE.FN;X-QUOTED-PRINTABLE-OLD=1;TYPE=x:Old\r\n"
                              "TEL:1\r\nEND:VCARD\r\n";
    const CardFile equals = CardFile(named, "in.vcf").withFields(recordOf({"", "Weber="}), bit(Field::Name));
    EXPECT_EQ(equals.bytes(), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;TYPE=x:Weber=\r\nTEL:1\r\nN:Weber=;;;;\r\nEND:VCARD\r\n");
    EXPECT_EQ(storage::trimRight(equals.record().field(Field::Name)), "Weber=");
    // A long line is folded with the card's own line ends.
    const std::string lf = "BEGIN:VCARD\nVERSION:3.0\nFN:A\nNOTE;LANGUAGE=en;X-SOURCE=a-source-long-enough:x\nEND:VCARD\n";
    const AddressRecord note = recordOf({"", "A", "", "", "", "", "", "", std::string(45, 'n')});
    EXPECT_EQ(CardFile(lf, "in.vcf").withFields(note, bit(Field::Comment)).bytes(),
              "BEGIN:VCARD\nVERSION:3.0\nFN:A\nNOTE;LANGUAGE=en;X-SOURCE=a-source-long-enough:" + std::string(28, 'n') +
                  "\n " + std::string(17, 'n') + "\nEND:VCARD\n");
}

// Every PC character, blanks inside and at the start, and the characters a
// card escapes: a card rewritten for the record maps as the card export
// writes for it.
TEST(CardFile, ARewrittenFieldHoldsWhatExportWrites) {
    std::vector<AddressRecord> records;
    for (int from = 0; from < 256;) {
        AddressRecord record = AddressRecord::blank();
        for (int f = 0; f < storage::kFieldCount && from < 256; ++f) {
            std::string text = f % 2 ? "  ;,\\" : "";
            while (text.size() < static_cast<std::size_t>(storage::kFields[f].width) && from < 256) text += static_cast<char>(from++);
            record.setField(f, text);
        }
        records.push_back(record);
    }
    records.push_back(recordOf({"", "Lee, Kim", "", "", "", "", "97477"}));  // one address field alone
    for (const char* version : {"3.0", "4.0"}) {
        const std::string card = std::string("BEGIN:VCARD\r\nVERSION:") + version + "\r\nUID:u\r\nFN:x\r\nEND:VCARD\r\n";
        for (const AddressRecord& record : records) {
            const CardFile exported(vdirsync::newCard(record, "u", "HOME.ADR"), "new.vcf");
            const CardFile rewritten = CardFile(card, "in.vcf").withFields(record, vdirsync::kAllFields);
            EXPECT_EQ(shown(bookOf({rewritten.record()})), shown(bookOf({exported.record()})))
                << version << " " << shown(bookOf({record}))[0];
        }
    }
}

TEST(CardFile, TheLineChangedIsTheOneTheReaderTookTheFieldFrom) {
    struct Case {
        const char* name;
        std::string card;
        std::vector<std::pair<int, std::string>> fields;  // set in the record the card maps to
        std::string after;
    } cases[] = {
        // The phone of the lowest PREF, written as text.
        {"vCard 4.0 PREF",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nTEL;PREF=2:111\r\nTEL;PREF=1;VALUE=uri:tel:222\r\nEND:VCARD\r\n",
         {{Field::Phone, "333"}},
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nTEL;PREF=2:111\r\nTEL;PREF=1:333\r\nEND:VCARD\r\n"},
        {"a byte-order mark and CR line ends", "\xEF\xBB\xBF" "BEGIN:VCARD\rVERSION:3.0\rFN:Ann\rNOTE:old\rEND:VCARD\r",
         {{Field::Comment, "new"}, {Field::Code, "A"}},
         "\xEF\xBB\xBF" "BEGIN:VCARD\rVERSION:3.0\rFN:Ann\rNOTE:new\rNICKNAME:A\rEND:VCARD\r"},
        {"folded lines and a group",
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nitem1.TEL;TYPE=\"a:b\":55\n 5-1\nitem1.X-ABLABEL:Gym\nEND:VCARD\n",
         {{Field::Phone, "555-2"}},
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nitem1.TEL;TYPE=\"a:b\":555-2\nitem1.X-ABLABEL:Gym\nEND:VCARD\n"},
        // An address line cut to fit keeps the card's text when the other changes.
        {"an address line cut",
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nADR:;Building Seven\\, Floor Twelve;1 Oak Lane;Salem;OR;97301;\nEND:VCARD\n",
         {{Field::Address1, "2 Elm Road"}},
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nADR:;Building Seven\\, Floor Twelve;2 Elm Road;Salem;OR;97301;\nEND:VCARD\n"},
        // A box or a street of several lines was read into the two lines.
        {"a box", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nADR:PO Box 7;;1 Oak Lane\\nRear;Salem;;;\nEND:VCARD\n",
         {{Field::Address2, "Flat 3"}},
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nADR:;Flat 3;1 Oak Lane;Salem;;;\nEND:VCARD\n"},
        // An address from a label alone: a structured one takes its place.
        {"a label", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nLABEL;TYPE=home:1 Oak Lane\\nSalem\\, Oregon\nEND:VCARD\n",
         {{Field::Zip, "97301"}},
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nADR:;Salem\\, Oregon;1 Oak Lane;;;97301;\nEND:VCARD\n"},
    };
    for (const Case& c : cases) {
        const CardFile card(c.card, "in.vcf");
        AddressRecord record = card.record();
        vdirsync::Fields changed = 0;
        for (const auto& [field, value] : c.fields) {
            record.setField(field, value);
            changed |= bit(field);
        }
        const CardFile out = card.withFields(record, changed);
        EXPECT_EQ(out.bytes(), c.after) << c.name;
        EXPECT_EQ(shown(bookOf({out.record()})), shown(bookOf({record}))) << c.name;
    }
    // A card turned from UTF-16 is read, but its bytes are not the lines read.
    const std::string utf16 = utf16le(u"BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n");
    const CardFile wide(utf16, "wide.vcf");
    EXPECT_EQ(storage::trimRight(wide.record().field(Field::Name)), "Ann");
    EXPECT_THROW(wide.withFields(recordOf({"", "Bea"}), bit(Field::Name)), interchange::InputError);
}

struct Stamp {
    ino_t inode;
    timespec modified;
    bool operator==(const Stamp& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

class Sync : public ::testing::Test {
protected:
    TempDir dir;
    const std::string kBook = "HOME.ADR";
    const std::string kDir = "cards";

    Report sync(Options options = {}) {
        storage::OpenBook book;
        book.open(kBook);
        return vdirsync::run(book, kBook, kDir, options);
    }
    Report sync(Prefer prefer) {
        Options options;
        options.prefer = prefer;
        return sync(options);
    }
    std::vector<std::string> book() { return shown(readFile(kBook)); }
    // The whole book written by another program: the sync can no longer
    // trust its record numbers.
    void setBook(const std::vector<AddressRecord>& records) { writeFile(kBook, bookOf(records)); }
    // Record n written as rolvex writes it (Modify, Erase; Append past the end).
    void setRecord(int n, const AddressRecord& record) {
        storage::OpenBook book;
        book.open(kBook);
        book.file.write(n, record.bytes());
    }
    // Purge as rolvex does it: the erased records dropped, the sync states carried.
    void purge() {
        storage::OpenBook book;
        book.open(kBook);
        storage::FileReplacement rebuilt(kBook, "purging book", storage::Links::Follow, book.file.descriptor());
        storage::purgeErased(book.file, rebuilt, [](int) {});
    }
    void appendRecord(const AddressRecord& record) {
        storage::OpenBook book;
        book.open(kBook);
        book.file.write(book.lastRecord + 1, record.bytes());
    }
    // The one state of the book's sync with kDir.
    std::string statePath() { return vdirsync::statePath(kBook, dir.path() + "/" + kDir); }
    std::string path(const std::string& card) { return kDir + "/" + card; }
    void putCard(const std::string& name, const std::string& text) { writeFile(path(name), text); }
    std::map<std::string, std::string> cards() { return testsupport::cardFiles(kDir); }
    // What each card maps to, in the order of the files' names.
    std::vector<std::string> cardRecords() {
        std::vector<std::string> out;
        for (const auto& [name, text] : cards()) out.push_back(shown(bookOf({CardFile(text, name).record()}))[0]);
        return out;
    }
    // The file of the card that holds the record's name; "" for none.
    std::string cardOf(const AddressRecord& record) {
        for (const auto& [name, text] : cards()) {
            try {
                if (CardFile(text, name).record().field(Field::Name) == record.field(Field::Name)) return name;
            } catch (const interchange::InputError&) {
                // a card that cannot be read holds no one's name
            }
        }
        return "";
    }
    // Inode and modification time of every file of the book's and the cards' folder.
    std::map<std::string, Stamp> stamps() {
        std::map<std::string, Stamp> out;
        for (const std::string& folder : {std::string("."), kDir})
            for (const std::string& name : testsupport::directoryEntries(folder)) {
                struct stat st {};
                lstat((folder + "/" + name).c_str(), &st);
                out[folder + "/" + name] = {st.st_ino, st.st_mtim};
            }
        return out;
    }
    // A first sync of these records and cards.
    void start(const std::vector<AddressRecord>& records, const std::map<std::string, std::string>& with = {}) {
        setBook(records);
        mkdir(kDir.c_str(), 0700);
        for (const auto& [name, text] : with) putCard(name, text);
        const Report r = sync();
        ASSERT_EQ(r.outcome, vdirsync::Outcome::InStep) << r.problem;
        ASSERT_EQ(r.conflicts, 0);
    }
};

const AddressRecord kAnn = recordOf({"AN", "Ann North", "1 Oak Lane", "", "Salem", "OR", "97301", "555-0101"});
const AddressRecord kBob = recordOf({"BO", "Bob Olsen", "", "", "Portland", "OR", "", "555-0102", "cousin"});
const AddressRecord kCyd = recordOf({"", "Cyd Park", "", "", "", "", "", "555-0103"});

TEST_F(Sync, ARecordAddedInTheBookBecomesACard) {
    start({kAnn});
    const auto before = cards();
    appendRecord(kBob);
    const Report r = sync();
    EXPECT_EQ(r.counts(), "1 card written, 0 cards deleted, 0 records added, 0 records changed, 0 records erased, 0 conflicts");
    std::string made;
    for (const auto& [name, text] : cards())
        if (!before.count(name)) made = name;
    // A random UUID (version 4), which no other computer makes, and the file named by it.
    ASSERT_EQ(made.size(), 36u + 4u) << made;
    const std::string uid = made.substr(0, 36);
    EXPECT_EQ(uid[14], '4');
    EXPECT_NE(std::string("89ab").find(uid[19]), std::string::npos) << uid;
    EXPECT_NE(cards().at(made).find("\r\nUID:" + uid + "\r\n"), std::string::npos);
    EXPECT_EQ(cardRecords().size(), 2u);
    // Written as vdirsyncer writes: mode 0600, no temporary file left.
    struct stat st {};
    stat(path(made).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::directoryEntries(kDir).size(), 2u);
}

TEST_F(Sync, ARecordChangedInTheBookUpdatesItsOwnCardInPlace) {
    start({}, {{"kim.vcf", kPhoneCard}});
    ASSERT_EQ(book(), shown(bookOf({kKim})));
    // Modify, any field: the name and the code too.
    AddressRecord changed = kKim;
    changed.setField(Field::Code, "KP");
    changed.setField(Field::Name, "Park, Kim");
    changed.setField(Field::Phone, "555-7777");
    setRecord(1, changed);
    const Report r = sync();
    EXPECT_EQ(r.cardsWritten, 1);
    EXPECT_EQ(cards(), (std::map<std::string, std::string>{
                           {"kim.vcf", replaced(kPhoneCard, {{"FN:Kim Lee", "FN:Dr. Kim Park"},
                                                             {"N:Lee;Kim;Q.;Dr.;", "N:Park;Kim;;Dr.;"},
                                                             {"NICKNAME:KL,Kimmy", "NICKNAME:KP,Kimmy"},
                                                             {"TEL;TYPE=cell,pref:555-0199", "TEL;TYPE=cell,pref:555-7777"}})}}));
    EXPECT_EQ(book(), shown(bookOf({changed})));
}

// The card's mode is the user's: a rewrite keeps it, whatever the umask
// gives a new file, for each card of one sync.
TEST_F(Sync, ARewrittenCardKeepsItsMode) {
    const mode_t modes[] = {0600, 0644, 0400, 0640};
    std::map<std::string, std::string> with;
    std::vector<AddressRecord> records;
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        records.push_back(recordOf({"", "Lee, Kim " + std::to_string(i)}));
        with["kim" + std::to_string(i) + ".vcf"] = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Kim Lee " + std::to_string(i) +
                                                   "\r\nN:Lee;Kim " + std::to_string(i) + ";;;\r\nEND:VCARD\r\n";
    }
    start(records, with);
    for (std::size_t i = 0; i < std::size(modes); ++i)
        ASSERT_EQ(chmod(path("kim" + std::to_string(i) + ".vcf").c_str(), modes[i]), 0);
    for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
        const mode_t before = umask(mask);
        for (std::size_t i = 0; i < std::size(modes); ++i) {
            AddressRecord changed = records[i];
            changed.setField(Field::Phone, "555-" + std::to_string(mask) + std::to_string(i));
            setRecord(static_cast<std::int64_t>(i) + 1, changed);
        }
        EXPECT_EQ(sync().cardsWritten, static_cast<int>(std::size(modes)));
        umask(before);
        for (std::size_t i = 0; i < std::size(modes); ++i) {
            struct stat st {};
            ASSERT_EQ(stat(path("kim" + std::to_string(i) + ".vcf").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, modes[i]) << "umask " << mask << ", card " << i;
        }
    }
}

TEST_F(Sync, ARecordErasedInTheBookDeletesItsCard) {
    start({kAnn, kBob, kCyd});
    AddressRecord erased = kBob;
    erased.erase();
    setRecord(2, erased);
    const Report r = sync();
    EXPECT_EQ(r.cardsDeleted, 1);
    EXPECT_EQ(cardRecords().size(), 2u);
    EXPECT_EQ(cards().count(cardOf(kBob)), 0u);
    EXPECT_EQ(book().size(), 3u);
}

TEST_F(Sync, ACardAddedToTheFolderBecomesARecord) {
    start({kAnn});
    putCard("kim.vcf", kPhoneCard);
    const Report r = sync();
    EXPECT_EQ(r.recordsAdded, 1);
    EXPECT_EQ(book(), shown(bookOf({kAnn, kKim})));
    EXPECT_EQ(cards().at("kim.vcf"), kPhoneCard);
}

TEST_F(Sync, ACardChangedInTheFolderRewritesOnlyTheFieldsItChanged) {
    // The book's name was cut from the card's: it stays cut, and stays the
    // book's while the card's name is the same.
    const std::string card = replaced(kPhoneCard, {{"N:Lee;Kim;Q.;Dr.;", "N:Lee-Park;Kimberly Alexandra;;Dr.;"}});
    start({}, {{"kim.vcf", card}});
    AddressRecord record = kKim;
    record.setField(Field::Name, "Lee-Park, Kimberly Alexan");
    ASSERT_EQ(book(), shown(bookOf({record})));
    const std::string changed =
        replaced(card, {{"TEL;TYPE=cell,pref:555-0199", "TEL;TYPE=cell,pref:555-4242"},
                        {"EMAIL;TYPE=home:kim@example.org", "EMAIL;TYPE=home:kim@example.com"}});
    putCard("kim.vcf", changed);
    const Report r = sync();
    EXPECT_EQ(r.recordsChanged, 1);
    EXPECT_EQ(r.cardsWritten, 0);
    record.setField(Field::Phone, "555-4242");
    EXPECT_EQ(book(), shown(bookOf({record})));
    // Only the e-mail changes: no field of the book's.
    putCard("kim.vcf", replaced(changed, {{"EMAIL;TYPE=home:kim@example.com", "EMAIL;TYPE=work:kim@example.net"}}));
    const std::string before = readFile(kBook);
    EXPECT_FALSE(sync().changedAnything());
    EXPECT_EQ(readFile(kBook), before);
}

TEST_F(Sync, ATextCutToFitNeverFlowsBackUnlessChangedInTheBook) {
    const std::string card = replaced(kPhoneCard, {{"N:Lee;Kim;Q.;Dr.;", "N:Lee-Park;Kimberly Alexandra;;Dr.;"},
                                                   {"NOTE:met at the fair", "NOTE:日本 office"}});
    start({}, {{"kim.vcf", card}});
    AddressRecord record = CardFile(card, "kim.vcf").record();
    record.setField(Field::Code, "KAP");
    setRecord(1, record);
    sync();
    EXPECT_EQ(cards().at("kim.vcf"), replaced(card, {{"NICKNAME:KL,Kimmy", "NICKNAME:KAP,Kimmy"}}));
    record.setField(Field::Name, "Lee-Park, Kim");
    setRecord(1, record);
    sync();
    EXPECT_EQ(cards().at("kim.vcf"), replaced(card, {{"NICKNAME:KL,Kimmy", "NICKNAME:KAP,Kimmy"},
                                                     {"FN:Kim Lee", "FN:Dr. Kim Lee-Park"},
                                                     {"N:Lee-Park;Kimberly Alexandra;;Dr.;", "N:Lee-Park;Kim;;Dr.;"}}));
}

TEST_F(Sync, ACardDeletedFromTheFolderErasesItsRecordWithoutRemovingIt) {
    start({kAnn, kBob, kCyd});
    ASSERT_EQ(unlink(path(cardOf(kBob)).c_str()), 0);
    const Report r = sync();
    EXPECT_EQ(r.recordsErased, 1);
    AddressRecord erased = kBob;
    erased.erase();
    EXPECT_EQ(book(), shown(bookOf({kAnn, erased, kCyd})));
    // Erased stays erased, and asks for nothing more.
    EXPECT_FALSE(sync().changedAnything());
}

// Each contact the merge settles is one entry with its named state, its
// record and card, and the fields it carries; the dry run says them.
TEST_F(Sync, EachContactMergedHasItsNamedState) {
    using State = vdirsync::Contact::State;
    struct Expected {
        State state;
        std::string name;
        int record;
        bool ownCard;  // the card is the one of the record's own name before the change
        vdirsync::Fields toCard = 0, toRecord = 0;
    };
    // The card of a record with its NOTE, put in place of the one it has or before its end.
    const auto withNote = [&](const AddressRecord& record, const std::string& note) {
        std::string text = readFile(path(cardOf(record)));
        const auto at = text.find("\r\nNOTE:");
        if (at == std::string::npos) text.insert(text.find("END:VCARD"), "NOTE:" + note + "\r\n");
        else text.replace(at + 2, text.find("\r\n", at + 2) - at - 2, "NOTE:" + note);
        putCard(cardOf(record), text);
    };
    AddressRecord annMoved = kAnn;
    annMoved.setField(Field::City, "Eugene");
    AddressRecord bobErased = kBob;
    bobErased.erase();
    const std::string unreadable = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cyd Park\r\n";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<Expected> contacts;  // those the sync changes
        bool settles = true;             // a second sync finds nothing to do
    } cases[] = {
        {"a book change", [&] { setRecord(1, annMoved); },
         {{State::ToCard, "Ann North", 1, true, bit(Field::City)}}},
        {"a card change", [&] { withNote(kBob, "cousin, twice removed"); },
         {{State::ToRecord, "Bob Olsen", 2, true, 0, bit(Field::Comment)}}},
        {"both, in different fields", [&] { setRecord(1, annMoved); withNote(kAnn, "new job"); },
         {{State::BothWays, "Ann North", 1, true, bit(Field::City), bit(Field::Comment)}}},
        {"a record appended", [&] { appendRecord(recordOf({"DD", "Dee Dee"})); },
         {{State::NewCard, "Dee Dee", 4, false}}},
        {"a new card", [&] { putCard("dee.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee Dee\r\nEND:VCARD\r\n"); },
         {{State::NewRecord, "Dee Dee", 4, false}}},
        {"a record erased", [&] { setRecord(2, bobErased); },
         {{State::CardDeleted, "Bob Olsen", 2, true}}},
        {"a card deleted", [&] { unlink(path(cardOf(kCyd)).c_str()); },
         {{State::Erased, "Cyd Park", 3, true}}},
        {"a card that cannot be read", [&] { putCard(cardOf(kCyd), unreadable); },
         {{State::LeftAsItIs, "Cyd Park", 3, true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        start({kAnn, kBob, kCyd});
        std::map<std::string, std::string> own;  // a record's name: its card's path
        for (const AddressRecord& r : {kAnn, kBob, kCyd}) own[storage::trimRight(r.field(Field::Name))] = path(cardOf(r));
        c.change();
        const auto changing = [](const Report& r) {
            std::vector<vdirsync::Contact> out;
            for (const vdirsync::Contact& contact : r.contacts)
                if (contact.state != State::InStep) out.push_back(contact);
            return out;
        };
        for (const Options dry : {Options{Prefer::Both, true}, Options{}}) {
            const std::vector<vdirsync::Contact> contacts = changing(sync(dry));
            ASSERT_EQ(contacts.size(), c.contacts.size());
            for (std::size_t i = 0; i < c.contacts.size(); ++i) {
                const vdirsync::Contact& got = contacts[i];
                const Expected& want = c.contacts[i];
                EXPECT_EQ(got.state, want.state) << describe(got);
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.record, want.record);
                EXPECT_EQ(got.card == own[want.name], want.ownCard) << got.card;
                EXPECT_EQ(got.toCard, want.toCard) << describe(got);
                EXPECT_EQ(got.toRecord, want.toRecord) << describe(got);
            }
        }
        // Once done, nothing is left to carry.
        if (c.settles) {
            EXPECT_TRUE(changing(sync()).empty());
        }
    }
}

TEST_F(Sync, SortPurgeAndBackupChangeNothingInTheFolder) {
    start({kAnn, kBob, kCyd, recordOf({"DD", "Dee Dee"})});
    AddressRecord erased = kBob;
    erased.erase();
    setRecord(2, erased);
    ASSERT_EQ(sync().cardsDeleted, 1);
    const auto before = stamps();
    // Purge drops the erased record, Sort orders the others, Backup copies the book.
    setBook({recordOf({"DD", "Dee Dee"}), kCyd, kAnn});
    ASSERT_EQ(storage::copyFile(kBook, "backup.adr"), 0);
    const Report r = sync();
    EXPECT_FALSE(r.changedAnything()) << r.counts();
    for (const auto& [name, stamp] : stamps())
        if (name.rfind(kDir, 0) == 0) {
            EXPECT_TRUE(before.count(name) && before.at(name) == stamp) << name;
        }
}

TEST_F(Sync, NothingChangedWritesNothing) {
    start({kAnn, kBob}, {{"kim.vcf", kPhoneCard}});
    const auto before = stamps();
    const Report r = sync();
    EXPECT_FALSE(r.changedAnything());
    EXPECT_EQ(stamps(), before);
    // A card merely touched is read again, and still nothing is written.
    ASSERT_EQ(utimensat(AT_FDCWD, path("kim.vcf").c_str(), nullptr, 0), 0);
    const auto touched = stamps();
    EXPECT_FALSE(sync().changedAnything());
    for (const auto& [name, stamp] : stamps())
        if (name != "./" + statePath()) {
            EXPECT_TRUE(touched.at(name) == stamp) << name;
        }
}

TEST_F(Sync, BothSidesChangedLosesNothing) {
    struct Case {
        Prefer prefer;
        std::vector<std::string> book;
        std::vector<std::string> cards;  // by file name: the new card's UID begins "rolvex-"
    };
    AddressRecord inBook = kKim, inCard = kKim, merged = kKim;
    inBook.setField(Field::Phone, "111");
    inCard.setField(Field::Phone, "222");
    const Case cases[] = {
        {Prefer::Both, {shown(bookOf({inBook}))[0], shown(bookOf({inCard}))[0]},
         {shown(bookOf({inCard}))[0], shown(bookOf({inBook}))[0]}},
        {Prefer::Book, {shown(bookOf({inBook}))[0]}, {shown(bookOf({inBook}))[0]}},
        {Prefer::Cards, {shown(bookOf({inCard}))[0]}, {shown(bookOf({inCard}))[0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.prefer));
        TempDir fresh;
        start({}, {{"kim.vcf", kPhoneCard}});
        setRecord(1, inBook);
        putCard("kim.vcf", replaced(kPhoneCard, {{"TEL;TYPE=cell,pref:555-0199", "TEL;TYPE=cell,pref:222"}}));
        const Report r = sync(c.prefer);
        EXPECT_EQ(r.conflicts, 1);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0].rfind("conflict: Lee, Kim Q.: changed in the book and in cards/kim.vcf: ", 0), 0u) << r.notes[0];
        EXPECT_EQ(book(), c.book);
        EXPECT_EQ(sorted(cardRecords()), sorted(c.cards));
        EXPECT_FALSE(sync().changedAnything());
    }
    // Different fields changed on each side come together.
    TempDir fresh;
    start({}, {{"kim.vcf", kPhoneCard}});
    merged.setField(Field::Comment, "new job");
    setRecord(1, merged);
    putCard("kim.vcf", replaced(kPhoneCard, {{"TEL;TYPE=cell,pref:555-0199", "TEL;TYPE=cell,pref:222"}}));
    const Report r = sync();
    EXPECT_EQ(r.conflicts, 0);
    merged.setField(Field::Phone, "222");
    EXPECT_EQ(book(), shown(bookOf({merged})));
    EXPECT_EQ(cardRecords(), shown(bookOf({merged})));
}

TEST_F(Sync, AChangeMeetsADeletionOnTheOtherSide) {
    // Changed in the book, deleted in the folder: the record stays, on a new card.
    start({kAnn, kBob, kCyd});
    AddressRecord bob = kBob;
    bob.setField(Field::Phone, "999");
    setRecord(2, bob);
    unlink(path(cardOf(kBob)).c_str());
    Report r = sync();
    EXPECT_EQ(r.conflicts, 1);
    EXPECT_EQ(book(), shown(bookOf({kAnn, bob, kCyd})));
    EXPECT_EQ(cardRecords().size(), 3u);
    // Erased in the book, changed in the folder: the card stays, as a new record.
    AddressRecord erased = bob;
    erased.erase();
    setRecord(2, erased);
    const std::string name = cardOf(bob);
    ASSERT_TRUE(fileExists(path(name)));
    putCard(name, replaced(readFile(path(name)), {{"TEL:999\r", "TEL:888\r"}}));
    r = sync();
    EXPECT_EQ(r.conflicts, 1);
    bob.setField(Field::Phone, "888");
    EXPECT_EQ(book(), shown(bookOf({kAnn, erased, kCyd, bob})));
    EXPECT_FALSE(sync().changedAnything());
}

TEST_F(Sync, AFirstSyncMatchesWhatIsAlreadyThere) {
    // Ann's card is her export; Bob's came from his phone with a UID of its
    // own and more than the book holds; Kim is only in the folder.
    setBook({kAnn, kBob, kCyd});
    mkdir(kDir.c_str(), 0700);
    putCard("ann.vcf", interchange::exportRecords(kBook, {kAnn}, {}));
    putCard("bob.vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:phone-7\nFN:Bob Olsen\nNICKNAME:BO\nTEL:555-0102\n"
                       "ADR:;;;Portland;OR;;\nNOTE:cousin\nEMAIL:bob@example.org\nEND:VCARD\n");
    putCard("kim.vcf", kPhoneCard);
    const Report r = sync();
    EXPECT_EQ(r.counts(), "1 card written, 0 cards deleted, 1 record added, 0 records changed, 0 records erased, 0 conflicts");
    EXPECT_EQ(book(), shown(bookOf({kAnn, kBob, kCyd, kKim})));
    EXPECT_EQ(cards().size(), 4u);
    EXPECT_TRUE(cards().count(cardOf(kCyd)));
    // A card with the name only that record holds that says otherwise is
    // the same contact, with no last sync to tell which side changed: one
    // side's texts are kept (the book's unless --prefer cards), and what the
    // other held is named. Never doubled.
    AddressRecord moved = kAnn;
    moved.setField(Field::City, "Eugene");
    const struct {
        Prefer prefer;
        std::vector<AddressRecord> book, cards;
        const char* note;
    } cases[] = {{Prefer::Both, {kAnn}, {kAnn}, "the book's version kept; the card had city Eugene"},
                 {Prefer::Book, {kAnn}, {kAnn}, "the book's version kept; the card had city Eugene"},
                 {Prefer::Cards, {moved}, {moved}, "the card's version kept; the book had city Salem"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.prefer));
        TempDir fresh;
        setBook({kAnn});
        mkdir(kDir.c_str(), 0700);
        putCard("ann.vcf", interchange::exportRecords(kBook, {moved}, {}));
        const Report r = sync(c.prefer);
        EXPECT_EQ(r.conflicts, 1);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0], std::string("conflict: Ann North and cards/ann.vcf differ with no last sync to tell which "
                                          "changed: ") + c.note);
        EXPECT_EQ(book(), shown(bookOf(c.book)));
        EXPECT_EQ(cardRecords(), shown(bookOf(c.cards)));
        EXPECT_FALSE(sync().changedAnything());
    }
}

TEST_F(Sync, ALostOrDamagedStateMatchesAsAFirstSyncDoes) {
    start({kAnn, kBob, kCyd}, {{"kim.vcf", kPhoneCard}});
    const std::string state = readFile(statePath());
    ASSERT_EQ(unlink(statePath().c_str()), 0);
    Report r = sync();
    EXPECT_FALSE(r.changedAnything()) << r.counts();
    EXPECT_TRUE(r.warnings.empty());
    // The same state again (its id, new at each save, apart).
    vdirsync::State before, after;
    ASSERT_TRUE(storage::decodeSyncState(state, before));
    ASSERT_TRUE(storage::decodeSyncState(readFile(statePath()), after));
    EXPECT_TRUE(after == before);
    // Damaged: the next sync says so, and deletes nothing.
    writeFile(statePath(), state.substr(0, state.size() / 2));
    unlink(path(cardOf(kBob)).c_str());
    r = sync();
    EXPECT_EQ(r.warnings, std::vector<std::string>{statePath() + ": damaged, matched as on a first sync"});
    EXPECT_EQ(r.counts(), "1 card written, 0 cards deleted, 0 records added, 0 records changed, 0 records erased, 0 conflicts");
    EXPECT_EQ(book(), shown(bookOf({kAnn, kBob, kCyd, kKim})));
    // Another folder has a state of its own: the two syncs are independent.
    mkdir("other", 0700);
    storage::OpenBook open;
    open.open(kBook);
    r = vdirsync::run(open, kBook, "other", {});
    open.close();
    EXPECT_EQ(r.cardsWritten, 4);
    EXPECT_EQ(readFile(statePath()).size() > 0, true);
    r = sync();
    EXPECT_FALSE(r.changedAnything());
    EXPECT_TRUE(r.warnings.empty());
}

TEST_F(Sync, CardsWaitForRoomInAFullBook) {
    std::vector<AddressRecord> many;
    for (int i = 0; i < 249; ++i) many.push_back(recordOf({"", "Person " + std::to_string(i)}));
    start(many);
    for (const char* name : {"x1", "x2", "x3"})
        putCard(std::string(name) + ".vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:" + std::string(name) + "\nFN:" + name + "\nEND:VCARD\n");
    Report r = sync();
    EXPECT_EQ(r.outcome, vdirsync::Outcome::CardsWait);
    EXPECT_EQ(r.recordsAdded, 1);
    EXPECT_EQ(r.waiting, 2);
    EXPECT_EQ(r.notes, (std::vector<std::string>{"waiting: cards/x2.vcf: the book is full",
                                                 "waiting: cards/x3.vcf: the book is full"}));
    EXPECT_EQ(book().size(), 250u);
    EXPECT_EQ(book().back(), "|x1");
    // Two erased and Purge makes room: they come in at the next sync.
    for (int n : {1, 2}) {
        AddressRecord erased = many[static_cast<std::size_t>(n - 1)];
        erased.erase();
        setRecord(n, erased);
    }
    purge();
    r = sync();
    EXPECT_EQ(r.outcome, vdirsync::Outcome::InStep);
    EXPECT_EQ(r.recordsAdded, 2);
    EXPECT_EQ(r.cardsDeleted, 2);
    EXPECT_EQ(book().back(), "|x3");
}

TEST_F(Sync, DeletingOrErasingMoreThanHalfIsRefused) {
    start({kAnn, kBob, kCyd, kKim});
    const std::string bookBefore = readFile(kBook);
    const std::string stateBefore = readFile(statePath());
    // An emptied folder...
    for (const auto& [name, text] : cards()) unlink(path(name).c_str());
    Report r = sync();
    EXPECT_EQ(r.outcome, vdirsync::Outcome::Refused);
    EXPECT_EQ(r.problem, "refused: it would erase 4 of the 4 records (--force erases them)");
    EXPECT_EQ(readFile(kBook), bookBefore);
    EXPECT_EQ(readFile(statePath()), stateBefore);
    // ... or most records erased in the book.
    TempDir fresh;
    start({kAnn, kBob, kCyd, kKim});
    const auto cardsBefore = cards();
    for (int n : {1, 2, 3}) {
        AddressRecord erased = std::vector<AddressRecord>{kAnn, kBob, kCyd}[static_cast<std::size_t>(n - 1)];
        erased.erase();
        setRecord(n, erased);
    }
    r = sync();
    EXPECT_EQ(r.problem, "refused: it would delete 3 of the 4 cards (--force deletes them)");
    EXPECT_EQ(cards(), cardsBefore);
    // A book emptied by another program deletes nothing: no record is found
    // for certain, so every card comes back as a record.
    writeFile(kBook, "");
    r = sync();
    EXPECT_EQ(r.outcome, vdirsync::Outcome::InStep);
    EXPECT_EQ(r.cardsDeleted, 0);
    EXPECT_EQ(r.recordsAdded, 4);
    EXPECT_EQ(cards(), cardsBefore);
    // Half is not more than half; --force goes beyond.
    setBook({kAnn, kBob, kCyd, kKim});
    ASSERT_FALSE(sync().changedAnything());
    AddressRecord a = kAnn, b = kBob, c = kCyd;
    a.erase();
    b.erase();
    setBook({a, b, kCyd, kKim});
    EXPECT_EQ(sync().cardsDeleted, 2);
    AddressRecord k = kKim;
    c.erase();
    k.erase();
    setBook({a, b, c, k});
    EXPECT_EQ(sync().outcome, vdirsync::Outcome::Refused);
    Options force;
    force.force = true;
    EXPECT_EQ(sync(force).cardsDeleted, 2);
}

TEST_F(Sync, CardsThatCannotBeReadAreLeftAsTheyAre) {
    start({kAnn, kBob});
    putCard("broken.vcf", "BEGIN:VCARD\nFN:No end\n");
    writeFile("elsewhere.vcf", kPhoneCard);
    ASSERT_EQ(symlink("../elsewhere.vcf", path("link.vcf").c_str()), 0);
    // Bob's card breaks, then his record is erased: the card stays.
    const std::string bob = path(cardOf(kBob));
    const std::string bobsCard = readFile(bob);
    writeFile(bob, "BEGIN:VCARD\nFN:Bob\nBEGIN:VCARD\n");
    AddressRecord erased = kBob;
    erased.erase();
    setRecord(2, erased);
    const auto before = cards();
    const Report r = sync();
    EXPECT_EQ(r.unreadable, 3);
    EXPECT_EQ(sorted(r.warnings), sorted({"cards/broken.vcf:1: no END:VCARD for this card; left as it is",
                                          "cards/link.vcf: not a regular file; left as it is",
                                          bob + ":1: no END:VCARD for this card; left as it is"}));
    EXPECT_FALSE(r.changedAnything());
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(readFile("elsewhere.vcf"), kPhoneCard);
    // Once it reads again, the erasure takes it.
    writeFile(bob, bobsCard);
    EXPECT_EQ(sync().cardsDeleted, 1);
}

TEST_F(Sync, ACardTheBookKeepsNothingOfStaysACardOnly) {
    start({kAnn});
    const std::string note = "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:only a note\r\nEND:VCARD\r\n";
    putCard("note.vcf", note);
    const std::string before = readFile(kBook);
    const Report r = sync();
    EXPECT_EQ(r.outcome, vdirsync::Outcome::InStep);
    EXPECT_FALSE(r.changedAnything()) << r.counts();
    EXPECT_EQ(r.notes, (std::vector<std::string>{"skipped: cards/note.vcf: no name, code, phone or address for the book"}));
    EXPECT_EQ(readFile(kBook), before);
    EXPECT_EQ(cards().at("note.vcf"), note);
}

TEST_F(Sync, ACardThatCannotBeRewrittenInPlaceKeepsTheBooksChangeForLater) {
    start({}, {{"wide.vcf", utf16le(u"BEGIN:VCARD\r\nFN:Ann\r\nTEL:555-0101\r\nEND:VCARD\r\n")}});
    ASSERT_EQ(book().size(), 1u);
    const std::string card = readFile(path("wide.vcf"));
    setRecord(1, recordOf({"", "Ann", "", "", "", "", "", "555-9999"}));
    for (int round = 0; round < 2; ++round) {
        const Report r = sync();
        EXPECT_EQ(r.unreadable, 1);
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_NE(r.warnings[0].find("wide.vcf"), std::string::npos) << r.warnings[0];
        EXPECT_EQ(readFile(path("wide.vcf")), card);
        EXPECT_EQ(book(), shown(bookOf({recordOf({"", "Ann", "", "", "", "", "", "555-9999"})})));
    }
}

TEST_F(Sync, NothingIsWrittenThroughALinkNorOutsideTheFolder) {
    start({kAnn});
    // A link among the cards is never read nor written through.
    writeFile("outside.txt", "mine");
    ASSERT_EQ(symlink("../outside.txt", path("evil.vcf").c_str()), 0);
    appendRecord(kBob);
    const Report r = sync();
    EXPECT_EQ(r.cardsWritten, 1);
    EXPECT_EQ(readFile("outside.txt"), "mine");
    EXPECT_NE(cardOf(kBob), "");
    // Nor through a link put where the state lives: it is replaced, not followed.
    ASSERT_EQ(unlink(statePath().c_str()), 0);
    ASSERT_EQ(symlink("outside.txt", statePath().c_str()), 0);
    const Report again = sync();
    EXPECT_EQ(again.warnings[0], statePath() + ": a symbolic link, matched as on a first sync");
    EXPECT_FALSE(again.changedAnything());
    EXPECT_EQ(readFile("outside.txt"), "mine");
    struct stat st {};
    ASSERT_EQ(lstat(statePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Sync, ASecondSyncOnTheSameFolderIsRefused) {
    start({kAnn});
    const int fd = open(kDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    appendRecord(kBob);
    const Report r = sync();
    close(fd);
    EXPECT_EQ(r.outcome, vdirsync::Outcome::DirInUse);
    EXPECT_EQ(r.problem, "cards: in use by another sync");
    EXPECT_EQ(cards().size(), 1u);
}

TEST_F(Sync, ADryRunSaysWhatASyncWouldDoAndWritesNothing) {
    start({kAnn, kBob});
    setRecord(1, kCyd);
    putCard("kim.vcf", kPhoneCard);
    unlink(path(cardOf(kBob)).c_str());
    const auto before = stamps();
    const std::string bytes = readFile(kBook);
    Options dry;
    dry.dryRun = true;
    const Report planned = sync(dry);
    EXPECT_EQ(stamps(), before);
    EXPECT_EQ(readFile(kBook), bytes);
    EXPECT_EQ(planned.counts(), sync().counts());
}

TEST_F(Sync, AFolderThatCannotBeWrittenLeavesTheBookAsItWas) {
    start({kAnn});
    putCard("kim.vcf", kPhoneCard);                       // a record to add
    appendRecord(kBob);  // a card to write
    const std::string before = readFile(kBook);
    const int status = testsupport::statusUnderFileSizeLimit(100, [&] {
        try {
            sync();
        } catch (const storage::FileError& e) {
            return e.doing() == "writing card" && e.errorNumber() == EFBIG ? 7 : 1;
        }
        return 0;
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(readFile(kBook), before);
    EXPECT_EQ(testsupport::directoryEntries(kDir).size(), 2u);  // no temporary file stays
    EXPECT_EQ(sync().counts(), "1 card written, 0 cards deleted, 1 record added, 0 records changed, 0 records erased, 0 conflicts");
}

TEST(SyncState, ComesBackAsItWasWritten) {
    vdirsync::State state;
    state.book = "MY BOOK.ADR";
    state.folder = "/home/u/contacts 100%/home";
    vdirsync::Pair pair;
    pair.href = "a b\n%.vcf";
    pair.uid = "";
    pair.stamp = {12, 1700000000123456789, 1700000000987654321, 42};
    pair.hash = 0xfedcba9876543210ULL;
    pair.position = 7;
    pair.record = recordOf({"\x01\xFF", "M\x81ller"});
    state.pairs = {pair, pair};
    const std::string text = storage::encodeSyncState(state);
    vdirsync::State back;
    ASSERT_TRUE(storage::decodeSyncState(text, back));
    EXPECT_TRUE(back == state);
    // Cut short, a byte changed, or another kind of file: damaged.
    for (std::size_t cut : {std::size_t{0}, text.size() / 2, text.size() - 1})
        EXPECT_FALSE(storage::decodeSyncState(text.substr(0, cut), back)) << cut;
    std::string changed = text;
    changed[text.size() / 2] ^= 1;
    EXPECT_FALSE(storage::decodeSyncState(changed, back));
}

// A sync's few changes follow the state as patches. Read back, they are
// applied in order; a patch cut short (a kill while it went out) is as if
// it never was, and the file then takes no patch more; a patch changed is
// damage; a file replaced meanwhile takes none.
TEST(SyncState, PatchesReadBackAsAppliedAndOnlyWhole) {
    TempDir dir;
    const auto pairOf = [](const std::string& href, int position, const char* name) {
        vdirsync::Pair pair;
        pair.href = href;
        pair.uid = href.substr(0, 1);
        pair.position = position;
        pair.record = recordOf({"", name});
        pair.card = pair.record;
        return pair;
    };
    const auto hrefs = [](const vdirsync::State& s) {
        std::string out;
        for (const vdirsync::Pair& p : s.pairs) out += p.href + "@" + std::to_string(p.position) + " ";
        return out;
    };
    vdirsync::State state;
    state.book = "HOME.ADR";
    state.folder = "/home/u/.contacts/home";
    state.pairs = {pairOf("a.vcf", 1, "Ann"), pairOf("b.vcf", 2, "Bob"), pairOf("c.vcf", 3, "Cy")};
    storage::saveSyncState("s.sync", state);

    // Bob changed, Dan appended, Ann gone; then Cy gone and Bob moved first.
    storage::SyncPatch first{{pairOf("b.vcf", 2, "Bob Jones"), pairOf("d.vcf", 4, "Dan")}, {"a.vcf"}};
    storage::applySyncPatch(state, first);
    ASSERT_TRUE(storage::appendSyncPatch("s.sync", state, first));
    const std::string afterFirst = readFile("s.sync");
    const vdirsync::State once = state;
    storage::SyncPatch second{{pairOf("b.vcf", 0, "Bob Jones")}, {"c.vcf"}};
    storage::applySyncPatch(state, second);
    ASSERT_TRUE(storage::appendSyncPatch("s.sync", state, second));
    EXPECT_EQ(hrefs(state), "b.vcf@0 d.vcf@4 ");

    vdirsync::State back;
    std::string why;
    ASSERT_TRUE(storage::loadSyncState("s.sync", back, why)) << why;
    EXPECT_TRUE(back == state) << hrefs(back);
    EXPECT_EQ(back.pairs[0].record.field(Field::Name).substr(0, 9), "Bob Jones");

    const std::string text = readFile("s.sync");
    for (std::size_t cut = afterFirst.size() + 1; cut < text.size(); cut += 37) {
        ASSERT_TRUE(storage::decodeSyncState(text.substr(0, cut), back)) << cut;
        EXPECT_TRUE(back == once) << cut << ": " << hrefs(back);
        EXPECT_EQ(back.file.size, -1) << cut;
    }
    writeFile("torn.sync", text.substr(0, text.size() - 3));
    ASSERT_TRUE(storage::loadSyncState("torn.sync", back, why));
    EXPECT_FALSE(storage::appendSyncPatch("torn.sync", back, second));
    EXPECT_EQ(readFile("torn.sync"), text.substr(0, text.size() - 3));

    std::string changed = text;
    changed[afterFirst.size() - 40] ^= 1;
    EXPECT_FALSE(storage::decodeSyncState(changed, back));

    // Saved anew by another sync: the patch of the one before is refused.
    vdirsync::State other = state;
    storage::saveSyncState("s.sync", other);
    const std::string replaced = readFile("s.sync");
    EXPECT_FALSE(storage::appendSyncPatch("s.sync", state, second));
    EXPECT_EQ(readFile("s.sync"), replaced);
}

}  // namespace

namespace {

// Between the sync's look at a card and its rewrite or deletion, vdirsyncer
// may bring a new version: that one is never overwritten nor deleted.
TEST(Vdir, ACardChangedSinceItWasReadIsNeitherOverwrittenNorDeleted) {
    TempDir dir;
    ASSERT_EQ(mkdir("cards", 0700), 0);
    for (const char* name : {"a.vcf", "b.vcf", "c.vcf", "d.vcf"}) writeFile(std::string("cards/") + name, "old");
    vdirsync::Vdir vdir("cards", true);
    std::map<std::string, vdirsync::FileStamp> read;
    for (const char* name : {"a.vcf", "b.vcf", "c.vcf", "d.vcf"}) vdir.read(name, read[name]);
    // vdirsyncer puts new versions of a and b in place (a new file, renamed).
    for (const char* name : {"a.vcf", "b.vcf"}) {
        writeFile("cards/.new", std::string("new ") + name);
        ASSERT_EQ(rename("cards/.new", (std::string("cards/") + name).c_str()), 0);
    }
    std::vector<vdirsync::Vdir::Write> writes(2);
    writes[0].name = "a.vcf";
    writes[1].name = "c.vcf";
    for (auto& w : writes) {
        w.bytes = "ours";
        w.replace = true;
        w.expect = read[w.name];
    }
    vdir.write(writes);
    EXPECT_TRUE(writes[0].skipped);
    EXPECT_FALSE(writes[1].skipped);
    EXPECT_FALSE(vdir.remove("b.vcf", read["b.vcf"]));
    EXPECT_TRUE(vdir.remove("d.vcf", read["d.vcf"]));
    EXPECT_EQ(testsupport::cardFiles("cards"),
              (std::map<std::string, std::string>{{"a.vcf", "new a.vcf"}, {"b.vcf", "new b.vcf"}, {"c.vcf", "ours"}}));
}

// An editor that writes a card in place, not by renaming, may do it while
// the sync is reading it: the sync's rewrite or deletion then leaves the
// card as the editor left it, for the next sync to merge.
TEST(Vdir, ACardChangedInPlaceWhileItIsReadIsNeitherOverwrittenNorDeleted) {
    const std::string edited = "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@new.example\r\nEND:VCARD\r\n";
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "deleted" : "rewritten");
        TempDir dir;
        ASSERT_EQ(mkdir("cards", 0700), 0);
        writeFile("cards/ann.vcf", "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n");
        // Stopped at its next call on the card once it has read the card's bytes.
        int card = -1;
        const auto afterTheRead = [&](const testsupport::CallEntry& call) {
            if (card >= 0) return call.args[0] == static_cast<std::uint64_t>(card);
            if (call.nr == SYS_pread64 && call.pathOf(call.args[0]).ends_with("/cards/ann.vcf"))
                card = static_cast<int>(call.args[0]);
            return false;
        };
        const auto editInPlace = [&] {
            const int fd = open("cards/ann.vcf", O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, edited.data(), edited.size()), static_cast<ssize_t>(edited.size()));
            close(fd);
        };
        bool stopped = false;
        const int status = testsupport::statusStoppedAt(afterTheRead, editInPlace, [&] {
            vdirsync::Vdir vdir("cards", false);
            vdirsync::Vdir::Write write;
            write.name = "ann.vcf";
            write.bytes = vdir.read(write.name, write.expect);
            if (deleting) return vdir.remove(write.name, write.expect) ? 1 : 0;
            write.bytes += "NOTE:ours\r\n";
            write.replace = true;
            std::vector<vdirsync::Vdir::Write> writes{write};
            vdir.write(writes);
            return writes[0].skipped ? 0 : 1;
        }, &stopped);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile("cards/ann.vcf"), edited);
    }
}

// vdirsyncer may put its version of a card in place the moment after the
// sync's: the stamp the sync keeps is its own file's, so that the next sync
// sees the card changed and merges it.
TEST(Vdir, ACardRenamedOverTheOneJustWrittenIsNotTakenForIt) {
    TempDir dir;
    ASSERT_EQ(mkdir("cards", 0700), 0);
    bool renamed = false;
    const auto afterTheRename = [&](const testsupport::CallEntry& call) {
        if (renamed) return true;
        renamed = call.nr == SYS_renameat || call.nr == SYS_renameat2;
        return false;
    };
    const auto theirs = [] {
        writeFile("cards/.theirs", "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@phone.example\r\nEND:VCARD\r\n");
        ASSERT_EQ(rename("cards/.theirs", "cards/ann.vcf"), 0);
    };
    bool stopped = false;
    const int status = testsupport::statusStoppedAt(afterTheRename, theirs, [] {
        vdirsync::Vdir vdir("cards", false);
        std::vector<vdirsync::Vdir::Write> writes(1);
        writes[0].name = "ann.vcf";
        writes[0].bytes = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n";
        vdir.write(writes);
        for (const vdirsync::VdirEntry& entry : vdir.list(false))
            if (entry.name == "ann.vcf") return entry.stamp == writes[0].stamp ? 1 : 0;
        return 2;
    }, &stopped);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(status, 0) << "the card put in place meanwhile was taken for the sync's own";
    EXPECT_EQ(readFile("cards/ann.vcf"), "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@phone.example\r\nEND:VCARD\r\n");
}

}  // namespace
