// Install: the menu and its prompts, each accepted edit in its record of
// rolvex.prm at once, the port check after the port prompt, View, and the
// arrows along the ring of menus.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console/headless_terminal.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "modem/modem.h"
#include "scenario/book_fixture.h"
#include "scenario/modem_fixture.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/scenario.h"

namespace {

using namespace testsupport;
using console::ScreenImage;
using fixture::drawnOver;
using fixture::expectSameScreen;
using fixture::kDefaultSettings;
using fixture::prm;
using mainscreen::Next;

constexpr const char* kBook = "PHONES.ADR";

ScreenImage menuScreen(const ScreenImage& before) {
    return drawnOver(before, [](console::Console& c) {
        c.writeDirect("Install   ", 17, 59, 15);
        c.writeDirect("Install", 4, 61, 7);
        console::drawPopup(c, 6, 62, 10, 71, 1, 0, 7);
        const char* entries[] = {"Modem Init", "Prefix", "Hangup", "Comm port", "View all"};
        for (int k = 0; k < 5; ++k) {
            c.writeDirect(entries[k], 6 + k, 62, 0x70);
            c.writeDirect(std::string(1, entries[k][0]), 6 + k, 62, 0x74);
        }
    });
}

class InstallTest : public ::testing::Test {
protected:
    fixture::SerialPorts ports{"/dev/null", "/dev/null"};  // two serial ports
    std::string parameters;  // rolvex.prm before the start; none when empty
    std::unique_ptr<Scenario> s;
    ScreenImage before{};  // the main screen the keys started from

    // A fresh program on a two-record book, then these keys from the main
    // screen; it stops where the keys run out.
    Scenario& run(const std::function<void(Scenario&)>& keys) {
        s.reset();  // its directory goes before the next one is made
        s = std::make_unique<Scenario>();
        if (!parameters.empty()) writeFile("rolvex.prm", parameters);
        fixture::writeBook(kBook, 2);
        s->start();
        before = s->terminal.shown();
        keys(*s);
        s->resume();
        return *s;
    }
    Scenario& run(const std::string& keys) {
        return run([&](Scenario& k) { k.type(keys); });
    }
};

TEST_F(InstallTest, OpensItsMenuAndEscGivesTheMainScreenBack) {
    run("i");
    expectSameScreen(s->terminal.shown(), menuScreen(before));
    EXPECT_EQ(s->program->modeText, "Install   ");
    run("i\x1b");
    expectSameScreen(s->terminal.shown(), before);
    EXPECT_EQ(s->program->modeText, mainscreen::browseModeText());
    EXPECT_EQ(readFile("rolvex.prm"), prm(kDefaultSettings));
}

TEST_F(InstallTest, CapitalIAndOtherKeysKeepTheMenu) {
    run([](Scenario& k) {
        k.type("I").type("x").key(kEnter).extended(scan::kF1).extended(scan::kUp);
        // Extended keys whose scan codes are the codes of entry letters.
        k.extended('C').extended('V').extended('c');
    });
    expectSameScreen(s->terminal.shown(), menuScreen(before));
    EXPECT_EQ(readFile("rolvex.prm"), prm(kDefaultSettings));
    EXPECT_EQ(s->terminal.bells(), 0);
}

TEST_F(InstallTest, ThePromptShowsItsLabelAndTheCurrentValue) {
    run("im");
    const ScreenImage expected = drawnOver(menuScreen(before), [](console::Console& c) {
        console::drawPopup(c, 6, 10, 6, 57, 4, 7, 0);
        c.writeDirect("Init string:", 6, 10, 3);
        // The editor shows its field in the prompt's colours swapped: 0 on 3.
        c.writeDirect(storage::padded(kDefaultSettings[0], 35), 6, 23, 0x30);
    });
    expectSameScreen(s->terminal.shown(), expected);
    EXPECT_TRUE(s->terminal.shownCursor().visible);
    EXPECT_EQ(s->terminal.shownCursor().row, 6);
    EXPECT_EQ(s->terminal.shownCursor().column, 23);
}

struct EditCase {
    const char* label;
    std::string keys;      // after i; "^" stands for Ctrl+Home (clears the field)
    int record;
    std::string stored;    // the record's text in the file
    std::string inMemory;  // the setting afterwards (trailing blanks dropped)
    int bells = 0;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class InstallEdit : public InstallTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(InstallEdit, StoresTheUpperCasedTextInItsRecordAtOnce) {
    const EditCase& c = GetParam();
    run([&](Scenario& k) {
        k.type("i");
        for (char key : c.keys) {
            if (key == '^') k.extended(scan::kCtrlHome);
            else k.type(std::string(1, key));
        }
    });
    // Back in the menu, the file already written.
    expectSameScreen(s->terminal.shown(), menuScreen(before));
    std::vector<std::string> expected = kDefaultSettings;
    expected[static_cast<std::size_t>(c.record - 1)] = c.stored;
    EXPECT_EQ(readFile("rolvex.prm"), prm(expected));
    EXPECT_EQ(storage::trimRight(s->program->modem.member(c.record)), c.inMemory);
    EXPECT_EQ(s->terminal.bells(), c.bells);
    for (int r = 1; r <= 4; ++r) {
        if (r == c.record) continue;
        EXPECT_EQ(s->program->modem.member(r), storage::padded(kDefaultSettings[r - 1], 35));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, InstallEdit,
    ::testing::Values(
        EditCase{"InitOverwritten", "matz\r", 1, "ATZ1 S7=255 S11=50 V1 X4 S0=0", "ATZ1 S7=255 S11=50 V1 X4 S0=0"},
        EditCase{"InitCleared", "M^at&f e1\r", 1, "AT&F E1", "AT&F E1"},
        EditCase{"PrefixLowerCase", "p^atdp\r", 2, "ATDP", "ATDP"},
        EditCase{"HangupEditable", "h^+++ath\r", 3, "+++ATH", "+++ATH"},
        EditCase{"PortTwo", "c^2\r", 4, "2", "2"},
        EditCase{"ClearedStoresBlanks", "p^\r", 2, "", ""},
        EditCase{"QuoteRefused", "p^a\"b\r", 2, "AB", "AB", 1},
        // Only trailing blanks go; a full 35 characters fill the record.
        EditCase{"InnerAndLeadingBlanksStay", "p^  x y\r", 2, "  X Y", "  X Y"},
        EditCase{"FullWidth", "p^abcdefghijklmnopqrstuvwxyz0123456789\r", 2,
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", 1},
        // Beyond the two ports, or not a whole number: stored as typed.
        EditCase{"PortThreeOfTwo", "c^3\r", 4, "3", "0"},
        EditCase{"PortOneAndAHalf", "c^1.5\r", 4, "1.5", "1.5"},
        EditCase{"PortLetters", "c^com2\r", 4, "COM2", "COM2"},
        EditCase{"EscKeepsTheValue", "p^zz\x1b", 2, "ATDT", "ATDT"},
        EditCase{"EscAtThePortPrompt", "c^9\x1b", 4, "1", "1"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.label); });

TEST_F(InstallTest, ThePanelShowsTheNewPortAfterEsc) {
    run([](Scenario& k) { k.type("ic").extended(scan::kCtrlHome).type("3\r\x1b"); });
    EXPECT_EQ(s->text(20, 41, 19), "Active Comm port: 0");
    s->type("ic").extended(scan::kCtrlHome).type("2\r\x1b");
    s->resume();
    EXPECT_EQ(s->text(20, 41, 19), "Active Comm port: 2");
    EXPECT_EQ(readFile("rolvex.prm"), prm({kDefaultSettings[0], kDefaultSettings[1], kDefaultSettings[2], "2"}));
}

TEST_F(InstallTest, AStoredPortBeyondTheCountShowsZeroAtThePrompt) {
    parameters = prm({"ATZ", "ATDT", "ATH0", "3"});
    run("ic");
    EXPECT_EQ(s->text(6, 23, 35), storage::padded("0", 35));
    run("ic\x1b\x1b");
    EXPECT_EQ(s->text(20, 41, 19), "Active Comm port: 0");
    EXPECT_EQ(readFile("rolvex.prm"), parameters);
}

TEST_F(InstallTest, ViewShowsAllFourUnderItsOwnLabels) {
    parameters = prm({"atz", "ATDP", "", "3"});
    run("iv");
    const ScreenImage expected = drawnOver(menuScreen(before), [](console::Console& c) {
        console::drawPopup(c, 6, 10, 9, 57, 4, 7, 0);
        const char* labels[] = {"Init String:", "Dial Prefix:", "Hang Up Cmd:", "  Comm Port:"};
        const char* values[] = {"atz", "ATDP", "", "0"};
        for (int k = 0; k < 4; ++k) {
            c.writeDirect(labels[k], 6 + k, 10, 3);
            c.writeDirect(storage::padded(values[k], 35), 6 + k, 22, 14);
        }
    });
    expectSameScreen(s->terminal.shown(), expected);
    // Any key, even one that means something elsewhere, brings the menu back.
    for (const char* keys : {"ivq", "iv\x1b", "ivm"}) {
        SCOPED_TRACE(keys);
        run(keys);
        expectSameScreen(s->terminal.shown(), menuScreen(before));
    }
    EXPECT_EQ(readFile("rolvex.prm"), parameters);
}

TEST_F(InstallTest, ArrowsLeadAlongTheRing) {
    run("");
    struct Case {
        console::Key key;
        Next next;
    } cases[] = {
        {{scan::kRight, 1}, Next::Quit},
        {{scan::kLeft, 1}, Next::Print},
        {{kEsc, 0}, Next::RefreshMainScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.code);
        s->terminal.push(c.key);
        EXPECT_EQ(modem::installMenu(*s->program), c.next);
        ScreenImage page{};
        s->program->console.saveScreen(page, 0);
        expectSameScreen(page, before);
    }
    // Quit's Left arrow comes back to Install.
    s->terminal.push({scan::kLeft, 1});
    EXPECT_EQ(mainscreen::quit(*s->program), Next::Install);
}

TEST_F(InstallTest, RightOpensTheQuitPromptAndItsLeftComesBack) {
    run([](Scenario& k) { k.type("i").extended(scan::kRight); });
    EXPECT_EQ(s->text(6, 70, 3), "Yes");
    EXPECT_EQ(s->text(7, 70, 2), "No");
    run([](Scenario& k) { k.type("i").extended(scan::kRight).extended(scan::kLeft); });
    expectSameScreen(s->terminal.shown(), menuScreen(before));
    run([](Scenario& k) { k.type("i").extended(scan::kRight).type("y"); });
    EXPECT_TRUE(s->exited());
}

// An accepted edit that cannot reach the file ends the program naming the
// file; the records already there stay as they were.
TEST(InstallWriteFailure, EndsTheProgramAndLeavesTheFileAsItWas) {
    fixture::SerialPorts ports("/dev/null");
    Scenario s;
    const std::string twoRecords = prm({"ATZ", "ATDT"});
    writeFile("rolvex.prm", twoRecords);
    fixture::writeBook(kBook, 2);
    s.type("ic").type("1").key(kEnter);
    // The file may not grow: writing record 4 fails.
    const int status = statusUnderFileSizeLimit(static_cast<long>(twoRecords.size()), [&] {
        try {
            s.start();
            return 2;
        } catch (const storage::FileError& e) {
            return e.file() == "rolvex.prm" && e.doing() == "writing modem settings" ? 0 : 1;
        } catch (...) {
            return 4;
        }
    });
    EXPECT_EQ(status, 0) << "2: no failure, 1: another file or wording, 4: other error";
    EXPECT_EQ(readFile("rolvex.prm"), twoRecords);
}

}  // namespace
