#include "converter/converter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "platform/platform.h"

namespace converter {

const std::array<const char*, 18> kIntroduction = {
    "This program will modify your old Rolvex address (.adr) files to",
    "conform to the new format.",
    "",
    "You should be running this program from a directory which contains",
    "ONLY your old address files along with this program.",
    "",
    "If this is true, you may continue by entering -Y- to the following",
    "question.",
    "",
    "If this IS NOT true, terminate this program now by entering -N- to",
    "the following question.  ",
    "",
    "This program may be executed ONCE and ONLY ONCE.",
    "If you suspect that something may have gone wrong please copy your old",
    "address files over the ones that will be created before attempting to",
    "run this program again.",
    "",
    "Do you wish to continue ?",
};

namespace {

std::vector<std::string> filesMatching(const std::string& pattern) {
    platform::DirectorySearch search;
    std::vector<std::string> names;
    std::int16_t done = 0;
    for (;;) {
        std::string name = search.next(pattern, done);
        if (done) return names;
        names.push_back(name);
    }
}

// A rename that never replaces a file; where the file system cannot promise
// that, the names were checked to be free beforehand.
void renameFile(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if ((errno == EINVAL || errno == ENOSYS) && std::rename(from.c_str(), to.c_str()) == 0) return;
    throw storage::FileError("renaming book", from, std::strerror(errno));
}

// The renames are durable only once the directory itself is synced.
void syncDirectory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw storage::FileError("syncing the directory", path, std::strerror(errno));
    int result = fsync(fd);
    int error = errno;
    close(fd);
    if (result != 0 && error != EINVAL)
        throw storage::FileError("syncing the directory", path, std::strerror(error));
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool endsWithAdr(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".adr") == 0;
}

// One book of the run: the name the directory lists, the file it stands for
// (a symbolic link is followed and stays: the converted book and the kept old
// one go beside the real file), held locked from the start to the end.
struct Book {
    std::string name;       // as listed
    std::string real;       // the file converted, replaced and kept
    std::string converted;  // beside real
    std::string kept;       // beside real
    dev_t device = 0;
    ino_t inode = 0;
    storage::RecordFile old;
    std::int64_t count = 0;
};

void locate(Book& book) {
    book.real = book.name;
    struct stat st {};
    if (lstat(book.name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(book.name.c_str(), real) == nullptr)
            throw storage::FileError("opening book", book.name, std::strerror(errno));
        book.real = real;
    }
    const std::string directory = directoryOf(book.real);
    const std::string base = book.real.substr(book.real.rfind('/') + 1);
    // A real file of another extension is named after its link.
    const std::string stem = endsWithAdr(base) ? base : book.name;
    const std::string prefix = directory == "." && book.real == book.name ? "" : directory + "/";
    book.converted = prefix + convertedName(stem);
    book.kept = prefix + keptName(stem);
}

// Opened as every book is (a FIFO refused, not waited on), counted by the
// old records' own rule: a record held less than half is left to the .old file.
void openOld(Book& book) {
    book.old.openBook(book.real, {}, kOldRecordSize);
    book.count = storage::countRecords(book.old.length(), kOldRecordSize);
    struct stat st {};
    if (fstat(book.old.descriptor(), &st) != 0)
        throw storage::FileError("opening book", book.name, std::strerror(errno));
    book.device = st.st_dev;
    book.inode = st.st_ino;
}

// The whole file as it is now.
std::string contents(const Book& book) {
    std::string bytes(static_cast<std::size_t>(book.old.length()), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = pread(book.old.descriptor(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw storage::FileError("reading book", book.name, std::strerror(errno));
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    bytes.resize(done);
    return bytes;
}

// Fields of the whole records of bytes, read in widths, that begin with a
// blank before their text.
std::int64_t shiftedFields(std::string_view bytes, const std::array<int, storage::kFieldCount>& widths) {
    std::size_t size = 0;
    for (int width : widths) size += static_cast<std::size_t>(width);
    std::int64_t shifted = 0;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        std::size_t offset = at;
        for (int width : widths) {
            const std::string_view field = bytes.substr(offset, static_cast<std::size_t>(width));
            if (field[0] == ' ' && field.find_first_not_of(' ') != std::string_view::npos) ++shifted;
            offset += static_cast<std::size_t>(width);
        }
    }
    return shifted;
}

// Another program with the book open would go on writing into the old form.
// The lock is the one every program takes, so the file locked is the one
// the name holds; a second name of it would keep the old form.
void lock(Book& book) {
    try {
        book.old.lock();
    } catch (const storage::FileError& e) {
        throw storage::FileError(e.doing(), book.name, e.reason(), e.errorNumber());
    }
    struct stat st {};
    if (fstat(book.old.descriptor(), &st) != 0)
        throw storage::FileError("opening book", book.name, std::strerror(errno));
    if (st.st_nlink > 1)
        throw storage::Refusal("opening book", book.name, "has other hard links, which a rewrite would part", EMLINK);
    book.device = st.st_dev;
    book.inode = st.st_ino;
}

// Two books that would share a converted or kept name would overwrite each
// other (HOME.adr and HOME.ADR are both kept as HOME.old), and two names of one
// file would convert it twice: the pair and the name, or none.
std::vector<std::string> sharedName(const std::vector<Book>& books) {
    std::map<std::string, std::string> converted, kept;
    std::map<std::pair<dev_t, ino_t>, std::string> files;
    for (const Book& book : books) {
        auto [f, newFile] = files.emplace(std::make_pair(book.device, book.inode), book.name);
        if (!newFile) return {f->second, book.name, book.real};
        auto [c, newConverted] = converted.emplace(book.converted, book.name);
        if (!newConverted) return {c->second, book.name, c->first};
        auto [k, newKept] = kept.emplace(book.kept, book.name);
        if (!newKept) return {k->second, book.name, k->first};
    }
    return {};
}

// The refusal of two books that would share a name; nothing was converted,
// which a script must not take for success.
int refuseShared(console::LineScreen& screen, const std::vector<std::string>& shared) {
    screen.clear();
    screen.line(console::printableName(shared[0]) + " and " + console::printableName(shared[1]) + " would both become " +
                console::printableName(shared[2]) + ".");
    screen.line("Rename one of them to convert again.");
    return 1;
}

// A name the run will create or rename to, taken by anything at all (a
// directory, a link, a kept file): the first one, or "". A converted name
// held by a regular file is a leftover of an interrupted run and goes.
std::string nameInTheWay(const std::vector<Book>& books) {
    for (const Book& book : books) {
        struct stat st {};
        if (lstat(book.kept.c_str(), &st) == 0) return book.kept;
        if (lstat(book.converted.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return book.converted;
    }
    return {};
}

void removeLeftover(const std::string& name) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (unlink(name.c_str()) != 0)
        throw storage::FileError("removing leftover file", name, std::strerror(errno));
}

// The converted form, locked before it takes the book's name; written whole
// and synced once (it only counts once every book is converted).
void convertBook(console::LineScreen& screen, Book& book, storage::RecordFile& converted,
                 std::vector<std::string>& made) {
    converted.createNew(book.converted, storage::kRecordSize);
    made.push_back(book.converted);
    if (flock(converted.descriptor(), LOCK_EX | LOCK_NB) != 0)
        throw storage::FileError("opening book", book.converted, std::strerror(errno));
    // The converted book replaces the old one: it stays its owner's, and a
    // private book stays private.
    struct stat st {};
    if (fstat(book.old.descriptor(), &st) != 0)
        throw storage::FileError("writing book", book.converted, std::strerror(errno));
    storage::keepOwner(converted.descriptor(), st, "writing book", book.converted);
    if (fchmod(converted.descriptor(), st.st_mode & 07777) != 0)
        throw storage::FileError("writing book", book.converted, std::strerror(errno));
    screen.clear();
    screen.at(11, 20, "Converting " + console::printableName(book.name) + " to New format.");
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(book.count) * storage::kRecordSize);
    char record[kOldRecordSize];
    for (std::int64_t n = 1; n <= book.count; ++n) {
        book.old.read(n, record);
        bytes.append(convertRecord(record).bytes(), storage::kRecordSize);
    }
    if (!storage::writeAll(converted.descriptor(), bytes.data(), bytes.size()))
        throw storage::FileError("writing book", book.converted, std::strerror(errno));
    // On disk before any book is renamed.
    converted.sync();
}

}  // namespace

bool inCurrentLayout(std::string_view bytes) {
    const bool wholeOld = bytes.size() % kOldRecordSize == 0;
    const bool wholeCurrent = bytes.size() % storage::kRecordSize == 0;
    if (wholeOld != wholeCurrent) return wholeCurrent;
    std::array<int, storage::kFieldCount> currentWidths{};
    for (int i = 0; i < storage::kFieldCount; ++i) currentWidths[i] = storage::kFields[i].width;
    return shiftedFields(bytes, currentWidths) < shiftedFields(bytes, kOldWidths);
}

storage::AddressRecord convertRecord(const char* old) {
    storage::AddressRecord record = storage::AddressRecord::blank();
    int offset = 0;
    for (int i = 0; i < storage::kFieldCount; ++i) {
        record.setField(i, std::string_view(old + offset, kOldWidths[i]));
        offset += kOldWidths[i];
    }
    return record;
}

std::string convertedName(const std::string& book) {
    return book.substr(0, book.find('.') + 1) + "new";
}

std::string keptName(const std::string& book) {
    // Every book matched "*.adr": its base name is all before the last four characters.
    return book.substr(0, book.size() - 4) + ".old";
}

int run(console::LineScreen& screen) {
    screen.setColours(7, 0);
    screen.clear();
    for (const char* text : kIntroduction) screen.line(text);

    int key = screen.readKey();
    if (key < 0 || key == 'N' || key == 'n') {
        screen.clear();
        return 0;
    }

    // Deleting "*.old" as the old tool did would destroy the originals an
    // earlier run kept: refuse instead, before changing anything.
    std::vector<std::string> keptBefore = filesMatching("*.old");
    if (!keptBefore.empty()) {
        screen.clear();
        screen.line("Old address files of an earlier run are still here:");
        for (const std::string& name : keptBefore) screen.line("  " + console::printableName(name));
        screen.line("Move them to another directory to convert again.");
        return 1;  // nothing was converted: a script must not take it for success
    }

    // Every book found, followed and locked before anything changes; a book
    // in the current layout already is named at the end and left as it is
    // (converted again, each of its fields would shift).
    std::vector<Book> books;
    std::vector<std::string> current;
    for (const std::string& name : filesMatching("*.adr")) {
        Book book;
        book.name = name;
        locate(book);
        openOld(book);
        if (inCurrentLayout(contents(book))) {
            current.push_back(name);
            continue;
        }
        books.push_back(std::move(book));
    }
    std::vector<std::string> shared = sharedName(books);
    if (!shared.empty()) return refuseShared(screen, shared);
    for (Book& book : books) lock(book);
    // A lock that found another file under a name (a rename in between) may
    // have brought two names of one file together.
    shared = sharedName(books);
    if (!shared.empty()) return refuseShared(screen, shared);
    // A name taken by something else would stop the renames halfway.
    if (const std::string taken = nameInTheWay(books); !taken.empty()) {
        screen.clear();
        screen.line(console::printableName(taken) + " is in the way of the conversion.");
        screen.line("Move it to another directory to convert again.");
        return 1;
    }

    // What an interrupted run left behind.
    for (const std::string& name : filesMatching("*.new")) removeLeftover(name);
    for (const Book& book : books) removeLeftover(book.converted);
    screen.clear();

    std::vector<std::string> made;
    std::vector<storage::RecordFile> converted(books.size());
    std::set<std::string> directories = {"."};
    try {
        for (std::size_t i = 0; i < books.size(); ++i) {
            convertBook(screen, books[i], converted[i], made);
            directories.insert(directoryOf(books[i].real));
        }
    } catch (const storage::FileError&) {
        // Nothing was renamed yet; take away what this run wrote.
        for (const std::string& name : made) unlink(name.c_str());
        throw;
    }
    for (const std::string& directory : directories) syncDirectory(directory);

    // Book by book, so that a run stopped here leaves each book whole under
    // its own name, or kept as .old beside its converted form.
    for (const Book& book : books) {
        renameFile(book.real, book.kept);
        renameFile(book.converted, book.real);
    }
    for (const std::string& directory : directories) syncDirectory(directory);

    screen.at(14, 35, "FINISHED");
    for (const std::string& name : current)
        screen.line(console::printableName(name) + " is in the new format already; left as it is.");
    return 0;
}

}  // namespace converter
