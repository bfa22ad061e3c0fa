// A card of each vCard version, renamed in the book, through a real CardDAV
// server: Radicale on 127.0.0.1 keeps what rolvex-book wrote, and the other
// computer's book gets the same record.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interchange/interchange.h"
#include "storage/storage.h"
#include "support/carddav.h"
#include "support/files.h"
#include "support/records.h"

namespace {

using storage::AddressRecord;
using testsupport::bookOf;
using testsupport::Computer;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::vdirsyncerTransfers;
using testsupport::writeFile;

// The one card file of a computer's collection.
std::string onlyCard(const Computer& computer) {
    std::vector<std::string> cards;
    for (const std::string& name : testsupport::directoryEntries(computer.collection()))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".vcf") cards.push_back(name);
    if (cards.size() != 1) throw std::runtime_error(computer.collection() + " holds " + std::to_string(cards.size()) + " cards");
    return readFile(computer.collection() + "/" + cards[0]);
}

// What a card says of the person, as a reader of its version takes it: the
// values of VERSION, UID, FN, N and TEL, their encodings undone.
std::multimap<std::string, std::string> said(const std::string& card) {
    const auto cards = interchange::readVCards(card, "card.vcf");
    if (cards.size() != 1) throw std::runtime_error("not one card:\n" + card);
    std::multimap<std::string, std::string> out;
    out.emplace("VERSION", std::to_string(cards[0].version));
    for (const interchange::CardProperty& p : cards[0].properties)
        if (p.name == "UID" || p.name == "FN" || p.name == "N" || p.name == "TEL")
            out.emplace(p.name, interchange::valueText(p.value, cards[0].version));
    return out;
}

TEST(CardVersionsOnRadicale, ARenamedCardIsKeptAsWrittenAndReachesTheOtherBook) {
    const std::string missing = testsupport::CardDavServer::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        std::string version, tel;
        std::string phone;  // as the book holds it
        std::string fn;     // the line rolvex-book writes for "Müller, Jürgen"
    } cases[] = {
        // A phone's 2.1 card: not ASCII, so it names its charset.
        {"2.1", "TEL;CELL:+49 170 1234567", "+49 170 1234567", "FN;CHARSET=UTF-8:Jürgen Müller"},
        {"3.0", "TEL;TYPE=cell:+49 170 1234567", "+49 170 1234567", "FN:Jürgen Müller"},
        // In 4.0 the phone is a tel: URI, said or not.
        {"4.0", "TEL;TYPE=cell:tel:+1-555-555-0112", "+1-555-555-0112", "FN:Jürgen Müller"},
    };
    testsupport::TempDir dir;
    testsupport::CardDavServer server(dir.path() + "/server");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // A user of the server for each version, with two computers.
        const std::string user = "v" + c.version.substr(0, 1) + c.version.substr(2);
        Computer laptop(dir.path() + "/laptop" + user, server, user),
            desktop(dir.path() + "/desktop" + user, server, user);
        laptop.discover();
        desktop.discover();
        writeFile(laptop.collection() + "/phone-1.vcf", "BEGIN:VCARD\r\nVERSION:" + c.version +
                                                            "\r\nUID:phone-1\r\nN:Muller;Jurgen;;;\r\nFN:Jurgen Muller\r\n" +
                                                            c.tel + "\r\nEND:VCARD\r\n");
        laptop.syncAll();
        EXPECT_EQ(testsupport::recordLines(readFile(laptop.book())),
                  testsupport::recordLines(bookOf({recordOf({"", "Muller, Jurgen", "", "", "", "", "", c.phone})})));

        // Renamed in the book: the card's N and FN follow, its TEL stays.
        const AddressRecord renamed = recordOf({"", "M\x81ller, J\x81rgen", "", "", "", "", "", c.phone});
        testsupport::modifyRecords(laptop.book(), {renamed});
        const Computer::Round round = laptop.syncAll();
        EXPECT_EQ(vdirsyncerTransfers(round.up).size(), 1u);
        const std::string written = onlyCard(laptop);
        EXPECT_EQ(written, "BEGIN:VCARD\r\nVERSION:" + c.version + "\r\nUID:phone-1\r\n" +
                               (c.version == "2.1" ? "N;CHARSET=UTF-8:" : "N:") + "Müller;Jürgen;;;\r\n" + c.fn +
                               "\r\n" + c.tel + "\r\nEND:VCARD\r\n");

        // The server's copy, as the desktop gets it, says what was written,
        // and the desktop's book holds the laptop's record.
        desktop.syncAll();
        const std::string stored = onlyCard(desktop);
        EXPECT_EQ(said(stored), said(written)) << stored;
        EXPECT_EQ(readFile(desktop.book()), bookOf({renamed}));
        EXPECT_EQ(readFile(laptop.book()), bookOf({renamed}));
        // And both stay in step.
        for (Computer* computer : {&laptop, &desktop}) {
            const Computer::Round again = computer->syncAll();
            EXPECT_EQ(again.sync.out, "HOME.ADR and contacts/home: 0 cards written, 0 cards deleted, 0 records added, "
                                      "0 records changed, 0 records erased, 0 conflicts\n")
                << computer->folder();
            EXPECT_EQ(vdirsyncerTransfers(again.up), std::vector<std::string>{}) << computer->folder();
        }
    }
}

}  // namespace
