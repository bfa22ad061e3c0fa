// Start-up in a fresh directory: the files it makes, the books it finds and
// orders, the command line, the screen it starts from, and the errors that end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "support/scenario.h"

namespace {

using testsupport::readFile;
using testsupport::Scenario;
using testsupport::writeFile;

// Pads text to 35 characters, the length of one setting in rolvex.prm. Settings stand end to end
// without separators, so position alone tells them apart: the fourth, from byte 105 on, holds the
// comm port.
std::string parameterRecord(const std::string& text) { return storage::padded(text, 35); }

// Copies only the first bookCount slots, so whatever the unused slots hold cannot upset a
// comparison.
std::vector<std::string> bookSlots(const mainscreen::Program& p) {
    return {p.books.slots.begin(), p.books.slots.begin() + p.books.bookCount};
}

// The member order matters: ports is built before s and destroyed after it, so the port setting
// holds for the scenario's whole life. Bare file names resolve in the directory of the newest
// Scenario, so a test that makes its own must do so before it writes files.
class StartUp : public ::testing::Test {
protected:
    fixture::SerialPorts ports{fixture::kOnePort};
    Scenario s;
};

TEST_F(StartUp, FirstStartInAnEmptyDirectoryMakesTheDefaultBookAndSettings) {
    s.start();

    EXPECT_EQ(readFile("Address1.adr"),
              std::string(storage::AddressRecord::introductory().bytes(), storage::kRecordSize));
    // Four settings of 35 characters make a file of exactly 140 bytes; a missing blank or an added
    // line end would fail here.
    EXPECT_EQ(readFile("rolvex.prm"), parameterRecord("ATE1 S7=255 S11=50 V1 X4 S0=0") +
                                          parameterRecord("ATDT") + parameterRecord("ATH0") +
                                          parameterRecord("1"));
    EXPECT_EQ(bookSlots(*s.program), std::vector<std::string>{"Address1.adr"});

    EXPECT_EQ(s.text(17, 29, 12), "Address1.adr");
    EXPECT_EQ(s.text(18, 10, 24), " Active record No:  1   ");
    EXPECT_EQ(s.text(19, 10, 24), "   Last record No:  1   ");
    // The available count is 250 less the last record number, here 250 - 1 = 249.
    EXPECT_EQ(s.text(20, 10, 24), "        Available:  249 ");
    EXPECT_EQ(s.text(19, 45, 16), "No. of Books: 1 ");
    EXPECT_EQ(s.text(20, 41, 20), "Active Comm port: 1 ");
    EXPECT_EQ(s.text(6, 20, 25), std::string(storage::AddressRecord::introductory().field(
                                     storage::Name)));
}

TEST_F(StartUp, ThreeBooksAreOrderedAndTheFirstOfTheOrderIsOpened) {
    // Empty files are enough to be listed as books, because the name decides; NOTES.TXT below must
    // stay out of the count.
    for (const char* name : {"ZETA.ADR", "MID.ADR", "ALPHA.ADR"}) writeFile(name, "");
    writeFile("NOTES.TXT", "not a book");

    // The system lists the directory in an order of its own: the expectation is
    // that order put through the same passes (the literal example is a unit test).
    storage::BookList expected;
    for (const auto& name : fixture::bookNamesInDirectoryOrder()) expected.add(name);
    // Stops the test before slots 0 to 2 are read if the directory listing did not give exactly
    // three books.
    ASSERT_EQ(expected.bookCount, 3);
    mainscreen::orderBookList(expected);

    s.start();
    const auto& p = *s.program;
    EXPECT_EQ(bookSlots(p),
              std::vector<std::string>(expected.slots.begin(), expected.slots.begin() + 3));
    // activeBook counts from 1 while slots counts from 0, so active book 1 is slots[0].
    EXPECT_EQ(p.books.activeBook, 1);
    EXPECT_EQ(s.text(17, 29, 12), storage::padded(expected.slots[0], 12));
    EXPECT_EQ(s.text(19, 59, 2), "3 ");
    // Only the opened book, found empty, received the introductory record.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(expected.slots[i]).size(), i == 0 ? 182u : 0u) << expected.slots[i];
}

TEST_F(StartUp, TwoBooksOpenTheSmallerNameWhateverTheDirectoryOrder) {
    // The two books differ in length, so the last record number of 1 checked below also proves
    // that HOME.ADR was the one opened.
    fixture::writeBook("WORK.ADR", 2);
    fixture::writeBook("HOME.ADR", 1);
    s.start();
    EXPECT_EQ(bookSlots(*s.program), (std::vector<std::string>{"HOME.ADR", "WORK.ADR"}));
    EXPECT_EQ(s.text(17, 29, 12), "HOME.ADR    ");
    EXPECT_EQ(s.text(19, 29, 3), " 1 ");
}

TEST_F(StartUp, MoreThanEightBooksKeepsTheFirstEightOfTheDirectory) {
    // A to K gives eleven names, three more than the list keeps.
    for (char c = 'A'; c <= 'K'; ++c) writeFile(std::string(1, c) + ".adr", "");
    // Taken before start-up, which adds rolvex.prm to the directory and could so change the order
    // in which the system lists it.
    const auto listed = fixture::bookNamesInDirectoryOrder();
    ASSERT_EQ(listed.size(), 11u);

    s.start();
    auto kept = bookSlots(*s.program);
    ASSERT_EQ(kept.size(), 8u);
    std::vector<std::string> firstEight(listed.begin(), listed.begin() + 8);
    // Start-up puts the kept books in an order of its own, so both lists are sorted and only the
    // choice of the eight is compared.
    std::sort(kept.begin(), kept.end());
    std::sort(firstEight.begin(), firstEight.end());
    EXPECT_EQ(kept, firstEight);
    EXPECT_EQ(s.text(19, 59, 2), "8 ");
}

TEST_F(StartUp, NosoundAnywhereOnTheCommandLineInAnyCase) {
    struct Case {
        std::vector<std::string> words;
        bool soundOff;
    };
    // The word is looked for inside each argument, in any case and with other letters around it.
    // It is not pieced together across arguments: NO followed by SOUND leaves the sound on.
    const std::vector<Case> cases = {
        {{}, false},
        {{"nosound"}, true},
        {{"/NOSOUNDS"}, true},
        {{"-x", "NoSoUnD"}, true},
        {{"xnosoundx"}, true},
        {{"NO", "SOUND"}, false},
        {{"NOSOUN", "D"}, false},
        {{"sound"}, false},
    };
    for (const auto& c : cases) {
        Scenario run;
        run.start(c.words);
        // Brackets keep the word limits visible in a failure message: the fourth case prints as
        // [-x][NoSoUnD].
        std::string line;
        for (const auto& w : c.words) line += "[" + w + "]";
        EXPECT_EQ(run.program->soundOff, c.soundOff) << line;
    }
}

TEST_F(StartUp, ACursorOnRow24ClearsTheScreenOtherRowsKeepIt) {
    struct Case {
        int row;
        bool cleared;
    };
    for (const Case c : {Case{24, true}, Case{23, false}, Case{25, false}, Case{1, false}}) {
        Scenario run;
        // Each cell takes two bytes, the character and then its attribute, hence the step of 2.
        // Attribute 0x1E is colour 14 on 1, which differs from the 7 of a cleared cell, so both
        // bytes show whether clearing took place.
        for (int i = 0; i < console::kPageBytes; i += 2) {
            run.terminal.startImage[i] = 'X';
            run.terminal.startImage[i + 1] = 0x1E;
        }
        run.terminal.startCursor = {c.row, 33, false, console::CursorShape::Overwrite};
        run.start();

        const auto& p = *run.program;
        // The start screen must be saved before any clearing: with the cursor on row 24 it still
        // has to hold the X cells.
        EXPECT_EQ(p.startScreen, run.terminal.startImage) << "row " << c.row;
        EXPECT_EQ(p.startCursorRow, c.row);
        EXPECT_EQ(p.startCursorColumn, 33);
        // Rows 1, 2, 24, 25 and the outer columns lie outside the main screen.
        for (auto [row, column] : {std::pair{1, 1}, {2, 40}, {24, 80}, {25, 1}, {10, 2}, {10, 79}}) {
            EXPECT_EQ(run.text(row, column, 1), c.cleared ? " " : "X")
                << "row " << c.row << " cell " << row << "," << column;
            EXPECT_EQ(run.attribute(row, column), c.cleared ? 7 : 0x1E);
        }
    }
}

TEST_F(StartUp, TheCommPortShownFollowsTheSettingsAndThePorts) {
    struct Case {
        const char* what;
        const char* com1;
        // With nullopt no file is written beforehand, so start-up makes the default settings,
        // whose port is 1.
        std::optional<std::string> parameterFile;
        std::string shown;  // at row 20, column 59
    };
    // A stored port is shown only if it is a whole number naming a port that is present. Ports 3
    // and 1.5 with one port give 0, as does the default 1 with no port, while a file without a
    // fourth setting leaves the place blank.
    const std::vector<Case> cases = {
        {"defaults, one port", fixture::kOnePort, std::nullopt, "1"},
        {"defaults, no port", fixture::kNoPort, std::nullopt, "0"},
        {"port 3 stored, one port", fixture::kOnePort,
         parameterRecord("X") + parameterRecord("X") + parameterRecord("X") + parameterRecord("3"),
         "0"},
        {"port 1.5 stored, one port", fixture::kOnePort,
         parameterRecord("X") + parameterRecord("X") + parameterRecord("X") + parameterRecord("1.5"),
         "0"},
        {"two records only: no port", fixture::kOnePort, parameterRecord("X") + parameterRecord("X"),
         ""},
    };
    for (const auto& c : cases) {
        fixture::SerialPorts setting(c.com1);
        Scenario run;
        if (c.parameterFile) writeFile("rolvex.prm", *c.parameterFile);
        run.start();
        // Padding to 14 columns also checks that nothing else stands after the number.
        EXPECT_EQ(run.text(20, 59, 14), storage::padded(c.shown, 14)) << c.what;
        // A settings file that was already there must keep its bytes, even when it holds only two
        // of the four settings.
        if (c.parameterFile) {
            EXPECT_EQ(readFile("rolvex.prm"), *c.parameterFile) << c.what;
        }
    }
}

// --- errors that end the program ---

std::string startFailure(Scenario& run) {
    try {
        run.start();
    } catch (const storage::FileError& e) {
        return e.doing() + ": " + e.file() + ": " + e.reason();
    }
    return "no error";
}

TEST_F(StartUp, ADirectoryWhereTheDefaultBookBelongsEndsTheProgram) {
    std::filesystem::create_directory("Address1.adr");
    EXPECT_EQ(startFailure(s), "opening book: Address1.adr: Is a directory");
}

// The file size limit stands for a full disk: the settings are there
// already, so the introductory record is the first thing written.
TEST_F(StartUp, AFullDiskWhenTheIntroductoryRecordIsWrittenEndsTheProgram) {
    testsupport::writeFile("rolvex.prm", std::string(4 * storage::kSettingSize, ' '));
    // The limit must come after the settings are written, since with a limit of 0 bytes that write
    // would fail too.
    testsupport::FileSizeLimit full(0);
    EXPECT_EQ(startFailure(s), "writing book: Address1.adr: File too large");
}

TEST_F(StartUp, ABookBeyondSixteenBitRecordNumbersIsRefused) {
    // Sparse files: the size is what counts.
    writeFile("BIG.ADR", "");
    // 32768 records is one more than the largest signed 16-bit number, 32767, so this is the
    // smallest whole-record size that must be refused.
    std::filesystem::resize_file("BIG.ADR", 32768ull * 182);
    EXPECT_EQ(startFailure(s), "opening book: BIG.ADR: holds more than 32767 records");
}

TEST_F(StartUp, TheLargestBookOpensWithANegativeAvailableCount) {
    writeFile("BIG.ADR", fixture::bytesOf({fixture::record(1)}));
    // Growing the file keeps its first 182 bytes, so record 1 can still be checked on the screen;
    // the added part reads as zero bytes.
    std::filesystem::resize_file("BIG.ADR", 32767ull * 182);
    s.start();
    EXPECT_EQ(s.text(19, 29, 7), " 32767 ");
    // 250 - 32767 = -32517; the minus sign takes the column where a positive number has a blank.
    EXPECT_EQ(s.text(20, 29, 7), "-32517 ");
    EXPECT_EQ(s.text(6, 20, 8), "Person 1");
}

// Start-up in a child that runs as an unprivileged user (root writes through
// any file mode); the child reports how start-up ended.
std::string startFailureAsNobody(Scenario& run) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "pipe failed";
    // The child works on its own copy of run, so the program it starts never appears in the
    // parent's run; the pipe carries back the report alone.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string report;
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            report = "cannot drop privileges";
        else
            report = startFailure(run);
        ssize_t ignored = write(pipeEnds[1], report.data(), report.size());
        (void)ignored;
        // _exit runs no destructors or exit handlers, so the child neither cleans up the scenario
        // it shares with the parent nor goes on with the remaining tests.
        _exit(0);
    }
    // While the parent held its own write end open, the read loop below would never see the end of
    // the pipe.
    close(pipeEnds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    // Collects the finished child. Its status is not looked at: a child that died early leaves an
    // empty report, which matches no expected text.
    waitpid(child, &status, 0);
    return report;
}

TEST_F(StartUp, FilesTheUserMayNotWriteEndTheProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    struct Case {
        const char* what;
        std::optional<mode_t> bookMode;  // of BOOK.ADR, when there is one
        std::optional<std::string> settings;  // rolvex.prm, when there is one
        mode_t settingsMode;
        mode_t directoryMode;
        std::string failure;
    };
    const std::string complete = parameterRecord("ATZ") + parameterRecord("ATDT") +
                                 parameterRecord("ATH0") + parameterRecord("1");
    // Whether a file must be writable depends on what start-up has to do with it. Two settings (70
    // bytes) are taken as they are, but an empty settings file has to be filled and so fails when
    // read-only. Mode 0555 on the directory still lets existing files be opened but no new ones be
    // made.
    const std::vector<Case> cases = {
        {"read-only book", 0444, complete, 0666, 0777, "opening book: BOOK.ADR: Permission denied"},
        {"unreadable book", 0000, complete, 0666, 0777, "opening book: BOOK.ADR: Permission denied"},
        // Settings that need no writing are read from a file that cannot be written.
        {"read-only complete settings", 0666, complete, 0444, 0777, "no error"},
        {"read-only settings of two records", 0666, complete.substr(0, 70), 0444, 0777, "no error"},
        {"read-only empty settings", 0666, "", 0444, 0777,
         "writing modem settings: rolvex.prm: Permission denied"},
        {"unreadable settings", 0666, complete, 0000, 0777,
         "reading modem settings: rolvex.prm: Permission denied"},
        {"no settings in a read-only directory", 0666, std::nullopt, 0666, 0555,
         "creating modem settings: rolvex.prm: Permission denied"},
        {"default book in a read-only directory", std::nullopt, complete, 0666, 0555,
         "creating book: Address1.adr: Permission denied"},
    };
    for (const auto& c : cases) {
        Scenario run;
        if (c.settings) {
            writeFile("rolvex.prm", *c.settings);
            chmod("rolvex.prm", c.settingsMode);
        }
        if (c.bookMode) {
            fixture::writeBook("BOOK.ADR", 2);
            chmod("BOOK.ADR", *c.bookMode);
        }
        // The mode is set by chmod, which the umask does not affect, so the unprivileged child
        // gets exactly the rights the case names.
        chmod(".", c.directoryMode);
        EXPECT_EQ(startFailureAsNobody(run), c.failure) << c.what;
    }
}

// A book shorter than half a record is one record held in part: start-up shows
// it and leaves every byte as it was; only a 0-byte book gets the introductory record.
TEST_F(StartUp, AShortBookIsOneRecordHeldInPartAndKeptByteForByte) {
    // Half of a 182-byte record is 91, so 90 lies just below half and 91 exactly on it; both must
    // count as one record, as must a single byte.
    for (const std::size_t length : {1u, 90u, 91u}) {
        SCOPED_TRACE(length);
        Scenario run;
        const std::string bytes = std::string(fixture::record(7).bytes(), storage::kRecordSize)
                                      .substr(0, length);
        writeFile("HOME.ADR", bytes);
        run.start();
        EXPECT_EQ(readFile("HOME.ADR"), bytes);
        EXPECT_EQ(run.program->book.lastRecord, 1);
        EXPECT_EQ(run.text(19, 10, 24), "   Last record No:  1   ");
        // What it holds, then blanks.
        std::string shownCode = bytes.substr(0, std::min<std::size_t>(length, 8));
        // For length 1 the code shows one character and seven blanks; for 90 and 91 all eight
        // characters are there.
        shownCode.resize(8, ' ');
        EXPECT_EQ(run.text(6, 58, 8), shownCode);
    }
    Scenario empty;
    writeFile("HOME.ADR", "");
    empty.start();
    EXPECT_EQ(readFile("HOME.ADR"),
              std::string(storage::AddressRecord::introductory().bytes(), storage::kRecordSize));
}

// A dangling symbolic link where start-up would create the default book or the
// settings is an error naming the file: its target (anywhere) is never made.
TEST_F(StartUp, ADanglingLinkIsNeverCreatedThrough) {
    struct Case {
        const char* link;
        std::string failure;
    };
    for (const Case& c : {Case{"Address1.adr", "creating book: Address1.adr: a symbolic link to a missing file"},
                          Case{"rolvex.prm", "creating modem settings: rolvex.prm: a symbolic link to a missing file"}}) {
        SCOPED_TRACE(c.link);
        Scenario run;
        // The target's directory exists, so creating the file through the link would succeed; its
        // absence afterwards shows that start-up did not try.
        std::filesystem::create_directory("elsewhere");
        const std::string target = run.dir.path() + "/elsewhere/target";
        std::filesystem::create_symlink(target, run.dir.path() + "/" + c.link);
        EXPECT_EQ(startFailure(run), c.failure);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // A link to an existing file is followed, as always.
    Scenario run;
    std::filesystem::create_directory("elsewhere");
    const std::string target = run.dir.path() + "/elsewhere/real.adr";
    writeFile(target, fixture::bytesOf({fixture::record(1)}));
    std::filesystem::create_symlink(target, run.dir.path() + "/HOME.ADR");
    run.start();
    // The name comes from the record in real.adr, which proves that the link was followed to its
    // target.
    EXPECT_EQ(run.text(6, 20, 8), "Person 1");
}

}  // namespace
