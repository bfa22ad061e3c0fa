// Sort and Purge killed (SIGKILL) at each of their file-changing calls in
// turn, on a book kept in step with a vdir: whatever the kill left, the sync
// state still says who is who, so that a Modify of every field of a moved
// record afterwards updates that person's own card, and nobody is doubled.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/kill_points.h"
#include "support/records.h"
#include "sync/card.h"
#include "sync/sync.h"

namespace {

using storage::AddressRecord;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kBook = "CLUB.ADR";
const char* const kNames[] = {"Kowalski", "Adams", "Zimmer", "Baker", "Neil", "Carter", "Young", "Lee"};

std::string mailOf(const std::string& name) { return name + "@example.org"; }

std::string valueOf(const std::string& card, const std::string& property) {
    const auto at = card.find("\n" + property + ":");
    if (at == std::string::npos) return "";
    const auto from = at + property.size() + 2;
    return card.substr(from, card.find_first_of("\r\n", from) - from);
}

vdirsync::Report sync() {
    storage::OpenBook book;
    book.open(kBook);
    return vdirsync::run(book, kBook, "cards", {});
}

// The book in step with its folder, every card with its person's e-mail, and
// the third record erased (its card deleted), for Purge to drop.
void prepare() {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 8; ++i)
        records.push_back(testsupport::recordOf({"C" + std::to_string(i), kNames[i], "", "", "Salem", "OR", "", "555-010" + std::to_string(i)}));
    writeFile(kBook, testsupport::bookOf(records));
    if (sync().cardsWritten != 8) throw std::runtime_error("first sync");
    for (const auto& [name, text] : testsupport::cardFiles("cards")) {
        std::string card = text;
        card.insert(card.rfind("END:VCARD"), "EMAIL:" + mailOf(valueOf(text, "FN")) + "\r\n");
        writeFile("cards/" + name, card);
    }
    {
        storage::OpenBook book;
        book.open(kBook);
        AddressRecord third = records[2];
        third.erase();
        book.file.write(3, third.bytes());
    }
    if (sync().cardsDeleted != 1) throw std::runtime_error("erase");
    std::string settings;
    for (const char* s : {"ATZ", "ATDT", "ATH0", "1"}) settings += storage::padded(s, storage::kSettingSize);
    writeFile(storage::kParameterFile, settings);
}

TEST(SyncStateKilled, SortAndPurgeKeepWhoIsWhoAtEveryCall) {
    const struct {
        const char* name;
        std::vector<testsupport::ScriptStep> script;
    } writers[] = {
        {"Sort", {{"Browse", "s"}, {"Phone", "N"}, {"Browse", "q"}, {"Yes", "y"}}},
        {"Purge", {{"Browse", "fp"}, {"Browse", "q"}, {"Yes", "y"}}},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        testsupport::KillSession session;
        session.argv = {ROLVEX_BIN};
        session.environment = {{"ROLVEX_COM1", ""}, {"ROLVEX_LPT1", std::nullopt}, {"ROLVEX_VDIR", std::nullopt}};
        session.script = w.script;
        const int points = testsupport::killAtEveryWrite(session, prepare, [&](const testsupport::KillPoint& at) {
            // The first live record, wherever the kill left it, changed in
            // every field as Modify changes it.
            storage::OpenBook book;
            book.open(kBook);
            AddressRecord first = AddressRecord::blank();
            int n = 1;
            for (; n <= book.lastRecord; ++n) {
                book.readRecord(static_cast<std::int16_t>(n));
                if (!book.recordBuffer.erased()) break;
            }
            const std::string who = storage::trimRight(book.recordBuffer.field(storage::Name));
            first = testsupport::recordOf({"ZZ", "Zed New", "", "", "Bend", "", "", "555-9999"});
            book.file.write(n, first.bytes());
            book.close();
            const vdirsync::Report r = sync();
            EXPECT_EQ(r.conflicts, 0) << (r.notes.empty() ? "" : r.notes[0]) << "; " << at.describe();
            EXPECT_EQ(r.cardsWritten, 1) << at.describe();
            EXPECT_EQ(r.cardsDeleted, 0) << at.describe();
            // Every card with its own person, Zed on the card of the one he replaced.
            std::map<std::string, std::string> mails;
            for (const auto& [name, text] : testsupport::cardFiles("cards"))
                mails[valueOf(text, "EMAIL")] = valueOf(text, "FN");
            EXPECT_EQ(mails.size(), 7u) << at.describe();
            for (const auto& [mail, fn] : mails)
                EXPECT_EQ(mail, mailOf(fn == "Zed New" ? who : fn)) << at.describe();
        });
        std::printf("%s with its sync state: %d kill points\n", w.name, points);
    }
}

// The sync itself killed at each of its file-changing calls, after a Modify
// of every field of one record and of the phone of another: the next sync
// finishes the work, both changes on their own people's cards and nobody
// doubled or lost, whether the kill fell before the cards, between them and
// the state's patch, or in it.
TEST(SyncStateKilled, ASyncKeepsWhoIsWhoAtEveryCall) {
    const auto changed = [] {
        prepare();
        storage::OpenBook book;
        book.open(kBook);
        book.file.write(1, testsupport::recordOf({"ZZ", "Zed New", "", "", "Bend", "", "", "555-9999"}).bytes());
        book.readRecord(4);
        AddressRecord fourth = book.recordBuffer;
        fourth.setField(storage::Phone, "555-4444");
        book.file.write(4, fourth.bytes());
    };
    testsupport::KillSession session;
    session.argv = {ROLVEX_BOOK_BIN, "sync", kBook, "cards"};
    session.terminal = false;
    const int points = testsupport::killAtEveryWrite(session, changed, [&](const testsupport::KillPoint& at) {
        const vdirsync::Report r = sync();
        EXPECT_EQ(r.conflicts, 0) << (r.notes.empty() ? "" : r.notes[0]) << "; " << at.describe();
        EXPECT_EQ(r.cardsDeleted, 0) << at.describe();
        EXPECT_FALSE(sync().changedAnything()) << at.describe();
        std::map<std::string, std::string> mails, phones;
        for (const auto& [name, text] : testsupport::cardFiles("cards")) {
            mails[valueOf(text, "EMAIL")] = valueOf(text, "FN");
            phones[valueOf(text, "FN")] = valueOf(text, "TEL");
        }
        EXPECT_EQ(mails.size(), 7u) << at.describe();
        for (const auto& [mail, fn] : mails)
            EXPECT_EQ(mail, mailOf(fn == "Zed New" ? kNames[0] : fn)) << at.describe();
        EXPECT_EQ(phones[kNames[3]], "555-4444") << at.describe();
    });
    std::printf("the sync with its state: %d kill points\n", points);
}

}  // namespace
