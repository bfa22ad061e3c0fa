// vdirsyncer's conflict command: a's version set aside as a card of its own,
// a's file given b's, and the sync that takes the card aside naming it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/records.h"
#include "sync/card.h"
#include "sync/conflict.h"
#include "sync/sync.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;
using vdirsync::conflictOf;
using vdirsync::keepBoth;
using vdirsync::setAsideCopy;

// Each case runs twice: the card goes in and the expected copy must come out, then that copy goes
// in and must come back byte for byte, since its UID is already NEW and its old mark is replaced
// by the same one.
TEST(SetAsideCopy, ANewUidAndTheMarkEveryOtherLineAsItWas) {
    struct Case {
        const char* name;
        // The input and the expected result, with NEW as the new UID and ann-1 as the contact the
        // mark names.
        std::string card, copy;
    };
    // The rules the table fixes: the UID is replaced where it stood, folded or not, or added after
    // the other lines if there was none; an earlier mark is dropped wherever it was; the new mark
    // goes last before END, with the card's own line end; and END gets a line end if it lacked
    // one.
    const std::vector<Case> cases = {
        {"line feeds, as the server hands them out",
         "BEGIN:VCARD\nVERSION:3.0\nUID:ann-1\nFN:Ann North\nTEL:555-7002\nEND:VCARD\n",
         "BEGIN:VCARD\nVERSION:3.0\nUID:NEW\nFN:Ann North\nTEL:555-7002\nX-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"},
        {"CR LF, as export writes",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nFN:Ann\r\nEND:VCARD\r\n",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:NEW\r\nFN:Ann\r\nX-ROLVEX-CONFLICT:ann-1\r\nEND:VCARD\r\n"},
        {"a folded UID and a folded photo",
         "BEGIN:VCARD\nUID:ann-\n 1\nPHOTO;ENCODING=b:/9j/4AAQ\n SkZJRg==\nEND:VCARD\n",
         "BEGIN:VCARD\nUID:NEW\nPHOTO;ENCODING=b:/9j/4AAQ\n SkZJRg==\nX-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"},
        {"no UID: one is added", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n",
         "BEGIN:VCARD\nFN:Ann\nUID:NEW\nX-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"},
        {"a copy of a copy names the latest contact only",
         "BEGIN:VCARD\nUID:old\nX-ROLVEX-CONFLICT:older\nFN:Ann\nend:vcard\n",
         "BEGIN:VCARD\nUID:NEW\nFN:Ann\nX-ROLVEX-CONFLICT:ann-1\nend:vcard\n"},
        {"no line end after END", "BEGIN:VCARD\nUID:ann-1\nEND:VCARD",
         "BEGIN:VCARD\nUID:NEW\nX-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"},
        {"a mark dropped first, its line end not the card's",
         "X-ROLVEX-CONFLICT:older\r\nBEGIN:VCARD\nUID:ann-1\nEND:VCARD\n",
         "BEGIN:VCARD\nUID:NEW\nX-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setAsideCopy(c.card, "NEW", "ann-1"), c.copy) << c.name;
        // Set aside again, the copy is known for the same.
        EXPECT_EQ(setAsideCopy(c.copy, "NEW", "ann-1"), c.copy) << c.name;
    }
    EXPECT_EQ(setAsideCopy("FN:Ann\n", "NEW", "ann-1"), std::nullopt) << "not a vCard";
    // A UID too long for one line is folded as the card's other lines are.
    const std::string longUid(90, 'u');
    const std::string copy = *setAsideCopy("BEGIN:VCARD\nEND:VCARD\n", longUid, "ann-1");
    // BEGIN:VCARD and its line feed take 12 bytes. The first UID line is then cut at 75: 4 for
    // "UID:" and 71 of the 90 letters. Two more bytes, a line feed and a space, begin the
    // continuation that holds the other 19.
    EXPECT_EQ(copy.substr(0, 12 + 75 + 2), "BEGIN:VCARD\nUID:" + longUid.substr(0, 71) + "\n ");
    EXPECT_EQ(conflictOf(copy), "ann-1");
}

// A group prefix such as "item1." still counts as the mark, but the same text inside another
// property's value does not.
TEST(ConflictOf, OnlyTheMarkItself) {
    EXPECT_EQ(conflictOf("BEGIN:VCARD\nitem1.X-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"), "ann-1");
    EXPECT_EQ(conflictOf("BEGIN:VCARD\nNOTE:see X-ROLVEX-CONFLICT:ann-1\nEND:VCARD\n"), std::nullopt);
    EXPECT_EQ(conflictOf("BEGIN:VCARD\nFN:Ann\nEND:VCARD\n"), std::nullopt);
}

TEST(RandomUuid, VersionFourAndNeverTheSame) {
    // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the
    // variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = vdirsync::randomUuid();
        ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    // A set drops duplicates, so one repeated value among the 1000 would leave it smaller.
    EXPECT_EQ(seen.size(), 1000u);
}

// The two versions share a UID but differ in phone and in line ends, so a byte comparison tells
// which of them a file holds.
const std::string kOurs = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nFN:Ann North\r\nTEL:555-7002\r\nEND:VCARD\r\n";
const std::string kTheirs = "BEGIN:VCARD\nVERSION:3.0\nUID:ann-1\nFN:Ann North\nTEL:555-7001\nEND:VCARD\n";

// vdirsyncer's two temporary files beside a vdir that holds the contact.
class KeepBoth : public ::testing::Test {
protected:
    // The first test calls this again in its loop. That works because mkdir's result is ignored
    // when the folders exist and the files are simply written anew.
    void SetUp() override {
        mkdir("versions", 0700);
        writeFile(a, kOurs);
        writeFile(b, kTheirs);
        for (const char* folder : {"contacts", "contacts/friends", "contacts/home"}) mkdir(folder, 0700);
        // Only home holds ann-1. The friends folder is there so that a command given the parent
        // folder has a wrong collection to avoid.
        writeFile("contacts/home/ann-1.vcf", kOurs);
        writeFile("contacts/friends/cyd.vcf", "BEGIN:VCARD\nUID:cyd\nFN:Cyd\nEND:VCARD\n");
    }
    // The cards of a collection other than those it started with.
    std::map<std::string, std::string> added(const std::string& folder) {
        std::map<std::string, std::string> cards = testsupport::cardFiles(folder);
        cards.erase("ann-1.vcf");
        cards.erase("cyd.vcf");
        return cards;
    }

    testsupport::TempDir dir;
    const std::string a = "versions/home_local", b = "versions/home_server";
};

TEST_F(KeepBoth, AsVersionBecomesACardOfItsOwnAndBothFilesHoldBs) {
    // The collection named, or vdirsyncer's folder of collections: the same.
    for (const std::string given : {"contacts/home", "contacts/", "contacts"}) {
        SCOPED_TRACE(given);
        SetUp();
        // The last round's copy must go first: keepBoth would find it, report alreadyThere and
        // write nothing new.
        for (const auto& [name, bytes] : added("contacts/home")) unlink(("contacts/home/" + name).c_str());
        const vdirsync::Resolution kept = keepBoth(given, a, b);
        EXPECT_EQ(readFile(a), kTheirs);
        EXPECT_EQ(readFile(b), kTheirs);
        EXPECT_EQ(added("contacts/friends"), (std::map<std::string, std::string>{}));
        const auto cards = added("contacts/home");
        ASSERT_EQ(cards.size(), 1u);
        const auto& [name, copy] = *cards.begin();
        EXPECT_EQ(kept.copy.substr(kept.copy.rfind('/') + 1), name);
        EXPECT_FALSE(kept.alreadyThere);
        // Dropping the four characters of ".vcf" leaves the UID. It differs on every run, so the
        // expected copy is rebuilt from the name found.
        const std::string uid = name.substr(0, name.size() - 4);
        EXPECT_EQ(copy, *setAsideCopy(kOurs, uid, "ann-1"));
        EXPECT_EQ(vdirsync::CardFile(copy, name).uid(), uid);
        EXPECT_EQ(conflictOf(copy), "ann-1");
        // The contact's own card is vdirsyncer's to update, not the command's.
        EXPECT_EQ(readFile("contacts/home/ann-1.vcf"), kOurs);
    }
}

TEST_F(KeepBoth, ARunThatFailedAfterwardsSetsNothingAsideTwice) {
    const vdirsync::Resolution first = keepBoth("contacts", a, b);
    // vdirsyncer could not send the result: the next run hands over the same two versions.
    writeFile(a, kOurs);
    // A newly made copy would have another UID and so another path. The equal paths below show
    // that the first copy was found again.
    const vdirsync::Resolution second = keepBoth("contacts", a, b);
    EXPECT_TRUE(second.alreadyThere);
    EXPECT_EQ(second.copy, first.copy);
    EXPECT_EQ(added("contacts/home").size(), 1u);
    EXPECT_EQ(readFile(a), kTheirs);
    // Another version of ours is another copy.
    writeFile(a, kOurs.substr(0, kOurs.find("END:")) + "NOTE:later\r\nEND:VCARD\r\n");
    EXPECT_FALSE(keepBoth("contacts", a, b).alreadyThere);
    EXPECT_EQ(added("contacts/home").size(), 2u);
}

// Each refusal must come before anything is written: a keeps its bytes and no copy appears, so the
// cases need no cleanup between them.
TEST_F(KeepBoth, WhatIsNotOneContactsTwoVersionsChangesNothing) {
    struct Case {
        const char* name;
        std::string ours, theirs;
    };
    const std::vector<Case> cases = {
        {"two contacts", kOurs, "BEGIN:VCARD\nUID:bob-1\nFN:Bob\nEND:VCARD\n"},
        {"no UID", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n", "BEGIN:VCARD\nFN:Ann North\nEND:VCARD\n"},
        {"not a vCard", "BEGIN:VCALENDAR\nUID:ann-1\nEND:VCALENDAR\n", kTheirs},
    };
    for (const Case& c : cases) {
        writeFile(a, c.ours);
        writeFile(b, c.theirs);
        EXPECT_THROW(keepBoth("contacts", a, b), storage::FileError) << c.name;
        EXPECT_EQ(readFile(a), c.ours) << c.name;
        EXPECT_EQ(added("contacts/home").size(), 0u) << c.name;
    }
    // A folder of collections none of which holds the contact.
    writeFile(a, kOurs);
    writeFile(b, kTheirs);
    // With this card gone, friends is still a collection but holds only cyd, so nothing says where
    // a copy belongs.
    unlink("contacts/home/ann-1.vcf");
    EXPECT_THROW(keepBoth("contacts", a, b), storage::FileError);
    EXPECT_EQ(readFile(a), kOurs);
    // A version that cannot be read.
    EXPECT_THROW(keepBoth("contacts/home", "versions/gone", b), storage::FileError);
}

TEST(SyncOfASetAsideCard, TheBookTakesItAsARecordAndNamesTheConflict) {
    testsupport::TempDir dir;
    const auto ann = testsupport::recordOf({"AN", "Ann North", "", "", "", "", "", "555-7001"});
    writeFile("HOME.ADR", testsupport::bookOf({ann}));
    mkdir("cards", 0700);
    // Each run opens the book afresh, so what one sync knows of the last comes from the disk.
    const auto run = [] {
        storage::OpenBook book;
        book.open("HOME.ADR");
        return vdirsync::run(book, "HOME.ADR", "cards", {});
    };
    // This first sync gives Ann her own card and leaves a state behind, so the card added next is
    // the only news for the second sync.
    ASSERT_EQ(run().conflicts, 0);
    const std::string uid = vdirsync::randomUuid();
    // The copy has Ann's name but phone 555-7002 where the book has 555-7001. It must become
    // record 2 and not be merged into record 1.
    writeFile("cards/" + uid + ".vcf", *setAsideCopy(kOurs, uid, "ann-1"));
    const vdirsync::Report taken = run();
    EXPECT_EQ(taken.recordsAdded, 1);
    EXPECT_EQ(taken.conflicts, 1);
    EXPECT_EQ(taken.notes, std::vector<std::string>{"conflict: Ann North: changed on two devices: both kept, cards/" +
                                                    uid + ".vcf as record 2"});
    // The conflict is reported once, by the sync that takes the card in; the next one finds
    // nothing to do.
    const vdirsync::Report again = run();
    EXPECT_EQ(again.conflicts, 0);
    EXPECT_FALSE(again.changedAnything());
}

}  // namespace
