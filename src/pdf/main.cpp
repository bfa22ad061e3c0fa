// rolvex-pdf: the printer stream on standard input as one PDF.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "pdf/pdf.h"
#include "platform/standard_output.h"

namespace {

constexpr const char* kUsage = "usage: rolvex-pdf [-o FILE|-] [--paper letter|a4]\n";

// An unset output means standard output, and an unset paper means the locale's choice, made in
// main once parsing has succeeded.
struct Options {
    std::optional<std::string> output;
    std::optional<pdf::Paper> paper;
    bool help = false;
    bool version = false;
};

// Names match exactly, so "A4" passes but "Letter" does not; parse turns the empty result into a
// usage error.
std::optional<pdf::Paper> paperNamed(const std::string& name) {
    if (name == "letter") return pdf::Paper::Letter;
    if (name == "a4" || name == "A4") return pdf::Paper::A4;
    return std::nullopt;
}

// Throws std::invalid_argument, saying why, on a command line it does not take.
void parse(int argc, char** argv, Options& options) {
    // Options apply from left to right and the last one wins: "-o x.pdf -o -" ends at standard
    // output.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        // Takes both spellings of an option. "--paper=a4" is split at the equals sign; for
        // "--paper a4" i moves on to the value, so the loop does not read it again as an argument.
        // "--paper=" still matches, with an empty value that the caller must refuse.
        auto takeValue = [&](const std::string& option) {
            if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0) {
                value = arg.substr(option.size() + 1);
                return true;
            }
            if (arg != option) return false;
            if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
            value = argv[++i];
            return true;
        };
        // Help and version end the parse at once: what follows them is not checked, but a bad
        // argument before them has already thrown.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return;
        } else if (arg == "--version") {
            options.version = true;
            return;
        } else if (takeValue("-o") || takeValue("--output")) {
            if (value.empty()) throw std::invalid_argument("-o needs a file name");
            // "-" is standard output, as for other programs; a file of that name is "./-".
            if (value == "-")
                options.output.reset();
            else
                options.output = value;
        } else if (takeValue("--paper")) {
            options.paper = paperNamed(value);
            if (!options.paper) throw std::invalid_argument("no such paper: " + value);
        } else {
            throw std::invalid_argument("unknown argument: " + arg);
        }
    }
}

// Gives the exit status for a run that failed, so callers can return it directly; main returns 2
// for a bad command line.
int fail(const std::string& what) {
    std::fprintf(stderr, "rolvex-pdf: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The locale's paper only: numbers in the PDF stay in the C locale's form.
    setlocale(LC_PAPER, "");
    // A print command that ends early is a write error, reported, not a kill.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        parse(argc, argv, options);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "rolvex-pdf: %s\n%s", e.what(), kUsage);
        return 2;
    }
    if (options.help) return platform::printToStandardOutput("rolvex-pdf", kUsage);
    if (options.version) return platform::printToStandardOutput("rolvex-pdf", std::string("rolvex-pdf ") + ROLVEX_VERSION + "\n");
    // A PDF is no text for a terminal: the user meant to give a file.
    if (!options.output && isatty(STDOUT_FILENO))
        return fail("standard output is a terminal: give -o FILE, or send the PDF to a file or a program");
    // localePaper reads the LC_PAPER setting, so this depends on the setlocale call above.
    const pdf::Paper paper = options.paper.value_or(pdf::localePaper());
    const std::string outputName = options.output.value_or("standard output");

    try {
        // Opened before any input is read, so a bad name fails early. Every return before commit
        // destroys it, which removes the temporary file and leaves an existing regular file as it
        // was.
        std::unique_ptr<pdf::OutputFile> file;
        if (options.output) file = std::make_unique<pdf::OutputFile>(*options.output);

        // The first errno is kept here because cairo gets only a yes or no from the sink, and
        // later calls may change errno.
        int writeError = 0;
        pdf::PdfSink sink = [&](const unsigned char* data, std::size_t size) {
            const bool written = file ? file->write(data, size) : pdf::writeAll(1, data, size);
            if (!written && writeError == 0) writeError = errno;
            return written;
        };
        // The document starts with the first page, so an empty stream writes nothing.
        std::unique_ptr<pdf::PdfDocument> document;
        // The callback runs inside feed and finish, so a FontError from the document's constructor
        // passes through them to the catch below.
        pdf::PrinterStream printer(pdf::pageGeometry(paper).lines, [&](const pdf::Page& page) {
            if (!document) document = std::make_unique<pdf::PdfDocument>(paper, sink);
            document->addPage(page);
        });

        char buffer[65536];
        for (;;) {
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(std::string("reading the printer stream: standard input: ") + std::strerror(errno));
            if (n == 0) break;
            printer.feed(buffer, static_cast<std::size_t>(n));
            // Once a write has failed, the rest of the input can no longer reach the output.
            if (writeError) break;
        }
        // Text after the last form feed becomes a page only here, so the test for an empty stream
        // has to come after it.
        printer.finish();
        if (!document) return fail("the printer stream is empty: no page written");
        // Finishing can still send bytes to the sink, so writeError is checked afterwards, and
        // before cairo's reason, since errno says more.
        const std::string reason = document->finish();
        if (writeError) return fail("writing the PDF: " + outputName + ": " + std::strerror(writeError));
        if (!reason.empty()) return fail("writing the PDF: " + outputName + ": " + reason);
        // Only a complete PDF gets this far; for a regular file this is the moment it appears
        // under its name.
        if (file) file->commit();

        // Wrapped lines and long sheets are notices, not failures: the PDF is already in place and
        // the status stays 0.
        const pdf::Overflow& overflow = printer.overflow();
        if (overflow.wrappedLines > 0)
            std::fprintf(stderr, "rolvex-pdf: %d line%s wider than the page wrapped onto the next line (first on page %d)\n",
                         overflow.wrappedLines, overflow.wrappedLines == 1 ? "" : "s", overflow.firstWrapPage);
        if (overflow.longSheets > 0)
            std::fprintf(stderr, "rolvex-pdf: %d sheet%s longer than the page continued on a new page (first on page %d)\n",
                         overflow.longSheets, overflow.longSheets == 1 ? "" : "s", overflow.firstLongPage);
        return 0;
    } catch (const pdf::FontError& e) {
        // FontError is itself a runtime_error, so its handler must come first; its message already
        // says what was being done and needs no prefix.
        return fail(e.what());
    } catch (const std::runtime_error& e) {
        return fail(std::string("writing the PDF: ") + e.what());
    }
}
