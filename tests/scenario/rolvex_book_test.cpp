// rolvex-book as the shell runs it: the built program in a fresh directory,
// its output read by real address books (khard, abook, python3-vobject), and
// the files those programs export taken in.
#include <filesystem>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/process.h"
#include "support/records.h"
#include "support/kill_points.h"
#include "support/other_process.h"

namespace {

using storage::AddressRecord;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::bookOf;
using testsupport::recordOf;
using testsupport::TempDir;
using testsupport::writeFile;

using Outcome = testsupport::ProgramRun;

// Runs a program with input on its standard input; extra environment
// settings are NAME=value.
Outcome run(const std::vector<std::string>& argv, const std::string& input = "",
            const std::vector<std::string>& environment = {}) {
    return testsupport::runProgram(argv[0], {argv.begin() + 1, argv.end()}, input, environment);
}

Outcome book(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), ROLVEX_BOOK_BIN);
    return run(args, input);
}

// The three people every peer test uses, in PC characters.
std::string peopleBook() {
    return bookOf({recordOf({"JS", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100",
                             "chess; go, bridge"}),
                   recordOf({"", "Zo\x89 M\x81ller", "Hauptstra\xE1" "e 5", "", "Berlin", "", "10115", "+49 30 1234567"}),
                   recordOf({"ACME", "Acme Widgets", "", "", "", "", "", "800-555-0000"})});
}

class RolvexBook : public ::testing::Test {
protected:
    TempDir dir;
    // The peers' configuration lives here, never in the user's home.
    std::vector<std::string> peerHome() {
        mkdir("home", 0700);
        return {"HOME=" + dir.path() + "/home", "XDG_CONFIG_HOME=" + dir.path() + "/home/.config"};
    }
};

TEST_F(RolvexBook, KhardListsTheExportedCards) {
    writeFile("PEOPLE.ADR", peopleBook());
    for (const char* version : {"3.0", "4.0"}) {
        SCOPED_TRACE(version);
        const Outcome exported = book({"export", "--vcard-version", version, "PEOPLE.ADR"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        // A vdir: one card a file.
        mkdir("vdir", 0700);
        std::size_t start = 0;
        for (int n = 0; (start = exported.out.find("BEGIN:VCARD", start)) != std::string::npos; ++n) {
            const std::size_t end = exported.out.find("END:VCARD\r\n", start) + 11;
            writeFile("vdir/" + std::to_string(n) + ".vcf", exported.out.substr(start, end - start));
            start = end;
        }
        const auto home = peerHome();
        mkdir("home/.config", 0700);
        mkdir("home/.config/khard", 0700);
        writeFile("home/.config/khard/khard.conf", "[addressbooks]\n[[book]]\npath = " + dir.path() +
                                                       "/vdir\n[general]\ndefault_action = list\n");
        const Outcome listed = run({"khard", "list", "--parsable"}, "", home);
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("\tJohn Smith\tbook"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("\tZoë Müller\tbook"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("\tAcme Widgets\tbook"), std::string::npos) << listed.out;
        const Outcome phones = run({"khard", "phone", "--parsable"}, "", home);
        EXPECT_NE(phones.out.find("555-0100"), std::string::npos) << phones.out;
        const Outcome post = run({"khard", "postaddress", "--parsable"}, "", home);
        EXPECT_NE(post.out.find("Hauptstraße 5"), std::string::npos) << post.out;
        std::filesystem::remove_all("vdir");
    }
}

TEST_F(RolvexBook, AbookReadsTheExport) {
    writeFile("PEOPLE.ADR", peopleBook());
    const Outcome exported = book({"export", "PEOPLE.ADR"});
    ASSERT_EQ(exported.status, 0);
    writeFile("people.vcf", exported.out);
    const Outcome converted = run({"abook", "--convert", "--informat", "vcard", "--infile", "people.vcf",
                                   "--outformat", "csv", "--outfile", "-"},
                                  "", peerHome());
    ASSERT_EQ(converted.status, 0) << converted.err;
    // FN is the name as a person is called: no comma a reader of 2.1, as
    // abook is, would keep with its backslash.
    EXPECT_NE(converted.out.find("\"John Smith\",\"\",\"555-0100\""), std::string::npos) << converted.out;
    EXPECT_NE(converted.out.find("\"Zoë Müller\""), std::string::npos) << converted.out;
    EXPECT_NE(converted.out.find("\"Acme Widgets\",\"\",\"800-555-0000\",\"\",\"ACME\""), std::string::npos)
        << converted.out;
}

TEST_F(RolvexBook, VobjectParsesEveryCard) {
    std::vector<AddressRecord> records;
    for (int c = 1; c < 256; c += 9) {
        std::string all;
        for (int k = c; k < c + 9 && k < 256; ++k) all += static_cast<char>(k);
        records.push_back(recordOf({all.substr(0, 8), "N" + all, all, all, all, all.substr(0, 2), all, all, all + all}));
    }
    writeFile("ALL.ADR", bookOf(records));
    for (const char* version : {"3.0", "4.0"}) {
        const Outcome exported = book({"export", "--vcard-version", version, "ALL.ADR"});
        ASSERT_EQ(exported.status, 0);
        writeFile("all.vcf", exported.out);
        const Outcome parsed = run({"/usr/bin/python3", "-c",
                                    "import vobject\n"
                                    "cards = list(vobject.readComponents(open('all.vcf', encoding='utf-8').read()))\n"
                                    "print(len(cards), len({c.uid.value for c in cards}))\n"
                                    "print('\\n'.join(c.fn.value for c in cards))\n"});
        ASSERT_EQ(parsed.status, 0) << parsed.err;
        std::string expected = std::to_string(records.size()) + " " + std::to_string(records.size()) + "\n";
        const Outcome names = book({"find", "", "ALL.ADR"});
        std::size_t start = 0;
        while (start < names.out.size()) {
            const std::size_t end = names.out.find('\n', start);
            const std::string line = names.out.substr(start, end - start);
            const std::size_t a = line.find('\t', line.find('\t') + 1) + 1;
            expected += line.substr(a, line.find('\t', a) - a) + "\n";
            start = end + 1;
        }
        EXPECT_EQ(parsed.out, expected) << version;
    }
}

TEST_F(RolvexBook, ImportsWhatThePeersExport) {
    struct Case {
        const char* file;
        std::vector<std::string> extra;
        std::string expected;
        std::string messages;
    } cases[] = {
        // The khard file holds its cards in the order of their UIDs.
        // A person's name in the book's one form, whatever FN shows.
        {"khard.vcf", {"--truncate"},
         bookOf({recordOf({"JSMITH", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100",
                           "Met at the fair; likes chess, go"}),
                 recordOf({"", "Acme Widgets, Inc.", "", "", "", "", "", "800-555-0000",
                           "a note long enough to be folded by the writer"}),
                 recordOf({"", "M\x81ller, Zo\x89", "Hauptstra\xE1" "e 5", "", "Berlin", "", "10115", "+49 30 1234567"})}),
         "rolvex-book: " PEERS_DIR "/khard.vcf:18: card 2 (Acme Widgets, Inc.): comment: cut to 45 characters, "
         "\" of the card, which khard does at seventy-five octets\" left out\n"
         "rolvex-book: " PEERS_DIR "/khard.vcf: a second TEL on 1 card: not kept (the book holds one phone)\n"
         "rolvex-book: " PEERS_DIR "/khard.vcf: ORG on 1 card: not kept (the book has no field for it)\n"
         "rolvex-book: PEERS.ADR: 3 cards added; 1 text cut, 0 characters replaced\n"},
        {"abook.vcf", {},
         bookOf({recordOf({"JSMITH", "Smith, John", "12 Elm Street", "Apt 4", "Springfield", "OR", "97477", "555-0100",
                           "Met at the fair; likes chess, go"}),
                 recordOf({"", "M\x81ller, Zo\x89", "Hauptstra\xE1" "e 5", "", "Berlin", "", "10115", "+49 30 1234567"}),
                 recordOf({"", "Acme Widgets, Inc.", "", "", "", "", "", "800-555-0000", "a firm"})}),
         "rolvex-book: " PEERS_DIR "/abook.vcf: a second TEL on 1 card: not kept (the book holds one phone)\n"
         "rolvex-book: " PEERS_DIR "/abook.vcf: EMAIL on 1 card: not kept (the book has no field for it)\n"
         "rolvex-book: PEERS.ADR: 3 cards added; 0 texts cut, 0 characters replaced\n"},
        // abook's csv has no address columns, and no header.
        {"abook.csv", {},
         bookOf({recordOf({"JSMITH", "Smith, John", "", "", "", "", "", "555-0100", "Met at the fair; likes chess, go"}),
                 recordOf({"", "Zo\x89 M\x81ller"}), recordOf({"", "Acme Widgets, Inc.", "", "", "", "", "", "", "a firm"})}),
         "rolvex-book: " PEERS_DIR "/abook.csv: e-mail on 1 row: not kept (the book has no field for it)\n"
         "rolvex-book: PEERS.ADR: 3 rows added; 0 texts cut, 0 characters replaced\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(std::string(PEERS_DIR) + "/" + c.file);
        args.push_back("PEERS");
        ::unlink("PEERS.ADR");
        const Outcome imported = book(args);
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, c.messages);
        EXPECT_EQ(readFile("PEERS.ADR"), c.expected);
    }
}

TEST_F(RolvexBook, RoundTripThroughTheProgram) {
    writeFile("PEOPLE.ADR", peopleBook());
    for (const char* format : {"vcard", "csv"}) {
        const Outcome exported = book({"export", "--format", format, "PEOPLE.ADR"});
        ASSERT_EQ(exported.status, 0);
        ::unlink("COPY.ADR");
        const Outcome imported = book({"import", "--format", format, "-", "copy"}, exported.out);
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, std::string("rolvex-book: COPY.ADR: 3 ") + (format[0] == 'c' ? "rows" : "cards") +
                                    " added; 0 texts cut, 0 characters replaced\n");
        EXPECT_EQ(readFile("COPY.ADR"), peopleBook()) << format;
    }
}

// Phones' cards in, the book's one form of names, and out again: a person
// as "Family, Given" in the book and as FN "Given Family" on the card, a
// single name or a firm's as it is; exported, imported and exported again,
// byte for byte.
TEST_F(RolvexBook, NamesComeInAndGoOutByTheOneRule) {
    struct Case {
        std::string properties;
        std::string name;    // in the book, PC characters
        std::string fn, n;   // as export writes them
        std::string phone = "";
    } cases[] = {
        {"VERSION:3.0\r\nFN:Pierre Lefèvre\r\nN:Lefèvre;Pierre;;;", "Lef\x8Avre, Pierre", "FN:Pierre Lefèvre",
         "N:Lefèvre;Pierre;;;"},
        {"VERSION:3.0\r\nFN:Maier\\, Anna", "Maier, Anna", "FN:Anna Maier", "N:Maier;Anna;;;"},
        {"VERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen\r\nTEL;CELL:1",
         "M\x81ller, J\x81rgen", "FN:Jürgen Müller", "N:Müller;Jürgen;;;", "1"},
        // In 4.0 the phone is a tel: URI, said or not.
        {"VERSION:4.0\r\nFN:Lee\r\nN:Lee;Kim;;;\r\nTEL;TYPE=cell:tel:+1-555-555-0112", "Lee, Kim", "FN:Kim Lee",
         "N:Lee;Kim;;;", "+1-555-555-0112"},
        {"VERSION:3.0\r\nFN:Dr. Jon Q. Smith Jr.\r\nN:Smith;Jon;Q.;Dr.;Jr.", "Smith, Jon Q.", "FN:Jon Q. Smith",
         "N:Smith;Jon Q.;;;"},
        {"VERSION:4.0\r\nFN:Cher\r\nN:;Cher;;;", "Cher", "FN:Cher", "N:Cher;;;;"},
        {"VERSION:3.0\r\nFN:Ingrid Bergström", "Ingrid Bergstr\x94m", "FN:Ingrid Bergström", "N:Ingrid Bergström;;;;"},
        {"VERSION:3.0\r\nN:;;;;\r\nORG:Acme Widgets;Sales", "Acme Widgets", "FN:Acme Widgets", "N:Acme Widgets;;;;"},
    };
    std::string cards;
    std::vector<AddressRecord> expected;
    for (const Case& c : cases) {
        cards += "BEGIN:VCARD\r\n" + c.properties + "\r\nEND:VCARD\r\n";
        expected.push_back(recordOf({"", c.name, "", "", "", "", "", c.phone}));
    }
    ASSERT_EQ(book({"import", "-", "PHONES"}, cards).status, 0);
    EXPECT_EQ(readFile("PHONES.ADR"), bookOf(expected));
    for (const char* version : {"3.0", "4.0"}) {
        SCOPED_TRACE(version);
        const Outcome first = book({"export", "--vcard-version", version, "PHONES.ADR"});
        ASSERT_EQ(first.status, 0);
        for (const Case& c : cases) {
            EXPECT_NE(first.out.find("\r\n" + c.fn + "\r\n" + c.n + "\r\n"), std::string::npos) << c.fn << "\n" << first.out;
        }
        // Into a new book of the same name, so that the UIDs are the same too.
        ::unlink("PHONES.ADR");
        ASSERT_EQ(book({"import", "-", "PHONES"}, first.out).status, 0);
        EXPECT_EQ(readFile("PHONES.ADR"), bookOf(expected));
        EXPECT_EQ(book({"export", "--vcard-version", version, "PHONES.ADR"}).out, first.out);
    }
}

TEST_F(RolvexBook, BadInputAndFaultsGiveOneLineAndLeaveTheBook) {
    writeFile("B.ADR", peopleBook());
    writeFile("bad.vcf", "# contacts\nFN A\n");
    writeFile("bad.csv", "name\n\"open\n");
    writeFile("esc.vcf", "BEGIN:\x1b]0;title\x07\r\n");
    writeFile("\x1b]0;t\x07.vcf", "FN A\n");
    chmod(".", 0755);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"import", "bad.vcf", "B.ADR"}, 1,
         "rolvex-book: bad.vcf: no card could be read (line 1: no colon in the line, and 1 more); B.ADR left as it was\n"},
        {{"import", "bad.csv", "B.ADR"}, 1, "rolvex-book: bad.csv:2: unterminated quote in the row that starts here\n"},
        {{"import", "missing.vcf", "B.ADR"}, 1, "rolvex-book: reading: missing.vcf: No such file or directory\n"},
        // Nothing from a file or a file name reaches the terminal raw.
        {{"import", "esc.vcf", "B.ADR"}, 1,
         "rolvex-book: esc.vcf: no card could be read (line 1: BEGIN:\\033]0;title\\007 is not a card and has no END); "
         "B.ADR left as it was\n"},
        {{"import", "\x1b]0;t\x07.vcf", "B.ADR"}, 1,
         "rolvex-book: \\033]0;t\\007.vcf: no card could be read (line 1: no colon in the line); B.ADR left as it was\n"},
        {{"import", "\x1b]0;x\x07.vcf", "B.ADR"}, 1,
         "rolvex-book: reading: \\033]0;x\\007.vcf: No such file or directory\n"},
        {{"import", "esc.vcf", "\x1b]0;x\x07"}, 2, ""},
        {{"export", "\x1b]0;x\x07.adr"}, 2, ""},
        {{"export", "NONE.ADR"}, 1, "rolvex-book: reading book: NONE.ADR: No such file or directory\n"},
        {{"find", "x", "NONE.ADR"}, 2, "rolvex-book: reading book: NONE.ADR: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = book(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        if (c.status == 2) {
            EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.args[1];
        }
        EXPECT_EQ(readFile("B.ADR"), peopleBook());
    }
    // A book open in rolvex is locked.
    const int fd = open("B.ADR", O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const Outcome locked = book({"import", "-", "B.ADR"}, "BEGIN:VCARD\nFN:X\nEND:VCARD\n");
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "rolvex-book: opening book: B.ADR: in use by another program\n");
    close(fd);
    EXPECT_EQ(readFile("B.ADR"), peopleBook());
}

// A bad line among good cards: every good card taken, status 0, the line
// named before the summary.
TEST_F(RolvexBook, ImportTakesEveryCardItCanReadAndNamesTheRest) {
    writeFile("B.ADR", peopleBook());
    writeFile("phone.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nTEL:555-0100\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Bo\r\nNOTE:first line\r\nsecond line\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Poe;Cy\r\nTEL:555-0102\r\n");
    const Outcome r = book({"import", "phone.vcf", "B.ADR"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "rolvex-book: phone.vcf:10: no colon in the line; line skipped\n"
                     "rolvex-book: phone.vcf:12: no END:VCARD for this card; read to the end of the file\n"
                     "rolvex-book: B.ADR: 3 cards added; 0 texts cut, 0 characters replaced\n");
    EXPECT_EQ(readFile("B.ADR"), peopleBook() + bookOf({recordOf({"", "Lee, Ann", "", "", "", "", "", "555-0100"}),
                                                       recordOf({"", "Roe, Bo", "", "", "", "", "", "", "first line"}),
                                                       recordOf({"", "Poe, Cy", "", "", "", "", "", "555-0102"})}));
}

TEST_F(RolvexBook, FindExitsLikeGrep) {
    writeFile("ONE.ADR", peopleBook());
    AddressRecord erased = recordOf({"", "Erased, Ernie", "", "", "", "", "", "2"});
    erased.erase();
    writeFile("two.adr", bookOf({recordOf({"JS2", "Smythe, Jane", "", "", "", "", "", "1"}), erased}));
    writeFile("notes.txt", "JS");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"find", "js"}, 0, "ONE.ADR\t1\tSmith, John\t555-0100\ntwo.adr\t1\tSmythe, Jane\t1\n"},
        {{"find", "müller", "ONE.ADR"}, 0, "ONE.ADR\t2\tZoë Müller\t+49 30 1234567\n"},
        {{"find", "--sounds-like", "smith", "two.adr"}, 0, "two.adr\t1\tSmythe, Jane\t1\n"},
        {{"find", "nobody"}, 1, ""},
        {{"find", "ernie"}, 1, ""},
        {{"find", "--include-erased", "ernie"}, 0, "two.adr\t2\tErased, Ernie\t2\n"},
        {{"find", "MÜLLER", "ONE.ADR"}, 0, "ONE.ADR\t2\tZoë Müller\t+49 30 1234567\n"},
        {{"find"}, 2, ""},
        {{"find", "--bogus", "x"}, 2, ""},
        {{"frobnicate"}, 2, ""},
    };
    for (const Case& c : cases) {
        const Outcome r = book(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

TEST_F(RolvexBook, FindShowsBookNamesEscaped) {
    writeFile("\x1b]0;t\x07.adr", peopleBook());
    const Outcome found = book({"find", "acme"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "\\033]0;t\\007.adr\t3\tAcme Widgets\t800-555-0000\n");
}

// A name that differs from a book here only in letter case is that book.
TEST_F(RolvexBook, ImportTakesTheBookWhateverTheCaseOfItsName) {
    writeFile("Address1.adr", peopleBook());
    const Outcome imported = book({"import", "-", "address1"}, "BEGIN:VCARD\r\nFN:New One\r\nEND:VCARD\r\n");
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "rolvex-book: Address1.adr: 1 card added; 0 texts cut, 0 characters replaced\n");
    EXPECT_EQ(readFile("Address1.adr"), peopleBook() + bookOf({recordOf({"", "New One"})}));
    EXPECT_EQ(testsupport::adrFileNames(), std::vector<std::string>{"Address1.adr"});
}

// Every command takes a book the same way: a path to it (its folder the
// book's folder) or a name here, and a name without extension is the .ADR
// book, in any letter case. Run by path, a command does what it does run
// in the book's folder by name.
TEST_F(RolvexBook, EveryCommandTakesAPathAndANameWithoutExtension) {
    mkdir("addresses", 0755);
    writeFile("addresses/Home.adr", peopleBook());
    const std::string folder = dir.path() + "/addresses";
    const auto inFolder = [&](std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), ROLVEX_BOOK_BIN);
        return testsupport::runProgram(args[0], {args.begin() + 1, args.end()}, input, {},
                                       [&] { if (chdir(folder.c_str()) != 0) _exit(126); });
    };

    // export: the same cards, UIDs included, however the book is named.
    const Outcome here = inFolder({"export", "Home.adr"});
    ASSERT_EQ(here.status, 0) << here.err;
    for (const std::string& named : {folder + "/home", std::string("addresses/HOME.ADR"), std::string("addresses/Home")}) {
        const Outcome exported = book({"export", named});
        EXPECT_EQ(exported.status, 0) << named << ": " << exported.err;
        EXPECT_EQ(exported.out, here.out) << named;
    }
    const Outcome byName = inFolder({"export", "home"});
    EXPECT_EQ(byName.out, here.out);

    // find: the book shown as it was named.
    const Outcome found = book({"find", "acme", "addresses/home"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "addresses/Home.adr\t3\tAcme Widgets\t800-555-0000\n");

    // import: into the book of the folder, or a new one made there.
    const std::string newCard = "BEGIN:VCARD\r\nFN:New One\r\nEND:VCARD\r\n";
    Outcome imported = book({"import", "-", folder + "/HOME.ADR"}, newCard);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "rolvex-book: " + folder + "/Home.adr: 1 card added; 0 texts cut, 0 characters replaced\n");
    EXPECT_EQ(readFile("addresses/Home.adr"), peopleBook() + bookOf({recordOf({"", "New One"})}));
    imported = book({"import", "-", "addresses/friends"}, newCard);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(readFile("addresses/FRIENDS.ADR"), bookOf({recordOf({"", "New One"})}));
    EXPECT_FALSE(fileExists("FRIENDS.ADR"));

    // sync: its state beside the book, none here.
    const Outcome synced = book({"sync", "addresses/home", "cards"});
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_EQ(synced.out, "addresses/Home.adr and cards: 4 cards written, 0 cards deleted, 0 records added, "
                          "0 records changed, 0 records erased, 0 conflicts\n");
    EXPECT_EQ(storage::syncStatesOf("addresses/Home.adr").size(), 1u);
    EXPECT_TRUE(storage::syncStatesOf("Home.adr").empty());
    // The same pair named from within the folder: the sync that follows knows it.
    const Outcome again = inFolder({"sync", "HOME", dir.path() + "/cards"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Home.adr and " + dir.path() + "/cards: 0 cards written, 0 cards deleted, "
                         "0 records added, 0 records changed, 0 records erased, 0 conflicts\n");

    // The name rules hold for the last part in every command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "addresses/x.txt"}, {"import", "-", "addresses/a.b.adr"},
          {"find", "x", "addresses/x.txt"}, {"sync", "addresses/", "cards"}}) {
        const Outcome refused = book(args);
        EXPECT_EQ(refused.status, 2) << args[0];
        EXPECT_EQ(refused.out, "") << args[0];
    }
}

// Windows programs save UTF-16 with a byte-order mark.
TEST_F(RolvexBook, ImportsAUtf16File) {
    const std::string text = "name,city\r\nZoë,Köln\r\n";
    std::u32string characters;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        char32_t c = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
        for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        characters += c;
        i += static_cast<std::size_t>(length);
    }
    std::string utf16 = "\xFF\xFE";
    for (char32_t c : characters) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    writeFile("people.csv", utf16);
    const Outcome imported = book({"import", "people.csv", "P"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(readFile("P.ADR"), bookOf({recordOf({"", "Zo\x89", "", "", "K\x94ln"})}));
}

TEST_F(RolvexBook, HelpAndVersion) {
    for (const char* program : {ROLVEX_BOOK_BIN, BOOKSHIFT_BIN, ROLVEX_BIN}) {
        const Outcome help = run({program, "--help"});
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << program << help.out;
        const Outcome version = run({program, "--version"});
        EXPECT_EQ(version.status, 0) << program;
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_EQ(version.out, name + " 2.0\n") << program;
    }
}

// A book shorter than half a record is one record held in part, and bytes
// after the last counted record belong to no record: the import keeps both,
// as opening and Sort do, and adds the cards after the records.
TEST_F(RolvexBook, ImportIntoABookCutShortLosesNothing) {
    const std::string three = bookOf({recordOf({"A1", "Ann"}), recordOf({"B2", "Bob"}), recordOf({"C3", "Cy"})});
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New One\r\nTEL:1\r\nEND:VCARD\r\n";
    const std::string added = bookOf({recordOf({"", "New One", "", "", "", "", "", "1"})});
    struct Case {
        const char* what;
        std::string book;
        std::string after;
    };
    const Case cases[] = {
        {"90 bytes: one record held in part", three.substr(0, 90), three.substr(0, 90) + std::string(92, ' ') + added},
        {"455 bytes: two records and half of one", three.substr(0, 455),
         three.substr(0, 364) + added + three.substr(364, 91)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("CUT.ADR", c.book);
        const Outcome imported = book({"import", "-", "CUT.ADR"}, card);
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(readFile("CUT.ADR"), c.after);
    }
}

// Another program's rewrite renames its new book over the name while the
// import stands at its lock: the cards go into that new book, and nothing
// of it is lost.
TEST_F(RolvexBook, ABookReplacedBeforeTheLockIsImportedIntoAsItIsNow) {
    const std::string before = peopleBook();
    const std::string sorted = bookOf({recordOf({"S1", "Sorted One"}), recordOf({"S2", "Sorted Two"})});
    writeFile("B.ADR", before);
    writeFile("SORTED.new", sorted);
    const Outcome imported = testsupport::runStoppedAtCall(
        SYS_flock, [] { rename("SORTED.new", "B.ADR"); }, ROLVEX_BOOK_BIN, {"import", "-", "B.ADR"},
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New One\r\nEND:VCARD\r\n");
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(readFile("B.ADR"), sorted + bookOf({recordOf({"", "New One"})}));
}

// sudo rolvex-book import: the book stays its owner's, with its group and mode.
// An ordinary user who may not give the rewritten book to its owner, or a
// book with a second name, is refused with the book as it was.
TEST_F(RolvexBook, ImportKeepsTheOwnerOrIsRefused) {
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New One\r\nEND:VCARD\r\n";
    writeFile("LINKED.ADR", peopleBook());
    ASSERT_EQ(link("LINKED.ADR", "SAME.ADR"), 0);
    const Outcome linked = book({"import", "-", "LINKED.ADR"}, card);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "rolvex-book: importing: LINKED.ADR: has other hard links, which a rewrite would part\n");
    EXPECT_EQ(readFile("LINKED.ADR"), peopleBook());

    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the book to another user";
    writeFile("USER.ADR", peopleBook());
    ASSERT_EQ(chown("USER.ADR", 65534, 65534), 0);
    ASSERT_EQ(chmod("USER.ADR", 0640), 0);
    const Outcome asRoot = book({"import", "-", "USER.ADR"}, card);
    EXPECT_EQ(asRoot.status, 0) << asRoot.err;
    struct stat st {};
    ASSERT_EQ(stat("USER.ADR", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile("USER.ADR"), peopleBook() + bookOf({recordOf({"", "New One"})}));

    // A group member's import into another member's book.
    ASSERT_EQ(chown(".", 0, 65534), 0);
    ASSERT_EQ(chmod(".", 02775), 0);
    writeFile("THEIRS.ADR", peopleBook());
    ASSERT_EQ(chown("THEIRS.ADR", 1234, 65534), 0);
    ASSERT_EQ(chmod("THEIRS.ADR", 0664), 0);
    const Outcome member = testsupport::runProgram(ROLVEX_BOOK_BIN, {"import", "-", "THEIRS.ADR"}, card, {}, [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    });
    EXPECT_EQ(member.status, 1);
    EXPECT_EQ(member.err,
              "rolvex-book: importing: THEIRS.ADR: cannot keep its owner and group: Operation not permitted\n");
    EXPECT_EQ(readFile("THEIRS.ADR"), peopleBook());
    ASSERT_EQ(stat("THEIRS.ADR", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
}

// What stands under a book's name and is not a regular file is refused at
// once: a FIFO would hang the export and the find for ever, a dangling link
// would have the import try to create its target again and again.
TEST_F(RolvexBook, ABookThatIsNotARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo("PIPE.ADR", 0600), 0);
    ASSERT_EQ(symlink("nowhere/GONE.ADR", "GONE.ADR"), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"export", "PIPE.ADR"}, 1, "rolvex-book: reading book: PIPE.ADR: not a regular file\n"},
        {{"find", "x", "PIPE.ADR"}, 2, "rolvex-book: reading book: PIPE.ADR: not a regular file\n"},
        {{"import", "-", "PIPE.ADR"}, 1, "rolvex-book: opening book: PIPE.ADR: not a regular file\n"},
        {{"import", "-", "GONE.ADR"}, 1, "rolvex-book: creating book: GONE.ADR: a symbolic link to a missing file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = c.args;
        // A run that hangs ends by the alarm, and fails.
        const Outcome r = testsupport::runProgram(ROLVEX_BOOK_BIN, args, "BEGIN:VCARD\r\nFN:X\r\nEND:VCARD\r\n", {},
                                                  [] { alarm(10); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    struct stat st {};
    ASSERT_EQ(lstat("PIPE.ADR", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(fileExists("nowhere"));
}

// --help and --version whose output cannot be written (a full device, a
// closed standard output) fail with one line, like every other write.
TEST_F(RolvexBook, HelpAndVersionThatCannotBeWrittenFail) {
    struct Output {
        const char* what;
        void (*setUp)();
        const char* reason;
    };
    const Output outputs[] = {
        {"a full device", [] { dup2(open("/dev/full", O_WRONLY), 1); }, "No space left on device"},
        {"a closed standard output", [] { close(1); }, "Bad file descriptor"},
    };
    const Outcome version = run({ROLVEX_PDF_BIN, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rolvex-pdf 2.0\n");
    for (const char* program : {ROLVEX_BOOK_BIN, BOOKSHIFT_BIN, ROLVEX_BIN, ROLVEX_PDF_BIN}) {
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        for (const char* option : {"--help", "--version"}) {
            for (const Output& output : outputs) {
                SCOPED_TRACE(name + " " + option + " on " + output.what);
                const Outcome r = testsupport::runProgram(program, {option}, "", {}, output.setUp);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, name + ": writing: standard output: " + output.reason + "\n");
            }
        }
    }
}

}  // namespace

// An import killed at each of its file-changing calls leaves the book as it
// was until the one rename, and with all the cards added from then on.
TEST(RolvexBookKilled, ImportLeavesTheBookAsItWas) {
    const std::string before = peopleBook();
    const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New One\r\nTEL:1\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New Two\r\nEND:VCARD\r\n";
    const std::string after = before + bookOf({recordOf({"", "New One", "", "", "", "", "", "1"}), recordOf({"", "New Two"})});
    const auto bookFiles = [] {
        std::vector<std::string> names;
        for (const char* name : {"B.ADR", "NEW.ADR"})
            if (fileExists(name)) names.push_back(name);
        return names;
    };
    const auto session = [&](const char* book) {
        testsupport::KillSession s;
        s.argv = {ROLVEX_BOOK_BIN, "import", "-", book};
        s.terminal = false;
        s.input = cards;
        return s;
    };
    bool committed = false;
    // With a temporary file an earlier kill left, which the import removes.
    const int points = testsupport::killAtEveryWrite(
        session("B.ADR"),
        [&] {
            writeFile("B.ADR", before);
            writeFile(".B.ADR.k1L2m3", before.substr(0, 100));
        },
        [&](const testsupport::KillPoint& at) {
            SCOPED_TRACE(at.describe());
            EXPECT_EQ(bookFiles(), std::vector<std::string>{"B.ADR"});
            const std::string now = readFile("B.ADR");
            if (now == after) committed = true;
            EXPECT_EQ(now, committed ? after : before);
            if (!at.killed) {
                EXPECT_TRUE(committed);
                EXPECT_EQ(at.exitStatus, 0);
                EXPECT_FALSE(fileExists(".B.ADR.k1L2m3"));
            }
        });
    EXPECT_GE(points, 4);  // the new file, its write, its sync, the rename

    // A new book: none, or (killed between its creation and the rename) an
    // empty one, which rolvex opens as an empty book.
    committed = false;
    const std::string added = after.substr(before.size());
    testsupport::killAtEveryWrite(session("new"), [] {}, [&](const testsupport::KillPoint& at) {
        SCOPED_TRACE(at.describe());
        const std::string now = fileExists("NEW.ADR") ? readFile("NEW.ADR") : "";
        if (now == added) committed = true;
        EXPECT_EQ(now, committed ? added : "");
        EXPECT_TRUE(committed || at.killed);
    });
}
