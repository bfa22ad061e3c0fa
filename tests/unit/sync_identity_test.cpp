// Who is who between a book and its vdir: every change rolvex makes to the
// book (Modify of any field, Erase, Purge, Sort, Append) keeps each contact
// with its own card, however many come between two syncs, and a change made
// elsewhere pairs a record and a card only on certain evidence.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sort/ordering.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/records.h"
#include "sync/card.h"
#include "sync/sync.h"

namespace {

using storage::AddressRecord;
using storage::Field;
using testsupport::readFile;
using testsupport::recordOf;
using testsupport::writeFile;

const std::string kBook = "HOME.ADR";

// The book and its folders, changed as rolvex changes them.
class Book {
public:
    std::vector<AddressRecord> records() {
        const std::string bytes = readFile(kBook);
        std::vector<AddressRecord> out(bytes.size() / storage::kRecordSize);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::memcpy(out[i].bytes(), bytes.data() + i * storage::kRecordSize, storage::kRecordSize);
        return out;
    }
    // Modify and Erase: one record written where it stands.
    void write(int n, const AddressRecord& record) {
        storage::OpenBook book;
        book.open(kBook);
        book.file.write(n, record.bytes());
    }
    void append(const AddressRecord& record) {
        storage::OpenBook book;
        book.open(kBook);
        book.file.write(book.lastRecord + 1, record.bytes());
    }
    void erase(int n) {
        AddressRecord r = records()[static_cast<std::size_t>(n - 1)];
        r.erase();
        write(n, r);
    }
    // Purge and Sort as rolvex runs them; killed says the kill came after the
    // book's rename and before the states took their places.
    void purge(bool killed = false) {
        storage::OpenBook book;
        book.open(kBook);
        storage::FileReplacement rebuilt(kBook, "purging book", storage::Links::Follow, book.file.descriptor());
        if (!killed) return storage::purgeErased(book.file, rebuilt, [](int) {});
        std::vector<int> positions;
        std::string bytes;
        int kept = 0;
        for (const AddressRecord& r : records()) {
            positions.push_back(r.erased() ? 0 : ++kept);
            if (!r.erased()) bytes.append(r.bytes(), storage::kRecordSize);
        }
        rebuilt.write(bytes.data(), bytes.size());
        storage::SyncStatesCarried states(kBook, book.file.descriptor(), positions);
        states.prepare(rebuilt.fd());
        ::close(rebuilt.commit());
    }
    void sort(int column) {
        storage::OpenBook book;
        book.open(kBook);
        sort::SortTable table = sort::loadTable(book, [](std::int16_t) {});
        if (sort::orderTable(table, static_cast<std::int16_t>(column), [](std::int16_t) {})) sort::writeBook(book, table);
    }
    vdirsync::Report sync(const std::string& folder = "cards", bool force = false) {
        storage::OpenBook book;
        book.open(kBook);
        vdirsync::Options options;
        options.force = force;
        return vdirsync::run(book, kBook, folder, options, memory);
    }
    // Set: each sync remembers the last, as rolvex's own does.
    vdirsync::Memory* memory = nullptr;
};

std::string field(const AddressRecord& r, int f) { return storage::trimRight(r.field(f)); }

// A card's value of one property ("" for none), as the test reads it.
std::string valueOf(const std::string& card, const std::string& property) {
    for (const char* start : {"\n", "\r\n"}) {
        const auto at = card.find(std::string(start) + property + ":");
        if (at == std::string::npos) continue;
        const auto from = at + std::string(start).size() + property.size() + 1;
        return card.substr(from, card.find_first_of("\r\n", from) - from);
    }
    return "";
}

std::string withLine(std::string card, const std::string& line) {
    card.insert(card.rfind("END:VCARD"), line + "\r\n");
    return card;
}

std::string mailCard(const std::string& name, const std::string& mail) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + mail + "\r\nFN:" + name + "\r\nEMAIL:" + mail +
           "\r\nBDAY:1970-01-01\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\nX-PHONE-ONLY:kept\r\nEND:VCARD\r\n";
}

class SyncIdentity : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    Book book;

    std::map<std::string, std::string> cards(const std::string& folder = "cards") {
        return testsupport::cardFiles(folder);
    }
    // Each card by its e-mail: what the book's fields of it say.
    std::map<std::string, AddressRecord> byMail(const std::string& folder = "cards") {
        std::map<std::string, AddressRecord> out;
        for (const auto& [name, text] : cards(folder)) out[valueOf(text, "EMAIL")] = vdirsync::CardFile(text, name).record();
        return out;
    }
    // A first sync of records whose cards then get an e-mail each, as a phone adds one.
    void start(const std::vector<AddressRecord>& records, const std::string& folder = "cards") {
        writeFile(kBook, testsupport::bookOf(records));
        ASSERT_EQ(book.sync(folder).cardsWritten, static_cast<int>(records.size()));
        mailAll(folder);
        ASSERT_FALSE(book.sync(folder).changedAnything());
    }
    void mailAll(const std::string& folder = "cards") {
        for (const auto& [name, text] : cards(folder))
            if (valueOf(text, "EMAIL").empty()) {
                const std::string who = field(vdirsync::CardFile(text, name).record(), Field::Name);
                writeFile(folder + "/" + name, withLine(text, "EMAIL:" + mailOf(who)));
            }
    }
    static std::string mailOf(const std::string& name) {
        std::string mail;
        for (char c : name)
            if (std::isalnum(static_cast<unsigned char>(c))) mail += static_cast<char>(std::tolower(c));
        return mail + "@example.org";
    }
};

const AddressRecord kAnn = recordOf({"AN", "Ann North", "1 Oak Lane", "", "Salem", "OR", "97301", "555-0101"});
const AddressRecord kBob = recordOf({"BO", "Bob Olsen", "2 Elm Road", "", "Salem", "OR", "97301", "555-0102"});
const AddressRecord kCyd = recordOf({"CY", "Cyd Park", "3 Ash Way", "", "Portland", "OR", "97201", "555-0103"});

TEST_F(SyncIdentity, AModifyOfEveryFieldUpdatesTheCardInPlace) {
    // A mail contact: a name and an e-mail, so the name is all the book holds.
    writeFile(kBook, "");
    ASSERT_EQ(mkdir("cards", 0700), 0);
    writeFile("cards/ann.vcf", mailCard("Ann Nort", "ann@example.org"));
    ASSERT_EQ(book.sync().recordsAdded, 1);
    book.write(1, recordOf({"", "Ann North"}));
    vdirsync::Report r = book.sync();
    EXPECT_EQ(r.outcome, vdirsync::Outcome::InStep) << r.problem;
    EXPECT_EQ(r.counts(), "1 card written, 0 cards deleted, 0 records added, 0 records changed, 0 records erased, 0 conflicts");
    ASSERT_EQ(cards().size(), 1u);
    const std::string card = cards().at("ann.vcf");
    EXPECT_EQ(valueOf(card, "FN"), "Ann North");
    for (const char* kept : {"EMAIL:ann@example.org", "BDAY:1970-01-01", "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ",
                             "X-PHONE-ONLY:kept", "UID:ann@example.org"})
        EXPECT_NE(card.find(kept), std::string::npos) << kept;
    // Name and phone, every field the record holds, changed in one Modify.
    book.write(1, recordOf({"NN", "Nan Nobody", "", "", "", "", "", "555-0000"}));
    r = book.sync();
    EXPECT_EQ(r.cardsWritten, 1);
    EXPECT_EQ(r.cardsDeleted, 0);
    EXPECT_EQ(byMail().at("ann@example.org").field(Field::Phone), recordOf({"", "", "", "", "", "", "", "555-0000"}).field(Field::Phone));
}

TEST_F(SyncIdentity, ChangesBetweenTwoSyncsStayWithTheirOwnCards) {
    struct Case {
        const char* name;
        std::vector<AddressRecord> start;
        void (*change)(Book&);
        std::map<std::string, std::string> phones;  // e-mail: the phone of its card ("" gone)
    } cases[] = {
        {"erase and purge Ann, then Bob's phone (Bob now where Ann was)",
         {kAnn, kBob, kCyd},
         [](Book& b) {
             b.erase(1);
             b.purge();
             AddressRecord bob = kBob;
             bob.setField(Field::Phone, "555-9999");
             b.write(1, bob);
         },
         {{"bobolsen@example.org", "555-9999"}, {"cydpark@example.org", "555-0103"}}},
        {"erase and purge Ann, then append Dan in her city",
         {kAnn, kBob, kCyd},
         [](Book& b) {
             b.erase(1);
             b.purge();
             b.append(recordOf({"DA", "Dan Dale", "9 Pine", "", "Salem", "OR", "97301", "555-0104"}));
         },
         {{"bobolsen@example.org", "555-0102"}, {"cydpark@example.org", "555-0103"}, {"", "555-0104"}}},
        {"sort, then two phones changed",
         {kCyd, kAnn, kBob},
         [](Book& b) {
             b.sort(storage::Name + 1);
             std::vector<AddressRecord> now = b.records();
             for (int n : {1, 3}) {
                 AddressRecord r = now[static_cast<std::size_t>(n - 1)];
                 r.setField(Field::Phone, "555-" + std::to_string(7000 + n));
                 b.write(n, r);
             }
         },
         {{"annnorth@example.org", "555-7001"}, {"bobolsen@example.org", "555-0102"}, {"cydpark@example.org", "555-7003"}}},
        {"a purge killed before its states took their places, then a Modify",
         {kAnn, kBob, kCyd},
         [](Book& b) {
             b.erase(2);
             b.purge(true);
             AddressRecord cyd = kCyd;
             cyd.setField(Field::Phone, "555-4444");
             b.write(2, cyd);
         },
         {{"annnorth@example.org", "555-0101"}, {"cydpark@example.org", "555-4444"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir fresh;
        start(c.start);
        c.change(book);
        const vdirsync::Report r = book.sync();
        EXPECT_EQ(r.conflicts, 0) << (r.notes.empty() ? "" : r.notes[0]);
        std::map<std::string, std::string> phones;
        for (const auto& [mail, record] : byMail()) phones[mail] = field(record, Field::Phone);
        EXPECT_EQ(phones, c.phones);
        // Every card holds its own person's name.
        for (const auto& [name, text] : cards()) {
            if (valueOf(text, "EMAIL").empty()) continue;
            EXPECT_EQ(mailOf(valueOf(text, "FN")), valueOf(text, "EMAIL")) << name;
        }
        EXPECT_FALSE(book.sync().changedAnything());
    }
}

TEST_F(SyncIdentity, ALostStateDoublesNothingAndDeletesNothing) {
    start({kAnn, kBob, kCyd});
    AddressRecord bob = kBob;
    bob.setField(Field::Phone, "555-2222");
    book.write(2, bob);
    for (const std::string& state : storage::syncStatesOf(kBook)) ASSERT_EQ(unlink(state.c_str()), 0);
    const vdirsync::Report r = book.sync();
    EXPECT_EQ(r.cardsDeleted, 0);
    EXPECT_EQ(r.recordsAdded, 0);
    EXPECT_EQ(book.records().size(), 3u);
    EXPECT_EQ(cards().size(), 3u);
    // The one contact that differs is named.
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("conflict: Bob Olsen and cards/", 0), 0u) << r.notes[0];
    EXPECT_NE(r.notes[0].find("the book's version kept; the card had phone 555-0102"), std::string::npos) << r.notes[0];
    EXPECT_EQ(field(byMail().at("bobolsen@example.org"), Field::Phone), "555-2222");
}

TEST_F(SyncIdentity, AChangeElsewherePairsOnlyOnCertainEvidence) {
    start({kAnn, kBob, kCyd});
    // Another program puts Ann out and writes Bob, changed in every field,
    // where she stood: nothing says who that is, so nothing is paired by
    // place, Ann's card is not deleted, and Bob's stays his.
    const AddressRecord stranger = recordOf({"ZZ", "Zed Zero", "", "", "", "", "", "555-0000"});
    writeFile(kBook, testsupport::bookOf({stranger, kCyd}));
    const vdirsync::Report r = book.sync();
    EXPECT_EQ(r.cardsDeleted, 0);
    EXPECT_EQ(r.cardsWritten, 1);  // the stranger's own card
    EXPECT_EQ(r.recordsAdded, 2);  // Ann and Bob back from their cards
    const auto mails = byMail();
    EXPECT_EQ(field(mails.at("annnorth@example.org"), Field::Name), "Ann North");
    EXPECT_EQ(field(mails.at("bobolsen@example.org"), Field::Name), "Bob Olsen");
    EXPECT_EQ(field(mails.at("cydpark@example.org"), Field::Name), "Cyd Park");
    EXPECT_EQ(r.notes.size(), 2u);
    for (const std::string& note : r.notes) EXPECT_EQ(note.rfind("kept both: ", 0), 0u) << note;
    // A name only one record and one card hold pairs them, wherever it went.
    writeFile(kBook, testsupport::bookOf({kCyd}));  // others put out again, by another program
    testsupport::TempDir fresh;
    start({kAnn, kBob, kCyd});
    AddressRecord ann = kAnn;
    ann.setField(Field::Phone, "555-1111");
    writeFile(kBook, testsupport::bookOf({kCyd, ann, kBob}));
    const vdirsync::Report moved = book.sync();
    EXPECT_EQ(moved.counts(), "1 card written, 0 cards deleted, 0 records added, 0 records changed, 0 records erased, 0 conflicts");
    EXPECT_EQ(field(byMail().at("annnorth@example.org"), Field::Phone), "555-1111");
}

TEST_F(SyncIdentity, OneStatePerFolderAndNothingComesBack) {
    start({kAnn, kBob}, "one");
    mailAll("one");
    start({kAnn, kBob}, "two");
    EXPECT_EQ(storage::syncStatesOf(kBook).size(), 2u);
    book.erase(1);
    for (int round = 0; round < 2; ++round)
        for (const char* folder : {"one", "two"}) {
            SCOPED_TRACE(folder);
            const vdirsync::Report r = book.sync(folder);
            EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
            EXPECT_EQ(r.cardsDeleted, round == 0 ? 1 : 0);
            EXPECT_EQ(cards(folder).size(), 1u);
            EXPECT_EQ(r.recordsAdded, 0);
        }
    EXPECT_TRUE(book.records()[0].erased());
}

TEST_F(SyncIdentity, TwoComputersNeverMakeTheSameCard) {
    std::set<std::string> names, uids;
    for (const char* computer : {"laptop", "desktop"}) {
        testsupport::TempDir fresh;
        start({kAnn});
        book.append(kBob);  // the same code and name on both
        ASSERT_EQ(book.sync().cardsWritten, 1);
        for (const auto& [name, text] : cards())
            if (valueOf(text, "FN") == "Bob Olsen") {
                EXPECT_TRUE(names.insert(name).second) << computer;
                EXPECT_TRUE(uids.insert(valueOf(text, "UID")).second) << computer;
            }
    }
    EXPECT_EQ(names.size(), 2u);
}

// Random rounds of everything rolvex does to a book and a phone does to
// cards, with kills between a rewrite and its states, and a sync after
// every few: every card's e-mail stays with its own person, nobody is lost
// and nobody doubled.
TEST_F(SyncIdentity, RandomChangesBetweenSyncsKeepEveryoneWithTheirOwnCard) {
    for (bool remembering : {false, true})
    for (int between : {1, 3, 10}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(between) + " changes between syncs" +
                         (remembering ? ", each sync remembering the last as rolvex's does" : ""));
            testsupport::TempDir fresh;
            vdirsync::Memory memory;
            book.memory = remembering ? &memory : nullptr;
            std::mt19937 random(seed * 7919u + static_cast<unsigned>(between));
            const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
            int people = 0;
            // The person each record is (by number), and each person's names so far.
            std::vector<int> who;
            std::map<int, std::set<std::string>> names;
            const auto person = [&] {
                const int k = ++people;
                const std::string name = "P" + std::to_string(k) + " v0";
                names[k].insert(name);
                return recordOf({"C" + std::to_string(k), name, std::to_string(k) + " Main St", "",
                                 k % 2 ? "Salem" : "Bend", "OR", "97301", "555-" + std::to_string(1000 + k)});
            };
            std::vector<AddressRecord> first;
            for (int i = 0; i < 6; ++i) {
                first.push_back(person());
                who.push_back(people);
            }
            start(first);
            // Who stands where: each record shows one of its person's names.
            const auto whoNow = [&] {
                std::vector<int> order;
                for (const AddressRecord& r : book.records()) {
                    int k = 0;
                    for (const auto& [p, ns] : names)
                        if (ns.count(field(r, Field::Name))) k = p;
                    order.push_back(k);
                }
                return order;
            };
            const auto mailOfPerson = [](int k) { return "p" + std::to_string(k) + "v0@example.org"; };
            const auto photoOfPerson = [](int k) { return "/9j/" + std::to_string(k) + "AAQ"; };
            for (int round = 0; round < 12; ++round) {
                for (int change = 0; change < between; ++change) {
                    std::vector<AddressRecord> records = book.records();
                    std::vector<int> live;
                    for (std::size_t i = 0; i < records.size(); ++i)
                        if (!records[i].erased()) live.push_back(static_cast<int>(i) + 1);
                    const int what = pick(8);
                    if ((what == 0 || live.empty()) && records.size() < 40) {
                        book.append(person());
                        who.push_back(people);
                    } else if (what <= 2 && !live.empty()) {
                        // Modify: any fields, the name among them now and then.
                        const int n = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
                        AddressRecord r = records[static_cast<std::size_t>(n - 1)];
                        const int k = who[static_cast<std::size_t>(n - 1)];
                        if (pick(2)) {
                            const std::string name = "P" + std::to_string(k) + " v" + std::to_string(round * 10 + change + 1);
                            names[k].insert(name);
                            r.setField(Field::Name, name);
                        }
                        if (pick(2)) r.setField(Field::Phone, "555-" + std::to_string(pick(9000) + 1000));
                        if (pick(2)) r.setField(Field::City, pick(2) ? "Salem" : "Bend");
                        if (pick(3) == 0) r.setField(Field::Code, "X" + std::to_string(pick(99)));
                        book.write(n, r);
                    } else if (what == 3 && !live.empty()) {
                        book.erase(live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))]);
                    } else if (what == 4) {
                        const bool killed = pick(3) == 0;
                        book.purge(killed);
                        std::vector<int> kept;
                        for (std::size_t i = 0; i < records.size(); ++i)
                            if (!records[i].erased()) kept.push_back(who[i]);
                        who = kept;
                    } else if (what == 5) {
                        book.sort(1 + pick(storage::kFieldCount));
                        who = whoNow();
                    } else {
                        // On the phone: a note on a card, which the book's
                        // comment takes, or the card deleted.
                        const auto all = cards();
                        if (all.empty()) continue;
                        auto it = all.begin();
                        std::advance(it, pick(static_cast<int>(all.size())));
                        if (what == 7) {
                            ::unlink(("cards/" + it->first).c_str());
                            continue;
                        }
                        std::string text = it->second;
                        const auto at = text.find("\r\nNOTE:");
                        if (at != std::string::npos) text.erase(at, text.find("\r\n", at + 2) - at);
                        writeFile("cards/" + it->first, withLine(text, "NOTE:note " + std::to_string(pick(1000))));
                    }
                }
                // Erasing more than half is asked about: the user says yes.
                vdirsync::Report r = book.sync();
                if (r.outcome == vdirsync::Outcome::Refused) r = book.sync("cards", true);
                ASSERT_NE(r.outcome, vdirsync::Outcome::Refused) << r.problem;
                who = whoNow();  // a card kept by a conflict comes back as a record
                // The state on the disk, patches and all, is the one the sync remembers.
                if (remembering && memory.valid) {
                    storage::SyncState onDisk;
                    std::string why;
                    ASSERT_TRUE(storage::loadSyncState(memory.path, onDisk, why)) << why;
                    EXPECT_TRUE(onDisk == memory.state) << "round " << round;
                }
                // New people's cards get their e-mail and photo, as a phone adds them.
                const std::string kPhoto = "PHOTO;ENCODING=b;TYPE=JPEG";
                for (const auto& [name, text] : cards()) {
                    const bool mail = valueOf(text, "EMAIL").empty(), photo = valueOf(text, kPhoto).empty();
                    if (!mail && !photo) continue;
                    const std::string fn = field(vdirsync::CardFile(text, name).record(), Field::Name);
                    for (const auto& [k, ns] : names) {
                        if (!ns.count(fn)) continue;
                        std::string added = text;
                        if (mail) added = withLine(added, "EMAIL:" + mailOfPerson(k));
                        if (photo) added = withLine(added, kPhoto + ":" + photoOfPerson(k));
                        writeFile("cards/" + name, added);
                    }
                }
                // Each card with a person's e-mail holds that person's name;
                // each live person has one card and one record.
                std::map<int, int> cardsOf, recordsOf;
                for (const auto& [name, text] : cards()) {
                    const std::string fn = field(vdirsync::CardFile(text, name).record(), Field::Name);
                    int k = 0;
                    for (const auto& [p, ns] : names)
                        if (ns.count(fn)) k = p;
                    ASSERT_NE(k, 0) << "a card of nobody: " << fn;
                    EXPECT_EQ(valueOf(text, "EMAIL"), mailOfPerson(k)) << "card " << name << " holds " << fn;
                    EXPECT_EQ(valueOf(text, kPhoto), photoOfPerson(k)) << "card " << name << " holds " << fn;
                    ++cardsOf[k];
                }
                for (const AddressRecord& record : book.records())
                    if (!record.erased())
                        for (const auto& [p, ns] : names)
                            if (ns.count(field(record, Field::Name))) ++recordsOf[p];
                EXPECT_EQ(cardsOf, recordsOf) << "round " << round;
                for (const auto& [k, count] : cardsOf) EXPECT_EQ(count, 1) << "person " << k << " round " << round;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
