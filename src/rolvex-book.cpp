// rolvex-book: export, import, find and sync for the books, from the shell,
// and the conflict command vdirsyncer calls.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/cp437.h"
#include "interchange/interchange.h"
#include "platform/platform.h"
#include "platform/standard_output.h"
#include "sync/conflict.h"
#include "sync/sync.h"

namespace {

// Shared by usageError, which prints it to standard error, and by --help, which puts it before
// kHelp on standard output. A new option has to be added here as well as in its command's option
// table.
constexpr const char* kUsage =
    "Usage: rolvex-book export [--format vcard|csv] [--vcard-version 3.0|4.0] [--include-erased] BOOK\n"
    "       rolvex-book import [--format vcard|csv] [--truncate] FILE|- BOOK\n"
    "       rolvex-book find [--sounds-like] [--include-erased] TEXT [BOOK...]\n"
    "       rolvex-book sync [--prefer book|cards] [--dry-run] [--force] BOOK DIR\n"
    "       rolvex-book conflict DIR A B\n"
    "       rolvex-book --help | --version\n";

// The exit statuses promised here for find and sync are returned by findCommand and syncCommand;
// scripts may rely on them, so text and code must change together.
constexpr const char* kHelp =
    "Rolvex address books (.adr) as vCard and CSV, kept in step with a vdir, and a\n"
    "search from the shell.\n"
    "\n"
    "  export    writes BOOK to standard output: vCard 3.0 unless told otherwise,\n"
    "            or CSV with the header code,name,address1,...,comment. Erased\n"
    "            records are left out unless --include-erased is given.\n"
    "  import    adds the cards or rows of FILE (- for standard input) to the end of\n"
    "            BOOK, creating it when missing. All or nothing: refused when a\n"
    "            text is longer than its field (--truncate cuts it) or the book\n"
    "            would pass 250 records.\n"
    "            A FILE ending in .csv is read as CSV unless --format says otherwise:\n"
    "            the book's columns, Google Contacts, Outlook, Thunderbird, abook.\n"
    "            Cards with nothing to keep are skipped and named; what the book\n"
    "            has no field for is summed up; the last line says what was added.\n"
    "  find      lists the records whose name or code holds TEXT (in any case), of\n"
    "            the books named or else of every .adr book here: book, record\n"
    "            number, name and phone, separated by tabs. --sounds-like compares\n"
    "            the sound-alike codes instead. Erased records are left out unless\n"
    "            --include-erased is given. Exit status 0 when something\n"
    "            matched, 1 when nothing did, 2 on an error.\n"
    "  sync      keeps BOOK and the vdir DIR (one vCard file a contact, as khard\n"
    "            and vdirsyncer keep them) in step both ways. A contact whose same\n"
    "            field changed on both sides is kept twice unless --prefer says\n"
    "            which side wins. --dry-run says what would change. A sync that\n"
    "            would delete more than half of the cards or erase more than half\n"
    "            of the records is refused unless --force is given. Exit status 0\n"
    "            when in step, 1 on an error, 3 when cards wait for room in a full\n"
    "            book, 75 when the book or DIR is in use.\n"
    "\n"
    "BOOK is a book's file, here or with a path (~/addresses/HOME.ADR), in every\n"
    "command: .ADR is added to a name without extension, and a book of its folder\n"
    "whose name differs only in letter case is that book.\n";

// Every line reaches the terminal escaped: what came from a file or a file
// name is escaped where it was put in, and this holds for the rest.
void say(const std::string& line) { std::fprintf(stderr, "rolvex-book: %s\n", console::printableName(line).c_str()); }

// Returns the status 2 itself, so that a command can end with "return usageError(...)".
int usageError(const std::string& what) {
    say(what);
    std::fprintf(stderr, "%sTry 'rolvex-book --help'.\n", kUsage);
    return 2;
}

void fileError(const storage::FileError& e) {
    say(e.doing() + ": " + console::printableName(e.file()) + ": " + e.reason());
}

// The match is exact, letter case included. On false the format is left as it was.
bool parseFormat(const char* text, interchange::Format& format) {
    if (std::strcmp(text, "vcard") == 0) format = interchange::Format::VCard;
    else if (std::strcmp(text, "csv") == 0) format = interchange::Format::Csv;
    else return false;
    return true;
}

bool writeOut(const std::string& text) {
    // The flush brings a write error out now, while it can still change the exit status; otherwise
    // it would come only when the buffer is emptied at exit. An empty text passes as written.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        say(std::string("writing: standard output: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// getopt_long returns these values. They start at 1 and stay far below '?', its sign for an error,
// so the two cannot be confused. The commands share the list, each naming in its table only the
// options it takes.
enum Option {
    FormatOption = 1,
    VersionOption,
    ErasedOption,
    TruncateOption,
    SoundsLikeOption,
    PreferOption,
    DryRunOption,
    ForceOption
};

// The book an argument names, in every command the same: a path, the name
// rules on its last part. Empty after the usage error is said.
std::optional<interchange::BookPath> namedBook(const std::string& argument) {
    interchange::BookPath book;
    std::string why;
    if (interchange::bookPath(argument, book, why)) return book;
    usageError(console::printableName(argument) + ": " + why);
    return std::nullopt;
}

// The input of an import, open for reading; "-" is standard input. Throws FileError.
int openInput(const std::string& name) {
    // Callers close only descriptors above 0, so standard input stays open.
    if (name == "-") return 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw storage::FileError("reading", name, std::strerror(errno), errno);
    return fd;
}

// Reads the whole book and builds the whole text before writing, so a book that cannot be read
// leaves standard output empty.
int exportCommand(int argc, char** argv) {
    // The entry of zeros ends the table; getopt_long would read past it otherwise.
    static const option kOptions[] = {{"format", required_argument, nullptr, FormatOption},
                                      {"vcard-version", required_argument, nullptr, VersionOption},
                                      {"include-erased", no_argument, nullptr, ErasedOption},
                                      {nullptr, 0, nullptr, 0}};
    interchange::ExportOptions options;
    // The "+" stops the scan at the first word that is no option, so options must come before
    // BOOK. When an option is repeated, the last one counts.
    for (int o; (o = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
        if (o == FormatOption && !parseFormat(optarg, options.format))
            return usageError(std::string("unknown format: ") + optarg);
        if (o == VersionOption) {
            if (std::strcmp(optarg, "3.0") == 0) options.version4 = false;
            else if (std::strcmp(optarg, "4.0") == 0) options.version4 = true;
            else return usageError(std::string("unknown vCard version: ") + optarg);
        }
        if (o == ErasedOption) options.includeErased = true;
        // '?' also comes back for an option whose value is missing, so that ends as a usage error
        // too.
        if (o == '?') return usageError("export: unknown option " + console::printableName(argv[optind - 1]));
    }
    if (argc - optind != 1) return usageError("export takes one BOOK");
    const auto book = namedBook(argv[optind]);
    // namedBook has already said why; 2 is the status of a usage error.
    if (!book) return 2;
    std::vector<storage::AddressRecord> records;
    try {
        records = interchange::readBook(book->path());
    } catch (const storage::FileError& e) {
        // Rebuilt with the same words that find uses, keeping only the reason from the original
        // error.
        fileError(storage::FileError("reading book", book->path(), e.reason()));
        return 1;
    }
    // The UIDs are the book's own, however its folder was named.
    return writeOut(interchange::exportRecords(book->name, records, options)) ? 0 : 1;
}

bool endsWithCsv(const std::string& name) {
    // A name needs something before the extension: "a.csv" and "A.CSV" pass, a bare ".csv" does
    // not.
    return name.size() > 4 && storage::upper(name.substr(name.size() - 4)) == ".CSV";
}

// Collects the import's messages and says them once it has ended, well or not. With a FileError
// the messages gathered so far come first and the error last.
int importCommand(int argc, char** argv) {
    static const option kOptions[] = {{"format", required_argument, nullptr, FormatOption},
                                      {"truncate", no_argument, nullptr, TruncateOption},
                                      {nullptr, 0, nullptr, 0}};
    interchange::ImportOptions options;
    bool formatGiven = false;
    for (int o; (o = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
        if (o == FormatOption) {
            if (!parseFormat(optarg, options.format)) return usageError(std::string("unknown format: ") + optarg);
            formatGiven = true;
        }
        if (o == TruncateOption) options.truncate = true;
        if (o == '?') return usageError("import: unknown option " + console::printableName(argv[optind - 1]));
    }
    if (argc - optind != 2) return usageError("import takes FILE (or -) and BOOK");
    const std::string input = argv[optind];
    const auto book = namedBook(argv[optind + 1]);
    if (!book) return 2;
    // Decided only after all options are read, since --format overrides the file's name. Standard
    // input, "-", has no extension and keeps the default format.
    if (!formatGiven && endsWithCsv(input)) options.format = interchange::Format::Csv;
    std::vector<std::string> messages;
    // Stays 1 when importFrom throws, so an InputError needs only to add its message.
    int status = 1;
    // Still -1 if openInput throws; the test for fd > 0 below then skips the close, as it does for
    // standard input.
    int fd = -1;
    try {
        fd = openInput(input);
        status = interchange::importFrom(book->path(), fd, input == "-" ? "standard input" : input, options, messages);
    } catch (const interchange::InputError& e) {
        messages.push_back(e.what());
    } catch (const storage::FileError& e) {
        for (const std::string& m : messages) say(m);
        fileError(e);
        if (fd > 0) ::close(fd);
        return 1;
    }
    if (fd > 0) ::close(fd);
    for (const std::string& m : messages) say(m);
    return status;
}

// Exit status as with grep: 0 for a match, 1 for none, 2 for an error, and an error outweighs
// matches found in other books.
int findCommand(int argc, char** argv) {
    static const option kOptions[] = {{"sounds-like", no_argument, nullptr, SoundsLikeOption},
                                      {"include-erased", no_argument, nullptr, ErasedOption},
                                      {nullptr, 0, nullptr, 0}};
    interchange::FindOptions options;
    for (int o; (o = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
        if (o == SoundsLikeOption) options.soundsLike = true;
        if (o == ErasedOption) options.includeErased = true;
        if (o == '?') return usageError("find: unknown option " + console::printableName(argv[optind - 1]));
    }
    if (argc - optind < 1) return usageError("find takes TEXT");
    const std::string text = argv[optind];
    std::vector<std::string> books;
    for (int i = optind + 1; i < argc; ++i) {
        const auto book = namedBook(argv[i]);
        // The names are all checked before the first book is read, so a bad one ends the command
        // before any record is listed.
        if (!book) return 2;
        books.push_back(book->path());
    }
    if (books.empty()) {
        platform::DirectorySearch search;
        std::int16_t done = 0;
        // A nonzero done means that the search is over and the name returned with it is not used.
        for (std::string name = search.next("*.adr", done); done == 0; name = search.next("*.adr", done))
            books.push_back(name);
        // A directory gives its names in no set order; sorting makes the listing the same from run
        // to run.
        std::sort(books.begin(), books.end());
    }
    int found = 0;
    bool failed = false;
    for (const std::string& book : books) {
        std::string out;
        try {
            found += interchange::findInBook(text, book, options, out);
        } catch (const storage::FileError& e) {
            // One unreadable book does not stop the search: the failure is noted and the books
            // after it are still listed.
            fileError(storage::FileError("reading book", book, e.reason()));
            failed = true;
        }
        // Written book by book, so matches appear before the later books are read. Once standard
        // output fails, going on would be useless.
        if (!writeOut(out)) return 2;
    }
    if (failed) return 2;
    return found > 0 ? 0 : 1;
}

// The exit status a timer's log reads: EX_TEMPFAIL when another program has
// the book or the folder, so that the next run tries again.
constexpr int kInUse = 75;
// Neither an error nor in step: the sync ran, but some cards found no room in the book.
constexpr int kCardsWait = 3;

// Opens or creates the book, runs the sync, then reports: warnings and refusals on standard error,
// the summary on standard output. A FileError or InputError ends it before any summary.
int syncCommand(int argc, char** argv) {
    static const option kOptions[] = {{"prefer", required_argument, nullptr, PreferOption},
                                      {"dry-run", no_argument, nullptr, DryRunOption},
                                      {"force", no_argument, nullptr, ForceOption},
                                      {nullptr, 0, nullptr, 0}};
    vdirsync::Options options;
    for (int o; (o = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
        if (o == PreferOption) {
            if (std::strcmp(optarg, "book") == 0) options.prefer = vdirsync::Prefer::Book;
            else if (std::strcmp(optarg, "cards") == 0) options.prefer = vdirsync::Prefer::Cards;
            else return usageError(std::string("--prefer takes book or cards, not ") + optarg);
        }
        if (o == DryRunOption) options.dryRun = true;
        if (o == ForceOption) options.force = true;
        if (o == '?') return usageError("sync: unknown option " + console::printableName(argv[optind - 1]));
    }
    if (argc - optind != 2) return usageError("sync takes BOOK and DIR");
    const auto named = namedBook(argv[optind]);
    if (!named) return 2;
    const std::string book = named->path();
    const std::string dir = argv[optind + 1];

    // Declared outside the try block because its record count is still needed after the sync, to
    // decide whether a new book stays.
    storage::OpenBook open;
    // True only when this run made the file, so the unlinks below cannot remove a book that was
    // there before.
    bool created = false;
    vdirsync::Report report;
    try {
        // Only whether lstat succeeds matters; what it fills in is not read. It does not follow
        // links, so a link to a missing file counts as present.
        struct stat st {};
        // A dry run makes nothing: a missing book reads as an empty one.
        if (!options.dryRun || ::lstat(book.c_str(), &st) == 0) {
            open.open(book);
            created = open.file.created();
        }
        report = vdirsync::run(open, book, dir, options);
    } catch (const storage::FileError& e) {
        fileError(e);
        if (created) ::unlink(book.c_str());
        // EWOULDBLOCK is how a lock held elsewhere shows when one does not wait for it; it gets
        // the status that tells a timer to try again.
        return e.errorNumber() == EWOULDBLOCK ? kInUse : 1;
    } catch (const interchange::InputError& e) {
        say(e.what());
        if (created) ::unlink(book.c_str());
        return 1;
    }
    // A new book that receives nothing does not stay.
    if (created && open.lastRecord == 0) ::unlink(book.c_str());
    // Said before the outcome is looked at, so warnings appear for a refused sync as well.
    for (const std::string& w : report.warnings) say(w);
    const std::string pair = book + " and " + console::printableName(dir);
    // Nothing goes to standard output in these two cases, only the problem to standard error.
    if (report.outcome == vdirsync::Outcome::DirInUse || report.outcome == vdirsync::Outcome::Refused) {
        say(pair + ": " + report.problem);
        return report.outcome == vdirsync::Outcome::DirInUse ? kInUse : 1;
    }
    // The report is put together in one string and written at once: the summary line, the notes,
    // then in a dry run the contacts that would change.
    std::string out = options.dryRun ? "dry run, nothing written: " : "";
    out += pair + ": " + report.counts();
    if (report.waiting > 0)
        out += "; " + report.waitingCards() + ": the book is full";
    out += '\n';
    for (const std::string& note : report.notes) out += note + "\n";
    // What would become of each contact that changes, one line each.
    if (options.dryRun)
        for (const vdirsync::Contact& contact : report.contacts)
            if (contact.state != vdirsync::Contact::State::InStep) out += vdirsync::describe(contact) + "\n";
    // The sync is already done here; 1 says only that its report could not be written.
    if (!writeOut(out)) return 1;
    // A card that cannot be read was named above and left alone; the rest
    // counts, so a timer takes the run for a good one.
    return report.outcome == vdirsync::Outcome::CardsWait ? kCardsWait : 0;
}

// vdirsyncer passes the words of its configuration as they are: a ~ in
// them is left for the command.
std::string homeExpanded(const std::string& path) {
    const char* home = std::getenv("HOME");
    // Only the user's own home is filled in. With HOME=/home/me, "~/cards" becomes
    // "/home/me/cards" and "~" becomes "/home/me"; "~other/cards" stays as it is, and so does
    // every path when HOME is unset or empty.
    if (home == nullptr || *home == '\0' || !(path == "~" || path.starts_with("~/"))) return path;
    return home + path.substr(1);
}

// Takes no options, so it looks for them by hand instead of through getopt. A word starting with a
// dash is refused wherever it stands, unless "--" comes before it; a lone "-" passes.
int conflictCommand(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return usageError("conflict: unknown option " + console::printableName(argv[i]));
    int first = 1;
    // Skipped only as the first word. In "conflict -- DIR A B" argc is 5 and first becomes 2,
    // which leaves the three arguments; a "--" further on counts as an argument and makes four.
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (argc - first != 3) return usageError("conflict takes DIR and the two versions' files A and B");
    // Only DIR is expanded; the two file names are passed on as given.
    const std::string dir = homeExpanded(argv[first]);
    try {
        const vdirsync::Resolution kept = vdirsync::keepBoth(dir, argv[first + 1], argv[first + 2]);
        // Goes to standard error like every message of this command; standard output stays empty.
        say(console::printableName(kept.contact) + " changed on both sides: both versions kept, the first as " +
            console::printableName(kept.copy) + (kept.alreadyThere ? " (set aside before)" : ""));
    } catch (const storage::FileError& e) {
        fileError(e);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("no command");
    const std::string command = argv[1];
    // --help anywhere before "--", also after a command's name.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        // -h counts only as the first word; later it is left to the command. To search for the
        // text itself, "find -- --help" works, because this loop stops at "--".
        if (std::strcmp(argv[i], "--help") == 0 || (i == 1 && std::strcmp(argv[i], "-h") == 0))
            return platform::printToStandardOutput("rolvex-book", std::string(kUsage) + "\n" + kHelp);
    }
    if (command == "--version")
        return platform::printToStandardOutput("rolvex-book", std::string("rolvex-book ") + ROLVEX_VERSION + "\n");
    // The command's own options start after its name; getopt's own message
    // would show an unknown option raw.
    optind = 1;
    opterr = 0;
    // Each command gets the arguments shifted by one, its own name taking the place of the
    // program's, which getopt skips. For "rolvex-book export HOME" it sees argc 2, and after the
    // options argc - optind is 1, the one BOOK.
    if (command == "export") return exportCommand(argc - 1, argv + 1);
    if (command == "import") return importCommand(argc - 1, argv + 1);
    if (command == "find") return findCommand(argc - 1, argv + 1);
    if (command == "sync") return syncCommand(argc - 1, argv + 1);
    if (command == "conflict") return conflictCommand(argc - 1, argv + 1);
    // An unknown option in the command's place ends here too.
    return usageError("unknown command: " + command);
}
