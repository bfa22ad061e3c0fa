// bookshift as the user runs it: the built program in a fresh directory of old
// books, the answer on standard input, the printed lines and the files after.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "converter/converter.h"
#include "support/files.h"
#include "support/process.h"
#include "support/kill_points.h"

namespace {

using testsupport::adrFileNames;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The introduction as the program holds it (what it says is checked on its
// own below), then the given lines: the whole expected output.
std::string expectedOutput(const std::vector<std::string>& after) {
    std::string out;
    for (const char* line : converter::kIntroduction) out += std::string(line) + "\n";
    for (const std::string& line : after) out += line + "\n";
    return out;
}

constexpr int kOldWidths[9] = {8, 25, 20, 20, 20, 2, 12, 20, 30};
constexpr int kNewWidths[9] = {8, 25, 25, 25, 20, 2, 12, 20, 45};

std::string pad(const std::string& text, int width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// The fields of a record; the wide ones fill their old width completely, so
// that every blank the conversion adds shows.
std::vector<std::string> fields(int n) {
    std::string k = std::to_string(n);
    return {"C" + k,
            "Name " + k,
            pad("Street " + k, 19) + "|",
            pad("Suite " + k, 19) + "|",
            "City " + k,
            "OR",
            "9747" + k,
            "503-555-010" + k,
            pad("Comment " + k, 29) + "|"};
}

std::string record(const std::vector<std::string>& values, const int* widths) {
    std::string out;
    for (int i = 0; i < 9; ++i) out += pad(values[i], widths[i]);
    return out;
}

std::string oldBook(int records, int first = 1) {
    std::string out;
    for (int n = first; n < first + records; ++n) out += record(fields(n), kOldWidths);
    return out;
}

std::string newBook(int records, int first = 1) {
    std::string out;
    for (int n = first; n < first + records; ++n) out += record(fields(n), kNewWidths);
    return out;
}

// Every name in the current directory with its bytes ("<dir>" for a directory).
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    DIR* dir = opendir(".");
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        lstat(name.c_str(), &st);
        files[name] = S_ISDIR(st.st_mode) ? "<dir>" : S_ISREG(st.st_mode) ? readFile(name) : "<other>";
    }
    closedir(dir);
    return files;
}

std::string listing() {
    std::string out;
    for (const auto& [name, bytes] : snapshot()) out += name + " (" + std::to_string(bytes.size()) + ") ";
    return out;
}

std::vector<std::string> convertingLines(const std::vector<std::string>& books) {
    std::vector<std::string> lines;
    for (const std::string& book : books) lines.push_back("Converting " + book + " to New format.");
    return lines;
}

using Outcome = testsupport::ProgramRun;

// Runs bookshift in the current directory with input on a pipe as its
// standard input; inChild runs in the child just before the program starts.
Outcome runBookshift(const std::string& input, const std::function<void()>& inChild = {}) {
    return testsupport::runProgram(BOOKSHIFT_BIN, {}, input, {}, inChild);
}

class BookshiftTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(BookshiftTest, ConvertsEveryBookAndKeepsTheOldOnes) {
    writeFile("EMPTY.adr", "");
    writeFile("one.adr", oldBook(1));
    writeFile("THREE.ADR", oldBook(3));
    writeFile("Mixed.Adr", oldBook(2, 10));
    writeFile("notes.txt", "not a book");
    ASSERT_EQ(chmod("one.adr", 0600), 0);
    std::vector<std::string> books = adrFileNames();

    Outcome run = runBookshift("y");

    EXPECT_EQ(run.out, expectedOutput([&] {
                  std::vector<std::string> lines = convertingLines(books);
                  lines.push_back("FINISHED");
                  return lines;
              }()));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::string> want = {
        {"EMPTY.adr", ""},           {"EMPTY.old", ""},
        {"one.adr", newBook(1)},     {"one.old", oldBook(1)},
        {"THREE.ADR", newBook(3)},   {"THREE.old", oldBook(3)},
        {"Mixed.Adr", newBook(2, 10)}, {"Mixed.old", oldBook(2, 10)},
        {"notes.txt", "not a book"},
    };
    EXPECT_EQ(snapshot(), want);
    struct stat st {};
    ASSERT_EQ(stat("one.adr", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a private book stays private";
}

// 471 bytes of three old records become 546: address1 and address2 gain 5
// blanks each, the comment 15, and nothing else moves.
TEST_F(BookshiftTest, WhereTheNewBlanksGo) {
    writeFile("HOME.adr", oldBook(3));
    ASSERT_EQ(readFile("HOME.adr").size(), 471u);
    ASSERT_EQ(runBookshift("Y").status, 0);
    std::string converted = readFile("HOME.adr");
    ASSERT_EQ(converted.size(), 546u);
    std::string old = readFile("HOME.old");
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n + 1);
        std::string o = old.substr(n * 157, 157);
        std::string c = converted.substr(n * 182, 182);
        EXPECT_EQ(c.substr(0, 33), o.substr(0, 33));              // code, name
        EXPECT_EQ(c.substr(33, 25), o.substr(33, 20) + "     ");  // address1
        EXPECT_EQ(c.substr(58, 25), o.substr(53, 20) + "     ");  // address2
        EXPECT_EQ(c.substr(83, 54), o.substr(73, 54));            // city .. phone
        EXPECT_EQ(c.substr(137, 45), o.substr(127, 30) + std::string(15, ' '));  // comment
    }
}

// What the user reads before the one question, checked apart from the
// program's table: the warnings it must give, the question last, and lines
// that fit the screen with the answer below them.
TEST_F(BookshiftTest, TheIntroductionWarnsAndAsksLast) {
    const Outcome run = runBookshift("n");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 18u) << run.out;
    EXPECT_EQ(lines.front(), "This program will modify your old Rolvex address (.adr) files to");
    EXPECT_EQ(lines.back(), "Do you wish to continue ?");
    for (const char* warning : {"ONLY your old address files", "entering -Y-", "entering -N-",
                                "executed ONCE and ONLY ONCE", "copy your old"}) {
        EXPECT_NE(run.out.find(warning), std::string::npos) << warning;
    }
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

// Only N, in either case, stops; the end of input without a key stops too.
TEST_F(BookshiftTest, TheAnswer) {
    struct Case {
        std::string input;
        bool converts;
    } cases[] = {{"N", false}, {"n", false}, {"", false}, {"nonsense", false},
                 {"y", true},  {"Y", true},  {"x", true}, {"\r", true}, {"\n", true}, {"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("input '" + c.input + "'");
        TempDir caseDir;
        writeFile("HOME.adr", oldBook(2));
        writeFile("HOME.new", "left by an interrupted run");
        std::map<std::string, std::string> before = snapshot();
        Outcome run = runBookshift(c.input);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        if (c.converts) {
            EXPECT_EQ(run.out, expectedOutput({"Converting HOME.adr to New format.", "FINISHED"}));
            EXPECT_EQ(readFile("HOME.adr"), newBook(2));
        } else {
            EXPECT_EQ(run.out, expectedOutput({}));
            EXPECT_EQ(snapshot(), before);
        }
    }
}

TEST_F(BookshiftTest, EmptyDirectoryStillFinishes) {
    Outcome run = runBookshift("y");
    EXPECT_EQ(run.out, expectedOutput({"FINISHED"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(snapshot().empty());
}

// A book in the current layout already is named and left as it is (read as
// old records, every field would shift: a city "          Portland"); the
// old books beside it are converted, and the run succeeds.
TEST_F(BookshiftTest, ABookInTheCurrentFormatIsNamedAndLeftAlone) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> books;
        std::vector<std::string> lines;
        std::map<std::string, std::string> after;
    };
    const std::vector<Case> cases = {
        {"a current book of 17 records", {{"HOME.adr", newBook(17)}},
         {"FINISHED", "HOME.adr is in the new format already; left as it is."},
         {{"HOME.adr", newBook(17)}}},
        {"both kinds",
         {{"OLD.adr", oldBook(3)}, {"NEW.ADR", newBook(2)}},
         {"Converting OLD.adr to New format.", "FINISHED", "NEW.ADR is in the new format already; left as it is."},
         {{"OLD.adr", newBook(3)}, {"OLD.old", oldBook(3)}, {"NEW.ADR", newBook(2)}}},
        // Lengths that are whole numbers of both layouts or of neither: the
        // records tell.
        {"157 current records, 182 old ones",
         {{"CUR.adr", newBook(157)}, {"OLD.adr", oldBook(182)}},
         {"Converting OLD.adr to New format.", "FINISHED", "CUR.adr is in the new format already; left as it is."},
         {{"CUR.adr", newBook(157)}, {"OLD.adr", newBook(182)}, {"OLD.old", oldBook(182)}}},
        {"a current book cut short", {{"CUT.adr", newBook(3).substr(0, 500)}},
         {"FINISHED", "CUT.adr is in the new format already; left as it is."},
         {{"CUT.adr", newBook(3).substr(0, 500)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseDir;
        for (const auto& [name, bytes] : c.books) writeFile(name, bytes);
        Outcome run = runBookshift("y");
        EXPECT_EQ(run.out, expectedOutput(c.lines));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(snapshot(), c.after);
    }
}

// A current book that rolvex holds open (its lock) does not stop the
// conversion of the others: it is never written.
TEST_F(BookshiftTest, ACurrentBookInUseIsNoObstacle) {
    writeFile("OLD.adr", oldBook(1));
    writeFile("HELD.adr", newBook(2));
    const int held = open("HELD.adr", O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Outcome run = runBookshift("y");
    close(held);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expectedOutput({"Converting OLD.adr to New format.", "FINISHED",
                                       "HELD.adr is in the new format already; left as it is."}));
    EXPECT_EQ(readFile("OLD.adr"), newBook(1));
    EXPECT_EQ(readFile("HELD.adr"), newBook(2));
}

// Old files kept by an earlier run would be lost by a clean-up: refuse instead.
TEST_F(BookshiftTest, RefusesWhileOldFilesOfAnEarlierRunAreThere) {
    writeFile("HOME.adr", newBook(2));
    writeFile("HOME.OLD", oldBook(2));
    writeFile("WORK.new", "leftover");
    std::map<std::string, std::string> before = snapshot();
    Outcome run = runBookshift("y");
    EXPECT_EQ(run.out, expectedOutput({"Old address files of an earlier run are still here:",
                                       "  HOME.OLD",
                                       "Move them to another directory to convert again."}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(), before);
}

// Two books that would be kept or converted under one name.
TEST_F(BookshiftTest, RefusesBooksThatWouldShareAName) {
    struct Case {
        std::vector<std::string> books;
        std::string shared;
    } cases[] = {{{"HOME.adr", "HOME.ADR"}, "HOME.new"}, {{"A.B.adr", "A.C.adr"}, "A.new"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shared);
        TempDir caseDir;
        for (const std::string& book : c.books) writeFile(book, oldBook(1));
        std::vector<std::string> order = adrFileNames();
        std::map<std::string, std::string> before = snapshot();
        Outcome run = runBookshift("y");
        EXPECT_EQ(run.out, expectedOutput({order[0] + " and " + order[1] + " would both become " +
                                               c.shared + ".",
                                           "Rename one of them to convert again."}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(BookshiftTest, LeftoverNewFilesAreRemoved) {
    writeFile("HOME.adr", oldBook(1));
    writeFile("HOME.new", std::string(999, 'x'));
    writeFile("STRAY.NEW", "stray");
    ASSERT_EQ(runBookshift("y").status, 0);
    std::map<std::string, std::string> want = {{"HOME.adr", newBook(1)}, {"HOME.old", oldBook(1)}};
    EXPECT_EQ(snapshot(), want);
}

// An old file cut short: a last record held in more than half counts and
// reads as its bytes followed by blanks; less than half is dropped.
TEST_F(BookshiftTest, OldFileWithAPartialLastRecord) {
    struct Case {
        int tail;
        std::string converted;
    } cases[] = {
        {50, newBook(3)},
        {100, newBook(3) + [] {
             std::string fourth = oldBook(1, 4).substr(0, 100) + std::string(57, ' ');
             return pad(fourth.substr(0, 33), 33) + pad(fourth.substr(33, 20), 25) +
                    pad(fourth.substr(53, 20), 25) + fourth.substr(73, 54) +
                    pad(fourth.substr(127, 30), 45);
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        TempDir caseDir;
        writeFile("CUT.adr", oldBook(4).substr(0, 471 + c.tail));
        Outcome run = runBookshift("y");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(readFile("CUT.adr"), c.converted);
        EXPECT_EQ(readFile("CUT.old").size(), 471u + c.tail);
    }
}

// A file that cannot be read, or a converted file that cannot be written:
// one line naming it, status 1, and the directory as it was.
TEST_F(BookshiftTest, FileErrorsStopBeforeAnyRename) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up an ordinary user's directory";
    struct Case {
        const char* what;
        std::string error;
        std::function<void()> prepare;  // in the directory, before the run
        std::function<void()> inChild;
    } cases[] = {
        {"unreadable old book", "bookshift: opening book: SECRET.adr: Permission denied\n",
         [] {
             ASSERT_EQ(chmod("SECRET.adr", 0), 0);
             for (const std::string& name : {std::string("."), std::string("SECRET.adr"),
                                             std::string("HOME.adr"), std::string("WORK.adr")})
                 ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
         },
         [] {
             if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
         }},
        // The file size limit stops the converted file as a full disk would.
        {"converted file cannot be written", "bookshift: writing book: SECRET.new: File too large\n",
         [] {}, [] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{500, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &limit);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseDir;
        writeFile("HOME.adr", oldBook(1));
        writeFile("WORK.adr", "");
        writeFile("SECRET.adr", oldBook(3));  // 546 bytes converted: beyond the limit
        c.prepare();
        std::map<std::string, std::string> before = snapshot();
        Outcome run = runBookshift("y", c.inChild);
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.substr(0, expectedOutput({}).size()), expectedOutput({}));
        EXPECT_EQ(run.out.find("FINISHED"), std::string::npos);
        EXPECT_EQ(snapshot(), before);
    }
}

// A kept or converted name already taken by something that is not ours (a
// directory, a link, a file): refused before anything changes, naming it.
TEST_F(BookshiftTest, ANameInTheWayIsRefusedWithNothingChanged) {
    struct Case {
        const char* what;
        std::function<void()> block;
        std::string taken;
    };
    const std::vector<Case> cases = {
        {"a directory named c.old", [] { mkdir("c.old", 0755); }, "c.old"},
        {"a dangling link named c.old", [] { ASSERT_EQ(symlink("nowhere", "c.old"), 0); }, "c.old"},
        {"a directory named c.new", [] { mkdir("c.new", 0755); }, "c.new"},
        {"a dangling link named c.new", [] { ASSERT_EQ(symlink("nowhere", "c.new"), 0); }, "c.new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseDir;
        for (const char* book : {"a.adr", "b.adr", "c.adr", "d.adr"}) writeFile(book, oldBook(2));
        writeFile("LEFT.new", "leftover");
        c.block();
        const std::map<std::string, std::string> before = snapshot();
        Outcome run = runBookshift("y");
        EXPECT_EQ(run.out, expectedOutput({c.taken + " is in the way of the conversion.",
                                           "Move it to another directory to convert again."}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(snapshot(), before);
    }
}

// A book that is a symbolic link: the real file is converted, its old form is
// kept beside it, and the link stays a link to it.
TEST_F(BookshiftTest, ALinkedBookIsConvertedWhereItReallyIs) {
    mkdir("store", 0755);
    writeFile("store/real.adr", oldBook(2));
    ASSERT_EQ(chmod("store/real.adr", 0640), 0);
    ASSERT_EQ(symlink("store/real.adr", "HOME.adr"), 0);
    writeFile("WORK.adr", oldBook(1));
    Outcome run = runBookshift("y");
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(lstat("HOME.adr", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile("HOME.adr"), newBook(2));
    EXPECT_EQ(readFile("store/real.adr"), newBook(2));
    EXPECT_EQ(readFile("store/real.old"), oldBook(2));
    ASSERT_EQ(stat("store/real.adr", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(fileExists("HOME.old"));
    EXPECT_EQ(readFile("WORK.adr"), newBook(1));
    EXPECT_EQ(readFile("WORK.old"), oldBook(1));
}

// Two names of one file (two links to it) would convert it twice: refused.
TEST_F(BookshiftTest, TwoNamesOfOneFileAreRefused) {
    mkdir("store", 0755);
    writeFile("store/real.adr", oldBook(2));
    ASSERT_EQ(symlink("store/real.adr", "HOME.adr"), 0);
    ASSERT_EQ(symlink("store/real.adr", "WORK.adr"), 0);
    const std::vector<std::string> order = adrFileNames();
    const std::string real = std::filesystem::canonical("store/real.adr").string();
    const std::map<std::string, std::string> before = snapshot();
    Outcome run = runBookshift("y");
    EXPECT_EQ(run.out, expectedOutput({order[0] + " and " + order[1] + " would both become " + real + ".",
                                       "Rename one of them to convert again."}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(readFile("store/real.adr"), oldBook(2));
}

// Names with terminal controls are printed escaped, in every line that names
// a file; a UTF-8 name prints as it is.
TEST_F(BookshiftTest, ControlsInNamesArePrintedEscaped) {
    {
        writeFile("a\x1b]2;PWNED\x07.adr", oldBook(1));
        writeFile("\xc3\x9cn\xc3\xaf.adr", oldBook(1));
        std::vector<std::string> lines;
        for (const std::string& book : adrFileNames())
            lines.push_back("Converting " +
                            (book[0] == 'a' ? std::string("a\\033]2;PWNED\\007.adr") : book) +
                            " to New format.");
        lines.push_back("FINISHED");
        Outcome run = runBookshift("y");
        EXPECT_EQ(run.out, expectedOutput(lines));
    }
    TempDir again;
    writeFile("x\x1b[2J.old", "kept");
    writeFile("\xff.old", "kept");
    Outcome run = runBookshift("y");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find('\x1b', expectedOutput({}).size()), std::string::npos);
    EXPECT_NE(run.out.find("  x\\033[2J.old\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  \\377.old\n"), std::string::npos) << run.out;
}

// A run killed at any moment leaves every book recoverable by name: whole in
// its old form under its own name, or kept as .old beside its whole converted
// form (under its own name or as .new).
//
// The run is stopped at each of its file-changing calls in turn
// (support/kill_points.h), which visits every state the directory can be left in.
class KilledRunTest : public ::testing::Test {
protected:
    struct Book {
        std::string name, base, converted, original, expected;
    };

    std::vector<Book> books = {
        {"ZERO.adr", "ZERO", "ZERO.new", "", ""},
        {"one.ADR", "one", "one.new", oldBook(1), newBook(1)},
        {"Three.Adr", "Three", "Three.new", oldBook(3), newBook(3)},
        {"cut.adr", "cut", "cut.new", oldBook(3).substr(0, 400), newBook(2) + [] {
             std::string third = oldBook(1, 3).substr(0, 86) + std::string(71, ' ');
             return pad(third.substr(0, 33), 33) + pad(third.substr(33, 20), 25) +
                    pad(third.substr(53, 20), 25) + third.substr(73, 54) +
                    pad(third.substr(127, 30), 45);
         }()},
    };

    static bool holds(const std::string& name, const std::string& bytes) {
        return fileExists(name) && readFile(name) == bytes;
    }

    // Empty when every book is recoverable; else what is wrong.
    std::string damage() const {
        std::string wrong;
        for (const Book& b : books) {
            std::string kept = b.base + ".old";
            bool ok = holds(b.name, b.original) ||
                      (holds(kept, b.original) &&
                       (holds(b.name, b.expected) || holds(b.converted, b.expected)));
            bool nameHoldsAWholeForm =
                !fileExists(b.name) || holds(b.name, b.original) || holds(b.name, b.expected);
            if (!ok || !nameHoldsAWholeForm) wrong += b.name + " is lost; ";
        }
        return wrong;
    }
};

TEST_F(KilledRunTest, EveryBookStaysRecoverable) {
    testsupport::KillSession run;
    run.argv = {BOOKSHIFT_BIN};
    run.terminal = false;
    run.input = "y";
    const int killed = testsupport::killAtEveryWrite(
        run, [&] { for (const Book& b : books) writeFile(b.name, b.original); },
        [&](const testsupport::KillPoint& at) {
            SCOPED_TRACE(listing());
            EXPECT_EQ(damage(), "");
            if (at.killed) return;
            // The run that got through converted everything.
            EXPECT_EQ(at.exitStatus, 0);
            for (const Book& b : books) {
                EXPECT_EQ(readFile(b.name), b.expected) << b.name;
                EXPECT_EQ(readFile(b.base + ".old"), b.original) << b.name;
            }
        });
    // Enough stops to have passed through every book's conversion and renames.
    EXPECT_GT(killed, 4 * 6);
    std::printf("bookshift: %d kill points\n", killed);
}

}  // namespace
