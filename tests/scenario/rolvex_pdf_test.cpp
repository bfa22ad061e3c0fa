// rolvex-pdf as the user runs it: a printer stream on standard input, the PDF
// read back with poppler's pdfinfo and pdftotext and checked by qpdf.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console/cp437.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/printer_streams.h"
#include "support/process.h"

namespace {

using testsupport::directoryEntries;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr double kPica = 7.2;              // points per column at 10 per inch
constexpr double kCondensed = 72.0 / 17;   // at 17 per inch

ProgramRun rolvexPdf(const std::vector<std::string>& args, const std::string& stream,
                     const std::vector<std::string>& env = {}) {
    return runProgram(ROLVEX_PDF_BIN, args, stream, env);
}

std::string toUtf8(const std::string& pcText) {
    std::string out;
    for (unsigned char c : pcText) testsupport::appendUtf8(out, c == 255 ? U' ' : console::cp437ToUnicode(c));
    return out;
}

std::string rightTrimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Lines with the empty ones above the first text and below the last removed.
std::vector<std::string> framed(std::vector<std::string> lines) {
    for (std::string& l : lines) l = rightTrimmed(l);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty()) ++first;
    return {lines.begin() + first, lines.end()};
}

// A sheet of the stream as pdftotext gives it back: in UTF-8, framed.
std::vector<std::string> expectedPage(const std::vector<std::string>& sheet) {
    std::vector<std::string> lines;
    for (const std::string& l : sheet) lines.push_back(toUtf8(l));
    return framed(lines);
}

std::string pdfInfo(const std::string& file, const std::string& field) {
    ProgramRun info = runProgram("pdfinfo", {file});
    EXPECT_EQ(info.status, 0) << info.err;
    std::istringstream in(info.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            const auto value = line.find_first_not_of(' ', field.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

int pageCount(const std::string& file) { return std::stoi("0" + pdfInfo(file, "Pages")); }

// Page p of the file as pdftotext -layout gives it, with the options added.
std::string layoutText(const std::string& file, int page, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"-f", std::to_string(page), "-l", std::to_string(page), "-layout"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {file, "-"});
    ProgramRun text = runProgram("pdftotext", args);
    EXPECT_EQ(text.status, 0) << text.err;
    return text.out;
}

// Page p as pdftotext -layout sets it, columns of the given pitch counted from
// the sheet's edge; the left margin of the paper's columns taken off.
std::vector<std::string> pageText(const std::string& file, int page, double pitch, double margin = 14.4) {
    std::ostringstream pitchText;
    pitchText << pitch;
    const std::string text = layoutText(file, page, {"-fixed", pitchText.str()});
    const auto marginColumns = static_cast<std::size_t>(std::lround(margin / pitch));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        const std::size_t lead = line.find_first_not_of(' ');
        if (lead != std::string::npos && lead < marginColumns) {
            ADD_FAILURE() << "text left of the margin on page " << page << ": " << line;
            lines.push_back(line);
        } else {
            lines.push_back(line.size() > marginColumns ? line.substr(marginColumns) : "");
        }
    }
    return framed(lines);
}

void expectValidPdf(const std::string& file) {
    ProgramRun check = runProgram("qpdf", {"--check", file});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// The stream's pages on letter paper: one for each sheet, and a sheet longer
// than the page's 63 lines goes on over as many pages as its marks reach.
std::vector<std::vector<std::string>> letterPages(const std::string& stream) {
    constexpr std::size_t kLetterLines = 63;
    std::vector<std::vector<std::string>> pages;
    for (const auto& sheet : testsupport::streamSheets(stream)) {
        const std::size_t first = pages.size();
        for (std::size_t at = 0; at == 0 || at < sheet.size(); at += kLetterLines)
            pages.emplace_back(sheet.begin() + at, sheet.begin() + std::min(sheet.size(), at + kLetterLines));
        // Lines fed past the bottom with nothing on them make no page.
        while (pages.size() > first + 1 && framed(pages.back()).empty()) pages.pop_back();
    }
    return pages;
}

// Every page of the stream is that page of the file, line for line.
void expectPagesOf(const std::string& stream, const std::string& file, double pitch) {
    const auto pages = letterPages(stream);
    ASSERT_EQ(pageCount(file), static_cast<int>(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pageText(file, static_cast<int>(i) + 1, pitch), expectedPage(pages[i])) << "page " << i + 1;
}

class RolvexPdfTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(RolvexPdfTest, TheBookListingComesBackSheetForSheet) {
    const std::string stream = testsupport::printedStream(testsupport::sampleRecords(60), 'B');
    ASSERT_GT(std::count(stream.begin(), stream.end(), '\f'), 2);  // several sheets
    ProgramRun run = rolvexPdf({"-o", "listing.pdf"}, stream);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(pdfInfo("listing.pdf", "Page size"), "612 x 792 pts (letter)");
    expectPagesOf(stream, "listing.pdf", kPica);
    expectValidPdf("listing.pdf");
}

TEST_F(RolvexPdfTest, ThePocketBooksCondensedStripsComeBackAsWholeLines) {
    const std::string stream = testsupport::printedStream(testsupport::sampleRecords(60), 'P');
    ProgramRun run = rolvexPdf({"-o", "pocket.pdf"}, stream);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectPagesOf(stream, "pocket.pdf", kCondensed);
    expectValidPdf("pocket.pdf");

    // Without a pitch to go by, pdftotext still sets each strip's row, both
    // cells, on one line: the words of every line in their order.
    const auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    const auto sheets = testsupport::streamSheets(stream);
    for (int page = 1; page <= static_cast<int>(sheets.size()); ++page) {
        std::vector<std::string> got;
        std::istringstream in(layoutText("pocket.pdf", page));
        for (std::string line; std::getline(in, line);) {
            if (!words(line).empty() && words(line) != std::vector<std::string>{"\f"}) got.push_back(line);
        }
        const std::vector<std::string> expected = expectedPage(sheets[page - 1]);
        ASSERT_EQ(got.size(), expected.size()) << "page " << page;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(words(got[i]), words(expected[i])) << "page " << page << " line " << i;
            if (expected[i][0] == '|' || expected[i][0] == '+') {
                EXPECT_EQ(std::count_if(expected[i].begin(), expected[i].end(),
                                        [](unsigned char c) { return (c & 0xC0) != 0x80; }),
                          104)
                    << expected[i];
            }
        }
    }
}

TEST_F(RolvexPdfTest, LabelsOnContinuousStockRunOnOverPagesReportedOnce) {
    // Six lines a label and no form feed: 360 lines on pages of 63.
    const std::string stream = testsupport::printedStream(testsupport::sampleRecords(60), 'L');
    ASSERT_EQ(stream.find('\f'), std::string::npos);
    ProgramRun run = rolvexPdf({"-o", "labels.pdf"}, stream);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "rolvex-pdf: 1 sheet longer than the page continued on a new page (first on page 1)\n");
    EXPECT_EQ(pageCount("labels.pdf"), 6);
    expectPagesOf(stream, "labels.pdf", kPica);
    expectValidPdf("labels.pdf");
}

TEST_F(RolvexPdfTest, ASingleRecordIsOnePageWithItsAccentedName) {
    const std::string stream = testsupport::printedStream({testsupport::sampleRecords(3)[2]}, 'R');
    ProgramRun run = rolvexPdf({"-o", "record.pdf"}, stream);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(pageCount("record.pdf"), 1);
    expectPagesOf(stream, "record.pdf", kPica);
    const auto page = pageText("record.pdf", 1, kPica);
    ASSERT_GE(page.size(), 3u);
    EXPECT_TRUE(page[2].starts_with("   Name: M\u00fcller-J\u00f6rg 3 ")) << page[2];
    expectValidPdf("record.pdf");
}

TEST_F(RolvexPdfTest, PrintPipedIntoRolvexPdfMakesThePocketBook) {
    // The setting a user writes: the Print command's job straight into rolvex-pdf.
    const auto records = testsupport::sampleRecords(60);
    testsupport::printBook(records, 'P', std::string("|") + ROLVEX_PDF_BIN + " -o " + dir.path() + "/pocket.pdf");
    ASSERT_TRUE(testsupport::fileExists("pocket.pdf"));
    expectPagesOf(testsupport::printedStream(records, 'P'), "pocket.pdf", kCondensed);
    expectValidPdf("pocket.pdf");
}

TEST_F(RolvexPdfTest, EveryPrintablePcCharacterIsItsGlyph) {
    // Codes 32..255 in rows of 16, a blank after each; DEL is a control code
    // and dropped, 255 a blank.
    std::string stream;
    std::vector<std::string> sheet;
    for (int row = 2; row < 16; ++row) {
        std::string line;
        for (int code = row * 16; code < row * 16 + 16; ++code) {
            line += code == 127 ? ' ' : static_cast<char>(code);
            line += ' ';
        }
        stream += line + "\r\n";
        sheet.push_back(line);
    }
    ProgramRun run = rolvexPdf({"-o", "glyphs.pdf"}, stream);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pageText("glyphs.pdf", 1, kPica), expectedPage(sheet));
    expectValidPdf("glyphs.pdf");
}

TEST_F(RolvexPdfTest, FormFeedsMakePagesAndTheLastOneNoBlankPage) {
    struct Case {
        std::string stream;
        std::vector<std::vector<std::string>> pages;
    };
    const Case cases[] = {
        {"One\r\n\f\r\nTwo\r\n\f\r\n", {{"One"}, {"Two"}}},
        {"One\r\n\f\r\nTwo", {{"One"}, {"Two"}}},
        {"One\r\n\f\f\r\nThree\r\n\f\r\n\r\n", {{"One"}, {}, {"Three"}}},
        {"Name:\r      Smith\r\nBOLD\rBOLD\r\n", {{"Name: Smith", "BOLD"}}},
    };
    for (const Case& c : cases) {
        ProgramRun run = rolvexPdf({"-o", "out.pdf"}, c.stream);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(pageCount("out.pdf"), static_cast<int>(c.pages.size())) << c.stream;
        for (std::size_t p = 0; p < c.pages.size(); ++p)
            EXPECT_EQ(pageText("out.pdf", static_cast<int>(p) + 1, kPica), c.pages[p]) << c.stream;
    }
}

TEST_F(RolvexPdfTest, WrappedLinesAndLongSheetsAreKeptAndReportedOnce) {
    std::string stream = std::string(100, 'x') + "\r\n" + std::string(90, 'y') + "\r\n\f\r\n";
    std::vector<std::string> sheet2 = {""};
    for (int n = 1; n <= 70; ++n) {
        stream += "Line " + std::to_string(n) + "\r\n";
        sheet2.push_back("Line " + std::to_string(n));
    }
    stream += "\f\r\n";
    ProgramRun run = rolvexPdf({"-o", "long.pdf"}, stream);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "rolvex-pdf: 2 lines wider than the page wrapped onto the next line (first on page 1)\n"
              "rolvex-pdf: 1 sheet longer than the page continued on a new page (first on page 2)\n");
    // A letter page holds 63 lines: the sheet's CR LF line and 62 more, then the rest.
    ASSERT_EQ(pageCount("long.pdf"), 3);
    EXPECT_EQ(pageText("long.pdf", 1, kPica), (std::vector<std::string>{std::string(80, 'x'), std::string(20, 'x'),
                                                                      std::string(80, 'y'), std::string(10, 'y')}));
    EXPECT_EQ(pageText("long.pdf", 2, kPica), framed({sheet2.begin(), sheet2.begin() + 63}));
    EXPECT_EQ(pageText("long.pdf", 3, kPica), framed({sheet2.begin() + 63, sheet2.end()}));
    expectValidPdf("long.pdf");
}

TEST_F(RolvexPdfTest, AnEmptyStreamWritesNoPageAndFails) {
    writeFile("kept.pdf", "the PDF of yesterday");
    for (const std::string stream : {"", "\r\n\x0f\r\n\x12\r\n\r\n"}) {
        ProgramRun toStdout = rolvexPdf({}, stream);
        EXPECT_EQ(toStdout.status, 1);
        EXPECT_EQ(toStdout.out, "");
        EXPECT_EQ(toStdout.err, "rolvex-pdf: the printer stream is empty: no page written\n");

        ProgramRun toFile = rolvexPdf({"-o", "kept.pdf"}, stream);
        EXPECT_EQ(toFile.status, 1);
        EXPECT_EQ(toFile.err, "rolvex-pdf: the printer stream is empty: no page written\n");
        EXPECT_EQ(readFile("kept.pdf"), "the PDF of yesterday");
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"kept.pdf"});
    }
}

// No -o, and "-" for the file, both mean standard output; a file named "-"
// is given with a path.
TEST_F(RolvexPdfTest, WithoutAFileThePdfGoesToStandardOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-o", "-"}, {"--output", "-"}, {"--output=-"}}) {
        SCOPED_TRACE(args.empty() ? "no -o" : args.back());
        ProgramRun run = rolvexPdf(args, "Hello\r\n\f\r\n");
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out.rfind("%PDF-", 0), 0u);
        writeFile("piped.pdf", run.out);
        EXPECT_EQ(pageCount("piped.pdf"), 1);
        EXPECT_EQ(pageText("piped.pdf", 1, kPica), std::vector<std::string>{"Hello"});
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"piped.pdf"});
    }
    ProgramRun named = rolvexPdf({"-o", "./-"}, "Hello\r\n\f\r\n");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(pageCount("./-"), 1);
}

TEST_F(RolvexPdfTest, PaperIsLetterUnlessTheOptionOrTheLocaleSaysA4) {
    // A locale of a country with A4 paper, made here: the machine may have none.
    ASSERT_EQ(runProgram("localedef", {"-i", "en_GB", "-f", "UTF-8", dir.path() + "/en_GB.UTF-8"}).status, 0);
    const std::string a4 = "595.276 x 841.89 pts (A4)";
    const std::string letter = "612 x 792 pts (letter)";
    const std::vector<std::string> british = {"LOCPATH=" + dir.path(), "LC_ALL", "LC_PAPER=en_GB.UTF-8"};
    const std::vector<std::string> plain = {"LC_ALL=C", "LC_PAPER", "LANG"};
    struct Case {
        std::vector<std::string> args, env;
        std::string size;
    };
    const Case cases[] = {
        {{}, plain, letter},
        {{"--paper", "a4"}, plain, a4},
        {{"--paper=a4"}, plain, a4},
        {{}, british, a4},
        {{"--paper", "letter"}, british, letter},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "paper.pdf"});
        ProgramRun run = rolvexPdf(args, "Address1.adr\r\n", c.env);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(pdfInfo("paper.pdf", "Page size"), c.size) << c.args.size();
        if (c.size == a4) {
            EXPECT_EQ(pageText("paper.pdf", 1, kPica, 7.2), std::vector<std::string>{"Address1.adr"});
        }
    }
    // The pocket book's 104 columns fit an A4 page as they fit letter.
    const std::string stream = testsupport::printedStream(testsupport::sampleRecords(5), 'P');
    ASSERT_EQ(rolvexPdf({"--paper", "a4", "-o", "pocket.pdf"}, stream).status, 0);
    EXPECT_EQ(pageText("pocket.pdf", 1, kCondensed, 7.2),
              expectedPage(testsupport::streamSheets(stream)[0]));
}

TEST_F(RolvexPdfTest, TheFileIsReplacedWholeOrNotAtAll) {
    writeFile("book.pdf", "the PDF of yesterday");
    ASSERT_EQ(chmod("book.pdf", 0644), 0);

    // Killed while the stream is still coming: the old file stays, and the
    // temporary file beside it goes.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        execl(ROLVEX_PDF_BIN, "rolvex-pdf", "-o", "book.pdf", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    const std::string firstSheets = testsupport::printedStream(testsupport::sampleRecords(30), 'B');
    ASSERT_EQ(write(in[1], firstSheets.data(), firstSheets.size()), static_cast<ssize_t>(firstSheets.size()));
    // The temporary file shows that the program has started writing.
    for (int tries = 0; directoryEntries().size() < 2 && tries < 500; ++tries) usleep(10000);
    EXPECT_EQ(directoryEntries().size(), 2u);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(in[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(readFile("book.pdf"), "the PDF of yesterday");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"book.pdf"});

    // A complete run replaces it, keeping its permission bits whatever the
    // umask; a new file is made as the umask says, as other programs' files are.
    const auto withUmask = [](mode_t mask) { return [mask] { umask(mask); }; };
    ASSERT_EQ(runProgram(ROLVEX_PDF_BIN, {"-o", "book.pdf"}, firstSheets, {}, withUmask(077)).status, 0);
    EXPECT_EQ(pageCount("book.pdf"), static_cast<int>(testsupport::streamSheets(firstSheets).size()));
    struct stat old {};
    ASSERT_EQ(stat("book.pdf", &old), 0);
    EXPECT_EQ(old.st_mode & 0777, 0644u);
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {027, 0640}, {0, 0666}}) {
        SCOPED_TRACE(mask);
        ASSERT_EQ(runProgram(ROLVEX_PDF_BIN, {"-o", "new.pdf"}, firstSheets, {}, withUmask(mask)).status, 0);
        struct stat fresh {};
        ASSERT_EQ(stat("new.pdf", &fresh), 0);
        EXPECT_EQ(fresh.st_mode & 0777, mode);
        EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"book.pdf", "new.pdf"}));
        ASSERT_EQ(unlink("new.pdf"), 0);
    }
}

TEST_F(RolvexPdfTest, FailuresSayWhatAndWhereWithExitStatusOne) {
    ProgramRun missing = rolvexPdf({"-o", "no-such-folder/out.pdf"}, "text\r\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "rolvex-pdf: writing the PDF: no-such-folder/out.pdf: No such file or directory\n");

    // A machine without the font: said so, and no file left behind.
    writeFile("fonts.conf", "<?xml version=\"1.0\"?><fontconfig><dir>" + dir.path() +
                                "/no-fonts</dir><cachedir>" + dir.path() + "/cache</cachedir></fontconfig>");
    ProgramRun noFont = rolvexPdf({"-o", "out.pdf"}, "text\r\n", {"FONTCONFIG_FILE=" + dir.path() + "/fonts.conf"});
    EXPECT_EQ(noFont.status, 1);
    EXPECT_EQ(noFont.err,
              "rolvex-pdf: finding the font: DejaVu Sans Mono: not installed (install fonts-dejavu-core)\n");
    EXPECT_FALSE(testsupport::fileExists("out.pdf"));

    ProgramRun unknown = rolvexPdf({"--paper", "legal"}, "text\r\n");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "rolvex-pdf: no such paper: legal\nusage: rolvex-pdf [-o FILE|-] [--paper letter|a4]\n");

    // A print command that stops reading: a write error, not a PDF reported made.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    writeFile("stream.prn", testsupport::printedStream(testsupport::sampleRecords(10), 'B'));
    const int errFd = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int in = open("stream.prn", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(errFd, 2);
        close(out[0]);
        close(out[1]);
        execl(ROLVEX_PDF_BIN, "rolvex-pdf", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[0]);
    close(out[1]);
    close(errFd);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readFile("err.txt"), "rolvex-pdf: writing the PDF: standard output: Broken pipe\n");
}

// -o names a FIFO, a character device or a symbolic link: the PDF goes into
// what is there, which stays what it was. Only a regular file (or a new name)
// is written beside and renamed over. The device is a node of the test's own
// (a full device, as /dev/full is), never one of the system's.
TEST_F(RolvexPdfTest, AnOutputThatIsNotARegularFileIsWrittenInPlace) {
    const std::string stream = "Hello\r\n\f\r\n";
    mkdir("real", 0755);
    writeFile("real/book.pdf", "the PDF of yesterday");
    ASSERT_EQ(symlink("real/book.pdf", "link.pdf"), 0);
    ASSERT_EQ(symlink("real/missing.pdf", "dangling.pdf"), 0);

    const ProgramRun linked = rolvexPdf({"-o", "link.pdf"}, stream);
    EXPECT_EQ(linked.status, 0) << linked.err;
    struct stat st {};
    ASSERT_EQ(lstat("link.pdf", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(pageText("real/book.pdf", 1, kPica), std::vector<std::string>{"Hello"});
    EXPECT_EQ(directoryEntries("real"), std::vector<std::string>{"book.pdf"});

    const ProgramRun dangling = rolvexPdf({"-o", "dangling.pdf"}, stream);
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err, "rolvex-pdf: writing the PDF: dangling.pdf: a symbolic link to a missing file\n");
    ASSERT_EQ(lstat("dangling.pdf", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A FIFO, read by another process into a file.
    ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const int in = open("out.fifo", O_RDONLY);
        const int out = open("received.pdf", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buffer[4096];
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0)
            if (write(out, buffer, static_cast<std::size_t>(n)) != n) _exit(1);
        _exit(0);
    }
    const ProgramRun piped = rolvexPdf({"-o", "out.fifo"}, stream);
    EXPECT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(lstat("out.fifo", &st), 0);
    const bool fifo = S_ISFIFO(st.st_mode);
    EXPECT_TRUE(fifo);
    // A FIFO replaced by a file never gives its reader a writer: it would wait for ever.
    if (!fifo) kill(reader, SIGKILL);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(pageText("received.pdf", 1, kPica), std::vector<std::string>{"Hello"});

    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node of the test's own";
    ASSERT_EQ(mknod("full", S_IFCHR | 0600, makedev(1, 7)), 0);
    ASSERT_EQ(symlink("full", "full.pdf"), 0);
    for (const char* name : {"full", "full.pdf"}) {
        SCOPED_TRACE(name);
        const ProgramRun full = rolvexPdf({"-o", name}, stream);
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "rolvex-pdf: writing the PDF: " + std::string(name) + ": No space left on device\n");
        ASSERT_EQ(lstat("full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"dangling.pdf", "full", "full.pdf", "link.pdf", "out.fifo",
                                                            "real", "received.pdf"}));
}

// Without -o, a PDF is no text for a terminal: refused before it is made.
TEST_F(RolvexPdfTest, APdfIsNotWrittenToATerminal) {
    int terminal = -1, program = -1;
    ASSERT_EQ(openpty(&terminal, &program, nullptr, nullptr, nullptr), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-o", "-"}}) {
        const ProgramRun run = runProgram(ROLVEX_PDF_BIN, args, "Hello\r\n\f\r\n", {}, [program] { dup2(program, 1); });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "rolvex-pdf: standard output is a terminal: give -o FILE, or send the PDF to a file or a program\n");
    }
    close(program);
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{});
    const int flags = fcntl(terminal, F_GETFL);
    fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    char buffer[64];
    EXPECT_LE(read(terminal, buffer, sizeof buffer), 0) << "bytes reached the terminal";
    close(terminal);
}

}  // namespace
